// The host's view input fed into the game: mouse look on the player's yaw and pitch with a per-frame
// cap, the look stick and the two lean keys in the player's input record, and the field-of-view
// scale applied outside cinematics.
#pragma once

#include <cstdint>

#include "libzovi/src/base/guest_memory.h"

// The graphics option "fov_scale": not finite or below 1 gives 1, at most 1.5. Safe on any thread.
void set_menu_fov_scale(double value);
// VORNAK2_FOV_SCALE when set and not empty (1 when not finite or below 1, at most 1.5), else the
// menu's scale.
float get_effective_fov_scale();

namespace patches {
// The player object remembered by the mouse-look patch (0 before it ever passed its checks).
std::uint32_t remembered_player_object();
// The field-of-view step of the camera routine: f22 holds the field of view just stored at the
// camera's +108, v0 whether a cinematic plays, s4 the camera.
void scale_field_of_view(std::uint8_t* rdram, GuestContext* ctx);
}  // namespace patches

void hook_look_cap(std::uint8_t* rdram, GuestContext* ctx);
void hook_clear_object_byte_45(std::uint8_t* rdram, GuestContext* ctx);
void hook_inject_look_input(std::uint8_t* rdram, GuestContext* ctx);
