#include <gmock/gmock.h>

#include <functional>
#include <utility>

#include "uiengine/src/scrollbars.h"
#include "uiengine/src/style_engine.h"
#include "uiengine/tests/test_support.h"

namespace uie::test {
namespace {

class LayoutTest : public EngineTest {};

struct FlexCase {
  const char* name;
  const char* container;
  std::vector<const char*> children;
  std::vector<Rect> expected;  // border boxes, absolute
};

// The body fills the 320 x 240 context; containers sit at its origin.
const FlexCase kFlexCases[] = {
    {"grow shares the free space by factor", "display: flex; width: 300px; height: 50px",
     {"flex-grow: 1; flex-basis: 0", "flex-grow: 2; flex-basis: 0"},
     {{0, 0, 100, 50}, {100, 0, 200, 50}}},
    {"basis plus grow", "display: flex; width: 300px; height: 20px",
     {"flex: 1 1 100px", "flex: 1 1 0px"},
     {{0, 0, 200, 20}, {200, 0, 100, 20}}},
    {"shrink weighs by basis", "display: flex; width: 200px; height: 20px",
     {"flex: 0 1 200px", "flex: 0 1 100px"},
     {{0, 0, 133.333f, 20}, {133.333f, 0, 66.667f, 20}}},
    {"max clamps and the rest goes to the others", "display: flex; width: 300px; height: 20px",
     {"flex: 1 1 0px; max-width: 50px", "flex: 1 1 0px"},
     {{0, 0, 50, 20}, {50, 0, 250, 20}}},
    {"min stops shrinking", "display: flex; width: 100px; height: 20px",
     {"flex: 0 1 100px; min-width: 80px", "flex: 0 1 100px"},
     {{0, 0, 80, 20}, {80, 0, 20, 20}}},
    {"percentage basis of the container", "display: flex; width: 200px; height: 20px",
     {"flex: 0 0 25%", "flex: 0 0 50%"},
     {{0, 0, 50, 20}, {50, 0, 100, 20}}},
    {"basis over 100% overflows without shrink", "display: flex; width: 100px; height: 20px",
     {"flex: 0 0 200%"},
     {{0, 0, 200, 20}}},
    {"justify flex-end", "display: flex; width: 100px; height: 10px; justify-content: flex-end",
     {"width: 20px", "width: 30px"},
     {{50, 0, 20, 10}, {70, 0, 30, 10}}},
    {"justify center", "display: flex; width: 100px; height: 10px; justify-content: center",
     {"width: 20px", "width: 30px"},
     {{25, 0, 20, 10}, {45, 0, 30, 10}}},
    {"justify space-between", "display: flex; width: 100px; height: 10px; justify-content: space-between",
     {"width: 20px", "width: 20px", "width: 20px"},
     {{0, 0, 20, 10}, {40, 0, 20, 10}, {80, 0, 20, 10}}},
    {"justify space-evenly", "display: flex; width: 100px; height: 10px; justify-content: space-evenly",
     {"width: 20px", "width: 20px"},
     {{20, 0, 20, 10}, {60, 0, 20, 10}}},
    {"align center", "display: flex; width: 100px; height: 50px; align-items: center",
     {"width: 10px; height: 10px", "width: 10px; height: 30px"},
     {{0, 20, 10, 10}, {10, 10, 10, 30}}},
    {"align flex-start keeps the content height", "display: flex; width: 100px; height: 50px; align-items: flex-start",
     {"width: 10px; height: 10px"},
     {{0, 0, 10, 10}}},
    {"align stretch fills the line", "display: flex; width: 100px; height: 50px",
     {"width: 10px", "width: 10px; margin-top: 5px; margin-bottom: 5px"},
     {{0, 0, 10, 50}, {10, 5, 10, 40}}},
    {"column gap between items", "display: flex; width: 100px; height: 10px; column-gap: 10px",
     {"width: 20px", "width: 20px", "width: 20px"},
     {{0, 0, 20, 10}, {30, 0, 20, 10}, {60, 0, 20, 10}}},
    {"gaps count before growing", "display: flex; width: 100px; height: 10px; column-gap: 10px",
     {"flex: 1 1 0px", "flex: 1 1 0px"},
     {{0, 0, 45, 10}, {55, 0, 45, 10}}},
    {"auto margins centre a box", "display: flex; width: 200px; height: 100px",
     {"width: 50px; height: 20px; margin: auto"},
     {{75, 40, 50, 20}}},
    {"auto margin pushes to the end", "display: flex; width: 200px; height: 10px",
     {"width: 50px", "width: 50px; margin-left: auto"},
     {{0, 0, 50, 10}, {150, 0, 50, 10}}},
    {"column direction with grow and row gap", "display: flex; flex-direction: column; width: 50px; height: 100px; row-gap: 10px",
     {"height: 20px", "flex-grow: 1"},
     {{0, 0, 50, 20}, {0, 30, 50, 70}}},
    {"column reverse", "display: flex; flex-direction: column-reverse; width: 50px; height: 100px",
     {"height: 20px", "height: 30px"},
     {{0, 80, 50, 20}, {0, 50, 50, 30}}},
    {"row reverse", "display: flex; flex-direction: row-reverse; width: 100px; height: 10px",
     {"width: 20px", "width: 30px"},
     {{80, 0, 20, 10}, {50, 0, 30, 10}}},
    {"border-box sizing counts padding and border", "display: flex; width: 100px; height: 40px; padding: 5px; border-width: 5px",
     {"width: 30px; height: 20px; padding: 4px"},
     {{10, 10, 30, 20}}},
    {"negative margin pulls the next item over", "display: flex; width: 100px; height: 10px",
     {"width: 30px", "width: 30px; margin-left: -8px"},
     {{0, 0, 30, 10}, {22, 0, 30, 10}}},
    {"overflowing column keeps its items at their size", "display: flex; flex-direction: column; width: 40px; max-height: 30px; overflow-y: hidden",
     {"height: 20px; flex-shrink: 0", "height: 20px; flex-shrink: 0"},
     {{0, 0, 40, 20}, {0, 20, 40, 20}}},
    // Flexbox §4.5: the automatic minimum is the smaller of the specified and the content
    // size, so empty items shrink below their height.
    {"overflowing column shrinks empty items", "display: flex; flex-direction: column; width: 40px; max-height: 30px; overflow-y: hidden",
     {"height: 20px", "height: 20px"},
     {{0, 0, 40, 15}, {0, 15, 40, 15}}},
    {"column without a height sizes to its items", "display: flex; flex-direction: column; width: 40px",
     {"height: 15px", "height: 25px; margin-bottom: -5px"},
     {{0, 0, 40, 15}, {0, 15, 40, 25}}},
};

class FlexLayout : public LayoutTest, public ::testing::WithParamInterface<FlexCase> {};

TEST_P(FlexLayout, ComputesChildBoxes) {
  const FlexCase& c = GetParam();
  Element* container = Add(document, "div", c.container);
  std::vector<Element*> kids;
  for (const char* style : c.children) kids.push_back(Add(container, "div", style));
  Frame();
  ASSERT_EQ(kids.size(), c.expected.size());
  for (std::size_t i = 0; i < kids.size(); ++i) {
    Rect r = BorderBox(kids[i]);
    EXPECT_NEAR(r.x, c.expected[i].x, 0.01f) << "child " << i;
    EXPECT_NEAR(r.y, c.expected[i].y, 0.01f) << "child " << i;
    EXPECT_NEAR(r.w, c.expected[i].w, 0.01f) << "child " << i;
    EXPECT_NEAR(r.h, c.expected[i].h, 0.01f) << "child " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FlexLayout, ::testing::ValuesIn(kFlexCases), [](const auto& info) {
  String n = info.param.name;
  for (char& ch : n)
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
});

TEST_F(LayoutTest, NestedFlexRowsAndColumns) {
  // A column whose rows grow, with a row inside sharing its width.
  Element* column = Add(document, "div", "display: flex; flex-direction: column; width: 200px; height: 100px; padding: 10px");
  Element* header = Add(column, "div", "height: 20px");
  Element* row = Add(column, "div", "display: flex; flex-grow: 1; column-gap: 4px");
  Element* left = Add(row, "div", "flex: 1 1 0px; min-width: 100px");
  Element* right = Add(row, "div", "flex: 1 1 0px");
  Frame();
  Rect h = BorderBox(header), r = BorderBox(row), l = BorderBox(left), rt = BorderBox(right);
  EXPECT_FLOAT_EQ(h.x, 10);
  EXPECT_FLOAT_EQ(h.w, 180);
  EXPECT_FLOAT_EQ(r.y, 30);
  EXPECT_FLOAT_EQ(r.h, 60);
  EXPECT_FLOAT_EQ(l.w, 100);  // min-width wins over the even share of 88
  EXPECT_FLOAT_EQ(rt.x, 114);
  EXPECT_FLOAT_EQ(rt.w, 76);
  EXPECT_FLOAT_EQ(rt.h, 60);  // stretched
}

// Layout recurses into children: a tree nested far deeper than any screen is cut off at a bound
// (elements below it keep empty boxes), with one error line, instead of running out of stack.
TEST_F(LayoutTest, NestingBeyondTheBoundIsNotLaidOut) {
  struct Log : SystemInterface {
    bool LogMessage(LogType, const String& m) override {
      messages.push_back(m);
      return true;
    }
    std::vector<String> messages;
  } log;
  std::vector<Element*> chain;
  Element* e = document;
  for (int i = 0; i < 4000; ++i) chain.push_back(e = Add(e, "div", "display: flex; flex-direction: column"));
  SetSystemInterface(&log);
  Draw();
  SetSystemInterface(nullptr);
  ASSERT_EQ(log.messages.size(), 1u);
  EXPECT_EQ(log.messages[0], "Layout: elements nested more than 256 levels deep are not laid out (first: <div>)");
  for (int depth : {1, 100, 254}) EXPECT_FLOAT_EQ(chain[static_cast<std::size_t>(depth) - 1]->GetClientWidth(), 320.0f) << depth;
  for (int depth : {256, 300, 4000}) EXPECT_FLOAT_EQ(chain[static_cast<std::size_t>(depth) - 1]->GetClientWidth(), 0.0f) << depth;
  // Cut off below the bound, the tree lays out in full.
  chain[199]->RemoveChild(chain[200]);
  chain.resize(200);
  Element* leaf = Add(chain.back(), "div", "height: 5px");
  Frame();
  EXPECT_FLOAT_EQ(leaf->GetClientWidth(), 320.0f);
  EXPECT_FLOAT_EQ(chain.front()->GetClientHeight(), 5.0f);
}

TEST_F(LayoutTest, AbsoluteInsetsAgainstNearestPositionedAncestor) {
  Element* outer = Add(document, "div", "position: relative; width: 200px; height: 100px; margin-left: 20px; margin-top: 10px");
  Element* plain = Add(outer, "div", "width: 50px; height: 50px; margin-left: 30px");
  Element* pinned = Add(plain, "div", "position: absolute; top: 50%; left: 25%; width: 20px; height: 10px");
  Element* stretched = Add(outer, "div", "position: absolute; top: 10px; bottom: 10px; left: 5px; right: 15px");
  Element* from_right = Add(outer, "div", "position: absolute; right: 0; bottom: 0; width: 30px; height: 20px");
  Element* ring = Add(outer, "div", "position: absolute; top: -4px; left: -4px; right: -4px; bottom: -4px");
  Frame();
  Rect p = BorderBox(pinned);
  EXPECT_FLOAT_EQ(p.x, 20 + 50);  // 25% of the positioned ancestor's 200, not of the plain box
  EXPECT_FLOAT_EQ(p.y, 10 + 50);
  Rect s = BorderBox(stretched);
  EXPECT_FLOAT_EQ(s.x, 25);
  EXPECT_FLOAT_EQ(s.w, 180);
  EXPECT_FLOAT_EQ(s.h, 80);
  Rect f = BorderBox(from_right);
  EXPECT_FLOAT_EQ(f.x, 20 + 170);
  EXPECT_FLOAT_EQ(f.y, 10 + 80);
  Rect g = BorderBox(ring);
  EXPECT_FLOAT_EQ(g.x, 16);
  EXPECT_FLOAT_EQ(g.w, 208);
  EXPECT_FLOAT_EQ(g.h, 108);
}

// Absolutely positioned boxes are found by their containing block however they came to be so:
// a position changed after the first layout, a subtree holding one moved under another
// positioned box, and a box made static again.
TEST_F(LayoutTest, AbsoluteBoxesFollowPositionChangesAndMovedSubtrees) {
  Element* first = Add(document, "div", "position: relative; width: 200px; height: 50px; margin-left: 10px");
  Element* second = Add(document, "div", "position: relative; width: 100px; height: 50px; margin-left: 40px");
  Element* holder = Add(first, "div", "width: 50px; height: 20px");
  Element* inner = Add(Add(holder, "div"), "div", "width: 10px; height: 10px; top: 30px; left: 5px");
  Frame();
  EXPECT_FLOAT_EQ(BorderBox(inner).x, 10);  // static: the insets do nothing
  EXPECT_FLOAT_EQ(BorderBox(inner).y, 0);
  inner->SetProperty("position", "absolute");
  Frame();
  EXPECT_FLOAT_EQ(BorderBox(inner).x, 10 + 5);
  EXPECT_FLOAT_EQ(BorderBox(inner).y, 30);
  Element* slot = Add(second, "div");  // not positioned: the box's containing block is still the second
  Frame();
  slot->AppendChild(first->RemoveChild(holder));
  Frame();
  EXPECT_FLOAT_EQ(BorderBox(inner).x, 40 + 5);
  EXPECT_FLOAT_EQ(BorderBox(inner).y, 50 + 30);
  inner->SetProperty("left", "60%");  // against the new containing block's 100px
  Frame();
  EXPECT_FLOAT_EQ(BorderBox(inner).x, 40 + 60);
  inner->SetProperty("position", "static");
  Frame();
  EXPECT_FLOAT_EQ(BorderBox(inner).x, 40);
  EXPECT_FLOAT_EQ(BorderBox(inner).y, 50);
  // Made absolute again and dropped with its holder: the first box lays out without it.
  inner->SetProperty("position", "fixed");
  Frame();
  EXPECT_FLOAT_EQ(BorderBox(inner).x, 40 + 60);
  ElementPtr dropped = slot->RemoveChild(holder);
  dropped.reset();
  second->SetProperty("width", "120px");
  Frame();
  EXPECT_EQ(slot->GetNumChildren(), 0);
}

TEST_F(LayoutTest, PercentageTranslateUsesTheOwnBox) {
  Element* holder = Add(document, "div", "position: relative; width: 200px; height: 200px");
  Element* centred = Add(holder, "div", "position: absolute; top: 50%; left: 50%; width: 40px; height: 20px");
  centred->SetProperty(PropertyId::Transform, Transform::MakeProperty({TransformPrimitive::Translate2D(-50, -50, Unit::PERCENT)}));
  Frame();
  // Drawn 20 px left and 10 px up of its layout position: its centre lands on the holder's.
  Rect r = BorderBox(centred);
  EXPECT_FLOAT_EQ(r.x, 100);
  Draw();
  renderer->Clear({0, 0, 0, 255});
  centred->SetProperty("background-color", "#ff0000");
  Draw();
  EXPECT_EQ(renderer->Pixel(81, 91), Colourb(255, 0, 0, 255));
  EXPECT_EQ(renderer->Pixel(118, 108), Colourb(255, 0, 0, 255));
  EXPECT_EQ(renderer->Pixel(121, 111), Colourb(0, 0, 0, 255));
}

TEST_F(LayoutTest, BlockFlowStacksAndCentresWithAutoMargins) {
  Element* a = Add(document, "div", "height: 30px; margin-bottom: 10px");
  Element* b = Add(document, "div", "width: 100px; height: 20px; margin-left: auto; margin-right: auto");
  Element* c = Add(document, "div", "height: 10px; margin-top: -15px; padding: 5px; border-width: 2px");
  Element* d = Add(document, "div", "width: 50%; height: 10px; box-sizing: content-box; padding-left: 10px");
  Frame();
  EXPECT_FLOAT_EQ(BorderBox(a).w, 320);
  Rect rb = BorderBox(b);
  EXPECT_FLOAT_EQ(rb.x, 110);
  EXPECT_FLOAT_EQ(rb.y, 40);
  Rect rc = BorderBox(c);
  EXPECT_FLOAT_EQ(rc.y, 45);  // the negative margin overlaps the box above
  EXPECT_FLOAT_EQ(rc.h, 14);  // border-box: 10 px is at least padding and border
  Rect rd = BorderBox(d);
  EXPECT_FLOAT_EQ(rd.w, 170);  // content-box: padding adds to the 160
  EXPECT_FLOAT_EQ(rd.y, 59);
}

TEST_F(LayoutTest, InlineTextWrapsAndAligns) {
  Element* p = Add(document, "p", "width: 120px; font-size: 20px; line-height: 25px");
  p->SetInnerRML("alpha beta gamma delta");
  Element* right = Add(document, "p", "width: 300px; font-size: 20px; line-height: 25px; text-align: right");
  right->SetInnerRML("end");
  Element* nowrap = Add(document, "p", "width: 120px; font-size: 20px; line-height: 25px; white-space: nowrap");
  nowrap->SetInnerRML("alpha beta gamma delta");
  Frame();
  const auto& lines = p->GetChild(0)->internals().layout.lines;
  ASSERT_GE(lines.size(), 2u);
  for (const auto& l : lines) EXPECT_LE(l.width, 120.0f) << l.text;
  EXPECT_EQ(lines[0].text.rfind("alpha", 0), 0u);
  EXPECT_FLOAT_EQ(BorderBox(p).h, 25.0f * static_cast<float>(lines.size()));
  const auto& r = right->GetChild(0)->internals().layout.lines;
  ASSERT_EQ(r.size(), 1u);
  EXPECT_NEAR(r[0].position.x + r[0].width, 300.0f, 1.0f);
  EXPECT_EQ(nowrap->GetChild(0)->internals().layout.lines.size(), 1u);
  EXPECT_FLOAT_EQ(BorderBox(nowrap).h, 25.0f);
}

TEST_F(LayoutTest, RelayoutReplacesTheLinesOfNestedText) {
  Element* p = Add(document, "p", "width: 300px; font-size: 20px");
  p->SetInnerRML("plain <b>bold <span>deep</span></b>");
  Frame();
  for (int round = 0; round < 3; ++round) {
    p->SetProperty("width", round % 2 ? "300px" : "290px");
    Frame();
  }
  Element* deep = p->GetChild(1)->GetChild(1)->GetChild(0);
  ASSERT_EQ(deep->internals().layout.lines.size(), 1u);
  EXPECT_EQ(deep->internals().layout.lines[0].text, "deep");
}

// A block inside an inline box splits the lines around it, and a box positioned after the
// text keeps its static position on the last line, through changes that lay them out again.
TEST_F(LayoutTest, BlocksInInlinesAndStaticPositionsAfterText) {
  Element* p = Add(document, "p", "position: relative; width: 300px; font-size: 20px; line-height: 20px");
  p->SetInnerRML("one <span>two <div></div> three</span><em></em>");
  ASSERT_EQ(p->GetNumChildren(), 3);
  Element* block = p->GetChild(1)->GetChild(1);
  Element* placed = p->GetChild(2);
  SetStyle(block, "height: 30px");
  SetStyle(placed, "position: absolute; width: 5px; height: 5px");
  Frame();
  Rect b = BorderBox(block);
  EXPECT_FLOAT_EQ(b.y, 20.0f);  // below the first line, across the paragraph
  EXPECT_FLOAT_EQ(b.w, 300.0f);
  EXPECT_FLOAT_EQ(BorderBox(p).h, 70.0f);
  const Rect first = BorderBox(placed);
  EXPECT_FLOAT_EQ(first.y, 50.0f);  // the top of the line after the block
  EXPECT_GT(first.x, 20.0f);        // after " three"
  for (const char* height : {"40px", "30px"}) {
    block->SetProperty("height", height);
    Frame();
    const float grown = std::stof(height) - 30.0f;
    EXPECT_FLOAT_EQ(BorderBox(p).h, 70.0f + grown) << height;
    EXPECT_FLOAT_EQ(BorderBox(placed).y, 50.0f + grown) << height;
    EXPECT_FLOAT_EQ(BorderBox(placed).x, first.x) << height;
  }
}

TEST_F(LayoutTest, WhiteSpaceAndTransformAndBreaks) {
  Element* p = Add(document, "p", "width: 300px; font-size: 20px; line-height: 20px; text-transform: uppercase");
  p->SetInnerRML("  two   spaces<br/>ação<br />x");
  Element* pre = Add(document, "p", "width: 300px; font-size: 20px; line-height: 20px; white-space: pre");
  pre->SetInnerRML("a  b\nc");
  Frame();
  std::vector<String> texts;
  for (int i = 0; i < p->GetNumChildren(); ++i)
    for (const auto& l : p->GetChild(i)->internals().layout.lines) texts.push_back(l.text);
  EXPECT_THAT(texts, ::testing::ElementsAre("TWO SPACES", "AÇÃO", "X"));
  EXPECT_FLOAT_EQ(BorderBox(p).h, 60);
  const auto& pl = pre->GetChild(0)->internals().layout.lines;
  ASSERT_EQ(pl.size(), 2u);
  EXPECT_EQ(pl[0].text, "a  b");
  EXPECT_EQ(pl[1].text, "c");
}

TEST_F(LayoutTest, LetterSpacingWidensText) {
  Element* a = Add(document, "span", "font-size: 20px");
  a->SetInnerRML("abcd");
  Element* b = Add(document, "span", "font-size: 20px; letter-spacing: 3px");
  b->SetInnerRML("abcd");
  Frame();
  EXPECT_NEAR(b->GetChild(0)->internals().layout.lines[0].width - a->GetChild(0)->internals().layout.lines[0].width, 12.0f, 0.01f);
}

float TextWidth(Element* e) { return e->GetChild(0)->internals().layout.lines.at(0).width; }

TEST_F(LayoutTest, FontFacesMatchByNearestWeightAndFallBack) {
  auto text = [&](const String& style, const String& content) {
    Element* s = Add(document, "span", "font-size: 20px; " + style);
    s->SetInnerRML(content);
    return s;
  };
  Element* w400 = text("font-weight: 400", "Weight");
  Element* w500 = text("font-weight: 500", "Weight");
  Element* w700 = text("font-weight: bold", "Weight");
  Element* w900 = text("font-weight: 900", "Weight");
  ASSERT_TRUE(LoadFontFace("/usr/share/fonts/truetype/dejavu/DejaVuMathTeXGyre.ttf", "Math", Style::FontStyle::Normal));
  ASSERT_TRUE(LoadFontFace(kFontRegular, true));  // fallback, under its own family name
  Element* math = text("font-family: Math", "\xd0\x96");  // a letter the math face lacks
  Element* sans = text("", "\xd0\x96");
  Element* math_own = text("font-family: Math", "Weight");
  Element* sans_own = text("", "Weight");
  Frame();
  EXPECT_FLOAT_EQ(TextWidth(w500), TextWidth(w400));
  EXPECT_FLOAT_EQ(TextWidth(w900), TextWidth(w700));
  EXPECT_GT(TextWidth(w700), TextWidth(w400));
  EXPECT_FLOAT_EQ(TextWidth(math), TextWidth(sans));  // drawn from the fallback face
  EXPECT_NE(TextWidth(math_own), TextWidth(sans_own));  // its own glyphs stay its own
}

TEST_F(LayoutTest, KerningTightensPairs) {
  Element* pair = Add(document, "span", "font-size: 40px");
  pair->SetInnerRML("AV");
  Element* a = Add(document, "span", "font-size: 40px");
  a->SetInnerRML("A");
  Element* v = Add(document, "span", "font-size: 40px");
  v->SetInnerRML("V");
  Frame();
  EXPECT_LT(TextWidth(pair), TextWidth(a) + TextWidth(v) - 0.5f);
}

// A box as wide as its text keeps the text on one line: the words are measured with the kerning
// across their spaces, as the whole line is when it is sized and drawn (a face that kerns a space
// against the next letter made the last word wrap inside its own box).
TEST_F(LayoutTest, ShrinkToFitTextStaysOnOneLine) {
  const char* lato = "/usr/share/fonts/truetype/lato/Lato-Regular.ttf";
  if (!std::filesystem::exists(lato)) GTEST_SKIP() << "no " << lato;
  ASSERT_TRUE(LoadFontFace(lato, "Lato", Style::FontStyle::Normal, Style::FontWeight::Normal));
  Element* column = Add(document, "div", "display: flex; flex-direction: column; align-items: flex-start; width: 600px; font-family: Lato");
  const char* texts[] = {"Field of View", "AV AV Ty To Wa", "Yo. Ta' V V V"};
  for (int size = 12; size <= 24; ++size)
    for (const char* t : texts)
      Add(column, "div", "font-size: " + std::to_string(size) + "px; letter-spacing: " + std::to_string(size * 0.14f) + "px")
          ->SetInnerRML(t);
  Frame();
  for (int i = 0; i < column->GetNumChildren(); ++i) {
    Element* label = column->GetChild(i);
    const auto& lines = label->GetChild(0)->internals().layout.lines;
    ASSERT_EQ(lines.size(), 1u) << texts[i % 3] << " at " << 12 + i / 3 << " px";
    EXPECT_LE(lines[0].width, BorderBox(label).w) << texts[i % 3];
  }
}

TEST_F(LayoutTest, DpScalesWithTheContextHeight) {
  Element* box = Add(document, "div", "width: 100dp; height: 50dp; margin-left: 10dp");
  for (auto [h, ratio] : {std::pair{1080, 1.0f}, std::pair{720, 720.0f / 1080.0f}}) {
    context->SetDimensions({1920 * h / 1080, h});
    context->SetDensityIndependentPixelRatio(static_cast<float>(h) / 1080.0f);
    Frame();
    Rect r = BorderBox(box);
    EXPECT_FLOAT_EQ(r.w, 100 * ratio) << h;
    EXPECT_FLOAT_EQ(r.h, 50 * ratio) << h;
    EXPECT_FLOAT_EQ(r.x, 10 * ratio) << h;
  }
}

TEST_F(LayoutTest, DisplayNoneTakesNoSpaceAndComesBack) {
  Element* a = Add(document, "div", "height: 30px");
  Element* b = Add(document, "div", "height: 20px");
  Frame();
  EXPECT_FLOAT_EQ(BorderBox(b).y, 30);
  a->SetProperty("display", "none");
  Frame();
  EXPECT_FLOAT_EQ(BorderBox(b).y, 0);
  EXPECT_FALSE(a->IsVisible());
  a->SetProperty("display", "block");
  Frame();
  EXPECT_FLOAT_EQ(BorderBox(b).y, 30);
}

// A scroll container that a flex container first measures with an indefinite height (where its
// percentage max-height does not apply and nothing overflows) keeps its scroll position through
// that measurement.
TEST_F(LayoutTest, ScrollPositionSurvivesAMeasuringLayout) {
  Element* page = Add(document, "div", "display: flex; flex-direction: column; width: 200px; height: 200px");
  Element* body = Add(page, "div", "display: flex; flex-direction: row; flex: 1 1 auto; min-height: 0");
  Element* pane = Add(body, "div", "display: block; flex: 1 1 100%; height: 100%");
  Element* list = Add(pane, "div", "display: block; max-height: 100%; overflow-y: auto");
  for (int i = 0; i < 10; ++i) Add(list, "div", "height: 50px");
  Add(page, "div", "height: 40px");
  Frame();
  const float client = list->GetClientHeight();
  ASSERT_LT(client, 200);
  ASSERT_GT(list->GetScrollHeight(), client + 100);
  list->SetScrollTop(100);
  EXPECT_FLOAT_EQ(list->GetScrollTop(), 100);
  page->SetProperty("width", "210px");
  Frame();
  EXPECT_FLOAT_EQ(list->GetClientHeight(), client);
  EXPECT_FLOAT_EQ(list->GetScrollTop(), 100);
  // Content that shrinks still pulls the position back within range.
  for (int i = 0; i < 7; ++i) list->RemoveChild(list->GetChild(0));
  Frame();
  EXPECT_FLOAT_EQ(list->GetScrollTop(), 0);
}

class CountingElement : public Element {
 public:
  using Element::Element;
  int layouts = 0;

 protected:
  void OnLayout() override { ++layouts; }
};

// Counts its update hook calls; on_update, when set, runs (once) in the hook.
class UpdatingElement : public Element {
 public:
  using Element::Element;
  int updates = 0;
  std::function<void()> on_update;

 protected:
  void OnUpdate() override {
    ++updates;
    if (auto f = std::exchange(on_update, nullptr)) f();
  }
};

UpdatingElement* AddUpdating(Element* parent) {
  return static_cast<UpdatingElement*>(parent->AppendChild(ElementPtr(new UpdatingElement("div"))));
}

// Every update hook runs once per update in tree order, wherever and whenever its element was
// attached, however long the parts around it had none.
TEST_F(LayoutTest, UpdateHooksRunWhereverTheirElementsAreAttached) {
  Element* early = Add(Add(document, "div"), "div");
  Element* middle = Add(Add(document, "div"), "div");
  Element* late = Add(Add(document, "div"), "div");
  Frame();
  Frame();
  UpdatingElement* hooked = AddUpdating(Add(middle, "div"));
  Frame();
  EXPECT_EQ(hooked->updates, 1);
  // A hook attaching elements: the one after it in tree order runs in the same update, the one
  // before it in the next, as a walk of the whole tree would have it.
  UpdatingElement* before = nullptr;
  UpdatingElement* after = nullptr;
  hooked->on_update = [&] {
    before = AddUpdating(early);
    after = AddUpdating(late);
  };
  Frame();
  ASSERT_TRUE(before && after);
  EXPECT_EQ(hooked->updates, 2);
  EXPECT_EQ(before->updates, 0);
  EXPECT_EQ(after->updates, 1);
  Frame();
  EXPECT_EQ(before->updates, 1);
  EXPECT_EQ(after->updates, 2);
  // Moved into a part that held no hooks and back out of it.
  Element* plain = late->GetParentNode();
  plain->AppendChild(early->RemoveChild(before));
  Frame();
  EXPECT_EQ(before->updates, 2);
  ElementPtr detached = plain->RemoveChild(before);
  Frame();
  EXPECT_EQ(before->updates, 2);
  middle->AppendChild(std::move(detached));
  Frame();
  EXPECT_EQ(before->updates, 3);
  EXPECT_EQ(hooked->updates, 6);
  EXPECT_EQ(after->updates, 5);
}

TEST_F(LayoutTest, ScrollbarsAreMadeInTheirOwnStepAfterTheStylePass) {
  // Hidden across, so that only the vertical bar is made ("visible" would compute to "auto").
  Element* box = Add(document, "div", "overflow-x: hidden; overflow-y: auto; height: 20px");
  StyleEngine::Update(document, 1.0f);
  EXPECT_EQ(box->GetNumChildren(true), box->GetNumChildren());  // the style pass makes none
  EXPECT_TRUE(GenerateScrollbars(document));
  ASSERT_EQ(box->GetNumChildren(true), box->GetNumChildren() + 1);
  EXPECT_EQ(box->GetChild(box->GetNumChildren())->GetTagName(), "scrollbarvertical");
  EXPECT_FALSE(GenerateScrollbars(document));  // nothing changed since
  Frame();
  // Styled before layout: the bar has the base sheet's thickness.
  EXPECT_EQ(box->GetChild(box->GetNumChildren())->GetComputedValues().width.value, 12.0f);
  box->SetProperty("overflow", "visible");
  Frame();
  EXPECT_EQ(box->GetNumChildren(true), box->GetNumChildren());
}

TEST_F(LayoutTest, SmallChangeRelaysOnlyWhatItMust) {
  Element* list = Add(document, "div", "display: flex; flex-direction: column");
  std::vector<CountingElement*> rows;
  for (int i = 0; i < 5; ++i) {
    auto* row = static_cast<CountingElement*>(list->AppendChild(ElementPtr(new CountingElement("div"))));
    SetStyle(row, "height: 10px");
    rows.push_back(row);
  }
  Frame();
  for (auto* r : rows) r->layouts = 0;
  rows[0]->SetProperty("background-color", "red");  // paint only: no layout at all
  Frame();
  for (auto* r : rows) EXPECT_EQ(r->layouts, 0);
  rows[0]->SetProperty("height", "20px");  // the changed row is laid out again, its siblings are not
  Frame();
  EXPECT_GE(rows[0]->layouts, 1);
  for (int i = 1; i < 5; ++i) EXPECT_EQ(rows[static_cast<std::size_t>(i)]->layouts, 0) << i;
  EXPECT_FLOAT_EQ(BorderBox(rows[4]).y, 50);
}

// Flex containers nested in flex items (the item a block, or itself a flex container), as a
// style sheet can make them: each item is laid out more than once (measured, then stretched),
// and that must not lay out again everything below it, or the work grows exponentially with
// the depth.
TEST_F(LayoutTest, NestedFlexItemsAreLaidOutInWorkLinearInTheDepth) {
  struct NestingCase {
    const char* name;
    const char* container;
    const char* item;  // between two containers
  };
  const NestingCase cases[] = {
      {"row flex in blocks", "display: flex", "display: block"},
      {"column flex in blocks", "display: flex; flex-direction: column", "display: block"},
      {"row flex in row flex", "display: flex", "display: flex"},
      {"column flex in column flex", "display: flex; flex-direction: column", "display: flex; flex-direction: column"},
      {"shrink-wrapped row flex", "display: flex; align-items: flex-start", "display: block"},
      {"centred column flex", "display: flex; flex-direction: column; align-items: center", "display: block"},
      {"growing items", "display: flex; flex-direction: column; min-height: 100px", "display: block; flex-grow: 1"},
      {"percentage basis", "display: flex; flex-direction: column", "display: block; flex: 1 1 0%"},
      {"percentage minimum heights", "display: flex; min-height: 10%", "display: block; min-height: 5%"},
      {"percentage minimum heights in columns", "display: flex; flex-direction: column; min-height: 10%",
       "display: block; min-height: 5%"},
      {"percentage heights", "display: flex; height: 90%", "display: block; height: 90%"},
  };
  constexpr int kLevels = 12;
  for (const NestingCase& nc : cases) {
    SCOPED_TRACE(nc.name);
    Element* parent = document;
    std::vector<CountingElement*> boxes;
    for (int i = 0; i < kLevels; ++i) {
      for (const char* style : {nc.container, nc.item}) {
        auto* box = static_cast<CountingElement*>(parent->AppendChild(ElementPtr(new CountingElement("div"))));
        SetStyle(box, style);
        boxes.push_back(box);
        parent = box;
      }
    }
    parent->SetInnerRML("some words");
    Frame();
    int layouts = 0;
    for (CountingElement* b : boxes) layouts += b->layouts;
    // A few layouts per box, whatever the depth (twelve levels took thousands before).
    EXPECT_LE(layouts, 5 * static_cast<int>(boxes.size()));
    EXPECT_GE(boxes.back()->layouts, 1);
    EXPECT_GT(BorderBox(boxes.back()).w, 0.0f);
    document->RemoveChild(boxes.front());
  }
}

}  // namespace
}  // namespace uie::test
