/*
 * Checks the lookups that turn bindings and game inputs into text, the rules on which inputs count
 * as menu inputs or may be cleared, and two keyboard helpers. Names and descriptions can be
 * changed at run time and live in shared state, so the fixture resets that state around each test.
 * The keyboard helpers are given their key and modifier state as arguments, so no real keyboard is
 * needed.
 */
#include <gtest/gtest.h>

#include "input/input.h"
#include "input/input_internal.h"

using namespace zoviinput;

namespace {

class InputNames : public ::testing::Test {
protected:
    // Resetting on both sides keeps a renamed input, such as the one in NamesKeysAndGroups, from
    // leaking into or out of a test.
    void SetUp() override { reset_input_state_for_testing(); }
    void TearDown() override { reset_input_state_for_testing(); }
};

// InputBinding stores its type as a plain number, which is also what lets the last row below use
// 9, a type that must come out as UNKNOWN.
InputBinding of(InputType type, int id) { return {static_cast<uint32_t>(type), id}; }

}  // namespace

TEST_F(InputNames, BindingDisplayNames) {
    // Keyboard ids are SDL scancodes, and letters map by offset: Z is 25 scancodes after A and 25
    // code points after U+FF21. The other rows sit on the edges of the accepted ranges: mouse 1 to
    // 32, controller buttons 0 to 20, and axes 1 to 6 with either sign, where 0 means no axis. An
    // unset binding gives an empty string, not UNKNOWN.
    struct Case {
        InputBinding binding;
        const char* text;
    } cases[] = {
        {of(InputType::None, 0), ""},
        {of(InputType::Keyboard, 4), "\xEF\xBC\xA1"},     // A -> U+FF21
        {of(InputType::Keyboard, 29), "\xEF\xBC\xBA"},    // Z -> U+FF3A
        {of(InputType::Keyboard, 39), "\xEF\xBC\x90"},    // 0 -> U+FF10
        {of(InputType::Keyboard, 69), "\xE2\x91\xAB"},    // F12 -> U+246B
        {of(InputType::Keyboard, 106), "F15"},
        {of(InputType::Keyboard, 225), "L\xE2\x90\xA9"},  // left Shift
        {of(InputType::Keyboard, 229), "R\xE2\x90\xA9"},
        {of(InputType::Keyboard, 224), "UNKNOWN"},        // left Ctrl has no icon
        {of(InputType::Keyboard, -1), "UNKNOWN"},
        {of(InputType::Mouse, 1), "\xE2\x9F\xB5"},
        {of(InputType::Mouse, 5), "\xE2\x9E\x8E"},
        {of(InputType::Mouse, 7), "\xE2\x9F\xBC"},
        {of(InputType::Mouse, 32), "\xE2\x9F\xBC"},
        {of(InputType::Mouse, 0), "UNKNOWN"},
        {of(InputType::Mouse, 33), "UNKNOWN"},
        {of(InputType::ControllerDigital, 0), "\xE2\x86\xA7"},
        {of(InputType::ControllerDigital, 20), "\xE2\x87\xA7"},
        {of(InputType::ControllerDigital, 21), "UNKNOWN"},
        {of(InputType::ControllerDigital, -1), "UNKNOWN"},
        {of(InputType::ControllerAnalog, 1), "\xE2\x87\x80"},
        {of(InputType::ControllerAnalog, -2), "\xE2\x86\xBE"},
        {of(InputType::ControllerAnalog, -6), "\xE2\x87\x9D"},
        {of(InputType::ControllerAnalog, 0), "UNKNOWN"},
        {of(InputType::ControllerAnalog, 7), "UNKNOWN"},
        {of(InputType::ControllerAnalog, -7), "UNKNOWN"},
        {{9, 1}, "UNKNOWN"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(get_binding_display_name(c.binding), c.text)
            << "type " << c.binding.input_type << " id " << c.binding.input_id;
    }
}

TEST_F(InputNames, NamesKeysAndGroups) {
    set_input_name(GameInput::X_AXIS_NEG, "Esquerda");
    EXPECT_EQ(get_input_name(GameInput::X_AXIS_NEG), "Esquerda");
    // Renaming changes only the displayed name; the JSON key stays fixed, so a translation does
    // not alter it.
    EXPECT_EQ(get_input_json_key(GameInput::X_AXIS_NEG), "X_AXIS_NEG");
    EXPECT_EQ(get_input_name(GameInput::APPLY_MENU), "Apply (Menu)");
    EXPECT_EQ(get_input_json_key(GameInput::TAB_RIGHT_MENU), "TAB_RIGHT_MENU");
    set_input_description(GameInput::A, "Jump");
    EXPECT_EQ(get_input_description(GameInput::A), "Jump");
    EXPECT_EQ(get_input_description(GameInput::TOGGLE_MENU), "Open or close this configuration menu from in game.");

    EXPECT_FALSE(is_menu_input(GameInput::DPAD_RIGHT));
    EXPECT_TRUE(is_menu_input(GameInput::TOGGLE_MENU));
    EXPECT_TRUE(is_menu_input(GameInput::TAB_RIGHT_MENU));
    EXPECT_FALSE(is_input_clearable(GameInput::TOGGLE_MENU));
    EXPECT_FALSE(is_input_clearable(GameInput::ACCEPT_MENU));
    // Clearing is decided input by input: Toggle Menu and Accept refuse it, Back allows it.
    EXPECT_TRUE(is_input_clearable(GameInput::BACK_MENU));
    EXPECT_FALSE(is_input_hidden(GameInput::A));

    // COUNT is also what get_scan_input returns when no capture is open, so looking up a name for
    // that result throws.
    EXPECT_THROW(get_input_name(GameInput::COUNT), std::out_of_range);
    EXPECT_THROW(set_input_description(static_cast<GameInput>(-1), "x"), std::out_of_range);
    EXPECT_THROW(get_input_json_key(GameInput::COUNT), std::out_of_range);
}

TEST_F(InputNames, AltReturnNeedsEitherAlt) {
    EXPECT_TRUE(is_alt_return(SDL_SCANCODE_RETURN, KMOD_LALT));
    // Extra modifiers such as Shift do not spoil the match, as long as either Alt is held.
    EXPECT_TRUE(is_alt_return(SDL_SCANCODE_RETURN, KMOD_RALT | KMOD_SHIFT));
    EXPECT_FALSE(is_alt_return(SDL_SCANCODE_RETURN, KMOD_CTRL));
    // The keypad's Enter has a scancode of its own and does not count as Return.
    EXPECT_FALSE(is_alt_return(SDL_SCANCODE_KP_ENTER, KMOD_LALT));
}

TEST_F(InputNames, KeyBindingsReadTheSnapshot) {
    Uint8 keys[64] = {};
    keys[SDL_SCANCODE_W] = 1;
    keys[SDL_SCANCODE_RETURN] = 1;
    // Return reads as released while either Alt is held, because that pair is the fullscreen
    // hotkey; Ctrl does not mask it, and Alt does not mask W. Scancodes -1, 64 and 1000 fall
    // outside the 64-entry snapshot and must read as 0 without touching the array.
    struct Case {
        int scancode;
        uint16_t modifiers;
        float value;
    } cases[] = {
        {SDL_SCANCODE_W, 0, 1.0f},
        {SDL_SCANCODE_W, KMOD_LALT, 1.0f},
        {SDL_SCANCODE_S, 0, 0.0f},
        {SDL_SCANCODE_RETURN, 0, 1.0f},
        {SDL_SCANCODE_RETURN, KMOD_LALT, 0.0f},
        {SDL_SCANCODE_RETURN, KMOD_RALT, 0.0f},
        {SDL_SCANCODE_RETURN, KMOD_CTRL, 1.0f},
        {-1, 0, 0.0f},
        {64, 0, 0.0f},
        {1000, 0, 0.0f},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(detail::key_state_value(c.scancode, keys, 64, c.modifiers), c.value)
            << c.scancode << " mod " << c.modifiers;
    }
    // A null snapshot with a count of 0 is accepted and reads as released.
    EXPECT_EQ(detail::key_state_value(SDL_SCANCODE_W, nullptr, 0, 0), 0.0f);
}
