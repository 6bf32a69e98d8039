/*
 * Hooks that take the guest's registers from the context, follow them to camera and scene records,
 * and write adjusted corners, boxes, fog or draw values back to guest memory or registers. The
 * view hooks share the five-point layout and the growth rule of grow_view_corners.
 * hook_wide_cull_scale stores each camera's points in the corner slots, and hook_sky_corner_fix
 * reads them back. The counting hooks add to the scene counters, which hook_scene_draw rolls over
 * and reports. All this state is plain statics without locks, and it lasts from one call to the
 * next.
 */
#include "patches/scene_visibility.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "libzovi/src/base/code_registry.h"
#include "patches/camera_snapshot.h"
#include "patches/frame_cadence.h"
#include "patches/guest_access.h"
#include "platform/env.h"
#include "patches/view_input.h"

namespace patches {
namespace {

// Byte offsets into a camera record. The view points are 15 floats from 588, so the far corners
// start one point later at 600. The view box is min xyz then max xyz, 24 bytes, and ends at 848,
// where the collection box begins.
constexpr std::uint32_t kViewPoints = 588, kFarCorners = 600, kCullingRecord = 728, kViewBox = 824,
                        kCollectionBox = 848;
// kFar is an offset into the camera record, but kSectorCount belongs to the owner record that
// hook_scene_draw takes from r20.
constexpr std::uint32_t kFar = 1296, kSectorCount = 5288;
// Address of a global word that holds a camera pointer, read through global_word rather than the
// record translation.
constexpr std::uint32_t kCameraList = 0x801198D0;

// One camera's points as read before any widening, in the order of grow_view_corners: apex, then
// far corners 1 to 4.
struct CornerSlot {
    std::uint32_t camera = 0;
    bool valid = false;
    float points[15] = {};
};
// Slots are never given up. Once eight other cameras fill them, a new camera takes over slot 0.
CornerSlot corners[8];

// The plain counts run from one hook_scene_draw to the next, which moves them into the previous_
// fields. empty and draws run for the whole process.
struct Counters {
    unsigned long long emits = 0, vis_passes = 0, sector_passes = 0;
    unsigned long long previous_emits = 0, previous_vis_passes = 0, previous_sector_passes = 0;
    unsigned long long empty = 0, draws = 0;
    std::int32_t previous_sectors = 0;
} scene;

// The last nonzero stack words seen by hook_scene_draw, shared by all cameras. Zero means none has
// been seen yet.
std::uint32_t held_geometry = 0, held_visibility = 0;
// Lengths of the current run of calls with r2 nonzero, one for each gate told apart in
// hook_scene_gate.
std::uint32_t gate_skip3d = 0, gate_alt = 0;
// No fog value capped at 1000 can equal this, so the first call counts as a change.
std::uint32_t previous_fog = 0xFFFFFFFFu;
std::uint64_t fog_calls = 0, view_calls = 0, cull_calls = 0, sky_calls = 0;

// NaN, infinity and distances under 64 all become 2048, which keeps the sizes derived from it
// finite and at least 0.55 * 64 = 35.2.
float usable_far(float far) { return std::isfinite(far) && far >= 64.0f ? far : 2048.0f; }

// Stops at the first value that is not finite and leaves the rest of points unset, so the array
// may be used only after true.
bool read_points(const std::uint8_t* rdram, std::uint32_t address, float* points) {
    for (std::uint32_t i = 0; i < 15; ++i) {
        points[i] = real(rdram, address + 4 * i);
        if (!std::isfinite(points[i])) return false;
    }
    return true;
}

void write_floats(std::uint8_t* rdram, std::uint32_t address, const float* values, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) put_real(rdram, address + 4 * i, values[i]);
}

// The larger of the x and z extents of the four far corners; the apex and all heights are left
// out. Corners with x from -100 to 100 and z from 50 to 90 give 200.
float corner_span(const float* p) {
    float min_x = p[3], max_x = p[3], min_z = p[5], max_z = p[5];
    for (int c = 2; c <= 4; ++c) {
        min_x = std::min(min_x, p[3 * c]);
        max_x = std::max(max_x, p[3 * c]);
        min_z = std::min(min_z, p[3 * c + 2]);
        max_z = std::max(max_z, p[3 * c + 2]);
    }
    return std::max(max_x - min_x, max_z - min_z);
}

const CornerSlot* remembered(std::uint32_t camera) {
    for (const CornerSlot& s : corners) {
        if (s.valid && s.camera == camera) return &s;
    }
    return nullptr;
}

}  // namespace

