// The menu host: the launcher and the settings modal in a window, started the way the program
// starts its menus (program name and id, a portable data folder, the settings tabs, the stand-in
// game, the launcher's callback with the program's labels), with MSAA reported unavailable and the
// graphics settings recorded. "--default" leaves the launcher callback out (the built-in form);
// "--players" turns single-player mode off (the controls page's player cards and assignment);
// "--dialog PATH" makes the file dialog answer PATH; "--script FILE" runs the steps of FILE (screenshots into "--shots DIR") and exits with the number
// of failed steps; "--data DIR" names the data folder (default: a fresh temporary one).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>

#include "config/settings.h"
#include "input/input.h"
#include "input/input_lock.h"
#include "libzovi/src/mods/mods.h"
#include "libzovi/src/runtime/game_registry.h"
#include "libzovi/src/runtime/runtime_state.h"
#include "libzovi/src/runtime/tests/runtime_test_support.h"
#include "zoviui/testing/script_driver.h"
#include "zoviui/testing/ui_host.h"
#include "zoviui/src/core/program_config.h"
#include "zoviui/src/core/ui_prompt.h"
#include "zoviui/src/core/ui_state.h"
#include "zoviui/src/core/file_dialogs.h"
#include "zoviui/src/screens/config_modal.h"
#include "zoviui/src/screens/config_option_elements.h"
#include "zoviui/src/screens/game_mode_menu.h"
#include "zoviui/testing/controls_host.h"
#include "zoviui/src/screens/launcher_menu.h"
#include "zoviui/src/screens/mod_menu.h"
#include "zoviui/src/screens/screens.h"

