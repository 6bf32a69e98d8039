/*
 * Adjusts the camera record and the registers of the running camera routine so that cinematics
 * show a steadier picture, and can push the eye forward elsewhere. The 15 Hz hook saves blocks of
 * the record on a step and writes them back on the calls between. The region hook covers short
 * runs of failed lookups with the last good pointer. The eye hook reads the look and eye rows,
 * then passes them to the cut hold in a cinematic or moves the eye itself outside one. Path state
 * serves one camera at a time, while region and cut state have four slots each.
 */
#include "patches/cinema_camera.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "patches/cadence_holds.h"
#include "patches/clock.h"
#include "patches/diagnostics.h"
#include "patches/frame_cadence.h"
#include "patches/guest_access.h"
#include "platform/env.h"
#include "patches/view_input.h"

namespace patches {
namespace {

constexpr std::uint32_t kRegionPointer = 88;
constexpr std::uint32_t kEyeRecord = 332;

// ---- the 15 Hz path ---------------------------------------------------------------------------

struct PathStore {
    std::uint32_t camera = 0;
    bool started = false;
    std::uint64_t last = 0;
    float accumulator = 0.0f;
    bool primed = false;
    // The blocks span camera bytes 36 to 123, 276 to 1063 and 1296 to 1311. The region pointer at
    // 88 lies in the first; the position at 276 and the eye record at 332 lie in the second.
    std::uint32_t first[22] = {}, second[197] = {}, far[4] = {};
    float position[3] = {};
    unsigned long long holds = 0;
    std::uint64_t calls = 0;
    bool line = false;
} path;

bool path_enabled() {
    static const bool on = platform::env_is_on("VORNAK2_CAM_15") && unique_cadence() && !authored_cinema_active();
    return on;
}

void read_position(const std::uint8_t* rdram, std::uint32_t camera, float* p) {
    for (std::uint32_t i = 0; i < 3; ++i) p[i] = real(rdram, camera + 276 + 4 * i);
}

// ---- the region hold ----------------------------------------------------------------------------

struct RegionSlot {
    std::uint32_t camera = 0;
    std::uint32_t last = 0;
    std::uint32_t nulls = 0;
};
RegionSlot regions[4];
unsigned long long null_lines = 0;
bool region_line = false;

// ---- the cut hold -------------------------------------------------------------------------------

struct CutSlot {
    std::uint32_t camera = 0;
    std::uint32_t eye_record[16] = {};
    float last_eye[3] = {}, last_look[3] = {};
    bool valid = false;
};
CutSlot cuts[4];
std::uint64_t cut_calls = 0;
unsigned long long hold_total = 0;
bool cut_line = false;
std::uint64_t pulls = 0;

std::uint32_t fog_colour(const std::uint8_t* rdram, std::uint32_t camera) {
    return (std::uint32_t{guest::read_u8(rdram, camera + 1288)} << 16) |
           (std::uint32_t{guest::read_u8(rdram, camera + 1289)} << 8) | guest::read_u8(rdram, camera + 1290);
}

void cut_hold(std::uint8_t* rdram, std::uint32_t camera, std::uint32_t eye_record, const float* eye,
              const float* look) {
    static const bool on = platform::env_is_on("VORNAK2_CUT_HOLD");
    static const float distance = platform::env_number("VORNAK2_CUT_HOLD_DIST", {40.0f, 8.0f, 400.0f});
    if (!cut_line) {
        cut_line = true;
        std::fprintf(stderr, "[cin:hold] %s dist=%.1f\n", on ? "on" : "off", static_cast<double>(distance));
    }
    if (!on) return;

    CutSlot* slot = nullptr;
    for (CutSlot& s : cuts) {
        if (s.camera == camera) {
            slot = &s;
            break;
        }
    }
    if (slot == nullptr) {
        for (CutSlot& s : cuts) {
            if (s.camera == 0) {
                slot = &s;
                break;
            }
        }
        if (slot == nullptr) {
            // With all four slots taken the first is cleared, valid included, so the new camera
            // isn't compared with the eye of the old one.
            slot = &cuts[0];
            *slot = CutSlot{};
        }
        slot->camera = camera;
    }

    float delta[3] = {0, 0, 0};
    float dot = 1.0f;
    bool jump = false;
    if (slot->valid) {
        for (int i = 0; i < 3; ++i) delta[i] = eye[i] - slot->last_eye[i];
        dot = look[0] * slot->last_look[0] + look[1] * slot->last_look[1] + look[2] * slot->last_look[2];
        const float d2 = delta[0] * delta[0] + delta[1] * delta[1] + delta[2] * delta[2];
        // With a distance of 40 the limit is 1600: a move of (30,30,0) gives 1800 and is a cut,
        // (20,30,0) gives 1300 and isn't. For unit look vectors a dot below 0.25 is a turn of more
        // than about 75 degrees.
        jump = d2 > distance * distance || dot < 0.25f;
    }
    // Stored before the cut is acted on, so the next call is measured against the new place and
    // passes; keeping the old place would hold the picture for as long as the camera stayed there.
    std::memcpy(slot->last_eye, eye, sizeof slot->last_eye);
    std::memcpy(slot->last_look, look, sizeof slot->last_look);

    const bool beat = (cut_calls++ % 64) == 0;
    const bool diagnostics = diagnostics_on();
    if (beat && diagnostics) {
        // Taking the counts clears them, so this is done only when they are printed; the
        // presentation trace draws on the same counts.
        const std::uint32_t skip = take_cinema_skip_count(), rebuild = take_cinema_rebuild_count();
        std::fprintf(stderr, "[cin:lsb] skip=%u rebuild=%u holds=%llu cam=%08X\n", skip, rebuild, hold_total, camera);
    }
    if (!jump) {
        // Only accepted frames are saved, so a cut has the last record from before it to go back
        // to.
        read_guest_words(rdram, eye_record, slot->eye_record, 16);
        slot->valid = true;
        if (diagnostics && beat) {
            std::fprintf(stderr,
                         "[cin:cam] %s cam=%08X pos=(%.1f,%.1f,%.1f) d=(%.1f,%.1f,%.1f) lookZ=(%.2f,%.2f,%.2f) "
                         "dot=%.2f fog=%06X\n",
                         "hb", camera, double(eye[0]), double(eye[1]), double(eye[2]), double(delta[0]),
                         double(delta[1]), double(delta[2]), double(look[0]), double(look[1]), double(look[2]),
                         double(dot), fog_colour(rdram, camera));
        }
        return;
    }
    write_guest_words(rdram, eye_record, slot->eye_record, 16);
    // Words 12 to 14 are the eye position at byte 48 of the record; it is also written to camera +
    // 56 so that both places show the held eye.
    write_guest_words(rdram, camera + 56, &slot->eye_record[12], 3);
    ++hold_total;
    if (diagnostics) {
        const float* from = reinterpret_cast<const float*>(&slot->eye_record[12]);
        std::fprintf(stderr, "[cin:hold] cam=%08X from=(%.1f,%.1f,%.1f) d=(%.1f,%.1f,%.1f) dot=%.2f fog=%06X n=%llu\n",
                     camera, double(from[0]), double(from[1]), double(from[2]), double(delta[0]), double(delta[1]),
                     double(delta[2]), double(dot), fog_colour(rdram, camera), hold_total);
    }
}

}  // namespace
}  // namespace patches