// Works in x and z only; heights stay. With far 1000 the limit b is 550: a span of 600 is left
// alone, a span of 200 is scaled about the apex by 1000 / 200 = 5 and so becomes 1000, and a span
// of 10 is replaced by a square reaching 550 to each side of the apex.
int grow_view_corners(float p[15], float far_distance) {
    const float f = usable_far(far_distance);
    const float b = f * 0.55f;
    const float span = corner_span(p);
    const float ax = p[0], az = p[2];
    // This has to come before the division by span: corners that nearly coincide would give a huge
    // factor, and a span of 0 an infinite one.
    if (span < 16.0f) {
        const float square[4][2] = {{ax + b, az + b}, {ax - b, az + b}, {ax + b, az - b}, {ax - b, az - b}};
        for (int c = 0; c < 4; ++c) {
            p[3 * (c + 1)] = square[c][0];
            p[3 * (c + 1) + 2] = square[c][1];
        }
        return 2;
    }
    if (span >= b) return 0;
    const float g = f / span;
    for (int c = 1; c <= 4; ++c) {
        p[3 * c] = ax + g * (p[3 * c] - ax);
        p[3 * c + 2] = az + g * (p[3 * c + 2] - az);
    }
    return 1;
}

// Looks for the camera's own slot before a free one, so a camera never holds two slots and
// remembered() finds its latest points.
void remember_camera_corners(std::uint32_t camera, const float points[15]) {
    CornerSlot* slot = nullptr;
    for (CornerSlot& s : corners) {
        if (s.valid && s.camera == camera) {
            slot = &s;
            break;
        }
    }
    if (slot == nullptr) {
        for (CornerSlot& s : corners) {
            if (!s.valid) {
                slot = &s;
                break;
            }
        }
    }
    if (slot == nullptr) slot = &corners[0];
    slot->camera = camera;
    slot->valid = true;
    std::memcpy(slot->points, points, sizeof slot->points);
}

}  // namespace patches

using namespace patches;

// Widens the view box for good, but lends the grown corners to the record only while the guest
// function rebuilds the culling record. The cube switch writes the box even when the corners did
// not grow; the culling record is then left as it was.
void hook_view_bounds(std::uint8_t* rdram, GuestContext* ctx) {
    static const bool off = platform::env_is_on("VORNAK2_NO_VIEW_BOUNDS");
    static const bool cube = platform::env_is_on("VORNAK2_VIEW_BOUNDS_CUBE");
    const std::uint32_t camera = reg(ctx->r20);
    float original[15];
    if (off || !valid_camera_pointer(camera) || !read_points(rdram, camera + kViewPoints, original)) return;
    float p[15];
    std::memcpy(p, original, sizeof p);
    const float far = real(rdram, camera + kFar);
    const int grow = grow_view_corners(p, far);
    if (grow == 0 && !cube) return;

    // The box starts as the apex plus and minus b on all three axes, which also gives it height,
    // since growing never moves y. It is then stretched to take in all five points. With far 1000
    // and apex x 200, x runs at least from -350 to 750.
    const float b = 0.55f * usable_far(far);
    float lo[3] = {p[0] - b, p[1] - b, p[2] - b}, hi[3] = {p[0] + b, p[1] + b, p[2] + b};
    for (int c = 0; c < 5; ++c) {
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], p[3 * c + k]);
            hi[k] = std::max(hi[k], p[3 * c + k]);
        }
    }
    write_floats(rdram, camera + kViewBox, lo, 3);
    write_floats(rdram, camera + kViewBox + 12, hi, 3);

    const std::uint32_t sp = reg(ctx->r29);
    // sp + 23 is the last byte of the two stack words replaced below, so both ends are tested
    // before either is touched.
    if (grow != 0 && valid_guest_pointer(sp + 16) && valid_guest_pointer(sp + 23)) {
        write_floats(rdram, camera + kFarCorners, p + 3, 12);
        // The call borrows the argument registers, the result register and two stack words. The
        // hooked code still needs its own values there, so they are kept and put back afterwards.
        const std::uint64_t saved[5] = {ctx->r4, ctx->r5, ctx->r6, ctx->r7, ctx->r2};
        const std::uint32_t stack[2] = {word(rdram, sp + 16), word(rdram, sp + 20)};
        set_reg(ctx->r4, camera + kCullingRecord);
        set_reg(ctx->r5, camera + kViewPoints);
        set_reg(ctx->r6, camera + kFarCorners);
        set_reg(ctx->r7, camera + kFarCorners + 12);
        // Under the o32 calling convention the fifth and sixth arguments lie at sp + 16 and sp +
        // 20. They are corners 3 and 4, after corners 1 and 2 in r6 and r7.
        put_word(rdram, sp + 16, camera + kFarCorners + 24);
        put_word(rdram, sp + 20, camera + kFarCorners + 36);
        get_function(0x0026F080)(rdram, ctx);  // rebuilds the culling record from the grown corners
        ctx->r4 = saved[0];
        ctx->r5 = saved[1];
        ctx->r6 = saved[2];
        ctx->r7 = saved[3];
        ctx->r2 = saved[4];
        put_word(rdram, sp + 16, stack[0]);
        put_word(rdram, sp + 20, stack[1]);
        // The grown corners are only input to the rebuild. The record gets the game's own corners
        // back, so a later call does not grow points that are already grown.
        write_floats(rdram, camera + kFarCorners, original + 3, 12);
    }
    if (diagnostics_on() && (view_calls++ % 256) == 0) {
        std::fprintf(stderr, "[view:aabb] cam=%08X grow=%d min=(%.1f,%.1f,%.1f) max=(%.1f,%.1f,%.1f)\n", camera, grow,
                     double(lo[0]), double(lo[1]), double(lo[2]), double(hi[0]), double(hi[1]), double(hi[2]));
    }
}

