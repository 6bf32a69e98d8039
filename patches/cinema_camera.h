// The camera patches of the game's camera update routine (s4 the camera record): the cinema camera
// path held to 15 Hz under a unique cadence, the region hold over failed region lookups, the cut
// hold that keeps a cut for one frame, and the eye pull outside cinematics.
#pragma once

#include <cstdint>

#include "libzovi/src/base/guest_memory.h"

void hook_cinema_camera_15hz(std::uint8_t* rdram, GuestContext* ctx);
void hook_cinema_region_hold(std::uint8_t* rdram, GuestContext* ctx);
// a0 is the camera's eye record (camera + 332); in cinematics this runs the cut hold.
void hook_camera_eye_pull(std::uint8_t* rdram, GuestContext* ctx);
