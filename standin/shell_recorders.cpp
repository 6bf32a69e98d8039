#include "standin/shell_recorders.h"

#include "shell/patch_services.h"

namespace standin {

ShellServiceRecord& shell_service_record() {
    static ShellServiceRecord record;
    return record;
}

}  // namespace standin

using standin::shell_service_record;

void dispatch_overlay_actions(std::uint8_t*, bool cinema) {
    shell_service_record().overlay_dispatches.fetch_add(1);
    if (cinema) shell_service_record().cinema_dispatches.fetch_add(1);
}

void take_mouse_look_delta(float* dx, float* dy, bool* active) {
    shell_service_record().mouse_takes.fetch_add(1);
    if (dx) *dx = standin::kScriptedYawStep;
    if (dy) *dy = 0.0f;
    if (active) *active = true;
}

void get_analog_look(float* x, float* y) {
    shell_service_record().analog_reads.fetch_add(1);
    if (x) *x = 0.25f;
    if (y) *y = 0.0f;
}

void get_lean_key_state(bool* q_held, bool* e_held) {
    const std::uint32_t n = shell_service_record().lean_reads.fetch_add(1);
    if (q_held) *q_held = n % 4 == 0;
    if (e_held) *e_held = false;
}