// Pushes the far corners apart in the camera record itself. The points are remembered before that,
// so the sky hook starts from unscaled corners. The presentation camera is captured first, even
// when the pointer test then ends the hook.
void hook_wide_cull_scale(std::uint8_t* rdram, GuestContext* ctx) {
    const std::uint32_t camera = reg(ctx->r20);
    capture_presentation_camera(rdram, camera);
    float p[15];
    if (!valid_camera_pointer(camera) || !read_points(rdram, camera + kViewPoints, p)) return;
    remember_camera_corners(camera, p);
    static const bool off = platform::env_is_on("VORNAK2_WIDE_CULL_OFF");
    static const float factor = platform::env_number("VORNAK2_WIDE_CULL_SCALE", {1.4f, 1.0f, 3.2f});
    float scale = 1.0f;
    if (!off) {
        // A field-of-view scale of 1.5 with factor 1.4 gives 2.1; a product of 4.2 is cut to 3.2.
        // A product below 1, or NaN, fails the comparison and leaves the scale at 1, so corners
        // are never drawn together.
        const float product = get_effective_fov_scale() * factor;
        if (product >= 1.0f) scale = std::min(product, 3.2f);
        if (scale > 1.0001f) {
            // Corners 1 and 2 form one pair, 3 and 4 the other. Each pair spreads about its own
            // midpoint, which stays put: values 100 and 200 at scale 2 become 50 and 250.
            for (int pair : {1, 3}) {
                for (int k = 0; k < 3; ++k) {
                    float& a = p[3 * pair + k];
                    float& b = p[3 * (pair + 1) + k];
                    const float mid = (a + b) * 0.5f;
                    a = mid + (a - mid) * scale;
                    b = mid + (b - mid) * scale;
                }
            }
            write_floats(rdram, camera + kFarCorners, p + 3, 12);
        }
    }
    if (diagnostics_on() && (cull_calls++ % 256) == 0) {
        std::fprintf(stderr, "[wide:cull] camera=%08X scale=%.3f origin=(%.1f,%.1f,%.1f)\n", camera, double(scale),
                     double(p[0]), double(p[1]), double(p[2]));
    }
}

// Rewrites the five points the hooked code keeps on its stack from sp + 56, starting from the
// remembered corners of the camera in r19, or from the stack's own points when none are
// remembered.
void hook_sky_corner_fix(std::uint8_t* rdram, GuestContext* ctx) {
    static const bool off = platform::env_is_on("VORNAK2_NO_SKY_CORNER_FIX");
    const std::uint32_t camera = reg(ctx->r19), sp = reg(ctx->r29);
    float stack[15];
    // The last point starts at 56 + 4 * 12 = 104 and its last byte is 115, so these tests cover
    // the whole stack array.
    if (off || !valid_guest_pointer(camera) || !valid_guest_pointer(sp + 56) || !valid_guest_pointer(sp + 104) ||
        !valid_guest_pointer(sp + 115) || !read_points(rdram, sp + 56, stack)) {
        return;
    }
    const CornerSlot* slot = remembered(camera);
    float p[15];
    std::memcpy(p, slot ? slot->points : stack, sizeof p);
    const float far = real(rdram, camera + kFar);
    const float span = corner_span(p);
    const int grow = grow_view_corners(p, far);
    // Only x and z are replaced, the apex included. Heights stay those on the stack, even when the
    // rest comes from a remembered slot.
    for (int c = 0; c < 5; ++c) {
        put_real(rdram, sp + 56 + 12 * c, p[3 * c]);
        put_real(rdram, sp + 56 + 12 * c + 8, p[3 * c + 2]);
    }
    if (diagnostics_on() && (sky_calls++ % 256) == 0) {
        std::fprintf(stderr, "[sky:cover] cam=%08X span=%.1f far=%.1f snap=%d grow=%d\n", camera, double(span),
                     double(usable_far(far)), slot ? 1 : 0, grow);
    }
}

