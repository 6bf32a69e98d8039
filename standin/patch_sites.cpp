// The stand-in game's patch sites. Each routine sets the registers a patch reads the way the game's
// translated code leaves them at that point, calls the patch like any translated call, and goes on
// with the registers and records as the patch left them.
#include "standin/patch_sites.h"

#include <bit>
#include <cstring>

#include "patches/cadence_holds.h"
#include "patches/camera_snapshot.h"
#include "patches/cinema_camera.h"
#include "patches/diagnostics.h"
#include "patches/fault_repairs.h"
#include "patches/frame_cadence.h"
#include "patches/scene_visibility.h"
#include "patches/view_input.h"
#include "standin/rom_functions.h"

namespace standin {
namespace {

constexpr std::uint32_t kFrameCounter = 0x800B6D18, kFrameCounterLow = 0x800B6D1B, kAuxCounter = 0x800B6D20;
constexpr std::uint32_t kIncrement = 0x800B6D28, kCountdown = 0x8011B110;
constexpr std::uint32_t kGameIncrement = 0x3F000000;  // 0.5: one 30 Hz frame

// Objects of the game world the holds act on.
constexpr std::uint32_t kTimerObject = 0x80204000;    // +199 a byte counting up
constexpr std::uint32_t kTimerRecord = 0x80204100;    // +12 a countdown word, +20 its routine
constexpr std::uint32_t kStampObject = 0x80204200;    // +404 the rebuild stamp byte
constexpr std::uint32_t kCounterObject = 0x80204300;  // +0 a counter base, +4 its masked step
constexpr std::uint32_t kExplosion = 0x80204400;      // +8 timer, +12 size, +296 halfword
constexpr std::uint32_t kMover = 0x80204800;          // +4.. position, +284 speed, +324.. last position
constexpr std::uint32_t kSwooshOwner = 0x80204C00;
constexpr std::uint32_t kSwooshRecord = 0x80205000;  // +27272 the swoosh word
constexpr std::uint32_t kSwooshCount = 0x80205004;
constexpr std::uint32_t kScaledValues = 0x80204D00;  // what the scaled registers were used for
constexpr std::uint32_t kRegion = 0x80250000;

std::uint64_t sx(std::uint32_t v) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(v)));
}
std::uint32_t lo(std::uint64_t v) { return static_cast<std::uint32_t>(v); }

std::uint32_t r32(const std::uint8_t* rdram, std::uint32_t a) { return guest::read_u32(rdram, a); }
void w32(std::uint8_t* rdram, std::uint32_t a, std::uint32_t v) { guest::write_u32(rdram, a, v); }
void wf(std::uint8_t* rdram, std::uint32_t a, float v) { w32(rdram, a, std::bit_cast<std::uint32_t>(v)); }
float rf(const std::uint8_t* rdram, std::uint32_t a) { return std::bit_cast<float>(r32(rdram, a)); }

// Single-precision registers as the translated code keeps them (the game runs with Status.FR set).
void set_f(GuestContext* ctx, unsigned n, std::uint32_t bits) {
    *single_float_register(ctx, n) = bits;
    if ((n & 1u) != 0) (&ctx->f0)[n] = ((&ctx->f0)[n] & 0xFFFFFFFF00000000ull) | bits;
}
std::uint32_t get_f(GuestContext* ctx, unsigned n) { return *single_float_register(ctx, n); }

void reached(std::uint8_t* rdram, Site site) {
    const std::uint32_t at = site < 32 ? kSitesReached : kSitesReachedHigh;
    w32(rdram, at, r32(rdram, at) | (1u << (site % 32)));
}

constexpr std::uint32_t kSceneOwner = 0x80206000;     // +5288 its sector count
constexpr std::uint32_t kFogObject = 0x80207000;      // +1318 the fog start halfword
constexpr std::uint32_t kSkipWorld = 0x80130940;      // the skip-3D flag
constexpr std::uint32_t kHandlerObject = 0x80208000;  // +4 state routine, +8 handler, +16 type
constexpr std::uint32_t kSerialBlock = 0x8011C240;    // 64 bytes
constexpr std::uint32_t kHoldRecords = 0x80205400;    // six timer records of 0x100 bytes

std::uint32_t game_frame(const std::uint8_t* rdram) { return r32(rdram, kGameFrames); }
bool cinematic(const std::uint8_t* rdram) {
    const std::uint32_t f = game_frame(rdram);
    return f >= kCinematicStart && f < kCinematicStart + kCinematicFrames;
}

}  // namespace

