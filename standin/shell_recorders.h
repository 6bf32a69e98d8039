// Recorders of the host shell's services to the game patches, as one record that the hosts which
// run the stand-in game without the shell install at start: each call is counted, and the mouse
// look, look stick and lean keys follow a fixed script (mouse look active, a small turn each frame,
// Q held every fourth call). The crash entries are left to the guest crash report.
#pragma once

#include <atomic>
#include <cstdint>

#include "patches/shell_services.h"

namespace standin {

struct ShellServiceRecord {
    std::atomic<std::uint32_t> overlay_dispatches{0};
    std::atomic<std::uint32_t> cinema_dispatches{0};
    std::atomic<std::uint32_t> mouse_takes{0};
    std::atomic<std::uint32_t> analog_reads{0};
    std::atomic<std::uint32_t> lean_reads{0};
};
ShellServiceRecord& shell_service_record();

// The recorders, for patches::install_shell_services.
patches::ShellServices recording_shell_services();

// The scripted mouse-look turn per call.
inline constexpr float kScriptedYawStep = 0.01f;

}  // namespace standin
