// What the input layer asks of its neighbours: the UI framework, the settings tabs and the runtime.
// The program installs the links at start, before the first event is routed; a link left empty
// behaves as noted beside it.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <vector>

#include <SDL2/SDL.h>

namespace zoviinput {

struct InputLinks {
    // UI framework.
    std::function<bool()> is_menu_open;                 // a UI context that captures input is shown (empty: false)
    std::function<void(const SDL_Event&)> queue_ui_event;  // the UI's lock-free event queue (empty: dropped)
    std::function<void()> open_quit_game_prompt;
    std::function<void()> activate_mouse;
    std::function<void(const std::vector<std::filesystem::path>&)> drop_files;
    std::function<void()> close_player_assignment_modal;
    std::function<void()> refresh_controls_page;  // refreshes the controls page when one is open

    // Settings.
    std::function<void()> toggle_fullscreen;
    std::function<double()> joystick_deadzone;  // percent (empty: no dead zone)

    // Runtime.
    std::function<bool()> is_game_started;  // empty: false
    std::function<void()> quit_game;
    std::function<std::chrono::nanoseconds()> time_since_start;  // empty: the steady clock
};

void set_input_links(InputLinks links);
const InputLinks& get_input_links();

}  // namespace zoviinput