namespace {

std::mutex graphics_mutex;
zoviui::config::GraphicsValues last_graphics;
int graphics_calls = 0;

void launcher_callback(zoviui::LauncherMenu* l) {
    const zovi::GameEntry* game = zovi::find_game(zovi::testing::kGameId);
    zoviui::GameOptionsMenu* m =
        l->init_game_options_menu(game->game_id, game->mod_game_id, game->display_name, {}, zoviui::GameOptionsMenuLayout::Left);
    m->add_start_game_or_load_rom_option("Carregar ROM", "Jogar")->set_primary(true);
    m->add_setup_controls_option("Controles");
    m->add_settings_option("Opcoes");
    m->add_mods_option("Mods");
    m->add_exit_option("Sair");
    l->remove_title();
}

// The first element under e (in tree order) whose markup is the text.
zoviui::Element* find_text(zoviui::Element* e, const std::string& text) {
    if (e->base != nullptr && e->base->GetInnerRML() == text) return e;
    for (zoviui::Element* c : e->get_children())
        if (zoviui::Element* f = find_text(c, text)) return f;
    return nullptr;
}

// The row of an option on the shown page.
zoviui::ConfigOptionElement* find_row(zoviui::Element* e, const std::string& option_id) {
    if (auto* row = dynamic_cast<zoviui::ConfigOptionElement*>(e); row != nullptr && row->get_option_id() == option_id) return row;
    for (zoviui::Element* c : e->get_children())
        if (zoviui::ConfigOptionElement* f = find_row(c, option_id)) return f;
    return nullptr;
}

// A box in window pixels: left, top, right, bottom.
struct Rect {
    float x0, y0, x1, y1;
};

Rect border_rect(const uie::Element* e) {
    const uie::Vector2f o = e->GetAbsoluteOffset(uie::BoxArea::Border);
    const uie::Vector2f s = e->GetBox().GetSize(uie::BoxArea::Border);
    return {o.x, o.y, o.x + s.x, o.y + s.y};
}

bool inside(const Rect& r, const Rect& outer) {
    constexpr float slack = 0.5f;
    return r.x0 >= outer.x0 - slack && r.y0 >= outer.y0 - slack && r.x1 <= outer.x1 + slack && r.y1 <= outer.y1 + slack;
}

bool clips(const uie::Element* e) {
    const uie::ComputedValues& v = e->GetComputedValues();
    return v.overflow_x != uie::Style::Overflow::Visible || v.overflow_y != uie::Style::Overflow::Visible;
}

// The first shown box under e that reaches outside the frame; what a scrolling box holds is
// clipped by it and not walked.
const uie::Element* first_outside(const uie::Element* e, const Rect& frame) {
    if (!e->IsVisible()) return nullptr;
    const Rect r = border_rect(e);
    if (r.x1 > r.x0 && r.y1 > r.y0 && !inside(r, frame)) return e;
    if (clips(e)) return nullptr;
    for (int i = 0; i < e->GetNumChildren(true); ++i)
        if (const uie::Element* f = first_outside(e->GetChild(i), frame)) return f;
    return nullptr;
}

// Whether e is shown whole: inside the padding box of every clipping box above it and inside
// the frame.
bool shown_whole(const uie::Element* e, const Rect& frame) {
    const Rect r = border_rect(e);
    if (!(r.x1 > r.x0 && r.y1 > r.y0) || !inside(r, frame)) return false;
    for (const uie::Element* a = e->GetParentNode(); a != nullptr; a = a->GetParentNode()) {
        if (!a->IsVisible()) return false;
        if (!clips(a)) continue;
        const uie::Vector2f o = a->GetAbsoluteOffset(uie::BoxArea::Padding);
        if (!inside(r, {o.x, o.y, o.x + a->GetClientWidth(), o.y + a->GetClientHeight()})) return false;
    }
    return true;
}

zoviui::ContextId shown_context() {
    using namespace zoviui;
    if (is_context_shown(get_prompt_context())) return get_prompt_context();
    if (Modal* m = get_mod_config_modal(); m != nullptr && m->is_open()) return m->get_context();
    if (config::is_modal_shown()) return config::get_modal_context_id();
    return get_launcher_context_id();
}

zoviui::Element* lookup(const std::string& name) {
    using namespace zoviui;
    if (name == "prompt-cancel") return get_prompt_cancel_button();
    if (name == "prompt-confirm") return get_prompt_confirm_button();
    if (name == "close") return config::get_modal()->header->right->get_children().back();
    if (name.rfind("tab:", 0) == 0) {
        TabSet* tabs = config::get_modal()->get_tab_set();
        const std::size_t i = std::strtoul(name.c_str() + 4, nullptr, 10);
        return i < tabs->get_tabs().size() ? tabs->get_tabs()[i] : nullptr;
    }
    if (name.rfind("text:", 0) == 0) return find_text(shown_context().get_root_element(), name.substr(5));
    if (name.rfind("toggle:", 0) == 0) {
        // A Bool option's toggle on the shown page.
        auto* row = dynamic_cast<ConfigOptionBool*>(find_row(shown_context().get_root_element(), name.substr(7)));
        return row != nullptr ? row->get_toggle() : nullptr;
    }
    if (name.rfind("mod:", 0) == 0) {
        // An entry of the mod menu by its list position.
        ModMenu* menu = get_current_mod_menu();
        const std::size_t i = std::strtoul(name.c_str() + 4, nullptr, 10);
        return menu != nullptr && i < menu->get_entries().size() ? menu->get_entries()[i] : nullptr;
    }
    // "row:ID", "name:ID" and "slider:ID": an option's row, its name label and its slider.
    for (const char* part : {"row:", "name:", "slider:"}) {
        const std::size_t n = std::strlen(part);
        if (name.compare(0, n, part) != 0) continue;
        ConfigOptionElement* row = find_row(shown_context().get_root_element(), name.substr(n));
        if (row == nullptr || part[0] == 'r') return row;
        if (part[0] == 'n') return row->get_name_label();
        auto* number = dynamic_cast<ConfigOptionNumber*>(row);
        return number != nullptr ? number->get_slider() : nullptr;
    }
    return zoviui::host::lookup_controls(name);
}

std::string query(const std::string& name) {
    using namespace zoviui;
    std::lock_guard lock(ui_mutex());
    if (name == "shown") {
        if (is_context_shown(get_prompt_context())) return "prompt";
        if (config::is_modal_shown()) return "modal";
        if (is_context_shown(get_launcher_context_id())) return "launcher";
        return "none";
    }
    if (name == "start") {
        LauncherMenu* l = get_current_launcher();
        GameOption* o = l != nullptr && l->get_game_options_menu() != nullptr ? l->get_game_options_menu()->get_start_option() : nullptr;
        return o != nullptr ? o->get_option_text() : "none";
    }
    if (name == "picker") {
        LauncherMenu* l = get_current_launcher();
        if (l == nullptr || l->get_game_mode_menu() == nullptr) return "none";
        std::string out;
        for (GameModeOption* o : l->get_game_mode_menu()->get_options()) out += (out.empty() ? "" : ",") + (o->get_mode_id().empty() ? std::string("base") : o->get_mode_id());
        return out + " images " + std::to_string(l->get_game_mode_menu()->get_registered_sources().size());
    }
    if (name == "ds-reason") {
        std::lock_guard state(zoviinput::state_mutex());
        zovi::config::Config& graphics = config::get_config("graphics");
        const auto& options = graphics.get_config_schema().options;
        for (std::size_t i = 0; i < options.size(); ++i)
            if (options[i].id == "ds_option") return graphics.get_option_disabled_reason(i);
        return "none";
    }
    if (name.rfind("pending:", 0) == 0) {
        // A graphics option's pending value (Video asks before it commits).
        std::lock_guard state(zoviinput::state_mutex());
        return std::to_string(std::get<std::uint32_t>(config::get_config("graphics").get_temp_option_value(name.substr(8))));
    }
    if (name == "sensitivity") {
        std::lock_guard state(zoviinput::state_mutex());
        char buffer[32];
        // "general" asks for no confirmation: a change is committed at once.
        std::snprintf(buffer, sizeof buffer, "%g",
                      std::get<double>(config::get_config("general").get_option_value("mouse_sensitivity")));
        return buffer;
    }
    if (name.rfind("report:", 0) == 0 || name.rfind("ready:", 0) == 0) {
        // Whether an element is laid out, or its border box in window pixels printed as
        // "box NAME x y w h" for the checks on the screenshots.
        const bool report = name.rfind("report:", 0) == 0;
        const std::string element = name.substr(report ? 7 : 6);
        Element* e = lookup(element);
        if (e == nullptr || e->base == nullptr) return "none";
        const uie::Vector2f o = e->base->GetAbsoluteOffset(uie::BoxArea::Border);
        const uie::Vector2f s = e->base->GetBox().GetSize(uie::BoxArea::Border);
        if (!report) return s.x > 0 && s.y > 0 ? "yes" : "no";
        std::printf("box %s %.0f %.0f %.0f %.0f\n", element.c_str(), o.x, o.y, s.x, s.y);
        return "done";
    }
    if (name == "outside-frame" || name.rfind("whole:", 0) == 0) {
        // "outside-frame": the first shown box of the settings modal's page that reaches outside
        // the modal's frame ("none" when all lie inside); "whole:NAME": whether an element is
        // shown whole, not cut by a scrolling box or the frame.
        Modal* modal = config::get_modal();
        if (modal == nullptr || modal->content == nullptr || modal->content->base == nullptr) return "none";
        const Rect frame = border_rect(modal->content->base);
        if (name == "outside-frame") {
            const uie::Element* f = first_outside(modal->body->base, frame);
            if (f == nullptr) return "none";
            const Rect r = border_rect(f);
            char buffer[160];
            std::snprintf(buffer, sizeof buffer, "%s %.0f %.0f %.0f %.0f", f->GetTagName().c_str(), r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0);
            return buffer;
        }
        Element* e = lookup(name.substr(6));
        if (e == nullptr || e->base == nullptr) return "none";
        return shown_whole(e->base, frame) ? "yes" : "no";
    }
    if (name == "mod-config") {
        Modal* m = get_mod_config_modal();
        return m != nullptr && m->is_open() ? "open" : "closed";
    }
    if (name == "mods") {
        // The mod menu's entries in list order, by mod id.
        ModMenu* menu = get_current_mod_menu();
        if (menu == nullptr || menu->get_mod_details().empty()) return "none";
        std::string out;
        for (const auto& d : menu->get_mod_details()) out += (out.empty() ? "" : ",") + d.mod_id;
        return out;
    }
    if (name == "tab") return std::to_string(config::get_modal()->get_current_tab());
    if (name == "status") return std::to_string(zovi::game_status().load());
    if (name == "exit") return zovi::exit_requested() ? "yes" : "no";
    if (name == "graphics") {
        std::lock_guard g(graphics_mutex);
        if (graphics_calls == 0) return "none";
        return "res " + std::to_string(last_graphics.res_option) + " ds " + std::to_string(last_graphics.ds_option);
    }
    if (name == "focus") {
        UIStateView view = get_ui_state_view();
        uie::Element* f = view.main_context != nullptr ? view.main_context->GetFocusElement() : nullptr;
        if (f == nullptr) return "none";
        for (const char* n : {"prompt-cancel", "prompt-confirm"}) {
            Element* e = lookup(n);
            if (e != nullptr && e->base == f) return n;
        }
        // The focused element's text, without its markup.
        std::string text;
        bool in_tag = false;
        for (char c : f->GetInnerRML()) {
            if (c == '<') in_tag = true;
            else if (c == '>') in_tag = false;
            else if (!in_tag) text += c;
        }
        return "text:" + text;
    }
    return zoviui::host::query_controls(name);
}

}  // namespace

