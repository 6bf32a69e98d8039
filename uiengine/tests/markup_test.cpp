/*
 * Markup strings are turned into element trees here and the trees are compared with what the
 * markup should give. The tests add a fresh paragraph to the fixture's document, set its inner
 * markup and read back the children, either one by one or through Dump, which writes the tree as a
 * string. The fixture also registers a custom tag, so that parsing, attribute handling and the
 * computed colour can be followed through one element.
 */
#include <gmock/gmock.h>

#include "uiengine/src/markup.h"
#include "uiengine/tests/test_support.h"

namespace uie::test {
namespace {

// A custom element as the UI framework registers one: its colour follows the attribute name.
class ColourTag : public Element {
 public:
  using Element::Element;

 protected:
  // Presence alone counts: `<zovi-color primary>` arrives with an empty value and still sets the
  // colour. When both attributes are in one change, warning wins because its property is set last.
  void OnAttributeChange(const ElementAttributes& changed) override {
    Element::OnAttributeChange(changed);
    if (changed.count("primary")) SetProperty("color", "#1d5de2");
    if (changed.count("warning")) SetProperty("color", "#fffe00");
  }
};

class MarkupTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // A skip in the base set-up only returns from that function, so this one has to look for
    // itself before it registers anything.
    if (IsSkipped()) return;
    Factory::RegisterElementInstancer("zovi-color", &instancer);
  }
  // The tree below an element written back as a compact string: text in quotes, elements as
  // tag[attributes](children).
  static String Dump(const Element* e) {
    String out;
    for (int i = 0; i < e->GetNumChildren(); ++i) {
      const Element* c = e->GetChild(i);
      if (!out.empty()) out += ' ';
      if (c->GetTagName() == "#text") {
        out += '"' + static_cast<const ElementText*>(c)->GetText() + '"';
        continue;
      }
      out += c->GetTagName();
      std::vector<String> attrs;
      for (const auto& [k, v] : c->GetAttributes()) attrs.push_back(k + "=" + v);
      // Sorting makes the output independent of the order in which the attributes are stored: id
      // before class in the markup still gives class=y,id=x.
      std::sort(attrs.begin(), attrs.end());
      if (!attrs.empty()) {
        out += '[';
        for (std::size_t k = 0; k < attrs.size(); ++k) out += (k ? "," : "") + attrs[k];
        out += ']';
      }
      // Elements without children get no brackets, which is why a line break appears as a bare br.
      if (c->HasChildNodes()) out += '(' + Dump(c) + ')';
    }
    return out;
  }
  ElementInstancerGeneric<ColourTag> instancer;
};

TEST_F(MarkupTest, FragmentsTheUiProduces) {
  struct Case {
    const char* markup;
    const char* tree;
  } cases[] = {
      {"plain text", "\"plain text\""},
      {"a &amp; b &lt;c&gt; &quot;d&quot;", "\"a & b <c> \"d\"\""},
      {"one<br/>two<br />three", "\"one\" br \"two\" br \"three\""},
      {"Set <b>this</b> first", "\"Set \" b(\"this\") \" first\""},
      {"<zovi-color primary>blue</zovi-color> and <zovi-color warning>yellow</zovi-color>",
       "zovi-color[primary=](\"blue\") \" and \" zovi-color[warning=](\"yellow\")"},
      {"Configurações — ação", "\"Configurações — ação\""},
      {"<span id='x' class=y>s</span>", "span[class=y,id=x](\"s\")"},
      {"unclosed <b>bold", "\"unclosed \" b(\"bold\")"},
      {"stray </i> close and a < b", "\"stray  close and a < b\""},
      {"&unknown; &#65;&#x42;", "\"&unknown; AB\""},
      {"<!-- note -->after", "\"after\""},
  };
  for (const Case& c : cases) {
    Element* p = Add(document, "p");
    p->SetInnerRML(c.markup);
    EXPECT_EQ(Dump(p), c.tree) << c.markup;
  }
}