void write_patch_records(std::uint8_t* rdram) {
    for (std::uint32_t at = kBootGlobalTable; r32(rdram, at) != 0; at += 8)
        w32(rdram, r32(rdram, at), r32(rdram, at + 4));
    for (std::uint32_t a : {kGameFrames, kSitesReached, kSitesReachedHigh, kWallClockFrames, kSceneEmits, kForcedPasses,
                            kAttractGate, kAttractIdle})
        w32(rdram, a, 0);
    for (std::uint32_t k = 0; k < 6 * 0x100; k += 4) w32(rdram, kHoldRecords + k, 0);
    for (std::uint32_t k = 0; k < 0x18; k += 4) w32(rdram, kRomFunctionRecord + k, 0);
    w32(rdram, kHandlerObject + 4, 0x00294D60);
    w32(rdram, kParticle + 20, 0x00400010);
    w32(rdram, kHandlerObject + 8, 0x00294E3C);
    w32(rdram, kPlayerObjectWord, kPlayerObject);
    w32(rdram, kPlayerInput + 16, kPlayerInputSecond);
    w32(rdram, kTimerRecord + 12, 30);
    w32(rdram, kTimerRecord + 20, 0x0027BC68);
    wf(rdram, kExplosion + 8, 1.0f);
    wf(rdram, kExplosion + 12, 0.1f);
    wf(rdram, kMover + 284, 4.0f);
    for (std::uint32_t camera : {kMainCamera, kCinemaCamera}) {
        wf(rdram, camera + 1296, 2048.0f);
        wf(rdram, camera + 108, 60.0f);
        for (std::uint32_t i = 0; i < 3; ++i)
            guest::write_u8(rdram, camera + 1288 + i, static_cast<std::uint8_t>(0x40 + 0x20 * i));
        w32(rdram, camera + 1280, camera == kMainCamera ? 1 : 2);
    }
}

}  // namespace standin

using namespace standin;

// The per-frame routine: the countdown, then the frame.
void func_00288C80(std::uint8_t* rdram, GuestContext* ctx) {
    if ((ctx->status & kStatusFR) == 0) cop0_status_write(ctx, ctx->status | kStatusFR);
    ctx->r2 = sx(r32(rdram, kCountdown));
    hook_clamp_v0_below_two(rdram, ctx);
    if (lo(ctx->r2) == 0) {
        w32(rdram, kCountdown, 1000);  // ran out: the game starts it again
    } else {
        ctx->r2 = sx(lo(ctx->r2) - 1);
        hook_hold_v0_counter_30hz(rdram, ctx);
        reached(rdram, kSiteCountdown);
        w32(rdram, kCountdown, lo(ctx->r2));
    }
    // A scripted write smashes one entry of the resource table once; the frame repairs it.
    if (game_frame(rdram) == 5) w32(rdram, kResourceTableAddress + 8 * 3, 0xDEADBEEF);
    run_rom_functions(rdram, ctx, game_frame(rdram));
    func_00287ABC(rdram, ctx);
}

void func_00287ABC(std::uint8_t* rdram, GuestContext* ctx) {
    func_0027BC68(rdram, ctx);
    hook_frame_boundary(rdram, ctx);
    reached(rdram, kSiteFrameBoundary);

    w32(rdram, kIncrement, kGameIncrement);
    func_00284188(rdram, ctx);
    hook_engine_rate_report(rdram, ctx);
    reached(rdram, kSiteEngineRate);

    w32(rdram, kIncrement, kGameIncrement);  // the game's second increment computation
    hook_frame_tick(rdram, ctx);
    reached(rdram, kSiteFrameTick);
    if (r32(rdram, kIncrement) != kGameIncrement) w32(rdram, kWallClockFrames, r32(rdram, kWallClockFrames) + 1);
    func_00204DE0(rdram, ctx);
    w32(rdram, kGameFrames, game_frame(rdram) + 1);
}

// A timer record counted down each frame; the game calls its routine when it runs out.
void func_0027BC68(std::uint8_t* rdram, GuestContext* ctx) {
    ctx->r4 = sx(kTimerRecord);
    ctx->r2 = sx(r32(rdram, kTimerRecord + 12) - 1);
    hook_hold_timer_shared_a0(rdram, ctx);
    reached(rdram, kSiteTimerSharedA0);
    const std::int32_t left = static_cast<std::int32_t>(lo(ctx->r2));
    w32(rdram, kTimerRecord + 12, left <= 0 ? 30u : static_cast<std::uint32_t>(left));
}

