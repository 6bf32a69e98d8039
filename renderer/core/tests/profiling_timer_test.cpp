/*
 * Drives the timer with a hand-advanced clock in nanoseconds and checks its millisecond ring of
 * samples. Time between start() and end() adds up in an accumulator that log() copies into the
 * ring and leaves standing until reset(). By contrast, logAndRestart() stores the interval since
 * its previous call, and logValue() puts a number straight into the ring.
 */
#include "renderer/core/profiling_timer.h"

#include <gtest/gtest.h>

#include "renderer/core/tests/fake_clock.h"

using ZaphTest::FakeClock;
using Zaph::ProfilingTimer;

TEST(ProfilingTimerTest, NewTimerIsEmpty) {
    FakeClock clock;
    ProfilingTimer timer(120, clock);
    EXPECT_EQ(timer.size(), 120u);
    EXPECT_EQ(timer.index(), 0u);
    EXPECT_DOUBLE_EQ(timer.average(), 0.0);
}

TEST(ProfilingTimerTest, StagesAccumulateUntilReset) {
    FakeClock clock;
    ProfilingTimer timer(120, clock);
    timer.start();
    clock.time += 2500000;
    EXPECT_EQ(timer.end(), 2500);
    EXPECT_DOUBLE_EQ(timer.accumulatedMilliseconds(), 2.5);

    timer.start();
    clock.time += 1000000;
    EXPECT_EQ(timer.end(), 1000);
    EXPECT_DOUBLE_EQ(timer.accumulatedMilliseconds(), 3.5);

    timer.log();
    EXPECT_DOUBLE_EQ(timer.data()[0], 3.5);
    EXPECT_DOUBLE_EQ(timer.accumulatedMilliseconds(), 3.5);
    EXPECT_EQ(timer.index(), 1u);

    timer.reset();
    EXPECT_DOUBLE_EQ(timer.accumulatedMilliseconds(), 0.0);
    // The average divides by the ring's 120 slots, including those not yet written.
    EXPECT_DOUBLE_EQ(timer.average(), 3.5 / 120.0);
}

TEST(ProfilingTimerTest, EndTruncatesToWholeMicroseconds) {
    FakeClock clock;
    ProfilingTimer timer(4, clock);
    timer.start();
    clock.time += 1999;
    EXPECT_EQ(timer.end(), 1);
    timer.start();
    clock.time += 999;
    EXPECT_EQ(timer.end(), 0);
    // Truncation happens before adding: 1999 and 999 ns count as 1 and 0 microseconds, so the sum
    // is 0.001 ms and not 0.002.
    EXPECT_DOUBLE_EQ(timer.accumulatedMilliseconds(), 0.001);
}

TEST(ProfilingTimerTest, LogAndRestartStoresIntervals) {
    FakeClock clock;
    ProfilingTimer timer(120, clock);
    timer.logAndRestart();
    // No earlier call exists, so the first stored interval is 0.
    EXPECT_DOUBLE_EQ(timer.data()[0], 0.0);
    for (int i = 1; i <= 3; i++) {
        clock.time += 16600000;
        timer.logAndRestart();
        EXPECT_DOUBLE_EQ(timer.data()[i], 16.6);
    }

    EXPECT_EQ(timer.index(), 4u);

    // After end() the next interval starts over at about 0.
    timer.end();
    clock.time += 50000000;
    timer.logAndRestart();
    EXPECT_DOUBLE_EQ(timer.data()[4], 0.0);
}

TEST(ProfilingTimerTest, RingWrapsOverOldestSample) {
    FakeClock clock;
    ProfilingTimer timer(120, clock);
    for (int i = 0; i < 121; i++) {
        timer.logValue(double(i + 1));
    }

    EXPECT_EQ(timer.index(), 1u);
    // Value 121 wraps onto slot 0 over the oldest sample, leaving 2 to 120 in place.
    EXPECT_DOUBLE_EQ(timer.data()[0], 121.0);
    EXPECT_DOUBLE_EQ(timer.data()[1], 2.0);
    EXPECT_DOUBLE_EQ(timer.data()[119], 120.0);
    double sum = 121.0;
    for (int i = 2; i <= 120; i++) {
        sum += double(i);
    }

    EXPECT_DOUBLE_EQ(timer.average(), sum / 120.0);
}
