// Bad input, one table per concern: pointers that fail their tests and values that are not finite
// leave registers and guest memory byte for byte as they were.
#include <gtest/gtest.h>

#include <bit>

#include "patches/cadence_holds.h"
#include "patches/camera_snapshot.h"
#include "patches/cinema_camera.h"
#include "patches/fault_repairs.h"
#include "patches/frame_cadence.h"
#include "patches/tests/fake_shell.h"
#include "patches/view_input.h"

namespace {

using namespace patches;
using namespace patches::testing;

using Hook = void (*)(std::uint8_t*, GuestContext*);
// Null, the last address below the guest range, the first one above it, and the highest 32-bit
// value: the middle two sit right at the edges of valid_guest_pointer.
constexpr std::uint32_t kBadPointers[] = {0, 0x7FFFFFFF, 0x80800000, 0xFFFFFFFF};
// Both have all exponent bits set, which is what finite_bits tests for.
constexpr std::uint32_t kNaN = 0x7FC00000, kInf = 0x7F800000;

// Switches cinema mode through the hook that reports it, with r2 as the flag, so the tests use the
// same path as the game.
void set_cinema(SyntheticMemory& m, bool on) {
    Regs r;
    r.set(&GuestContext::r2, on ? 1 : 0);
    hook_engine_rate_report(m.rdram(), r.get());
}

// Takes the registers by value, so whatever the hook does to them stays in here and the caller can
// pass the same set to several hooks. Registers and memory are compared with copies made just
// before the call; what and bad only label a failure.
void expect_unchanged(SyntheticMemory& m, Hook hook, Regs r, const char* what, std::uint32_t bad) {
    const Regs before = r;
    const auto& memory = m.copy();
    hook(m.rdram(), r.get());
    EXPECT_TRUE(r.same_as(before)) << what << " " << std::hex << bad;
    EXPECT_TRUE(m.same_as(memory)) << what << " " << std::hex << bad;
}

// Each hook is paired with the register it takes its record pointer from, and that register gets
// every bad pointer in turn.
TEST(BadInput, HoldsWithKeysThatAreNoGuestPointers) {
    SyntheticMemory m;
    set_cinema(m, false);
    // A finite, positive increment, so that the pointer is the bad input in the first loop.
    m.wf(kFrameIncrement, 0.125f);
    const struct {
        const char* name;
        Hook hook;
        std::uint64_t GuestContext::*key;
    } cases[] = {
        {"243170", hook_hold_timer_243170, &GuestContext::r17},
        {"21B95C", hook_hold_timer_21B95C, &GuestContext::r16},
        {"21F7F4", hook_hold_timer_21F7F4, &GuestContext::r19},
        {"245848", hook_hold_timer_245848, &GuestContext::r16},
        {"272EC4", hook_hold_timer_272EC4, &GuestContext::r17},
        {"25C5F8", hook_hold_timer_25C5F8, &GuestContext::r16},
        {"shared_a0", hook_hold_timer_shared_a0, &GuestContext::r4},
        {"233BD4", hook_hold_timer_233BD4, &GuestContext::r16},
        {"explosion_a", hook_explosion_hold_a, &GuestContext::r16},
        {"explosion_b", hook_explosion_hold_b, &GuestContext::r16},
        {"explosion_c", hook_explosion_hold_c, &GuestContext::r16},
        {"last_position", hook_last_position_hold, &GuestContext::r20},
        {"swoosh", hook_swoosh_rate, &GuestContext::r5},
    };
    for (const auto& c : cases) {
        for (std::uint32_t bad : kBadPointers) {
            Regs r;
            // r16 is set last and would overwrite the key of the cases that use r16, so those get
            // the bad pointer again; the others get 1.
            r.set(c.key, bad).set(&GuestContext::r2, 1).set(&GuestContext::r16, c.key == &GuestContext::r16 ? bad : 1);
            r.setf(1, -1.0f);
            expect_unchanged(m, c.hook, r, c.name, bad);
        }
    }
    // Values that are not finite.
    for (std::uint32_t bits : {kNaN, kInf, 0xFF800000u}) {
        Regs f;
        // A pointer inside the guest range, so the register values are what is wrong here.
        f.set(&GuestContext::r16, 0x80250000);
        set_freg_bits(f.get(), 0, bits);
        set_freg_bits(f.get(), 3, bits);
        set_freg_bits(f.get(), 1, bits);
        // The last case of each round leaves a bad increment in memory, so a good one is stored
        // again first.
        m.wf(kFrameIncrement, 0.125f);
        expect_unchanged(m, hook_scale_f0_by_frame, f, "f0", bits);
        expect_unchanged(m, hook_scale_f3_by_frame, f, "f3", bits);
        expect_unchanged(m, hook_explosion_hold_a, f, "explosion_a timer", bits);
        Regs g;
        // Now pointer and timer are good and only the increment in memory is not finite.
        g.set(&GuestContext::r16, 0x80250000).setf(1, -1.0f);
        m.w32(kFrameIncrement, bits);
        expect_unchanged(m, hook_explosion_hold_a, g, "explosion_a increment", bits);
    }
    m.wf(kFrameIncrement, 0.125f);
}

// Runs the pointer and eye-record cases with cinema mode off and on, and the field-of-view case
// with it off.
TEST(BadInput, CameraPatchesWithBadCamerasOrRecords) {
    SyntheticMemory m;
    for (bool cinema : {false, true}) {
        set_cinema(m, cinema);
        // 0x807FF140 is the first address valid_camera_pointer rejects: still a guest pointer, but
        // without room for a whole camera record.
        for (std::uint32_t bad : {0u, 0x7FFFFFFFu, 0x80800000u, 0x807FF140u}) {
            Regs r;
            // The eye record lies 332 bytes into the camera. For 0x7FFFFFFF and 0x807FF140 that
            // sum falls inside the guest range, so there the camera in r20 is the bad pointer.
            r.set(&GuestContext::r20, bad).set(&GuestContext::r4, bad + 332).set(&GuestContext::r2, 0).setf(22, 60.0f);
            expect_unchanged(m, hook_camera_eye_pull, r, "eye pull", bad);
            expect_unchanged(m, hook_scene_sector_report, r, "sector report", bad);
            Regs eye;
            // The other way round: a good camera with the eye pointer taken from the list.
            eye.set(&GuestContext::r20, kMainCamera).set(&GuestContext::r4, bad);
            expect_unchanged(m, hook_camera_eye_pull, eye, "eye record", bad);
        }
        // Eye records with a value that is not finite.
        for (std::uint32_t field : {32u, 36u, 40u, 48u, 52u, 56u}) {
            for (std::uint32_t bits : {kNaN, kInf}) {
                // One field is spoiled at a time and set back to 0 after the check, so each is
                // tested alone.
                m.w32(kMainCamera + 332 + field, bits);
                Regs r;
                r.set(&GuestContext::r20, kMainCamera).set(&GuestContext::r4, kMainCamera + 332);
                expect_unchanged(m, hook_camera_eye_pull, r, "eye field", field);
                m.w32(kMainCamera + 332 + field, 0);
            }
        }
    }
    // A field of view that is not finite is not scaled.
    set_cinema(m, false);
    // With a scale of 1.0 an unchanged register would prove nothing; 1.4 makes scaling visible if
    // it happened.
    set_menu_fov_scale(1.4);
    for (std::uint32_t bits : {kNaN, kInf}) {
        Regs r;
        // This camera passes the pointer test, which leaves the field of view in f22 as the bad
        // input.
        r.set(&GuestContext::r20, kCinemaCamera).set(&GuestContext::r2, 0);
        set_freg_bits(r.get(), 22, bits);
        expect_unchanged(m, hook_scene_sector_report, r, "fov", bits);
    }
    // The scale is kept outside the test's own memory and would carry over into later tests.
    set_menu_fov_scale(1.0);
}

// Gives the look hooks real mouse, key and stick input, so there is something to apply when the
// pointers or values are bad.
TEST(BadInput, ViewInputWithBadPlayersAndDeltas) {
    SyntheticMemory m;
    shell().mouse_active = true;
    for (std::uint32_t bad : kBadPointers) {
        shell().mouse_dx = 0.05f;
        shell().mouse_dy = 0.05f;
        Regs a;
        a.set(&GuestContext::r17, bad).set(&GuestContext::r18, kPlayerView);
        expect_unchanged(m, hook_look_cap, a, "look object", bad);
        // Set again before each call, since taking the deltas starts them from 0 by the contract
        // of ShellServices.
        shell().mouse_dx = 0.05f;
        shell().mouse_dy = 0.05f;
        Regs b;
        // The object is good this time and only the view pointer is bad.
        b.set(&GuestContext::r17, kPlayer).set(&GuestContext::r18, bad);
        expect_unchanged(m, hook_look_cap, b, "look view", bad);
        shell().q_held = true;
        shell().look_x = 0.5f;
        Regs c;
        c.set(&GuestContext::r16, bad).set(&GuestContext::r17, bad);
        expect_unchanged(m, hook_inject_look_input, c, "input", bad);
        expect_unchanged(m, hook_clear_object_byte_45, c, "byte 45", bad);
        shell().q_held = false;
        shell().look_x = 0;
    }
    // Deltas and yaws that are not finite change nothing.
    for (float v : {std::bit_cast<float>(kNaN), std::bit_cast<float>(kInf)}) {
        shell().mouse_dx = v;
        shell().mouse_dy = v;
        m.wf(kPlayer + 0xAC8, 0.2f);
        Regs r;
        r.set(&GuestContext::r17, kPlayer).set(&GuestContext::r18, kPlayerView);
        // This call is not checked, as it may change state; the checked call after it gets the
        // same deltas again.
        hook_look_cap(m.rdram(), r.get());  // forgets any cached pitch
        shell().mouse_dx = v;
        shell().mouse_dy = v;
        expect_unchanged(m, hook_look_cap, r, "delta", std::bit_cast<std::uint32_t>(v));
        m.w32(kPlayerView + 0x50, kNaN);
        // A finite delta, so that the yaw is the value that is not finite.
        shell().mouse_dx = 0.05f;
        expect_unchanged(m, hook_look_cap, r, "yaw", kNaN);
        // The next round needs a finite yaw again for its delta case.
        m.w32(kPlayerView + 0x50, 0);
        shell().look_x = v;
        shell().look_y = v;
        Regs in;
        in.set(&GuestContext::r16, kPlayerInput).set(&GuestContext::r17, kPlayer);
        expect_unchanged(m, hook_inject_look_input, in, "stick", std::bit_cast<std::uint32_t>(v));
    }
    // The fake shell outlives this test, so its inputs go back to their defaults.
    shell() = {};
}

// The fault repairs: objects, screens and particles that are no guest pointers, a pak-screen unit
// that is not finite, and an ABI check with no call open.
TEST(BadInput, RepairsOfRecordsThatAreNoGuestPointers) {
    SyntheticMemory m;
    // A finite unit, so the first loop tests pointers alone; the second loop overwrites this word
    // with the bad values.
    m.wf(0x800A9DE4, 2.0f);
    for (std::uint32_t bad : kBadPointers) {
        Regs stale;
        stale.set(&GuestContext::r16, bad);
        expect_unchanged(m, hook_repair_stale_function_pointer, stale, "stale pointer", bad);
        Regs pak;
        pak.set(&GuestContext::r4, bad);
        expect_unchanged(m, hook_skip_pak_screen, pak, "pak screen", bad);
        // An inner pointer in its proper form: nothing to move, s2 is v0 + 20 already.
        Regs particle;
        // 0x00400010 + 20 is 0x00400024, so v0 and s2 already agree and only the pointer in r16 is
        // bad.
        particle.set(&GuestContext::r16, bad).set(&GuestContext::r2, 0x00400010).set(&GuestContext::r18, 0x00400024);
        expect_unchanged(m, hook_relocate_particle, particle, "particle", bad);
    }
    for (std::uint32_t bits : {kNaN, kInf, 0xFF800000u}) {
        m.w32(0x800A9DE4, bits);
        Regs pak;
        // A good screen pointer, so the unit in memory is the bad input.
        pak.set(&GuestContext::r4, 0x80240000);
        expect_unchanged(m, hook_skip_pak_screen, pak, "pak unit", bits);
    }
    Regs none;
    none.set(&GuestContext::r16, 0x80100000);
    expect_unchanged(m, hook_check_call_abi, none, "abi at depth 0", 0);
}

}  // namespace
