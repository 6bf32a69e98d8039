/*
 * Drives the controls settings page as a player would and checks both what the input layer stores
 * and what the widgets show. A typical page test opens the modal through the fixture, presses a
 * binding button to start a capture, routes a hand-made SDL event to end it, runs frames so the
 * page catches up, then reads the profile and the button's text. The bindings belong to the input
 * layer and not to the page, so the fixture resets that layer before and after a test. The last
 * tests build BindingButton on its own and check its icon choice, its callbacks and its recording
 * look.
 */
#include <gtest/gtest.h>

#include "zoviui/src/screens/tests/controls_test_support.h"

namespace zoviui {
namespace {

using test::ControlsPageTest;
using zoviinput::GameInput;
using zoviinput::InputBinding;
using P = uie::PropertyId;

// Type 1 is a keyboard key identified by its SDL scancode, and type 3 below is a controller
// button. A value-initialised InputBinding{} stands for an empty slot in these tests, and its
// display text is expected to be empty.
InputBinding kbd(int scancode) { return {1, scancode}; }
InputBinding pad_button(int button) { return {3, button}; }
// Expected texts come from the input layer's own naming, so no test has to spell out a glyph.
std::string glyph(InputBinding b) { return zoviinput::get_binding_display_name(b); }

// Adds lookups on top of the support fixture. They go through the live page on each call, so a
// test can switch the device and ask again without holding on to old results.
class ControlsPage : public ControlsPageTest {
protected:
    int kb() const { return zoviinput::get_sp_keyboard_profile_index(); }
    int pad() const { return zoviinput::get_sp_controller_profile_index(); }
    // Null when the page has no row for the input. The slot is not checked against the row's
    // button count, so pass 0 or 1; press and text_of dereference the result, so they need an
    // input that has a row.
    BindingButton* button(ConfigPageControls* p, GameInput input, int slot) {
        GameInputRow* r = p->find_row(input);
        return r != nullptr ? r->binding_buttons[static_cast<std::size_t>(slot)] : nullptr;
    }
    // The first wrapper flagged as the menu group, or null when there is none. The group exists on
    // the keyboard side too, where it is merely hidden.
    GameInputRowsWrapper* menu_wrapper(ConfigPageControls* p) {
        for (GameInputRowsWrapper* w : p->get_row_wrappers())
            if (w->is_menu_group) return w;
        return nullptr;
    }
    // Hands the click straight to the element with no hit testing, so it also works on a row that
    // is scrolled out of view. Use real_click when the path through the engine is what matters.
    void press(Element* e) { e->handle_event(Event::click(0, 0)); }
    // Whether e's centre is shown: inside the window and every scrolling box above it, so a click
    // there lands on e and not on what a scrolled list hides.
    static bool centre_shown(Element* e) {
        // The centre is taken from the border box: an element at x 100 that is 40 wide has its
        // centre at x 120.
        const uie::Vector2f o = e->base->GetAbsoluteOffset(uie::BoxArea::Border);
        const uie::Vector2f s = e->base->GetBox().GetSize(uie::BoxArea::Border);
        const float x = o.x + s.x / 2, y = o.y + s.y / 2;
        if (x < 0 || y < 0 || x >= width || y >= height) return false;
        // Starts at the parent, because an element's own overflow setting hides its children and
        // not the element itself.
        for (const uie::Element* a = e->base->GetParentNode(); a != nullptr; a = a->GetParentNode()) {
            // Content that runs out of a box with visible overflow is still drawn, so such an
            // ancestor hides nothing. Only the vertical setting is consulted.
            if (a->GetComputedValues().overflow_y == uie::Style::Overflow::Visible) continue;
            // The bounds are half-open: an ancestor whose padding box starts at y 50 with a client
            // height of 200 shows centres from 50 up to, but not including, 250.
            const uie::Vector2f p = a->GetAbsoluteOffset(uie::BoxArea::Padding);
            if (x < p.x || y < p.y || x >= p.x + a->GetClientWidth() || y >= p.y + a->GetClientHeight()) return false;
        }
        return true;
    }
};

// Checks the keyboard side first, then flips the device toggle and expects the same page to show
// the controller profile instead.
TEST_F(ControlsPage, SinglePlayerOpensOnTheKeyboardProfile) {
    ConfigPageControls* p = open_controls();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->header->get_display(), Display::None);
    EXPECT_EQ(p->footer->get_display(), Display::Flex);
    ASSERT_NE(p->get_device_toggle(), nullptr);
    // Checked means keyboard; after the press further down the toggle is unchecked and the label
    // names the controller.
    EXPECT_TRUE(p->get_device_toggle()->is_checked());
    EXPECT_EQ(text_of(p->get_reset_button()), "Restaurar padrao");
    EXPECT_EQ(text_of(p->get_profile_label()), "Perfil: Teclado");
    EXPECT_EQ(p->get_profile(), kb());
    ASSERT_EQ(p->get_rows().size(), 24u);
    // Asserted rather than expected, because the wrappers are indexed below.
    ASSERT_EQ(p->get_row_wrappers().size(), 2u);
    EXPECT_EQ(menu_wrapper(p)->get_display(), Display::None);
    EXPECT_EQ(p->get_row_wrappers()[0]->get_display(), Display::Block);
    // Space is the key that a fresh keyboard profile holds for A in its first slot; several tests
    // below count on it.
    EXPECT_EQ(text_of(button(p, GameInput::A, 0)), glyph(kbd(SDL_SCANCODE_SPACE)));
    // Inputs 18 and 19 offer Reset, every other input Trash.
    for (GameInputRow* r : p->get_rows()) {
        const int i = static_cast<int>(r->input);
        const bool reset = i == 18 || i == 19;
        // The streamed number names the input whose icon is wrong, since the loop gives no other
        // hint.
        EXPECT_EQ(r->clear_button->get_icon()->base->GetAttribute("src"), reset ? "icons/Reset.svg" : "icons/Trash.svg") << i;
    }
    // The controller side: "Menus" shows, with the controller profile's bindings.
    press(p->get_device_toggle());
    // Gives the page its updates before the rows are read again.
    frames();
    EXPECT_FALSE(p->get_device_toggle()->is_checked());
    EXPECT_EQ(text_of(p->get_profile_label()), "Perfil: Controle");
    EXPECT_EQ(p->get_profile(), pad());
    EXPECT_EQ(menu_wrapper(p)->get_display(), Display::Block);
    // Button 0 is SDL's A button.
    EXPECT_EQ(text_of(button(p, GameInput::A, 0)), glyph(pad_button(0)));
    EXPECT_EQ(text_of(button(p, GameInput::BACK_MENU, 0)), glyph(pad_button(SDL_CONTROLLER_BUTTON_B)));
}

// The same clear_button does two jobs: for A it empties the binding, for Toggle Menu it puts the
// defaults back. Both rows are pressed before any frame runs, so the two results are also shown
// not to disturb each other.
TEST_F(ControlsPage, TrashClearsAndResetRestoresTheDefaults) {
    ConfigPageControls* p = open_controls();
    // Both slots get keys of the test's own choosing, so a reset has to replace the first and
    // empty the second. Leaving the second alone would be caught below.
    zoviinput::set_input_binding(kb(), GameInput::TOGGLE_MENU, 0, kbd(SDL_SCANCODE_P));
    zoviinput::set_input_binding(kb(), GameInput::TOGGLE_MENU, 1, kbd(SDL_SCANCODE_O));
    press(p->find_row(GameInput::A)->clear_button);
    press(p->find_row(GameInput::TOGGLE_MENU)->clear_button);
    frames();
    // The first slot held Space before the press, so finding it empty proves that something was
    // removed.
    EXPECT_EQ(zoviinput::get_input_binding(kb(), GameInput::A, 0), InputBinding{});
    EXPECT_EQ(text_of(button(p, GameInput::A, 0)), "");
    const auto& defaults = zoviinput::get_default_mapping(zoviinput::device_keyboard, GameInput::TOGGLE_MENU);
    // The size guards the index on the next line and explains the checks after it: with a single
    // default, slot 0 takes it and slot 1 must end up empty.
    ASSERT_EQ(defaults.size(), 1u);
    EXPECT_EQ(zoviinput::get_input_binding(kb(), GameInput::TOGGLE_MENU, 0), defaults[0]);
    EXPECT_EQ(zoviinput::get_input_binding(kb(), GameInput::TOGGLE_MENU, 1), InputBinding{});
    EXPECT_EQ(text_of(button(p, GameInput::TOGGLE_MENU, 0)), glyph(defaults[0]));
    EXPECT_EQ(text_of(button(p, GameInput::TOGGLE_MENU, 1)), "");
}

// Each pass spoils the second slot of all inputs, presses the reset button once and compares both
// slots with the default mapping, in the stored profile and on the page.
TEST_F(ControlsPage, RestaurarPadraoResetsAllInputsOfTheEditedProfile) {
    ConfigPageControls* p = open_controls();
    // The keyboard comes first because the page opens on it; the toggle is pressed at the end of
    // that pass, so the second one edits the controller profile.
    for (int d : {zoviinput::device_keyboard, zoviinput::device_controller}) {
        const int profile = d == zoviinput::device_keyboard ? kb() : pad();
        // Z serves only as a marker that must be gone after the reset, so the same keyboard
        // binding is written to the controller profile as well.
        for (int i = 0; i < zoviinput::num_game_inputs; ++i)
            zoviinput::set_input_binding(profile, static_cast<GameInput>(i), 1, kbd(SDL_SCANCODE_Z));
        press(p->get_reset_button());
        frames();
        for (int i = 0; i < zoviinput::num_game_inputs; ++i) {
            const GameInput in = static_cast<GameInput>(i);
            const auto& defaults = zoviinput::get_default_mapping(d, in);
            for (int slot = 0; slot < 2; ++slot) {
                // An input with one default wants that binding in slot 0 and an empty one in slot
                // 1; an input with none wants both empty. Without the size check, slot 1 would
                // read past a one-entry list.
                const InputBinding want = slot < static_cast<int>(defaults.size()) ? defaults[static_cast<std::size_t>(slot)] : InputBinding{};
                EXPECT_EQ(zoviinput::get_input_binding(profile, in, slot), want) << d << " " << i << " " << slot;
                EXPECT_EQ(text_of(button(p, in, slot)), glyph(want)) << d << " " << i << " " << slot;
            }
        }
        // Only after the first pass: another press at the end of the second would bring the
        // keyboard back.
        if (d == zoviinput::device_keyboard) {
            press(p->get_device_toggle());
            frames();
        }
    }
}

// Follows one capture from a real mouse click to the stored key, checking the input layer and the
// button's look at each stage.
TEST_F(ControlsPage, AClickStartsTheCaptureAndAKeyBindsTheSlot) {
    ConfigPageControls* p = open_controls();
    BindingButton* b = button(p, GameInput::A, 1);
    EXPECT_EQ(text_of(b), "");
    b->scroll_into_view(false);  // the test's window is small
    // The scroll has to be laid out before the button's position is measured.
    frames();
    ASSERT_TRUE(centre_shown(b));
    ::testing::internal::CaptureStderr();
    real_click(b);
    const std::string log = ::testing::internal::GetCapturedStderr();
    // Input 4 is A, slot 1 is the second button and device 1 is the keyboard; a capture on the
    // controller logs device 0. The closing newline keeps a longer profile number from matching.
    EXPECT_NE(log.find("[ui] bind start input=4 slot=1 device=1 profile=" + std::to_string(kb()) + "\n"), std::string::npos) << log;
    EXPECT_TRUE(zoviinput::is_scanning_input());
    EXPECT_TRUE(b->is_recording());
    // While recording, the overlay is fully opaque and the glyph fully transparent, so the old
    // binding does not show through.
    EXPECT_FLOAT_EQ(local(b->get_record_overlay(), P::Opacity)->GetFloat(), 1.0f);
    EXPECT_FLOAT_EQ(local(b->get_glyph(), P::Opacity)->GetFloat(), 0.0f);
    // The key arrives through the input layer's routing; the page sees the capture end.
    ::testing::internal::CaptureStderr();
    route(key_event(SDL_SCANCODE_K));
    ::testing::internal::GetCapturedStderr();
    // The scan is over as soon as the event has been routed, but the button is only checked after
    // the frames, once the page has had its update.
    EXPECT_FALSE(zoviinput::is_scanning_input());
    frames();
    EXPECT_FALSE(b->is_recording());
    EXPECT_FLOAT_EQ(local(b->get_record_overlay(), P::Opacity)->GetFloat(), 0.0f);
    EXPECT_EQ(zoviinput::get_input_binding(kb(), GameInput::A, 1), kbd(SDL_SCANCODE_K));
    EXPECT_EQ(text_of(b), glyph(kbd(SDL_SCANCODE_K)));
    // The capture was for slot 1, so slot 0 must still hold its default.
    EXPECT_EQ(zoviinput::get_input_binding(kb(), GameInput::A, 0), kbd(SDL_SCANCODE_SPACE));
}

// Escape ends the capture and is not bound itself: the button stops recording and keeps its former
// text.
TEST_F(ControlsPage, EscapeCancelsWithoutChangingTheBinding) {
    ConfigPageControls* p = open_controls();
    // This slot starts out with left Shift, so a capture that wiped the binding on its way out
    // would be noticed. An empty slot could not show that.
    BindingButton* b = button(p, GameInput::B, 0);
    const std::string before = text_of(b);
    ::testing::internal::CaptureStderr();
    press(b);
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(b->is_recording());
    route(key_event(SDL_SCANCODE_ESCAPE));
    EXPECT_FALSE(zoviinput::is_scanning_input());
    frames();
    EXPECT_FALSE(b->is_recording());
    EXPECT_EQ(text_of(b), before);
    EXPECT_EQ(zoviinput::get_input_binding(kb(), GameInput::B, 0), kbd(SDL_SCANCODE_LSHIFT));
}

// On the controller profile: a pad button binds, keys do nothing, the Toggle Menu button (Start)
// and Escape cancel, and the D-pad is refused for Accept (Menu).
TEST_F(ControlsPage, PadEventsBindTheControllerProfile) {
    ConfigPageControls* p = open_controls();
    press(p->get_device_toggle());
    frames();
    ::testing::internal::CaptureStderr();
    press(button(p, GameInput::B, 1));
    // Device 0 is the controller. The line must also name the controller profile, which shows that
    // the toggle changed the profile being edited and not just the labels.
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("device=0 profile=" + std::to_string(pad())), std::string::npos);
    route(key_event(SDL_SCANCODE_K));
    // The keyboard key neither binds nor cancels here, so the same scan is still open for the pad
    // button that follows.
    EXPECT_TRUE(zoviinput::is_scanning_input());
    ::testing::internal::CaptureStderr();
    // Nothing in this test sets up a controller with instance id 7; the routed event alone is
    // enough to bind.
    route(button_event(7, SDL_CONTROLLER_BUTTON_X));
    ::testing::internal::GetCapturedStderr();
    frames();
    EXPECT_EQ(zoviinput::get_input_binding(pad(), GameInput::B, 1), pad_button(SDL_CONTROLLER_BUTTON_X));
    EXPECT_EQ(text_of(button(p, GameInput::B, 1)), glyph(pad_button(SDL_CONTROLLER_BUTTON_X)));
    EXPECT_FALSE(button(p, GameInput::B, 1)->is_recording());

