/*
 * Style sheets are followed here from their text to the computed values of elements: parsing of
 * selectors and declarations, matching, precedence, inheritance, dp lengths and the messages for
 * bad or unsupported input. Tests that need elements add them to the fixture's document and call
 * Frame before they read computed values, and again after a change to a property, pseudo-class or
 * ratio. Others work on a sheet container, a selector or a property map alone. Log interfaces, a
 * plugin and a colour parser are registered with the engine as local objects, so they have to be
 * taken out again before the test ends.
 */
#include <gmock/gmock.h>

#include <cmath>

#include "uiengine/src/font_engine.h"
#include "uiengine/src/selector.h"
#include "uiengine/tests/test_support.h"

namespace uie::test {
namespace {

class StyleTest : public EngineTest {};

TEST_F(StyleTest, BaseSheetParsesAndApplies) {
  // This container serves only to parse and count. The elements further down get their styles from
  // the sheet that the document already has.
  auto sheet = std::make_shared<StyleSheetContainer>();
  StreamMemory stream(BaseStyles());
  stream.SetSourceURL("zoviui base styles");
  ASSERT_TRUE(sheet->LoadStyleSheetContainer(&stream));
  // Adding a rule to the base sheet or removing one changes this number.
  EXPECT_EQ(sheet->GetRules().size(), 22u);

  Element* div = Add(document, "div");
  Element* p = Add(document, "p");
  Element* span = Add(p, "span");
  Element* radio = Add(document, "input");
  radio->SetAttribute("type", "radio");
  Element* checkbox = Add(document, "input");
  checkbox->SetAttribute("type", "checkbox");
  Element* em = Add(document, "em");
  Element* strong = Add(document, "strong");
  Frame();
  const ComputedValues& body = document->GetComputedValues();
  EXPECT_EQ(body.font_size, 20.0f);
  EXPECT_EQ(body.line_height, 20.0f);
  EXPECT_EQ(body.font_family, "Test Sans");
  EXPECT_EQ(body.color, Colourb(242, 242, 242));
  EXPECT_EQ(div->GetComputedValues().display, Style::Display::Block);
  EXPECT_EQ(p->GetComputedValues().display, Style::Display::Block);
  EXPECT_EQ(span->GetComputedValues().display, Style::Display::Inline);
  EXPECT_EQ(div->GetComputedValues().box_sizing, Style::BoxSizing::BorderBox);
  EXPECT_EQ(radio->GetComputedValues().tab_index, Style::TabIndex::Auto);
  EXPECT_EQ(radio->GetComputedValues().flex_grow, 0.0f);
  EXPECT_EQ(checkbox->GetComputedValues().width, (LengthPercentageAuto{LengthPercentageAuto::Length, 20.0f}));
  EXPECT_EQ(em->GetComputedValues().font_style, Style::FontStyle::Italic);
  EXPECT_EQ(strong->GetComputedValues().font_weight, 700);
  // Inherited by the descendants of the body.
  EXPECT_EQ(span->GetComputedValues().font_size, 20.0f);
  EXPECT_EQ(span->GetComputedValues().color, Colourb(242, 242, 242));
}

TEST_F(StyleTest, ScrollbarRulesWithPseudoClassesAndNot) {
  // Ten rows of 20px make 200px of content in a box of 50px, so overflow-y: auto has to bring up
  // the vertical scrollbar.
  Element* list = Add(document, "div", "overflow-y: auto; height: 50px");
  for (int i = 0; i < 10; ++i) Add(list, "div", "height: 20px");
  Frame();
  Element* bar = nullptr;
  // The plain count leaves out the elements that the engine adds itself. They come after the
  // ordinary children, so the search starts where those end and runs to the full count.
  for (int i = list->GetNumChildren(); i < list->GetNumChildren(true); ++i)
    if (list->GetChild(i)->GetTagName() == "scrollbarvertical") bar = list->GetChild(i);
  ASSERT_NE(bar, nullptr);
  Element* slider = nullptr;
  for (int i = 0; i < bar->GetNumChildren(); ++i)
    if (bar->GetChild(i)->GetTagName() == "sliderbar") slider = bar->GetChild(i);
  ASSERT_NE(slider, nullptr);
  // The three opacities tell which rule applies: 0.1 at rest, 0.2 under the pointer and 0.3 while
  // pressed.
  EXPECT_FLOAT_EQ(slider->GetComputedValues().opacity, 0.1f);
  EXPECT_FLOAT_EQ(slider->GetComputedValues().border_radius[0], 5.0f);
  slider->SetPseudoClass("hover", true);
  Frame();
  EXPECT_FLOAT_EQ(slider->GetComputedValues().opacity, 0.2f);
  slider->SetPseudoClass("active", true);  // :hover:not(:active) stops matching
  Frame();
  EXPECT_FLOAT_EQ(slider->GetComputedValues().opacity, 0.3f);
  EXPECT_FLOAT_EQ(bar->GetComputedValues().width.value, 12.0f);
  // The scrollbar takes its 12px from the 320px that the list fills.
  EXPECT_FLOAT_EQ(list->GetClientWidth(), 320.0f - 12.0f);
}

TEST_F(StyleTest, SpecificitySourceOrderAndInlinePrecedence) {
  // No element has the class none, so in the rule with two selectors only `div span:hover` can
  // match, and only while the span is hovered.
  SetSheet(BaseStyles() +
           "div span { color: #00ff00; }\n"
           "span { color: #ff0000; }\n"             // less specific than the rule above
           "span.none, div span:hover { color: #0000ff; }\n"
           "b { color: #111111; }\n"
           "b { color: #222222; }\n");              // later wins at equal specificity
  Element* div = Add(document, "div");
  Element* span = Add(div, "span");
  Element* b = Add(div, "b");
  Frame();
  // Two type names outweigh one, so green holds although the red rule comes later.
  EXPECT_EQ(span->GetComputedValues().color, Colourb(0, 255, 0));
  EXPECT_EQ(b->GetComputedValues().color, Colourb(0x22, 0x22, 0x22));
  span->SetPseudoClass("hover", true);
  Frame();
  EXPECT_EQ(span->GetComputedValues().color, Colourb(0, 0, 255));
  // A property set on the element itself beats the rules that match it.
  span->SetProperty("color", "#abcdef");
  Frame();
  EXPECT_EQ(span->GetComputedValues().color, Colourb(0xab, 0xcd, 0xef));
  span->RemoveProperty(PropertyId::Color);
  Frame();
  // The span is still hovered, so removing its own colour uncovers the hover rule and not the
  // green one.
  EXPECT_EQ(span->GetComputedValues().color, Colourb(0, 0, 255));
}

// A new dp ratio recomputes every element's lengths from the rules it matched, nested and inline
// ones alike, and the font handles follow the new sizes.
TEST_F(StyleTest, NewDpRatioRecomputesLengthsFromTheMatchedRules) {
  SetSheet(BaseStyles() +
           "div span { padding-left: 10dp; }\n"
           "div span:hover { margin-left: 3dp; }\n"
           "em { font-size: 15dp; }\n");
  Element* div = Add(document, "div");
  // The border width is set on the element and the other lengths come from rules, so both sources
  // are covered.
  Element* span = Add(div, "span", "border-left-width: 2dp");
  Element* em = Add(span, "em");
  em->SetInnerRML("Text");
  span->SetPseudoClass("hover", true);
  Frame();
  struct Case {
    float ratio;
    float padding, margin, border, font_size;
  };
  // Expected values are the dp number times the ratio: at 2 the padding of 10dp is 20 and the
  // margin of 3dp is 6. The second ratio shows that the work starts from the declared value each
  // time: 10dp at 0.5 is 5, whereas halving the earlier 20 would give 10.
  for (const Case& c : {Case{2.0f, 20.0f, 6.0f, 4.0f, 30.0f}, Case{0.5f, 5.0f, 1.5f, 1.0f, 7.5f}}) {
    SCOPED_TRACE(c.ratio);
    context->SetDensityIndependentPixelRatio(c.ratio);
    Frame();
    const ComputedValues& v = span->GetComputedValues();
    // Index 3 is the left side. Sides are stored as top, right, bottom, left.
    EXPECT_FLOAT_EQ(v.padding[3].value, c.padding);
    EXPECT_FLOAT_EQ(v.margin[3].value, c.margin);
    EXPECT_FLOAT_EQ(v.border_width[3], c.border);
    EXPECT_FLOAT_EQ(em->GetComputedValues().font_size, c.font_size);
    ASSERT_NE(em->GetComputedValues().font, nullptr);
    // Fonts have whole sizes, and lround takes halves away from zero, so 7.5 asks for a font of
    // size 8 while the computed font size stays 7.5.
    EXPECT_EQ(em->GetComputedValues().font->GetSize(), static_cast<int>(std::lround(c.font_size)));
    EXPECT_FLOAT_EQ(em->GetFirstChild()->GetComputedValues().font_size, c.font_size);  // the text inherits it
  }
  // The rules are matched again when what they match on changes.
  span->SetPseudoClass("hover", false);
  Frame();
  // Without the hover only the padding rule matches. The ratio is still 0.5, hence a padding of 5
  // and no margin.
  EXPECT_FLOAT_EQ(span->GetComputedValues().margin[3].value, 0.0f);
  EXPECT_FLOAT_EQ(span->GetComputedValues().padding[3].value, 5.0f);
}

TEST_F(StyleTest, InheritanceFollowsOnlyInheritedProperties) {
  Element* outer = Add(document, "div", "font-size: 30px; letter-spacing: 2px; text-transform: uppercase; white-space: nowrap; "
                                         "cursor: pointer; line-height: 1.5; padding: 7px; background-color: red; opacity: 0.5");
  Element* inner = Add(outer, "div");
  Frame();
  const ComputedValues& v = inner->GetComputedValues();
  EXPECT_EQ(v.font_size, 30.0f);
  EXPECT_EQ(v.letter_spacing, 2.0f);
  EXPECT_EQ(v.text_transform, Style::TextTransform::Uppercase);
  EXPECT_EQ(v.white_space, Style::WhiteSpace::Nowrap);
  EXPECT_EQ(v.cursor, "pointer");
  // The line height is a bare number and is passed on as a factor, so the child multiplies it by
  // its own font size: 1.5 * 30 = 45, and 15 once the font size is 10.
  EXPECT_EQ(v.line_height, 45.0f);
  // Padding, background and opacity are not inherited, so the child has their initial values.
  EXPECT_EQ(v.padding[0].value, 0.0f);
  EXPECT_EQ(v.background_color.alpha, 0);
  EXPECT_EQ(v.opacity, 1.0f);
  // A change on the parent reaches the child.
  outer->SetProperty("font-size", "10px");
  Frame();
  EXPECT_EQ(inner->GetComputedValues().font_size, 10.0f);
  EXPECT_EQ(inner->GetComputedValues().line_height, 15.0f);
}

TEST_F(StyleTest, MergeAndCombineKeepOrder) {
  StyleSheetContainer a, b;
  StreamMemory sa("div { width: 10px; }"), sb("div { width: 20px; }");
  ASSERT_TRUE(a.LoadStyleSheetContainer(&sa));
  ASSERT_TRUE(b.LoadStyleSheetContainer(&sb));
  auto combined = a.CombineStyleSheetContainer(b);
  // Combining returns a new container and leaves both sources as they were, whereas merging
  // further down adds the rules to the container itself.
  EXPECT_EQ(a.GetRules().size(), 1u);
  ASSERT_EQ(combined->GetRules().size(), 2u);
  a.MergeStyleSheetContainer(b);
  ASSERT_EQ(a.GetRules().size(), 2u);
  document->SetStyleSheetContainer(combined);
  Element* div = Add(document, "div");
  Frame();
  // Both rules are equally specific, so the one from the container passed as the argument wins
  // because it was appended last.
  EXPECT_EQ(div->GetComputedValues().width.value, 20.0f);
}

TEST_F(StyleTest, MalformedRulesAreSkippedAndReported) {
  struct Log : SystemInterface {
    bool LogMessage(LogType, const String& m) override {
      messages.push_back(m);
      return true;
    }
    std::vector<String> messages;
  } log;
  SetSystemInterface(&log);
  StyleSheetContainer sheet;
  StreamMemory s("div { width: 10px; bogus: 3; height: wide }\n span:: { color: red }\n p { color: red; }\n @media x { a { } }");
  s.SetSourceURL("sheet.css");
  // A false result says that something was skipped, not that the sheet is empty. The good rules
  // are there to use.
  EXPECT_FALSE(sheet.LoadStyleSheetContainer(&s));
  SetSystemInterface(nullptr);
  // Two messages come from the bad declarations in the first rule, one from the selector `span::`
  // and one from the at-rule.
  ASSERT_EQ(log.messages.size(), 4u);
  EXPECT_THAT(log.messages[0], ::testing::StartsWith("sheet.css:1: invalid declaration 'bogus: 3'"));
  EXPECT_THAT(log.messages[2], ::testing::StartsWith("sheet.css:2: invalid selector"));
  EXPECT_THAT(log.messages[3], ::testing::StartsWith("sheet.css:4: at-rule"));
  // The block of the at-rule is skipped together with the rule inside it, so `a` does not appear
  // here.
  ASSERT_EQ(sheet.GetRules().size(), 2u);  // div keeps its good declaration, p is whole
  EXPECT_EQ(sheet.GetRules()[0].properties.count(PropertyId::Width), 1u);
  EXPECT_EQ(sheet.GetRules()[0].properties.count(PropertyId::Height), 0u);
}

TEST_F(StyleTest, CombinatorsMatchWhereAnAncestorFurtherUpIsNeeded) {
  // body > outer > box > p > box > span
  Element* outer = Add(document, "outer");
  // The two boxes are the point of this tree: one sits directly above the span and the other
  // further up, below outer.
  Element* c = Add(Add(outer, "box"), "p");
  Element* span = Add(Add(c, "box"), "span");
  // For `outer > box span` the nearest box fails, since its parent is p, and the matcher has to go
  // on to the upper box. In `outer > box > span` the child combinator ties the box to the parent
  // of the span, so there is no other box to try and the selector fails.
  struct Case {
    const char* selector;
    bool matches;
  } cases[] = {
      {"span", true},
      {"outer span", true},
      {"outer > span", false},
      {"box > span", true},
      {"outer > box span", true},
      {"outer > box > span", false},
      {"p > box > span", true},
      {"outer p box span", true},
      {"box box span", true},
      {"box > p > box > span", true},
      {"p p span", false},
      {"box > box span", false},
      {"outer > box > p > box > span", true},
      {"body outer > box p > box span", true},
      {"* > * > * > * > * > span", true},
      {"box > * > * > box > span", false},
      {"outer span:not(span)", false},
      {"outer :not(em)", true},
  };
  for (const Case& k : cases) {
    StyleSelector sel;
    // A selector that fails to parse would make the match meaningless, so this check ends the
    // test.
    ASSERT_TRUE(ParseSelector(k.selector, sel)) << k.selector;
    EXPECT_EQ(MatchesSelector(sel, span), k.matches) << k.selector;
  }
}

TEST_F(StyleTest, LongSelectorsOnDeepTreesMatchInLinearTime) {
  // Every way of placing 18 compounds on 60 ancestors fails for want of a "p" at the top: an
  // exhaustive search would never end.
  Element* e = Add(document, "top");
  for (int i = 0; i < 60; ++i) e = Add(e, "div");
  Element* leaf = Add(e, "span");
  String descendants;
  for (int i = 0; i < 18; ++i) descendants += " div";
  // The two selectors differ only in their first name. No ancestor is a p, so that one must fail
  // in good time, while top shows that the same long chain can match.
  for (const auto& [head, matches] : {std::pair<const char*, bool>{"p", false}, {"top", true}}) {
    StyleSelector sel;
    ASSERT_TRUE(ParseSelector(head + descendants + " span", sel));
    EXPECT_EQ(MatchesSelector(sel, leaf), matches) << head;
  }
  // The same two chains now go through a sheet and a whole frame. The first must not colour the
  // leaf red, and the second must set its width.
  SetSheet(BaseStyles() + "p" + descendants + " span { color: #ff0000; }\ntop" + descendants + " > span { width: 7px; }");
  Frame();
  EXPECT_EQ(leaf->GetComputedValues().width, (LengthPercentageAuto{LengthPercentageAuto::Length, 7.0f}));
  EXPECT_NE(leaf->GetComputedValues().color, Colourb(255, 0, 0));

  // What a sheet may ask of the matcher is bounded: 64 compounds, and :not() within :not() fails
  // at once however deep.
  String longest = "div", too_long = "div";
  // The string starts with one div and the loop adds 63, which makes exactly the 64 compounds
  // allowed. One more makes 65.
  for (int i = 1; i < 64; ++i) longest += " div";
  too_long = longest + " div";
  StyleSelector sel;
  EXPECT_TRUE(ParseSelector(longest, sel));
  EXPECT_FALSE(ParseSelector(too_long, sel));
  // The blanks are overwritten five at a time, which gives 20000 nested openings.
  String nested(100000, ' ');
  for (std::size_t i = 0; i + 5 <= nested.size(); i += 5) nested.replace(i, 5, ":not(");
  EXPECT_FALSE(ParseSelector("div" + nested + "p)", sel));
}

TEST_F(StyleTest, UnsupportedValuesAreReportedOncePerSheet) {
  struct Log : SystemInterface {
    bool LogMessage(LogType type, const String& m) override {
      // Other kinds of message are ignored, so the list compared below holds warnings only.
      if (type == LogType::Warning) messages.push_back(m);
      return true;
    }
    std::vector<String> messages;
  } log;
  SetSystemInterface(&log);
  StyleSheetContainer sheet;
  StreamMemory s("div { align-items: baseline; display: table-cell }\n p { align-items: baseline; align-self: baseline }\n"
                 "span { text-align: justify; position: fixed; display: flex; align-items: center }");
  s.SetSourceURL("sheet.css");
  EXPECT_TRUE(sheet.LoadStyleSheetContainer(&s));  // accepted, with warnings
  // What has been reported is remembered per container, so the same declaration in a second sheet
  // is reported again.
  StyleSheetContainer again;
  StreamMemory s2("div { align-items: baseline }");
  s2.SetSourceURL("other.css");
  EXPECT_TRUE(again.LoadStyleSheetContainer(&s2));
  SetSystemInterface(nullptr);
  EXPECT_THAT(log.messages, ::testing::ElementsAre(
      ::testing::StartsWith("sheet.css:1: 'align-items: baseline' is not supported"),
      ::testing::StartsWith("sheet.css:1: 'display: table-cell' is not supported"),
      ::testing::StartsWith("sheet.css:2: 'align-self: baseline' is not supported"),
      ::testing::StartsWith("sheet.css:3: 'text-align: justify' is not supported"),
      ::testing::StartsWith("sheet.css:3: 'position: fixed' is not supported"),
      ::testing::StartsWith("other.css:1: 'align-items: baseline' is not supported")));
  ASSERT_EQ(sheet.GetRules().size(), 3u);
  // The unsupported declaration is kept in the rule. The warning does not remove it.
  EXPECT_EQ(sheet.GetRules()[0].properties.count(PropertyId::AlignItems), 1u);
}

TEST_F(StyleTest, AlignSelfOverridesAlignItems) {
  // The cross axis is vertical here: in 40px of height, flex-end puts a 10px box at 30 and center
  // puts it at (40 - 10) / 2 = 15.
  Element* flex = Add(document, "div", "display: flex; width: 100px; height: 40px; align-items: flex-end");
  Element* a = Add(flex, "div", "width: 10px; height: 10px");
  Element* b = Add(flex, "div", "width: 10px; height: 10px; align-self: center");
  // No height is given, as stretching applies only to an automatic one.
  Element* c = Add(flex, "div", "width: 10px; align-self: stretch");
  Element* d = Add(flex, "div", "width: 10px; height: 10px; align-self: auto");
  Frame();
  EXPECT_EQ(BorderBox(a).y, 30.0f);
  EXPECT_EQ(BorderBox(b).y, 15.0f);
  EXPECT_EQ(BorderBox(c).h, 40.0f);
  // With auto the item goes back to the align-items of its container, so it lands where the first
  // one does.
  EXPECT_EQ(BorderBox(d).y, 30.0f);
  EXPECT_FALSE(a->SetProperty("align-self", "middle"));
}

TEST_F(StyleTest, PluginsSeeEveryNewDocument) {
  // Gives each document it is told about an extra rule and remembers the document.
  struct BaseRules : Plugin {
    // The returned classes select the callbacks that the engine makes. Without the document class
    // OnDocumentLoad would not be called.
    int GetEventClasses() override { return EVT_DOCUMENT; }
    void OnDocumentLoad(ElementDocument* d) override {
      seen.push_back(d);
      StyleSheetContainer base;
      StreamMemory s("div { width: 7px; }");
      base.LoadStyleSheetContainer(&s);
      // A new document may have no sheet yet, so an empty one stands in. The rules go into a
      // combined container instead of being merged into the existing one, which other documents
      // may share.
      auto own = d->GetStyleSheetContainer() ? d->GetStyleSheetContainer() : std::make_shared<StyleSheetContainer>();
      d->SetStyleSheetContainer(own->CombineStyleSheetContainer(base));
    }
    std::vector<ElementDocument*> seen;
  } plugin;
  // Registration has to come before CreateDocument, because the callback runs during that call.
  // The fixture's own document already exists and is not announced, so one entry is expected.
  RegisterPlugin(&plugin);
  ElementDocument* d = context->CreateDocument();
  ASSERT_EQ(plugin.seen.size(), 1u);
  EXPECT_EQ(plugin.seen[0], d);
  Element* div = d->AppendChild(d->CreateElement("div"));
  d->Show();
  Frame();
  EXPECT_EQ(div->GetComputedValues().width.value, 7.0f);
  // The engine holds a pointer to a local object, so it must be dropped before the test returns.
  UnregisterPlugin(&plugin);
}

// The key identifiers and modifier bits are a contract with the callers, number for number.
static_assert(Input::KI_SPACE == 1 && Input::KI_0 == 2 && Input::KI_9 == 11 && Input::KI_A == 12 && Input::KI_Z == 37);
// Checking the ends of a run also guards its length: F1 at 107 and F24 at 130 leave room for
// exactly 24 keys, so one put in between moves the last and stops the build.
static_assert(Input::KI_OEM_1 == 38 && Input::KI_OEM_7 == 48 && Input::KI_NUMPAD0 == 51 && Input::KI_NUMPADENTER == 61);
static_assert(Input::KI_BACK == 69 && Input::KI_TAB == 70 && Input::KI_RETURN == 72 && Input::KI_CAPITAL == 74);
static_assert(Input::KI_ESCAPE == 81 && Input::KI_PRIOR == 86 && Input::KI_HOME == 89 && Input::KI_LEFT == 90);
static_assert(Input::KI_UP == 91 && Input::KI_RIGHT == 92 && Input::KI_DOWN == 93 && Input::KI_INSERT == 98);
static_assert(Input::KI_DELETE == 99 && Input::KI_HELP == 100 && Input::KI_F1 == 107 && Input::KI_F24 == 130);
static_assert(Input::KI_NUMLOCK == 131 && Input::KI_SCROLL == 132 && Input::KI_LSHIFT == 138 && Input::KI_RMENU == 143);
static_assert(Input::KI_LMETA == 175 && Input::KI_RMETA == 176);
// Each modifier is a single bit, so several can be held in one integer: Ctrl with Shift is 3.
static_assert(Input::KM_CTRL == 1 && Input::KM_SHIFT == 2 && Input::KM_ALT == 4 && Input::KM_CAPSLOCK == 16 && Input::KM_NUMLOCK == 32);
// One byte allows at most 256 properties.
static_assert(sizeof(PropertyId) == 1);

// One row for the Parse test below: a declaration, whether it should be accepted, and the property
// it should yield.
struct ValueCase {
  const char* property;
  const char* value;
  bool ok;
  // Read only when ok is true, so the rejected rows leave it empty.
  Property expected;
};

// Keywords are stored as numbers, so these rows also pin the numbering: row-reverse is 1 and
// column is 2. A bare number for width counts as px. Short colours double each digit, so A becomes
// AA, which is 170, and 8 becomes 88, which is 136. Fractions are cut off rather than rounded: 50%
// of 255 is 127.5 and gives 127, as does an alpha of 0.5. rgb takes three parts and rgba takes
// four.
const ValueCase kValueCases[] = {
    {"width", "auto", true, Property(0, Unit::KEYWORD)},
    {"width", "12dp", true, Property(12.0f, Unit::DP)},
    {"width", "50%", true, Property(50.0f, Unit::PERCENT)},
    {"width", "7", true, Property(7.0f, Unit::PX)},
    {"width", "7em", false, {}},
    {"flex-direction", "column", true, Property(2, Unit::KEYWORD)},
    {"flex-direction", "row-reverse", true, Property(1, Unit::KEYWORD)},
    {"justify-content", "space-evenly", true, Property(5, Unit::KEYWORD)},
    {"align-items", "stretch", true, Property(4, Unit::KEYWORD)},
    {"display", "flex", true, Property(5, Unit::KEYWORD)},
    {"display", "table-cell", true, Property(13, Unit::KEYWORD)},
    {"white-space", "nowrap", true, Property(2, Unit::KEYWORD)},
    {"drag", "drag", true, Property(1, Unit::KEYWORD)},
    {"nav-up", "auto", true, Property(1, Unit::KEYWORD)},
    {"nav-up", "#target", true, Property("#target", Unit::STRING)},
    {"font-weight", "bold", true, Property(700, Unit::KEYWORD)},
    {"font-weight", "400", true, Property(400, Unit::KEYWORD)},
    {"font-family", "\"LatoLatin\"", true, Property("LatoLatin", Unit::STRING)},
    {"opacity", "0.5", true, Property(0.5f, Unit::NUMBER)},
    {"opacity", "5px", false, {}},
    {"color", "#F0A", true, Property(Colourb(255, 0, 170, 255))},
    {"color", "#f0a8", true, Property(Colourb(255, 0, 170, 136))},
    {"color", "#12345", false, {}},
    {"color", "rgb(100%, 50%, 0)", true, Property(Colourb(255, 127, 0, 255))},
    {"color", "rgba(10, 20, 30, 0.5)", true, Property(Colourb(10, 20, 30, 127))},
    {"color", "rgba(10, 20, 30)", false, {}},
    {"color", "rgb(1, 2, 3, 4)", false, {}},
    {"color", "WhiteSmoke", true, Property(Colourb(245, 245, 245))},
    {"rotate-me", "1", false, {}},
};

// Joins the engine fixture with a table row as the parameter, so that the specification is set up
// before a row is parsed.
class PropertyValues : public StyleTest, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(PropertyValues, Parse) {
  const ValueCase& c = GetParam();
  PropertyMap out;
  bool ok = StyleSheetSpecification::ParsePropertyDeclaration(out, c.property, c.value);
  ASSERT_EQ(ok, c.ok) << c.property << ": " << c.value;
  if (!ok) {
    // A rejected declaration must leave the map untouched.
    EXPECT_TRUE(out.empty());
    return;
  }
  PropertyId id = GetPropertyId(c.property);
  // The count is checked first because the index operator on the next line would insert a default
  // property for a missing key.
  ASSERT_EQ(out.count(id), 1u);
  EXPECT_EQ(out[id], c.expected) << out[id].ToString();
}

// Each row becomes a test of its own, so one failing row does not hide the others, and a new case
// needs only a new row.
INSTANTIATE_TEST_SUITE_P(Cases, PropertyValues, ::testing::ValuesIn(kValueCases));

TEST_F(StyleTest, Shorthands) {
  PropertyMap m;
  // With three values the second serves both sides: top 1, right and left 2, bottom 3.
  ASSERT_TRUE(StyleSheetSpecification::ParsePropertyDeclaration(m, "margin", "1px 2px 3px"));
  EXPECT_EQ(m[PropertyId::MarginTop], Property(1.0f, Unit::PX));
  EXPECT_EQ(m[PropertyId::MarginRight], Property(2.0f, Unit::PX));
  EXPECT_EQ(m[PropertyId::MarginBottom], Property(3.0f, Unit::PX));
  EXPECT_EQ(m[PropertyId::MarginLeft], Property(2.0f, Unit::PX));
  // Starting each shorthand from an empty map keeps results of the one before from passing for its
  // own.
  m.clear();
  // A single number sets the growth factor. The other two parts are not left out but filled in,
  // with a shrink factor of 1 and a basis of 0%.
  ASSERT_TRUE(StyleSheetSpecification::ParsePropertyDeclaration(m, "flex", "0"));
  EXPECT_EQ(m[PropertyId::FlexGrow], Property(0.0f, Unit::NUMBER));
  EXPECT_EQ(m[PropertyId::FlexShrink], Property(1.0f, Unit::NUMBER));
  EXPECT_EQ(m[PropertyId::FlexBasis], Property(0.0f, Unit::PERCENT));
  m.clear();
  ASSERT_TRUE(StyleSheetSpecification::ParsePropertyDeclaration(m, "border", "0"));
  // Four widths and four colours: a shorthand sets its colours even when only a width is given.
  EXPECT_EQ(m.size(), 8u);
  EXPECT_EQ(m[PropertyId::BorderLeftWidth], Property(0.0f, Unit::PX));
  m.clear();
  ASSERT_TRUE(StyleSheetSpecification::ParsePropertyDeclaration(m, "border-top", "2dp #ff0000"));
  EXPECT_EQ(m[PropertyId::BorderTopWidth], Property(2.0f, Unit::DP));
  EXPECT_EQ(m[PropertyId::BorderTopColor], Property(Colourb(255, 0, 0)));
  m.clear();
  ASSERT_TRUE(StyleSheetSpecification::ParsePropertyDeclaration(m, "border-radius", "5dp"));
  EXPECT_EQ(m[PropertyId::BorderBottomLeftRadius], Property(5.0f, Unit::DP));
  m.clear();
  ASSERT_TRUE(StyleSheetSpecification::ParsePropertyDeclaration(m, "background", "black"));
  EXPECT_EQ(m[PropertyId::BackgroundColor], Property(Colourb(0, 0, 0)));
  m.clear();
  // Five values are one too many for four sides, and none of them may be stored.
  EXPECT_FALSE(StyleSheetSpecification::ParsePropertyDeclaration(m, "margin", "1px 2px 3px 4px 5px"));
  EXPECT_TRUE(m.empty());
}

TEST_F(StyleTest, ReplacedColourParserIsUsedEverywhere) {
  // Accepts a single word and refuses everything else, so a colour that the usual parser knows
  // shows which of the two is in use.
  class Named : public PropertyParser {
   public:
    bool ParseValue(Property& p, const String& v, const ParameterMap&) const override {
      if (v != "Brand") return false;
      p = Property(Colourb(1, 2, 3), Unit::COLOUR);
      return true;
    }
  } named;
  // The parser is replaced by name, and the properties that take colours find the new one without
  // being registered again.
  StyleSheetSpecification::RegisterParser("color", &named);
  PropertyMap m;
  EXPECT_TRUE(StyleSheetSpecification::ParsePropertyDeclaration(m, "image-color", "Brand"));
  EXPECT_TRUE(StyleSheetSpecification::ParsePropertyDeclaration(m, "border-left-color", "Brand"));
  // The replacement does not fall back on the earlier parser, so even red is refused.
  EXPECT_FALSE(StyleSheetSpecification::ParsePropertyDeclaration(m, "color", "red"));
  // The parser belongs to this test but the registration outlasts it, so the fixture's own parser
  // goes back before `named` is destroyed.
  StyleSheetSpecification::RegisterParser("color", colour_parser.get());
  // The parsed value holds the colour itself and no longer depends on the parser that made it.
  EXPECT_EQ(m[PropertyId::ImageColor].GetColour(), Colourb(1, 2, 3));
}

TEST_F(StyleTest, TransformsParseAndCompare) {
  PropertyMap m;
  ASSERT_TRUE(StyleSheetSpecification::ParsePropertyDeclaration(m, "transform", "rotate(180deg) scale(1.15) translate(-50%, -50%)"));
  auto t = m[PropertyId::Transform].GetTransform();
  ASSERT_TRUE(t);
  ASSERT_EQ(t->GetPrimitives().size(), 3u);
  EXPECT_EQ(t->GetPrimitives()[0], TransformPrimitive::Rotate2D(180));
  // One number scales both axes alike.
  EXPECT_EQ(t->GetPrimitives()[1], TransformPrimitive::Scale2D(1.15f, 1.15f));
  // Percentages keep their unit, since they can be resolved only once the size of the box is
  // known.
  EXPECT_EQ(t->GetPrimitives()[2], TransformPrimitive::Translate2D(-50, -50, Unit::PERCENT));
  // The right side is a newly built transform, so equality has to compare the primitives and not
  // the pointers.
  EXPECT_EQ(m[PropertyId::Transform], Transform::MakeProperty(t->GetPrimitives()));
  // A length is not an angle, so the whole declaration is refused.
  EXPECT_FALSE(StyleSheetSpecification::ParsePropertyDeclaration(m, "transform", "rotate(10px)"));
}

}  // namespace
}  // namespace uie::test
