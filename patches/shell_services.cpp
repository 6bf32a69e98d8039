/*
 * Keeps one process-wide table of host functions that starts with working defaults, so callers can
 * call its entries without a null test. Installing changes the table in place, and a reference
 * from shell_services() sees the new entries. Nothing locks the table, so installing has to be
 * over before other threads read it.
 */
#include "patches/shell_services.h"

#include "libzovi/src/base/guest_crash.h"

namespace patches {
namespace {

void no_overlay_actions(std::uint8_t*, bool) {}

void no_mouse_look(float* dx, float* dy, bool* active) {
    if (dx != nullptr) *dx = 0.0f;
    if (dy != nullptr) *dy = 0.0f;
    if (active != nullptr) *active = false;
}

void no_analog_look(float* x, float* y) {
    if (x != nullptr) *x = 0.0f;
    if (y != nullptr) *y = 0.0f;
}

void no_lean_keys(bool* q_held, bool* e_held) {
    if (q_held != nullptr) *q_held = false;
    if (e_held != nullptr) *e_held = false;
}

// Filled by position, so the order must follow the fields of ShellServices.
ShellServices installed{record_guest_crash_context, print_guest_crash_report, no_overlay_actions,
                        no_mouse_look,              no_analog_look,           no_lean_keys};

// Skipping null is what keeps every entry callable after a partial install.
template <typename F>
void keep_or_replace(F& entry, F given) {
    if (given != nullptr) entry = given;
}

}  // namespace

void install_shell_services(const ShellServices& services) {
    keep_or_replace(installed.record_crash_context, services.record_crash_context);
    keep_or_replace(installed.print_crash_report, services.print_crash_report);
    keep_or_replace(installed.dispatch_overlay_actions, services.dispatch_overlay_actions);
    keep_or_replace(installed.take_mouse_look_delta, services.take_mouse_look_delta);
    keep_or_replace(installed.get_analog_look, services.get_analog_look);
    keep_or_replace(installed.get_lean_key_state, services.get_lean_key_state);
}

const ShellServices& shell_services() { return installed; }

}  // namespace patches