    ::testing::internal::CaptureStderr();
    press(button(p, GameInput::Z, 1));
    // Start cancels rather than binds, so Z's second slot must still be empty at the end.
    route(button_event(7, SDL_CONTROLLER_BUTTON_START));
    EXPECT_FALSE(zoviinput::is_scanning_input());
    press(button(p, GameInput::ACCEPT_MENU, 1));
    route(button_event(7, SDL_CONTROLLER_BUTTON_DPAD_UP));
    // A refused button leaves the scan running instead of cancelling it, so Escape is needed to
    // end it before the page is checked.
    EXPECT_TRUE(zoviinput::is_scanning_input());
    route(key_event(SDL_SCANCODE_ESCAPE));
    ::testing::internal::GetCapturedStderr();
    frames();
    EXPECT_EQ(zoviinput::get_input_binding(pad(), GameInput::Z, 1), InputBinding{});
    EXPECT_EQ(zoviinput::get_input_binding(pad(), GameInput::ACCEPT_MENU, 1), InputBinding{});
    EXPECT_FALSE(button(p, GameInput::ACCEPT_MENU, 1)->is_recording());
}

// A key already bound elsewhere is taken as it is: both inputs keep it.
TEST_F(ControlsPage, AKeyBoundTwiceStaysOnBothInputs) {
    ConfigPageControls* p = open_controls();
    ::testing::internal::CaptureStderr();
    press(button(p, GameInput::B, 1));
    // Space already belongs to A's first slot, which makes this the duplicate.
    route(key_event(SDL_SCANCODE_SPACE));
    ::testing::internal::GetCapturedStderr();
    frames();
    EXPECT_EQ(zoviinput::get_input_binding(kb(), GameInput::B, 1), kbd(SDL_SCANCODE_SPACE));
    EXPECT_EQ(zoviinput::get_input_binding(kb(), GameInput::A, 0), kbd(SDL_SCANCODE_SPACE));
    // Equal bindings have equal names, so the two buttons must read the same.
    EXPECT_EQ(text_of(button(p, GameInput::A, 0)), text_of(button(p, GameInput::B, 1)));
}

