// The diagnostic tools of the game patches, each behind its switches: a finder of guest words that
// behave like clocks and a governor that holds them to 30 Hz, a timeline of guest memory changes
// during boot, a trace of the demo and attract mode (with a cap on its idle time), the flash and
// fade trace that rebuilds the camera state snapshot, and the cinema fill, scene and view reports.
#pragma once

#include <cstdint>

#include "libzovi/src/base/guest_memory.h"
#include "patches/camera_snapshot.h"

namespace patches {

void run_timer_finder_and_governor(std::uint8_t* rdram);
void trace_boot_timeline(const std::uint8_t* rdram);
void trace_demo_attract(std::uint8_t* rdram);
void trace_brevo_presentation(const std::uint8_t* rdram);
// The fill report of the cinema camera (in cinematics, from the eye patch).
void trace_cinema_fill(const std::uint8_t* rdram, std::uint32_t camera);
// The scene report of the camera routine (with VORNAK2_FPS_DIAGNOSTICS).
void report_scene_sectors(const std::uint8_t* rdram);
// The view report of a snapshot just built for a camera.
void report_view(const CameraStateSnapshot& record, std::uint32_t camera);

}  // namespace patches

// After the game computed the next frame counter: the per-frame tools, in order. Changes no register.
void hook_frame_diagnostics(std::uint8_t* rdram, GuestContext* ctx);
