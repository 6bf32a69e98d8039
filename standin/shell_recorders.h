// Recorders of the host shell's services to the game patches, for hosts and tests that run the
// stand-in game without the shell: each call is counted, and the mouse look, look stick and lean
// keys follow a fixed script (mouse look active, a small turn each frame, Q held every fourth call).
#pragma once

#include <atomic>
#include <cstdint>

namespace standin {

struct ShellServiceRecord {
    std::atomic<std::uint32_t> overlay_dispatches{0};
    std::atomic<std::uint32_t> cinema_dispatches{0};
    std::atomic<std::uint32_t> mouse_takes{0};
    std::atomic<std::uint32_t> analog_reads{0};
    std::atomic<std::uint32_t> lean_reads{0};
};
ShellServiceRecord& shell_service_record();

// The scripted mouse-look turn per call.
inline constexpr float kScriptedYawStep = 0.01f;

}  // namespace standin