// The stored Tab Left key is changed without telling the page, which turns the footer text into a
// marker: Q means it has not been rebuilt, L means it has.
TEST_F(ControlsPage, OnlyAMenuInputBindingRebuildsTheModalFooter) {
    ConfigPageControls* p = open_controls();
    // This is the modal's footer, not the page's own. The pointer is used again after the rebuild,
    // so the test relies on the element staying and only its content changing.
    Element* footer = config::get_modal()->footer;
    ASSERT_NE(footer, nullptr);
    const std::string q = glyph(kbd(SDL_SCANCODE_Q)), l = glyph(kbd(SDL_SCANCODE_L));
    // Q has to be there at the start, or its absence at the end would prove nothing.
    EXPECT_NE(text_of(footer).find(q), std::string::npos);
    // The hints show the keyboard's Tab Left; a change made behind the page's back shows only when
    // the footer is rebuilt.
    zoviinput::set_input_binding(kb(), GameInput::TAB_LEFT_MENU, 0, kbd(SDL_SCANCODE_L));
    ::testing::internal::CaptureStderr();
    // A is not a menu input, so finishing this capture must leave the outdated Q in place.
    press(button(p, GameInput::A, 1));
    route(key_event(SDL_SCANCODE_K));
    frames();
    EXPECT_NE(text_of(footer).find(q), std::string::npos);
    press(p->get_device_toggle());
    // Back (Menu) is a menu input, so this capture triggers the rebuild. The binding goes to the
    // controller profile, yet the rebuilt hints pick up the keyboard's L.
    press(button(p, GameInput::BACK_MENU, 1));
    route(button_event(3, SDL_CONTROLLER_BUTTON_X));
    ::testing::internal::GetCapturedStderr();
    frames();
    EXPECT_EQ(text_of(footer).find(q), std::string::npos);
    EXPECT_NE(text_of(footer).find(l), std::string::npos);
}

