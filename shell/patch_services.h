// What the host shell does for the game patches: the crash context they record, the overlay's work
// of one game frame, and the mouse look, look stick and lean keys they feed into the game. The
// program links the shell's own; the headless stand-in host and the patches' tests link their own
// recorders.
#pragma once

#include <cstdint>

#include "shell/guest_crash.h"

// The shell's work of one game frame (frame count, injected-button timers, pending skip-cinema,
// quick-save and quick-load requests, the overlay message); called twice per game frame.
void dispatch_overlay_actions(std::uint8_t* rdram, bool cinema);
// The mouse-look deltas accumulated since the last call and whether mouse look is active; both
// deltas start again from 0. Any pointer may be null.
void take_mouse_look_delta(float* dx, float* dy, bool* active);
// The look-stick values of the last input update (0 while analog look is off or a menu captures
// input). Either pointer may be null.
void get_analog_look(float* x, float* y);
// Whether Q and E were held at the last input update that ran while no menu captured input.
void get_lean_key_state(bool* q_held, bool* e_held);
