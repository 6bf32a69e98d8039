// Switch reading, each case in a process of its own (a switch is read once per process), and what
// a fresh process sees before any patch ran.
#include "platform/env.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "patches/cadence.h"
#include "patches/camera_snapshot.h"
#include "patches/cinema_camera.h"
#include "patches/frame_cadence.h"
#include "patches/scene_visibility.h"
#include "patches/tests/fake_shell.h"
#include "patches/view_input.h"
#include "platform/testing/child_process.h"

namespace {

using namespace patches;
using namespace patches::testing;
using platform::testing::run_in_child;

struct Env {
    const char* name;
    const char* value;
};

// The variables are set inside the child, before `body` runs, so they are in place at the first
// read of a switch. `body` is a plain function pointer, so the lambdas passed here cannot capture;
// cases that need data reach it through a static. The result is what the body printed, and an exit
// code other than 0 fails the test with the child's error output.
std::string in_child(const std::vector<Env>& env, void (*body)()) {
    const auto r = run_in_child([&] {
        for (const Env& e : env) setenv(e.name, e.value, 1);
        body();
    });
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
}

// Only the empty string and exactly "0" turn a switch off. The text is not read as a number, so
// "00" and " 0" are on.
TEST(Switches, BooleanSwitchesAreOnWhenSetNotEmptyAndNotZero) {
    const struct {
        const char* value;
        bool on;
    } cases[] = {{"0", false}, {"00", true}, {"yes", true}, {"", false}, {"1", true}, {" 0", true}};
    for (const auto& c : cases) {
        const std::string out = in_child({{"VORNAK2_CAM_15", c.value}},
                                         [] { std::printf("%d", platform::env_is_on("VORNAK2_CAM_15") ? 1 : 0); });
        EXPECT_EQ(out, c.on ? "1" : "0") << "'" << c.value << "'";
    }
    // A variable that is not set at all reads as off, like an empty one.
    EXPECT_EQ(in_child({}, [] { std::printf("%d", platform::env_is_on("VORNAK2_CAM_15") ? 1 : 0); }), "0");
}

// The rule lists the default, the minimum and the maximum. Text without a number reads as 0 and is
// then clamped, so "abc" gives 8 under {40, 8, 400}, while an empty value gives the default 40.
// "55.5xyz" stops at the x and gives 55.5. Infinity and NaN give the default, not a limit.
TEST(Switches, NumberSwitchesParseFromTheStartAndClamp) {
    const struct {
        const char* name;
        const char* value;
        platform::EnvRange rule;
        float expected;
    } cases[] = {
        {"VORNAK2_CUT_HOLD_DIST", "abc", {40, 8, 400}, 8},    {"VORNAK2_CUT_HOLD_DIST", "", {40, 8, 400}, 40},
        {"VORNAK2_CUT_HOLD_DIST", "1000", {40, 8, 400}, 400}, {"VORNAK2_CUT_HOLD_DIST", "55.5xyz", {40, 8, 400}, 55.5f},
        {"VORNAK2_EYE_PULL", "abc", {10, 0, 40}, 0},          {"VORNAK2_EYE_PULL", "inf", {10, 0, 40}, 10},
        {"VORNAK2_EYE_PULL", "nan", {10, 0, 40}, 10},         {"VORNAK2_LOOK_CAP", "-3", {0.1f, 0.02f, 0.5f}, 0.02f},
    };
    for (const auto& c : cases) {
        // A static can be used by a lambda without captures, so this pointer carries the case into
        // the child. It has to be set before the child starts.
        static const std::remove_reference_t<decltype(c)>* current;
        current = &c;
        const std::string out = in_child({{c.name, c.value}}, [] {
            std::printf("%g", static_cast<double>(platform::env_number(current->name, current->rule)));
        });
        EXPECT_FLOAT_EQ(std::strtof(out.c_str(), nullptr), c.expected) << c.name << "=" << c.value;
    }
}

// The printed numbers are the override, the effective mode and the rate in hertz. An override of
// -1 means that neither switch is on, which also holds for "0" and the empty string. With both
// switches on the result is the same as with the authored one alone.
TEST(Switches, AuthoredCadenceBeatsUnique60AndTheMenuWordStartsAt2) {
    const struct {
        std::vector<Env> env;
        const char* expected;
    } cases[] = {
        {{}, "-1 2 120"},
        {{{"VORNAK2_UNIQUE_60", "1"}}, "1 1 60"},
        {{{"VORNAK2_AUTHORED_CADENCE", "1"}}, "0 0 60"},
        {{{"VORNAK2_AUTHORED_CADENCE", "1"}, {"VORNAK2_UNIQUE_60", "1"}}, "0 0 60"},
        {{{"VORNAK2_AUTHORED_CADENCE", "0"}, {"VORNAK2_UNIQUE_60", ""}}, "-1 2 120"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            in_child(
                c.env,
                [] { std::printf("%d %d %u", get_cadence_override(), get_cadence_mode(), get_cadence_rate_hz()); }),
            c.expected);
    }
    // The override holds against the menu; the menu line names the effective mode and the override.
    const auto r = run_in_child([] {
        // This case needs the error output as well, which in_child does not return, so it starts
        // the child directly. The menu asks for mode 0, yet mode 1 stays.
        setenv("VORNAK2_UNIQUE_60", "1", 1);
        set_menu_cadence_mode(0);
        std::printf("%d", get_cadence_mode());
    });
    EXPECT_EQ(r.out, "1");
    EXPECT_EQ(r.err, "[fps:engine] menu hz=unique60 (env override=1)\n");
}

TEST(Switches, TheSnapshotIsZeroBeforeAnyWriter) {
    EXPECT_EQ(in_child({},
                       [] {
                           CameraStateSnapshot s;
                           // The buffer is filled with a non-zero pattern first, so zeros found
                           // afterwards must have come from the copy and not from what the stack
                           // happened to hold.
                           std::memset(&s, 0xAA, sizeof s);
                           get_camera_state_snapshot(&s);
                           int nonzero = 0;
                           for (std::uint32_t w : s.words) nonzero += w != 0;
                           std::printf("%d", nonzero);
                       }),
              "0");
}

// With the switch on, the increment of 0.5 found in memory survives the hook while r2 is 1. Once
// r2 is 0 the same hook replaces it with 0.125, so the switch has an effect only during a
// cinematic.
TEST(Switches, AuthoredCinemaKeepsTheGamesIncrementInCinematics) {
    const std::string out = in_child({{"VORNAK2_CINEMA_AUTHORED", "1"}}, [] {
        SyntheticMemory m;
        m.wf(kFrameIncrement, 0.5f);
        Regs r;
        r.set(&GuestContext::r2, 1);
        hook_engine_rate_report(m.rdram(), r.get());
        std::printf("%d %g ", authored_cinema_active() ? 1 : 0, static_cast<double>(m.rf(kFrameIncrement)));
        r.set(&GuestContext::r2, 0);
        hook_engine_rate_report(m.rdram(), r.get());
        std::printf("%g", static_cast<double>(m.rf(kFrameIncrement)));
    });
    EXPECT_EQ(out, "1 0.5 0.125");
}

TEST(Switches, AnEyePullSwitchThatIsNoNumberPullsNothing) {
    // VORNAK2_EYE_PULL=abc reads as 0: no pull.
    const std::string out = in_child({{"VORNAK2_EYE_PULL", "abc"}}, [] {
        SyntheticMemory m;
        // The eye block lies 332 bytes into the camera and the hook receives its address in r4.
        // The float at +48 is the one a pull would move, so reading 5 back means that it stayed
        // put.
        const std::uint32_t eye = kMainCamera + 332;
        m.wf(eye + 32 + 8, 1.0f);
        m.wf(eye + 48, 5.0f);
        Regs r;
        r.set(&GuestContext::r20, kMainCamera).set(&GuestContext::r4, eye);
        hook_camera_eye_pull(m.rdram(), r.get());
        std::printf("%g", static_cast<double>(m.rf(eye + 48)));
    });
    EXPECT_EQ(out, "5");
}

// The result never exceeds 996 in these cases: 1000 and 2000 both give 996. Only the low 16 bits
// of r6 count, so 0x10000 + 500 is handled as 500. With the push switch on, 0 becomes 500 and 800
// becomes 900, while 950 is kept. The log line appears only with the diagnostics switch.
TEST(Switches, TheFogStartStaysOffTheFarPlane) {
    const struct {
        std::vector<Env> env;
        std::uint32_t fog, expected;
        const char* line;
    } cases[] = {
        {{{"VORNAK2_FPS_DIAGNOSTICS", "1"}}, 1000, 996, "[fog:pos] min 1000 -> 996 scale=2.000 WRAP\n"},
        {{{"VORNAK2_FPS_DIAGNOSTICS", "1"}}, 0x10000 + 500, 500, "[fog:pos] min 500 -> 500 scale=2.000\n"},
        {{{"VORNAK2_FOG_PUSH", "1"}}, 800, 900, ""},
        {{{"VORNAK2_FOG_PUSH", "1"}}, 0, 500, ""},
        {{{"VORNAK2_FOG_PUSH", "1"}}, 950, 950, ""},
        {{}, 2000, 996, ""},
    };
    for (const auto& c : cases) {
        static std::uint32_t fog;
        fog = c.fog;
        const auto r = run_in_child([&] {
            for (const Env& e : c.env) setenv(e.name, e.value, 1);
            Regs regs;
            regs.set(&GuestContext::r6, fog);
            // The hook gets no guest memory here, so it has to take its input from r6 and leave
            // its result there.
            hook_fog_push(nullptr, regs.get());
            std::printf("%u", reg(regs->r6));
        });
        EXPECT_EQ(r.out, std::to_string(c.expected)) << c.fog;
        EXPECT_EQ(r.err, c.line) << c.fog;
    }
}

TEST(Switches, TheWideCullScaleIsClampedAndSoIsItsProductWithTheFov) {
    const struct {
        const char* scale;
        double fov;
        float spread;
    } cases[] = {{"0.5", 1.2, 1.2f}, {"10", 1.0, 3.2f}, {"3", 1.5, 3.2f}, {"abc", 1.25, 1.25f}};
    for (const auto& c : cases) {
        static const std::remove_reference_t<decltype(c)>* current;
        current = &c;
        const std::string out = in_child({{"VORNAK2_WIDE_CULL_SCALE", c.scale}}, [] {
            SyntheticMemory m;
            set_menu_fov_scale(current->fov);
            const std::uint32_t camera = 0x80410000;
            // These are five triples of floats starting at +588. The second triple therefore
            // starts at 588 + 12 = 600 with the value 10, and dividing the float read back from
            // there by 10 gives the spread that was applied.
            const float p[15] = {0, 0, 0, 10, 0, 100, -10, 0, 100, 20, 0, 50, -20, 0, 50};
            for (std::uint32_t i = 0; i < 15; ++i) m.wf(camera + 588 + 4 * i, p[i]);
            Regs r;
            r.set(&GuestContext::r20, camera);
            hook_wide_cull_scale(m.rdram(), r.get());
            std::printf("%g", static_cast<double>(m.rf(camera + 600) / 10.0f));
        });
        EXPECT_NEAR(std::strtof(out.c_str(), nullptr), c.spread, 1e-5) << c.scale;
    }
}

}  // namespace