TEST_F(ControlsPage, LeavingTheTabWritesTheControlsFile) {
    ConfigPageControls* p = open_controls();
    ::testing::internal::CaptureStderr();
    press(button(p, GameInput::L, 1));
    route(key_event(SDL_SCANCODE_J));
    ::testing::internal::GetCapturedStderr();
    frames();
    // The tab is changed from outside the modal's context, so the context is closed by hand.
    // Clearing the flag keeps TearDown from closing it a second time.
    modal_.close();
    modal_open_ = false;
    const auto file = folder_ / "controls.json";
    // With any earlier copy removed, the file found below can only come from leaving the tab.
    std::filesystem::remove(file);
    config::open_tab("general");
    ASSERT_TRUE(std::filesystem::exists(file));
    nlohmann::json doc;
    ASSERT_TRUE(zoviinput::read_json_file(file, doc));
    // J is scancode 13, so "13" must appear in the file's text. Where it appears is left open, so
    // the test does not depend on the layout of the document.
    EXPECT_NE(doc.dump().find(std::to_string(SDL_SCANCODE_J)), std::string::npos);
}

// The row under the pointer (or holding focus) lights up and names its input's description.
TEST_F(ControlsPage, AHoveredRowShowsItsDescription) {
    ConfigPageControls* p = open_controls();
    // The menu rows are hidden on the keyboard side, so the page is switched before one is
    // hovered.
    press(p->get_device_toggle());
    frames();
    GameInputRow* row = p->find_row(GameInput::BACK_MENU);
    row->handle_event(Event::hover(true));
    frames();
    EXPECT_TRUE(row->is_style_enabled("cont_opt_active"));
    EXPECT_EQ(text_of(p->get_description()), zoviinput::get_input_description(GameInput::BACK_MENU));
    EXPECT_FALSE(text_of(p->get_description()).empty());
    row->handle_event(Event::hover(false));
    // No frame runs in between: the highlight must go within the event itself.
    EXPECT_FALSE(row->is_style_enabled("cont_opt_active"));
    // Focus alone, without a pointer, lights the row in the same way.
    p->find_row(GameInput::A)->handle_event(Event::focus(true));
    frames();
    EXPECT_TRUE(p->find_row(GameInput::A)->is_style_enabled("cont_opt_active"));
    EXPECT_EQ(text_of(p->get_description()), "");  // the game inputs have none
    EXPECT_EQ(row->name, "GameInputRow (Back (Menu))");
    // Bindings are counted from 0 in the names, so the second button is Binding 1.
    EXPECT_EQ(row->binding_buttons[1]->name, "BindingButton (Back (Menu) Binding 1)");
}

