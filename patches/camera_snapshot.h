// The camera state snapshot: one 33-word record of what the game presents (fade, the flashing
// camera, fog and the view camera's values), written by the patches on the game thread and copied
// by the renderer's present trace and the host overlay on their own threads. Its words are relaxed
// atomics: a copy taken during a write may mix two records, which only its diagnostics see.
#pragma once

#include <cstdint>

#include "libzovi/src/base/guest_memory.h"

struct CameraStateSnapshot {
    std::uint32_t words[33];
};
static_assert(sizeof(CameraStateSnapshot) == 132);

// Zeroes the caller's record, then copies the 33 words.
void get_camera_state_snapshot(CameraStateSnapshot* out);
void store_camera_state_snapshot(const CameraStateSnapshot& record);

namespace patches {

struct CameraFlash {
    std::uint32_t camera, state;
    std::uint32_t timer_bits;
    std::uint8_t b1328, b1329;
    std::uint8_t colour[4];  // +1334 to +1337
    std::uint8_t fog[3];     // +1288 to +1290
};
// A valid camera whose flash state is 0 to 3 and whose flash timer is finite.
bool read_camera_flash(const std::uint8_t* rdram, std::uint32_t camera, CameraFlash* out);
// Words 15 to 28 from a valid camera and the fog push.
void read_camera_view_state(const std::uint8_t* rdram, std::uint32_t camera, CameraStateSnapshot* record);
// Gives the flashing camera's slot (words 6 to 17) to this camera unless another one flashes harder;
// only while a presentation trace switch is on.
void capture_presentation_camera(const std::uint8_t* rdram, std::uint32_t camera);
bool presentation_capture_on();

// The fog start before and after the fog push (words 19 and 18).
struct FogPushValues {
    std::uint32_t before = 0, after = 0;
};
FogPushValues& fog_push_values();

}  // namespace patches

void hook_scene_sector_report(std::uint8_t* rdram, GuestContext* ctx);
