// The stand-in game's audio microcode: a small command list interpreter in the shape of the
// game's own (segments, buffer set-up, LOAD and SAVE by DMA, and a MIX of two buffers through the
// vector unit), so that the audio task path runs end to end without the game.
//
// Commands (8 bytes, big-endian words w0 w1; command = top byte of w0):
//   7 segment   segment[(w1 >> 24) & 0xF] = w1 & 0xFFFFFF
//   8 buffers   DMEM input = w0 & 0xFFFF, DMEM output = w1 >> 16, count = w1 & 0xFFFF
//   4 LOAD      count bytes from segment address w1 to DMEM input
//   6 SAVE      count bytes from DMEM output to segment address w1
//   9 MIX       output = fraction(input x gain) + fraction(output x 0x7FFF), gain = w0 & 0xFFFF,
//               over count bytes (16-byte aligned DMEM buffers)
//   0 end
#pragma once

#include <cstdint>

#include "libzovi/src/base/rsp_dmem.h"

// The game's audio microcode, translated ahead of time (it comes with the game's code; here, the
// stand-in's).
RspExitReason aspMain(std::uint8_t* rdram, std::uint32_t ucode_address);

namespace standin {

inline constexpr std::uint32_t kAudioSegment = 7;
inline constexpr std::uint32_t kAudioBuffers = 8;
inline constexpr std::uint32_t kAudioLoad = 4;
inline constexpr std::uint32_t kAudioSave = 6;
inline constexpr std::uint32_t kAudioMix = 9;
inline constexpr std::uint32_t kAudioEnd = 0;

}  // namespace standin