// Buttons built directly under the widget fixture's root, with no controls page around them. What
// they do here is therefore their own behaviour and not the page's.
class BindingButtons : public test::WidgetTest {};

TEST_F(BindingButtons, TextsChooseTheGlyphOrTheQuestionIcon) {
    // The exact text UNKNOWN swaps the glyph for the question icon and leaves the glyph's markup
    // empty. An empty text is not treated as unknown: the glyph stays displayed, only blank. Other
    // text is shown unchanged.
    const struct {
        const char* text;
        Display glyph, question;
        const char* shown;
    } cases[] = {
        {"UNKNOWN", Display::None, Display::Block, ""},
        {"", Display::Block, Display::None, ""},
        {"\xE2\x87\x93", Display::Block, Display::None, "\xE2\x87\x93"},
    };
    for (const auto& c : cases) {
        auto* b = context_.create_element<BindingButton>(root_, std::string(c.text));
        frame();
        EXPECT_EQ(b->get_glyph()->get_display(), c.glyph) << c.text;
        EXPECT_EQ(b->get_question_icon()->get_display(), c.question) << c.text;
        EXPECT_EQ(b->get_glyph()->base->GetInnerRML(), c.shown) << c.text;
        EXPECT_EQ(b->get_type_name(), "BindingButton");
    }
}

