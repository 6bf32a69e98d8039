/*
 * Collects the callbacks of the separate screens into three tables and hands each table to the
 * layer that calls it. A fill function passes one table through several screens' own fillers in
 * turn, so each adds its members to the same object. install_links completes a table before it
 * moves it into its setter, and does not touch it afterwards.
 */
#include "zoviui/src/screens/screens.h"

#include "zoviui/src/core/ui_events.h"
#include "zoviui/src/screens/config_modal.h"
#include "zoviui/src/screens/controls_page.h"
#include "zoviui/src/screens/launcher_menu.h"
#include "zoviui/src/screens/mod_installation.h"
#include "zoviui/src/screens/mod_menu.h"
#include "zoviui/src/screens/player_assignment.h"

namespace zoviui::screens {

void fill_screen_links(ScreenLinks& links) {
    fill_launcher_screen_links(links);
    config::fill_modal_screen_links(links);
    fill_mod_installation_links(links);
    fill_controls_screen_links(links);
    fill_mod_menu_screen_links(links);
    // Captures nothing, so the link stays valid when the table that holds it is moved.
    links.ui_shutdown = [] {
        config::reset_modal();
        reset_launcher_menu();
        reset_assign_players_modal();
        reset_mod_menu();
    };
}

void fill_settings_links(config::SettingsLinks& links) {
    fill_ui_settings_links(links);
    config::fill_modal_settings_links(links);
    fill_mod_menu_settings_links(links);
}

void fill_input_links(zoviinput::InputLinks& links) {
    fill_ui_input_links(links);
    fill_controls_input_links(links);
}

void install_links() {
    ScreenLinks screen;
    fill_screen_links(screen);
    set_screen_links(std::move(screen));
    config::SettingsLinks settings;
    fill_settings_links(settings);
    config::set_settings_links(std::move(settings));
    zoviinput::InputLinks input;
    fill_input_links(input);
    zoviinput::set_input_links(std::move(input));
}

}  // namespace zoviui::screens
