/*
 * Runs the game's audio tasks on the host and follows the guest's audio code through hooks.
 * host_get_rsp_microcode must be called first: it records the task's addresses in the shared
 * TaskState, and host_run_audio_task reads them back to load DMEM, scan the command list and run
 * the audio microcode through aspMain. The trace hooks read guest registers and memory and print
 * with limits whose counters also live in TaskState. Printing depends on one environment switch,
 * but the paging hook copies audio data from the cartridge whether or not that switch is on.
 */
#include "shell/audio_task.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "libzovi/src/base/rom_image.h"
#include "platform/env.h"
#include "shell/rsp_vector.h"

namespace zovi::shell {

namespace {

constexpr std::uint32_t kUsable = 0x20000000;  // the usable guest memory

struct TaskState {
    std::uint32_t command_list = 0;
    std::uint32_t command_list_size = 0;
    std::uint32_t data_image = 0;
    bool task_line_printed = false;
    bool dispatch_printed = false;
    bool ucode_dumped = false;
    bool result_printed = false;
    std::uint64_t tasks = 0;
    std::uint32_t decompress_calls = 0;
    std::uint32_t pcm_calls = 0;
    std::uint32_t open_calls = 0;
    std::uint32_t player_calls = 0;
    std::uint32_t last_player_state = 0xFFFFFFFFu;
    std::uint32_t same_state_calls = 0;
};

TaskState& state() {
    static TaskState s;
    return s;
}

bool diagnostics_on() { return platform::env_is_on("VORNAK2_AUDIO_DIAGNOSTICS"); }

// Guest physical offset of an address the audio code names: window addresses through their
// backing store, everything else modulo 512 MiB.
std::uint32_t physical(std::uint32_t address) {
    // The window lies in physical memory 0x700000 above its own addresses, so 0x400000 becomes
    // 0xB00000. Masking alone would leave it at 0x400000 and read other data.
    if (address >= 0x400000u && address <= 0x8FFFFFu) return address + 0x700000u;
    return address & 0x1FFFFFFFu;
}

// Big-endian word at a guest physical offset; 0 outside the usable memory.
std::uint32_t word_at(const std::uint8_t* rdram, std::uint32_t offset) {
    // Comparing with kUsable - 4 rather than adding 4 to the offset avoids wraparound for offsets
    // near 2^32. Since 0 also stands for a refused read, callers can't tell it from a stored zero.
    if (offset > kUsable - 4 || (offset & 3u) != 0) return 0;
    return guest::read_u32_at(rdram, offset);
}

bool in_guest_ranges(std::uint32_t a) {
    return (a >= 0x80000000u && a <= 0x807FFFFFu) || (a >= 0x400000u && a <= 0x8FFFFFu);
}

std::uint32_t guest_word(const std::uint8_t* rdram, std::uint32_t address) {
    return word_at(rdram, translate_guest_address(rdram, address));
}

// Stands in for task types that aren't run: it reports completion at once, so the caller sees a
// finished task and no guest memory changes.
RspExitReason skipped_task(std::uint8_t*, std::uint32_t) { return kRspExitFinished; }

std::size_t nonzero_dmem() {
    std::size_t n = 0;
    for (std::uint32_t a = 0; a < kRspDmemSize; ++a) n += rsp_dmem_byte(a) != 0;
    return n;
}

void print_dispatch(const std::uint8_t* rdram) {
    std::printf("[audio] dispatch@0010:");
    for (std::uint32_t i = 0; i < 16; ++i) std::printf(" %04X", rsp_dmem_read_u16(0x010, 2 * i));
    std::printf("\n[audio] dispatch@036E:");
    for (std::uint32_t i = 0; i < 16; ++i) std::printf(" %04X", rsp_dmem_read_u16(0x36E, 2 * i));
    std::printf("\n[audio] constants C0=%08X C4=%08X commands:", rsp_dmem_read_u32(0x0C0, 0), rsp_dmem_read_u32(0x0C4, 0));
    const std::uint32_t list = state().command_list & 0x1FFFFFFFu;
    for (std::uint32_t i = 0; i < 8; ++i) std::printf(" %08X", word_at(rdram, list + 4 * i));
    std::printf("\n");
}

void dump_ucode(const std::uint8_t* rdram, std::uint32_t ucode_address) {
    const std::uint32_t base = ucode_address & 0x1FFFFFFFu;
    std::ofstream out("audio-ucode-runtime.bin", std::ios::binary);
    if (!out) return;
    for (std::uint32_t i = 0; i < 4096; ++i) {
        const std::uint32_t o = base + i;
        // Guest words are kept in host order, so byte o of the guest is found at o ^ 3. Offsets
        // beyond usable memory are written as zeros, which keeps the dump at 4096 bytes.
        const char b = o < kUsable ? static_cast<char>(rdram[o ^ 3u]) : '\0';
        out.put(b);
    }
    std::printf("[audio] dumped runtime ucode at %08X to audio-ucode-runtime.bin\n", ucode_address);
}

}  // namespace

std::size_t count_nonzero_guest_bytes(const std::uint8_t* rdram, std::uint32_t address, std::uint32_t count) {
    const std::uint32_t start = physical(address);
    std::size_t n = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Widened to 64 bits so that a large count can't wrap the offset around to the start of
        // memory; counting stops at the end of usable memory.
        const std::uint64_t o = std::uint64_t{start} + i;
        if (o >= kUsable) break;
        n += rdram[static_cast<std::uint32_t>(o) ^ 3u] != 0;
    }
    return n;
}

