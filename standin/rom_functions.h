// The stand-in's routines whose machine code the ROM image carries (standin/mips), for mods to
// replace and hook: the host versions compute what the machine code computes, and the game calls
// them once a frame and keeps what they returned for a host to check.
#pragma once

#include <cstdint>

#include "libzovi/src/base/code_registry.h"

namespace standin {

inline constexpr std::uint32_t kScoreStep = 0x00207000;  // v0 = a0 * 7 + 3
inline constexpr std::uint32_t kMixBits = 0x00207100;    // v0 = |(a0 ^ 0x55) + (a1 << 2)|

// The guest's results of the two routines, from the game's last frame.
inline constexpr std::uint32_t kRomFunctionRecord = 0x8011C480;
struct RomFunctionWords {
    static constexpr std::uint32_t kScoreArgument = 0x00;
    static constexpr std::uint32_t kScoreResult = 0x04;
    static constexpr std::uint32_t kMixCalls = 0x08;
    static constexpr std::uint32_t kMixA = 0x0C;
    static constexpr std::uint32_t kMixB = 0x10;
    static constexpr std::uint32_t kMixResult = 0x14;
};

constexpr std::uint32_t score_step(std::uint32_t x) { return x * 7u + 3u; }
constexpr std::uint32_t mix_bits(std::uint32_t a, std::uint32_t b) {
    const std::uint32_t r = (a ^ 0x55u) + (b << 2);
    return static_cast<std::int32_t>(r) < 0 ? 0u - r : r;
}

// The size of a routine's machine code in the ROM image (0 for any other address).
std::uint32_t rom_function_size(std::uint32_t address);

// Calls both routines for game frame `frame`, as translated code calls them, and records them.
void run_rom_functions(std::uint8_t* rdram, GuestContext* ctx, std::uint32_t frame);

// Called on the game's thread at the end of each `run_rom_functions`, with the record whole: the
// rest of the frame may still change guest memory (a patch that holds clock-like words back), so a
// host that checks the record reads it here. Installed before the game starts; none by default.
using RomRecordHook = void (*)(const std::uint8_t* rdram);
void set_rom_record_hook(RomRecordHook hook);

}  // namespace standin

// Replaceable and hookable (see ZOVI_HOOKABLE).
ZOVI_HOOKABLE void func_00207000(std::uint8_t* rdram, GuestContext* ctx);
ZOVI_HOOKABLE void func_00207100(std::uint8_t* rdram, GuestContext* ctx);
