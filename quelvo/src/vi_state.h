// The video interface's state as the game sets it: two slots, the current one and the next one
// that the setters write and the next retrace applies, guarded by the VI state mutex (which also
// guards the console event registrations); and the register block the VI hands the renderer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace quelvo {

// The 14 video-interface registers in the console's order.
inline constexpr std::size_t kViRegisterCount = 14;
using ViRegisters = std::array<std::uint32_t, kViRegisterCount>;

struct ViSlot {
    // The game's video mode record in guest memory, or null before the game sets one.
    const std::uint8_t* mode = nullptr;
    std::uint32_t framebuffer = 0;
    std::uint32_t queue = 0;
    std::uint32_t message = 0;
    std::uint32_t control = 0;
    std::uint32_t retrace_count = 1;
};

struct ViState {
    std::array<ViSlot, 2> slots{};
    std::size_t current = 0;
};

std::mutex& vi_state_mutex();
// Read and written only while vi_state_mutex() is held.
ViState& vi_state();

}  // namespace quelvo