// Nesting within one fragment is bounded: deeper elements are left out with their text, what
// follows them lands where it belongs, and one error line says so.
TEST_F(MarkupTest, NestingBeyondTheBoundIsLeftOut) {
  struct Log : SystemInterface {
    bool LogMessage(LogType, const String& m) override {
      messages.push_back(m);
      return true;
    }
    std::vector<String> messages;
  } log;
  // The b takes the first level, so the number of i elements that fit is one less than the bound.
  String markup = "<b>";
  for (int i = 0; i < 100000; ++i) markup += "<i>";
  markup += "deep<br/>";
  for (int i = 0; i < 100000; ++i) markup += "</i>";
  markup += "after</b> tail";
  Element* p = Add(document, "p");
  // The log is local to the test, so it is installed for the one call and removed before an
  // assertion can return early.
  SetSystemInterface(&log);
  p->SetInnerRML(markup);
  SetSystemInterface(nullptr);
  ASSERT_EQ(log.messages.size(), 1u);
  EXPECT_EQ(log.messages[0], "Markup nested more than 256 levels deep: the deeper elements and their text are left out");
  std::size_t depth = 0;
  const Element* e = p;
  // Following first children is enough: inside b the i chain comes first and "after" second.
  while (e->GetNumChildren() > 0 && e->GetChild(0)->GetTagName() != "#text") {
    e = e->GetChild(0);
    ++depth;
  }
  EXPECT_EQ(depth, kMaxMarkupDepth);
  EXPECT_EQ(e->GetNumChildren(), 0);
  ASSERT_EQ(p->GetNumChildren(), 2);
  const Element* b = p->GetChild(0);
  // Seven characters are the five letters of after and its two quotes.
  EXPECT_EQ(Dump(b).substr(Dump(b).size() - 7), "\"after\"");
  // Dump lists children and a text node has none, so the text itself is read on the next line.
  EXPECT_EQ(Dump(p->GetChild(1)), "");
  EXPECT_EQ(static_cast<const ElementText*>(p->GetChild(1))->GetText(), " tail");

  // Up to the bound, nothing is left out and nothing is said.
  String fits;
  for (std::size_t i = 0; i < kMaxMarkupDepth; ++i) fits += "<i>";
  fits += "x";
  Element* q = Add(document, "p");
  SetSystemInterface(&log);
  q->SetInnerRML(fits);
  SetSystemInterface(nullptr);
  // The count includes the message from the first part, so one means that nothing was added.
  EXPECT_EQ(log.messages.size(), 1u);
  EXPECT_NE(SerializeInnerMarkup(q).find(">x<"), String::npos);
}

TEST_F(MarkupTest, EscapedTextRoundTrips) {
  const String text = "<b>not bold</b> & \"quoted\"";
  Element* p = Add(document, "p");
  p->SetInnerRML(EscapeMarkup(text));
  ASSERT_EQ(p->GetNumChildren(), 1);
  EXPECT_EQ(static_cast<ElementText*>(p->GetChild(0))->GetText(), text);
  EXPECT_EQ(p->GetInnerRML(), EscapeMarkup(text));
}

TEST_F(MarkupTest, CustomTagTakesItsColourFromTheAttribute) {
  Element* p = Add(document, "p");
  p->SetInnerRML("<zovi-color warning>careful</zovi-color>");
  Frame();
  Element* tag = p->GetChild(0);
  ASSERT_NE(dynamic_cast<ColourTag*>(tag), nullptr);
  EXPECT_EQ(tag->GetComputedValues().display, Style::Display::Inline);
  // The green of #fffe00 is 254, so plain yellow would not pass.
  EXPECT_EQ(tag->GetComputedValues().color, Colourb(255, 254, 0));
  EXPECT_EQ(tag->GetChild(0)->GetComputedValues().color, Colourb(255, 254, 0));
}

TEST_F(MarkupTest, SettingAgainReplacesTheChildren) {
  Element* p = Add(document, "p");
  p->SetInnerRML("first <b>x</b>");
  p->SetInnerRML("second");
  EXPECT_EQ(Dump(p), "\"second\"");
}

}  // namespace
}  // namespace uie::test
