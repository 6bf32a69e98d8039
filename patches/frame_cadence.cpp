/*
 * Turns wall-clock time into the frame increment the game steps by, where 1.0 stands for a
 * fifteenth of a second. hook_engine_rate_report first stores the cinema flag and then updates the
 * increment; hook_frame_tick updates it again, and hook_frame_boundary holds the tick count at one
 * and runs the per-frame repairs. The flag from the last report steers the boundary hook, the
 * frame factor and the hold rate. Under the original cadence the game's own ticks and increment
 * are left alone.
 */
#include "patches/frame_cadence.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "config/settings.h"
#include "patches/clock.h"
#include "patches/fault_repairs.h"
#include "patches/guest_access.h"
#include "platform/env.h"
#include "patches/view_input.h"
#include "shell/patch_services.h"

namespace patches {
namespace {

bool cinema = false;
std::uint32_t boundary_count = 0;

// The frame increment clock, owned by the game thread.
struct IncrementClock {
    // False until the first update, and again after a cadence change, so the next increment is
    // nominal rather than measured across the gap.
    bool started = false;
    std::uint64_t last = 0;
    float last_increment = 0.125f;
    std::uint32_t seen_generation = 0;
    bool unique120_line = false;
} increment_clock;

// The current one-second window of the rate report: updates counted and the time it began.
struct EngineRateLine {
    bool based = false;
    std::uint64_t calls = 0;
    std::uint64_t base = 0;
} engine_line;

// The increment of one ideal frame: 15/120 = 0.125 in mode 2, 15/60 = 0.25 otherwise.
float nominal_increment() { return get_cadence_mode() == 2 ? 0.125f : 0.25f; }

void engine_rate_line(const std::uint8_t* rdram) {
    const std::uint64_t now = clock_ns();
    if (!engine_line.based) {
        engine_line.based = true;
        engine_line.base = now;
    }
    ++engine_line.calls;
    const double elapsed = static_cast<double>(now - engine_line.base) / 1e9;
    if (elapsed < 1.0) return;
    // The clamp affects only the printed number, not the game's word.
    const std::int32_t ticks = std::clamp(static_cast<std::int32_t>(global_word(rdram, kFrameTicks)), 1, 12);
    std::fprintf(stderr, "[fps:engine] updates=%.1f/s ticks=%d increment=%.4f refresh=%.2f cinema=%d mode=%s\n",
                 static_cast<double>(engine_line.calls) / elapsed, ticks,
                 static_cast<double>(global_real(rdram, kFrameIncrement)),
                 static_cast<double>(global_real(rdram, kRefreshRate)), cinema ? 1 : 0,
                 cadence_mode_name(get_cadence_mode()));
    engine_line.calls = 0;
    engine_line.base = now;
}

}  // namespace

bool cinema_active() { return cinema; }
std::uint32_t frame_boundary_count() { return boundary_count; }
float hold_rate() { return cinema ? 15.0f : 30.0f; }
bool unique_cadence() { return get_cadence_mode() != 0; }

bool diagnostics_on() {
    static const bool on = platform::env_is_on("VORNAK2_FPS_DIAGNOSTICS");
    return on;
}

void read_guest_words(const std::uint8_t* rdram, std::uint32_t address, std::uint32_t* out, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) out[i] = word(rdram, address + 4 * i);
}

void write_guest_words(std::uint8_t* rdram, std::uint32_t address, const std::uint32_t* in, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) put_word(rdram, address + 4 * i, in[i]);
}

}  // namespace patches

using namespace patches;

// The switch is read once per run, but the cadence is asked each time, so a menu change takes
// effect at once.
bool authored_cinema_active() {
    static const bool authored = platform::env_is_on("VORNAK2_CINEMA_AUTHORED");
    return authored && unique_cadence();
}