// Whether a cinematic plays, in v0.
void func_00284188(std::uint8_t* rdram, GuestContext* ctx) { ctx->r2 = cinematic(rdram) ? 1 : 0; }

// The world update of one frame.
void func_00204DE0(std::uint8_t* rdram, GuestContext* ctx) {
    func_00286B58(rdram, ctx);
    func_0024EF70(rdram, ctx);
    func_00246BC0(rdram, ctx);
    ctx->r20 = sx(cinematic(rdram) ? kCinemaCamera : kMainCamera);
    func_0027D160(rdram, ctx);
    func_00243170(rdram, ctx);
    func_0021B95C(rdram, ctx);
    func_0021F7F4(rdram, ctx);
    func_00245848(rdram, ctx);
    func_00272EC4(rdram, ctx);
    func_0025C5F8(rdram, ctx);
    func_00233BD4(rdram, ctx);
    func_002152AC(rdram, ctx);
    func_00213E90(rdram, ctx);
    func_0021B59C(rdram, ctx);
    func_00214F68(rdram, ctx);
    func_00277328(rdram, ctx);
    func_002367A0(rdram, ctx);
    func_00230CB4(rdram, ctx);
    func_0022AFB4(rdram, ctx);
    func_00235FF4(rdram, ctx);
    func_0027E000(rdram, ctx);
    func_0027F2C4(rdram, ctx);
    func_00282340(rdram, ctx);
    get_function(0x00414EA8)(rdram, ctx);  // in the mapped window
    func_002949A4(rdram, ctx);
    func_00265200(rdram, ctx);
    func_00236EA0(rdram, ctx);
    func_0022C488(rdram, ctx);
    ctx->r5 = sx(std::bit_cast<std::uint32_t>(game_frame(rdram) == 6 ? 10000.5f : 2.0f));
    func_002097AC(rdram, ctx);
    if (game_frame(rdram) == 3) {
        ctx->r4 = sx(kPakScreen);
        func_00289494(rdram, ctx);
    }
}

// The frame counters.
void func_00286B58(std::uint8_t* rdram, GuestContext* ctx) {
    const std::uint32_t next = r32(rdram, kFrameCounter) + 1;
    if (game_frame(rdram) == kAttractStart) {  // the attract screen waits 20 s before its demo
        w32(rdram, kAttractGate, 1);
        w32(rdram, kAttractIdle, 0x41A00000u);
    }
    ctx->r2 = sx(r32(rdram, kAuxCounter));
    hook_frame_diagnostics(rdram, ctx);
    reached(rdram, kSiteFrameDiagnostics);
    ctx->r2 = sx(r32(rdram, kAuxCounter) + 1);
    hook_hold_6d20_counter(rdram, ctx);
    reached(rdram, kSite6d20);
    w32(rdram, kAuxCounter, lo(ctx->r2));
    w32(rdram, kFrameCounter, next);
}

// Mouse look, at the end of the player's view update.
void func_0024EF70(std::uint8_t* rdram, GuestContext* ctx) {
    ctx->r17 = sx(kPlayerObject);
    ctx->r18 = sx(kPlayerView);
    hook_look_cap(rdram, ctx);
    reached(rdram, kSiteLookCap);
}

// The player's input.
void func_00246BC0(std::uint8_t* rdram, GuestContext* ctx) {
    ctx->r16 = sx(kPlayerInput);
    ctx->r17 = sx(kPlayerObject);
    hook_clear_object_byte_45(rdram, ctx);
    reached(rdram, kSiteClearByte45);
    guest::write_u8(rdram, kPlayerObject + 45, 1);
    for (std::uint32_t offset : {36u, 40u, 44u, 52u}) w32(rdram, kPlayerInput + offset, 0);
    hook_inject_look_input(rdram, ctx);
    reached(rdram, kSiteInjectLook);
}

