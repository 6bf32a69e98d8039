// Shared set-up for the engine's tests: a running engine drawing into a CPU buffer, a test
// font, and the program's base style sheet.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "uiengine/core.h"
#include "uiengine/cpu_render_interface.h"
#include "uiengine/src/element_internals.h"

namespace uie::test {

// SetUp checks for both font files and skips the test when either is missing, so a machine without
// them reports a skip, not a failure.
inline const char* kFontRegular = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline const char* kFontBold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

// The base style sheet as the UI framework generates it for the default typography.
inline String BaseStyles(const String& family = "Test Sans") {
  // The family name goes between the quotes unescaped, so it must not contain a double quote. It
  // also has to match the name the fonts are loaded under in SetUp, which is why the default is
  // the same "Test Sans".
  return "body {\n  width: 100%;\n  height: 100%;\n  color: Text;\n  font-size: 20dp;\n  letter-spacing: 0dp;\n"
         "  line-height: 20dp;\n  font-style: normal;\n  font-weight: 400;\n  font-family: \"" + family + "\";\n}\n"
         "\n"
         "*, *:before, *:after {\n  box-sizing: border-box;\n}\n"
         "div, p, h1 { display: block; }\n"
         "em { font-style: italic; }\n"
         "strong { font-weight: bold; }\n"
         "select { text-align: left; }\n"
         "p { text-align: left; }\n"
         "input.text,\ninput.password,\nselect,\ntextarea {\n  height: auto;\n}\n"
         "input.radio {\n  flex: 0;\n  width: 0dp;\n  nav-up: auto;\n  nav-right: auto;\n  nav-down: auto;\n  nav-left: auto;\n"
         "  tab-index: auto;\n  focus: auto;\n}\n"
         "input.checkbox {\n  width: 20dp;\n  height: 20dp;\n  nav-up: auto;\n  nav-right: auto;\n  nav-down: auto;\n"
         "  nav-left: auto;\n  tab-index: auto;\n  focus: auto;\n}\n"
         "scrollbarvertical, scrollbarhorizontal {\n  margin: 0;\n  border: 0;\n}\n"
         "scrollbarvertical slidertrack, scrollbarhorizontal slidertrack {\n  background: PrimaryL;\n  opacity: 0.05;\n}\n"
         "scrollbarvertical sliderbar, scrollbarhorizontal sliderbar {\n  border-radius: 5dp;\n  background: PrimaryL;\n  opacity: 0.1;\n}\n"
         "scrollbarvertical sliderbar:hover:not(:active), scrollbarhorizontal sliderbar:hover:not(:active) {\n  opacity: 0.2;\n}\n"
         "scrollbarvertical sliderbar:active, scrollbarhorizontal sliderbar:active {\n  opacity: 0.3;\n}\n"
         "scrollbarvertical sliderarrowdec, scrollbarvertical sliderarrowinc, scrollbarhorizontal sliderarrowdec, scrollbarhorizontal sliderarrowinc {\n"
         "  width: 0;\n  height: 0;\n}\n"
         "scrollbarvertical {\n  width: 12dp;\n}\n"
         "scrollbarvertical slidertrack {\n  width: 12dp;\n}\n"
         "scrollbarvertical sliderbar {\n  width: 12dp;\n}\n"
         "scrollbarhorizontal {\n  height: 12dp;\n}\n"
         "scrollbarhorizontal slidertrack {\n  height: 12dp;\n}\n"
         "scrollbarhorizontal sliderbar {\n  height: 12dp;\n}\n";
}

// A colour parser that knows the two theme names the base sheet uses, as the UI framework's
// own parser does for all of them.
class ThemeColourParser : public PropertyParser {
 public:
  // The fallback is borrowed, not owned. It has to stay alive for as long as this parser can be
  // asked for a value.
  explicit ThemeColourParser(PropertyParser* fallback) : fallback_(fallback) {}
  bool ParseValue(Property& p, const String& value, const ParameterMap& params) const override {
    // Names match exactly, including case, and are tried before the fallback, so these two values
    // win over whatever the fallback would make of them.
    if (value == "Text") { p = Property(Colourb(242, 242, 242), Unit::COLOUR); return true; }
    if (value == "PrimaryL") { p = Property(Colourb(167, 191, 241), Unit::COLOUR); return true; }
    return fallback_->ParseValue(p, value, params);
  }

