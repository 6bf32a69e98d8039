// The program's running time since it started, the console's CPU count register derived from it,
// and a millisecond sleep.
#pragma once

#include <chrono>
#include <cstdint>

namespace zovi {

// Nanoseconds since the program started.
std::chrono::nanoseconds time_since_start();
// The console's CPU count register (46.875 MHz) since the program started.
std::uint64_t get_cpu_count();
// The count register after `elapsed` of running time.
std::uint64_t cpu_count_for_elapsed(std::chrono::nanoseconds elapsed);
std::chrono::steady_clock::time_point get_start_time();
void sleep_milliseconds(std::uint32_t milliseconds);

}  // namespace zovi
