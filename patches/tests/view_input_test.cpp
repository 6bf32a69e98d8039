// View input: mouse look on yaw and pitch with its cap, look stick and lean keys in the input
// record, and the field-of-view scale.
#include "patches/view_input.h"
#include "platform/testing/env.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "patches/camera_snapshot.h"
#include "patches/frame_cadence.h"
#include "patches/tests/fake_shell.h"

namespace {

using namespace patches;
using namespace patches::testing;

// hook_look_cap expects the player object in r17 and its view in r18.
Regs look_registers() {
    Regs r;
    r.set(&GuestContext::r17, kPlayer).set(&GuestContext::r18, kPlayerView);
    return r;
}

// Runs one frame of mouse look and returns the yaw it left behind. The mouse stays active in the
// fake shell afterwards, so a test that needs it inactive must switch it off.
float look(SyntheticMemory& m, float dx, float dy) {
    shell().mouse_dx = dx;
    shell().mouse_dy = dy;
    shell().mouse_active = true;
    Regs r = look_registers();
    hook_look_cap(m.rdram(), r.get());
    return m.rf(kPlayerView + 0x50);
}

TEST(ViewInput, MouseLookTurnsTheYawWithinPiAndCapsEachFrame) {
    SyntheticMemory m;
    m.wf(kPlayerView + 0x50, 3.1f);
    // 3.1 + 0.1 = 3.2 lies past pi, so a full turn is taken off: 3.2 - 6.2831853 = -3.0831853.
    EXPECT_NEAR(look(m, 0.1f, 0), -3.0831853f, 1e-5);
    // Without the variable the cap is 0.1. The cap is itself held between 0.02 and 0.5, so "1"
    // acts as 0.5 and "0.001" as 0.02. It works in both directions, and a delta of -0.03 is under
    // it and passes whole.
    const struct {
        const char* cap;
        float delta, moved;
    } cases[] = {{nullptr, 0.7f, 0.1f},
                 {"1", 0.7f, 0.5f},
                 {"0.05", 0.7f, 0.05f},
                 {"0.001", -0.7f, -0.02f},
                 {nullptr, -0.03f, -0.03f}};
    for (const auto& c : cases) {
        if (c.cap)
            platform::testing::set_env("VORNAK2_LOOK_CAP", c.cap);
        else
            platform::testing::unset_env("VORNAK2_LOOK_CAP");  // read at every use
        // Starting each case at yaw 0 makes the returned yaw equal to the distance moved.
        m.wf(kPlayerView + 0x50, 0.0f);
        EXPECT_NEAR(look(m, c.delta, 0), c.moved, 1e-6) << (c.cap ? c.cap : "-") << " " << c.delta;
    }
    platform::testing::unset_env("VORNAK2_LOOK_CAP");
    EXPECT_EQ(remembered_player_object(), kPlayer);
}

TEST(ViewInput, PitchStaysWithinEightyDegreesAndIsHeldWhileActive) {
    SyntheticMemory m;
    m.wf(kPlayer + 0xAC8, 1.3f);
    // A negative dy raises the pitch, so the first step from 1.3 would reach 1.4 and already stops
    // at the limit. The way down spans about 2.79 radians, or 28 steps of 0.1, so 40 steps surely
    // arrive at the lower limit.
    for (int i = 0; i < 10; ++i) look(m, 0, -0.1f);
    EXPECT_FLOAT_EQ(m.rf(kPlayer + 0xAC8), 1.3962634f);
    for (int i = 0; i < 40; ++i) look(m, 0, 0.1f);
    EXPECT_FLOAT_EQ(m.rf(kPlayer + 0xAC8), -1.3962634f);
    // The game's own change does not survive while mouse look stays active.
    m.wf(kPlayer + 0xAC8, 0.5f);
    // Even with no movement the hook writes its cached pitch again, over the 0.5 just stored.
    look(m, 0, 0);
    EXPECT_FLOAT_EQ(m.rf(kPlayer + 0xAC8), -1.3962634f);
    // Inactive: the cached pitch is forgotten and the game's pitch is left alone.
    shell().mouse_active = false;
    Regs r = look_registers();
    m.wf(kPlayer + 0xAC8, 0.5f);
    hook_look_cap(m.rdram(), r.get());
    shell().mouse_active = true;
    // The delta is capped to 0.1 and taken from the game's 0.5, which gives 0.4. Had the old cache
    // survived, the pitch would still be at the lower limit.
    look(m, 0, 0.25f);
    EXPECT_FLOAT_EQ(m.rf(kPlayer + 0xAC8), 0.4f);
    // A locked player (+0x1284 not 0) is not moved.
    m.w32(kPlayer + 0x1284, 1);
    m.wf(kPlayerView + 0x50, 1.0f);
    EXPECT_FLOAT_EQ(look(m, 0.05f, 0), 1.0f);
    m.w32(kPlayer + 0x1284, 0);
}

TEST(ViewInput, LeanKeysSetHeldBitsEachFrameAndPressedBitsOnce) {
    SyntheticMemory m;
    shell().q_held = true;
    for (int frame = 0; frame < 3; ++frame) {
        // The fields are zeroed every frame, so a bit found afterwards was set in that same frame.
        // Offset 36 gets the held bit in all three frames, while 40, 44 and 52 get the pressed bit
        // only in the first.
        for (std::uint32_t offset : {36u, 40u, 44u, 52u}) m.w32(kPlayerInput + offset, 0);
        m.w8(kPlayer + 45, 0x77);
        Regs r;
        r.set(&GuestContext::r16, kPlayerInput).set(&GuestContext::r17, kPlayer);
        hook_inject_look_input(m.rdram(), r.get());
        EXPECT_EQ(m.r32(kPlayerInput + 36), 0x8000u) << frame;
        for (std::uint32_t offset : {40u, 44u, 52u})
            EXPECT_EQ(m.r32(kPlayerInput + offset), frame == 0 ? 0x8000u : 0u) << frame;
        EXPECT_EQ(m.r8(kPlayer + 45), 0);
    }
    // Mode 1 routes the held keys to the second record.
    shell().q_held = false;
    shell().e_held = true;
    // The mode is the byte at +49 of the player, and the pointer to the second record is at +16 of
    // the first. The held bit must then appear at +176 of the second record, and +36 of the first
    // must stay 0.
    m.w8(kPlayer + 49, 1);
    m.w32(kPlayerInput + 16, kSecondInput);
    m.w32(kPlayerInput + 36, 0);
    Regs r;
    r.set(&GuestContext::r16, kPlayerInput).set(&GuestContext::r17, kPlayer);
    hook_inject_look_input(m.rdram(), r.get());
    EXPECT_EQ(m.r32(kSecondInput + 176), 0x4000u);
    EXPECT_EQ(m.r32(kPlayerInput + 36), 0u);
    shell().e_held = false;
    m.w8(kPlayer + 49, 0);
    // The look stick: non-zero values land in the record.
    shell().look_x = 0.5f;
    // The 9 is a marker: the vertical stick value is 0, so the hook must leave this float alone.
    m.wf(kPlayerInput + 32, 9.0f);
    hook_inject_look_input(m.rdram(), r.get());
    EXPECT_FLOAT_EQ(m.rf(kPlayerInput + 28), 0.5f);
    EXPECT_FLOAT_EQ(m.rf(kPlayerInput + 32), 9.0f);
    shell().look_x = 0;
    // The byte +45 is cleared after s1 is loaded, too.
    m.w8(kPlayer + 45, 3);
    hook_clear_object_byte_45(m.rdram(), r.get());
    EXPECT_EQ(m.r8(kPlayer + 45), 0);
}

TEST(ViewInput, TheFieldOfViewIsScaledOutsideCinematicsOnly) {
    SyntheticMemory m;
    const struct {
        double menu;
        std::uint32_t v0;
        std::uint32_t camera;
        float fov;
    } cases[] = {
        {1.0001, 0, kMainCamera, 60.0f}, {1.25, 0, kMainCamera, 75.0f}, {1.25, 1, kMainCamera, 60.0f},
        {9.0, 0, kCinemaCamera, 90.0f},  {0.5, 0, kMainCamera, 60.0f},  {1.25, 0, 0x807FF140, 60.0f},
    };
    for (const auto& c : cases) {
        set_menu_fov_scale(c.menu);
        m.wf(c.camera + 108, 60.0f);
        Regs r;
        r.set(&GuestContext::r20, c.camera).set(&GuestContext::r2, c.v0).setf(22, 60.0f);
        hook_scene_sector_report(m.rdram(), r.get());
        EXPECT_FLOAT_EQ(freg(r.get(), 22), c.fov) << c.menu << " " << c.v0;
        if (c.camera != 0x807FF140) {
            EXPECT_FLOAT_EQ(m.rf(c.camera + 108), c.fov) << c.menu << " " << c.v0;
        }
    }
    // NaN falls back to 1, which also leaves the scale neutral for tests that run later in this
    // process.
    set_menu_fov_scale(std::nan(""));
    EXPECT_FLOAT_EQ(get_effective_fov_scale(), 1.0f);
}

}  // namespace
