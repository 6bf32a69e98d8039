/*
 * Measures stages with start and end, or back-to-back intervals with logAndRestart, and keeps the
 * results as milliseconds in a fixed ring. Durations add up in an accumulator until reset, so one
 * sample can cover several start and end pairs.
 */
#include "renderer/core/profiling_timer.h"

namespace Zaph {

ProfilingTimer::ProfilingTimer(uint32_t sampleCount, Timer::Clock &clock) : samples(sampleCount, 0.0), clock(&clock) {}

void ProfilingTimer::start() {
    startTime = clock->now();
}

int64_t ProfilingTimer::end() {
    const int64_t elapsed = Timer::deltaMicroseconds(startTime, clock->now());
    startTime = 0;
    // Microseconds become milliseconds with the fraction kept: 2500 adds 2.5.
    accumulated += double(elapsed) / 1000.0;
    return elapsed;
}

void ProfilingTimer::store(double milliseconds) {
    if (samples.empty()) {
        return;
    }

    samples[writeIndex] = milliseconds;
    // Wraps to overwrite the oldest sample: in a ring of 4, index 3 is followed by 0.
    writeIndex = (writeIndex + 1) % uint32_t(samples.size());
}

void ProfilingTimer::log() {
    store(accumulated);
}

void ProfilingTimer::logValue(double milliseconds) {
    store(milliseconds);
}

void ProfilingTimer::reset() {
    accumulated = 0.0;
}

void ProfilingTimer::logAndRestart() {
    // A start time of 0 means no interval is running, so the first call begins one here.
    if (startTime == 0) {
        accumulated = 0.0;
        startTime = clock->now();
    }

    end();
    store(accumulated);
    accumulated = 0.0;
    startTime = clock->now();
}

double ProfilingTimer::average() const {
    if (samples.empty()) {
        return 0.0;
    }

    double sum = 0.0;
    for (double sample : samples) {
        sum += sample;
    }

    return sum / double(samples.size());
}

} // namespace Zaph