// The camera update of the camera in s4.
void func_0027D160(std::uint8_t* rdram, GuestContext* ctx) {
    const std::uint32_t camera = lo(ctx->r20);
    const float t = static_cast<float>(game_frame(rdram));
    // The camera path moves: position, yaw, eye.
    wf(rdram, camera + 276, t * 2.0f);
    wf(rdram, camera + 280, 10.0f);
    wf(rdram, camera + 284, -t);
    wf(rdram, camera + 40, 0.01f * t);
    wf(rdram, camera + 44, 0.1f);
    for (std::uint32_t i = 0; i < 3; ++i) w32(rdram, camera + 56 + 4 * i, r32(rdram, camera + 276 + 4 * i));
    ctx->r16 = sx(r32(rdram, camera + 88));
    set_f(ctx, 21, r32(rdram, camera + 56));
    set_f(ctx, 23, r32(rdram, camera + 60));
    set_f(ctx, 20, r32(rdram, camera + 64));
    set_f(ctx, 22, r32(rdram, camera + 68));
    ctx->r2 = sx(0x11);
    w32(rdram, camera + 100, lo(ctx->r2));
    hook_cinema_camera_15hz(rdram, ctx);
    reached(rdram, kSiteCamera15Hz);

    ctx->r4 = sx(camera + 56);
    func_00220A1C(rdram, ctx);
    if (cinematic(rdram)) {
        hook_cinema_region_hold(rdram, ctx);
        reached(rdram, kSiteRegionHold);
    }
    w32(rdram, camera + 88, lo(ctx->r2));

    const std::uint32_t eye = camera + 332;
    wf(rdram, eye + 32, 0.0f);
    wf(rdram, eye + 36, 0.0f);
    wf(rdram, eye + 40, 1.0f);
    for (std::uint32_t i = 0; i < 3; ++i) w32(rdram, eye + 48 + 4 * i, r32(rdram, camera + 56 + 4 * i));
    ctx->r4 = sx(eye);
    hook_camera_eye_pull(rdram, ctx);
    reached(rdram, kSiteEyePull);

    // The view points (apex and four far corners), the wide-screen spread, the view box.
    const float points[15] = {t * 2.0f,       10.0f, -t,      t * 2.0f + 300, 0, 900 - t, t * 2.0f - 300, 0, 900 - t,
                              t * 2.0f + 300, 0,     600 - t, t * 2.0f - 300, 0, 600 - t};
    for (std::uint32_t i = 0; i < 15; ++i) wf(rdram, camera + 588 + 4 * i, points[i]);
    hook_wide_cull_scale(rdram, ctx);
    reached(rdram, kSiteWideCull);
    ctx->r29 -= 0x40;
    hook_view_bounds(rdram, ctx);
    reached(rdram, kSiteViewBounds);
    ctx->r29 += 0x40;

    set_f(ctx, 22, std::bit_cast<std::uint32_t>(60.0f));
    w32(rdram, camera + 108, get_f(ctx, 22));
    func_00284188(rdram, ctx);
    hook_scene_sector_report(rdram, ctx);
    reached(rdram, kSiteSceneSectorReport);
    ctx->r18 = sx(camera);
    func_002222E0(rdram, ctx);
}

// The region of the eye at a0: now and then the lookup finds none.
void func_00220A1C(std::uint8_t* rdram, GuestContext* ctx) { ctx->r2 = sx(game_frame(rdram) % 7 == 3 ? 0u : kRegion); }

void func_00243170(std::uint8_t* rdram, GuestContext* ctx) {
    ctx->r17 = sx(kTimerObject);
    ctx->r2 = sx(guest::read_u8(rdram, kTimerObject + 199) + 1u);
    hook_hold_timer_243170(rdram, ctx);
    reached(rdram, kSiteTimerUp);
    guest::write_u8(rdram, kTimerObject + 199, static_cast<std::uint8_t>(lo(ctx->r2)));
}

// Per-object timers the game steps once a frame, each object in the register the game keeps it in
// (every other key register holds another object, so a hold keyed by the wrong one shows); a
// timer counted down starts again when it runs out.
std::uint32_t hold_record(int n) { return kHoldRecords + 0x100u * static_cast<std::uint32_t>(n); }
void other_objects_in_key_registers(GuestContext* ctx, std::uint64_t GuestContext::*key) {
    for (auto r : {&GuestContext::r4, &GuestContext::r16, &GuestContext::r17, &GuestContext::r19})
        if (r != key) ctx->*r = sx(kTimerObject);
}
std::uint32_t restarted(std::uint32_t left, std::uint32_t start) {
    return static_cast<std::int32_t>(left) <= 0 ? start : left;
}

