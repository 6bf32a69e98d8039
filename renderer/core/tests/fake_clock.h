// Clocks for tests: time moves only when the test or the code under test makes it move.
#pragma once
#include <cstdint>
#include <deque>

#include "renderer/core/timer.h"

namespace ZaphTest {

class FakeClock final : public Zaph::Timer::Clock {
public:
    int64_t time = 1000000000;
    // Each reading advances the clock by this much, so spinning code makes progress.
    int64_t tick = 0;
    // How long each sleep really takes; when empty, a sleep takes exactly what was asked.
    std::deque<int64_t> sleepDurations;
    int sleepCount = 0;
    int readCount = 0;

    int64_t now() override {
        readCount++;
        const int64_t reading = time;
        time += tick;
        return reading;
    }

    void sleepFor(int64_t nanoseconds) override {
        sleepCount++;
        if (sleepDurations.empty()) {
            time += nanoseconds;
        }
        else {
            time += sleepDurations.front();
            sleepDurations.pop_front();
        }
    }
};

} // namespace ZaphTest
