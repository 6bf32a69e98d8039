// The RSP's 4 KiB data memory (DMEM), one per process. Like guest memory it keeps aligned 32-bit
// words in host order: the RSP byte at DMEM address a is host byte (a XOR 3); every address is
// taken modulo 4096.
#pragma once

#include <cstdint>

namespace zovi {

inline constexpr std::uint32_t kRspDmemSize = 0x1000;

std::uint8_t* rsp_dmem();

inline std::uint8_t rsp_dmem_byte(std::uint32_t address) { return rsp_dmem()[(address & 0xFFFu) ^ 3u]; }
inline void rsp_dmem_set_byte(std::uint32_t address, std::uint8_t value) { rsp_dmem()[(address & 0xFFFu) ^ 3u] = value; }

}  // namespace zovi

// A translated RSP microcode: guest memory and the task's microcode address in, an exit reason out.
using RspExitReason = std::uint32_t;
using RspMicrocodeFunction = RspExitReason(std::uint8_t* rdram, std::uint32_t ucode_address);
inline constexpr RspExitReason kRspExitFinished = 1;
inline constexpr RspExitReason kRspExitUnhandledJumpTarget = 3;
