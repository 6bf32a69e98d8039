// The stand-in game's patch sites: the per-frame chain, the camera routine, the look routines and
// one site of each cadence hold and scale, written as translated code calls the game patches (the
// registers each patch reads set as the game sets them), and the guest records the patches read.
#pragma once

#include <cstdint>

#include "libzovi/src/base/code_registry.h"
#include "standin/rom_layout.h"

namespace standin {

// What the sites leave for a host to check.
inline constexpr std::uint32_t kGameFrames = 0x8011C008;       // game frames run
inline constexpr std::uint32_t kSitesReached = 0x8011C00C;     // one bit per patch site
inline constexpr std::uint32_t kWallClockFrames = 0x8011C010;  // frames whose increment a patch replaced

// The game's records the patches read.
inline constexpr std::uint32_t kMainCamera = 0x801198F0;
inline constexpr std::uint32_t kCinemaCamera = 0x806FF120;
inline constexpr std::uint32_t kPlayerObjectWord = 0x80119878;
inline constexpr std::uint32_t kPlayerObject = 0x80200000;
inline constexpr std::uint32_t kPlayerView = 0x80202000;
inline constexpr std::uint32_t kPlayerInput = 0x80203000;
inline constexpr std::uint32_t kPlayerInputSecond = 0x80203400;

// A scripted cinematic: the game frames during which the cinema camera is the view.
inline constexpr std::uint32_t kCinematicStart = 10;
inline constexpr std::uint32_t kCinematicFrames = 300;

// Bits of kSitesReached.
enum Site : std::uint32_t {
    kSiteFrameBoundary, kSiteEngineRate, kSiteFrameTick, kSiteCamera15Hz, kSiteRegionHold, kSiteEyePull,
    kSiteSceneSectorReport, kSiteLookCap, kSiteClearByte45, kSiteInjectLook, kSiteTimerUp, kSiteTimerSharedA0,
    kSite6d20, kSiteCountdown, kSite6d1b, kSiteScaleA1, kSiteScaleT0, kSiteCounterStep, kSiteScaleF0, kSiteScaleF3,
    kSiteExplosionA, kSiteExplosionB, kSiteExplosionC, kSiteLastPosition, kSiteSwoosh, kSiteCount
};
inline constexpr std::uint32_t kAllSites = (1u << kSiteCount) - 1;

// Copies the boot-region table into the fixed globals outside the boot window and lays out the
// records above (the game's start-up).
void write_patch_records(std::uint8_t* rdram);

}  // namespace standin

// The game's per-frame routine, called once per retrace by the main thread.
void func_00288C80(std::uint8_t* rdram, GuestContext* ctx);
void func_00287ABC(std::uint8_t* rdram, GuestContext* ctx);
void func_0027BC68(std::uint8_t* rdram, GuestContext* ctx);
void func_00284188(std::uint8_t* rdram, GuestContext* ctx);
void func_00204DE0(std::uint8_t* rdram, GuestContext* ctx);
void func_00286B58(std::uint8_t* rdram, GuestContext* ctx);
void func_0024EF70(std::uint8_t* rdram, GuestContext* ctx);
void func_00246BC0(std::uint8_t* rdram, GuestContext* ctx);
void func_0027D160(std::uint8_t* rdram, GuestContext* ctx);
void func_00220A1C(std::uint8_t* rdram, GuestContext* ctx);
void func_00243170(std::uint8_t* rdram, GuestContext* ctx);
void func_002152AC(std::uint8_t* rdram, GuestContext* ctx);
void func_00213E90(std::uint8_t* rdram, GuestContext* ctx);
void func_0021B59C(std::uint8_t* rdram, GuestContext* ctx);
void func_00214F68(std::uint8_t* rdram, GuestContext* ctx);
void func_00277328(std::uint8_t* rdram, GuestContext* ctx);
void func_002367A0(std::uint8_t* rdram, GuestContext* ctx);
void func_00230CB4(std::uint8_t* rdram, GuestContext* ctx);
void func_0022AFB4(std::uint8_t* rdram, GuestContext* ctx);
void func_00235FF4(std::uint8_t* rdram, GuestContext* ctx);
