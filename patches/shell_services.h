// The host's services to the game patches, as one record of functions the host installs at start,
// before the game runs: the crash context the patches record and the crash report they print, the
// overlay's work of one game frame, and the mouse look, look stick and lean keys they feed into the
// game. Until a host installs its own, the crash entries are the guest crash report's
// (libzovi/src/base/guest_crash.h) and the others do nothing and give zeros.
#pragma once

#include <cstdint>

#include "libzovi/src/base/guest_memory.h"

namespace patches {

struct ShellServices {
    // With a null context nothing happens; otherwise keeps this thread's crash context.
    void (*record_crash_context)(std::uint8_t* rdram, const GuestContext* ctx, std::uint32_t pc,
                                 std::uint32_t target) = nullptr;
    // With a null context nothing happens; otherwise records the context and prints the report.
    void (*print_crash_report)(const char* reason, std::uint8_t* rdram, const GuestContext* ctx, std::uint32_t pc,
                               std::uint32_t target) = nullptr;
    // The shell's work of one game frame (frame count, injected-button timers, pending skip-cinema,
    // quick-save and quick-load requests, the overlay message); called twice per game frame.
    void (*dispatch_overlay_actions)(std::uint8_t* rdram, bool cinema) = nullptr;
    // The mouse-look deltas accumulated since the last call and whether mouse look is active; both
    // deltas start again from 0. Any pointer may be null.
    void (*take_mouse_look_delta)(float* dx, float* dy, bool* active) = nullptr;
    // The look-stick values of the last input update (0 while analog look is off or a menu
    // captures input). Either pointer may be null.
    void (*get_analog_look)(float* x, float* y) = nullptr;
    // Whether Q and E were held at the last input update that ran while no menu captured input.
    void (*get_lean_key_state)(bool* q_held, bool* e_held) = nullptr;
};

// Installs the host's services; an entry left null keeps the one installed before (at first, the
// default). Called before the game's threads start.
void install_shell_services(const ShellServices& services);
// The installed services; every entry is set.
const ShellServices& shell_services();

}  // namespace patches
