// The frame cadence on a fake clock: the mode without switches, the wall-clock increment, the tick
// accumulator, the frame factor and the frame hooks of the game's per-frame routine.
#include "patches/cadence.h"

#include <gtest/gtest.h>

#include <bit>
#include <string>

#include "patches/clock.h"
#include "patches/frame_cadence.h"
#include "patches/tests/fake_shell.h"

namespace {

using namespace patches;
using namespace patches::testing;

float increment(const SyntheticMemory& m) { return m.rf(kFrameIncrement); }

// The flag goes in as the game reports it: r2 holds 1 or 0 when the engine rate hook runs. It
// outlives the memory `m`, as `cinema_active()` takes no memory at all, so a test that turns it on
// must turn it off again.
void set_cinema(SyntheticMemory& m, bool on) {
    Regs r;
    r.set(&GuestContext::r2, on ? 1 : 0);
    hook_engine_rate_report(m.rdram(), r.get());
}

// The search goes on one character after each hit, so overlapping matches would count separately.
std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(Cadence, WithoutSwitchesTheGameRunsUnique120) {
    EXPECT_EQ(get_cadence_override(), -1);
    EXPECT_EQ(get_cadence_mode(), 2);
    EXPECT_EQ(get_cadence_rate_hz(), 120u);
    EXPECT_STREQ(cadence_mode_name(0), "original");
    EXPECT_STREQ(cadence_mode_name(1), "unique60");
    EXPECT_STREQ(cadence_mode_name(2), "unique120");
}

TEST(Cadence, TheIncrementFollowsTheWallClockWithinItsLimits) {
    set_fake_time_ns(5'000'000'000ull);
    SyntheticMemory m;
    Regs r;
    ::testing::internal::CaptureStderr();
    hook_frame_tick(m.rdram(), r.get());
    EXPECT_FLOAT_EQ(increment(m), 0.125f);  // the first increment is nominal
    EXPECT_EQ(m.r32(kFrameTicks), 1u);

    const struct {
        double frame_seconds;
        float expected;
    } frames[] = {{1.0 / 120, 0.125f}, {1.0 / 60, 0.25f}, {0.002, 0.0625f}, {0.1, 0.75f}, {0.03, 0.45f}};
    // The expected increment is the frame time in seconds times 15, kept within 0.0625 and 0.75.
    // So 1/60 s gives 0.25 and 0.03 s gives 0.45, while 0.002 s would give 0.03 and is raised to
    // 0.0625, and 0.1 s would give 1.5 and is cut to 0.75.
    for (const auto& f : frames) {
        advance_fake_time_s(f.frame_seconds);
        hook_frame_tick(m.rdram(), r.get());
        EXPECT_NEAR(increment(m), f.expected, 1e-4) << f.frame_seconds;
        EXPECT_GE(increment(m), 0.0625f);
        EXPECT_LE(increment(m), 0.75f);
    }
    // Two updates 1 ms apart: the same increment, and the clock advanced once.
    advance_fake_time_s(0.02);
    hook_frame_tick(m.rdram(), r.get());
    EXPECT_NEAR(increment(m), 0.3f, 1e-4);
    // Taken as a frame of its own, 1 ms would give 0.015 and be raised to 0.0625. The expected 0.3
    // is the increment of the 20 ms frame before, left as it was.
    advance_fake_time_s(0.001);
    hook_frame_tick(m.rdram(), r.get());
    EXPECT_NEAR(increment(m), 0.3f, 1e-4);
    // The 19 ms add to the 1 ms that was not consumed: 0.020 * 15 = 0.3. Had the clock moved at
    // the 1 ms update, the result would be 0.285, well outside the tolerance.
    advance_fake_time_s(0.019);  // 20 ms after the clock last advanced
    hook_frame_tick(m.rdram(), r.get());
    EXPECT_NEAR(increment(m), 0.3f, 1e-4);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(count(err,
                    "[fps:engine] unique120 increment=wall-clock*15 nominal=0.125 vi=120 ai=60 interp=off "
                    "sec-force=off vis-force=off\n"),
              1u)
        << err;
}

TEST(Cadence, AMenuChangeRestartsTheClockWithTheNominalIncrement) {
    set_fake_time_ns(9'000'000'000ull);
    SyntheticMemory m;
    Regs r;
    hook_frame_tick(m.rdram(), r.get());
    advance_fake_time_s(0.03);
    hook_frame_tick(m.rdram(), r.get());
    EXPECT_NEAR(increment(m), 0.45f, 1e-4);

    ::testing::internal::CaptureStderr();
    set_menu_cadence_mode(1);
    set_menu_cadence_mode(1);  // unchanged: no line
    EXPECT_EQ(get_cadence_mode(), 1);
    EXPECT_EQ(get_cadence_rate_hz(), 60u);
    // By the wall clock these 30 ms would give 0.45. The expected 0.25 is the nominal 15 / 60, so
    // time from before the mode change does not leak into the first frame after it.
    advance_fake_time_s(0.03);
    hook_frame_tick(m.rdram(), r.get());
    EXPECT_FLOAT_EQ(increment(m), 0.25f);
    advance_fake_time_s(1.0 / 60);
    hook_frame_tick(m.rdram(), r.get());
    EXPECT_NEAR(increment(m), 0.25f, 1e-4);

    set_menu_cadence_mode(7);  // clamped to 2
    EXPECT_EQ(get_cadence_mode(), 2);
    advance_fake_time_s(0.03);
    hook_frame_tick(m.rdram(), r.get());
    EXPECT_FLOAT_EQ(increment(m), 0.125f);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The whole text is compared, so a line for the repeated mode 1 would fail here. The clamped 7
    // is reported under the name of mode 2.
    EXPECT_EQ(err,
              "[fps:engine] menu hz=unique60 (env override=-1)\n[fps:engine] menu hz=unique120 (env override=-1)\n");

    // Under "original" the increment is the game's own.
    set_menu_cadence_mode(0);
    // Neither value is one the hook would leave in the other modes: 30 ms would give 0.45, and the
    // tick count would become 1. Finding both unchanged shows that the hook wrote nothing.
    m.wf(kFrameIncrement, 0.5f);
    m.w32(kFrameTicks, 3);
    advance_fake_time_s(0.03);
    hook_frame_tick(m.rdram(), r.get());
    EXPECT_FLOAT_EQ(increment(m), 0.5f);
    EXPECT_EQ(m.r32(kFrameTicks), 3u);
    EXPECT_FLOAT_EQ(get_frame_factor(m.rdram()), 1.0f);
    ::testing::internal::CaptureStderr();
    // The mode is shared by the whole process and other tests expect 2, so it is put back here.
    // The capture around the call keeps its log line out of the test output.
    set_menu_cadence_mode(2);
    ::testing::internal::GetCapturedStderr();
}

TEST(Cadence, APausedGameAddsAtMostOnePointFiveTicks) {
    set_fake_time_ns(20'000'000'000ull);
    TickAccumulator a;
    EXPECT_FALSE(a.advance(30, false));
    // With true as the second argument a new accumulator ticks at once, whereas `a` starts empty
    // and must wait for time to pass.
    EXPECT_TRUE(TickAccumulator{}.advance(30, true));
    // Two seconds at 30 Hz are 60 ticks, but the limit leaves 1.5, so a long pause cannot cause a
    // burst of catch-up ticks.
    advance_fake_time_s(2.0);
    EXPECT_TRUE(a.advance(30, false));   // 1.5 ticks: one now
    EXPECT_FALSE(a.advance(30, false));  // 0.5 left, no time passed
    advance_fake_time_s(0.02);           // another 0.6
    EXPECT_TRUE(a.advance(30, false));
    // 0.5 + 0.6 made 1.1 ticks, and the tick just taken leaves 0.1.
    EXPECT_FALSE(a.advance(30, false));
}

TEST(Cadence, TheFrameFactorFollowsTheIncrementAndTheCinemaFlag) {
    SyntheticMemory m;
    const struct {
        // Raw bits let the table hold a NaN and an infinity, which both give the neutral factor 1.
        // A finite increment is doubled outside cinematics and used as it is within them, so 0.25
        // gives 0.5 or 0.25, and a negative one gives 0.
        std::uint32_t increment_bits;
        bool cinema;
        float factor;
    } cases[] = {
        {std::bit_cast<std::uint32_t>(0.25f), false, 0.5f},
        {std::bit_cast<std::uint32_t>(0.25f), true, 0.25f},
        {std::bit_cast<std::uint32_t>(0.0f), false, 0.0f},
        {std::bit_cast<std::uint32_t>(-1.0f), true, 0.0f},
        {0x7FC00000u, false, 1.0f},
        {0x7F800000u, true, 1.0f},
    };
    for (const auto& c : cases) {
        set_cinema(m, c.cinema);
        m.w32(kFrameIncrement, c.increment_bits);
        EXPECT_FLOAT_EQ(get_frame_factor(m.rdram()), c.factor) << std::hex << c.increment_bits << " " << c.cinema;
    }
    set_cinema(m, false);
}

TEST(Cadence, FrameHooksRecordTheCrashContextTickAndDispatchTwicePerFrame) {
    SyntheticMemory m;
    Regs r;
    shell() = {};
    // The boundary count runs on through the process, so the test compares against its value at
    // the start. The fake shell's counters can simply be reset.
    const std::uint32_t boundary = frame_boundary_count();
    for (int frame = 0; frame < 3; ++frame) {
        // Starting from 4 shows that the boundary hook sets the tick count to 1 and does not add
        // to what it finds.
        m.w32(kFrameTicks, 4);
        hook_frame_boundary(m.rdram(), r.get());
        EXPECT_EQ(m.r32(kFrameTicks), 1u);
        r.set(&GuestContext::r2, frame == 2 ? 1 : 0);
        hook_engine_rate_report(m.rdram(), r.get());
        hook_frame_tick(m.rdram(), r.get());
    }
    EXPECT_EQ(frame_boundary_count(), boundary + 3);
    EXPECT_EQ(shell().crash_records, 3);
    EXPECT_EQ(shell().last_crash_pc, 0x00288004u);
    EXPECT_EQ(shell().overlay_dispatches, 6);
    // Only the last of the three frames reports a cinematic, so the last dispatch must have come
    // after that report.
    EXPECT_TRUE(shell().last_overlay_cinema);
    EXPECT_TRUE(cinema_active());
    set_cinema(m, false);
    EXPECT_FALSE(cinema_active());
}

TEST(Cadence, SettingsWithoutAGraphicsTabLeaveTheMode) {
    apply_cadence_settings();
    EXPECT_EQ(get_cadence_mode(), 2);
}

}  // namespace
