/*
 * Keeps steady time as signed nanoseconds and waits for a time point by mixing short sleeps with
 * spinning. sleepUntil sleeps in small steps, feeds the shorter measured sleeps to a
 * SleepEstimator, and spins once the time left is within its estimate. The short form of
 * sleepUntil supplies the steady clock and an estimator of the calling thread.
 */
#include "renderer/core/timer.h"

#include <cmath>

#include "platform/clock.h"

namespace Zaph::Timer {

namespace {

class SteadyClock final : public Clock {
public:
    int64_t now() override {
        // The platform clock already counts nanoseconds.
        return ticksToNanoseconds(platform::monotonic_ns(), 1000000000ull);
    }

    void sleepFor(int64_t nanoseconds) override {
        if (nanoseconds > 0) {
            platform::sleep_for_ns(uint64_t(nanoseconds));
        }
    }
};

// Sleeps shorter than this are a fair sample of a minimal sleep; longer ones mean the system
// stalled and would spoil the estimate.
constexpr double MaxObservedSleep = 0.002;
constexpr int64_t SleepStep = 100000;

} // namespace

Clock &steadyClock() {
    static SteadyClock clock;
    return clock;
}

int64_t current() {
    return steadyClock().now();
}

int64_t ticksToNanoseconds(uint64_t counter, uint64_t frequency) {
    if (frequency == 10000000ull) {
        return int64_t(counter * 100);
    }
    if (frequency == 24000000ull) {
        // 125/3 ns per tick.
        return int64_t(counter * 41 + (counter * 2) / 3);
    }
    if (frequency == 0) {
        return 0;
    }
    // Whole seconds are split off so that only the remainder is multiplied before dividing: 2500
    // ticks at 1000 Hz give 2 seconds and 500 ticks, so 2000000000 + 500000000.
    const uint64_t whole = counter / frequency;
    const uint64_t part = counter % frequency;
    return int64_t(whole * 1000000000ull + (part * 1000000000ull) / frequency);
}

int64_t deltaMicroseconds(int64_t start, int64_t end) {
    return (end - start) / 1000;
}

void SleepEstimator::addObservation(double seconds) {
    // The count starts at 1, so count - 1 below is at least 1 and cannot divide by zero.
    count++;
    const double delta = seconds - mean;
    mean += delta / double(count);
    m2 += delta * (seconds - mean);
    estimate = mean + 2.0 * std::sqrt(m2 / double(count - 1));
}

int64_t sleepUntil(int64_t target, Clock &clock, SleepEstimator &estimator) {
    int64_t now = clock.now();
    if (target < now) {
        return now;
    }

    double seconds = double(target - now) / 1e9;
    int64_t start = clock.now();
    while (seconds > estimator.estimate) {
        clock.sleepFor(SleepStep);
        const int64_t end = clock.now();
        const double observed = double(end - start) / 1e9;
        seconds -= observed;
        if (observed < MaxObservedSleep) {
            estimator.addObservation(observed);
        }

        // Measuring from the last reading also charges the loop's own work to the time left.
        start = end;
    }

    // Runs at least once, so the returned reading is fresh and not before the target.
    do {
        now = clock.now();
    } while (now < target);

    return now;
}

int64_t sleepUntil(int64_t target) {
    thread_local SleepEstimator estimator;
    return sleepUntil(target, steadyClock(), estimator);
}

} // namespace Zaph::Timer