// Reads the command list recorded by the last audio task without changing guest memory. It follows
// just the commands that decide where loads and saves go, and its nonzero counts show memory as it
// is at the time of the call.
AudioCommandScan scan_audio_commands(const std::uint8_t* rdram, bool detailed) {
    AudioCommandScan scan;
    const TaskState& s = state();
    const std::uint32_t list = physical(s.command_list);
    std::uint32_t segments[16] = {};
    std::uint32_t dmem_in = 0, dmem_out = 0, count = 0;
    // Commands are 8 bytes each, so a shorter remainder at the end is ignored, and a size of 0
    // gives an empty scan.
    for (std::uint32_t pos = 0; pos + 8 <= s.command_list_size; pos += 8) {
        if (std::uint64_t{list} + pos + 8 > kUsable) break;
        const std::uint32_t w0 = word_at(rdram, list + pos);
        const std::uint32_t w1 = word_at(rdram, list + pos + 4);
        const std::uint32_t command = w0 >> 24;
        if (command < 16) ++scan.histogram[command];
        switch (command) {
            // Sets the base of one of 16 segments, which later transfer addresses refer to by
            // number.
            case 7: segments[(w1 >> 24) & 0xFu] = w1 & 0xFFFFFFu; break;
            case 8:
                // These settings stay in force until the next command 8, so one can serve several
                // transfers after it.
                dmem_in = w0 & 0xFFFFu;
                dmem_out = w1 >> 16;
                count = w1 & 0xFFFFu;
                break;
            case 4:
            case 6: {
                // Once the transfer table is full, further transfers are left out, though the
                // histogram goes on counting them.
                if (scan.transfer_count == std::size(scan.transfers)) break;
                // The top byte of w1 picks the segment and the low 24 bits are an offset into it.
                // With segment 2 at 0x100000, a w1 of 0x02000400 gives 0x100400.
                const std::uint32_t address = (segments[(w1 >> 24) & 0xFu] + (w1 & 0xFFFFFFu)) & 0x1FFFFFFFu;
                scan.transfers[scan.transfer_count++] = {command, address, command == 4 ? dmem_in : dmem_out, count,
                                                         count_nonzero_guest_bytes(rdram, address, count)};
                break;
            }
            default: break;
        }
    }
    if (detailed) {
        std::printf("[audio] ABI histogram:");
        for (std::size_t i = 0; i < 16; ++i) {
            if (scan.histogram[i] != 0) std::printf(" %zu=%u", i, scan.histogram[i]);
        }
        std::printf("\n");
        for (std::size_t i = 0; i < scan.transfer_count; ++i) {
            const AudioTransfer& t = scan.transfers[i];
            std::printf("[audio] %s[%zu] rdram=%08X dmem=%04X size=%u nonzero_before=%zu\n", t.command == 4 ? "LOAD" : "SAVE",
                        i, t.guest_address, t.dmem_address, t.size, t.nonzero_before);
        }
    }
    return scan;
}

void reset_audio_task_state() { state() = TaskState{}; }

}  // namespace zovi::shell

using zovi::shell::state;

