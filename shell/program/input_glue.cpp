#include "shell/program/input_glue.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

#include "config/settings.h"
#include "patches/frame_cadence.h"
#include "platform/env.h"
#include "shell/program/event_pump.h"
#include "shell/program/host_gfx.h"
#include "shell/program/ui_link.h"
#include "zoviui/src/core/ui_state.h"

namespace zovi::shell {
namespace {

using zoviinput::GameInput;

// Set when present, not empty and not starting with '0'.
struct Switches {
    bool test_input = false;
    int auto_start = 0, auto_a = 0;
    bool auto_start_repeat = false, auto_a_repeat = false;
    float vertical_scale = 1.0f;
    bool invert_y = false;
};

std::mutex switches_mutex;
bool switches_read = false;
Switches switches_value;

Switches switches() {
    std::lock_guard lock(switches_mutex);
    if (!switches_read) {
        switches_read = true;
        Switches s;
        s.test_input = platform::env_is_on("VORNAK2_TEST_INPUT");
        s.auto_start = SDL_atoi(platform::env_text("VORNAK2_AUTO_START").value_or("0").c_str());
        s.auto_start_repeat = platform::env_is_on("VORNAK2_AUTO_START_REPEAT");
        s.auto_a = SDL_atoi(platform::env_text("VORNAK2_AUTO_A").value_or("0").c_str());
        s.auto_a_repeat = platform::env_is_on("VORNAK2_AUTO_A_REPEAT");
        if (const auto f = platform::env_float("VORNAK2_MOUSE_VERTICAL_SCALE")) {
            if (*f >= 0.01f && *f <= 2.0f) s.vertical_scale = *f;
        }
        if (auto v = platform::env_text("VORNAK2_MOUSE_INVERT_Y")) s.invert_y = *v == "1" || *v == "true";
        switches_value = s;
    }
    return switches_value;
}

std::mutex reporting_mutex;
bool reporting_read = false;
bool reporting_enabled = true;

InputGlueSources sources = real_input_glue_sources();

// The pad state the game reads.
struct PadState {
    std::uint16_t buttons;
    float x, y;
};
std::mutex pad_mutex;
PadState pad{0, 0.0f, 0.0f};

std::mutex look_mutex;
float look_dx = 0.0f, look_dy = 0.0f;

// Written by the main thread, read by the guest thread that runs the patches.
std::atomic<float> analog_x{0.0f}, analog_y{0.0f};
std::atomic<bool> lean_q{false}, lean_e{false};
std::atomic<bool> look_active{false};
std::atomic<bool> captured{false};

// Pressed during [at, at + 250) ms, and with repeat during the first 250 ms of every 1000 after it.
bool automation_pressed(int seconds, bool repeat, std::uint64_t t) {
    if (seconds <= 0) return false;
    const std::uint64_t at = std::uint64_t(seconds) * 1000;
    if (t >= at && t < at + 250) return true;
    return repeat && t >= at && (t / 250) % 4 == 0;
}

}  // namespace

InputGlueSources real_input_glue_sources() {
    InputGlueSources s;
    s.ui_capturing = [] { return zoviui::is_context_capturing_input(); };
    s.inspector_open = [] { return ui_link::is_inspector_open(); };
    s.keyboard_state = [](int* n) { return SDL_GetKeyboardState(n); };
    s.poll = [] { zoviinput::poll_input(); };
    s.analog_look = [] { return zoviui::config::get_analog_look_enabled(); };
    s.set_right_analog_suppressed = [](bool on) { zoviinput::set_right_analog_suppressed(on); };
    s.menu_open = [] { return zoviinput::is_menu_open(); };
    s.controller_open = [] { return opened_controller() != nullptr; };
    s.right_analog = [](float* x, float* y) { zoviinput::get_right_analog(0, x, y); };
    s.n64_input = [](std::uint16_t* b, float* x, float* y) { return zoviinput::get_n64_input(0, b, x, y); };
    s.sp_keyboard_profile = [] { return zoviinput::get_sp_keyboard_profile_index(); };
    s.binding_value = [](int profile, GameInput input, int slot) {
        return zoviinput::get_binding_value(0, zoviinput::get_input_binding(profile, input, slot));
    };
    s.has_mouse_sensitivity_option = [] { return zoviui::config::has_mouse_sensitivity_option(); };
    s.mouse_sensitivity_option = [] { return zoviui::config::get_mouse_sensitivity(); };
    s.apply_cadence_settings = [] { ::apply_cadence_settings(); };
    s.ticks_ms = [] { return std::uint64_t{SDL_GetTicks64()}; };
    return s;
}

void set_input_glue_sources(InputGlueSources s) { sources = std::move(s); }

float get_mouse_sensitivity() {
    if (const auto f = platform::env_float("VORNAK2_MOUSE_SENSITIVITY")) {
        if (*f > 0.001f && *f < 50.0f) return *f;
    }
    try {
        if (sources.has_mouse_sensitivity_option()) {
            const double value = sources.mouse_sensitivity_option();
            return value <= 0.0 ? 0.0f : static_cast<float>(value / 50.0);
        }
    } catch (...) {
    }
    return 1.0f;
}

float get_mouse_vertical_scale() { return switches().vertical_scale; }
bool get_mouse_invert_y() { return switches().invert_y; }

float keyboard_axis(int profile, GameInput positive, GameInput negative) {
    float pos = 0.0f, neg = 0.0f;
    for (int slot = 0; slot < zoviinput::num_binding_slots; ++slot) {
        pos += sources.binding_value(profile, positive, slot);
        neg += sources.binding_value(profile, negative, slot);
    }
    return std::clamp(pos, 0.0f, 1.0f) - std::clamp(neg, 0.0f, 1.0f);
}

bool mouse_captured() { return captured.load(); }
void set_mouse_captured_flag(bool on) { captured.store(on); }

void add_mouse_look_delta(float dx, float dy) {
    std::lock_guard lock(look_mutex);
    look_dx += dx;
    look_dy += dy;
}

void clear_mouse_look_delta() {
    std::lock_guard lock(look_mutex);
    look_dx = 0.0f;
    look_dy = 0.0f;
}

void host_update_input() {
    if (sources.ui_capturing() || sources.inspector_open()) {
        sources.apply_cadence_settings();
        look_active = false;
        analog_x = 0.0f;
        analog_y = 0.0f;
        std::lock_guard lock(pad_mutex);
        pad = {0, 0.0f, 0.0f};
        return;
    }
    int key_count = 0;
    const Uint8* keys = sources.keyboard_state(&key_count);
    lean_q = keys != nullptr && key_count > SDL_SCANCODE_Q && keys[SDL_SCANCODE_Q] != 0;
    lean_e = keys != nullptr && key_count > SDL_SCANCODE_E && keys[SDL_SCANCODE_E] != 0;

    sources.poll();

    bool analog_look = true;
    try {
        analog_look = sources.analog_look();
    } catch (...) {
    }
    sources.set_right_analog_suppressed(analog_look);

    const bool stick_look = analog_look && sources.controller_open() && !sources.menu_open();
    look_active = stick_look || mouse_captured();

    if (stick_look) {
        float rx = 0.0f, ry = 0.0f;
        sources.right_analog(&rx, &ry);
        float s = get_mouse_sensitivity();
        if (s <= 0.001f) s = 1.0f;
        if (rx != 0.0f || ry != 0.0f) {
            const float dx = 0.04f * s * rx;
            float dy = 0.04f * s * ry * get_mouse_vertical_scale();
            if (get_mouse_invert_y()) dy = -dy;
            add_mouse_look_delta(dx, dy);
        }
    }

    std::uint16_t buttons = 0;
    float x = 0.0f, y = 0.0f;
    sources.n64_input(&buttons, &x, &y);

    const int profile = sources.sp_keyboard_profile();
    float kx = keyboard_axis(profile, GameInput::X_AXIS_POS, GameInput::X_AXIS_NEG);
    float ky = keyboard_axis(profile, GameInput::Y_AXIS_POS, GameInput::Y_AXIS_NEG);
    x -= kx;
    y -= ky;

    if (mouse_captured()) {
        if (kx != 0.0f && ky != 0.0f) {
            kx *= 0.70710677f;
            ky *= 0.70710677f;
        }
        analog_x = kx;
        analog_y = ky;
    } else {
        analog_x = 0.0f;
        analog_y = 0.0f;
        if (kx < -0.4f) buttons |= 0x0200;
        if (kx > 0.4f) buttons |= 0x0100;
        if (ky > 0.4f) buttons |= 0x0800;
        if (ky < -0.4f) buttons |= 0x0400;
    }
    if (x == 0.0f && y == 0.0f) x = y = 0.0f;  // no negative zeros

    sources.apply_cadence_settings();

    std::lock_guard lock(pad_mutex);
    pad = {buttons, std::clamp(x, -1.0f, 1.0f), std::clamp(y, -1.0f, 1.0f)};
}

bool host_get_input(int controller, std::uint16_t* buttons, float* x, float* y) {
    if (controller != 0) return false;
    {
        std::lock_guard lock(pad_mutex);
        *buttons = pad.buttons;
        *x = pad.x;
        *y = pad.y;
    }
    *buttons |= get_injected_buttons();
    const Switches s = switches();
    if (!s.test_input) return true;
    const std::uint64_t t = sources.ticks_ms();
    if (automation_pressed(s.auto_start, s.auto_start_repeat, t)) *buttons |= 0x1000;
    if (automation_pressed(s.auto_a, s.auto_a_repeat, t)) *buttons |= 0x8000;
    return true;
}

std::uint64_t host_get_connected_device_info(int controller) {
    if (controller != 0) return 0;
    std::lock_guard lock(reporting_mutex);
    if (!reporting_read) {
        reporting_read = true;
        if (!platform::env_is_set("VORNAK2_ENABLE_INPUT")) {
            std::fprintf(stderr, "Controller reporting enabled (default)\n");
            reporting_enabled = true;
        } else {
            reporting_enabled = platform::env_is_on("VORNAK2_ENABLE_INPUT");
            std::fprintf(stderr, "Controller reporting %s (VORNAK2_ENABLE_INPUT)\n",
                         reporting_enabled ? "enabled" : "disabled");
        }
    }
    return reporting_enabled ? 1 : 0;
}

void reset_input_glue_for_testing() {
    {
        std::lock_guard lock(switches_mutex);
        switches_read = false;
    }
    {
        std::lock_guard lock(reporting_mutex);
        reporting_read = false;
    }
    sources = real_input_glue_sources();
    {
        std::lock_guard lock(pad_mutex);
        pad = {0, 0.0f, 0.0f};
    }
    clear_mouse_look_delta();
    analog_x = analog_y = 0.0f;
    lean_q = lean_e = false;
    look_active = false;
    captured = false;
}

}  // namespace zovi::shell

// ---- The patches' accessors ---------------------------------------------------------------------

void get_analog_look(float* x, float* y) {
    if (x != nullptr) *x = zovi::shell::analog_x.load();
    if (y != nullptr) *y = zovi::shell::analog_y.load();
}

void get_lean_key_state(bool* q_held, bool* e_held) {
    if (q_held != nullptr) *q_held = zovi::shell::lean_q.load();
    if (e_held != nullptr) *e_held = zovi::shell::lean_e.load();
}

void take_mouse_look_delta(float* dx, float* dy, bool* active) {
    using namespace zovi::shell;
    std::lock_guard lock(look_mutex);
    if (dx != nullptr) *dx = look_dx;
    if (dy != nullptr) *dy = look_dy;
    if (active != nullptr) *active = look_active.load();
    look_dx = 0.0f;
    look_dy = 0.0f;
}
