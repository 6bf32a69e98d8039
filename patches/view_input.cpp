/*
 * Turns the host's mouse, look stick, lean keys and field-of-view setting into writes to the
 * game's memory and registers. The hooks find their objects through the guest registers in `ctx`
 * and check those pointers before using them. Mouse look carries the player object and its pitch
 * from frame to frame, and the input hook carries the last key state to recognise new presses.
 * That state is held in plain variables, so the hooks must run on one thread; the menu's scale is
 * atomic because it may be set from any thread.
 */
#include "patches/view_input.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "patches/guest_access.h"
#include "patches/shell_services.h"
#include "platform/env.h"

namespace patches {
namespace {

// These are byte offsets from different bases: the pitch and the lock word belong to the player
// object in r17, the yaw to the view in r18.
constexpr std::uint32_t kPitch = 0xAC8;
constexpr std::uint32_t kLookLock = 0x1284;
constexpr std::uint32_t kYaw = 0x50;
constexpr std::uint32_t kClearedByte = 45;       // player object: the byte the patches clear
constexpr std::uint32_t kCameraFieldOfView = 108;  // camera: the field of view (float)
constexpr float kPitchLimit = 1.3962634f;  // 80 degrees
constexpr std::uint32_t kQBit = 0x8000, kEBit = 0x4000;

std::atomic<float> menu_fov_scale{1.0f};

// Holds the last object that passed the checks in hook_look_cap. A later failed check does not
// reset it, so it can be older than the current frame.
std::uint32_t player_object = 0;
// The pitch that mouse look last wrote, tied to the object it was written to, so another player
// object starts from its own pitch.
struct CachedPitch {
    std::uint32_t object = 0;
    float pitch = 0.0f;
    bool valid = false;
} cached;
bool previous_q = false, previous_e = false;

// Infinity gives 1 and not the upper limit, because the finite check comes first.
float fov_rule(float v) {
    if (!std::isfinite(v) || v < 1.0f) return 1.0f;
    return std::min(v, 1.5f);
}

void clear_object_byte(std::uint8_t* rdram, std::uint32_t object) {
    if (valid_guest_pointer(object)) guest::write_u8(rdram, object + kClearedByte, 0);
}

}  // namespace

std::uint32_t remembered_player_object() { return player_object; }

void scale_field_of_view(std::uint8_t* rdram, GuestContext* ctx) {
    const std::uint32_t camera = reg(ctx->r20);
    if (reg(ctx->r2) != 0 || !valid_camera_pointer(camera)) return;
    const float scale = get_effective_fov_scale();
    const float fov = freg(ctx, 22);
    if (!(scale > 1.0001f) || !std::isfinite(fov)) return;
    const float scaled = fov * scale;
    // The game has already stored the unscaled value, so register and memory are both replaced to
    // keep them equal: 60 at a scale of 1.25 becomes 75 in both.
    set_freg(ctx, 22, scaled);
    put_real(rdram, camera + kCameraFieldOfView, scaled);
}

}  // namespace patches

using namespace patches;

void set_menu_fov_scale(double value) {
    // Relaxed order is enough because the float stands alone and no other data is published with
    // it.
    menu_fov_scale.store(fov_rule(static_cast<float>(value)), std::memory_order_relaxed);
}

float get_effective_fov_scale() {
    // Read once, at the first call, so later changes to the variable have no effect. A value that
    // breaks the rule becomes 1 and still overrides the menu.
    static const std::optional<float> forced = []() -> std::optional<float> {
        const std::optional<float> value = platform::env_float("VORNAK2_FOV_SCALE");
        if (!value) return std::nullopt;
        return fov_rule(*value);
    }();
    return forced ? *forced : menu_fov_scale.load(std::memory_order_relaxed);
}