TEST_F(BindingButtons, ClicksRunTheCallbacksOnlyWhenEnabled) {
    // A click leaves the button recording when a scan is running afterwards, so a scan left over
    // from elsewhere would upset the first check.
    zoviinput::reset_input_state_for_testing();
    auto* b = context_.create_element<BindingButton>(root_, std::string("x"));
    int runs = 0;
    b->add_pressed_callback([&] { runs++; });
    b->add_pressed_callback([&] { runs += 10; });
    b->handle_event(Event::click(0, 0));
    // The callbacks add 1 and 10, so 11 means that both ran exactly once; a disabled button must
    // leave the sum there.
    EXPECT_EQ(runs, 11);
    EXPECT_FALSE(b->is_recording());  // no capture was started
    b->set_enabled(false);
    b->handle_event(Event::click(0, 0));
    EXPECT_EQ(runs, 11);
    EXPECT_TRUE(b->is_style_enabled("disabled"));
    b->set_enabled(true);
    // This callback opens a scan as the page's would, and the button goes into recording by itself
    // once the click is done.
    b->add_pressed_callback([] { zoviinput::start_input_scan(0, GameInput::A, 0, zoviinput::device_keyboard); });
    b->handle_event(Event::click(0, 0));
    EXPECT_TRUE(b->is_recording());
    // Ends the scan opened above, so that it does not reach the second half or a later test.
    zoviinput::cancel_input_scan();
    zoviinput::reset_input_state_for_testing();
    // A click runs the list it started with: a callback added by a callback runs from the next
    // click on, as on every button.
    auto* growing = context_.create_element<BindingButton>(root_, std::string("y"));
    int added = 0;
    bool grown = false;
    growing->add_pressed_callback([&] {
        // Without this guard each click would add one more callback. With it, the first click adds
        // one and leaves the count at 0, and the second runs that one and makes it 1.
        if (grown) return;
        grown = true;
        growing->add_pressed_callback([&] { ++added; });
    });
    growing->handle_event(Event::click(0, 0));
    EXPECT_EQ(added, 0);
    growing->handle_event(Event::click(0, 0));
    EXPECT_EQ(added, 1);
}

