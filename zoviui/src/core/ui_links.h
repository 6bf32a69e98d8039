// What the UI framework's core asks of the screens built on it. The screens (or a test) fill the
// record before the UI starts; an empty member does nothing (or answers "none").
#pragma once

#include <functional>

#include "zoviui/src/core/ui_context.h"

namespace zoviui {

struct ScreenLinks {
    // The launcher's context (shown whenever nothing is shown before the game starts) and its
    // per-frame update.
    std::function<ContextId()> get_launcher_context_id;
    std::function<void()> update_launcher_menu;
    // The screens that live for the whole run, built by the init hook in this order.
    std::function<void()> build_launcher_menu;
    std::function<void()> build_prompt;
    std::function<void()> build_player_assignment_modal;
    std::function<void()> build_config_modal;
    // Reached by the event intake: the settings modal, the mod installation and the mod menu.
    std::function<void()> open_config_modal;
    std::function<bool()> is_config_modal_shown;
    std::function<void()> close_config_modal;
    std::function<void()> refresh_mod_menu;
};

void set_screen_links(ScreenLinks links);
const ScreenLinks& get_screen_links();

}  // namespace zoviui
