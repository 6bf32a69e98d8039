/*
 * Measures running time from one fixed steady-clock instant and converts it to register counts, so
 * changes to the system's wall clock do not affect either.
 */
#include "libzovi/src/errors/run_clock.h"

#include <thread>

namespace zovi {
namespace {

// Taken during static initialisation, before the program's entry function.
const std::chrono::steady_clock::time_point start_instant = std::chrono::steady_clock::now();

}  // namespace

std::chrono::nanoseconds time_since_start() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_instant);
}

std::uint64_t cpu_count_for_elapsed(std::chrono::nanoseconds elapsed) {
    const auto microseconds = static_cast<std::uint64_t>(elapsed.count()) / 1000;
    // Multiplying before dividing keeps the fraction of 46.875 counts per microsecond: 22000 ns is
    // 22 microseconds, and 1031250 / 1000 gives 1031.
    return microseconds * 46875 / 1000;
}

std::uint64_t get_cpu_count() { return cpu_count_for_elapsed(time_since_start()); }

std::chrono::steady_clock::time_point get_start_time() { return start_instant; }

void sleep_milliseconds(std::uint32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace zovi