// Without a unique cadence, or with a non-finite increment, a frame counts as a whole step; zero
// or less counts as none. At 60 frames per second the increment is 0.25, which gives 0.5 of a 30
// Hz step, or in a cinematic 0.25 of a 15 Hz step.
float get_frame_factor(const std::uint8_t* rdram) {
    if (!unique_cadence()) return 1.0f;
    const float increment = global_real(rdram, kFrameIncrement);
    if (!std::isfinite(increment)) return 1.0f;
    if (increment <= 0.0f) return 0.0f;
    return cinema ? increment : increment / 0.5f;
}

void update_frame_increment(std::uint8_t* rdram) {
    // In authored cinematics the clock is not advanced either. The first update afterwards sees a
    // long gap, which the upper limit below cuts to 0.05 s.
    if (!unique_cadence() || (authored_cinema_active() && cinema)) return;
    put_global_word(rdram, kFrameTicks, 1);

    IncrementClock& c = increment_clock;
    // A change of the menu's cadence restarts the clock (the menu thread only changes its word).
    const std::uint32_t generation = menu_cadence_generation();
    if (generation != c.seen_generation) {
        c.seen_generation = generation;
        c.started = false;
        c.last_increment = nominal_increment();
    }
    const std::uint64_t now = clock_ns();
    float increment;
    if (!c.started) {
        increment = nominal_increment();
        c.last = now;
        c.started = true;
    } else {
        float dt = seconds_between(c.last, now);
        // The last time stays as it is here, so the next frame is still measured from the first
        // update of this one.
        if (dt < 0.0015f) {
            increment = c.last_increment;  // the second update of the same frame
        } else {
            c.last = now;
            // Limits a frame to between 1/240 s and 1/20 s, so increments stay between 0.0625 and
            // 0.75. A hitch of 200 ms advances the game by 0.75 instead of 3.
            dt = std::min(std::max(dt, 0.004166667f), 0.05f);
            increment = dt * 15.0f;
        }
    }
    c.last_increment = increment;
    put_global_word(rdram, kFrameIncrement, std::bit_cast<std::uint32_t>(increment));
    if (get_cadence_mode() == 2 && !c.unique120_line) {
        c.unique120_line = true;
        std::fprintf(
            stderr,
            "[fps:engine] unique120 increment=wall-clock*15 nominal=0.125 vi=120 ai=60 interp=off sec-force=off "
            "vis-force=off\n");
    }
}

void apply_cadence_settings() {
    try {
        // Stored first, so the field of view survives when reading the cadence throws.
        set_menu_fov_scale(zoviui::config::get_fov_scale());
        set_menu_cadence_mode(zoviui::config::get_engine_hz());
    } catch (...) {
        // No graphics tab yet, or an option of another type: what was not stored stays as it was.
    }
}

// The cinema flag used here comes from the last hook_engine_rate_report. The table repair and the
// overlay actions run under every cadence, outside the condition.
void hook_frame_boundary(std::uint8_t* rdram, GuestContext* ctx) {
    record_guest_crash_context(rdram, ctx, 0x00288004, 0);
    if (unique_cadence() && !(authored_cinema_active() && cinema)) {
        ++boundary_count;
        put_global_word(rdram, kFrameTicks, 1);
    }
    hook_repair_resource_table(rdram, ctx);
    dispatch_overlay_actions(rdram, cinema);
}

void hook_engine_rate_report(std::uint8_t* rdram, GuestContext* ctx) {
    // Must come before the update, which reads the flag to decide whether an authored cinematic
    // keeps its own timing.
    cinema = reg(ctx->r2) != 0;
    update_frame_increment(rdram);
    dispatch_overlay_actions(rdram, cinema);
    if (diagnostics_on()) engine_rate_line(rdram);
}

// May run close to the update of hook_engine_rate_report: within 1.5 ms it writes the same
// increment again instead of a tiny one.
void hook_frame_tick(std::uint8_t* rdram, GuestContext*) { update_frame_increment(rdram); }
