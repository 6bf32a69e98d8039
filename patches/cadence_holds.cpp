/*
 * Keeps per-frame game logic from running too fast at the unique cadences by editing guest
 * registers where each hook is called. A hook either holds a step, undoing it until a
 * TickAccumulator admits one, or scales it by the frame factor. The hold state lives here from
 * call to call, mostly in maps keyed by guest object address. Integer and hold hooks change
 * registers only under unique cadence; float scaling goes by the factor alone.
 */
#include "patches/cadence_holds.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

#include "patches/frame_cadence.h"
#include "patches/guest_access.h"
#include "platform/env.h"

namespace patches {
namespace {

std::atomic<std::uint32_t> skip_count{0}, rebuild_count{0};

bool explosion_holds_on() {
    static const bool off = platform::env_is_on("VORNAK2_NO_EXPLOSION_HOLD");
    return !off && unique_cadence();
}

// The last positions of one object as raw register words. Only the first size slots are in use,
// and index points at the oldest of them, which is the next to be replaced.
struct LastPositions {
    std::uint32_t ring[7][3] = {};
    std::uint32_t size = 0, index = 0;
    bool primed = false;
};

}  // namespace

// On entry r2 already holds the stepped timer, so holding means taking the step back: a countdown
// from 10 arrives as 9 with step -1 and leaves as 10. The step must match the guest's own, since
// the wrong sign would double the change instead of cancelling it.
void hold_object_timer(GuestContext* ctx, std::uint32_t key, TimerMap& map, std::int32_t step) {
    if (!unique_cadence() || !valid_guest_pointer(key)) return;
    const auto entry = map.try_emplace(key).first;
    const std::uint32_t v0 = reg(ctx->r2);
    if (!entry->second.advance(30.0f, false)) {
        set_reg(ctx->r2, v0 - static_cast<std::uint32_t>(step));
        return;
    }
    // A countdown that was let through to zero or below is finished; dropping its entry makes a
    // later timer on the same key start with a fresh accumulator.
    if (step == -1 && static_cast<std::int32_t>(v0) <= 0) map.erase(entry);
}

// Reading and clearing in one exchange loses no count added in between.
std::uint32_t take_cinema_skip_count() { return skip_count.exchange(0); }
std::uint32_t take_cinema_rebuild_count() { return rebuild_count.exchange(0); }

// Truncates toward zero, so 5 at factor 0.5 gives 2 and 1 gives 0. The negated comparison also
// sends a NaN product to 0, and 2^32 or more saturates.
std::uint32_t scale_by_factor(std::uint32_t value, float factor) {
    const float product = std::trunc(static_cast<float>(value) * factor);
    // The factor comes from a guest word: keep the conversion inside the register's range.
    if (!(product > 0.0f)) return 0;
    if (product >= 4294967296.0f) return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(product);
}

}  // namespace patches

using namespace patches;

namespace {

// One map per hook, so an object address met by two hooks keeps separate accumulators.
TimerMap timers_243170, timers_21B95C, timers_21F7F4, timers_245848, timers_272EC4, timers_25C5F8, timers_shared_a0,
    timers_233BD4;
TickAccumulator counter_6d20, countdown_30hz;
TimerMap explosions_a, explosions_b, explosions_c;
std::unordered_map<std::uint32_t, LastPositions> last_positions;
std::unordered_map<std::uint32_t, std::uint32_t> swoosh_frames;

struct SwooshLine {
    bool based = false;
    std::uint64_t base = 0;
    std::uint64_t adds = 0, skips = 0;
} swoosh_line;

void scale_register(std::uint8_t* rdram, std::uint64_t& slot) {
    if (!unique_cadence()) return;
    const float factor = get_frame_factor(rdram);
    // Skipping factor 1 keeps large values exact, since a float cannot hold every integer above
    // 2^24.
    if (factor != 1.0f) set_reg(slot, scale_by_factor(reg(slot), factor));
}

void scale_float_register(std::uint8_t* rdram, GuestContext* ctx, unsigned n) {
    const float factor = get_frame_factor(rdram);
    const float value = freg(ctx, n);
    if (factor != 1.0f && std::isfinite(value)) set_freg(ctx, n, value * factor);
}

}  // namespace

