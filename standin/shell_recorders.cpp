/*
 * Counts each service call in one process-wide record and answers with scripted input, so a host
 * without the shell gets repeatable values.
 */
#include "standin/shell_recorders.h"

namespace standin {
namespace {

void record_overlay_actions(std::uint8_t*, bool cinema) {
    // A cinema dispatch raises both counters, so overlay_dispatches is the total.
    shell_service_record().overlay_dispatches.fetch_add(1);
    if (cinema) shell_service_record().cinema_dispatches.fetch_add(1);
}

void scripted_mouse_look(float* dx, float* dy, bool* active) {
    shell_service_record().mouse_takes.fetch_add(1);
    if (dx) *dx = kScriptedYawStep;
    if (dy) *dy = 0.0f;
    if (active) *active = true;
}

void scripted_analog_look(float* x, float* y) {
    shell_service_record().analog_reads.fetch_add(1);
    if (x) *x = 0.25f;
    if (y) *y = 0.0f;
}

void scripted_lean_keys(bool* q_held, bool* e_held) {
    // fetch_add returns the count before this call: n = 0, 4, 8 report Q held, n = 1, 2, 3 do not.
    const std::uint32_t n = shell_service_record().lean_reads.fetch_add(1);
    if (q_held) *q_held = n % 4 == 0;
    if (e_held) *e_held = false;
}

}  // namespace

ShellServiceRecord& shell_service_record() {
    static ShellServiceRecord record;
    return record;
}

patches::ShellServices recording_shell_services() {
    // Entries not assigned below keep the defaults of ShellServices.
    patches::ShellServices services;
    services.dispatch_overlay_actions = record_overlay_actions;
    services.take_mouse_look_delta = scripted_mouse_look;
    services.get_analog_look = scripted_analog_look;
    services.get_lean_key_state = scripted_lean_keys;
    return services;
}

}  // namespace standin