int main(int argc, char** argv) {
    std::string script, shots = ".", data, dialog;
    bool default_form = false, players = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--script") == 0 && i + 1 < argc) {
            script = argv[++i];
        } else if (std::strcmp(argv[i], "--shots") == 0 && i + 1 < argc) {
            shots = argv[++i];
        } else if (std::strcmp(argv[i], "--data") == 0 && i + 1 < argc) {
            data = argv[++i];
        } else if (std::strcmp(argv[i], "--dialog") == 0 && i + 1 < argc) {
            dialog = argv[++i];
        } else if (std::strcmp(argv[i], "--default") == 0) {
            default_form = true;
        } else if (std::strcmp(argv[i], "--players") == 0) {
            players = true;
        } else {
            std::fprintf(stderr, "usage: %s [--default] [--players] [--data DIR] [--dialog PATH] [--script FILE [--shots DIR]]\n", argv[0]);
            return 2;
        }
    }
    if (data.empty()) {
        std::string templ = (std::filesystem::temp_directory_path() / "zovi-menu-host-XXXXXX").string();
        if (::mkdtemp(templ.data()) == nullptr) return 1;
        data = templ;
    }
    std::filesystem::create_directories(data);
    std::ofstream(std::filesystem::path(data) / "portable.txt") << "";
    std::filesystem::current_path(data);

    zoviui::programconfig::set_program_name("Vornak 2: Ondrith");
    zoviui::programconfig::set_program_id("vornak2-ondrith");
    const std::filesystem::path app = zoviui::get_app_folder_path();
    zovi::set_app_folder_path(app);
    zovi::config::set_data_folder_source([app] { return app; });
    zovi::set_project_version({0, 1, 0, ""});
    zoviui::register_primary_font("LatoLatin-Regular.ttf", "LatoLatin");
    zoviui::set_message_box_sink([](const char*, const char*) {});

    zoviui::screens::install_links();
    zoviui::config::SettingsLinks settings;
    zoviui::screens::fill_settings_links(settings);
    settings.set_graphics_config = [](const zoviui::config::GraphicsValues& v) {
        std::lock_guard g(graphics_mutex);
        last_graphics = v;
        ++graphics_calls;
    };
    zoviui::config::set_settings_links(std::move(settings));
    zoviinput::set_single_player_mode(true);

    zoviui::config::GeneralTabOptions general;
    general.has_rumble = true;
    general.has_mouse = true;
    general.has_analog_look = true;
    general.default_mouse_sensitivity = 50.0;
    general.default_joystick_deadzone = 20.0;
    zoviui::config::create_general_tab("Geral", general);
    zoviui::config::create_controls_tab("Controles");
    zoviui::config::create_graphics_tab("Video");
    zoviui::config::create_sound_tab("Audio");
    zoviui::config::create_mods_tab("Mods");
    zoviui::config::finalize();
    zoviui::config::update_msaa_availability(false);
    zoviui::install_host_input();
    // The screens' members of the input layer's links (the assignment modal, the controls page).
    zoviinput::InputLinks input = zoviinput::get_input_links();
    zoviui::screens::fill_input_links(input);
    zoviinput::set_input_links(std::move(input));
    if (players) zoviinput::set_single_player_mode(false);

    zovi::register_game(zovi::testing::standin_entry());
    if (zovi::check_stored_rom(*zovi::find_game(zovi::testing::kGameId))) zovi::mark_rom_valid(zovi::testing::kGameId);
    std::filesystem::create_directories(app / "mods");
    std::filesystem::create_directories(app / "mod_config");
    zovi::mods::set_mods_folder_path(app / "mods");
    zovi::mods::set_mods_config_path(app / "mods.json");
    zovi::mods::set_mod_config_directory(app / "mod_config");
    zovi::mods::scan_mods();
    if (!default_form) zoviui::set_launcher_init_callback(launcher_callback);
    // The file dialog answers the given path (none: cancelled).
    zoviui::set_file_dialog_backend([dialog](bool) -> std::optional<std::list<std::filesystem::path>> {
        if (dialog.empty()) return std::nullopt;
        return std::list<std::filesystem::path>{dialog};
    });

    if (!script.empty()) zoviui::ScriptDriver::park_pointer();
    zoviui::UiHost host;
    if (!host.open({1280, 720, "Vornak 2: Ondrith"})) {
        std::fprintf(stderr, "[ui] host: %s\n", host.error().c_str());
        return 1;
    }
    host.start();
    int failed = 0;
    if (!script.empty()) {
        host.wait_frames(3);
        zoviui::ScriptDriver driver(host, query, lookup, shots);
        for (const zoviui::ScriptDriver::Step& s : driver.run_file(script)) {
            std::printf("%s line %d: %s%s%s\n", s.ok ? "ok" : "FAILED", s.line, s.text.c_str(),
                        s.message.empty() ? "" : " -- ", s.message.c_str());
            failed += s.ok ? 0 : 1;
        }
    } else {
        while (host.pump_events() && !zovi::exit_requested()) SDL_Delay(1);
    }
    host.close();
    return failed;
}