// A record's byte at offset 18 counted down, s0 the record.
void func_0021B95C(std::uint8_t* rdram, GuestContext* ctx) {
    const std::uint32_t record = hold_record(0);
    other_objects_in_key_registers(ctx, &GuestContext::r16);
    ctx->r16 = sx(record);
    ctx->r2 = sx(guest::read_u8(rdram, record + 18) - 1u);
    hook_hold_timer_21B95C(rdram, ctx);
    reached(rdram, kSiteTimer21B95C);
    guest::write_u8(rdram, record + 18, static_cast<std::uint8_t>(restarted(lo(ctx->r2), 60)));
}

// A record's byte at offset 18 counted down, s3 the record.
void func_0021F7F4(std::uint8_t* rdram, GuestContext* ctx) {
    const std::uint32_t record = hold_record(1);
    other_objects_in_key_registers(ctx, &GuestContext::r19);
    ctx->r19 = sx(record);
    ctx->r2 = sx(guest::read_u8(rdram, record + 18) - 1u);
    hook_hold_timer_21F7F4(rdram, ctx);
    reached(rdram, kSiteTimer21F7F4);
    guest::write_u8(rdram, record + 18, static_cast<std::uint8_t>(restarted(lo(ctx->r2), 60)));
}

// An object's byte at +201 counted down, s0 the object.
void func_00245848(std::uint8_t* rdram, GuestContext* ctx) {
    const std::uint32_t object = hold_record(2);
    other_objects_in_key_registers(ctx, &GuestContext::r16);
    ctx->r16 = sx(object);
    ctx->r2 = sx(guest::read_u8(rdram, object + 201) - 1u);
    hook_hold_timer_245848(rdram, ctx);
    reached(rdram, kSiteTimer245848);
    guest::write_u8(rdram, object + 201, static_cast<std::uint8_t>(restarted(lo(ctx->r2), 60)));
}

// A record's halfword at offset 104 counted down, s1 the record.
void func_00272EC4(std::uint8_t* rdram, GuestContext* ctx) {
    const std::uint32_t record = hold_record(3);
    other_objects_in_key_registers(ctx, &GuestContext::r17);
    ctx->r17 = sx(record);
    ctx->r2 = sx(guest::read_u16(rdram, record + 104) - 1u);
    hook_hold_timer_272EC4(rdram, ctx);
    reached(rdram, kSiteTimer272EC4);
    guest::write_u16(rdram, record + 104, static_cast<std::uint16_t>(restarted(lo(ctx->r2), 600)));
}

// An object's byte at +203 counted up while below 100, s0 the object.
void func_0025C5F8(std::uint8_t* rdram, GuestContext* ctx) {
    const std::uint32_t object = hold_record(4);
    const std::uint32_t count = guest::read_u8(rdram, object + 203);
    if (count >= 100) return;
    other_objects_in_key_registers(ctx, &GuestContext::r16);
    ctx->r16 = sx(object);
    ctx->r2 = sx(count + 1u);
    hook_hold_timer_25C5F8(rdram, ctx);
    reached(rdram, kSiteTimer25C5F8);
    guest::write_u8(rdram, object + 203, static_cast<std::uint8_t>(lo(ctx->r2)));
}

// A record's word at offset 80 counted up, s0 the record.
void func_00233BD4(std::uint8_t* rdram, GuestContext* ctx) {
    const std::uint32_t record = hold_record(5);
    other_objects_in_key_registers(ctx, &GuestContext::r16);
    ctx->r16 = sx(record);
    ctx->r2 = sx(r32(rdram, record + 80) + 1u);
    hook_hold_timer_233BD4(rdram, ctx);
    reached(rdram, kSiteTimer233BD4);
    w32(rdram, record + 80, lo(ctx->r2));
}

// The sector draw routine (also called by the world update): its entry counts an emission.
void func_002152AC(std::uint8_t* rdram, GuestContext* ctx) {
    hook_count_scene_emit(rdram, ctx);
    reached(rdram, kSiteSectorDraw);
    ctx->r16 = sx(kStampObject);
    ctx->r3 = sx(guest::read_u8(rdram, kStampObject + 404));
    ctx->r2 = sx(guest::read_u8(rdram, kFrameCounterLow));
    hook_hold_6d1b_dirty(rdram, ctx);
    reached(rdram, kSite6d1b);
    if (lo(ctx->r2) != lo(ctx->r3)) guest::write_u8(rdram, kStampObject + 404, static_cast<std::uint8_t>(lo(ctx->r2)));
}

