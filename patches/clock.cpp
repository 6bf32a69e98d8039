/*
 * Reads time through a replaceable function pointer and turns the time between calls into ticks at
 * a fixed rate.
 */
#include "patches/clock.h"

#include <algorithm>
#include <atomic>
#include <chrono>

namespace patches {
namespace {

std::uint64_t steady_ns() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

std::atomic<std::uint64_t (*)()> installed{steady_ns};

}  // namespace

std::uint64_t clock_ns() { return installed.load(std::memory_order_relaxed)(); }

float seconds_between(std::uint64_t earlier, std::uint64_t later) {
    // The signed difference makes readings in reverse order give a negative time, not a huge one.
    return static_cast<float>(static_cast<std::int64_t>(later - earlier)) / 1e9f;
}

void set_clock_for_testing(std::uint64_t (*clock)()) {
    installed.store(clock ? clock : steady_ns, std::memory_order_relaxed);
}

bool TickAccumulator::advance(float rate, bool first) {
    const std::uint64_t now = clock_ns();
    if (!started_) {
        last_ = now;
        started_ = true;
        return first;
    }
    const float dt = std::min(seconds_between(last_, now), 0.05f);
    last_ = now;
    ticks_ += dt * rate;
    // One call gives at most one tick and carries the rest: at rate 30 and 60 calls a second each
    // adds about 0.5, so every second call is true.
    if (ticks_ >= 1.0f) {
        ticks_ -= 1.0f;
        return true;
    }
    return false;
}

}  // namespace patches
