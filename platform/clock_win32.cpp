#include "platform/clock.h"

#include <windows.h>

namespace platform {

std::uint64_t monotonic_ns() {
    static const std::uint64_t frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<std::uint64_t>(f.QuadPart);
    }();
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    const std::uint64_t ticks = static_cast<std::uint64_t>(counter.QuadPart);
    // Whole seconds and the remainder apart, so the product cannot overflow.
    return ticks / frequency * 1000000000ull + ticks % frequency * 1000000000ull / frequency;
}

void sleep_until_ns(std::uint64_t deadline_ns) {
    // Sleep in whole milliseconds while more than two remain (the scheduler may wake a tick late),
    // then yield until the deadline.
    for (;;) {
        const std::uint64_t now = monotonic_ns();
        if (now >= deadline_ns) return;
        const std::uint64_t left = deadline_ns - now;
        if (left > 2'000'000) {
            Sleep(static_cast<DWORD>((left - 1'000'000) / 1'000'000));
        } else {
            SwitchToThread();
        }
    }
}

void sleep_for_ns(std::uint64_t duration_ns) { sleep_until_ns(monotonic_ns() + duration_ns); }

}  // namespace platform
