// What the UI framework's core asks of the screens built on it. The screens (or a test) fill the
// record before the UI starts; an empty member does nothing (or answers "none").
#pragma once

#include <filesystem>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <vector>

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
    std::function<void()> refresh_mod_menu;  // after an installation: rescans the mods folder
    std::function<void()> update_mod_menu;   // once after the game has started
    // Called by the shutdown hook once every context is gone: the screens forget their elements.
    std::function<void()> ui_shutdown;
    // The settings modal's tab selection (by tab id).
    std::function<void(const std::string&)> open_config_tab;

    // Mod installation (the drop handler drives it): staging, commit and cancel of one
    // installation at a time, the opened mods' details and the mod list.
    struct StagedMod {
        std::string display_name;
        std::string version;  // as the mod's version prints
        std::filesystem::path mod_file;
        bool replaces_existing = false;
    };
    struct InstalledMod {
        std::string display_name;
        std::string version;
    };
    std::function<void(const std::list<std::filesystem::path>&, std::list<std::string>& errors,
                       std::list<StagedMod>& mods)>
        begin_mod_installation;
    std::function<void(std::vector<std::string>& errors)> finish_mod_installation;
    std::function<void()> cancel_mod_installation;
    // The opened mod whose package is at this path, if any.
    std::function<std::optional<InstalledMod>(const std::filesystem::path&)> get_installed_mod;
    std::function<void()> clear_mod_list;
};

void set_screen_links(ScreenLinks links);
const ScreenLinks& get_screen_links();

}  // namespace zoviui
