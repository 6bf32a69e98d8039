/*
 * Brings the program from the command line to a running runtime and down again. run_program calls
 * prepare_program, which names the program, locks the data folder, installs the link tables and
 * default bindings, creates the settings tabs, registers the game and returns the runtime
 * configuration; zovi::start then takes that configuration. The steps depend on their order: the
 * folder is locked before anything is repaired in it, and the game is registered before a ROM is
 * selected for it. A data folder that cannot be used ends the process with status 1, while a
 * refused ROM only leads to the launcher.
 */
#include "shell/program/program.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "config/config.h"
#include "config/settings.h"
#include "input/input_links.h"
#include "libzovi/src/errors/run_clock.h"
#include "libzovi/src/runtime/zovi.h"
#include "patches/shell_services.h"
#include "platform/file_lock.h"
#include "platform/paths.h"
#include "platform/quick_exit.h"
#include "quelvo/src/renderer_context.h"
#include "renderer/adapter/zaph_context.h"
#include "renderer/app/pipeline_stages.h"
#include "renderer/inspector/developer_inspector.h"
#include "shell/audio_output.h"
#include "shell/audio_task.h"
#include "shell/game_description.h"
#include "shell/program/debug_overlay.h"
#include "shell/program/event_pump.h"
#include "shell/program/host_gfx.h"
#include "shell/program/input_glue.h"
#include "shell/program/launcher.h"
#include "shell/program/ui_link.h"
#include "shell/runtime_setup.h"
#include "standin/scene_ucode_record.h"
#include "zoviui/src/core/program_config.h"
#include "zoviui/src/core/ui_links.h"
#include "zoviui/src/core/ui_state.h"
#include "zoviui/src/core/ui_theme.h"
#include "zoviui/src/screens/launcher_menu.h"
#include "zoviui/src/screens/mod_installation.h"
#include "zoviui/src/screens/mod_menu.h"
#include "zoviui/src/screens/screens.h"