void hook_look_cap(std::uint8_t* rdram, GuestContext* ctx) {
    float dx = 0.0f, dy = 0.0f;
    bool active = false;
    patches::shell_services().take_mouse_look_delta(&dx, &dy, &active);
    // A delta that is not finite is missing (the cap would otherwise turn an infinity into a turn).
    if (!std::isfinite(dx)) dx = 0.0f;
    if (!std::isfinite(dy)) dy = 0.0f;
    static const bool uncapped = platform::env_is_on("VORNAK2_NO_LOOK_CAP");
    if (!uncapped) {
        const float cap = platform::env_number("VORNAK2_LOOK_CAP", {0.1f, 0.02f, 0.5f});  // read at every use
        dx = std::clamp(dx, -cap, cap);
        dy = std::clamp(dy, -cap, cap);
    }
    const std::uint32_t object = reg(ctx->r17), view = reg(ctx->r18);
    // The pointer checks must come first, since the lock word is read through `object`.
    const bool player =
        valid_guest_pointer(object) && valid_guest_pointer(view) && word(rdram, object + kLookLock) == 0;
    if (player) player_object = object;
    if (!active || !player) {
        // With the cache dropped, the next vertical movement starts from the pitch the game has by
        // then, not from an old one.
        cached.valid = false;
        return;
    }
    const float yaw = real(rdram, view + kYaw);
    // std::remainder brings the sum into the range from -pi to pi, so the yaw cannot grow without
    // bound.
    if (dx != 0.0f && std::isfinite(yaw)) put_real(rdram, view + kYaw, std::remainder(yaw + dx, 6.2831855f));

    if (dy != 0.0f) {
        float base;
        // While the cache matches, movement builds on it and not on memory, so a pitch the game
        // wrote in between is not picked up. A positive dy lowers the pitch.
        if (cached.valid && cached.object == object) {
            base = cached.pitch;
        } else {
            base = finite_real_or_zero(rdram, object + kPitch);
        }
        cached = {object, std::clamp(base - dy, -kPitchLimit, kPitchLimit), true};
    }
    // This also runs when dy is 0, which is what holds the pitch still against the game's own
    // changes. Until the first vertical movement there is no cached pitch and the game's value
    // stays.
    if (cached.valid && cached.object == object) put_real(rdram, object + kPitch, cached.pitch);
}

void hook_clear_object_byte_45(std::uint8_t* rdram, GuestContext* ctx) { clear_object_byte(rdram, reg(ctx->r17)); }

void hook_inject_look_input(std::uint8_t* rdram, GuestContext* ctx) {
    const std::uint32_t input = reg(ctx->r16), object = reg(ctx->r17);
    clear_object_byte(rdram, object);

    float x = 0.0f, y = 0.0f;
    patches::shell_services().get_analog_look(&x, &y);
    // Returning here leaves the previous key state as it was, so a key that goes down meanwhile
    // and stays down still counts as a new press once the record is valid.
    if (!valid_guest_pointer(input)) return;
    // Zero means the host stick is idle, and the value already in the record is kept.
    if (std::isfinite(x) && x != 0.0f) put_real(rdram, input + 28, x);
    if (std::isfinite(y) && y != 0.0f) put_real(rdram, input + 32, y);

    bool q = false, e = false;
    patches::shell_services().get_lean_key_state(&q, &e);
    const std::uint32_t held = (q ? kQBit : 0u) | (e ? kEBit : 0u);
    // A key counts as pressed only in the frame where it is down and was up before: held for three
    // frames, it gives held bits three times and a pressed bit once. The previous state must be
    // updated after this line.
    const std::uint32_t pressed = (q && !previous_q ? kQBit : 0u) | (e && !previous_e ? kEBit : 0u);
    previous_q = q;
    previous_e = e;

    // In this mode only the held bits are passed on, and the first record gets neither held nor
    // pressed bits.
    if (valid_guest_pointer(object) && guest::read_u8(rdram, object + 49) == 1 && held != 0) {
        const std::uint32_t second = word(rdram, input + 16);
        if (valid_guest_pointer(second)) put_word(rdram, second + 176, word(rdram, second + 176) | held);
        return;
    }
    // The bits are added with OR, so buttons the game has already recorded stay set.
    if (held != 0) put_word(rdram, input + 36, word(rdram, input + 36) | held);
    if (pressed != 0) {
        for (std::uint32_t offset : {40u, 44u, 52u})
            put_word(rdram, input + offset, word(rdram, input + offset) | pressed);
    }
}
