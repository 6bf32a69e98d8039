// The cadence holds: under a unique cadence, per-frame steps of the game's counters and timers are
// undone or scaled so that they still advance at 30 Hz (15 Hz in cinematics where a hold says so).
// Under the "original" cadence every hold leaves registers and memory as the game left them.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "libzovi/src/base/guest_memory.h"
#include "patches/clock.h"

namespace patches {

using TimerMap = std::unordered_map<std::uint32_t, TickAccumulator>;

// The guest has just applied `step` (+1 or -1) to a per-object counter in v0 and stores v0 after
// the patch: between 30 Hz ticks the step is undone; a decrementing timer that runs out on a tick
// loses its entry.
void hold_object_timer(GuestContext* ctx, std::uint32_t key, TimerMap& map, std::int32_t step);

// The cinema skip and rebuild counts since the last take (read and reset atomically).
std::uint32_t take_cinema_skip_count();
std::uint32_t take_cinema_rebuild_count();

// float(value) x factor truncated, saturated to the unsigned 32-bit range.
std::uint32_t scale_by_factor(std::uint32_t value, float factor);

}  // namespace patches

void hook_hold_timer_243170(std::uint8_t* rdram, GuestContext* ctx);
void hook_hold_timer_21B95C(std::uint8_t* rdram, GuestContext* ctx);
void hook_hold_timer_21F7F4(std::uint8_t* rdram, GuestContext* ctx);
void hook_hold_timer_245848(std::uint8_t* rdram, GuestContext* ctx);
void hook_hold_timer_272EC4(std::uint8_t* rdram, GuestContext* ctx);
void hook_hold_timer_25C5F8(std::uint8_t* rdram, GuestContext* ctx);
void hook_hold_timer_shared_a0(std::uint8_t* rdram, GuestContext* ctx);
void hook_hold_timer_233BD4(std::uint8_t* rdram, GuestContext* ctx);

void hook_hold_6d20_counter(std::uint8_t* rdram, GuestContext* ctx);
void hook_hold_v0_counter_30hz(std::uint8_t* rdram, GuestContext* ctx);
void hook_hold_6d1b_dirty(std::uint8_t* rdram, GuestContext* ctx);

void hook_scale_a1_by_frame(std::uint8_t* rdram, GuestContext* ctx);
void hook_scale_t0_by_frame(std::uint8_t* rdram, GuestContext* ctx);
void hook_scale_counter_step(std::uint8_t* rdram, GuestContext* ctx);
void hook_scale_f0_by_frame(std::uint8_t* rdram, GuestContext* ctx);
void hook_scale_f3_by_frame(std::uint8_t* rdram, GuestContext* ctx);

void hook_explosion_hold_a(std::uint8_t* rdram, GuestContext* ctx);
void hook_explosion_hold_b(std::uint8_t* rdram, GuestContext* ctx);
void hook_explosion_hold_c(std::uint8_t* rdram, GuestContext* ctx);

void hook_last_position_hold(std::uint8_t* rdram, GuestContext* ctx);
void hook_swoosh_rate(std::uint8_t* rdram, GuestContext* ctx);