 private:
  PropertyParser* fallback_;
};

// Each test gets its own engine, context and document. A derived fixture that wants another canvas
// size has to change width and height before SetUp runs, because the renderer and the context both
// take their size from them there.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp at once, leaving the pointers below null. TearDown still runs
    // after a skip.
    if (!std::filesystem::exists(kFontRegular) || !std::filesystem::exists(kFontBold))
      GTEST_SKIP() << "needs the DejaVu fonts (Debian package fonts-dejavu-core)";
    renderer = std::make_unique<CpuRenderInterface>(width, height);
    SetRenderInterface(renderer.get());
    ASSERT_TRUE(Initialise());
    // The engine's own parser is kept for two uses: the themed parser falls back to it, and
    // TearDown puts it back.
    default_colour = StyleSheetSpecification::GetParser("color");
    colour_parser = std::make_unique<ThemeColourParser>(default_colour);
    // This must come before SetSheet, since the base sheet uses Text and PrimaryL, which the
    // themed parser resolves.
    StyleSheetSpecification::RegisterParser("color", colour_parser.get());
    // Both faces share one family name and differ in weight, so the sheet's "font-weight: bold"
    // for strong can select the second file.
    ASSERT_TRUE(LoadFontFace(kFontRegular, "Test Sans", Style::FontStyle::Normal, Style::FontWeight::Normal));
    ASSERT_TRUE(LoadFontFace(kFontBold, "Test Sans", Style::FontStyle::Normal, Style::FontWeight::Bold));
    context = CreateContext("main", {width, height});
    ASSERT_NE(context, nullptr);
    document = context->CreateDocument();
    SetSheet(BaseStyles());
    document->Show();
  }
  void TearDown() override {
    Shutdown();
    // The registry would otherwise keep a pointer to colour_parser, which is destroyed with the
    // fixture. The pointer is null when SetUp stopped before fetching the parser, and then there
    // is nothing to put back.
    if (default_colour) StyleSheetSpecification::RegisterParser("color", default_colour);
    SetRenderInterface(nullptr);
  }
  void SetSheet(const String& text) {
    auto sheet = std::make_shared<StyleSheetContainer>();
    StreamMemory stream(text);
    stream.SetSourceURL("test sheet");
    ASSERT_TRUE(sheet->LoadStyleSheetContainer(&stream));
    // The sheet replaces the document's current one, so a test that passes its own text and still
    // wants the base rules has to include BaseStyles() in it.
    document->SetStyleSheetContainer(sheet);
  }
  // Makes an element from "tag" and "property: value; ..." and appends it.
  Element* Add(Element* parent, const String& tag, const String& style = "") {
    Element* e = parent->AppendChild(document->CreateElement(tag));
    SetStyle(e, style);
    return e;
  }
  // Splits at each semicolon, then at the first colon of each piece: "width: 10dp; height: 5dp"
  // sets two properties. Spaces around names and values are passed on as they are. A value may
  // contain a colon but not a semicolon.
  static void SetStyle(Element* e, const String& style) {
    std::size_t start = 0;
    while (start < style.size()) {
      std::size_t end = style.find(';', start);
      if (end == String::npos) end = style.size();
      String decl = style.substr(start, end - start);
      std::size_t colon = decl.find(':');
      // A piece without a colon, such as the blank left after a final semicolon, is skipped
      // silently.
      if (colon != String::npos) {
        EXPECT_TRUE(e->SetProperty(decl.substr(0, colon), decl.substr(colon + 1))) << decl;
      }
      // For the last piece end equals the text's size, so start moves past it and the loop ends.
      start = end + 1;
    }
  }
  // Updates without drawing, for tests that check layout and not pixels.
  void Frame() {
    context->Update();
  }
  void Draw(Colourb clear = {0, 0, 0, 255}) {
    // The update comes first so that the drawing reflects the latest changes, and the clear comes
    // right before rendering so that nothing of an earlier frame remains.
    context->Update();
    renderer->Clear(clear);
    context->Render();
  }

  int width = 320, height = 240;
  // Owned by the fixture and destroyed after TearDown, so the renderer outlives the engine's
  // Shutdown.
  std::unique_ptr<CpuRenderInterface> renderer;
  PropertyParser* default_colour = nullptr;
  std::unique_ptr<ThemeColourParser> colour_parser;
  Context* context = nullptr;
  ElementDocument* document = nullptr;
};

// Border box of an element in absolute coordinates: x, y, width, height.
struct Rect {
  // Holds a corner and a size, unlike Rectanglef, which holds two corners.
  float x, y, w, h;
};
// The size covers content, padding and border but not margin.
inline Rect BorderBox(const Element* e) {
  Vector2f p = e->GetAbsoluteOffset(BoxArea::Border);
  Vector2f s = e->GetBox().GetSize(BoxArea::Border);
  return {p.x, p.y, s.x, s.y};
}

}  // namespace uie::test
