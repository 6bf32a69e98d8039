// One image per widget family, drawn by the engine's CPU renderer and compared with the committed
// images; each also checks a few pixels against the theme.
#include <gtest/gtest.h>

#include "golden_compare.h"
#include "widget_test_support.h"
#include "zoviui/src/core/ui_prompt.h"

namespace zoviui {
namespace {

using test::WidgetTest;
using theme::color;

// Gives every test a page that fills the root with a plain background, on which widgets are laid
// out in rows. The expected pixel colours are calculated against that background, so a change to
// it affects the pixel checks as well as the images.
class Golden : public WidgetTest {
protected:
    void SetUp() override {
        // The base fixture comes first, because the page is created from its context and root.
        WidgetTest::SetUp();
        page = context_.create_element<Container>(root_, FlexDirection::Column, JustifyContent::FlexStart, 0u);
        page->set_padding(16, Unit::Px);
        page->set_gap(12, Unit::Px);
        page->set_width(100, Unit::Percent);
        page->set_height(100, Unit::Percent);
        page->set_background_color(color::Background1, -1);
    }
    // Each call appends a new row to the page, so the order of calls decides the vertical layout
    // of the image.
    Container* row() {
        auto* r = context_.create_element<Container>(page, FlexDirection::Row, JustifyContent::FlexStart, 0u);
        r->set_gap(10, Unit::Px);
        r->set_align_items(AlignItems::Center);
        return r;
    }
    // The second frame lets changes that the first one left behind settle before the picture is
    // taken. Pixel checks read what render produced, so they belong after this call.
    void draw() {
        frame();
        frame();
        render();
    }
    // The colour at a pixel, and whether it is within `tolerance` of the expected one per channel.
    ::testing::AssertionResult near(int x, int y, uie::Colourb want, int tolerance = 12) {
        // Reads the picture last rendered; alpha is not part of the comparison.
        const uie::Colourb got = render_->Pixel(x, y);
        auto d = [](int a, int b) { return std::abs(a - b); };
        if (d(got.red, want.red) <= tolerance && d(got.green, want.green) <= tolerance &&
            d(got.blue, want.blue) <= tolerance)
            return ::testing::AssertionSuccess();
        // The channels are bytes and would print as characters, so they are converted to int.
        return ::testing::AssertionFailure() << "pixel " << x << "," << y << " is " << int(got.red) << ","
                                             << int(got.green) << "," << int(got.blue) << " not " << int(want.red)
                                             << "," << int(want.green) << "," << int(want.blue);
    }
    // The theme colour with alpha `a` over the page background.
    static uie::Colourb over_background(color c, int a) {
        const Color* f = theme::get_theme_color(c);
        const Color* b = theme::get_theme_color(color::Background1);
        // Plain alpha blending in whole numbers, rounded down: 200 over 20 at alpha 51 gives (200
        // * 51 + 20 * 204) / 255 = 56. The caller chooses the alpha; the theme colour's own is not
        // applied here.
        auto mix = [&](int fc, int bc) { return static_cast<std::uint8_t>((fc * a + bc * (255 - a)) / 255); };
        return uie::Colourb(mix(f->r, b->r), mix(f->g, b->g), mix(f->b, b->b));
    }
    // The middle of the border box as laid out, cut to whole pixels. A transform is not included,
    // which the toggle test has to allow for.
    uie::Vector2i centre(Element* e) {
        const uie::Vector2f o = e->base->GetAbsoluteOffset(uie::BoxArea::Border);
        const uie::Vector2f s = e->base->GetBox().GetSize(uie::BoxArea::Border);
        return {int(o.x + s.x / 2), int(o.y + s.y / 2)};
    }
    // Six pixels in from the left edge at half height, so it samples the fill beside the border
    // and not a corner.
    uie::Vector2i inner_corner(Element* e) {
        const uie::Vector2f o = e->base->GetAbsoluteOffset(uie::BoxArea::Border);
        return {int(o.x + 6), int(o.y + e->base->GetBox().GetSize(uie::BoxArea::Border).y / 2)};
    }
    Container* page = nullptr;
};

TEST_F(Golden, ButtonsInTheSevenStylesAndTheirStates) {
    const ButtonStyle styles[] = {ButtonStyle::Primary, ButtonStyle::Secondary, ButtonStyle::Elevated,
                                  ButtonStyle::Success, ButtonStyle::Warning,  ButtonStyle::Danger,
                                  ButtonStyle::Basic};
    const char* names[] = {"Primary", "Secondary", "Elevated", "Success", "Warning", "Danger", "Basic"};
    std::vector<Button*> normal;
    // Three rows of seven: normal, hovered and disabled. Only the first row is kept for the pixel
    // check.
    for (int state = 0; state < 3; ++state) {
        Container* r = row();
        for (int i = 0; i < 7; ++i) {
            auto* b = context_.create_element<Button>(r, std::string(names[i]), styles[i], 32);
            if (state == 0) normal.push_back(b);
            // The hover style is switched on directly, because a real mouse could hover only one
            // button at a time.
            if (state == 1) b->set_style_enabled("hover", true);
            if (state == 2) b->set_enabled(false);
        }
    }
    Container* icons = row();
    for (const char* icon : {"Caret", "Cont", "Keyboard", "PlusKeyboard", "Question", "Quit", "RecordBorder",
                             "RecordSpinner", "Reset", "Trash", "X"}) {
        auto* b = context_.create_element<IconButton>(icons, std::string("icons/") + icon + ".svg",
                                                      ButtonStyle::Secondary, 48);
        b->get_icon()->set_image_color(color::Text, -1);
    }
    auto* focused = context_.create_element<Button>(row(), std::string("Focused"), ButtonStyle::Primary, 72);
    focused->focus();
    draw();
    EXPECT_TRUE(uie::test::MatchesGolden(*render_, "buttons"));
    // The Primary button's fill next to its left border: Primary at alpha 13 over the page.
    const uie::Vector2i p = inner_corner(normal[0]);
    EXPECT_TRUE(near(p.x, p.y, over_background(color::Primary, 13)));
}

TEST_F(Golden, Toggles) {
    Container* r = row();
    context_.create_element<Toggle>(r, 0);
    context_.create_element<Toggle>(r, 0)->set_checked(true);
    auto* disabled = context_.create_element<Toggle>(r, 0);
    disabled->set_checked(true);
    disabled->set_enabled(false);
    auto* large = context_.create_element<Toggle>(r, 1);
    large->set_checked(true);
    Container* r2 = row();
    context_.create_element<IconToggle>(r2, "icons/Keyboard.svg", "icons/Cont.svg", 1)->set_checked_internal(false, false, true, false);
    context_.create_element<IconToggle>(r2, "icons/Keyboard.svg", "icons/Cont.svg", 1)->set_checked(true);
    draw();
    EXPECT_TRUE(uie::test::MatchesGolden(*render_, "toggles"));
    // The checked large toggle's knob is Primary.
    // The knob is translated up by half its height: its centre is the toggle's.
    const uie::Vector2i k{centre(large->get_knob()).x, centre(large).y};
    // An opacity of 0.9 times 255 is 229.5, rounded to the 230 used as alpha.
    EXPECT_TRUE(near(k.x, k.y, over_background(color::Primary, 230)));  // the toggle's opacity 0.9
}

TEST_F(Golden, OptionWidgets) {
    auto* radio = context_.create_element<Radio>(row());
    for (const char* o : {"Low", "Medium", "High"}) radio->add_option(o);
    radio->set_index(1);
    auto* slider = context_.create_element<Slider>(row(), SliderType::Percent);
    slider->set_width(400, Unit::Px);
    slider->set_value(25);
    auto* text = context_.create_element<TextInput>(row(), true);
    text->set_width(300, Unit::Px);
    text->set_text("Player One");
    Container* r = row();
    r->set_width(300, Unit::Px);
    // The third argument is an option's value, not its label or index, so "pad" selects
    // Controller.
    context_.create_element<Select>(r, std::vector<SelectOption>{{"Keyboard", "kb", 2}, {"Controller", "pad", 2}},
                                    std::string("pad"));
    Container* pills = row();
    context_.create_element<PillButton>(pills, std::string("Player 1"), std::string("icons/Keyboard.svg"),
                                        ButtonStyle::Primary, 48);
    // An empty label gives a pill with only its icon.
    context_.create_element<PillButton>(pills, std::string(), std::string("icons/X.svg"), ButtonStyle::Danger, 32);
    draw();
    EXPECT_TRUE(uie::test::MatchesGolden(*render_, "option_widgets"));
    // The slider's line is WhiteA20 left of nothing: its thumb sits a quarter along.
    const uie::Vector2i t = centre(slider->get_thumb());
    const uie::Vector2f line = slider->get_line()->base->GetAbsoluteOffset(uie::BoxArea::Border);
    const float w = slider->get_line()->base->GetBox().GetSize(uie::BoxArea::Border).x;
    EXPECT_NEAR(t.x, line.x + w * 0.25f, 2.0f);
    // TextDim may be translucent, so its own alpha is used for the blend.
    EXPECT_TRUE(near(t.x, t.y, over_background(color::TextDim, theme::get_theme_color(color::TextDim)->a)));
}

TEST_F(Golden, Tabs) {
    auto* tabs = context_.create_element<TabSet>(row());
    for (const char* n : {"General", "Controls", "Video", "Audio", "Mods"}) tabs->add_tab(n);
    // Indexes count from 0: Video is active and Mods, at 4, is disabled.
    tabs->set_active_tab(2, false);
    tabs->set_tab_enabled(4, false);
    draw();
    EXPECT_TRUE(uie::test::MatchesGolden(*render_, "tabs"));
    Element* underline = tabs->get_tabs()[2]->get_underline();
    const uie::Vector2i u = centre(underline);
    EXPECT_TRUE(near(u.x, u.y, over_background(color::BorderSolid, theme::get_theme_color(color::BorderSolid)->a)));
}

// Checks the modal's picture and then the footer's texts. Each context is open only while its
// elements are being touched, so the fixture's context is closed before the modal makes its own
// and is opened again at the end.
TEST_F(Golden, TabbedModalWithFooterGlyphs) {
    // Done before the modal exists, because the footer names the keys bound to its actions.
    install_menu_bindings();
    engine_->SetDensityIndependentPixelRatio(0.5f);
    context_.close();
    TabbedModal* modal = create_tabbed_modal(ModalType::Fullscreen);
    ContextId mc = modal->get_context();
    mc.open();
    // The builder receives the context and body when the tab is built, possibly after this loop,
    // so the name is captured by value.
    for (const char* n : {"General", "Video", "Sound"})
        modal->add_tab(n, n, [n](ContextId c, Element* body) {
            auto* l = c.create_element<Label>(body, std::string("Page ") + n, LabelStyle::Annotation);
            l->set_margin(40);
        });
    mc.close();
    mc.open();
    modal->open();
    mc.close();
    // A null framebuffer updates the interface without drawing to a device. It is called twice for
    // the same reason as the two frames in draw.
    draw_hook(nullptr, nullptr);
    draw_hook(nullptr, nullptr);
    render();
    EXPECT_TRUE(uie::test::MatchesGolden(*render_, "tabbed_modal"));
    mc.open();
    ASSERT_NE(modal->footer, nullptr);
    std::vector<std::string> hints;
    // Flattens each hint to its parts separated by bars, for example "Back:", a bar, the key's
    // name and a bar.
    for (Element* hint : modal->footer->get_children()) {
        std::string text;
        for (Element* l : hint->get_children()) text += l->base->GetInnerRML() + "|";
        hints.push_back(text);
    }
    mc.close();
    // The expected names come from the same lookup, so the test does not depend on how a key is
    // spelled or drawn.
    const std::string esc = zoviinput::get_binding_display_name({1, SDL_SCANCODE_ESCAPE});
    const std::string bsp = zoviinput::get_binding_display_name({1, SDL_SCANCODE_BACKSPACE});
    ASSERT_EQ(hints.size(), 4u);
    EXPECT_EQ(hints[0], "Back:|" + bsp + "|");
    EXPECT_EQ(hints[1], "Close:|" + esc + "|");
    // "Previous Tab:" is 13 characters and "Next Tab:" is 9; the key names after them are left
    // unchecked.
    EXPECT_EQ(hints[2].substr(0, 13), "Previous Tab:");
    EXPECT_EQ(hints[3].substr(0, 9), "Next Tab:");
    mc.open();
    modal->close();
    mc.close();
    context_.open();
}

TEST_F(Golden, Prompt) {
    engine_->SetDensityIndependentPixelRatio(0.5f);
    context_.close();
    // The text mixes a line feed with markup characters to show that the prompt treats it as plain
    // text: the arrow's tip, the tag and the ampersand come out as entities and the line feed as a
    // break.
    open_choice_prompt("Overwrite Mods?", "Saves (1.0.0 -> 1.1.0)\nA <b> & C (?)", "Overwrite", "Cancel", nullptr,
                       nullptr, ButtonStyle::Success, ButtonStyle::Danger, true);
    draw_hook(nullptr, nullptr);
    draw_hook(nullptr, nullptr);
    render();
    EXPECT_TRUE(uie::test::MatchesGolden(*render_, "prompt"));
    EXPECT_EQ(get_prompt_text()->base->GetInnerRML(), "Saves (1.0.0 -&gt; 1.1.0)<br/>A &lt;b&gt; &amp; C (?)");
    close_prompt();
    // The context was open when the test began, so it is handed back to the fixture that way.
    context_.open();
}

}  // namespace
}  // namespace zoviui
