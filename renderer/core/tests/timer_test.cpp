/*
 * Checks the tick and microsecond conversions, then the running estimate of how long a sleep
 * takes, and last the wait built on it. The waits run mostly against a fake clock with scripted
 * sleep lengths, so the number of sleeps and the overshoot can be bounded; one test uses the real
 * clock. Clock times are in nanoseconds, the estimator's values in seconds.
 */
#include "renderer/core/timer.h"

#include <cmath>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/core/tests/fake_clock.h"

using ZaphTest::FakeClock;
namespace Timer = Zaph::Timer;

TEST(TimerTest, TicksScaleToNanoseconds) {
    struct Case {
        uint64_t counter;
        uint64_t frequency;
        int64_t expected;
    };

    // Fractions are dropped: one tick at 24 MHz is 41.67 ns and must give 41.
    const Case cases[] = {
        { 3, 10000000, 300 },
        { 24000000, 24000000, 1000000000 },
        { 3, 24000000, 125 },
        { 1, 24000000, 41 },
        { 1, 3, 333333333 },
        { 1000000000, 1000000000, 1000000000 },
        // A million seconds of a 19.2 MHz counter: counter x 10^9 alone would overflow.
        { 19200000000000ull, 19200000, 1000000000000000ll },
    };

    for (const Case &c : cases) {
        EXPECT_EQ(Timer::ticksToNanoseconds(c.counter, c.frequency), c.expected) << c.counter << " at " << c.frequency;
    }
}

TEST(TimerTest, DeltaMicrosecondsTruncatesTowardZero) {
    EXPECT_EQ(Timer::deltaMicroseconds(0, 1999), 1);
    EXPECT_EQ(Timer::deltaMicroseconds(0, -1999), -1);
    // The second time minus the first: 2000 - 5000 = -3000 ns, so -3.
    EXPECT_EQ(Timer::deltaMicroseconds(5000, 2000), -3);
    EXPECT_EQ(Timer::deltaMicroseconds(0, 999), 0);
}

TEST(TimerTest, EstimatorFollowsMeanAndTwoDeviations) {
    Timer::SleepEstimator estimator;
    EXPECT_DOUBLE_EQ(estimator.estimate, 0.0001);

    // The initial mean counts as the first observation.
    std::vector<double> samples = { 0.0001 };
    for (double observed : { 0.0011, 0.0012, 0.0009, 0.0015 }) {
        estimator.addObservation(observed);
        samples.push_back(observed);
        const double mean = std::accumulate(samples.begin(), samples.end(), 0.0) / double(samples.size());
        double squares = 0.0;
        for (double s : samples) {
            squares += (s - mean) * (s - mean);
        }

        EXPECT_EQ(estimator.count, samples.size());
        EXPECT_NEAR(estimator.mean, mean, 1e-15);
        EXPECT_NEAR(estimator.m2, squares, 1e-15);
        // The deviation divides by one less than the sample count. After 0.0011 the mean is 0.0006
        // and the deviation about 0.000707, giving an estimate near 0.002014.
        EXPECT_NEAR(estimator.estimate, mean + 2.0 * std::sqrt(squares / double(samples.size() - 1)), 1e-12);
    }
}

TEST(TimerTest, PastTargetReturnsAtOnce) {
    FakeClock clock;
    Timer::SleepEstimator estimator;
    const int64_t now = clock.time;
    EXPECT_EQ(Timer::sleepUntil(now - 1, clock, estimator), now);
    EXPECT_EQ(clock.sleepCount, 0);
    EXPECT_EQ(clock.readCount, 1);
}

TEST(TimerTest, ShortWaitOnlySpins) {
    FakeClock clock;
    clock.tick = 1000;
    Timer::SleepEstimator estimator;
    // 50 µs is below the starting estimate of 100 µs, so no sleep may be tried and the estimator
    // keeps its initial count of 1.
    const int64_t target = clock.time + 50000;
    const int64_t reached = Timer::sleepUntil(target, clock, estimator);
    EXPECT_GE(reached, target);
    EXPECT_LT(reached, target + clock.tick);
    EXPECT_EQ(clock.sleepCount, 0);
    EXPECT_EQ(estimator.count, 1u);
}

TEST(TimerTest, LongWaitSleepsThenSpinsAndLearns) {
    FakeClock clock;
    clock.tick = 1000;
    clock.sleepDurations = { 1000000, 1000000, 1000000, 1000000, 1000000, 1000000, 1000000, 1000000 };
    Timer::SleepEstimator estimator;
    const int64_t target = clock.time + 5000000;
    const int64_t reached = Timer::sleepUntil(target, clock, estimator);
    EXPECT_GE(reached, target);
    EXPECT_LT(reached, target + clock.tick);

    // Every sleep was a fair 1 ms sample; sleeping stopped once no more than the estimate was left,
    // so the last sleep did not overshoot the target.
    EXPECT_GE(clock.sleepCount, 3);
    EXPECT_EQ(estimator.count, uint64_t(clock.sleepCount) + 1);
    // Three 1 ms sleeps with the initial 0.1 ms average about 0.775 ms.
    EXPECT_GT(estimator.mean, 0.0007);
}

TEST(TimerTest, StalledSleepShortensTheWaitButIsNotLearned) {
    FakeClock clock;
    clock.tick = 1000;
    // The first sleep stalls for 5 ms; then sleeps are 1 ms.
    clock.sleepDurations = { 5000000, 1000000, 1000000, 1000000, 1000000 };
    Timer::SleepEstimator estimator;
    const int64_t target = clock.time + 6000000;
    const int64_t reached = Timer::sleepUntil(target, clock, estimator);
    EXPECT_GE(reached, target);
    // The initial observation adds one and the stalled sleep none, so the two counts match. Had
    // the 5 ms been learned, the estimate would exceed the 1 ms then left.
    EXPECT_EQ(estimator.count, uint64_t(clock.sleepCount));
    EXPECT_LE(clock.sleepCount, 2);
}

TEST(TimerTest, SteadyClockSleepReachesTarget) {
    const int64_t target = Timer::current() + 2000000;
    // Only the lower bound is checked, because a real system may wake the thread late.
    EXPECT_GE(Timer::sleepUntil(target), target);
    EXPECT_GE(Timer::current(), target);
}