// While recording and focused, the dot breathes once every 1.5 s and the focus look pulses.
TEST_F(BindingButtons, TheRecordingDotBreathes) {
    auto* b = context_.create_element<BindingButton>(root_, std::string("x"));
    // No scan is needed for this: recording is set by hand and focus by an event, the two
    // conditions for the animation.
    b->set_recording(true);
    b->handle_event(Event::focus(true));
    // Reads the dot's current scale from its local transform. A missing transform or one without a
    // 2D scale gives -1, which none of the expected values can match.
    auto scale = [&] {
        const uie::Property* t = local(b->get_record_dot(), P::Transform);
        if (t == nullptr) return -1.0f;
        for (const uie::TransformPrimitive& prim : t->GetTransform()->GetPrimitives())
            if (prim.type == uie::TransformPrimitive::Type::Scale2D) return prim.values[0].number;
        return -1.0f;
    };
    frame();
    const float at0 = scale();
    const auto colour0 = local_colour(b, P::Color);
    // 375 ms is a quarter of the 1.5 s breath; by then the scale has grown by 0.075, from 0.85 to
    // 0.925.
    advance_ms(375);
    frame();
    EXPECT_NEAR(at0, 0.85f, 1e-4);
    EXPECT_NEAR(scale(), 0.925f, 1e-4);
    EXPECT_NE(local_colour(b, P::Color), colour0);
    b->set_recording(false);
    // Stopping swaps the opacities back at once, without waiting for a frame.
    EXPECT_FLOAT_EQ(local(b->get_record_overlay(), P::Opacity)->GetFloat(), 0.0f);
    EXPECT_FLOAT_EQ(local(b->get_glyph(), P::Opacity)->GetFloat(), 1.0f);
}

}  // namespace
}  // namespace zoviui