void func_00213E90(std::uint8_t* rdram, GuestContext* ctx) {
    ctx->r5 = sx(r32(rdram, kFrameCounter));
    hook_scale_a1_by_frame(rdram, ctx);
    reached(rdram, kSiteScaleA1);
    w32(rdram, kScaledValues, lo(ctx->r5));
}

void func_0021B59C(std::uint8_t* rdram, GuestContext* ctx) {
    ctx->r8 = sx(r32(rdram, kFrameCounter));
    hook_scale_t0_by_frame(rdram, ctx);
    reached(rdram, kSiteScaleT0);
    w32(rdram, kScaledValues + 4, lo(ctx->r8));
}

void func_00214F68(std::uint8_t* rdram, GuestContext* ctx) {
    ctx->r18 = sx(r32(rdram, kCounterObject));
    ctx->r2 = sx(lo(ctx->r18) + 1);
    hook_scale_counter_step(rdram, ctx);
    reached(rdram, kSiteCounterStep);
    w32(rdram, kCounterObject, lo(ctx->r2) & 0x3F);
}

void func_00277328(std::uint8_t* rdram, GuestContext* ctx) {
    set_f(ctx, 0, std::bit_cast<std::uint32_t>(2.0f));
    hook_scale_f0_by_frame(rdram, ctx);
    reached(rdram, kSiteScaleF0);
    set_f(ctx, 3, std::bit_cast<std::uint32_t>(3.0f));
    hook_scale_f3_by_frame(rdram, ctx);
    reached(rdram, kSiteScaleF3);
    w32(rdram, kScaledValues + 8, get_f(ctx, 0));
    w32(rdram, kScaledValues + 12, get_f(ctx, 3));
}

void func_002367A0(std::uint8_t* rdram, GuestContext* ctx) {
    ctx->r16 = sx(kExplosion);
    const float timer = rf(rdram, kExplosion + 8) - rf(rdram, kIncrement);
    set_f(ctx, 1, std::bit_cast<std::uint32_t>(timer));
    hook_explosion_hold_a(rdram, ctx);
    reached(rdram, kSiteExplosionA);
    const float left = std::bit_cast<float>(get_f(ctx, 1));
    wf(rdram, kExplosion + 8, left <= 0.0f ? 1.0f : left);
}

void func_00230CB4(std::uint8_t* rdram, GuestContext* ctx) {
    ctx->r16 = sx(kExplosion);
    ctx->r2 = sx(1);
    hook_explosion_hold_b(rdram, ctx);
    reached(rdram, kSiteExplosionB);
    ctx->r12 = sx(1);
    hook_explosion_hold_c(rdram, ctx);
    reached(rdram, kSiteExplosionC);
    guest::write_u16(rdram, kExplosion + 296, static_cast<std::uint16_t>(lo(ctx->r12) + 1));
}

void func_0022AFB4(std::uint8_t* rdram, GuestContext* ctx) {
    ctx->r20 = sx(kMover);
    const float t = static_cast<float>(game_frame(rdram));
    wf(rdram, kMover + 4, t);
    ctx->r9 = sx(r32(rdram, kMover + 4));
    ctx->r10 = sx(r32(rdram, kMover + 8));
    ctx->r11 = sx(r32(rdram, kMover + 12));
    hook_last_position_hold(rdram, ctx);
    reached(rdram, kSiteLastPosition);
    w32(rdram, kMover + 324, lo(ctx->r9));
    w32(rdram, kMover + 328, lo(ctx->r10));
    w32(rdram, kMover + 332, lo(ctx->r11));
}

void func_00235FF4(std::uint8_t* rdram, GuestContext* ctx) {
    ctx->r4 = sx(kSwooshRecord);
    ctx->r5 = sx(kSwooshOwner);
    w32(rdram, kSwooshRecord + 27272, 1);
    ctx->r16 = sx(r32(rdram, kSwooshRecord + 27272));
    hook_swoosh_rate(rdram, ctx);
    reached(rdram, kSiteSwoosh);
    if (lo(ctx->r16) != 0) w32(rdram, kSwooshCount, r32(rdram, kSwooshCount) + 1);
}

