// The one clock of the game patches (the steady clock unless a test installs another) and the tick
// accumulator that lets per-frame steps of the game advance at a fixed rate under a faster cadence.
#pragma once

#include <cstdint>

namespace patches {

// Nanoseconds of the patches' clock.
std::uint64_t clock_ns();
// Seconds between two readings, in single precision.
float seconds_between(std::uint64_t earlier, std::uint64_t later);
// Replaces the clock (null restores the steady clock). For tests, before any patch runs.
void set_clock_for_testing(std::uint64_t (*clock)());

class TickAccumulator {
public:
    // First call: remembers the time and returns `first`. Later calls add the elapsed time (at most
    // 0.05 s) times `rate`; true, taking one tick off, once a whole tick has built up.
    bool advance(float rate, bool first);

private:
    float ticks_ = 0.0f;
    std::uint64_t last_ = 0;
    bool started_ = false;
};

}  // namespace patches
