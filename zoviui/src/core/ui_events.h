// UI event intake: the menu-key table, controller buttons and the left stick turned into menu keys
// with auto-repeat, the choice between mouse and keyboard/controller mode, and the routing of the
// queued SDL events into the engine once per frame.
#pragma once

#include <SDL2/SDL.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <list>

#include "config/settings.h"
#include "input/input.h"
#include "input/input_links.h"
#include "uiengine/context.h"
#include "zoviui/src/core/ui_context.h"

namespace zoviui {

MenuAction get_menu_action_for_key(int rml_key);
zoviinput::GameInput get_game_input_for_menu_action(MenuAction action);
bool is_reserved_menu_scancode(int scancode);
// The SDL key a controller button press stands for (menu rows bound in player 1's controller
// profile, then the D-pad arrows); 0 for none.
SDL_Keycode get_key_for_controller_button(const SDL_Event& event);
int sdl_key_to_rml(SDL_Keycode key);

// The device state the routing keeps between frames.
struct RoutingState {
    bool mouse_active = false;
    bool controller_active = false;
    bool mouse_mode_changed = false;
    bool stick_x_held = false, stick_y_held = false;
    std::int32_t last_mouse_x = 0, last_mouse_y = 0;
    SDL_Keycode repeat_key = 0;
    std::int64_t next_repeat = 0;  // ticks of 100 ns
    int logged_surface_w = -1, logged_surface_h = -1;
};

// What the routing reads of its surroundings; the draw hook fills it from the UI state.
struct RoutingEnvironment {
    uie::Context* context = nullptr;
    SDL_Window* window = nullptr;
    std::uint32_t surface_width = 0, surface_height = 0;
    bool config_shown = false;
    bool input_layer_busy = false;
    bool input_captured = false;
    bool mouse_captured = false;
    bool game_started = false;
    bool debug_mode = false;
    std::function<void()> open_config_modal;
    // The top mouse-capturing context and its document (mouse-active attribute, focus moves).
    ContextId top_context;
    uie::ElementDocument* top_document = nullptr;
    // When set, reads the top context again after the events ran (an event may have shown one,
    // such as a prompt, whose focus must stay).
    std::function<void(ContextId&, uie::ElementDocument*&)> read_top;
    // When set, reads input_captured and mouse_captured again before each event and before the
    // repeat: an event may show or hide a context (Escape opening the settings, a press closing
    // a menu), and the events after it go where the contexts shown then say.
    std::function<void(bool& input_captured, bool& mouse_captured)> read_capture;
};

// The clock of the routing's repeats, in ticks of 100 ns; tests install their own.
void set_routing_clock(std::function<std::int64_t()> clock);
std::int64_t routing_now();

// Routes one frame's events (already taken off the queue), then the repeat and the mode switch.
void route_events(RoutingState& state, const RoutingEnvironment& env, std::vector<SDL_Event>& events);
void set_mouse_active(RoutingState& state, const RoutingEnvironment& env, bool mouse_moved, bool non_mouse_input);
void update_focus(RoutingState& state, const RoutingEnvironment& env, bool mouse_moved, bool non_mouse_input);

// UI-state entries used by the input layer and the footers.
bool is_controller_active();
void activate_mouse();
void open_quit_game_prompt();
void drop_files(const std::list<std::filesystem::path>& paths);

// The UI's members of the input layer's and the settings' link records, for whoever installs them.
void fill_ui_input_links(zoviinput::InputLinks& links);
void fill_ui_settings_links(zoviui::config::SettingsLinks& links);

}  // namespace zoviui
