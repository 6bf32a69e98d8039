/*
 * Starts and stops the UI for the renderer, reaching the launcher, prompt and modal builders
 * through the screen link record. The engine state has to exist before a builder runs, and
 * shutdown removes the contexts before that state is stopped.
 */
#include "zoviui/src/core/ui_hooks.h"

#include <exception>
#include <functional>

#include "libzovi/src/errors/errors.h"
#include "renderer/core/render_hooks.h"
#include "zoviui/src/core/ui_context.h"
#include "zoviui/src/core/ui_links.h"
#include "zoviui/src/core/ui_prompt.h"
#include "zoviui/src/core/ui_state.h"

namespace zoviui {

namespace {

void call(const std::function<void()>& f) {
    // Calling an empty std::function throws std::bad_function_call, which in the init hook would
    // end the program, so a link nobody installed is skipped.
    if (f) f();
}

}  // namespace

void init_hook(tarnel::RenderInterface* render_interface, tarnel::RenderDevice* device) {
    start_ui_state(render_interface, device);
    const ScreenLinks& l = get_screen_links();
    call(l.build_launcher_menu);
    init_prompt_context();
    call(l.build_prompt);
    call(l.build_player_assignment_modal);
    call(l.build_config_modal);
}

void init_hook_or_exit(tarnel::RenderInterface* render_interface, tarnel::RenderDevice* device) {
    try {
        init_hook(render_interface, device);
    } catch (const std::exception& e) {
        message_box(e.what());
        zovi::fatal_exit("zoviui/src/core/ui_state", __LINE__, "init_hook", 1);
    }
}

void shutdown_hook() {
    destroy_all_contexts();
    reset_prompt();
    call(get_screen_links().ui_shutdown);
    stop_ui_state();
}

void install_ui_hooks() { Zaph::setRenderHooks(&init_hook_or_exit, &draw_hook, &shutdown_hook); }

}  // namespace zoviui