// Rebuilds the camera's culling record from its five points (a0 the record, a1-a3 and the stack
// words at sp+16 and sp+20 the points).
void func_0026F080(std::uint8_t* rdram, GuestContext* ctx) {
    const std::uint32_t sp = lo(ctx->r29);
    const std::uint32_t sources[6] = {lo(ctx->r5),         lo(ctx->r6),         lo(ctx->r7),
                                      r32(rdram, sp + 16), r32(rdram, sp + 20), 0};
    for (std::uint32_t k = 0; k < 5; ++k) w32(rdram, lo(ctx->r4) + 4 * k, r32(rdram, sources[k]));
    ctx->r2 = sx(1);
}

// Collects the sectors of the owner in a0.
void func_002216DC(std::uint8_t* rdram, GuestContext* ctx) {
    w32(rdram, lo(ctx->r4) + 5288, 4);
    ctx->r2 = sx(4);
}

// The scene draw: s2 the camera, s4 the owner of the sector list, t1 the sectors found.
void func_002222E0(std::uint8_t* rdram, GuestContext* ctx) {
    ctx->r29 -= 0x40;
    const std::uint32_t sp = lo(ctx->r29);
    const std::uint32_t frame = game_frame(rdram);
    ctx->r20 = sx(kSceneOwner);
    ctx->r9 = sx(frame % 5 == 2 ? 0u : 3u);  // now and then the game found no sectors
    w32(rdram, sp + 24, frame % 4 == 1 ? 0u : 0x10u);
    w32(rdram, sp + 28, frame % 4 == 1 ? 0u : 0x20u);
    hook_scene_draw(rdram, ctx);
    reached(rdram, kSiteSceneDraw);
    ctx->r2 = sx(guest::read_u8(rdram, kSceneOwner + 8));  // the draw record's skip byte
    hook_scene_gate(rdram, ctx);
    reached(rdram, kSiteSceneGate);
    const std::int32_t sectors = static_cast<std::int32_t>(lo(ctx->r9));
    for (std::int32_t k = 0; k < sectors; ++k) {
        hook_count_scene_pass(rdram, ctx);
        reached(rdram, kSiteScenePass);
        ctx->r2 = sx(r32(rdram, sp + 24) & 0x10u);
        const bool passed = lo(ctx->r2) != 0;
        hook_force_visibility_pass(rdram, ctx);
        reached(rdram, kSiteVisibilityPass);
        if (!passed && lo(ctx->r2) != 0) w32(rdram, kForcedPasses, r32(rdram, kForcedPasses) + 1);
        reached(rdram, kSiteSectorTest);
        if (hook_force_sector_enabled() || lo(ctx->r2) != 0) {
            w32(rdram, kSceneEmits, r32(rdram, kSceneEmits) + 1);
            hook_count_scene_emit(rdram, ctx);
            reached(rdram, kSiteSceneEmit);
            func_002152AC(rdram, ctx);  // the sector draw
        }
    }
    ctx->r29 += 0x40;
}

// The fog routine: s1 the object whose +1318 is the fog start; the game then divides by 1000 - a2.
void func_0027E000(std::uint8_t* rdram, GuestContext* ctx) {
    ctx->r17 = sx(kFogObject);
    guest::write_u16(rdram, kFogObject + 1318, static_cast<std::uint16_t>(game_frame(rdram) % 9 == 4 ? 1000 : 800));
    ctx->r6 = sx(guest::read_u16(rdram, kFogObject + 1318));
    hook_fog_push(rdram, ctx);
    reached(rdram, kSiteFogPush);
    w32(rdram, kFogObject + 1320, 1000 - lo(ctx->r6));
}

// The world routine: v0 the skip-3D flag.
void func_0027F2C4(std::uint8_t* rdram, GuestContext* ctx) {
    w32(rdram, kSkipWorld, game_frame(rdram) % 11 < 3 ? 1u : 0u);
    ctx->r18 = sx(0x801198B0);
    ctx->r2 = sx(r32(rdram, kSkipWorld));
    hook_scene_gate(rdram, ctx);
    reached(rdram, kSiteSceneGate);
}

// The sky: s3 the camera, five points for the sky on the stack at sp+56.
void func_00282340(std::uint8_t* rdram, GuestContext* ctx) {
    ctx->r29 -= 0x80;
    const std::uint32_t sp = lo(ctx->r29);
    ctx->r19 = sx(kMainCamera);
    for (std::uint32_t i = 0; i < 15; ++i) w32(rdram, sp + 56 + 4 * i, r32(rdram, kMainCamera + 588 + 4 * i));
    hook_sky_corner_fix(rdram, ctx);
    reached(rdram, kSiteSkyFix);
    ctx->r29 += 0x80;
}