RspMicrocodeFunction* host_get_rsp_microcode(const OSTask& task) {
    if (task.type != quelvo::kAudioTask) {
        std::fprintf(stderr, "RSP nao-grafico temporariamente ignorado (tipo %u)\n", task.type);
        return zovi::shell::skipped_task;
    }
    auto& s = state();
    // The function returned below receives only the memory pointer and the microcode address, so
    // the rest of what it needs is left in the shared state. A second audio task fetched before
    // the first has run would replace these values.
    s.command_list = task.data;
    s.command_list_size = task.data_size;
    s.data_image = task.ucode_data;
    if (!s.task_line_printed && zovi::shell::diagnostics_on()) {
        s.task_line_printed = true;
        std::printf("[audio] OSTask boot=%08X/%u ucode=%08X/%u data=%08X/%u commands=%08X/%u\n", task.ucode_boot,
                    task.ucode_boot_size, task.ucode, task.ucode_size, task.ucode_data, task.ucode_data_size, task.data,
                    task.data_size);
    }
    return host_run_audio_task;
}

RspExitReason host_run_audio_task(std::uint8_t* rdram, std::uint32_t ucode_address) {
    auto& s = state();
    // The data image again, as the console's boot code loads it.
    const std::uint32_t image = rsp_normalize_dram_address(s.data_image);
    // Copies a fixed 0xF80 bytes, whatever data size the task states, and leaves the last 128
    // bytes of the 4096-byte DMEM as they were.
    for (std::uint32_t i = 0; i < 0xF80; ++i) zovi::rsp_dmem_set_byte(i, guest::read_u8(rdram, image + i));

    const bool diagnostics = zovi::shell::diagnostics_on();
    // Has to follow the copy above, because it prints tables from DMEM. The flag is set only with
    // diagnostics on, so turning them on later still gives the one printout.
    if (diagnostics && !s.dispatch_printed) {
        s.dispatch_printed = true;
        zovi::shell::print_dispatch(rdram);
    }
    if (diagnostics && !s.ucode_dumped) {
        s.ucode_dumped = true;
        zovi::shell::dump_ucode(rdram, ucode_address);
    }
    ++s.tasks;
    const bool detailed = diagnostics && (s.tasks <= 8 || s.tasks % 120 == 0);
    // Runs before aspMain so that the counts in the scan describe memory before the task writes
    // its output.
    const zovi::shell::AudioCommandScan scan = zovi::shell::scan_audio_commands(rdram, detailed);

    const RspExitReason reason = aspMain(rdram, ucode_address);

    if (detailed) {
        for (std::size_t i = 0; i < scan.transfer_count; ++i) {
            const auto& t = scan.transfers[i];
            // Only saves write to guest memory, so only they are counted again; the two figures
            // show whether the task produced sound there.
            if (t.command != 6) continue;
            std::printf("[audio] SAVE[%zu] after nonzero=%zu/%u (before=%zu)\n", i,
                        zovi::shell::count_nonzero_guest_bytes(rdram, t.guest_address, t.size), t.size, t.nonzero_before);
        }
    }
    if (diagnostics && !s.result_printed) {
        s.result_printed = true;
        std::printf("[audio] aspMain result=%d commands_nonzero=%zu/%u dmem_nonzero=%zu/4096\n", static_cast<int>(reason),
                    zovi::shell::count_nonzero_guest_bytes(rdram, s.command_list, s.command_list_size), s.command_list_size,
                    zovi::shell::nonzero_dmem());
    }
    return reason;
}

namespace {

constexpr std::uint32_t kAudioRemaining = 0x125C48;

// Counts the call and tells whether to print it: calls 1 to 20 print, 21 to 119 don't, then 120,
// 240 and so on do. Callers test the diagnostics switch first, so calls made while it is off
// aren't counted.
bool every_120th_after_20(std::uint32_t& calls) {
    ++calls;
    return calls <= 20 || calls % 120 == 0;
}

}  // namespace

