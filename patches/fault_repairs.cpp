/*
 * Hooks that read guest registers and memory, put a bad value right in place, and log what they
 * found up to fixed caps. The indirect-call part works as a stack: one hook pushes the registers
 * that must survive before a call, and hook_check_call_abi pops that entry afterwards and
 * compares. Each push therefore needs one matching check on the same thread, or later comparisons
 * use the wrong entry. The other hooks stand alone and pass their result on through a register or
 * a guest word.
 */
#include "patches/fault_repairs.h"

#include <bit>
#include <cmath>
#include <cstdio>

#include "libzovi/src/base/code_registry.h"
#include "patches/guest_access.h"
#include "platform/env.h"
#include "quelvo/src/events.h"
#include "shell/patch_services.h"

namespace patches {
namespace {

// Entries below the smaller of depth and twelve hold data; depth itself may run higher, so test it
// before indexing.
struct CallTrace {
    std::uint32_t depth = 0;
    CallTraceEntry entries[kTraceEntries] = {};
};
thread_local CallTrace trace;

// Lines printed so far for each kind of message. They are not reset here, so a kind that reaches
// its cap stays silent for the rest of the run.
std::uint32_t unmapped_lines = 0, crash_reports = 0, abi_lines = 0, resource_summaries = 0, anim_lines = 0,
              si_lines = 0;

// Guest addresses without the 0x80000000 base that the repairs also accept as objects, besides
// those valid_guest_pointer takes.
bool in_window(std::uint32_t p) { return p >= 0x400000u && p <= 0x8FFFFFu; }

void push_entry(const GuestContext* ctx, std::uint32_t target, bool skipped) {
    if (trace.depth < kTraceEntries) {
        CallTraceEntry& e = trace.entries[trace.depth];
        // Relies on r16 to r22 lying next to each other in GuestContext, so s[0] to s[6] are s0 to
        // s6.
        const std::uint64_t* s = &ctx->r16;
        for (int i = 0; i < 7; ++i) e.words[i] = reg(s[i]);
        e.words[7] = target;
        e.words[8] = reg(ctx->r29);
        const std::uint32_t s5 = reg(ctx->r21);
        std::uint32_t type = 0xFFFFFFFFu;
        // The call type is s5 when that is below 16. Otherwise the entry below lends its type, so
        // a nested call made with s5 reused for a pointer still reports the type of its caller;
        // with neither, it stays 0xFFFFFFFF.
        if (s5 < 16) {
            type = s5;
        } else if (trace.depth > 0 && trace.entries[trace.depth - 1].words[9] < 16) {
            type = trace.entries[trace.depth - 1].words[9];
        }
        e.words[9] = type;
        e.skipped = skipped;
    }
    ++trace.depth;  // calls past the twelfth are counted, so their checks stay in step
}

// Widens a recorded 32-bit value as a 64-bit MIPS register holds it: 0x80001000 becomes
// 0xFFFFFFFF80001000. The check compares whole registers, so a plain zero extension would report
// false mismatches.
std::uint64_t sx(std::uint32_t v) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(v)));
}

void record_call(std::uint8_t* rdram, GuestContext* ctx, std::uint64_t slot) {
    const std::uint32_t target = reg(slot);
    if (target == 0) {
        // The game skips the call; its check still follows and takes this marker.
        push_entry(ctx, 0, true);
        return;
    }
    push_entry(ctx, target, false);
    record_guest_crash_context(rdram, ctx, 0x00414EA8, target);
}

// The handler address decides first, and the type only when the handler is not in the table.
// Handler 0x00296690 and type 1 both lead to 0x002964D0. A result of 0 means no replacement is
// known, as for type 2.
std::uint32_t stale_replacement(std::uint32_t handler, std::uint32_t type) {
    static constexpr std::uint32_t by_handler[][2] = {
        {0x00294E3C, 0x00294D60}, {0x00296118, 0x00295690}, {0x002964A0, 0x00296360}, {0x00296690, 0x002964D0},
        {0x00297038, 0x00296750}, {0x002973E0, 0x002972E0}, {0x0029FB64, 0x0029F190},
    };
    for (const auto& h : by_handler) {
        if (h[0] == handler) return h[1];
    }
    switch (type) {
        case 1: return 0x002964D0;
        case 3: return 0x002972E0;
        case 4: return 0x00295690;
        case 5: return 0x00296750;
        case 6: return 0x00294D60;
        case 7: return 0x00296360;
        default: return 0;
    }
}

}  // namespace

std::uint32_t indirect_call_depth() { return trace.depth; }
// The index must be below both the depth and kTraceEntries; it is not checked here.
const CallTraceEntry& indirect_call_entry(std::uint32_t index) { return trace.entries[index]; }

}  // namespace patches

using namespace patches;

void push_indirect_call_trace(const GuestContext* ctx, std::uint32_t target) { push_entry(ctx, target, false); }