namespace zovi::shell {
namespace {

using zoviinput::GameInput;
using zoviinput::InputBinding;
namespace theme = zoviui::theme;

// Names the game both when a ROM from the command line is selected and when the game is started.
constexpr const char* kGameId = "vornak2.n64.us.1.0";

InputBinding key(int scancode) { return {static_cast<std::uint32_t>(zoviinput::InputType::Keyboard), scancode}; }
InputBinding mouse(int button) { return {static_cast<std::uint32_t>(zoviinput::InputType::Mouse), button}; }
InputBinding pad_button(int button) {
    return {static_cast<std::uint32_t>(zoviinput::InputType::ControllerDigital), button};
}
// Takes the axis number plus one, so pad_axis(5) stands for axis 4.
InputBinding pad_axis(int axis_plus_one) {
    return {static_cast<std::uint32_t>(zoviinput::InputType::ControllerAnalog), axis_plus_one};
}

// Adapts the runtime's pointer callback to a host function that takes a reference, so task must
// not be null.
RspMicrocodeFunction* get_rsp_microcode(const OSTask* task) { return host_get_rsp_microcode(*task); }
std::size_t get_frames_remaining() { return host_get_frames_remaining(); }
// Fills callback places that need no work here. Input polling is one: the controller state is
// built once per main-loop frame by host_update_input, not when the runtime asks for a poll.
void do_nothing() {}

void teardown_at_exit() { shell_teardown(); }

// Ends the start-up: one line on standard error, then the same text in a message box.
[[noreturn]] void end_at_startup(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    // The box comes after the flushed line, so the text is already on standard error while the box
    // waits for the player.
    zoviui::message_box(text.c_str());
    std::exit(1);
}

// Held from start-up until the process ends: one program per data folder.
platform::FileLock& data_folder_lock() {
    // Allocated and never deleted, so no destructor releases the lock while other static objects
    // are being destroyed at exit.
    static platform::FileLock* lock = new platform::FileLock();
    return *lock;
}

// The application folder, created, written to and locked; anything else ends the start-up with
// one line naming the folder.
std::filesystem::path prepare_data_folder() {
    const std::string program = kProgramName;
    const std::filesystem::path app = zoviui::get_app_folder_path();
    // Empty when no fallback was needed. Otherwise it holds the reason, which is used below either
    // in the error text or in the notice of where the data is kept.
    const std::string fallback = platform::user_data_dir_fallback_reason();
    if (app.empty()) {
        end_at_startup(program + " finds no folder for the player's data: " +
                       (fallback.empty() ? "the system names none" : fallback + " and the user has no home folder"));
    }
    const std::string shown = platform::path_to_utf8(app);
    std::error_code ec;
    // With an error code the call does not throw, and a folder that already exists is no error. So
    // ec is set only when the folder is really unavailable, for example because a plain file has
    // its name.
    std::filesystem::create_directories(app, ec);
    if (ec) {
        const bool file_in_place = ec == std::errc::file_exists || ec == std::errc::not_a_directory;
        end_at_startup(program + " cannot create its data folder " + shown + ": " +
                       (file_in_place ? "a file of that name is in its place" : ec.message()));
    }
    // The notice appears only if the chosen folder lies directly in the local data folder. With a
    // fallback reason but a folder elsewhere, nothing is printed.
    if (!fallback.empty() && app.parent_path() == platform::local_data_dir()) {
        std::fprintf(stderr, "%s: the player's data is kept in %s\n", fallback.c_str(), shown.c_str());
    }
    // Taking the lock also shows that the folder can be written (the lock file is made on the
    // first run).
    const std::filesystem::path lock_path = app / (std::string(kProgramId) + ".lock");
    // Only the taken case leaves the switch. The others call end_at_startup, which does not
    // return, so they need no break and cannot fall through into each other.
    switch (data_folder_lock().lock(lock_path, ec)) {
        case platform::FileLock::taken: break;
        case platform::FileLock::held_elsewhere: end_at_startup(program + " is already running.");
        case platform::FileLock::not_a_file:
            end_at_startup(program + " cannot lock its data folder: " + platform::path_to_utf8(lock_path) +
                           " is not a regular file");
        case platform::FileLock::failed:
            end_at_startup(program + " cannot write in its data folder " + shown + ": " + ec.message() + " (" +
                           platform::path_to_utf8(lock_path.filename()) + ")");
    }
    return app;
}

}  // namespace

// Collects rows of a colour index and a packed RGBA value, then sets them one by one. The indices
// are cast straight to theme::color, so they must follow the order of that enumeration. Rows cover
// 0 to 31, 60 to 63 and 65 to 72; other indices are not touched here.
void apply_theme() {
    struct Row {
        int index;
        std::uint32_t rgba;
    };
    // Adds five rows of one colour with rising opacity, from 0x0D (about 5 percent) to 0xCC (80
    // percent). For first 11 and rgb 0xECE4D6, index 11 gets 0xECE4D60D and index 15 gets
    // 0xECE4D6CC. The next free index is therefore first + 5, and rgb must fit in 24 bits because
    // the shift makes room for the alpha byte.
    auto alpha_family = [](int first, std::uint32_t rgb, std::vector<Row>& rows) {
        const std::uint8_t alphas[] = {0x0D, 0x33, 0x4D, 0x80, 0xCC};
        for (int k = 0; k < 5; ++k) rows.push_back({first + k, rgb << 8 | alphas[k]});
    };
    std::vector<Row> rows = {{0, 0x0A0806FF}, {1, 0x120E0BFF}, {2, 0x1C1611FF}, {3, 0xC98C481C}, {4, 0x080604EB},
                             {5, 0x00000060}, {6, 0x080604B8}, {7, 0xECE4D6FF}, {8, 0xF5EEE2FF}, {9, 0xC4B8A6FF},
                             {10, 0xECE4D699}};
    alpha_family(11, 0xECE4D6, rows);
    rows.insert(rows.end(), {{16, 0xC45224FF}, {17, 0xE8A870FF}, {18, 0x7A2A12FF}});
    alpha_family(19, 0xC45224, rows);
    rows.insert(rows.end(), {{24, 0xC9A048FF}, {25, 0xE8CC8CFF}, {26, 0x8C6820FF}});
    alpha_family(27, 0xC9A048, rows);
    // Indices 65 to 72 repeat the values of 16 to 23, so a change to that colour has to be made in
    // both groups.
    rows.insert(rows.end(), {{65, 0xC45224FF}, {66, 0xE8A870FF}, {67, 0x7A2A12FF}});
    alpha_family(68, 0xC45224, rows);
    rows.insert(rows.end(), {{60, 0xC98C481C}, {61, 0xC98C480E}, {62, 0xC98C48B4}, {63, 0xC98C48FF}});
    for (const Row& r : rows) {
        // Each cast keeps the low eight bits after the shift: 0xC45224FF gives red 0xC4, green
        // 0x52, blue 0x24 and alpha 0xFF.
        theme::set_theme_color(static_cast<theme::color>(r.index),
                               {static_cast<std::uint8_t>(r.rgba >> 24), static_cast<std::uint8_t>(r.rgba >> 16),
                                static_cast<std::uint8_t>(r.rgba >> 8), static_cast<std::uint8_t>(r.rgba)});
    }
    theme::set_border_radius_small(4);
    theme::set_border_radius_medium(6);
    theme::set_border_radius_large(8);
    const struct {
        float size, spacing;
        int weight;
    } typography[] = {{44, -0.02f, 700}, {32, -0.01f, 700}, {24, 0, 700},   {22, 0.02f, 600},
                      {17, 0.01f, 600},  {13, 0.08f, 600},  {13, 0.04f, 400}, {16, 0, 400}};
    // The position in the table is the typography value, so rows cannot be reordered freely, and
    // the bound 8 must match the number of rows.
    for (int t = 0; t < 8; ++t) {
        theme::set_typography(static_cast<theme::Typography>(t), typography[t].size, typography[t].spacing,
                              typography[t].weight, zoviui::FontStyle::Normal);
    }
}

// Sets the defaults for the two device kinds. prepare_program calls this before it may reset an
// empty keyboard profile, since that reset falls back on these values.
void install_default_bindings() {
    // Mouse buttons belong to the keyboard's mapping: Z has only a mouse button, while B has a key
    // first and a mouse button second. No input here has more than two bindings, which matches the
    // two slots that is_keyboard_input_unbound looks at.
    const std::pair<GameInput, std::vector<InputBinding>> keyboard[] = {
        {GameInput::A, {key(43)}},
        {GameInput::B, {key(224), mouse(2)}},
        {GameInput::Z, {mouse(1)}},
        {GameInput::L, {mouse(3), key(21)}},
        {GameInput::R, {key(44)}},
        {GameInput::START, {key(40)}},
        {GameInput::C_LEFT, {key(30)}},
        {GameInput::C_RIGHT, {key(32)}},
        {GameInput::C_UP, {key(33)}},
        {GameInput::C_DOWN, {key(31)}},
        {GameInput::DPAD_LEFT, {key(80)}},
        {GameInput::DPAD_RIGHT, {key(79)}},
        {GameInput::DPAD_UP, {key(82)}},
        {GameInput::DPAD_DOWN, {key(81)}},
        {GameInput::X_AXIS_NEG, {key(4)}},
        {GameInput::X_AXIS_POS, {key(7)}},
        {GameInput::Y_AXIS_POS, {key(26)}},
        {GameInput::Y_AXIS_NEG, {key(22)}},
    };
    for (const auto& [input, bindings] : keyboard) zoviinput::set_default_keyboard_mapping(input, bindings);
    const std::pair<GameInput, std::vector<InputBinding>> controller[] = {
        {GameInput::A, {pad_button(1)}},
        {GameInput::B, {pad_button(2)}},
        {GameInput::Z, {pad_axis(5)}},
        {GameInput::L, {pad_axis(6), pad_button(9)}},
        {GameInput::R, {pad_button(0)}},
        {GameInput::START, {pad_button(6)}},
        {GameInput::C_UP, {pad_button(3)}},
        {GameInput::C_DOWN, {pad_button(10)}},
        {GameInput::C_LEFT, {pad_button(13)}},
        {GameInput::C_RIGHT, {pad_button(14)}},
    };
    for (const auto& [input, bindings] : controller) zoviinput::set_default_controller_mapping(input, bindings);
}

// Gives each game input the Portuguese name and description that the player sees. The texts are
// string literals, so their pointers stay valid for the life of the process.
void set_game_input_texts() {
    const struct {
        GameInput input;
        const char* name;
        const char* description;
    } texts[] = {
        {GameInput::Y_AXIS_POS, "Frente", "Andar para frente."},
        {GameInput::Y_AXIS_NEG, "Tras", "Andar para tras."},
        {GameInput::X_AXIS_NEG, "Esquerda", "Strafe para a esquerda."},
        {GameInput::X_AXIS_POS, "Direita", "Strafe para a direita."},
        {GameInput::R, "Pular", "Pulo (botao R do N64)."},
        {GameInput::Z, "Atirar", "Tiro / golpe. Clique no slot e aperte o botao do mouse."},
        {GameInput::L, "Mira", "Mira / scope (botao L do N64)."},
        {GameInput::B, "Agachar", "Agachar (botao B do N64)."},
        {GameInput::A, "Arma", "Ciclo de arma / confirmar no menu nativo (botao A)."},
        {GameInput::START, "Pause", "Pause / Start."},
        {GameInput::C_UP, "Item cima", "C-Up: item / camera classica."},
        {GameInput::C_DOWN, "Item baixo", "C-Down: item / camera classica."},
        {GameInput::C_LEFT, "Item esquerda", "C-Left: item / camera classica."},
        {GameInput::C_RIGHT, "Item direita", "C-Right: item / camera classica."},
        {GameInput::DPAD_UP, "D-Pad cima", "D-pad cima."},
        {GameInput::DPAD_DOWN, "D-Pad baixo", "D-pad baixo."},
        {GameInput::DPAD_LEFT, "D-Pad esquerda", "D-pad esquerda."},
        {GameInput::DPAD_RIGHT, "D-Pad direita", "D-pad direita."},
    };
    for (const auto& t : texts) {
        zoviinput::set_input_name(t.input, t.name);
        zoviinput::set_input_description(t.input, t.description);
    }
}

// True when both slots of the single-player keyboard profile have input type 0. A binding of
// another type counts whatever the device, so Z with its default mouse button is not unbound
// although no key is set.
bool is_keyboard_input_unbound(GameInput input) {
    const int profile = zoviinput::get_sp_keyboard_profile_index();
    return zoviinput::get_input_binding(profile, input, 0).input_type == 0 &&
           zoviinput::get_input_binding(profile, input, 1).input_type == 0;
}

// Connects layers that do not call each other directly by giving each a table of functions. For
// the input and settings tables the screens fill in their members first; the assignments after
// that replace any member set twice, so the order matters. Each finished table is then handed over
// as a whole.
void install_program_links() {
    // The folder and the version are looked up when the function is called, not when it is
    // installed.
    zovi::config::set_data_folder_source([] { return zovi::get_app_folder_path(); });
    zovi::config::set_program_version_source([] { return zovi::get_project_version().to_string(); });

    // The screens' members (launcher, settings modal, prompts, mouse activation, dropped files)
    // first, then the program's own.
    zoviui::ScreenLinks screen;
    zoviui::screens::fill_screen_links(screen);
    zoviui::set_screen_links(std::move(screen));

    zoviinput::InputLinks input;
    zoviui::screens::fill_input_links(input);
    input.toggle_fullscreen = [] { zoviui::config::toggle_fullscreen(); };
    input.joystick_deadzone = [] { return zoviui::config::get_joystick_deadzone(); };
    input.is_game_started = [] { return zovi::is_game_started(); };
    input.quit_game = [] { zovi::quit_game(); };
    input.time_since_start = [] { return zovi::time_since_start(); };
    zoviinput::set_input_links(std::move(input));

    zoviui::config::SettingsLinks settings;
    zoviui::screens::fill_settings_links(settings);
    // Copies the settings' values field by field into the renderer's own type. An option added to
    // both types does not reach the renderer until it is also copied here.
    settings.set_graphics_config = [](const zoviui::config::GraphicsValues& v) {
        quelvo::renderer::GraphicsConfig c;
        c.developer_mode = v.developer_mode;
        c.res_option = v.res_option;
        c.wm_option = v.wm_option;
        c.hr_option = v.hr_option;
        c.api_option = v.api_option;
        c.ar_option = v.ar_option;
        c.msaa_option = v.msaa_option;
        c.rr_option = v.rr_option;
        c.hpfb_option = v.hpfb_option;
        c.rr_manual_value = v.rr_manual_value;
        c.ds_option = v.ds_option;
        quelvo::renderer::set_graphics_config(c);
    };
    settings.sync_developer_mode = [] { zoviui::renderer::sync_developer_mode(); };
    settings.max_supported_msaa = [] { return zoviui::renderer::get_max_supported_msaa(); };
    zoviui::config::set_settings_links(std::move(settings));

    zoviui::ModMenuLinks mod_menu;
    mod_menu.is_hd_texture_pack_option = [](const zovi::config::ConfigOption& option, bool report) {
        return zoviui::renderer::is_hd_texture_pack_option(option, report);
    };
    mod_menu.secondary_enable_texture_pack = [](const zovi::mods::ModDetails& mod) {
        zoviui::renderer::secondary_enable_texture_pack(mod.mod_id);
    };
    mod_menu.secondary_disable_texture_pack = [](const zovi::mods::ModDetails& mod) {
        zoviui::renderer::secondary_disable_texture_pack(mod.mod_id);
    };
    zoviui::set_mod_menu_links(std::move(mod_menu));

    // The game patches' services: the overlay's frame work and the look input (the crash report
    // stays the guest crash report's).
    patches::ShellServices services;
    // The leading colons name functions in the global namespace; the three look functions are
    // declared there, outside zovi::shell.
    services.dispatch_overlay_actions = ::dispatch_overlay_actions;
    services.take_mouse_look_delta = ::take_mouse_look_delta;
    services.get_analog_look = ::get_analog_look;
    services.get_lean_key_state = ::get_lean_key_state;
    patches::install_shell_services(services);
}

// Starts from the shared configuration and replaces the parts that belong to this program.
// Callback groups set with braces are filled by position, so their entries must keep the member
// order of the runtime's structures.
RuntimeConfig make_program_runtime_config() {
    RuntimeConfig config = make_runtime_config();
    // No window exists yet. The runtime gets host_create_window among the graphics callbacks
    // below.
    config.window_handle = {};
    config.rsp_callbacks.get_rsp_microcode = get_rsp_microcode;
    config.renderer_callbacks.create_render_context = host_create_render_context;
    config.renderer_callbacks.get_graphics_api_name = nullptr;
    config.audio_callbacks = {host_queue_samples, get_frames_remaining, host_set_frequency};
    config.input_callbacks.poll_input = do_nothing;
    config.input_callbacks.get_input = host_get_input;
    config.input_callbacks.reserved_input_callback = do_nothing;
    config.input_callbacks.get_connected_device_info = host_get_connected_device_info;
    config.gfx_callbacks = {host_create_gfx, host_create_window, host_update_gfx};
    config.events_callbacks = {nullptr, nullptr};
    config.error_handling_callbacks.show_error_message = host_show_error_message;
    config.threads_callbacks.get_game_thread_name = nullptr;
    return config;
}

// Runs once, on the thread that will go on to call zovi::start. An empty rom_path means that no
// ROM was given, and the launcher then opens without a message.
RuntimeConfig prepare_program(const std::filesystem::path& rom_path) {
    mark_startup_thread();
    zoviui::programconfig::set_program_name(kProgramName);
    zoviui::programconfig::set_program_id(kProgramId);
    apply_theme();

    const std::filesystem::path app = prepare_data_folder();
    // Has to come before the mods folder is asked for and before the links are installed, because
    // config's data-folder source reads this value.
    zovi::set_app_folder_path(app);
    // Before anything reads the mods folder: an install interrupted last time is completed or
    // rolled back.
    zoviui::complete_interrupted_installs(zovi::get_mods_folder_path());
    set_project_version({0, 1, 0, ""});
    install_program_links();

    zoviui::register_primary_font("LatoLatin-Regular.ttf", "LatoLatin");
    zoviinput::set_single_player_mode(true);
    install_default_bindings();

    zoviui::config::GeneralTabOptions general;
    general.has_rumble = true;
    general.has_gyro = false;
    general.has_mouse = true;
    general.has_analog_look = true;
    general.default_mouse_sensitivity = 50.0;
    general.default_joystick_deadzone = 20.0;
    zoviui::config::create_general_tab("Geral", general);
    zoviui::config::create_controls_tab("Controles");
    set_game_input_texts();
    zoviui::config::create_graphics_tab("Video");
    zoviui::config::create_sound_tab("Audio");
    zoviui::config::create_mods_tab("Mods");
    // Called after all five tabs have been created.
    zoviui::config::finalize();

    // Three inputs stand for the whole profile: only if shooting, jumping and moving right are all
    // unbound is it taken as empty and reset. A player who cleared just Z keeps the profile as it
    // is. One who cleared these three gets the defaults back, even if other inputs were still
    // bound.
    if (is_keyboard_input_unbound(GameInput::Z) && is_keyboard_input_unbound(GameInput::R) &&
        is_keyboard_input_unbound(GameInput::X_AXIS_POS)) {
        zoviinput::reset_profile_to_defaults(zoviinput::get_sp_keyboard_profile_index(), zoviinput::device_keyboard);
        std::fprintf(stderr, "[ui] teclado vazio restaurado para o padrao Vornak 2\n");
    }

    zoviui::set_frame_callback(hud_frame_callback);
    open_first_controller();

    // The entry is stored in the list before it is registered, so the registered object is the one
    // the launcher later reads with front().
    host_game_entries().push_back(make_game_entry());
    zovi::register_game(host_game_entries().back());
    game_register_sections();

    // The lambda's parameter type picks the overload that builds the elements rather than the one
    // that fills a plan.
    zoviui::set_launcher_init_callback([](zoviui::LauncherMenu* launcher) { host_build_launcher(launcher); });

    if (!rom_path.empty()) {
        std::string reason;
        // A refused ROM is not fatal: the error number, the path and any reason are printed, and
        // start-up goes on to the launcher. The game is started only on Good.
        const RomValidationError error = zovi::select_rom(rom_path, kGameId, &reason);
        if (error != RomValidationError::Good) {
            // With the reason after the path where the intake gave one.
            const std::string shown =
                platform::path_to_utf8(rom_path) + (reason.empty() ? std::string() : " (" + reason + ")");
            std::fprintf(stderr, "ROM da linha de comando recusada (erro %d): %s \xE2\x80\x94 abrindo o launcher\n",
                         static_cast<int>(error), shown.c_str());
        } else {
            zovi::start_game(kGameId, "");
        }
    }

    RuntimeConfig config = make_program_runtime_config();
    register_texture_pack_content_type();
    ui_link::install_renderer_links();
    // The renderer's frame stages with the inspector (F1), and the stand-in game's microcode in its
    // database.
    Zaph::installApplicationParts({Zaph::makePipelineStages, Zaph::makeDeveloperInspector});
    standin::add_scene_microcode_record();
    return config;
}

// Uses the first argument as the ROM path and ignores further ones. Without an argument the path
// is empty, which skips the ROM step.
int run_program(int argc, char** argv) {
    // The path as given, in the process's narrow code page (bytes here).
    const std::filesystem::path rom_path = argc > 1 ? platform::path_from_argument(argv[1]) : std::filesystem::path();
    RuntimeConfig config = prepare_program(rom_path);
    // After a game ran the runtime ends the process by a quick exit: the teardown runs there too.
    platform::at_quick_exit(teardown_at_exit);
    zovi::start(config);
    // Reached when zovi::start returns normally. The handler registered above covers the quick
    // exit, which does not come back here.
    shell_teardown();
    return 0;
}

}  // namespace zovi::shell
