// The game's settings: the registry of settings tabs and their Configs, loading every file once,
// the options of the "general", "graphics" and "sound" tabs, the getters the rest of the program
// reads them through, and the graphics actions called from outside the settings screen.
//
// The registered Configs are shared by the main, renderer and UI threads: every function here takes
// zoviinput::state_mutex() (see input/input_lock.h for its place in the lock order), and code that
// keeps a Config reference from get_config() holds that mutex while it uses it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "config/config.h"

namespace zoviui::config {

// The committed graphics settings as the renderer takes them: the fields, order and types of the
// console-OS layer's graphics record (quelvo::renderer::GraphicsConfig), which this layer sits
// below; the options are indices of the graphics tab's choices.
struct GraphicsValues {
    bool developer_mode = false;
    int32_t res_option = 0;
    int32_t wm_option = 0;
    int32_t hr_option = 0;
    int32_t api_option = 0;
    int32_t ar_option = 0;
    int32_t msaa_option = 0;
    int32_t rr_option = 0;
    int32_t hpfb_option = 0;
    int32_t rr_manual_value = 0;
    int32_t ds_option = 0;
};

// The apply/discard question asked when a tab with unapplied changes is left.
struct ChoicePrompt {
    std::string title;
    std::string text;
    std::string confirm_label;
    std::string cancel_label;
    int confirm_style = 0;  // button styles of the UI
    int cancel_style = 0;
    bool focus_on_cancel = false;
    std::function<void()> on_confirm;
    std::function<void()> on_cancel;
};

// What the settings ask of the runtime, the renderer adapter and the UI. Installed at start; an
// empty link does nothing (max_supported_msaa: 0).
struct SettingsLinks {
    std::function<void(const GraphicsValues&)> set_graphics_config;
    std::function<void()> sync_developer_mode;
    std::function<int()> max_supported_msaa;  // 0 none, 1 2x, 2 4x, 3 8x
    std::function<void(bool)> refresh_mod_menu;
    std::function<void(const ChoicePrompt&)> open_choice_prompt;
    std::function<void()> close_modal;
};
void set_settings_links(SettingsLinks links);

// ---- Registry ---------------------------------------------------------------------------------
// The page a tab shows; the settings modal builds it.
enum class TabPage { Options, Controls, Mods };

// 1: the whole modal is being closed; anything else: the user switches tabs.
using TabCloseContext = int;

struct TabRecord {
    std::string display_name;
    std::string id;
    TabPage page = TabPage::Options;
    std::function<bool(TabCloseContext)> close_check;    // may be empty
    std::function<void(TabCloseContext)> close_action;   // may be empty
};

zovi::config::Config& create_config_tab(const std::string& display_name, const std::string& id,
                                        bool requires_confirmation);
void add_tab(const std::string& display_name, const std::string& id, TabPage page,
             std::function<bool(TabCloseContext)> close_check, std::function<void(TabCloseContext)> close_action);
std::vector<TabRecord> get_tabs();
// Loads every registered Config and then the controls file, once.
void finalize();
bool is_loaded();
zovi::config::Config& get_config(const std::string& id);
// The Config an options page shows; throws the modal's error for an id without one.
zovi::config::Config& get_config_for_page(const std::string& id);
bool confirm_config_tab_close(const std::string& id, const std::string& display_name, TabCloseContext context);
// Copy-and-clear of a registered Config's change notifications, for the settings page's update.
std::vector<zovi::config::ConfigOptionUpdate> take_config_updates(const std::string& id);

// ---- Tabs of the game ---------------------------------------------------------------------------
struct GeneralTabOptions {
    bool has_rumble = false;
    bool has_gyro = false;
    bool has_mouse = false;
    bool has_analog_look = false;
    double default_mouse_sensitivity = 0.0;
    double default_joystick_deadzone = 0.0;
};

zovi::config::Config& create_general_tab(const std::string& display_name, const GeneralTabOptions& options);
zovi::config::Config& create_graphics_tab(const std::string& display_name);
zovi::config::Config& create_sound_tab(const std::string& display_name);
void create_controls_tab(const std::string& display_name);
void create_mods_tab(const std::string& display_name);

double get_general_number_option(const std::string& id);
bool get_general_bool_option(const std::string& id);
bool get_debug_mode_enabled();
bool get_analog_look_enabled();
bool get_background_input_mode();
double get_mouse_sensitivity();
bool has_mouse_sensitivity_option();
double get_joystick_deadzone();
zovi::config::Config& get_graphics_config();
bool get_developer_mode_enabled();
uint32_t get_engine_hz();
double get_fov_scale();
double get_main_volume();

void apply_graphics_settings();
void toggle_fullscreen();
void update_msaa_availability(bool sample_positions_supported);
void set_display_refresh_rate(uint32_t hz);
std::string make_framerate_description(uint32_t hz);
std::string get_downsampling_text(uint32_t resolution, uint32_t downsampling);
void save_controls_config(TabCloseContext context);

// Empties the registry and clears the creation flags. For tests.
void reset_settings_for_testing();

}  // namespace zoviui::config