void hook_hold_timer_243170(std::uint8_t*, GuestContext* ctx) {
    hold_object_timer(ctx, reg(ctx->r17), timers_243170, +1);
}
void hook_hold_timer_21B95C(std::uint8_t*, GuestContext* ctx) {
    hold_object_timer(ctx, reg(ctx->r16), timers_21B95C, -1);
}
void hook_hold_timer_21F7F4(std::uint8_t*, GuestContext* ctx) {
    hold_object_timer(ctx, reg(ctx->r19), timers_21F7F4, -1);
}
void hook_hold_timer_245848(std::uint8_t*, GuestContext* ctx) {
    hold_object_timer(ctx, reg(ctx->r16), timers_245848, -1);
}
void hook_hold_timer_272EC4(std::uint8_t*, GuestContext* ctx) {
    hold_object_timer(ctx, reg(ctx->r17), timers_272EC4, -1);
}
void hook_hold_timer_25C5F8(std::uint8_t*, GuestContext* ctx) {
    hold_object_timer(ctx, reg(ctx->r16), timers_25C5F8, +1);
}
void hook_hold_timer_shared_a0(std::uint8_t*, GuestContext* ctx) {
    hold_object_timer(ctx, reg(ctx->r4), timers_shared_a0, -1);
}
void hook_hold_timer_233BD4(std::uint8_t*, GuestContext* ctx) {
    hold_object_timer(ctx, reg(ctx->r16), timers_233BD4, +1);
}

void hook_hold_6d20_counter(std::uint8_t*, GuestContext* ctx) {
    static const bool off = platform::env_is_on("VORNAK2_NO_6D20_LEFTOVER");
    if (!unique_cadence() || off) return;
    if (!counter_6d20.advance(hold_rate(), true)) set_reg(ctx->r2, reg(ctx->r2) - 1);
}

void hook_hold_v0_counter_30hz(std::uint8_t*, GuestContext* ctx) {
    if (!unique_cadence()) return;
    if (!countdown_30hz.advance(30.0f, true)) set_reg(ctx->r2, reg(ctx->r2) + 1);
}

// Makes r2 and r3 differ when they are equal, so the guest's comparison comes out as changed. The
// counts are taken first and so record the guest's own result, even when the hold is switched off.
void hook_hold_6d1b_dirty(std::uint8_t*, GuestContext* ctx) {
    const std::uint32_t v0 = reg(ctx->r2), v1 = reg(ctx->r3);
    if (!cinema_active()) return;
    if (v0 != v1) {
        rebuild_count.fetch_add(1);
    } else {
        skip_count.fetch_add(1);
    }
    static const bool off = platform::env_is_on("VORNAK2_NO_6D1B_DIRTY");
    // Flipping the lowest bit guarantees a difference: 6 in both registers becomes 7 against 6.
    if (unique_cadence() && !off && v0 == v1) set_reg(ctx->r2, v1 ^ 1u);
}

void hook_scale_a1_by_frame(std::uint8_t* rdram, GuestContext* ctx) { scale_register(rdram, ctx->r5); }
void hook_scale_t0_by_frame(std::uint8_t* rdram, GuestContext* ctx) { scale_register(rdram, ctx->r8); }

void hook_scale_counter_step(std::uint8_t* rdram, GuestContext* ctx) {
    if (!unique_cadence()) return;
    const std::uint32_t base = reg(ctx->r18), v0 = reg(ctx->r2);
    // r2 arrives with the r18 step already added, so this swaps the full step for the scaled one.
    // With step 4, r2 at 104 and factor 0.5, the result is 2 + 104 - 4 = 102. Unsigned wraparound
    // keeps the sum right when r2 is below the step.
    set_reg(ctx->r2, scale_by_factor(base, get_frame_factor(rdram)) + v0 - base);
}

void hook_scale_f0_by_frame(std::uint8_t* rdram, GuestContext* ctx) { scale_float_register(rdram, ctx, 0); }
void hook_scale_f3_by_frame(std::uint8_t* rdram, GuestContext* ctx) { scale_float_register(rdram, ctx, 3); }

void hook_explosion_hold_a(std::uint8_t* rdram, GuestContext* ctx) {
    const std::uint32_t object = reg(ctx->r16);
    if (!explosion_holds_on() || !valid_guest_pointer(object)) return;
    const float timer = freg(ctx, 1);
    const float increment = global_real(rdram, kFrameIncrement);
    const float size = real(rdram, object + 12);
    const float limit = 0.75f * (cinema_active() ? 1.0f : 0.5f);
    if (!std::isfinite(timer) || timer > 0.0f || !std::isfinite(increment) || !(increment > 0.0f)) return;
    if (std::isfinite(size) && size >= limit) return;
    if (explosions_a[object].advance(hold_rate(), true)) return;
    set_freg(ctx, 1, increment);
    // The object's copy must match the register, or the next read from memory would see the old
    // timer.
    put_real(rdram, object + 8, increment);
}

void hook_explosion_hold_b(std::uint8_t*, GuestContext* ctx) {
    const std::uint32_t object = reg(ctx->r16);
    if (!explosion_holds_on() || !valid_guest_pointer(object) || reg(ctx->r2) != 1) return;
    const auto entry = explosions_b.try_emplace(object).first;
    // Once the accumulator admits the step, r2 stays 1 and the entry goes, so the next hold on
    // this object starts afresh. Until then r2 is put back to 2 and f1 to zero.
    if (entry->second.advance(hold_rate(), false)) {
        explosions_b.erase(entry);
        return;
    }
    set_freg(ctx, 1, 0.0f);
    set_reg(ctx->r2, 2);
}

