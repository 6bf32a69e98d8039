/*
 * Holds the shared record of the presented view and gathers it from camera records in guest
 * memory. The scene hook copies the atomics to a local record, refreshes the view words and stores
 * it whole, then lets the presentation capture do its own load, change and store; that second load
 * must follow the first store or the view words would be lost. The view and flash readers only
 * fill records that the caller passes in, and the presentation trace uses them as well.
 */
#include "patches/camera_snapshot.h"

#include <atomic>
#include <cstring>

#include "patches/diagnostics.h"
#include "patches/frame_cadence.h"
#include "patches/guest_access.h"
#include "platform/env.h"
#include "patches/view_input.h"

namespace patches {
namespace {

std::atomic<std::uint32_t> snapshot[33];

FogPushValues fog_values;

CameraStateSnapshot load_snapshot() {
    CameraStateSnapshot r;
    for (int i = 0; i < 33; ++i) r.words[i] = snapshot[i].load(std::memory_order_relaxed);
    return r;
}

std::uint32_t byte_at(const std::uint8_t* rdram, std::uint32_t address) { return guest::read_u8(rdram, address); }

// NaN and infinity become 0, so the words read this way can be printed and compared as floats.
std::uint32_t finite_word_or_zero(const std::uint8_t* rdram, std::uint32_t address) {
    const std::uint32_t bits = word(rdram, address);
    return finite_bits(bits) ? bits : 0u;
}

}  // namespace

FogPushValues& fog_push_values() { return fog_values; }

bool presentation_capture_on() {
    static const bool on = platform::env_is_on("VORNAK2_PRESENT_TRACE") || platform::env_is_on("VORNAK2_PAIR_TRACE") ||
                           platform::env_is_on("VORNAK2_BREVO_COVER");
    return on;
}

// On false, out is untouched, so a caller may pass the next free slot of an array and count it
// only on success.
bool read_camera_flash(const std::uint8_t* rdram, std::uint32_t camera, CameraFlash* out) {
    if (!valid_camera_pointer(camera)) return false;
    const std::uint32_t state = word(rdram, camera + 1324);
    const std::uint32_t timer = word(rdram, camera + 1312);
    if (state > 3 || !finite_bits(timer)) return false;
    out->camera = camera;
    out->state = state;
    out->timer_bits = timer;
    out->b1328 = static_cast<std::uint8_t>(byte_at(rdram, camera + 1328));
    out->b1329 = static_cast<std::uint8_t>(byte_at(rdram, camera + 1329));
    for (std::uint32_t i = 0; i < 4; ++i) out->colour[i] = static_cast<std::uint8_t>(byte_at(rdram, camera + 1334 + i));
    for (std::uint32_t i = 0; i < 3; ++i) out->fog[i] = static_cast<std::uint8_t>(byte_at(rdram, camera + 1288 + i));
    return true;
}

// An invalid camera leaves the words as the caller had them: the previous view in a loaded
// snapshot, zeros in a fresh record.
void read_camera_view_state(const std::uint8_t* rdram, std::uint32_t camera, CameraStateSnapshot* r) {
    if (!valid_camera_pointer(camera)) return;
    std::uint32_t* w = r->words;
    for (std::uint32_t i = 0; i < 3; ++i) w[15 + i] = byte_at(rdram, camera + 1288 + i);
    w[18] = fog_values.after;
    w[19] = fog_values.before;
    w[20] = finite_word_or_zero(rdram, camera + 1296);
    w[21] = finite_word_or_zero(rdram, camera + 44);
    w[22] = finite_word_or_zero(rdram, camera + 40);
    w[23] = word(rdram, camera + 1280);
    w[24] = word(rdram, camera + 100);
    w[25] = word(rdram, camera + 88);
    w[26] = byte_at(rdram, camera + 1338);
    w[27] = guest::read_u16(rdram, camera + 3616);
    w[28] = finite_word_or_zero(rdram, camera + 1888);
}

void capture_presentation_camera(const std::uint8_t* rdram, std::uint32_t camera) {
    if (!presentation_capture_on()) return;
    CameraFlash f;
    if (!read_camera_flash(rdram, camera, &f)) return;
    CameraStateSnapshot r = load_snapshot();
    std::uint32_t* w = r.words;
    // A tie goes to the holder: with state 2 and a b1328 of 100 stored, another camera needs state
    // 3, or 101 in state 2. The holder itself is let through, so its slot follows a flash that
    // weakens.
    if (w[6] != 0 && w[6] != camera && (w[7] > f.state || (w[7] == f.state && w[9] >= f.b1328))) return;
    w[6] = camera;
    w[7] = f.state;
    w[8] = f.timer_bits;
    w[9] = f.b1328;
    w[10] = f.b1329;
    for (int i = 0; i < 4; ++i) w[11 + i] = f.colour[i];
    for (int i = 0; i < 3; ++i) w[15 + i] = f.fog[i];
    w[32] = 1;
    store_camera_state_snapshot(r);
}

}  // namespace patches

using namespace patches;

void get_camera_state_snapshot(CameraStateSnapshot* out) {
    std::memset(out, 0, sizeof *out);
    *out = load_snapshot();
}

void store_camera_state_snapshot(const CameraStateSnapshot& record) {
    for (int i = 0; i < 33; ++i) snapshot[i].store(record.words[i], std::memory_order_relaxed);
}

void hook_scene_sector_report(std::uint8_t* rdram, GuestContext* ctx) {
    const std::uint32_t camera = reg(ctx->r20);
    if (diagnostics_on()) report_scene_sectors(rdram);
    if (cinema_active() || camera == kMainCamera) {
        CameraStateSnapshot r = load_snapshot();
        read_camera_view_state(rdram, camera, &r);
        r.words[32] = 1;
        // Claiming the slot for this camera lets the capture below pass its holder test without a
        // comparison.
        if (r.words[6] == 0) r.words[6] = camera;
        store_camera_state_snapshot(r);
        report_view(r, camera);
    }
    capture_presentation_camera(rdram, camera);
    scale_field_of_view(rdram, ctx);
}
