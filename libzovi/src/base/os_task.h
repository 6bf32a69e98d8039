// The console's RSP task record as it lies in guest memory: 16 words in host order at a
// direct-mapped address. The whole record travels to the renderer (graphics tasks) and to the RSP
// task runner (every other task).
#pragma once

#include <cstddef>
#include <cstdint>

struct OSTask {
    std::uint32_t type;  // 1: graphics; anything else runs on the SP Task Thread (2: audio)
    std::uint32_t flags;
    std::uint32_t ucode_boot;
    std::uint32_t ucode_boot_size;
    std::uint32_t ucode;  // microcode address
    std::uint32_t ucode_size;
    std::uint32_t ucode_data;  // the microcode's initial data image
    std::uint32_t ucode_data_size;
    std::uint32_t dram_stack;
    std::uint32_t dram_stack_size;
    std::uint32_t output;  // output buffer
    std::uint32_t output_size;
    std::uint32_t data;  // task data (the display list of a graphics task)
    std::uint32_t data_size;
    std::uint32_t yield_data;
    std::uint32_t yield_data_size;
};

static_assert(sizeof(OSTask) == 64);
static_assert(offsetof(OSTask, ucode) == 0x10);
static_assert(offsetof(OSTask, ucode_data) == 0x18);
static_assert(offsetof(OSTask, output) == 0x28);
static_assert(offsetof(OSTask, data) == 0x30);
static_assert(offsetof(OSTask, data_size) == 0x34);

namespace quelvo {
inline constexpr std::uint32_t kGraphicsTask = 1;
inline constexpr std::uint32_t kAudioTask = 2;
}  // namespace quelvo