// Does real work besides tracing: it loads a page of audio data from the cartridge into the
// address window. The record in r4 holds the size at offset 4 and a page pointer at offset 8, the
// page holds its cartridge offset at 8, and r5 is the destination.
void hook_trace_audio_paging(std::uint8_t* rdram, GuestContext* ctx) {
    const auto record = static_cast<std::uint32_t>(ctx->r4);
    const auto dest = static_cast<std::uint32_t>(ctx->r5);
    if (!zovi::shell::in_guest_ranges(record)) return;
    const std::uint32_t size = zovi::shell::guest_word(rdram, record + 4);
    const std::uint32_t page = zovi::shell::guest_word(rdram, record + 8);
    // A page pointer outside guest memory gives 0, which the check below treats as having nothing
    // to load.
    const std::uint32_t rom = zovi::shell::in_guest_ranges(page) ? zovi::shell::guest_word(rdram, page + 8) : 0;
    if (dest < 0x400000u || dest > 0x8FFFFFu || size == 0 || rom == 0) return;
    // Cuts the copy at the end of the window: a destination of 0x8FF000 with a size of 0x2000
    // copies 0x1000 bytes. The check above ensures that the subtraction can't wrap.
    const std::uint32_t length = std::min(size, 0x900000u - dest);
    // Cartridge ROM starts at 0x10000000 in the console's physical address space, so the stored
    // offset is raised by that base.
    zovi::do_rom_dma(rdram, dest, rom + 0x10000000u, length);
    if (zovi::shell::diagnostics_on()) std::printf("[audio] page dest=%08X size=%08X rom=%08X\n", dest, length, rom);
}

void hook_trace_audio_decompress(std::uint8_t* rdram, GuestContext* ctx) {
    if (!zovi::shell::diagnostics_on()) return;
    if (!every_120th_after_20(state().decompress_calls)) return;
    std::printf("[rax] decomp remaining=%u v0=%08X\n", zovi::shell::word_at(rdram, kAudioRemaining),
                static_cast<std::uint32_t>(ctx->r2));
}

void hook_trace_audio_pcm(std::uint8_t* rdram, GuestContext* ctx) {
    const auto v0 = static_cast<std::uint32_t>(ctx->r2);
    int peak = 0;
    // Looks at the first 32 samples at the address in v0. A pointer outside guest memory leaves
    // the peak at 0 instead of being read.
    if (zovi::shell::in_guest_ranges(v0)) {
        for (std::uint32_t i = 0; i < 32; ++i) {
            const auto sample = static_cast<std::int16_t>(guest::read_u16(rdram, v0 + 2 * i));
            peak = std::max(peak, std::abs(static_cast<int>(sample)));
        }
    }
    if (!zovi::shell::diagnostics_on()) return;
    if (!every_120th_after_20(state().pcm_calls)) return;
    std::printf("[rax] pcm=%08X peak=%d remaining=%u\n", v0, peak, zovi::shell::word_at(rdram, kAudioRemaining));
}

void hook_trace_audio_open(std::uint8_t* rdram, GuestContext* ctx) {
    if (!zovi::shell::diagnostics_on()) return;
    auto& s = state();
    // Unlike the other traces this one stops for good after 20 calls, until the task state is
    // reset.
    if (s.open_calls >= 20) return;
    ++s.open_calls;
    const auto a0 = static_cast<std::uint32_t>(ctx->r4);
    std::uint32_t w[3] = {};
    if (zovi::shell::in_guest_ranges(a0)) {
        for (std::uint32_t i = 0; i < 3; ++i) w[i] = zovi::shell::guest_word(rdram, a0 + 4 * i);
    }
    std::printf("[rax] open header=%08X rate=%d w0=%08X w1=%08X w2=%08X\n", a0, static_cast<int>(static_cast<std::int32_t>(ctx->r5)),
                w[0], w[1], w[2]);
}

void hook_trace_audio_player(std::uint8_t* rdram, GuestContext* ctx) {
    if (!zovi::shell::diagnostics_on()) return;
    auto& s = state();
    const auto player = static_cast<std::uint32_t>(ctx->r16);
    const auto player_state = static_cast<std::uint32_t>(ctx->r3);
    // A change of state is printed at once and starts the count at 1. If the state then stays the
    // same, calls 2 to 8 print as well, and after that only every 240th does.
    if (player_state == s.last_player_state) {
        ++s.same_state_calls;
        if (s.same_state_calls > 8 && s.same_state_calls % 240 != 0) return;
    } else {
        s.same_state_calls = 1;
        s.last_player_state = player_state;
    }
    std::printf("[rax] player=%08X state=%u remaining=%u\n", player, player_state, zovi::shell::word_at(rdram, kAudioRemaining));
}
