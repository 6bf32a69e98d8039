// The diagnostic tools, one process per switch (a switch is read once per process): the timer
// finder and its cap, the clock governor, the boot timeline, the attract cap and the flash trace.
#include "patches/diagnostics.h"
#include "platform/testing/env.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "patches/camera_snapshot.h"
#include "patches/frame_cadence.h"
#include "patches/tests/fake_shell.h"
#include "platform/testing/child_process.h"

namespace {

using namespace patches;
using namespace patches::testing;
using platform::testing::run_in_child;

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

void frame(SyntheticMemory& m) {
    Regs r;
    hook_frame_diagnostics(m.rdram(), r.get());
}

// `frames` frames of which the eleventh and later are cinematic.
void cinematic_frames(SyntheticMemory& m, int frames) {
    // The rate report comes first in each frame so that the diagnostics of the same frame already
    // see the new flag. With 20 frames, draws 1 to 10 are ordinary and 11 to 20 cinematic.
    for (int f = 0; f < frames; ++f) {
        Regs e;
        e.set(&GuestContext::r2, f >= 10 ? 1 : 0);
        hook_engine_rate_report(m.rdram(), e.get());
        frame(m);
    }
}

TEST(Diagnostics, TheTimerFinderOnlyWatchesAndStopsAfter400Reports) {
    const auto r = run_in_child([] {
        platform::testing::set_env("VORNAK2_FIND_TIMERS", "1");
        set_fake_time_ns(1'000'000'000ull);  // no time passes: the rate is taken as 60
        SyntheticMemory m;
        const std::uint32_t counter = 0x80150000;
        for (std::uint32_t draw = 1; draw <= 30; ++draw) {
            m.w32(counter, draw);
            // Together with `counter` this makes 451 words that advance steadily on every draw,
            // more than the 400 reports allowed.
            for (std::uint32_t k = 0; k < 450; ++k) m.w32(0x80200000 + 4 * k, draw * 3);  // 450 more clocks
            // The copy is taken after the test's own writes and before the hook, so a difference
            // can only be the tool's doing. It would be printed to stdout, which the parent
            // expects to be empty.
            const auto& before = m.copy();
            frame(m);
            if (!m.same_as(before)) std::printf("changed at draw %u\n", draw);
        }
    });
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(
        r.err.find("[timer] addr=80150000 INT  int=14 step=1 float=0.00000 fstep=0.00000 perSec=60.000 draw=14\n"),
        std::string::npos)
        << r.err.substr(0, 2000);
    EXPECT_EQ(count(r.err, "[timer] addr="), 400u);
    EXPECT_EQ(count(r.err, "[timer] report cap reached\n"), 1u);
}

TEST(Diagnostics, TheGovernorHoldsClocksTo30HzButNotTheFrameCounter) {
    const auto r = run_in_child([] {
        platform::testing::set_env("VORNAK2_CLOCK_GOVERNOR", "1");
        set_fake_time_ns(1'000'000'000ull);
        SyntheticMemory m;
        const std::uint32_t clock_word = 0x80150000, framecount = 0x80150010;
        m.w32(clock_word, 1000);
        for (std::uint32_t draw = 1; draw <= 240; ++draw) {
            // The step is added to what memory holds, not derived from `draw`, so a value that the
            // governor puts back stays back and the clock really falls behind.
            m.w32(clock_word, m.r32(clock_word) + 1);
            m.w32(kFrameCounter, draw);
            m.w32(framecount, draw);  // equal to the frame counter
            frame(m);
            advance_fake_time_s(1.0 / 120);
        }
        // The child's memory is lost when it exits, so the results travel to the parent as text.
        std::printf("%u %u", m.r32(clock_word), m.r32(framecount));
    });
    ASSERT_EQ(r.exit_code, 0) << r.err;
    unsigned advanced = 0, framecount = 0;
    ASSERT_EQ(std::sscanf(r.out.c_str(), "%u %u", &advanced, &framecount), 2) << r.out;
    // 14 frames to become a clock at 120 Hz, then about 30 steps per second for the rest.
    EXPECT_NEAR(static_cast<double>(advanced), 1000 + 14 + (240 - 14) / 4.0, 6) << r.out;
    // This word changed at the same pace as the governed one. What spares it is that its value
    // equals the frame counter on each draw.
    EXPECT_EQ(framecount, 240u);
}

TEST(Diagnostics, TheBootTimelinePrintsEachWordOnceAndStopsAtDraw2500) {
    const auto r = run_in_child([] {
        platform::testing::set_env("VORNAK2_BOOT_TIMELINE", "1");
        SyntheticMemory m;
        // This frame shows the tool the zeroed memory, so that the first write in the loop counts
        // as a change from 0 to 1 at draw 1.
        frame(m);
        for (std::uint32_t draw = 1; draw <= 2502; ++draw) {
            m.w32(0x800B0010, draw);
            // The word at 0x800B0010 changes on every draw but is printed once. This second word
            // first changes after draw 2500, so the total must remain one line.
            if (draw == 2501) m.w32(0x800B0020, 5);
            frame(m);
        }
    });
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(count(r.err, "[boot] "), 1u) << r.err;
    EXPECT_NE(r.err.find("[boot] addr=800B0010 draw=1 t="), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" 00000000->00000001\n"), std::string::npos) << r.err;
}

TEST(Diagnostics, TheAttractCapFollowsItsSwitch) {
    const struct {
        const char* value;
        float idle;
    } cases[] = {{"0", 3.0f}, {"-2", 3.0f}, {nullptr, 20.0f}, {"5", 5.0f}, {"50", 20.0f}};
    for (const auto& c : cases) {
        const auto r = run_in_child([&] {
            if (c.value) platform::testing::set_env("VORNAK2_ATTRACT_FAST", c.value);
            SyntheticMemory m;
            m.w32(0x800B6D64, 1);
            m.wf(0x8011AD40, 20.0f);
            frame(m);
            std::printf("%g", static_cast<double>(m.rf(0x8011AD40)));
        });
        EXPECT_FLOAT_EQ(std::strtof(r.out.c_str(), nullptr), c.idle) << (c.value ? c.value : "unset");
    }
}

TEST(Diagnostics, TheFlashTracePrintsEveryCinematicFrameWithAll) {
    const auto r = run_in_child([] {
        platform::testing::set_env("VORNAK2_BREVO_COVER", "all");
        SyntheticMemory m;
        cinematic_frames(m, 20);
        CameraStateSnapshot s;
        get_camera_state_snapshot(&s);
        std::printf("%u %u %u", s.words[0], s.words[31], s.words[32]);
    });
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "20 1 1");
    EXPECT_EQ(count(r.err, "[brevo] edge"), 2u) << r.err;  // the first build and the cinema edge
    // Ten of the twenty frames are cinematic. The first of them is reported as the edge, which
    // leaves nine draw lines.
    EXPECT_EQ(count(r.err, "[brevo] draw"), 9u) << r.err;
    EXPECT_NE(r.err.find("[brevo] edge draw=1 t=0.000 fc=0 cinema=0 fade=0.000 fst=0 ffast=0 cam=801198F0 flash=OFF/0"),
              std::string::npos)
        << r.err;
}

TEST(Diagnostics, TheGovernorReportsEvery300Draws) {
    const auto r = run_in_child([] {
        platform::testing::set_env("VORNAK2_CLOCK_GOVERNOR", "1");
        set_fake_time_ns(1'000'000'000ull);
        SyntheticMemory m;
        const std::uint32_t clock_word = 0x80150000;
        // Starting at 1000 keeps this word from ever being equal to the frame counter, which runs
        // from 1 to 600.
        m.w32(clock_word, 1000);  // apart from the frame counter, which is never rewound
        for (std::uint32_t draw = 1; draw <= 600; ++draw) {
            m.w32(clock_word, m.r32(clock_word) + 1);
            m.w32(kFrameCounter, draw);
            frame(m);
            advance_fake_time_s(1.0 / 120);
        }
    });
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(count(r.err, "[gov] "), 2u) << r.err;
    // One clock; at 120 draws a second three draws in four are rewound.
    const std::size_t at = r.err.find("[gov] clocks=1 rewindsPerDraw=0.");
    ASSERT_NE(at, std::string::npos) << r.err;
    const std::string line = r.err.substr(at, r.err.find('\n', at) - at);
    // 15 is the length of "rewindsPerDraw=", so the conversion starts at the number itself.
    const double per_draw = std::strtod(line.c_str() + line.find("rewindsPerDraw=") + 15, nullptr);
    // The first 14 draws pass before the word is taken for a clock. The other 286 give about 214
    // rewinds, and over 300 draws that is about 0.715, a little under three quarters.
    EXPECT_NEAR(per_draw, 0.7, 0.1) << line;
    EXPECT_NE(line.find(" cinema=0"), std::string::npos) << line;
}

TEST(Diagnostics, TheFlashTraceBeatsEvery60CinematicDraws) {
    const auto r = run_in_child([] {
        platform::testing::set_env("VORNAK2_BREVO_COVER", "1");
        SyntheticMemory m;
        cinematic_frames(m, 140);
    });
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(count(r.err, "[brevo] edge"), 2u) << r.err;  // the first build and the cinema edge
    EXPECT_EQ(count(r.err, "[brevo] draw"), 0u) << r.err;
    EXPECT_EQ(count(r.err, "[brevo] beat"), 2u) << r.err;
    // Beats follow the overall draw number, not the count of cinematic draws: the cinematic starts
    // at draw 11, so the beat at 60 comes on its fiftieth draw. The run ends at 140, before a beat
    // at 180.
    EXPECT_NE(r.err.find("[brevo] beat draw=60 "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("[brevo] beat draw=120 "), std::string::npos) << r.err;
}

}  // namespace
