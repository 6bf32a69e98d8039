/*
 * Drives form controls, images, SVG icons and the debugger overlay through a live context: text,
 * key and mouse input goes in, and the tests read back attributes, change events, clipboard text,
 * pseudo-classes, box sizes and pixels. The fixture installs an in-memory clipboard around the
 * base set-up, and Field hands out a focused input whose change events land in a shared list.
 * Frame or Draw runs after the tree changes and before the mouse is aimed or pixels are compared,
 * so that both see the new layout.
 */
#include <gmock/gmock.h>

#include "uiengine/controls.h"
#include "uiengine/debugger.h"
#include "uiengine/tests/golden.h"
#include "uiengine/tests/test_support.h"

namespace uie::test {
namespace {

// Collects the "value" parameter of each event heard. The fallback "?" makes an event without that
// parameter stand out in the list.
class Changes : public EventListener {
 public:
  void ProcessEvent(Event& e) override { values.push_back(e.GetParameter<String>("value", "?")); }
  std::vector<String> values;
};

// Stands in for the platform clipboard. The string is public so that a test can read what a copy
// wrote or plant what the next paste will fetch.
class ClipboardSystem : public SystemInterface {
 public:
  void SetClipboardText(const String& t) override { clipboard = t; }
  void GetClipboardText(String& t) override { t = clipboard; }
  String clipboard;
};

class ControlsTest : public EngineTest {
 protected:
  void SetUp() override {
    // Installed before the base set-up and cleared only after the base tear-down, so the engine
    // has this interface for the whole of both. It must be cleared in the end because `system`
    // dies with the fixture.
    SetSystemInterface(&system);
    EngineTest::SetUp();
  }
  void TearDown() override {
    EngineTest::TearDown();
    SetSystemInterface(nullptr);
  }
  // Runs a frame between setting the type and focusing, so the input is laid out as the right kind
  // of control before it takes keys.
  Element* Field(const char* type) {
    Element* input = Add(document, "input", "width: 200px; font-size: 16px; line-height: 20px; color: #ffffff");
    input->SetAttribute("type", type);
    input->AddEventListener("change", &changes);
    Frame();
    input->Focus();
    return input;
  }
  // Passes the whole string in one call, which the control treats as a single edit.
  void Type(const String& s) { context->ProcessTextInput(s); }
  void Key(Input::KeyIdentifier k, int m = 0) { context->ProcessKeyDown(k, m); }
  ClipboardSystem system;
  Changes changes;
};

TEST_F(ControlsTest, TypingEditingAndTheValueAttribute) {
  Element* input = Field("text");
  Type("hé");
  Type("llo");
  EXPECT_EQ(input->GetAttribute("value"), "héllo");
  // One event per Type call, not per character, and each carries the complete new value.
  EXPECT_THAT(changes.values, ::testing::ElementsAre("hé", "héllo"));
  EXPECT_TRUE(context->ProcessTextInput('\n'));  // a single-line field ignores it, and says so
  EXPECT_EQ(input->GetAttribute("value"), "héllo");
  EXPECT_EQ(changes.values.size(), 2u);
  // Three steps back from the end of the five characters put the caret right after the é.
  Key(Input::KI_LEFT);
  Key(Input::KI_LEFT);
  Key(Input::KI_LEFT);
  Key(Input::KI_BACK);  // removes the two-byte é as one character
  EXPECT_EQ(input->GetAttribute("value"), "hllo");
  // Delete works forwards: with the caret after "h", the first "l" goes and "hlo" remains.
  Key(Input::KI_DELETE);
  EXPECT_EQ(input->GetAttribute("value"), "hlo");
  Key(Input::KI_HOME);
  Type("[");
  Key(Input::KI_END);
  Type("]");
  EXPECT_EQ(input->GetAttribute("value"), "[hlo]");
  // Left and right stay in the field instead of navigating.
  EXPECT_FALSE(context->ProcessKeyDown(Input::KI_LEFT, 0));
}

TEST_F(ControlsTest, SelectionClipboardAndReplacement) {
  Element* input = Field("text");
  Type("one two");
  // Each shifted step extends the selection by one character, so three from the end cover "two".
  Key(Input::KI_LEFT, Input::KM_SHIFT);
  Key(Input::KI_LEFT, Input::KM_SHIFT);
  Key(Input::KI_LEFT, Input::KM_SHIFT);
  Key(Input::KI_C, Input::KM_CTRL);
  EXPECT_EQ(system.clipboard, "two");
  Key(Input::KI_X, Input::KM_CTRL);
  EXPECT_EQ(input->GetAttribute("value"), "one ");
  Key(Input::KI_A, Input::KM_CTRL);
  // Planted after the cut, which had left "two" on the clipboard, so the paste can only deliver
  // this text.
  system.clipboard = "pasted\nline";
  Key(Input::KI_V, Input::KM_CTRL);  // replaces the selection; the line break is dropped
  EXPECT_EQ(input->GetAttribute("value"), "pastedline");
  Key(Input::KI_A, Input::KM_CTRL);
  Type("x");
  EXPECT_EQ(input->GetAttribute("value"), "x");
  input->SetAttribute("value", "set");  // from code: no change event, caret at the end
  // Counted after the attribute was set, so the check below measures just the one event caused by
  // typing.
  std::size_t n = changes.values.size();
  Type("!");
  EXPECT_EQ(input->GetAttribute("value"), "set!");
  EXPECT_EQ(changes.values.size(), n + 1);
}

TEST_F(ControlsTest, PasswordIsMaskedAndNotCopied) {
  Element* input = Field("password");
  Type("abc");
  // Masking affects drawing only; the attribute keeps the typed text.
  EXPECT_EQ(input->GetAttribute("value"), "abc");
  Key(Input::KI_A, Input::KM_CTRL);
  Key(Input::KI_C, Input::KM_CTRL);
  EXPECT_EQ(system.clipboard, "");
  // Both images are drawn without focus, so that the text is all they could differ in.
  input->Blur();
  Draw();
  std::vector<std::uint8_t> masked = renderer->pixels();
  input->SetAttribute("type", "text");
  input->SetAttribute("value", "***");
  Draw();
  EXPECT_TRUE(masked == renderer->pixels()) << "a password field draws one '*' per character";
  // The counter-check: unmasked letters must change the image, which shows that the comparison
  // notices different glyphs.
  input->SetAttribute("value", "abc");
  Draw();
  EXPECT_FALSE(masked == renderer->pixels());
}

TEST_F(ControlsTest, SelectOpensChoosesAndReportsChecked) {
  auto* select = dynamic_cast<ElementFormControlSelect*>(Add(document, "select", "display: block; position: relative; width: 200px; height: 40px"));
  ASSERT_NE(select, nullptr);
  select->AddEventListener("change", &changes);
  for (const char* v : {"a", "b", "c"}) {
    Element* o = Add(select, "option", "height: 20px");
    o->SetAttribute("value", v);
    o->SetInnerRML(String("Option ") + v);
  }
  std::vector<String> parts;
  // Passing true also counts the control's internal parts, which the plain count below leaves out.
  // They come first, so child 0 is the "selectvalue" part.
  for (int i = 0; i < select->GetNumChildren(true); ++i) parts.push_back(select->GetChild(i)->GetTagName());
  EXPECT_THAT(parts, ::testing::ElementsAre("selectvalue", "selectarrow", "selectbox"));
  EXPECT_EQ(select->GetNumChildren(), 0);  // the options moved into the box
  ASSERT_EQ(select->GetNumOptions(), 3);
  Element* value = select->GetChild(0);

  // Choosing from code moves the selection but raises no change event, unlike the choices made by
  // mouse and keys below.
  select->SetValue("b");
  EXPECT_EQ(select->GetSelection(), 1);
  EXPECT_TRUE(changes.values.empty());
  Frame();
  context->ProcessMouseMove(10, 10, 0);
  context->ProcessMouseButtonDown(0, 0);
  context->ProcessMouseButtonUp(0, 0);
  EXPECT_TRUE(select->IsOpen());
  EXPECT_TRUE(value->IsPseudoClassSet("checked"));
  Frame();
  // The box opens below the select; the third option is at y 40 + 2 * 20.
  EXPECT_FLOAT_EQ(BorderBox(select->GetOption(2)).y, 80);
  // y 85 falls in the third option, which spans 80 to 100.
  context->ProcessMouseMove(10, 85, 0);
  context->ProcessMouseButtonDown(0, 0);
  context->ProcessMouseButtonUp(0, 0);
  EXPECT_FALSE(select->IsOpen());
  EXPECT_FALSE(value->IsPseudoClassSet("checked"));
  EXPECT_THAT(changes.values, ::testing::ElementsAre("c"));
  EXPECT_EQ(select->GetAttribute("value"), "c");

  // By keys: open with a click, move up twice, close with Return.
  Frame();
  context->ProcessMouseMove(10, 10, 0);
  context->ProcessMouseButtonDown(0, 0);
  context->ProcessMouseButtonUp(0, 0);
  ASSERT_TRUE(select->IsOpen());
  // From "c", the first two presses report "b" and "a" at once. The third has nowhere to go and
  // adds no event, and Return merely closes the box.
  EXPECT_FALSE(context->ProcessKeyDown(Input::KI_UP, 0));
  EXPECT_FALSE(context->ProcessKeyDown(Input::KI_UP, 0));
  EXPECT_FALSE(context->ProcessKeyDown(Input::KI_UP, 0));  // stays on the first
  EXPECT_FALSE(context->ProcessKeyDown(Input::KI_RETURN, 0));
  EXPECT_FALSE(select->IsOpen());
  EXPECT_THAT(changes.values, ::testing::ElementsAre("c", "b", "a"));
  EXPECT_EQ(select->GetSelection(), 0);
}

TEST_F(ControlsTest, ImagesComeFromTheRenderInterface) {
  std::vector<std::uint8_t> red(4 * 4 * 4, 0);
  // Sets bytes 0 and 3 of each four-byte pixel, giving opaque red.
  for (std::size_t i = 0; i < red.size(); i += 4) red[i] = red[i + 3] = 255;
  renderer->AddTextureSource("?/game/x/thumb", red, {4, 4});
  Element* img = Add(document, "img");
  img->SetAttribute("src", "?/game/x/thumb");
  Element* sized = Add(document, "img", "width: 20px");
  sized->SetAttribute("src", "?/game/x/thumb");
  Draw();
  EXPECT_FLOAT_EQ(BorderBox(img).w, 4);  // intrinsic size
  EXPECT_FLOAT_EQ(BorderBox(sized).h, 20);  // keeps the aspect ratio
  // This point is beyond the 4 px image, so the red must come from the enlarged one.
  EXPECT_EQ(renderer->Pixel(10, 15), Colourb(255, 0, 0, 255));
  std::size_t live = renderer->live_textures();
  // Both elements name the same source, yet just one texture goes away: they share it.
  ReleaseTexture("?/game/x/thumb");
  EXPECT_EQ(renderer->live_textures(), live - 1);
  Draw();  // loaded again on use
  EXPECT_EQ(renderer->live_textures(), live);
}

TEST_F(ControlsTest, SvgIconTintedByImageColourElseColour) {
  DocumentHeader header{String(UIE_TEST_ASSETS) + "/"};
  // Comes before the src attributes, because the relative name "caret.svg" needs the header's
  // directory.
  document->ProcessHeader(&header);
  Element* a = Add(document, "svg", "position: absolute; left: 8px; top: 8px; width: 48px; height: 48px; color: #40c0ff");
  a->SetAttribute("src", "caret.svg");
  Element* b = Add(document, "svg", "position: absolute; left: 72px; top: 8px; width: 32px; height: 32px; color: #40c0ff; image-color: #ff8040");
  b->SetAttribute("src", "caret.svg");
  Element* natural = Add(document, "svg", "position: absolute; left: 120px; top: 8px");
  natural->SetAttribute("src", "caret.svg");
  Draw({16, 16, 24, 255});
  EXPECT_FLOAT_EQ(BorderBox(natural).w, 24);  // the file's own size
  EXPECT_TRUE(MatchesGolden(*renderer, "svg_tint"));
  // The dot sits at (12, 4) in the 24 px drawing. At 48 px that doubles to (24, 8), plus the
  // offset (8, 8); at 32 px it becomes (16, 5.3), plus (72, 8).
  EXPECT_EQ(renderer->Pixel(32, 16), Colourb(64, 192, 255, 255));  // the dot's centre, in color
  EXPECT_EQ(renderer->Pixel(88, 13), Colourb(255, 128, 64, 255));  // the dot's centre, in image-color
}

TEST_F(ControlsTest, DebuggerShowsTheHoveredBox) {
  Element* panel = Add(document, "div", "position: absolute; left: 20px; top: 20px; width: 120px; height: 60px; padding: 10px; background-color: #303050");
  panel->SetId("panel");
  Add(panel, "div", "height: 20px; background-color: #506080");
  // Started before the reference image is taken, so the last check compares hidden with hidden.
  ASSERT_TRUE(Debugger::Initialise(context));
  Draw();
  std::vector<std::uint8_t> plain = renderer->pixels();
  Debugger::SetVisible(true);
  // Inside the panel's 10 px padding, which spans 20 to 30, so the panel is hovered and not its
  // child.
  context->ProcessMouseMove(25, 25, 0);
  Draw();
  EXPECT_FALSE(plain == renderer->pixels());
  EXPECT_TRUE(MatchesGolden(*renderer, "debugger_hover"));
  Debugger::SetVisible(false);
  Draw();
  EXPECT_TRUE(plain == renderer->pixels());
  Debugger::Shutdown();
}

}  // namespace
}  // namespace uie::test
