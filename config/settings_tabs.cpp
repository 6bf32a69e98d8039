// The options of the game's settings tabs, their rules and callbacks, and their getters.
#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "config/settings.h"
#include "config/settings_internal.h"
#include "input/input.h"
#include "input/input_lock.h"

namespace zoviui::config {

namespace {

using zovi::config::Config;
using zovi::config::ConfigValueVariant;
using zovi::config::EnumOptions;
using zovi::config::OptionChangeContext;
using nlohmann::json;

// Defines the game's options and carries their committed values to the rest of the program. Each
// create function registers a tab, and those with a Config fill it with options; the getters then
// read that Config through helpers that throw if its tab was not created first. Graphics values
// also travel outward: loading or saving that Config runs apply_graphics_settings(), which packs
// them into one record for the renderer link. The creation flags, the Configs and the links share
// the state mutex, which nested calls take again.
const EnumOptions on_off_options = {{0, "Off", "Off"}, {1, "On", "On"}};
const EnumOptions resolution_options = {{0, "Original", "Original"}, {1, "Original2x", "Original 2x"}, {2, "Auto", "Auto"}};
// The values are the downsampling factors 0, 2 and 4, not positions in the list.
// get_downsampling_text() compares against them and the settings file stores them, so renumbering
// would change both.
const EnumOptions downsampling_options = {{0, "Off", "Off"}, {2, "2x", "2x"}, {4, "4x", "4x"}};
const EnumOptions aspect_ratio_options = {{0, "Original", "Original"}, {1, "Expand", "Expand"}};
const EnumOptions window_mode_options = {{0, "Windowed", "Windowed"}, {1, "Fullscreen", "Fullscreen"}};
// The stored value is the index: choosing "120" makes get_engine_hz() return 2, not 120.
const EnumOptions engine_rate_options = {{0, "Original", "Original"}, {1, "60", "60"}, {2, "120", "120"}};
const EnumOptions refresh_rate_options = {{0, "Original", "Original"}, {1, "Display", "Display"}, {2, "Manual", "Manual"}};
// Values 1 and 2 line up with the levels of max_supported_msaa, which update_msaa_availability()
// relies on. There is no 8x choice, so a level of 3 offers the same as 2.
const EnumOptions msaa_options = {{0, "None", "None"}, {1, "MSAA2X", "2X"}, {2, "MSAA4X", "4X"}};
const EnumOptions hud_placement_options = {{0, "Original", "Original"}, {1, "Clamp16x9", "16:9"}, {2, "Expand", "Expand"}};
const EnumOptions graphics_api_options = {{0, "Auto", "Auto"}, {1, "D3D12", "D3D12"}, {2, "Vulkan", "Vulkan"}};
const EnumOptions high_precision_options = {{0, "Auto", "Auto"}, {1, "On", "On"}, {2, "Off", "Off"}};

// Each flag is set by its create function and cleared only by reset_tabs(). The accessors below
// test it before the lookup, so the error names the create call that has to come first.
bool general_created = false;
bool graphics_created = false;
bool sound_created = false;

// The caller holds the state mutex, since the returned reference is used after the lock taken
// inside get_config() is gone. The graphics and sound accessors work the same way.
Config& general_config() {
    if (!general_created) {
        throw std::runtime_error("General config has not been created yet. Call create_general_tab() first.");
    }
    return get_config("general");
}

Config& graphics_config() {
    if (!graphics_created) {
        throw std::runtime_error("Graphics config has not been created yet. Call create_graphics_tab() first.");
    }
    return get_config("graphics");
}

Config& sound_config() {
    if (!sound_created) {
        throw std::runtime_error("sound config has not been created yet. Call create_sound_tab() first.");
    }
    return get_config("sound");
}

// Converting a double outside the target's range to an integer is undefined in C++, so the ends
// are handled before the cast. NaN and -3.0 give 0, 2.9 is cut to 2, and 5e9 gives 4294967295.
uint32_t saturate_to_u32(double value) {
    if (std::isnan(value) || value <= 0.0) {
        return 0;
    }
    if (value >= static_cast<double>(std::numeric_limits<uint32_t>::max())) {
        return std::numeric_limits<uint32_t>::max();
    }
    return static_cast<uint32_t>(value);
}

// Works for enum options, whose values are held as uint32_t; std::get throws
// std::bad_variant_access for an option that holds a bool or a double.
uint32_t u32_value(const Config& config, const std::string& id) { return std::get<uint32_t>(config.get_option_value(id)); }

// A choice's index as the graphics record keeps it (indices are small; a larger one saturates).
int32_t index_value(const Config& config, const std::string& id) {
    // The limit is applied while the value is still unsigned, so 3000000000 becomes 2147483647
    // instead of a negative index.
    return static_cast<int32_t>(std::min<uint32_t>(u32_value(config, id), std::numeric_limits<int32_t>::max()));
}

// The resolution comes from the caller, while the downsampling value is read from the Config. A
// temporary change is paired with the temporary value, so the text follows unapplied edits on the
// page; other contexts use the committed one. Resolution 1 with downsampling 4 gives "Rendered in
// 4K and scaled to 480p".
void update_downsampling_reason(uint32_t resolution, OptionChangeContext context) {
    Config& config = graphics_config();
    ConfigValueVariant ds = context == OptionChangeContext::Temporary ? config.get_temp_option_value("ds_option")
                                                                      : config.get_option_value("ds_option");
    config.set_option_disabled_reason("ds_option", get_downsampling_text(resolution, std::get<uint32_t>(ds)));
}

}  // namespace

namespace detail {

void reset_tabs() {
    general_created = false;
    graphics_created = false;
    sound_created = false;
}

}  // namespace detail

void reset_settings_for_testing() {
    // Held over all the steps, so that no other thread holding the mutex can see a creation flag
    // still set while the registry is already empty.
    std::lock_guard lock(zoviinput::state_mutex());
    detail::reset_registry();
    detail::reset_tabs();
    set_settings_links({});
}

// Registered without confirmation, so the close action from create_config_tab() saves it when the
// tab is left. Options for features the game lacks are not added at all, and code reading them has
// to allow for that, as get_analog_look_enabled() does.
Config& create_general_tab(const std::string& display_name, const GeneralTabOptions& options) {
    std::lock_guard lock(zoviinput::state_mutex());
    general_created = true;
    Config& config = create_config_tab(display_name, "general", false);
    config.add_bool_option("debug_mode", "Debug Mode", "Enables debugging features.", false, true);
    if (options.has_rumble) {
        config.add_percent_option("rumble_strength", "Forca do rumble",
                                  "Intensidade do rumble em controles que suportam. <b>Zero desliga o rumble.</b>", 25);
    }
    if (options.has_gyro) {
        config.add_percent_option(
            "gyro_sensitivity", "Gyro Sensitivity",
            "Controls the sensitivity of gyro aiming when using items in first person for controllers that support "
            "it.<b>Setting this to zero will disable gyro.</b><br /><br /><b>Note: To recalibrate controller gyro, set "
            "the controller down on a still, flat surface for 5 seconds.</b>",
            25);
    }
    if (options.has_mouse) {
        double sensitivity = options.default_mouse_sensitivity;
        // NaN needs its own test because it compares false with everything and would pass the
        // check for negatives. Both cases become 0, which turns mouse look off.
        if (std::isnan(sensitivity) || sensitivity < 0.0) {
            sensitivity = 0.0;
        }
        config.add_percent_option(
            "mouse_sensitivity", "Sensibilidade do mouse",
            "Velocidade do look com o mouse. <b>Zero desliga o look.</b> 50% e a escala padrao deste port.", sensitivity);
    }
    if (options.has_analog_look) {
        config.add_bool_option("analog_look", "Look analogico moderno",
                               "O analogico direito olha (yaw/pitch) sem aceleracao de C-button. Desligue para manter "
                               "camera/itens classicos no stick direito.",
                               true);
    }
    config.add_percent_option("joystick_deadzone", "Zona morta do analogico", "Deadzone dos analogicos do controle.",
                              options.default_joystick_deadzone);
    // The default 1 is "On", the value get_background_input_mode() compares with.
    config.add_enum_option("background_input_mode", "Input em segundo plano",
                           "Le o controle com a janela fora de foco.<br/><b>Nao afeta o teclado.</b>", on_off_options, 1);
    return config;
}

// Registered with confirmation, so leaving the tab with unapplied changes opens the apply/discard
// prompt. The options are added first, then the rules and callbacks that refer to them by id, and
// the downsampling text last, because it reads both res_option and ds_option.
Config& create_graphics_tab(const std::string& display_name) {
    std::lock_guard lock(zoviinput::state_mutex());
    // Has to be set before the end of this function: update_downsampling_reason() goes through
    // graphics_config(), which throws while the flag is false.
    graphics_created = true;
    Config& config = create_config_tab(display_name, "graphics", true);
    config.add_bool_option("developer_mode", "Dev Mode",
                           "Enables the Zaph editor. F1 toggles it even if this is off. F2 dumps texture hashes to "
                           "runtime-data/texture-dumps (no file dialog). Do not commit those dumps.",
                           false, true);
    config.add_enum_option(
        "res_option", "Resolution",
        "Sets the output resolution of the game. <zovi-color primary>Original</zovi-color> matches the game's original "
        "240p resolution. <zovi-color primary>Original 2x</zovi-color> will render at 480p. <zovi-color "
        "primary>Auto</zovi-color> will scale based on the game window's resolution.",
        resolution_options, 2);
    // With the default resolution of 2 (Auto), this option starts out disabled through the
    // dependency added below.
    config.add_enum_option(
        "ds_option", "Downsampling Quality",
        "Renders at a higher resolution and scales it down to the output resolution for increased quality. Only "
        "available in <zovi-color primary>Original</zovi-color> and <zovi-color primary>Original 2x</zovi-color> "
        "resolution.<br /><br />Note: <zovi-color primary>4x</zovi-color> downsampling quality at <zovi-color "
        "primary>Original 2x</zovi-color> resolution may cause performance issues on low end devices, as it will "
        "cause the game to render <zovi-color warning>at almost 4k internal resolution</zovi-color>.",
        downsampling_options, 0);
    config.add_enum_option(
        "ar_option", "Aspect Ratio",
        "Sets the horizontal aspect ratio. <zovi-color primary>Original</zovi-color> uses the game's original 4:3 "
        "aspect ratio. <zovi-color primary>Expand</zovi-color> will adjust to match the game window's aspect ratio.",
        aspect_ratio_options, 1);
    config.add_enum_option(
        "wm_option", "Window Mode",
        "Sets whether the game should display <zovi-color primary>Windowed</zovi-color> or <zovi-color "
        "primary>Fullscreen</zovi-color>. You can also use <zovi-color primary>F11</zovi-color> or <zovi-color "
        "primary>Alt + Enter</zovi-color> to toggle this option.",
        window_mode_options, 0);
    config.add_enum_option(
        "engine_hz", "Hz",
        "Cadência do motor. <zovi-color primary>Original</zovi-color> é o N64 (30 Hz no jogo, 15 Hz nas cinemas). "
        "<zovi-color primary>60</zovi-color> e <zovi-color primary>120</zovi-color> são Updates únicos. Isto muda a "
        "jogabilidade — não é o <zovi-color primary>Framerate</zovi-color> abaixo (só o present).",
        engine_rate_options, 2);
    // The 60 is only the rate first shown in the text; set_display_refresh_rate() rewrites the
    // description of this option and of rr_manual_value with the detected one.
    config.add_enum_option("rr_option", "Framerate", make_framerate_description(60), refresh_rate_options, 1);
    config.add_number_option("rr_manual_value", "", make_framerate_description(60), 20, 240, 1, 0, false, 60);
    config.add_enum_option(
        "msaa_option", "MS Anti-Aliasing",
        "Sets the multisample anti-aliasing (MSAA) quality level. This reduces jagged edges in the final image at the "
        "expense of rendering performance.<br /><br /><zovi-color primary>Note: This option won't be available if "
        "your GPU does not support programmable MSAA sample positions, as it is currently required to avoid "
        "rendering glitches.</zovi-color>",
        msaa_options, 0);
    config.add_enum_option(
        "hr_option", "HUD Placement",
        "Adjusts the placement of HUD elements to fit the selected aspect ratio. <zovi-color "
        "primary>Expand</zovi-color> will use the aspect ratio of the game's output window.",
        hud_placement_options, 1);
    config.add_enum_option("api_option", "Graphics API", "Selects the graphics API to use.", graphics_api_options, 0,
                           true);
    config.add_enum_option("hpfb_option", "High Precision Framebuffer",
                           "Sets whether to use a high precision framebuffer.", high_precision_options, 2, true);
    config.add_number_option(
        "fov_scale", "Field of View",
        "Scales gameplay FOV before the projection matrix. 1.00 is the original vertical FOV. Cinema paths are not "
        "scaled. Weapon/HUD on-screen projection is not scaled.",
        1.0, 1.5, 0.05, 2, false, 1.0);

    // 2 is Auto in resolution_options, where the output follows the window. The explicit uint32_t
    // matters: it picks the variant alternative that enum options hold.
    config.add_option_disabled_dependency("ds_option", "res_option", {uint32_t{2}});
    // Hidden for Original (0) and Display (1), which leaves the manual rate visible only for
    // Manual (2).
    config.add_option_hidden_dependency("rr_manual_value", "rr_option", {uint32_t{0}, uint32_t{1}});

    // The new resolution is taken from the callback's argument, and the downsampling value that
    // goes with it is read from the Config.
    config.set_option_change_callback("res_option",
                                      [](const ConfigValueVariant& value, const ConfigValueVariant&,
                                         OptionChangeContext context) {
                                          update_downsampling_reason(std::get<uint32_t>(value), context);
                                      });
    // Both value arguments are ignored: update_downsampling_reason() reads ds_option back from the
    // Config. The text is therefore right only if the Config already holds the new value when this
    // runs.
    config.set_option_change_callback("ds_option", [](const ConfigValueVariant&, const ConfigValueVariant&,
                                                      OptionChangeContext context) {
        Config& graphics = graphics_config();
        ConfigValueVariant res = context == OptionChangeContext::Temporary
                                     ? graphics.get_temp_option_value("res_option")
                                     : graphics.get_option_value("res_option");
        update_downsampling_reason(std::get<uint32_t>(res), context);
    });
    // Stored as the number itself, not the key.
    config.set_option_serializer("ds_option", [](const ConfigValueVariant& value) { return json(std::get<uint32_t>(value)); });
    // The counterpart of the serializer above, so the two have to change together. The boolean
    // test comes first because get<double>() throws on a boolean. Reading through double lets
    // whole, fractional, negative and oversized numbers share one clamp: true gives 1, 4 gives 4,
    // 2.5 gives 2 and -1 gives 0.
    config.set_option_deserializer("ds_option", [](const json& member) -> ConfigValueVariant {
        // Booleans and numbers only; anything else throws the JSON library's type error.
        if (member.is_boolean()) {
            return uint32_t{member.get<bool>() ? 1u : 0u};
        }
        return saturate_to_u32(member.get<double>());
    });
    // Loading and saving both end in the same push to the renderer. During finalize() the callback
    // runs with the state mutex already held by that thread, and apply_graphics_settings() locks
    // it once more.
    config.on_loaded = apply_graphics_settings;
    config.on_saved = apply_graphics_settings;
    // The reason beside downsampling holds from the start: a first start finds no file and runs
    // no change callback, so the defaults set it here (a file read later replaces it).
    update_downsampling_reason(u32_value(config, "res_option"), OptionChangeContext::Load);
    return config;
}

// Like the general tab, it needs no confirmation and is saved when the tab is left.
Config& create_sound_tab(const std::string& display_name) {
    std::lock_guard lock(zoviinput::state_mutex());
    sound_created = true;
    Config& config = create_config_tab(display_name, "sound", false);
    config.add_percent_option("main_volume", "Main Volume", "Controls the main volume of the game.", 100);
    return config;
}

// Adds a tab record without a Config, so get_config("controls") finds nothing. The close check is
// empty, and the close action writes the bindings file whichever way the tab is left.
void create_controls_tab(const std::string& display_name) {
    add_tab(display_name, "controls", TabPage::Controls, {}, save_controls_config);
}

void create_mods_tab(const std::string& display_name) {
    add_tab(display_name, "mods", TabPage::Mods, {}, {});
    std::function<void(bool)> refresh;
    {
        std::lock_guard lock(zoviinput::state_mutex());
        // The link is copied under the lock and called after it is released, so this function does
        // not hold the state mutex while the mod menu refreshes. The tab is already registered by
        // then.
        refresh = detail::get_links().refresh_mod_menu;
    }
    if (refresh) {
        refresh(false);
    }
}

// Reads the committed value, not an unapplied edit. The option has to hold a double; std::get
// throws std::bad_variant_access for a bool or enum option.
double get_general_number_option(const std::string& id) {
    std::lock_guard lock(zoviinput::state_mutex());
    return std::get<double>(general_config().get_option_value(id));
}

bool get_general_bool_option(const std::string& id) {
    std::lock_guard lock(zoviinput::state_mutex());
    return std::get<bool>(general_config().get_option_value(id));
}

bool get_debug_mode_enabled() { return get_general_bool_option("debug_mode"); }

bool get_analog_look_enabled() {
    std::lock_guard lock(zoviinput::state_mutex());
    Config& config = general_config();
    // A game without the option counts as having modern analog look on. The has_option() test
    // comes first so that the value is read only when the option was registered.
    return !config.has_option("analog_look") || std::get<bool>(config.get_option_value("analog_look"));
}

bool get_background_input_mode() {
    std::lock_guard lock(zoviinput::state_mutex());
    return u32_value(general_config(), "background_input_mode") == 1;
}

// The option exists only if the general tab was created with has_mouse, which
// has_mouse_sensitivity_option() tells beforehand.
double get_mouse_sensitivity() { return get_general_number_option("mouse_sensitivity"); }

bool has_mouse_sensitivity_option() {
    std::lock_guard lock(zoviinput::state_mutex());
    return general_config().has_option("mouse_sensitivity");
}

double get_joystick_deadzone() { return get_general_number_option("joystick_deadzone"); }

Config& get_graphics_config() {
    std::lock_guard lock(zoviinput::state_mutex());
    return graphics_config();
}

bool get_developer_mode_enabled() {
    std::lock_guard lock(zoviinput::state_mutex());
    return std::get<bool>(graphics_config().get_option_value("developer_mode"));
}

uint32_t get_engine_hz() {
    std::lock_guard lock(zoviinput::state_mutex());
    return u32_value(graphics_config(), "engine_hz");
}

double get_fov_scale() {
    std::lock_guard lock(zoviinput::state_mutex());
    return std::get<double>(graphics_config().get_option_value("fov_scale"));
}

// The value is on the percent scale of the option, so the default full volume reads as 100.0, not
// 1.0.
double get_main_volume() {
    std::lock_guard lock(zoviinput::state_mutex());
    return std::get<double>(sound_config().get_option_value("main_volume"));
}

// Copies only committed values, so edits waiting on the settings page do not reach the renderer
// before Apply. Both links are called with the state mutex held, and they run in a fixed order:
// the new record is handed over first, then developer mode is synced.
void apply_graphics_settings() {
    std::lock_guard lock(zoviinput::state_mutex());
    const Config& config = graphics_config();
    GraphicsValues values;
    values.developer_mode = std::get<bool>(config.get_option_value("developer_mode"));
    values.res_option = index_value(config, "res_option");
    values.wm_option = index_value(config, "wm_option");
    values.hr_option = index_value(config, "hr_option");
    values.api_option = index_value(config, "api_option");
    values.ar_option = index_value(config, "ar_option");
    values.msaa_option = index_value(config, "msaa_option");
    values.rr_option = index_value(config, "rr_option");
    values.hpfb_option = index_value(config, "hpfb_option");
    // This option holds a double, not a choice index, so it needs its own conversion; one that
    // saturates keeps the cast within the range of int32_t.
    values.rr_manual_value = zovi::config::saturate_to_i32(std::get<double>(config.get_option_value("rr_manual_value")));
    // Passes on the factor 0, 2 or 4 itself, since that is what ds_option stores.
    values.ds_option = index_value(config, "ds_option");
    const SettingsLinks& links = detail::get_links();
    if (links.set_graphics_config) {
        links.set_graphics_config(values);
    }
    if (links.sync_developer_mode) {
        links.sync_developer_mode();
    }
}

void toggle_fullscreen() {
    std::lock_guard lock(zoviinput::state_mutex());
    Config& config = graphics_config();
    // Starts from the temporary value, the one an open settings page shows. If Fullscreen is
    // picked there but not yet applied, the toggle goes to Windowed.
    uint32_t mode = std::get<uint32_t>(config.get_temp_option_value("wm_option"));
    config.set_option_value("wm_option", uint32_t{mode == 0 ? 1u : 0u});
    config.commit_option_value("wm_option");
    // A settings page showing the old mode refreshes it.
    config.notify_option_value_changed("wm_option");
    // Called directly because this path does not go through save(), whose on_saved callback would
    // otherwise push the values.
    apply_graphics_settings();
}

// Narrows the MSAA choices to what the GPU can do. It only switches things off: a later call with
// better support does not bring back a choice disabled earlier.
void update_msaa_availability(bool sample_positions_supported) {
    std::lock_guard lock(zoviinput::state_mutex());
    Config& config = graphics_config();
    if (!sample_positions_supported) {
        config.set_option_disabled_reason("msaa_option", "Not available (missing sample positions support)");
        config.set_option_disabled("msaa_option", true);
        // With the whole option disabled, the limits on single choices no longer matter.
        return;
    }
    const SettingsLinks& links = detail::get_links();
    // A link that is not installed counts as level 0, which disables both 2X and 4X and leaves
    // None.
    int max_level = links.max_supported_msaa ? links.max_supported_msaa() : 0;
    if (max_level <= 0) {
        config.set_enum_option_value_disabled("msaa_option", 1, true);
        config.set_enum_option_value_disabled("msaa_option", 2, true);
    } else if (max_level == 1) {
        // Level 1 means 2x at most, so only 4X is removed. Levels 2 and 3 disable nothing.
        config.set_enum_option_value_disabled("msaa_option", 2, true);
    }
}

std::string make_framerate_description(uint32_t hz) {
    return "Sets the game's output framerate. This option does not affect gameplay.<br /><br />Note: If you have "
           "issues with <zovi-color primary>Display</zovi-color> mode while using an external frame limiter, use "
           "<zovi-color primary>Manual</zovi-color> mode instead and configure it to that same frame limit.<br /><br "
           "/><zovi-color primary>Detected display refresh rate: " +
           std::to_string(hz) + "hz</zovi-color>";
}

// Both options get the same text, as they did at creation, so the detected rate reads alike beside
// the mode and beside the manual value. The stored settings are not changed.
void set_display_refresh_rate(uint32_t hz) {
    std::lock_guard lock(zoviinput::state_mutex());
    Config& config = graphics_config();
    std::string text = make_framerate_description(hz);
    config.update_option_description("rr_option", text);
    config.update_option_description("rr_manual_value", text);
}

// The first figure is the output height times the factor: 240 x 2 = 480 and 240 x 4 = 960 for
// Original, 480 x 2 = 960 for Original 2x. Other factors, 0 included, give an empty text at these
// two resolutions.
std::string get_downsampling_text(uint32_t resolution, uint32_t downsampling) {
    if (resolution == 0) {
        return downsampling == 2   ? "Rendered in 480p and scaled to 240p"
               : downsampling == 4 ? "Rendered in 960p and scaled to 240p"
                                   : "";
    }
    if (resolution == 1) {
        return downsampling == 2   ? "Rendered in 960p and scaled to 480p"
               : downsampling == 4 ? "Rendered in 4K and scaled to 480p"
                                   : "";
    }
    // Reached for Auto and any other resolution value, whatever the downsampling value is. It
    // gives the reason for the disabled dependency on res_option 2.
    return "Downsampling is not available at auto resolution";
}

// The context is ignored, so switching tabs and closing the modal both save. The path has to stay
// the one finalize() loads from, or saved bindings would not come back at the next start.
void save_controls_config(TabCloseContext) {
    zoviinput::save_controls(zovi::config::data_folder() / "controls.json");
}

}  // namespace zoviui::config
