// A precise monotonic clock and sleeps.
#pragma once
#include <cstdint>

namespace platform {

// Nanoseconds of a monotonic clock with an arbitrary origin.
std::uint64_t monotonic_ns();
// Sleeps until the monotonic clock reaches `deadline_ns` (returns at once when it has passed).
void sleep_until_ns(std::uint64_t deadline_ns);
void sleep_for_ns(std::uint64_t duration_ns);

}  // namespace platform
