// Names, file keys, descriptions and display glyphs of the inputs and their bindings.
#include <array>
#include <cstdlib>
#include <stdexcept>
#include <unordered_map>

#include "input/input.h"
#include "input/input_internal.h"
#include "input/input_lock.h"

namespace zoviinput {

namespace {

// Display text of one input. Both strings can be replaced at run time, so they are read and
// written under the state mutex.
struct InputText {
    std::string name;
    std::string description;
};

// Indexed by GameInput value, so the order must follow the enum exactly. A missing entry would
// still compile and leave an empty key at the end.
const std::array<std::string, num_game_inputs> json_keys = {
    "Y_AXIS_POS", "Y_AXIS_NEG", "X_AXIS_NEG", "X_AXIS_POS", "A",           "B",
    "Z",          "L",          "R",          "START",      "C_UP",        "C_DOWN",
    "C_LEFT",     "C_RIGHT",    "DPAD_UP",    "DPAD_DOWN",  "DPAD_LEFT",   "DPAD_RIGHT",
    "TOGGLE_MENU", "ACCEPT_MENU", "BACK_MENU", "APPLY_MENU", "TAB_LEFT_MENU", "TAB_RIGHT_MENU",
};

// Builds the starting texts by position, in enum order. It is a function so that program start and
// reset_texts share one source; the game inputs start with an empty description.
std::array<InputText, num_game_inputs> initial_texts() {
    return {{
        {"Up", ""},
        {"Down", ""},
        {"Left", ""},
        {"Right", ""},
        {"A", ""},
        {"B", ""},
        {"Z", ""},
        {"L", ""},
        {"R", ""},
        {"Start", ""},
        {"C Up", ""},
        {"C Down", ""},
        {"C Left", ""},
        {"C Right", ""},
        {"D-Pad Up", ""},
        {"D-Pad Down", ""},
        {"D-Pad Left", ""},
        {"D-Pad Right", ""},
        {"Toggle Menu", "Open or close this configuration menu from in game."},
        {"Accept (Menu)",
         "In the zovi interface, performs the action for the currently highlighted item. Like pressing a button, or "
         "toggling a switch."},
        {"Back (Menu)", "In the zovi interface, returns to the header or backs out to a previous menu."},
        {"Apply (Menu)",
         "In the zovi interface, if changes are made to a configuration that requires applying your settings, this "
         "will apply the current changes."},
        {"Tab Left (Menu)", "In the zovi interface, switches the active tab to the one on the left of the current tab."},
        {"Tab Right (Menu)",
         "In the zovi interface, switches the active tab to the one on the right of the current tab."},
    }};
}

// The one table here that changes after start-up. The others are const and are read without the
// lock.
std::array<InputText, num_game_inputs> texts = initial_texts();

// Turns an input into a table index. COUNT (24) and negative values throw here, before a caller
// takes the lock or touches a table.
size_t checked(GameInput input) {
    int value = static_cast<int>(input);
    if (value < 0 || value >= num_game_inputs) {
        throw std::out_of_range("GameInput out of range: " + std::to_string(value));
    }
    return static_cast<size_t>(value);
}

// Encodes one code point as UTF-8, one to four bytes long. The icon tables here hold values from
// 0x800 to 0xFFFF, which take three bytes: 0x23F5 becomes E2 8F B5.
std::string utf8(char32_t code_point) {
    std::string out;
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
    return out;
}

// Builds the icon table keyed by SDL scancode. Runs of consecutive scancodes are filled by loops,
// the rest one by one; a scancode left out is shown as UNKNOWN.
std::unordered_map<int, std::string> make_keyboard_icons() {
    std::unordered_map<int, std::string> icons;
    for (int i = 0; i < 26; i++) {
        icons[4 + i] = utf8(0xFF21 + i);  // A-Z
    }
    for (int i = 0; i < 9; i++) {
        icons[30 + i] = utf8(0xFF11 + i);  // 1-9
    }
    // Zero needs its own line: its scancode follows that of 9, while its full-width character
    // comes before that of 1.
    icons[39] = utf8(0xFF10);
    for (int i = 0; i < 12; i++) {
        icons[58 + i] = utf8(0x2460 + i);  // F1-F12
    }
    // F13 to F24 are spelled out as text, so these names are longer than one character: scancode
    // 104 gives "F13" and 115 gives "F24".
    for (int i = 0; i < 12; i++) {
        icons[104 + i] = "F" + std::to_string(13 + i);
    }
    const std::pair<int, char32_t> singles[] = {
        {79, 0x23F5}, {80, 0x23F4}, {81, 0x23F7}, {82, 0x23F6}, {41, 0x242F}, {40, 0x242E}, {42, 0x242D},
        {43, 0x242B}, {44, 0x243A}, {57, 0x242C}, {70, 0x2430}, {71, 0x2431}, {72, 0x2432}, {73, 0x2434},
        {74, 0x2435}, {75, 0x2436}, {76, 0x2437}, {77, 0x2438}, {78, 0x2439}, {83, 0x2433},
    };
    for (const auto& [scancode, code_point] : singles) {
        icons[scancode] = utf8(code_point);
    }
    // Both Shift keys share one glyph, so a leading letter tells left from right.
    icons[225] = "L" + utf8(0x2429);
    icons[229] = "R" + utf8(0x2429);
    return icons;
}

const std::unordered_map<int, std::string> keyboard_icons = make_keyboard_icons();

// Indexed by SDL game controller button, 0 to 20. The range check in get_controller_button_glyph
// repeats this size, so the two must change together.
constexpr char32_t controller_button_icons[21] = {
    0x21A7, 0x21A6, 0x21A4, 0x21A5, 0x21FA, 0x21F9, 0x21FB, 0x21BA, 0x21BB, 0x2198, 0x2199,
    0x219F, 0x21A1, 0x219E, 0x21A0, 0x21E5, 0x2276, 0x2277, 0x2278, 0x2279, 0x21E7,
};

// Positive / negative direction per axis id magnitude 1-6.
constexpr char32_t axis_icons[6][2] = {
    {0x21C0, 0x21BC}, {0x21C2, 0x21BE}, {0x21C1, 0x21BD}, {0x21C3, 0x21BF}, {0x2196, 0x21DC}, {0x2197, 0x21DD},
};

const std::string unknown = "UNKNOWN";

}  // namespace

// Returns a copy, made under the lock, so the caller's string stays valid when another thread
// renames the input.
std::string get_input_name(GameInput input) {
    size_t i = checked(input);
    std::lock_guard lock(state_mutex());
    return texts[i].name;
}

void set_input_name(GameInput input, const std::string& name) {
    size_t i = checked(input);
    std::lock_guard lock(state_mutex());
    texts[i].name = name;
}

std::string get_input_description(GameInput input) {
    size_t i = checked(input);
    std::lock_guard lock(state_mutex());
    return texts[i].description;
}

void set_input_description(GameInput input, const std::string& description) {
    size_t i = checked(input);
    std::lock_guard lock(state_mutex());
    texts[i].description = description;
}

// Takes no lock and can return a reference because the key table is const and lives as long as the
// program.
const std::string& get_input_json_key(GameInput input) { return json_keys[checked(input)]; }

// Relies on the menu inputs being one unbroken run in the enum. COUNT gives false instead of
// throwing.
bool is_menu_input(GameInput input) {
    int value = static_cast<int>(input);
    return value >= static_cast<int>(GameInput::TOGGLE_MENU) && value <= static_cast<int>(GameInput::TAB_RIGHT_MENU);
}

// Opening the menu and accepting in it are the two inputs that may not be left without a binding.
// The value is not range-checked, so COUNT counts as clearable.
bool is_input_clearable(GameInput input) {
    return input != GameInput::TOGGLE_MENU && input != GameInput::ACCEPT_MENU;
}

bool is_input_hidden(GameInput) { return false; }

std::string get_controller_button_glyph(int button) {
    // SDL's invalid button, -1, also ends up here.
    if (button < 0 || button > 20) {
        return unknown;
    }
    return utf8(controller_button_icons[button]);
}

// Picks the icon table by binding type. An empty slot gives an empty string, which callers can
// tell apart from UNKNOWN, the answer for a binding whose id is not in its table.
std::string get_binding_display_name(const InputBinding& binding) {
    switch (static_cast<InputType>(binding.input_type)) {
        case InputType::None:
            return {};
        case InputType::Keyboard: {
            auto found = keyboard_icons.find(binding.input_id);
            return found == keyboard_icons.end() ? unknown : found->second;
        }
        case InputType::Mouse:
            // Buttons 1 to 5 have their own glyphs; 6 to 32 share the default one below.
            if (binding.input_id < 1 || binding.input_id > 32) {
                return unknown;
            }
            switch (binding.input_id) {
                case 1: return utf8(0x27F5);
                case 2: return utf8(0x27F7);
                case 3: return utf8(0x27F6);
                case 4: return utf8(0x278D);
                case 5: return utf8(0x278E);
                default: return utf8(0x27FC);
            }
        case InputType::ControllerDigital:
            return get_controller_button_glyph(binding.input_id);
        case InputType::ControllerAnalog: {
            int id = binding.input_id;
            // Axis ids are the axis index plus one, with the sign as direction, so 0 names no
            // axis. This check also keeps the table index below in range.
            if (id == 0 || id < -6 || id > 6) {
                return unknown;
            }
            // For example, id -2 is axis 1 in its negative direction: row 1, column 1, which is
            // 0x21BE.
            return utf8(axis_icons[std::abs(id) - 1][id > 0 ? 0 : 1]);
        }
    }
    // Reached when input_type, a plain integer, holds a value outside the enum.
    return unknown;
}

namespace detail {
// Puts back names and descriptions together, dropping everything set through the setters.
void reset_texts() {
    std::lock_guard lock(state_mutex());
    texts = initial_texts();
}
}  // namespace detail

}  // namespace zoviinput
