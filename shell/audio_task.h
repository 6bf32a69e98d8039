// The audio task runner: the host's answer to "which function runs this RSP task", the audio
// microcode's run with its diagnostics, and the audio hooks that the translated game code calls.
#pragma once

#include <cstddef>
#include <cstdint>

#include "libzovi/src/base/guest_memory.h"
#include "libzovi/src/base/rsp_dmem.h"
#include "libzovi/src/base/os_task.h"

// The function that runs a task: the audio microcode for audio tasks; for any other type a
// function that does nothing and reports the task finished (with one line on standard error).
RspMicrocodeFunction* host_get_rsp_microcode(const OSTask& task);
RspExitReason host_run_audio_task(std::uint8_t* rdram, std::uint32_t ucode_address);

namespace zovi::shell {

// One LOAD or SAVE command of an audio command list.
struct AudioTransfer {
    std::uint32_t command;        // 4 LOAD, 6 SAVE
    std::uint32_t guest_address;  // guest physical address
    std::uint32_t dmem_address;
    std::uint32_t size;
    std::size_t nonzero_before;
};

struct AudioCommandScan {
    std::uint32_t histogram[16] = {};
    AudioTransfer transfers[64];
    std::size_t transfer_count = 0;  // at most 64 are kept
};

// Walks the kept task's command list without changing anything.
AudioCommandScan scan_audio_commands(const std::uint8_t* rdram, bool detailed);
// Non-zero bytes among `count` guest bytes from `address` (window addresses through their backing
// store, others modulo 512 MiB), bounded by the usable guest memory.
std::size_t count_nonzero_guest_bytes(const std::uint8_t* rdram, std::uint32_t address, std::uint32_t count);

// Forgets the kept task and every once-per-process flag (tests).
void reset_audio_task_state();

}  // namespace zovi::shell

// Audio hooks called from the translated game code.
// At the end of the game's audio paging routine: copies the audio page that a0's record names from
// the ROM into the game's mapped window at a1.
void hook_trace_audio_paging(std::uint8_t* rdram, GuestContext* ctx);
void hook_trace_audio_decompress(std::uint8_t* rdram, GuestContext* ctx);
void hook_trace_audio_pcm(std::uint8_t* rdram, GuestContext* ctx);
void hook_trace_audio_open(std::uint8_t* rdram, GuestContext* ctx);
void hook_trace_audio_player(std::uint8_t* rdram, GuestContext* ctx);
