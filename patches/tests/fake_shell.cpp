/*
 * Installs fakes for four host services during static initialization and offers a clock that moves
 * only when a test moves it. The fakes answer from the single record behind `shell()`, where the
 * overlay and mouse fakes also leave their counts. That record and the time last for the whole
 * process, so a test sets what it depends on before it calls a hook.
 */
#include "patches/tests/fake_shell.h"

#include <atomic>

#include "patches/clock.h"
#include "patches/shell_services.h"

namespace patches::testing {
namespace {
std::atomic<std::uint64_t> fake_now{1'000'000'000ull};
std::uint64_t fake_clock() { return fake_now.load(); }
}  // namespace

ShellScript& shell() {
    static ShellScript s;
    return s;
}

void set_fake_time_ns(std::uint64_t ns) {
    fake_now.store(ns);
    set_clock_for_testing(fake_clock);
}

void advance_fake_time_s(double seconds) {
    // Adding 0.5 rounds to the nearest nanosecond, so 1/120 s becomes 8333333 ns.
    set_fake_time_ns(fake_now.load() + static_cast<std::uint64_t>(seconds * 1e9 + 0.5));
}

namespace {

void fake_overlay_actions(std::uint8_t*, bool cinema) {
    ++shell().overlay_dispatches;
    shell().last_overlay_cinema = cinema;
}

void fake_mouse_look(float* dx, float* dy, bool* active) {
    ++shell().mouse_takes;
    if (dx) *dx = shell().mouse_dx;
    if (dy) *dy = shell().mouse_dy;
    if (active) *active = shell().mouse_active;
    // The movement is handed out once: a second take without new scripted values returns zero,
    // while the active flag stays.
    shell().mouse_dx = shell().mouse_dy = 0;
}

void fake_analog_look(float* x, float* y) {
    if (x) *x = shell().look_x;
    if (y) *y = shell().look_y;
}

void fake_lean_keys(bool* q, bool* e) {
    if (q) *q = shell().q_held;
    if (e) *e = shell().e_held;
}

// Installed before any test runs, as a host installs its own at start. The crash entries stay the
// real report's unless fake_crash_context.cpp is linked too.
[[maybe_unused]] const bool fakes_installed = [] {
    ShellServices fakes;
    fakes.dispatch_overlay_actions = fake_overlay_actions;
    fakes.take_mouse_look_delta = fake_mouse_look;
    fakes.get_analog_look = fake_analog_look;
    fakes.get_lean_key_state = fake_lean_keys;
    install_shell_services(fakes);
    return true;
}();

}  // namespace
}  // namespace patches::testing
