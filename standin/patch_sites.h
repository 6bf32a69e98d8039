// The stand-in game's patch sites: the per-frame chain, the camera routine, the look routines and
// one site of each cadence hold and scale, written as translated code calls the game patches (the
// registers each patch reads set as the game sets them), and the guest records the patches read.
#pragma once

#include <cstdint>

#include "libzovi/src/base/code_registry.h"
#include "standin/rom_layout.h"

namespace standin {

// What the sites leave for a host to check (where the clock governor leaves words alone).
inline constexpr std::uint32_t kGameFrames = 0x80122F00;       // game frames run
inline constexpr std::uint32_t kSitesReached = 0x80122F04;     // one bit per patch site
inline constexpr std::uint32_t kWallClockFrames = 0x80122F08;  // frames whose increment a patch replaced

// The particle the relocation site reads (+20 its inner pointer).
inline constexpr std::uint32_t kParticle = 0x80209000;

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
    kSiteFrameBoundary,
    kSiteEngineRate,
    kSiteFrameTick,
    kSiteCamera15Hz,
    kSiteRegionHold,
    kSiteEyePull,
    kSiteSceneSectorReport,
    kSiteLookCap,
    kSiteClearByte45,
    kSiteInjectLook,
    kSiteTimerUp,
    kSiteTimerSharedA0,
    kSite6d20,
    kSiteCountdown,
    kSite6d1b,
    kSiteScaleA1,
    kSiteScaleT0,
    kSiteCounterStep,
    kSiteScaleF0,
    kSiteScaleF3,
    kSiteExplosionA,
    kSiteExplosionB,
    kSiteExplosionC,
    kSiteLastPosition,
    kSiteSwoosh,
    // Scene visibility and fog, fault repairs and diagnostics.
    kSiteFrameDiagnostics,
    kSiteViewBounds,
    kSiteWideCull,
    kSiteFogPush,
    kSiteSceneDraw,
    kSiteScenePass,
    kSiteSceneEmit,
    kSiteVisibilityPass,
    kSiteSectorTest,
    kSiteSceneGate,
    kSiteSkyFix,
    kSiteIndirectCall,
    kSiteCallAbi,
    kSiteStalePointer,
    kSiteAnimTime,
    kSitePakScreen,
    kSiteSerial,
    kSiteSectorDraw,
    kSiteParticle,
    kSiteResourceTableA,
    kSiteResourceTableB,
    kSiteCallViaV0,
    kSiteCallViaV1,
    // The other per-object timer holds.
    kSiteTimer21B95C,
    kSiteTimer21F7F4,
    kSiteTimer245848,
    kSiteTimer272EC4,
    kSiteTimer25C5F8,
    kSiteTimer233BD4,
    kSiteCount
};
inline constexpr std::uint64_t kAllSites = (std::uint64_t{1} << kSiteCount) - 1;
// The upper half of the reached bits.
inline constexpr std::uint32_t kSitesReachedHigh = 0x80122F0C;
// What some patches changed, for a host to check: the sectors the scene draw emitted, the
// visibility tests a patch turned into passes.
inline constexpr std::uint32_t kSceneEmits = 0x80122F10;
inline constexpr std::uint32_t kForcedPasses = 0x80122F14;
// The controller-pak screen (+0x23FD0 its elapsed time, which a patch moves past the screen), and
// the attract screen's gate word and idle time (seconds, a float) the game starts from frame 12.
inline constexpr std::uint32_t kPakScreen = 0x80210000;
inline constexpr std::uint32_t kAttractGate = 0x800B6D64;
inline constexpr std::uint32_t kAttractIdle = 0x8011AD40;
inline constexpr std::uint32_t kAttractStart = 12;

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
void func_0021B95C(std::uint8_t* rdram, GuestContext* ctx);
void func_0021F7F4(std::uint8_t* rdram, GuestContext* ctx);
void func_00245848(std::uint8_t* rdram, GuestContext* ctx);
void func_00272EC4(std::uint8_t* rdram, GuestContext* ctx);
void func_0025C5F8(std::uint8_t* rdram, GuestContext* ctx);
void func_00233BD4(std::uint8_t* rdram, GuestContext* ctx);
void func_002152AC(std::uint8_t* rdram, GuestContext* ctx);
void func_00213E90(std::uint8_t* rdram, GuestContext* ctx);
void func_0021B59C(std::uint8_t* rdram, GuestContext* ctx);
void func_00214F68(std::uint8_t* rdram, GuestContext* ctx);
void func_00277328(std::uint8_t* rdram, GuestContext* ctx);
void func_002367A0(std::uint8_t* rdram, GuestContext* ctx);
void func_00230CB4(std::uint8_t* rdram, GuestContext* ctx);
void func_0022AFB4(std::uint8_t* rdram, GuestContext* ctx);
void func_00235FF4(std::uint8_t* rdram, GuestContext* ctx);
void func_0026F080(std::uint8_t* rdram, GuestContext* ctx);
void func_002216DC(std::uint8_t* rdram, GuestContext* ctx);
void func_002222E0(std::uint8_t* rdram, GuestContext* ctx);
void func_0027E000(std::uint8_t* rdram, GuestContext* ctx);
void func_00282340(std::uint8_t* rdram, GuestContext* ctx);
void func_0027F2C4(std::uint8_t* rdram, GuestContext* ctx);
void func_002949A4(std::uint8_t* rdram, GuestContext* ctx);
void func_00294D60(std::uint8_t* rdram, GuestContext* ctx);
void func_002097AC(std::uint8_t* rdram, GuestContext* ctx);
void func_00289494(std::uint8_t* rdram, GuestContext* ctx);
void func_0029A080(std::uint8_t* rdram, GuestContext* ctx);
void func_00265200(std::uint8_t* rdram, GuestContext* ctx);
void func_00236EA0(std::uint8_t* rdram, GuestContext* ctx);
void func_0022C488(std::uint8_t* rdram, GuestContext* ctx);
void func_00414EA8(std::uint8_t* rdram, GuestContext* ctx);
