// The event pump and hotkeys: the runtime's per-frame update drains SDL's events through the input
// layer, the renderer and the hotkey table, captures the mouse for mouse look, follows controllers,
// and ends with the input update. Hotkeys that touch guest memory raise requests that the game's
// own thread serves between two frames (dispatch_overlay_actions, one of the game patches' shell
// services, patches/shell_services.h).
#pragma once

#include <SDL2/SDL.h>

#include <cstdint>

namespace zovi::shell {

void host_update_gfx(void* gfx);
// Handles one event as the pump does (the blocked state is that of the current pump call).
void handle_event(const SDL_Event& event, bool blocked);
bool frame_blocked();

void set_mouse_capture(bool on);
bool is_config_menu_open();
void request_quick_save();
void request_quick_load();
void request_skip_cinema();
void request_confirm_press();
std::uint16_t get_injected_buttons();

// The pending requests and timers (tests).
struct HotkeyState {
    bool quick_save, quick_load, skip;
    std::int32_t skip_timer, confirm_timer;
    std::uint32_t frames;
};
HotkeyState hotkey_state();
void reset_event_pump_for_testing();

}  // namespace zovi::shell

// The shell's work of one game frame (frame count, injected-button timers, pending skip-cinema,
// quick-save and quick-load requests, the overlay message); called twice per game frame.
void dispatch_overlay_actions(std::uint8_t* rdram, bool cinema);
