// Stage and interval timing into a ring of millisecond samples.
#pragma once
#include <cstdint>
#include <vector>

#include "renderer/core/timer.h"

namespace Zaph {

class ProfilingTimer {
public:
    explicit ProfilingTimer(uint32_t sampleCount, Timer::Clock &clock = Timer::steadyClock());

    void start();
    // Ends the running stage: adds its duration to the accumulated time and returns it in
    // microseconds, truncated toward zero.
    int64_t end();
    // Stores the accumulated time as the next sample (the accumulated time is kept).
    void log();
    // Stores a time measured elsewhere as the next sample.
    void logValue(double milliseconds);
    void reset();
    // Interval timing: stores the time since the previous call (about 0 on the first call).
    void logAndRestart();

    // Mean over the whole ring, unwritten samples included.
    double average() const;
    uint32_t size() const { return uint32_t(samples.size()); }
    uint32_t index() const { return writeIndex; }
    const std::vector<double> &data() const { return samples; }
    double accumulatedMilliseconds() const { return accumulated; }

private:
    void store(double milliseconds);

    std::vector<double> samples;
    uint32_t writeIndex = 0;
    double accumulated = 0.0;
    int64_t startTime = 0;
    Timer::Clock *clock;
};

} // namespace Zaph
