// Steady-clock arithmetic and a precise sleep to a time point.
#pragma once
#include <cstdint>

namespace Zaph::Timer {

// A source of steady time in nanoseconds and of short sleeps. The renderer uses the steady clock;
// tests hand in a clock of their own.
class Clock {
public:
    virtual ~Clock() = default;
    virtual int64_t now() = 0;
    virtual void sleepFor(int64_t nanoseconds) = 0;
};

// The process's steady clock (monotonic, nanoseconds, arbitrary origin).
Clock &steadyClock();

// The current steady-clock time point in nanoseconds.
int64_t current();

// Scales a performance-counter reading to nanoseconds, exactly for the common 10 MHz and 24 MHz
// counters and without overflow for any other frequency.
int64_t ticksToNanoseconds(uint64_t counter, uint64_t frequency);

// (end - start) / 1000, truncated toward zero.
int64_t deltaMicroseconds(int64_t start, int64_t end);

// Learns how long a minimal sleep really takes on this thread: the running mean and spread of
// observed sleeps (Welford), and the estimate mean + 2 standard deviations.
struct SleepEstimator {
    double estimate = 0.0001;
    double mean = 0.0001;
    double m2 = 0.0;
    uint64_t count = 1;

    void addObservation(double seconds);
};

// Returns no earlier than `target`: sleeps in short steps while more than the estimate is left,
// then spins. Returns the last clock reading (or the current one when the target has passed).
int64_t sleepUntil(int64_t target);
int64_t sleepUntil(int64_t target, Clock &clock, SleepEstimator &estimator);

} // namespace Zaph::Timer