// The entry is pushed before the lookup, so a crash report for an unmapped target can already show
// this call in the trace.
void hook_check_indirect_call(std::uint8_t* rdram, GuestContext* ctx) {
    const std::uint32_t target = reg(ctx->r2);
    push_indirect_call_trace(ctx, target);
    record_guest_crash_context(rdram, ctx, 0x002949A4, target);
    if (find_guest_function(target) != nullptr) return;
    if (unmapped_lines < 40) {
        ++unmapped_lines;
        std::fprintf(stderr,
                     "[jalr] unmapped %08X a0=%08X a1=%08X a2=%08X at=%08X s0=%08X s1=%08X s2=%08X s3=%08X s5=%08X\n",
                     target, reg(ctx->r4), reg(ctx->r5), reg(ctx->r6), reg(ctx->r1), reg(ctx->r16), reg(ctx->r17),
                     reg(ctx->r18), reg(ctx->r19), reg(ctx->r21));
    }
    if (crash_reports < 8) {
        ++crash_reports;
        print_guest_crash_report("unmapped jalr", rdram, ctx, 0x002949A4, target);
    }
}

void hook_record_call_via_v0(std::uint8_t* rdram, GuestContext* ctx) { record_call(rdram, ctx, ctx->r2); }
void hook_record_call_via_v1(std::uint8_t* rdram, GuestContext* ctx) { record_call(rdram, ctx, ctx->r3); }

// Pops one entry and compares s0 to s3, s5 and sp with it; s4 and s6 are recorded but not
// compared. In the printed line the left value is the register after the call and the right one
// the value before it.
void hook_check_call_abi(std::uint8_t*, GuestContext* ctx) {
    if (trace.depth == 0) return;
    --trace.depth;
    // With thirteen calls open, depth drops from 13 to 12 and this returns; the next check drops
    // it to 11 and reads the last recorded entry.
    if (trace.depth >= kTraceEntries) return;  // a call past the twelfth: nothing was recorded
    const CallTraceEntry& e = trace.entries[trace.depth];
    if (e.skipped) return;
    const std::uint32_t* w = e.words;
    if (ctx->r16 == sx(w[0]) && ctx->r17 == sx(w[1]) && ctx->r18 == sx(w[2]) && ctx->r19 == sx(w[3]) &&
        ctx->r21 == sx(w[5]) && ctx->r29 == sx(w[8])) {
        return;
    }
    if (abi_lines >= 100) return;
    ++abi_lines;
    std::fprintf(stderr, "[jalr] abi s0=%08X->%08X s1=%08X->%08X s5=%08X->%08X sp=%08X->%08X type=%u target=%08X\n",
                 reg(ctx->r16), w[0], reg(ctx->r17), w[1], reg(ctx->r21), w[5], reg(ctx->r29), w[8], w[9], w[7]);
}

// The object holds its function at +4, its handler at +8 and its type at +16. The function is
// replaced only when it has no translated code and the replacement has some; otherwise the object
// stays untouched.
void hook_repair_stale_function_pointer(std::uint8_t* rdram, GuestContext* ctx) {
    const std::uint32_t object = reg(ctx->r16);
    if (!valid_guest_pointer(object) && !in_window(object)) return;
    if (find_guest_function(word(rdram, object + 4)) != nullptr) return;
    const std::uint32_t replacement = stale_replacement(word(rdram, object + 8), word(rdram, object + 16));
    if (replacement == 0 || find_guest_function(replacement) == nullptr) return;
    put_word(rdram, object + 4, replacement);
}

void hook_relocate_particle(std::uint8_t* rdram, GuestContext* ctx) {
    const std::uint32_t inner = reg(ctx->r2), particle = reg(ctx->r16);
    std::uint32_t moved = inner;
    // Both ranges map into the window that starts at 0x400000: 0xB00000 - 0x700000 and 0x14A070 +
    // 0x2B5F90 each give 0x400000. Other addresses pass unchanged.
    if (inner >= 0xB00000u && inner <= 0xB7FFFFu) {
        moved = inner - 0x700000u;
    } else if (inner >= 0x14A070u && inner <= 0x1BFA6Fu) {
        moved = inner + 0x2B5F90u;
    }
    if (moved != inner) {
        std::fprintf(stderr, "[fx] relocate particle inner %08X -> %08X object=%08X\n", inner, moved, particle);
        // The particle's own pointer is corrected too, so later reads of it find the moved
        // address; the register is set even when the particle cannot be written.
        if (valid_guest_pointer(particle) || in_window(particle)) put_word(rdram, particle + 20, moved);
        set_reg(ctx->r2, moved);
    }
    // Runs on every path and after r2 was updated, so s2 points 20 bytes into the relocated block.
    set_reg(ctx->r18, reg(ctx->r2) + 20);
}

