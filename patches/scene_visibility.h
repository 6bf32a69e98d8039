// Scene visibility and fog: the view volume widened for wide-screen and faster cadences, the sky
// spread over the wider view, sectors collected again when a frame found none, the last
// visibility data held over empty frames, short gaps in the world draw bridged, and the fog start
// kept off the far plane.
#pragma once

#include <cstdint>

#include "libzovi/src/base/guest_memory.h"

namespace patches {

// The five view points (apex, then far corners 1 to 4), three floats each. May move the four far
// corners: 0 unchanged, 1 scaled, 2 rebuilt as a square around the apex.
int grow_view_corners(float points[15], float far_distance);
// Keeps a camera's five points for the sky fix (eight cameras; slot 0 recycled).
void remember_camera_corners(std::uint32_t camera, const float points[15]);

}  // namespace patches

void hook_view_bounds(std::uint8_t* rdram, GuestContext* ctx);
void hook_wide_cull_scale(std::uint8_t* rdram, GuestContext* ctx);
void hook_sky_corner_fix(std::uint8_t* rdram, GuestContext* ctx);
void hook_fog_push(std::uint8_t* rdram, GuestContext* ctx);
void hook_scene_draw(std::uint8_t* rdram, GuestContext* ctx);
void hook_count_scene_pass(std::uint8_t* rdram, GuestContext* ctx);
void hook_count_scene_emit(std::uint8_t* rdram, GuestContext* ctx);
void hook_force_visibility_pass(std::uint8_t* rdram, GuestContext* ctx);
// Called as a predicate: whether the sector's bounding-box test is skipped.
bool hook_force_sector_enabled();
void hook_scene_gate(std::uint8_t* rdram, GuestContext* ctx);
