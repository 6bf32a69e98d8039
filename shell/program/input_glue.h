// Input glue: once per main-loop frame controller 0's console state is built from the input layer
// (the keyboard's movement keys split off the stick while the mouse is captured, the right stick
// turned into mouse look), and the guest thread that reads controllers takes it with the buttons
// that hotkeys inject and the test-automation presses.
#pragma once

#include <SDL2/SDL.h>

#include <cstdint>
#include <functional>

#include "input/input.h"

namespace zovi::shell {

// What the glue reads of its neighbours. The program uses the real ones; tests put in fakes.
struct InputGlueSources {
    std::function<bool()> ui_capturing;     // a UI context that captures input is shown
    std::function<bool()> inspector_open;
    std::function<const Uint8*(int*)> keyboard_state;
    std::function<void()> poll;              // the input layer's per-frame poll
    std::function<bool()> analog_look;       // the general option; may throw (counts as on)
    std::function<void(bool)> set_right_analog_suppressed;
    std::function<bool()> menu_open;         // any UI context shown that the input layer knows of
    std::function<bool()> controller_open;   // the shell has a controller open
    std::function<void(float*, float*)> right_analog;
    std::function<bool(std::uint16_t*, float*, float*)> n64_input;
    std::function<int()> sp_keyboard_profile;
    std::function<float(int profile, zoviinput::GameInput input, int slot)> binding_value;
    std::function<bool()> has_mouse_sensitivity_option;
    std::function<double()> mouse_sensitivity_option;  // may throw
    std::function<void()> apply_cadence_settings;
    std::function<std::uint64_t()> ticks_ms;  // milliseconds since SDL started
};
InputGlueSources real_input_glue_sources();
void set_input_glue_sources(InputGlueSources sources);

// The runtime's input callbacks.
bool host_get_input(int controller, std::uint16_t* buttons, float* x, float* y);
std::uint64_t host_get_connected_device_info(int controller);
// The per-frame update, main thread, at the end of the event pump.
void host_update_input();

float get_mouse_sensitivity();
float get_mouse_vertical_scale();
bool get_mouse_invert_y();
float keyboard_axis(int profile, zoviinput::GameInput positive, zoviinput::GameInput negative);

// The mouse-look state shared with the event pump.
bool mouse_captured();
void set_mouse_captured_flag(bool captured);
void add_mouse_look_delta(float dx, float dy);
void clear_mouse_look_delta();

// Forgets the state and the environment switches read once (tests).
void reset_input_glue_for_testing();

}  // namespace zovi::shell

// The game patches' look services (patches/shell_services.h).
// The mouse-look deltas accumulated since the last call and whether mouse look is active; both
// deltas start again from 0. Any pointer may be null.
void take_mouse_look_delta(float* dx, float* dy, bool* active);
// The look-stick values of the last input update (0 while analog look is off or a menu captures
// input). Either pointer may be null.
void get_analog_look(float* x, float* y);
// Whether Q and E were held at the last input update that ran while no menu captured input.
void get_lean_key_state(bool* q_held, bool* e_held);