void hook_fog_push(std::uint8_t*, GuestContext* ctx) {
    static const bool push = platform::env_is_on("VORNAK2_FOG_PUSH");
    // The cap at 1000 also keeps the unsigned 1000 - min below from wrapping round.
    const std::uint32_t min = std::min<std::uint32_t>(reg(ctx->r6) & 0xFFFFu, 1000u);
    std::uint32_t value = min;
    // Halves the distance to 1000: 800 becomes 1000 - 200 * 0.5 = 900. Values from 900 up are not
    // pushed.
    if (push && min < 900) {
        const float pushed = 1000.0f - static_cast<float>(1000 - min) * 0.5f;
        value = static_cast<std::uint32_t>(std::trunc(std::min(996.0f, std::max(static_cast<float>(min), pushed))));
    }
    // Applies with the push switch off as well: 800 stays 800, while 998 becomes 996.
    value = std::min<std::uint32_t>(value, 996u);
    set_reg(ctx->r6, value);
    FogPushValues& fog = fog_push_values();
    fog.before = min;
    fog.after = value;
    const bool changed = min != previous_fog;
    previous_fog = min;
    if (!diagnostics_on()) return;
    const bool beat = (fog_calls++ % 256) == 0;
    if (min > 996 || changed || beat) {
        std::fprintf(stderr, "[fog:pos] min %u -> %u scale=%.3f%s\n", min, value, 2.0, min > 996 ? " WRAP" : "");
    }
}

