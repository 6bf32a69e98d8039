// The camera patches with their switches on (VORNAK2_CAM_15, VORNAK2_CUT_HOLD, VORNAK2_EYE_PULL=12,
// VORNAK2_FPS_DIAGNOSTICS, VORNAK2_PRESENT_TRACE): the 15 Hz cinema path, the region hold, the cut
// hold, the eye pull and the flashing camera of the snapshot, on a fake clock.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "patches/camera_snapshot.h"
#include "patches/cinema_camera.h"
#include "patches/frame_cadence.h"
#include "patches/tests/fake_shell.h"

namespace {

using namespace patches;
using namespace patches::testing;

void set_cinema(SyntheticMemory& m, bool on) {
    Regs r;
    r.set(&GuestContext::r2, on ? 1 : 0);
    hook_engine_rate_report(m.rdram(), r.get());
}

std::vector<std::uint32_t> words(const SyntheticMemory& m, std::uint32_t address, std::uint32_t count) {
    std::vector<std::uint32_t> out(count);
    read_guest_words(m.rdram(), address, out.data(), count);
    return out;
}

// The camera path state the game moves each frame.
void move_camera(SyntheticMemory& m, std::uint32_t camera, float x) {
    // The three blocks are 22 words at +36, 197 at +276 and 4 at +1296. Each word depends on its
    // index and on `x`, so frames with different whole `x` differ throughout and a restored block
    // shows which frame it came from.
    for (std::uint32_t i = 0; i < 22; ++i) m.w32(camera + 36 + 4 * i, 0x1000 + i + static_cast<std::uint32_t>(x));
    for (std::uint32_t i = 0; i < 197; ++i) m.w32(camera + 276 + 4 * i, 0x2000 + i + static_cast<std::uint32_t>(x));
    for (std::uint32_t i = 0; i < 4; ++i) m.w32(camera + 1296 + 4 * i, 0x3000 + i + static_cast<std::uint32_t>(x));
    // These three words lie in the second block and must be written after its fill. They give the
    // path a finite position that moves along x alone.
    m.wf(camera + 276, x);
    m.wf(camera + 280, 0.0f);
    m.wf(camera + 284, 0.0f);
}

bool path_frame(SyntheticMemory& m, std::uint32_t camera, float x) {
    move_camera(m, camera, x);
    // `moved` refers to the one buffer inside `m`, which the next `copy()` overwrites, so it is
    // good only until then. A held frame puts older blocks back and no longer matches it. For that
    // to show, `x` must differ from its value at the last step, or a hold would pass for a step.
    const auto& moved = m.copy();
    Regs r;
    r.set(&GuestContext::r20, camera);
    hook_cinema_camera_15hz(m.rdram(), r.get());
    return m.same_as(moved);  // a step leaves the camera as the game moved it
}

TEST(CinemaCamera, ThePathStepsAt15HzAndAtOnceOnLongFramesAndJumps) {
    set_fake_time_ns(50'000'000'000ull);
    SyntheticMemory m;
    set_cinema(m, true);
    const std::uint32_t camera = kCinemaCamera;
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(path_frame(m, camera, 1.0f));  // first frame of a camera steps
    move_camera(m, camera, 1.0f);
    // These are the blocks as they stood at the first step. They are what a held frame must bring
    // back only until the second step saves newer ones, hence the `steps == 1` condition in the
    // loop.
    const auto stepped_first = words(m, camera + 36, 22), stepped_second = words(m, camera + 276, 197),
               stepped_far = words(m, camera + 1296, 4);
    int steps = 1;
    for (int frame = 1; frame < 120; ++frame) {
        advance_fake_time_s(1.0 / 120);
        // One unit per frame makes every frame distinct, yet the roughly eight units between two
        // steps stay far below the jump that would force a step early.
        const bool step = path_frame(m, camera, 1.0f + static_cast<float>(frame));
        steps += step;
        if (!step && steps == 1) {
            // Held frames restore all three blocks as saved at the step, byte for byte.
            EXPECT_EQ(words(m, camera + 36, 22), stepped_first);
            EXPECT_EQ(words(m, camera + 276, 197), stepped_second);
            EXPECT_EQ(words(m, camera + 1296, 4), stepped_far);
        }
    }
    // 120 frames of 1/120 s with a step every eighth give 15. The fake clock rounds a frame to
    // 8333333 ns, so eight of them fall about 3 ns short of 1/15 s and a step can slip by a frame,
    // which is why one more or less is accepted.
    EXPECT_NEAR(steps, 15, 1);
    // The registers are reloaded from the restored camera on a held frame.
    advance_fake_time_s(0.001);
    // Both offsets lie in the first saved block. The values written here must vanish when the
    // block is restored, which proves that the registers below were loaded after the restore and
    // not before it.
    m.w32(camera + 56, 0x41200000);
    m.w32(camera + 88, 0x80241000);
    Regs r;
    r.set(&GuestContext::r20, camera);
    hook_cinema_camera_15hz(m.rdram(), r.get());
    EXPECT_NE(m.r32(camera + 56), 0x41200000u);  // held: the saved block is back
    // The floats at +56, +60, +64 and +68 go to registers 21, 23, 20 and 22, in that order and not
    // in ascending register order. Register 21 is read through both accessors, which must agree.
    EXPECT_EQ(freg_bits(r.get(), 21), m.r32(camera + 56));
    EXPECT_EQ(*single_float_register(r.get(), 21), m.r32(camera + 56));
    EXPECT_EQ(freg_bits(r.get(), 23), m.r32(camera + 60));
    EXPECT_EQ(freg_bits(r.get(), 20), m.r32(camera + 64));
    EXPECT_EQ(freg_bits(r.get(), 22), m.r32(camera + 68));
    EXPECT_EQ(reg(r->r16), m.r32(camera + 88));

    // A frame over 0.15 s always steps; so does a jump of 151 units.
    advance_fake_time_s(0.16);
    EXPECT_TRUE(path_frame(m, camera, 2.0f));
    advance_fake_time_s(0.001);
    // Only 1 ms has passed and `x` is one unit from the step at 2, so neither the time nor the
    // distance calls for a step.
    EXPECT_FALSE(path_frame(m, camera, 3.0f));
    advance_fake_time_s(0.001);
    // Again only 1 ms passes, so the step can come only from the distance: 153 is 151 away from
    // the saved 2.
    EXPECT_TRUE(path_frame(m, camera, 2.0f + 151.0f));
    // The main camera is never held.
    advance_fake_time_s(0.001);
    EXPECT_TRUE(path_frame(m, kMainCamera, 1.0f));
    const std::string err = ::testing::internal::GetCapturedStderr();
    // `rfind` with position 0 can match only at the start of the text, so this requires the log to
    // begin with these two lines and leaves open what follows.
    EXPECT_EQ(
        err.rfind("[cin:cam15] path at 15 Hz; unset VORNAK2_CAM_15 to restore menu Hz (path follows Graphics Hz)\n"
                  "[cin:cam15] step=1 holds=0 cam=806FF120\n",
                  0),
        0u)
        << err;
    set_cinema(m, false);
}

// r2 carries the lookup's result into the hook and the region to use out of it.
std::uint32_t region_frame(SyntheticMemory& m, std::uint32_t camera, std::uint32_t region) {
    Regs r;
    r.set(&GuestContext::r20, camera).set(&GuestContext::r2, region);
    hook_cinema_region_hold(m.rdram(), r.get());
    return reg(r->r2);
}

TEST(CinemaCamera, FailedRegionLookupsKeepTheLastRegionTwice) {
    SyntheticMemory m;
    set_cinema(m, true);
    ::testing::internal::CaptureStderr();
    const std::uint32_t cams[5] = {0x80400000, 0x80401000, 0x80402000, 0x80403000, 0x80404000};
    EXPECT_EQ(region_frame(m, cams[0], 0x80250000), 0x80250000u);
    EXPECT_EQ(region_frame(m, cams[0], 0), 0x80250000u);
    // An address below 0x80000000 counts as a failed lookup just as 0 does. It is the second
    // failure in a row, so the next one is let through as 0.
    EXPECT_EQ(region_frame(m, cams[0], 0x7FFFFFFF), 0x80250000u);
    EXPECT_EQ(region_frame(m, cams[0], 0), 0u);
    EXPECT_EQ(region_frame(m, cams[0], 0x80251000), 0x80251000u);
    // These fill the other three slots with a different region, so the value the fifth camera gets
    // back below can only come from slot 0.
    for (int k = 1; k < 4; ++k) region_frame(m, cams[k], 0x80260000);
    // A fifth camera shares slot 0: it takes over the first camera's last region.
    EXPECT_EQ(region_frame(m, cams[4], 0), 0x80251000u);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[cin:region] on\n"), std::string::npos);
    // The SWITCH line names 80250000 as its origin although the frame before returned 0: letting a
    // failure through does not forget the last good region.
    EXPECT_NE(
        err.find("[cin:region] KEEP cam=80400000 last=80250000 n=1\n[cin:region] KEEP cam=80400000 last=80250000 n=2\n"
                 "[cin:region] NULL cam=80400000 last=80250000 n=1\n[cin:region] SWITCH cam=80400000 from=80250000 "
                 "to=80251000\n"),
        std::string::npos)
        << err;
    // The count starts again at 1, because the valid region at 0x80251000 ended the earlier run of
    // failures.
    EXPECT_NE(err.find("[cin:region] KEEP cam=80404000 last=80251000 n=1\n"), std::string::npos) << err;
    set_cinema(m, false);
}

struct Eye {
    float look[3];
    float pos[3];
};

// Fills the 64-byte eye record at camera + 332 with numbered words, then puts the look at +32 and
// the position at +48 over them. Word 0 keeps `tag` and so identifies the frame that wrote the
// record.
void put_eye(SyntheticMemory& m, std::uint32_t camera, const Eye& e, std::uint32_t tag) {
    const std::uint32_t record = camera + 332;
    for (std::uint32_t i = 0; i < 16; ++i) m.w32(record + 4 * i, tag + i);
    for (std::uint32_t i = 0; i < 3; ++i) {
        m.wf(record + 32 + 4 * i, e.look[i]);
        m.wf(record + 48 + 4 * i, e.pos[i]);
    }
}

// Runs the eye patch; true when the eye record was held (written back).
bool eye_frame(SyntheticMemory& m, std::uint32_t camera, const Eye& e, std::uint32_t tag) {
    put_eye(m, camera, e, tag);
    Regs r;
    r.set(&GuestContext::r20, camera).set(&GuestContext::r4, camera + 332);
    hook_camera_eye_pull(m.rdram(), r.get());
    // A hold writes the saved record over the new one, tag included. Consecutive calls therefore
    // need different tags, or a hold would go unnoticed.
    return m.r32(camera + 332) != tag;
}

TEST(CinemaCamera, ACutIsHeldForExactlyOneFrame) {
    SyntheticMemory m;
    set_cinema(m, true);
    const std::uint32_t camera = kCinemaCamera;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(eye_frame(m, camera, {{0, 0, 1}, {0, 0, 0}}, 0x100));
    // The limit itself still passes: 40 units from the first eye is not more than 40. This record,
    // tag 0x200, becomes the one that the next frame is measured against and falls back to.
    EXPECT_FALSE(eye_frame(m, camera, {{0, 0, 1}, {40, 0, 0}}, 0x200));    // exactly D: no jump
    EXPECT_TRUE(eye_frame(m, camera, {{0, 0, 1}, {80.5f, 0, 0}}, 0x300));  // beyond D: held
    EXPECT_EQ(m.r32(camera + 332), 0x200u);                                // the saved record is back
    EXPECT_EQ(m.r32(camera + 56), m.r32(camera + 332 + 48));               // and its eye in the camera
    EXPECT_FLOAT_EQ(m.rf(camera + 56), 40.0f);
    // The position is the same one that was just held, 40.5 units from the restored eye, yet it
    // passes. Without this limit of one frame a real cut would freeze the camera at its old place.
    EXPECT_FALSE(eye_frame(m, camera, {{0, 0, 1}, {80.5f, 0, 0}}, 0x400));  // the next frame goes on
    // A look turned by more than about 75.5 degrees is a cut as well.
    EXPECT_TRUE(eye_frame(m, camera, {{0, 0.97f, 0.2425f}, {80.5f, 0, 0}}, 0x500));
    // Against the earlier look (0, 0, 1) the dot product is simply the new z. The 0.2425 above is
    // less than the cosine of 75.5 degrees, about 0.25, and is held, while 0.28 is more and goes
    // on.
    EXPECT_FALSE(eye_frame(m, camera, {{0, 0.96f, 0.28f}, {80.5f, 0, 0}}, 0x600));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(
        err.find(
            "[cin:fill] edge fog=000000 fill5=000000 fill3=000000 preg=00000000 vis=00000000 sky=0 a=0.00 aux=0 n=1\n"
            "[cin:hold] on dist=40.0\n"),
        std::string::npos)
        << err;
    EXPECT_NE(err.find("[cin:hold] cam=806FF120 from=(40.0,0.0,0.0) d=(40.5,0.0,0.0) dot=1.00 fog=000000 n=1\n"),
              std::string::npos)
        << err;
    set_cinema(m, false);
}

TEST(CinemaCamera, TheEyeIsPulledForwardOutsideCinematics) {
    SyntheticMemory m;
    set_cinema(m, false);
    // The patch finds the pitch through the player pointer at this address, so both the pointer
    // and the pitch have to be in place before the hook runs.
    m.w32(0x80119878, kPlayer);
    const float pitch = 0.3f;
    m.wf(kPlayer + 0xAC8, pitch);
    const Eye e{{0.6f, 0.0f, 0.8f}, {10.0f, 20.0f, 30.0f}};
    eye_frame(m, kMainCamera, e, 0x100);
    const float c = std::cos(pitch), s = std::sin(pitch);
    // The look's x and z shrink by the cosine of the pitch and its y drops by the sine, which
    // keeps the direction at unit length and the pull at 12 units. For a pitch of 0.3 the eye goes
    // from (10, 20, 30) to about (16.88, 16.45, 39.17).
    EXPECT_FLOAT_EQ(m.rf(kMainCamera + 332 + 48), 10.0f + 12.0f * c * 0.6f);
    EXPECT_FLOAT_EQ(m.rf(kMainCamera + 332 + 52), 20.0f + 12.0f * (c * 0.0f - s));
    EXPECT_FLOAT_EQ(m.rf(kMainCamera + 332 + 56), 30.0f + 12.0f * c * 0.8f);
}

void flash(SyntheticMemory& m, std::uint32_t camera, std::uint32_t state, std::uint8_t strength) {
    m.w32(camera + 1324, state);
    m.wf(camera + 1312, 0.5f);
    m.w8(camera + 1328, strength);
    m.w8(camera + 1334, 0xFF);
}

TEST(Snapshot, AnAttackingCameraKeepsTheFlashSlotAgainstAnIdleOne) {
    SyntheticMemory m;
    set_cinema(m, false);
    const std::uint32_t attack = 0x80410000, idle = 0x80420000;
    flash(m, attack, 1, 3);
    // The idle camera gets the larger strength, 9 against 3, so a choice made by strength would
    // pick the wrong one. Only the state, 1 against 0, may decide.
    flash(m, idle, 0, 9);
    for (const auto& order : {std::vector{idle, attack}, std::vector{attack, idle}}) {
        CameraStateSnapshot zero{};
        // The snapshot is shared by the process and would still hold the winner of the first
        // order, so it is cleared before the second one is tried.
        store_camera_state_snapshot(zero);
        for (std::uint32_t camera : order) capture_presentation_camera(m.rdram(), camera);
        CameraStateSnapshot s;
        get_camera_state_snapshot(&s);
        // Words 6 to 9 hold the camera, its state, the bits of its timer and its strength, and
        // word 11 the byte from +1334. They must all come from the same camera.
        EXPECT_EQ(s.words[6], attack);
        EXPECT_EQ(s.words[7], 1u);
        EXPECT_EQ(s.words[9], 3u);
        EXPECT_EQ(s.words[11], 0xFFu);
        EXPECT_EQ(s.words[8], std::bit_cast<std::uint32_t>(0.5f));
    }
    // A flash state above 3 or a timer that is not finite is no flash.
    m.w32(idle + 1324, 4);
    CameraFlash f;
    EXPECT_FALSE(read_camera_flash(m.rdram(), idle, &f));
    // The state goes back to a valid 2, so only the infinite timer can cause the next refusal.
    m.w32(idle + 1324, 2);
    m.w32(idle + 1312, 0x7F800000);
    EXPECT_FALSE(read_camera_flash(m.rdram(), idle, &f));
    // A camera record here would end exactly at 0x80800000, 3776 bytes further on, and is still
    // refused.
    EXPECT_FALSE(read_camera_flash(m.rdram(), 0x807FF140, &f));
}

}  // namespace

namespace {

TEST(BadInput, CameraPatchesWithTheirSwitchesOnLeaveBadInputAlone) {
    SyntheticMemory m;
    for (bool cinema : {true, false}) {
        set_cinema(m, cinema);
        // The list covers null, an address just below the 0x80000000 base, one 8 MiB above the
        // base, a record ending right there, and all ones, for which the sum with 332 wraps round
        // to 331.
        for (std::uint32_t bad : {0u, 0x7FFFFFFFu, 0x80800000u, 0x807FF140u, 0xFFFFFFFFu}) {
            for (auto hook : {hook_cinema_camera_15hz, hook_camera_eye_pull}) {
                Regs r;
                r.set(&GuestContext::r20, bad).set(&GuestContext::r4, bad + 332).set(&GuestContext::r2, 0x80250000);
                const Regs before = r;
                const auto& memory = m.copy();
                hook(m.rdram(), r.get());
                EXPECT_TRUE(r.same_as(before)) << std::hex << bad;
                EXPECT_TRUE(m.same_as(memory)) << std::hex << bad;
            }
        }
        // Eye records with a value that is not finite: neither the pull nor the cut hold acts.
        for (std::uint32_t field : {32u, 36u, 40u, 48u, 52u, 56u}) {
            for (std::uint32_t bits : {0x7FC00000u, 0x7F800000u, 0xFF800000u}) {
                // The cut hold works on the cinematic camera and the pull on the main camera
                // outside cinematics, so each pass picks the camera on which the patch would
                // otherwise act.
                const std::uint32_t camera = cinema ? kCinemaCamera : kMainCamera;
                // This comes before the bad bits because field 40 is this very word. In the
                // reverse order the 1.0 would wipe out the value under test.
                m.wf(camera + 332 + 40, 1.0f);
                m.w32(camera + 332 + field, bits);
                Regs r;
                r.set(&GuestContext::r20, camera).set(&GuestContext::r4, camera + 332);
                const Regs before = r;
                const auto& memory = m.copy();
                hook_camera_eye_pull(m.rdram(), r.get());
                EXPECT_TRUE(r.same_as(before)) << field << " " << std::hex << bits;
                EXPECT_TRUE(m.same_as(memory)) << field << " " << std::hex << bits;
                // Clearing the field leaves one value that is not finite in each round, so every
                // component is shown to be checked by itself.
                m.w32(camera + 332 + field, 0);
            }
        }
    }
}

}  // namespace