using namespace patches;

void hook_cinema_camera_15hz(std::uint8_t* rdram, GuestContext* ctx) {
    if (!path.line) {
        path.line = true;
        std::fprintf(stderr, "[cin:cam15] %s (path follows Graphics Hz)\n",
                     path_enabled() ? "path at 15 Hz; unset VORNAK2_CAM_15 to restore menu Hz" : "off");
    }
    const std::uint32_t camera = reg(ctx->r20);
    if (!path_enabled() || !cinema_active() || !valid_camera_pointer(camera) || camera == kMainCamera) return;
    // A save belongs to one camera; unpriming stops its words from being written into another's
    // record.
    if (camera != path.camera) {
        path.camera = camera;
        path.primed = false;
        path.started = false;
        path.accumulator = 0.0f;
    }
    const std::uint64_t now = clock_ns();
    bool step = false;
    if (!path.started) {
        path.started = true;
        step = true;
    } else {
        const float dt = seconds_between(path.last, now);
        // After a gap of over 0.15 s, which includes time spent in the early return above, the
        // save is stale and is replaced at once.
        if (dt > 0.15f) {
            path.accumulator = 0.0f;
            step = true;
        } else {
            // At 60 calls a second each adds about 0.25, so every fourth call steps. The cap
            // limits one addition to 0.75, so taking off a single tick brings the sum back below
            // 1.
            path.accumulator += std::fmin(dt, 0.05f) * 15.0f;
            if (path.accumulator >= 1.0f) {
                path.accumulator -= 1.0f;
                step = true;
            }
        }
    }
    path.last = now;

    float position[3];
    read_position(rdram, camera, position);
    if (path.primed) {
        const float dx = position[0] - path.position[0], dy = position[1] - path.position[1],
                    dz = position[2] - path.position[2];
        // 22500 is 150 squared. The distance runs from the last saved position, so slow motion
        // adds up too: an offset of (100,100,60) gives 23600 and steps, (100,100,40) gives 21600
        // and waits for the tick.
        if (dx * dx + dy * dy + dz * dz > 22500.0f) {
            path.accumulator = 0.0f;
            step = true;
        }
    }
    if (step || !path.primed) {
        read_guest_words(rdram, camera + 36, path.first, 22);
        read_guest_words(rdram, camera + 276, path.second, 197);
        read_guest_words(rdram, camera + 1296, path.far, 4);
        std::memcpy(path.position, position, sizeof position);
        path.primed = true;
    } else {
        write_guest_words(rdram, camera + 36, path.first, 22);
        write_guest_words(rdram, camera + 276, path.second, 197);
        write_guest_words(rdram, camera + 1296, path.far, 4);
        // The registers are reloaded from the restored record, so that the rest of the routine
        // doesn't go on with values from the pose just overwritten.
        set_freg_bits(ctx, 21, word(rdram, camera + 56));
        set_freg_bits(ctx, 23, word(rdram, camera + 60));
        set_freg_bits(ctx, 20, word(rdram, camera + 64));
        set_freg_bits(ctx, 22, word(rdram, camera + 68));
        set_reg(ctx->r16, word(rdram, camera + kRegionPointer));
        ++path.holds;
    }
    if ((path.calls++ % 64) == 0) {
        std::fprintf(stderr, "[cin:cam15] step=%d holds=%llu cam=%08X\n", step ? 1 : 0, path.holds, camera);
    }
}

