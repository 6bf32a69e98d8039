/*
 * Turns batches of SDL events into engine input, keeps track of which device the player uses, and
 * connects the input and settings code to prompts and mod installation. route_events scales,
 * translates and forwards the events, then calls set_mouse_active before update_focus, which needs
 * the mouse_mode_changed flag set there. RoutingState lives on between batches and holds the
 * stick, repeat and device state, while RoutingEnvironment supplies the surroundings of one call.
 * drop_files stages mod files first and commits or cancels them afterwards, depending on errors
 * and the player's answer.
 */
#include "zoviui/src/core/ui_events.h"

#include <chrono>
#include <cmath>
#include <cstdio>

#include "libzovi/src/runtime/runtime_state.h"
#include "uiengine/debugger.h"
#include "zoviui/src/core/system_interface_sdl.h"
#include "zoviui/src/core/ui_links.h"
#include "zoviui/src/core/ui_prompt.h"
#include "zoviui/src/core/ui_state.h"

namespace zoviui {

namespace {

struct MenuKeyRow {
    int rml_key;
    MenuAction action;
    zoviinput::GameInput input;
    SDL_Keycode sdl_key;
};

// A row ties the forms of one menu action together, so a button sent as a key comes back as the
// same action. A button bound to BACK_MENU gives SDLK_F15, sdl_key_to_rml turns that into 121, and
// get_menu_action_for_key(121) gives Back. If a button is bound to several of these inputs, the
// first row wins.
const MenuKeyRow menu_keys[] = {
    {72, MenuAction::Accept, zoviinput::GameInput::ACCEPT_MENU, SDLK_RETURN},
    {17, MenuAction::Apply, zoviinput::GameInput::APPLY_MENU, SDLK_f},
    {121, MenuAction::Back, zoviinput::GameInput::BACK_MENU, SDLK_F15},
    {81, MenuAction::Toggle, zoviinput::GameInput::TOGGLE_MENU, SDLK_ESCAPE},
    {122, MenuAction::TabLeft, zoviinput::GameInput::TAB_LEFT_MENU, SDLK_F16},
    {123, MenuAction::TabRight, zoviinput::GameInput::TAB_RIGHT_MENU, SDLK_F17},
};

std::function<std::int64_t()>& routing_clock() {
    static std::function<std::int64_t()> clock;
    return clock;
}

constexpr std::int64_t first_repeat = 5'000'000;  // 0.5 s
constexpr std::int64_t next_repeat_gap = 500'000;  // 0.05 s

void send_key(uie::Context* context, SDL_Keycode key) {
    if (context == nullptr) return;
    context->ProcessKeyDown(static_cast<uie::Input::KeyIdentifier>(sdl_key_to_rml(key)), 0);
}

// A negative profile means there is none. The type test matters because an unbound slot with
// input_id 0 would otherwise match button 0.
bool bound_to(int profile, zoviinput::GameInput input, int button) {
    if (profile < 0) return false;
    for (int slot = 0; slot < zoviinput::num_binding_slots; ++slot) {
        const zoviinput::InputBinding b = zoviinput::get_input_binding(profile, input, slot);
        if (b.input_type != static_cast<std::uint32_t>(zoviinput::InputType::None) && b.input_id == button)
            return true;
    }
    return false;
}

// The "Toggle Menu" test of the settings-during-play step: slot 0, else slot 1, with a binding.
bool toggles_menu(int profile, int button) {
    if (profile < 0) return false;
    for (int slot = 0; slot < zoviinput::num_binding_slots; ++slot) {
        const zoviinput::InputBinding b =
            zoviinput::get_input_binding(profile, zoviinput::GameInput::TOGGLE_MENU, slot);
        // The first slot with a binding decides, even when it names another button; later slots
        // are then not read, unlike in bound_to.
        if (b.input_type != static_cast<std::uint32_t>(zoviinput::InputType::None)) return b.input_id == button;
    }
    return false;
}

// Gives the focused element only if it lies in top or is top itself. Focus in another document of
// the same context gives null.
uie::Element* deepest_focus(uie::ElementDocument* top) {
    if (top == nullptr) return nullptr;
    uie::Context* ctx = top->GetContext();
    uie::Element* f = ctx != nullptr ? ctx->GetFocusElement() : nullptr;
    for (uie::Element* e = f; e != nullptr; e = e->GetParentNode())
        if (e == top) return f;
    return nullptr;
}

}  // namespace

MenuAction get_menu_action_for_key(int rml_key) {
    for (const MenuKeyRow& r : menu_keys)
        if (r.rml_key == rml_key) return r.action;
    return MenuAction::None;
}

zoviinput::GameInput get_game_input_for_menu_action(MenuAction action) {
    for (const MenuKeyRow& r : menu_keys)
        if (r.action == action) return r.input;
    return zoviinput::GameInput::COUNT;
}

// In SDL these are F15 to F17, the keys that menu_keys uses for Back, TabLeft and TabRight.
bool is_reserved_menu_scancode(int scancode) { return scancode >= 106 && scancode <= 108; }

// Menu bindings come before the D-pad, so a D-pad button bound to a menu action sends that
// action's key and no arrow. 0 means the button has no key.
SDL_Keycode get_key_for_controller_button(const SDL_Event& event) {
    const int button = event.cbutton.button;
    const int profile = zoviinput::get_player_profile_index(0, zoviinput::device_controller);
    for (const MenuKeyRow& r : menu_keys)
        if (bound_to(profile, r.input, button)) return r.sdl_key;
    switch (button) {
        case SDL_CONTROLLER_BUTTON_DPAD_UP: return SDLK_UP;
        case SDL_CONTROLLER_BUTTON_DPAD_DOWN: return SDLK_DOWN;
        case SDL_CONTROLLER_BUTTON_DPAD_LEFT: return SDLK_LEFT;
        case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: return SDLK_RIGHT;
        default: return 0;
    }
}

int sdl_key_to_rml(SDL_Keycode key) {
    const int k = convert_sdl_key(key);
    if (k != 0) return k;
    if (key >= SDLK_F15 && key <= SDLK_F24) return 121 + (key - SDLK_F15);
    return 0;
}

void set_routing_clock(std::function<std::int64_t()> clock) { routing_clock() = std::move(clock); }

// Counts in steps of 100 ns, the unit of first_repeat and next_repeat_gap, so a clock given to
// set_routing_clock must use it too. The steady clock is not moved by changes of the system time.
std::int64_t routing_now() {
    if (routing_clock()) return routing_clock()();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
               .count() /
           100;
}

void route_events(RoutingState& s, const RoutingEnvironment& env, std::vector<SDL_Event>& events) {
    bool keyboard_used = false, controller_nav = false, mouse_moved = false, mouse_activity = false,
         non_mouse_input = false;
    // Starting values for when read_capture is not set. Otherwise they are read again for each
    // event, since an earlier one in the batch can open or close a menu.
    bool input_captured = env.input_captured;
    bool mouse_captured = env.mouse_captured;
    for (SDL_Event& e : events) {
        // 2. Decided for each event.
        if (env.read_capture) env.read_capture(input_captured, mouse_captured);
        // 1. Mouse coordinates from window to surface pixels.
        if ((e.type == SDL_MOUSEMOTION || e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP) &&
            env.window != nullptr && env.surface_width > 0 && env.surface_height > 0) {
            int ww = 0, wh = 0;
            SDL_GetWindowSize(env.window, &ww, &wh);
            const int sw = static_cast<int>(env.surface_width), sh = static_cast<int>(env.surface_height);
            if (sw != s.logged_surface_w || sh != s.logged_surface_h) {
                std::fprintf(stderr, "[ui] mouse scale window=%dx%d surface=%dx%d\n", ww, wh, sw, sh);
                s.logged_surface_w = sw;
                s.logged_surface_h = sh;
            }
            if (ww > 0 && wh > 0 && (ww != sw || wh != sh)) {
                std::int32_t& x = e.type == SDL_MOUSEMOTION ? e.motion.x : e.button.x;
                std::int32_t& y = e.type == SDL_MOUSEMOTION ? e.motion.y : e.button.y;
                // Changes the event itself, so the distance test and the engine below both see
                // surface pixels. With a window 1280 wide and a surface of 2560, x = 640 becomes
                // 2560 * 640 / 1280 = 1280. Multiplying first keeps the integer division from
                // losing the ratio.
                x = sw * x / ww;
                y = sh * y / wh;
            }
        }
        // 3.
        if (e.type == SDL_CONTROLLERBUTTONUP && get_key_for_controller_button(e) == s.repeat_key) s.repeat_key = 0;
        // 4-5.
        if (!env.input_layer_busy) {
            bool forward = input_captured;
            switch (e.type) {
                case SDL_KEYDOWN:
                    // Escape does not count as keyboard use and so does not move the focus or end
                    // mouse mode, but it is still forwarded when input is captured.
                    if (e.key.keysym.scancode != SDL_SCANCODE_ESCAPE) {
                        keyboard_used = non_mouse_input = true;
                        if (e.key.keysym.scancode == SDL_SCANCODE_F8 && env.debug_mode)
                            uie::Debugger::SetVisible(!uie::Debugger::IsVisible());
                    }
                    break;
                case SDL_MOUSEMOTION: {
                    const double dx = e.motion.x - s.last_mouse_x, dy = e.motion.y - s.last_mouse_y;
                    // While the mouse is inactive, small movements do not wake it. The stored
                    // position stays, so slow movement adds up: from (100, 100) to (150, 150) is
                    // about 71 and is ignored, then (180, 180) is about 113 and counts.
                    if (!s.mouse_active && std::sqrt(dx * dx + dy * dy) < 100.0) break;
                    s.last_mouse_x = e.motion.x;
                    s.last_mouse_y = e.motion.y;
                    // In controller mode motion is noted but does not switch to the mouse; a mouse
                    // button press does.
                    if (!s.controller_active) {
                        mouse_moved = mouse_activity = true;
                        forward = mouse_captured;
                    }
                    break;
                }
                case SDL_MOUSEBUTTONDOWN:
                    mouse_moved = mouse_activity = true;
                    forward = mouse_captured;
                    break;
                case SDL_MOUSEBUTTONUP:
                case SDL_MOUSEWHEEL: forward = mouse_captured; break;
                case SDL_CONTROLLERAXISMOTION: {
                    if (e.caxis.axis > 1) break;
                    const double v = e.caxis.value / 32768.0;
                    SDL_Keycode key = e.caxis.axis == 0 ? (v >= 0 ? SDLK_RIGHT : SDLK_LEFT)
                                                        : (v >= 0 ? SDLK_DOWN : SDLK_UP);
                    bool& held = e.caxis.axis == 0 ? s.stick_x_held : s.stick_y_held;
                    // Two thresholds keep a stick near the limit from sending several presses.
                    // 20000 is about 0.61 and presses, 10000 is about 0.31 and changes nothing,
                    // 4000 is about 0.12 and releases. held is set even when nothing captures
                    // input, so a stick already pushed when a menu opens sends no key until it has
                    // been released.
                    if (std::fabs(v) > 0.5) {
                        if (!held) {
                            held = true;
                            if (input_captured) {
                                send_key(env.context, key);
                                s.repeat_key = key;
                                s.next_repeat = routing_now() + first_repeat;
                            }
                        }
                        controller_nav = non_mouse_input = true;
                    } else if (held && std::fabs(v) < 0.15) {
                        held = false;
                        if (s.repeat_key == key) s.repeat_key = 0;
                    }
                    break;
                }
                case SDL_CONTROLLERBUTTONDOWN: {
                    const SDL_Keycode key = get_key_for_controller_button(e);
                    if (input_captured && key != 0) {
                        send_key(env.context, key);
                        s.repeat_key = key;
                        s.next_repeat = routing_now() + first_repeat;
                    }
                    controller_nav = non_mouse_input = true;
                    break;
                }
                case SDL_USEREVENT:
                    // Marks the axis as held, so a push in progress sends no key until the stick
                    // has returned.
                    if (e.user.code == 1) s.stick_y_held = true;
                    else if (e.user.code == 0) s.stick_x_held = true;
                    break;
                default: break;
            }
            if (forward && env.context != nullptr) process_sdl_event(env.context, e);
        }
        // 6. Settings during play.
        if (!env.config_shown && env.game_started && env.open_config_modal) {
            bool open = false;
            if (e.type == SDL_KEYDOWN && e.key.keysym.scancode == SDL_SCANCODE_ESCAPE) open = true;
            if (e.type == SDL_CONTROLLERBUTTONDOWN) {
                int profile = -1;
                if (zoviinput::is_single_player_mode()) {
                    profile = zoviinput::get_sp_controller_profile_index();
                } else if (SDL_GameController* c = zoviinput::find_controller(e.cbutton.which)) {
                    profile = zoviinput::get_controller_profile_index(c);
                }
                open = toggles_menu(profile, e.cbutton.button);
            }
            if (open) env.open_config_modal();
        }
    }
    // 7. The repeat, only while something captures input.
    if (env.read_capture) env.read_capture(input_captured, mouse_captured);
    // Sends at most one repeat per call. Adding the gap to next_repeat instead of the current time
    // keeps the rhythm when a call comes late: for a press at 0, repeats are due at 5,000,000,
    // 5,500,000 and 6,000,000.
    if (s.repeat_key != 0 && input_captured && routing_now() >= s.next_repeat) {
        send_key(env.context, s.repeat_key);
        s.next_repeat += next_repeat_gap;
    }
    // Input-device state.
    if (keyboard_used || controller_nav || mouse_activity) s.controller_active = controller_nav;
    if (env.read_top) {
        // The events above may have opened or closed a menu, so the top context and document are
        // read again into a copy before focus is changed.
        RoutingEnvironment now = env;
        env.read_top(now.top_context, now.top_document);
        set_mouse_active(s, now, mouse_moved, non_mouse_input);
        update_focus(s, now, mouse_moved, non_mouse_input);
        return;
    }
    set_mouse_active(s, env, mouse_moved, non_mouse_input);
    update_focus(s, env, mouse_moved, non_mouse_input);
}

void set_mouse_active(RoutingState& s, const RoutingEnvironment& env, bool mouse_moved, bool non_mouse_input) {
    // The flag is true just for the batch in which the mode flips, which lets update_focus blur
    // once and not on each call. Input from keyboard or controller beats mouse movement in the
    // same batch.
    s.mouse_mode_changed = false;
    if (non_mouse_input) {
        if (s.mouse_active) {
            s.mouse_active = false;
            s.mouse_mode_changed = true;
        }
    } else if (mouse_moved) {
        if (!s.mouse_active) {
            s.mouse_active = true;
            s.mouse_mode_changed = true;
        }
    }
    if (env.top_document == nullptr) return;
    uie::Element* window = env.top_document->GetElementById("window");
    if (window == nullptr) return;
    // Compared on each call and not just on a change, so a document that has newly come to the top
    // also gets the right attribute.
    if (s.mouse_active && !window->HasAttribute("mouse-active")) window->SetAttribute("mouse-active", true);
    else if (!s.mouse_active && window->HasAttribute("mouse-active")) window->RemoveAttribute("mouse-active");
}

// In mouse mode it removes the focus once, when the mode begins. After keyboard or controller
// input it keeps a focused element that can hold the focus, else returns to the remembered one,
// else searches the document. The top context is open just for this, and the previous one is
// opened again afterwards.
void update_focus(RoutingState& s, const RoutingEnvironment& env, bool /*mouse_moved*/, bool non_mouse_input) {
    uie::ElementDocument* top = env.top_document;
    if (top == nullptr) return;
    if (!non_mouse_input && !s.controller_active) {
        if (s.mouse_active && s.mouse_mode_changed)
            if (uie::Element* f = deepest_focus(top)) f->Blur();
        return;
    }
    if (!non_mouse_input || env.top_context == ContextId::null()) return;
    ContextId previous = try_close_current_context();
    ContextId top_context = env.top_context;
    top_context.open();
    Element* focused = top_context.get_focused_element();
    if (focused == nullptr || focused->get_focusability() != 1) {
        Element* remembered = top_context.get_remembered_focus();
        if (remembered != nullptr && remembered->get_focusability() == 1) {
            remembered->base->Focus(false);
        } else {
            uie::Element* first = nullptr;
            uie::Element* found = nullptr;
            // Walks the focusable elements until one has autofocus or the walk is back at its
            // start. With A, B, C and autofocus on B, it stops at B; without autofocus it goes A,
            // B, C, A and takes A.
            for (uie::Element* e = find_next_focusable(top, true); e != nullptr; e = find_next_focusable(e, true)) {
                if (first == nullptr) first = e;
                else if (e == first) {
                    found = first;
                    break;
                }
                if (e->HasAttribute("autofocus")) {
                    found = e;
                    break;
                }
            }
            if (found != nullptr) found->Focus(false);
        }
    }
    top_context.close();
    if (!(previous == ContextId::null())) previous.open();
}

void open_quit_game_prompt() {
    // The final true is the argument that fill_ui_settings_links fills from focus_on_cancel, so
    // the focus starts on Cancel and not on Quit.
    open_choice_prompt("Are you sure you want to quit?", "Any progress since your last save will be lost.", "Quit",
                       "Cancel", [] { zovi::quit_game(); }, nullptr, ButtonStyle::Danger, ButtonStyle::Elevated, true);
}

namespace {

std::string join_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += "\n";
        out += lines[i];
    }
    return out;
}

