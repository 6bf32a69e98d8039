/*
 * Each host thread keeps its own copy of the last guest context handed to it, and a crash report
 * refreshes that copy before printing. Addresses become readable by walking down, one word at a
 * time, until the function registry knows the result. The report does this for pc, the target and
 * r31, dumps the registers, then scans upwards from the stack pointer for values just past a
 * function start. Recording touches only thread-local state, while a full report holds one
 * process-wide mutex.
 */
#include "libzovi/src/base/guest_crash.h"

#include <cstdio>
#include <mutex>

#include "libzovi/src/base/code_registry.h"

namespace zovi {
namespace {

thread_local GuestCrashContext crash_context;

// Allocated once and never destroyed, so a thread that reports while the process is exiting still
// finds a live mutex.
std::mutex& report_mutex() {
    static std::mutex* m = new std::mutex();
    return *m;
}

constexpr std::uint32_t kNearestReach = 0x10000;
constexpr std::uint32_t kReturnAddressReach = 0x2000;
constexpr std::uint32_t kStackScanBytes = 0x180;
constexpr int kMaxReturnAddresses = 16;

bool in_stack_range(std::uint32_t address) {
    return (address >= 0x80000000u && address <= 0x807FFFFCu) || (address >= 0x200000u && address <= 0x8FFFFCu);
}

// The nearest registered function at or below the word's address within the reach, or 0.
std::uint32_t nearest_function(std::uint32_t word, std::uint32_t& distance) {
    const std::uint32_t c = word & ~3u;
    // The d <= c test ends the walk at address 0 instead of wrapping below it. With a function
    // registered at 0x80001200, the word 0x80001236 aligns to 0x80001234 and gives distance 0x34.
    // When nothing is found, distance keeps its old value.
    for (std::uint32_t d = 0; d <= kNearestReach && d <= c; d += 4) {
        if (find_guest_function(c - d) != nullptr) {
            distance = d;
            return c - d;
        }
    }
    return 0;
}

}  // namespace

const GuestCrashContext& current_guest_crash_context() { return crash_context; }

}  // namespace zovi

using zovi::crash_context;

void record_guest_crash_context(std::uint8_t* rdram, const GuestContext* ctx, std::uint32_t pc, std::uint32_t target) {
    if (ctx == nullptr) return;
    crash_context.valid = true;
    crash_context.rdram = rdram;
    crash_context.ctx = *ctx;
    crash_context.pc = pc;
    crash_context.target = target;
}

void print_nearest_function(const char* label, std::uint32_t value) {
    const std::uint32_t a = value & ~3u;
    for (std::uint32_t d = 0; d <= a && d <= zovi::kNearestReach; d += 4) {
        if (find_guest_function(a - d) == nullptr) continue;
        if (a - d == 0) break;
        std::fprintf(stderr, "[guest-crash] %s=%08X nearest=func_%08X+0x%X\n", label, value, a - d, d);
        return;
    }
    std::fprintf(stderr, "[guest-crash] %s=%08X nearest=<none within 0x10000>\n", label, value);
}

void print_guest_registers(const GuestContext& ctx) {
    // Indexing from r0 relies on r0 to r31 lying back to back in the record; only the low 32 bits
    // of each are printed.
    const std::uint64_t* r = &ctx.r0;
    for (int row = 0; row < 8; ++row) {
        const int i = row * 4;
        std::fprintf(stderr, "[guest-crash] r%02d=%08X r%02d=%08X r%02d=%08X r%02d=%08X\n", i,
                     static_cast<std::uint32_t>(r[i]), i + 1, static_cast<std::uint32_t>(r[i + 1]), i + 2,
                     static_cast<std::uint32_t>(r[i + 2]), i + 3, static_cast<std::uint32_t>(r[i + 3]));
    }
    std::fprintf(stderr, "[guest-crash] hi=%08X lo=%08X status=%08X\n", static_cast<std::uint32_t>(ctx.hi),
                 static_cast<std::uint32_t>(ctx.lo), ctx.status);
}

void print_guest_crash_report(const char* reason, std::uint8_t* rdram, const GuestContext* ctx, std::uint32_t pc,
                              std::uint32_t target) {
    using namespace zovi;
    if (ctx == nullptr) return;
    record_guest_crash_context(rdram, ctx, pc, target);
    std::lock_guard lock(report_mutex());
    std::fprintf(stderr, "\n[guest-crash] VORNAK 2 HYBRID CRASH REPORT\n");
    std::fprintf(stderr, "[guest-crash] reason=%s\n", reason != nullptr ? reason : "unknown");
    print_nearest_function("pc", pc);
    print_nearest_function("bad/target", target);
    print_nearest_function("ra", static_cast<std::uint32_t>(ctx->r31));
    print_guest_registers(*ctx);

    if (rdram != nullptr) {
        const auto r29 = static_cast<std::uint32_t>(ctx->r29);
        const std::uint32_t sp = r29 & ~3u;
        const bool usable = ((r29 & 0x80000000u) != 0 && sp <= 0x807FFFFCu) || (r29 >= 0x200000u && sp <= 0x8FFFFCu);
        if (!usable) {
            std::fprintf(stderr, "[guest-crash] stack unavailable: sp=%08X\n", sp);
        } else {
            std::fprintf(stderr, "[guest-crash] probable guest return addresses from sp=%08X:\n", sp);
            int lines = 0;
            for (std::uint32_t o = 0; o < kStackScanBytes && lines < kMaxReturnAddresses; o += 4) {
                const std::uint32_t at = sp + o;
                // A stack pointer near the top ends the scan early: from 0x807FFFF0 four words are
                // read, then 0x80800000 stops it.
                if (!in_stack_range(at)) break;
                const std::uint32_t w = guest::read_u32(rdram, at);
                std::uint32_t distance = 0;
                const std::uint32_t f = nearest_function(w, distance);
                // Stack words can be plain data, so a match needs a function start within 0x2000
                // bytes, tighter than the 0x10000 searched. Skipped words do not count towards the
                // 16 printed lines.
                if (f == 0 || distance > kReturnAddressReach) continue;
                std::fprintf(stderr, "[guest-crash]   sp+0x%03X %08X -> func_%08X+0x%X\n", o, w, f, distance);
                ++lines;
            }
            if (lines == 0) std::fprintf(stderr, "[guest-crash]   <no plausible return addresses>\n");
        }
    }
    std::fprintf(stderr, "[guest-crash] END REPORT\n\n");
    std::fflush(stderr);
}