// Closes the counting interval, collects sectors again when r9 brings none, and fills zero
// geometry and visibility words on the stack with the last nonzero ones. With a bad camera or
// owner it returns before the counters roll over, so they go on adding up.
void hook_scene_draw(std::uint8_t* rdram, GuestContext* ctx) {
    const std::uint32_t camera = reg(ctx->r18), owner = reg(ctx->r20), sp = reg(ctx->r29);
    if (!valid_guest_pointer(camera) || !valid_guest_pointer(owner)) return;
    scene.previous_emits = scene.emits;
    scene.previous_vis_passes = scene.vis_passes;
    scene.previous_sector_passes = scene.sector_passes;
    scene.emits = scene.vis_passes = scene.sector_passes = 0;

    std::uint32_t box[6];
    read_guest_words(rdram, camera + kViewBox, box, 6);
    const std::uint32_t region = word(rdram, camera + 88);

    // When the global holds no guest pointer, this camera stands in for the length of the hook;
    // the old word goes back after the stack words are handled.
    const std::uint32_t listed = global_word(rdram, kCameraList);
    const bool poke = !valid_guest_pointer(listed);
    if (poke) put_global_word(rdram, kCameraList, camera);
    const std::uint32_t list_camera = poke ? camera : listed;

    std::int32_t sectors = static_cast<std::int32_t>(reg(ctx->r9));
    const std::int32_t before = sectors;
    bool reloaded = false;
    static const bool no_reload = platform::env_is_on("VORNAK2_NO_SEC_RELOAD");
    if (!no_reload && sectors <= 0 && region != 0 && valid_guest_pointer(list_camera) &&
        valid_guest_pointer(owner + kSectorCount)) {
        // Both cameras lend their collection box to the call, filled with the view box. Both old
        // boxes are read before either is written, so restoring is right even when the two cameras
        // are the same.
        std::uint32_t own_box[6], list_box[6];
        read_guest_words(rdram, camera + kCollectionBox, own_box, 6);
        read_guest_words(rdram, list_camera + kCollectionBox, list_box, 6);
        write_guest_words(rdram, camera + kCollectionBox, box, 6);
        write_guest_words(rdram, list_camera + kCollectionBox, box, 6);
        // The called function may change any register, so the whole context is put back and only
        // the new sector count is carried over into r9.
        const GuestContext saved = *ctx;
        set_reg(ctx->r4, owner);
        get_function(0x002216DC)(rdram, ctx);  // collects the region's sectors again
        const std::uint32_t found = word(rdram, owner + kSectorCount);
        *ctx = saved;
        set_reg(ctx->r9, found);
        sectors = static_cast<std::int32_t>(found);
        write_guest_words(rdram, list_camera + kCollectionBox, list_box, 6);
        write_guest_words(rdram, camera + kCollectionBox, own_box, 6);
        reloaded = true;
    }

    int force = 0;
    std::uint32_t geometry = 0, visibility = 0;
    if (valid_guest_pointer(sp + 24) && valid_guest_pointer(sp + 31)) {
        static const bool no_hold = platform::env_is_on("VORNAK2_NO_VIS_HOLD");
        geometry = word(rdram, sp + 24);
        visibility = word(rdram, sp + 28);
        // A nonzero word refreshes the held one; a zero word is replaced by it. force records what
        // was filled in: 1 geometry, 2 visibility, 3 both.
        if (geometry != 0) {
            held_geometry = geometry;
        } else if (!no_hold && held_geometry != 0) {
            geometry = held_geometry;
            put_word(rdram, sp + 24, geometry);
            force |= 1;
        }
        if (visibility != 0) {
            held_visibility = visibility;
        } else if (!no_hold && held_visibility != 0) {
            visibility = held_visibility;
            put_word(rdram, sp + 28, visibility);
            force = force == 1 ? 3 : 2;
        }
    }
    if (poke) put_global_word(rdram, kCameraList, listed);

    const float span_x = std::bit_cast<float>(box[3]) - std::bit_cast<float>(box[0]);
    const float span_z = std::bit_cast<float>(box[5]) - std::bit_cast<float>(box[2]);
    const bool small = span_x < 64.0f || span_z < 64.0f;
    // The previous draw had sectors, yet no emit was counted up to this one. It must be worked out
    // before previous_sectors is overwritten below.
    const bool miss = scene.previous_sectors > 0 && scene.previous_emits == 0;
    if (sectors <= 0) ++scene.empty;
    scene.previous_sectors = sectors;
    const std::uint64_t call = scene.draws++;
    if (!diagnostics_on()) return;
    const bool beat = (call % (cinema_active() ? 32 : 256)) == 0;
    if (force != 0 || sectors <= 0 || small || reloaded || miss || beat) {
        std::fprintf(
            stderr,
            "[scene:draw] cam=%08X nsec=%d empty=%llu spanxz=(%.1f,%.1f) geom=%08X cvis=%08X force=%d reload=%d->%d "
            "poke=%d preg=%08X emits=%llu vispass=%llu sec=%llu%s\n",
            camera, sectors, scene.empty, double(span_x), double(span_z), geometry, visibility, force,
            reloaded ? before : 0, reloaded ? sectors : 0, poke ? 1 : 0, region, scene.previous_emits,
            scene.previous_vis_passes, scene.previous_sector_passes, miss ? " MISS" : "");
    }
}

void hook_count_scene_pass(std::uint8_t*, GuestContext*) { ++scene.sector_passes; }
void hook_count_scene_emit(std::uint8_t*, GuestContext*) { ++scene.emits; }

// vis_passes counts only the results turned from 0 to 1 here, not passes the game granted itself.
void hook_force_visibility_pass(std::uint8_t*, GuestContext* ctx) {
    static const bool force = platform::env_is_on("VORNAK2_FORCE_VIS_PASS");
    if (force && reg(ctx->r2) == 0) {
        set_reg(ctx->r2, 1);
        ++scene.vis_passes;
    }
}

bool hook_force_sector_enabled() {
    static const bool force = platform::env_is_on("VORNAK2_FORCE_SEC");
    return force;
}

// Clears r2 for the first two calls of a run in which it is nonzero and lets it stand from the
// third on; a call with r2 zero ends the run. Five nonzero calls in a row give 0, 0 and then three
// kept values. r18 selects which of the two runs is counted.
void hook_scene_gate(std::uint8_t*, GuestContext* ctx) {
    const bool skip3d = reg(ctx->r18) == 0x801198B0u;
    std::uint32_t& counter = skip3d ? gate_skip3d : gate_alt;
    if (reg(ctx->r2) == 0) {
        counter = 0;
        return;
    }
    ++counter;
    static const bool no_force = platform::env_is_on("VORNAK2_NO_FORCE_WORLD");
    const char* name = skip3d ? "skip3d" : "alt";
    if (!no_force && counter <= 2) {
        set_reg(ctx->r2, 0);
        if (diagnostics_on()) std::fprintf(stderr, "[scene:gate] %s n=%u FORCE\n", name, counter);
    } else if (diagnostics_on() && (counter & 0x1F) == 1) {
        std::fprintf(stderr, "[scene:gate] %s n=%u keep\n", name, counter);
    }
}