// Marks the mod menu for refresh with no context open on this thread.
void refresh_mods() {
    const ScreenLinks& l = get_screen_links();
    ContextId previous = try_close_current_context();
    if (l.refresh_mod_menu) l.refresh_mod_menu();
    if (!(previous == ContextId::null())) previous.open();
}

// Commits the staged files; errors from renaming are shown, so a failed install never looks like
// a success.
void commit_installation() {
    const ScreenLinks& l = get_screen_links();
    std::vector<std::string> errors;
    if (l.finish_mod_installation) l.finish_mod_installation(errors);
    // Refreshes the menu whether or not errors came back, and before the error prompt opens.
    refresh_mods();
    if (!errors.empty()) open_info_prompt("Error Installing Mods", join_lines(errors), "OK", nullptr, ButtonStyle::Elevated);
}

}  // namespace

// Does nothing once a game has started. The notice stays up while begin_mod_installation runs,
// which must fill both lists before it returns. An error cancels the whole batch, including files
// that were staged without one. If no staged mod replaces another, the batch is committed without
// a question.
void drop_files(const std::list<std::filesystem::path>& paths) {
    if (zovi::is_game_started()) return;
    const ScreenLinks& l = get_screen_links();
    if (l.open_config_tab) l.open_config_tab("mods");
    hide_all_contexts();
    if (l.open_config_modal) l.open_config_modal();
    open_notice_prompt("Installing Mods", "Please Wait");
    std::list<std::string> error_list;
    std::list<ScreenLinks::StagedMod> staged;
    if (l.begin_mod_installation) l.begin_mod_installation(paths, error_list, staged);
    close_prompt();
    if (!error_list.empty()) {
        open_info_prompt("Error Installing Mods", join_lines({error_list.begin(), error_list.end()}), "OK", nullptr,
                         ButtonStyle::Elevated);
        if (l.cancel_mod_installation) l.cancel_mod_installation();
        return;
    }
    std::vector<std::string> lines;
    for (const ScreenLinks::StagedMod& m : staged) {
        if (!m.replaces_existing) continue;
        std::string old_name = "?", old_version = "0.0.0";
        if (l.get_installed_mod)
            if (auto installed = l.get_installed_mod(m.mod_file)) {
                old_name = installed->display_name;
                old_version = installed->version;
            }
        // A mod that keeps its name gives a line like "Pack (1.0.0 -> 1.1.0)", a renamed one "Pack
        // (1.0.0) -> Pack Two (1.1.0)". If the installed mod is not found, the old side reads "?
        // (0.0.0)".
        if (old_name == m.display_name)
            lines.push_back(old_name + " (" + old_version + " -> " + m.version + ")");
        else
            lines.push_back(old_name + " (" + old_version + ") -> " + m.display_name + " (" + m.version + ")");
    }
    if (lines.empty()) {
        commit_installation();
        return;
    }
    open_choice_prompt(
        "Overwrite Mods?", join_lines(lines), "Overwrite", "Cancel",
        [] {
            // The prompt's buttons are answered after drop_files has returned, so the links are
            // fetched anew and no local is captured.
            const ScreenLinks& links = get_screen_links();
            if (links.clear_mod_list) links.clear_mod_list();
            commit_installation();
        },
        [] {
            const ScreenLinks& links = get_screen_links();
            if (links.cancel_mod_installation) links.cancel_mod_installation();
        },
        ButtonStyle::Success, ButtonStyle::Danger, true);
}

void fill_ui_input_links(zoviinput::InputLinks& links) {
    links.is_menu_open = [] { return is_context_capturing_input(); };
    links.queue_ui_event = [](const SDL_Event& e) { queue_event(e); };
    links.open_quit_game_prompt = [] { open_quit_game_prompt(); };
    links.activate_mouse = [] { activate_mouse(); };
    links.drop_files = [](const std::vector<std::filesystem::path>& paths) {
        drop_files(std::list<std::filesystem::path>(paths.begin(), paths.end()));
    };
}

void fill_ui_settings_links(zoviui::config::SettingsLinks& links) {
    links.open_choice_prompt = [](const zoviui::config::ChoicePrompt& p) {
        // The styles are cast to ButtonStyle without a check, so the numbers in ChoicePrompt must
        // match that enum.
        open_choice_prompt(p.title, p.text, p.confirm_label, p.cancel_label, p.on_confirm, p.on_cancel,
                           static_cast<ButtonStyle>(p.confirm_style), static_cast<ButtonStyle>(p.cancel_style),
                           p.focus_on_cancel);
    };
}

}  // namespace zoviui