// An object's handler called through v0, its state routine repaired first.
void func_002949A4(std::uint8_t* rdram, GuestContext* ctx) {
    ctx->r16 = sx(kHandlerObject);
    if (game_frame(rdram) == 4) w32(rdram, kHandlerObject + 4, 0x00299990);  // goes stale once
    hook_repair_stale_function_pointer(rdram, ctx);
    reached(rdram, kSiteStalePointer);
    ctx->r2 = sx(r32(rdram, kHandlerObject + 4));
    hook_check_indirect_call(rdram, ctx);
    reached(rdram, kSiteIndirectCall);
    ctx->r4 = ctx->r16;
    get_function(lo(ctx->r2))(rdram, ctx);
    hook_check_call_abi(rdram, ctx);
    reached(rdram, kSiteCallAbi);
}

// The state routine of the handler object.
void func_00294D60(std::uint8_t*, GuestContext* ctx) { ctx->r2 = sx(0); }

// An actor's animation at its time in a1.
void func_002097AC(std::uint8_t* rdram, GuestContext* ctx) {
    hook_sanitize_anim_time(rdram, ctx);
    reached(rdram, kSiteAnimTime);
}

// The controller-pak screen at a0.
void func_00289494(std::uint8_t* rdram, GuestContext* ctx) {
    hook_skip_pak_screen(rdram, ctx);
    reached(rdram, kSitePakScreen);
}

// The serial transfer of a 64-byte block (a0 the direction, a1 the block).
void func_0029A080(std::uint8_t* rdram, GuestContext* ctx) {
    hook_replace_si_dma(rdram, ctx);
    reached(rdram, kSiteSerial);
}

// A particle's update: its inner pointer at +20 in v0, s2 = v0 + 20. Once the game leaves the
// pointer in its translated form.
void func_00265200(std::uint8_t* rdram, GuestContext* ctx) {
    if (game_frame(rdram) == 2) w32(rdram, kParticle + 20, 0x00B00010);
    ctx->r16 = sx(kParticle);
    ctx->r2 = sx(r32(rdram, kParticle + 20));
    ctx->r18 = sx(lo(ctx->r2) + 20);
    hook_relocate_particle(rdram, ctx);
    reached(rdram, kSiteParticle);
}

// A routine that reads the resource table and calls an object's state routine through v0.
void func_00236EA0(std::uint8_t* rdram, GuestContext* ctx) {
    hook_repair_resource_table(rdram, ctx);
    reached(rdram, kSiteResourceTableA);
    ctx->r16 = sx(kHandlerObject);
    ctx->r2 = sx(r32(rdram, kHandlerObject + 4));
    hook_check_indirect_call(rdram, ctx);
    get_function(lo(ctx->r2))(rdram, ctx);
    hook_check_call_abi(rdram, ctx);
}

// Another reader of the resource table: the game smashes an entry just before it once.
void func_0022C488(std::uint8_t* rdram, GuestContext* ctx) {
    if (game_frame(rdram) == 8) w32(rdram, kResourceTableAddress + 8 * 9, 0x00001234);
    hook_repair_resource_table(rdram, ctx);
    reached(rdram, kSiteResourceTableB);
}

// A routine of the mapped window with two calls through registers, v0 and v1, each made only
// when its register is not 0 (every other frame one of them is).
void func_00414EA8(std::uint8_t* rdram, GuestContext* ctx) {
    const std::uint32_t frame = game_frame(rdram);
    ctx->r16 = sx(kHandlerObject);
    const struct {
        std::uint64_t GuestContext::*target;
        TranslatedFunction* record;
        Site site;
    } calls[] = {{&GuestContext::r2, hook_record_call_via_v0, kSiteCallViaV0},
                 {&GuestContext::r3, hook_record_call_via_v1, kSiteCallViaV1}};
    for (std::uint32_t k = 0; k < 2; ++k) {
        ctx->*calls[k].target = sx(frame % 2 == k ? 0x00294D60u : 0u);
        if (lo(ctx->*calls[k].target) != 0) {
            calls[k].record(rdram, ctx);
            reached(rdram, calls[k].site);
            get_function(lo(ctx->*calls[k].target))(rdram, ctx);
        }
        hook_check_call_abi(rdram, ctx);
    }
}