void hook_explosion_hold_c(std::uint8_t* rdram, GuestContext* ctx) {
    const std::uint32_t object = reg(ctx->r16);
    if (!explosion_holds_on() || !valid_guest_pointer(object)) return;
    const auto entry = explosions_c.try_emplace(object).first;
    if (entry->second.advance(hold_rate(), false)) {
        explosions_c.erase(entry);
        return;
    }
    // Until a step is due, r12 gets the halfword still in memory. It is read as signed, so 0x8000
    // and above count as negative and are left alone, as are 0 and 1.
    const std::int16_t old = static_cast<std::int16_t>(guest::read_u16(rdram, object + 296));
    if (old > 1) set_reg(ctx->r12, static_cast<std::uint32_t>(static_cast<std::int32_t>(old)));
}

// Replaces the position in r9 to r11 with the one from n calls earlier for the same object.
void hook_last_position_hold(std::uint8_t* rdram, GuestContext* ctx) {
    static const bool off = platform::env_is_on("VORNAK2_NO_LASTPOS_HOLD");
    const std::uint32_t object = reg(ctx->r20);
    if (!unique_cadence() || off || !valid_guest_pointer(object)) return;
    const float d = 2.0f * (get_cadence_mode() == 2 ? 0.125f : 0.25f);
    if (d <= 0.0f || d >= 0.999f) return;
    const long e = std::lround(1.0f / d);
    if (e - 1 <= 0) return;
    // Mode 2 gives d = 0.25, e = 4 and n = 3; otherwise d = 0.5, e = 2 and n = 1. The cap of 7 is
    // the ring's capacity.
    const std::uint32_t n = static_cast<std::uint32_t>(std::min(e - 1, 7L));

    const float speed = real(rdram, object + 284);
    const float increment = global_real(rdram, kFrameIncrement);
    const bool reset =
        !std::isfinite(speed) || (std::isfinite(increment) && increment > 0.0f && 1.5f * increment >= speed);
    LastPositions& p = last_positions[object];
    const std::uint32_t current[3] = {reg(ctx->r9), reg(ctx->r10), reg(ctx->r11)};
    // A changed n, as after a mode switch, also refills the ring, because its old order no longer
    // fits. Filling every slot with the current position means the next n calls return that
    // position, never zeros.
    if (reset || !p.primed || p.size != n) {
        p.size = n;
        p.index = 0;
        p.primed = true;
        for (std::uint32_t i = 0; i < n; ++i) {
            for (int k = 0; k < 3; ++k) p.ring[i][k] = current[k];
        }
        return;
    }
    std::uint32_t* slot = p.ring[p.index];
    // The oldest position must be saved before its slot is overwritten. With n = 3 and a ring
    // filled at P0, calls with P1, P2 and P3 return P0, and P4 returns P1.
    const std::uint32_t old[3] = {slot[0], slot[1], slot[2]};
    for (int k = 0; k < 3; ++k) slot[k] = current[k];
    p.index = (p.index + 1) % n;
    set_reg(ctx->r9, old[0]);
    set_reg(ctx->r10, old[1]);
    set_reg(ctx->r11, old[2]);
}

// Lets each owner add once per frame boundary count; further calls in the same frame get r16 = 0.
void hook_swoosh_rate(std::uint8_t*, GuestContext* ctx) {
    const std::uint32_t owner = reg(ctx->r5);
    if (!unique_cadence() || !valid_guest_pointer(owner)) return;
    std::uint32_t& frame = swoosh_frames[owner];
    const std::uint32_t now_frame = frame_boundary_count();
    if (frame == now_frame) {
        set_reg(ctx->r16, 0);
        ++swoosh_line.skips;
    } else {
        frame = now_frame;
        ++swoosh_line.adds;
    }
    if (!diagnostics_on()) return;
    const std::uint64_t now = clock_ns();
    if (!swoosh_line.based) {
        swoosh_line.based = true;
        swoosh_line.base = now;
    }
    const double elapsed = static_cast<double>(now - swoosh_line.base) / 1e9;
    // Waiting a full second also keeps the divisions below away from zero.
    if (elapsed < 1.0) return;
    std::fprintf(stderr, "[swoosh] add=%.1f/s skip=%.1f/s\n", static_cast<double>(swoosh_line.adds) / elapsed,
                 static_cast<double>(swoosh_line.skips) / elapsed);
    swoosh_line.adds = swoosh_line.skips = 0;
    swoosh_line.base = now;
}
