/*
 * Settles the frame cadence from environment switches, latched on first use, and an atomic menu
 * word that counts only while no switch is set. The setter stores the mode before raising the
 * generation, so a reader that acquires the new generation also sees that mode or a later one.
 */
#include "patches/cadence.h"

#include <atomic>
#include <cstdio>

#include "platform/env.h"

namespace {

std::atomic<std::uint32_t> menu_mode{2};
std::atomic<std::uint32_t> menu_generation{0};

}  // namespace

int get_cadence_override() {
    static const int mode = platform::env_is_on("VORNAK2_AUTHORED_CADENCE") ? 0
                            : platform::env_is_on("VORNAK2_UNIQUE_60")      ? 1
                                                                                  : -1;
    return mode;
}

int get_cadence_mode() {
    const int forced = get_cadence_override();
    return forced >= 0 ? forced : static_cast<int>(menu_mode.load(std::memory_order_acquire));
}

std::uint32_t get_cadence_rate_hz() { return get_cadence_mode() == 2 ? 120 : 60; }

void set_menu_cadence_mode(std::uint32_t value) {
    const std::uint32_t mode = value > 2 ? 2 : value;
    const std::uint32_t old = menu_mode.exchange(mode, std::memory_order_acq_rel);
    // Choosing the same value again does not raise the generation: with 2 stored, a request for 5
    // clamps to 2 and ends here.
    if (old == mode) return;
    menu_generation.fetch_add(1, std::memory_order_acq_rel);
    std::fprintf(stderr, "[fps:engine] menu hz=%s (env override=%d)\n", patches::cadence_mode_name(get_cadence_mode()),
                 get_cadence_override());
}

namespace patches {

const char* cadence_mode_name(int mode) {
    switch (mode) {
        case 0: return "original";
        case 1: return "unique60";
        default: return "unique120";
    }
}

std::uint32_t menu_cadence_generation() { return menu_generation.load(std::memory_order_acquire); }

}  // namespace patches
