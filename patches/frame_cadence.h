// The frame cadence of the game loop: the wall-clock frame increment fed to the game, the cinema
// flag, the frame factor, the frame hooks of the game's per-frame routine, and the settings that
// choose the cadence and the field-of-view scale.
#pragma once

#include <cstdint>

#include "libzovi/src/base/guest_memory.h"
#include "patches/cadence.h"

namespace patches {

// Fixed globals of the game.
inline constexpr std::uint32_t kFrameCounter = 0x800B6D18;
inline constexpr std::uint32_t kFrameCounterLowByte = 0x800B6D1B;
inline constexpr std::uint32_t kAuxCounter = 0x800B6D20;
inline constexpr std::uint32_t kFrameIncrement = 0x800B6D28;
inline constexpr std::uint32_t kFrameTicks = 0x8011AD10;
inline constexpr std::uint32_t kRefreshRate = 0x8011B0A4;
inline constexpr std::uint32_t kCountdown = 0x8011B110;

// True while the game plays a cinematic (set once per frame by hook_engine_rate_report).
bool cinema_active();
// Counts game frames under a unique cadence.
std::uint32_t frame_boundary_count();
// The rate at which per-frame steps of the game advance: 15 in cinematics, 30 otherwise.
float hold_rate();
// True when the cadence is not "original".
bool unique_cadence();

}  // namespace patches

// VORNAK2_CINEMA_AUTHORED on under a unique cadence.
bool authored_cinema_active();
// The current frame as a fraction of a 30 Hz game frame (see the frame increment at 0x800B6D28).
float get_frame_factor(const std::uint8_t* rdram);
// Writes the wall-clock increment (15 x the frame time) and one tick to the game's globals.
void update_frame_increment(std::uint8_t* rdram);
// Reads the graphics options "fov_scale" and "engine_hz"; a failed read ends the update quietly.
void apply_cadence_settings();

void hook_frame_boundary(std::uint8_t* rdram, GuestContext* ctx);
void hook_engine_rate_report(std::uint8_t* rdram, GuestContext* ctx);
void hook_frame_tick(std::uint8_t* rdram, GuestContext* ctx);