void hook_cinema_region_hold(std::uint8_t*, GuestContext* ctx) {
    if (!cinema_active()) return;
    static const bool hold = !platform::env_is_on("VORNAK2_NO_REGION_HOLD");
    if (!region_line) {
        region_line = true;
        std::fprintf(stderr, "[cin:region] %s\n", hold ? "on" : "off");
    }
    const std::uint32_t camera = reg(ctx->r20);
    RegionSlot* slot = &regions[0];
    for (RegionSlot& s : regions) {
        if (s.camera == camera || s.camera == 0) {
            slot = &s;
            break;
        }
    }
    slot->camera = camera;
    const std::uint32_t region = reg(ctx->r2);
    const bool diagnostics = diagnostics_on();
    if (valid_guest_pointer(region)) {
        if (diagnostics && slot->last != 0 && slot->last != region) {
            std::fprintf(stderr, "[cin:region] SWITCH cam=%08X from=%08X to=%08X\n", camera, slot->last, region);
        }
        slot->nulls = 0;
        slot->last = region;
        return;
    }
    ++slot->nulls;
    // Only the first two misses in a row are covered: after region A, three misses give A, A and
    // then the miss itself. A good lookup resets the run.
    if (hold && slot->last != 0 && (slot->nulls == 1 || slot->nulls == 2)) {
        set_reg(ctx->r2, slot->last);
        if (diagnostics)
            std::fprintf(stderr, "[cin:region] KEEP cam=%08X last=%08X n=%u\n", camera, slot->last, slot->nulls);
    } else if (diagnostics && (null_lines++ % 64) == 0) {
        std::fprintf(stderr, "[cin:region] NULL cam=%08X last=%08X n=%llu\n", camera, slot->last, null_lines);
    }
}

void hook_camera_eye_pull(std::uint8_t* rdram, GuestContext* ctx) {
    const std::uint32_t camera = reg(ctx->r20), eye_record = reg(ctx->r4);
    if (!valid_camera_pointer(camera) || !valid_camera_pointer(eye_record)) return;
    float look[3], eye[3];
    for (std::uint32_t i = 0; i < 3; ++i) {
        look[i] = real(rdram, eye_record + 32 + 4 * i);
        eye[i] = real(rdram, eye_record + 48 + 4 * i);
        // A single non-finite component ends the hook before anything is written, in or out of a
        // cinematic.
        if (!std::isfinite(look[i]) || !std::isfinite(eye[i])) return;
    }
    if (cinema_active()) {
        trace_cinema_fill(rdram, camera);
        cut_hold(rdram, camera, eye_record, eye, look);
        return;
    }
    static const bool pull_on = platform::env_is_on("VORNAK2_EYE_PULL");
    static const float pull = platform::env_number("VORNAK2_EYE_PULL", {10.0f, 0.0f, 40.0f});
    if (!pull_on || !(pull > 0.0f)) return;

    std::uint32_t object = remembered_player_object();
    if (!valid_guest_pointer(object)) object = global_word(rdram, 0x80119878);
    // Without a usable player object or a finite pitch the angle is 0, and the eye moves straight
    // along the look vector.
    float pitch = valid_guest_pointer(object) ? real(rdram, object + 0xAC8) : 0.0f;
    if (!std::isfinite(pitch)) pitch = 0.0f;
    const float c = std::cos(pitch), s = std::sin(pitch);
    // With a pull of 10 and a look of (0,0,1), pitch 0 moves the eye by (0,0,10), and a pitch of
    // 30 degrees, c 0.87 and s 0.5, by about (0,-5,8.7).
    const float offset[3] = {c * look[0], c * look[1] - s, c * look[2]};
    for (std::uint32_t i = 0; i < 3; ++i) {
        eye[i] += pull * offset[i];
        put_real(rdram, eye_record + 48 + 4 * i, eye[i]);
    }
    if ((pulls++ % 256) == 0) {
        std::fprintf(stderr, "[cam:pull] pull=%.1f pitch=%.2f opp=(%.2f,%.2f,%.2f) mtx=(%.1f,%.1f,%.1f) cam=%08X\n",
                     double(pull), double(pitch), double(offset[0]), double(offset[1]), double(offset[2]),
                     double(eye[0]), double(eye[1]), double(eye[2]), camera);
    }
}
