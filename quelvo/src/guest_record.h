// The game's own records (threads, message queues and their buffers) as the console-OS layer
// reaches them: at a direct-mapped address in 0x80000000-0x9FFFFFFF, found in guest memory at the
// address minus 0x80000000, never through the game's address translation.
#pragma once

#include <cstdint>

#include "libzovi/src/base/guest_memory.h"

namespace quelvo {

inline constexpr std::uint32_t kDirectMappedBase = 0x80000000u;
inline constexpr std::uint32_t kUsableGuestMemory = 0x20000000u;

// Ends the process with one line when the record of `size` bytes at `address` does not lie
// wholly inside the usable guest memory.
[[noreturn]] void invalid_record_address(std::uint32_t address, std::uint32_t size);

// The guest-memory offset of a direct-mapped record, checked.
inline std::uint32_t record_offset(std::uint32_t address, std::uint32_t size) {
    const std::uint32_t offset = address - kDirectMappedBase;
    if (address < kDirectMappedBase || offset > kUsableGuestMemory || size > kUsableGuestMemory - offset) {
        invalid_record_address(address, size);
    }
    return offset;
}

}  // namespace quelvo