// Compares 16 entries of 8 bytes with the stored contents and writes both words of an entry when
// either differs. The frame boundary hook calls this, so damage lasts until the next boundary at
// most.
void hook_repair_resource_table(std::uint8_t* rdram, GuestContext*) {
    std::uint32_t restored = 0;
    for (std::uint32_t i = 0; i < kResourceEntries; ++i) {
        const std::uint32_t at = kResourceTable + 8 * i;
        const std::uint32_t value = global_word(rdram, at), flags = global_word(rdram, at + 4);
        const std::uint32_t* good = kResourceTableContents[i];
        if (value == good[0] && flags == good[1]) continue;
        if (restored < 8) {
            std::fprintf(stderr, "[res] table[%u] was %08X flags=%08X, ROM %08X flags=%08X\n", i, value, flags, good[0],
                         good[1]);
        }
        put_global_word(rdram, at, good[0]);
        put_global_word(rdram, at + 4, good[1]);
        ++restored;
    }
    if (restored > 0 && resource_summaries < 24) {
        ++resource_summaries;
        std::fprintf(stderr, "[res] restored %u smashed D_800AD080 slot(s)\n", restored);
    }
}

// The comparison is signed: 1, 0 and 0xFFFFFFFF (-1) become 0, while 2 and above pass.
void hook_clamp_v0_below_two(std::uint8_t*, GuestContext* ctx) {
    if (static_cast<std::int32_t>(reg(ctx->r2)) < 2) set_reg(ctx->r2, 0);
}

// The time arrives as float bits in a1. NaN and infinities fail the finite test, -100 and 10000
// still pass, and everything else becomes 0, whose bits are also 0.0f.
void hook_sanitize_anim_time(std::uint8_t*, GuestContext* ctx) {
    const std::uint32_t bits = reg(ctx->r5);
    const float t = std::bit_cast<float>(bits);
    if (std::isfinite(t) && t >= -100.0f && t <= 10000.0f) return;
    if (anim_lines < 24) {
        ++anim_lines;
        std::fprintf(stderr, "[anim:sanitize] actor anim time non-finite/extreme: %f (bits=%08X) -> clamped to 0.0f\n",
                     static_cast<double>(t), bits);
    }
    set_reg(ctx->r5, 0);
}

void hook_skip_pak_screen(std::uint8_t* rdram, GuestContext* ctx) {
    static const bool show = platform::env_is_on("VORNAK2_SHOW_PAK_SCREEN");
    const std::uint32_t screen = reg(ctx->r4);
    if (show || !valid_guest_pointer(screen) || !valid_guest_pointer(screen + 0x23FD0)) return;
    const float unit = global_real(rdram, 0x800A9DE4);
    if (!std::isfinite(unit)) return;
    // Puts the screen's timer one past four units: a unit of 30 gives 121.
    put_real(rdram, screen + 0x23FD0, 4.0f * unit + 1.0f);
}

void hook_replace_si_dma(std::uint8_t* rdram, GuestContext* ctx) {
    const std::uint32_t direction = reg(ctx->r4), block = reg(ctx->r5);
    // A block outside guest memory is neither walked nor shown; the game still gets its message.
    const bool valid = valid_guest_pointer(block) && valid_guest_pointer(block + 63);
    // Only a read needs an answer. Each command in the 64-byte block starts with a send length and
    // a receive length, and setting bit 7 of the receive length reports that no device responded.
    if (valid && direction == 0) {
        std::uint32_t offset = 0;
        // Stops at 63 because the receive length is read at offset + 1, which must stay inside the
        // block.
        while (offset < 63) {
            const std::uint8_t t = guest::read_u8(rdram, block + offset);
            if (t == 0xFE) break;
            if (t == 0x00 || t == 0xFD || t == 0xFF) {
                ++offset;
                continue;
            }
            const std::uint8_t r = guest::read_u8(rdram, block + offset + 1);
            guest::write_u8(rdram, block + offset + 1, static_cast<std::uint8_t>((r & 0x3Fu) | 0x80u));
            // Steps over both length bytes and both data areas, using the receive length from
            // before the mark: lengths 1 and 4 turn the 4 into 0x84 and advance 7 bytes.
            offset += 2u + (t & 0x3Fu) + (r & 0x3Fu);
        }
    }
    if (valid && si_lines < 40) {
        ++si_lines;
        std::printf("[si:dma] #%u %s addr=0x%08X block=", si_lines, direction == 0 ? "read " : "write", block);
        for (std::uint32_t i = 0; i < 12; ++i) std::printf("%02X ", guest::read_u8(rdram, block + i));
        std::printf("\n");
        std::fflush(stdout);
    }
    // Sent for writes and invalid blocks as well, since a game thread waiting for the transfer
    // would otherwise not wake; the 0 in v0 reports success.
    quelvo::send_si_message();
    set_reg(ctx->r2, 0);
}
