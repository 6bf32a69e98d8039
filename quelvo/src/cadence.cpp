/*
 * Picks the frame cadence: a mode forced from the environment wins over the stored menu mode, and
 * the rate follows from the result.
 */
#include "quelvo/src/cadence.h"

#include <atomic>

#include "platform/env.h"

namespace {

std::atomic<int> menu_mode{0};

// -1 when no override applies.
int override_mode() {
    static const int mode = platform::env_is_on("VORNAK2_AUTHORED_CADENCE") ? 0 : platform::env_is_on("VORNAK2_UNIQUE_60") ? 1 : -1;
    return mode;
}

}  // namespace

int get_cadence_mode() {
    const int forced = override_mode();
    return forced >= 0 ? forced : menu_mode.load(std::memory_order_relaxed);
}

std::uint32_t get_cadence_rate_hz() { return get_cadence_mode() == 2 ? 120 : 60; }

namespace quelvo {
// Relaxed order: the mode is a lone number and publishes no other data.
void set_menu_cadence_mode(int mode) { menu_mode.store(mode, std::memory_order_relaxed); }
}  // namespace quelvo
