#include "shell/program/event_pump.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "input/input.h"
#include "libzovi/src/base/guest_memory.h"
#include "libzovi/src/runtime/runtime_state.h"
#include "platform/env.h"
#include "platform/paths.h"
#include "shell/patch_services.h"
#include "shell/program/debug_overlay.h"
#include "shell/program/host_gfx.h"
#include "shell/program/input_glue.h"
#include "shell/program/quick_save.h"
#include "shell/program/ui_link.h"
#include "zoviui/src/core/ui_state.h"

namespace zovi::shell {
namespace {

std::atomic<bool> quick_save_request{false}, quick_load_request{false}, skip_request{false};
std::atomic<std::int32_t> skip_timer{0}, confirm_timer{0};
std::atomic<std::uint32_t> frame_counter{0};
bool hint_printed = false, mod_menu_refreshed = false;

void decrement_above_zero(std::atomic<std::int32_t>& timer) {
    std::int32_t v = timer.load();
    while (v > 0 && !timer.compare_exchange_weak(v, v - 1)) {
    }
}

bool auto_load_on() {
    static const bool on = platform::env_is_on("VORNAK2_AUTO_LOAD");
    return on;
}

void release_mouse() {
    if (mouse_captured()) set_mouse_capture(false);
}

void handle_key_down(const SDL_KeyboardEvent& key, bool blocked) {
    const int code = key.keysym.scancode;
    const bool repeat = key.repeat != 0;
    switch (code) {
        case SDL_SCANCODE_4:
            if (!repeat) release_mouse();
            return;
        case SDL_SCANCODE_ESCAPE:
            release_mouse();
            return;
        case SDL_SCANCODE_F10:
            if (repeat) return;
            release_mouse();
            try {
                if (is_config_menu_open()) {
                    ui_link::close_config_modal();
                } else {
                    ui_link::open_config_modal();
                }
            } catch (...) {
                // No settings menu yet.
            }
            return;
        case SDL_SCANCODE_5:
        case SDL_SCANCODE_F5:
            if (!repeat && !is_config_menu_open()) request_quick_save();
            return;
        case SDL_SCANCODE_7:
        case SDL_SCANCODE_F7:
        case SDL_SCANCODE_KP_7:
            if (!repeat && !is_config_menu_open()) request_quick_load();
            return;
        case SDL_SCANCODE_P:
        case SDL_SCANCODE_BACKSPACE:
        case SDL_SCANCODE_F8:
            if (!repeat && !blocked) request_skip_cinema();
            return;
        case SDL_SCANCODE_9:
        case SDL_SCANCODE_F9:
            if (!repeat && !blocked) request_confirm_press();
            return;
        case SDL_SCANCODE_F3:
            if (!repeat && !blocked) toggle_overlay();
            return;
        default:
            return;
    }
}

// F1 and F2 act before the renderer sees the event.
bool handle_early_key(const SDL_KeyboardEvent& key) {
    if (key.repeat != 0) return false;
    if (key.keysym.scancode == SDL_SCANCODE_F1) {
        release_mouse();
        const bool was_open = ui_link::is_inspector_open();
        ui_link::toggle_inspector();
        if (!was_open && !ui_link::is_inspector_open()) {
            post_overlay_message("F1 editor so D3D12/Vulkan \xE2\x80\x94 neste Mac use F2 para dump");
        }
        return true;
    }
    if (key.keysym.scancode == SDL_SCANCODE_F2) {
        release_mouse();
        post_overlay_message(ui_link::toggle_texture_dump() ? "F2 dump ON em runtime-data/texture-dumps \xE2\x80\x94 F2 para parar"
                                                            : "F2 dump OFF");
        return true;
    }
    return false;
}

}  // namespace

void set_mouse_capture(bool on) {
    SDL_SetRelativeMouseMode(on ? SDL_TRUE : SDL_FALSE);
    set_mouse_captured_flag(on);
    clear_mouse_look_delta();
}

bool is_config_menu_open() {
    try {
        return ui_link::is_config_modal_shown();
    } catch (...) {
        return false;
    }
}

// Before a game runs there is nothing to save or load: a request then would wait for the game's
// first frame and save its boot state over the player's quick save (or load over it).
void request_quick_save() {
    if (!zovi::is_game_started()) {
        std::fprintf(stderr, "[save] F5 ignored: no game is running\n");
        std::fflush(stderr);
        return;
    }
    std::fprintf(stderr, "[save] F5 requested\n");
    std::fflush(stderr);
    quick_save_request.store(true, std::memory_order_release);
    set_overlay_visible(true);
}

void request_quick_load() {
    if (!zovi::is_game_started()) {
        std::fprintf(stderr, "[save] F7 ignored: no game is running\n");
        std::fflush(stderr);
        return;
    }
    std::fprintf(stderr, "[save] F7 requested\n");
    std::fflush(stderr);
    quick_load_request.store(true, std::memory_order_release);
    set_overlay_visible(true);
}

void request_skip_cinema() {
    skip_request.store(true, std::memory_order_release);
    skip_timer.store(45);
}

void request_confirm_press() { confirm_timer.store(20); }

std::uint16_t get_injected_buttons() {
    std::uint16_t b = 0;
    if (confirm_timer.load() > 0) b |= 0x8000;
    if (skip_timer.load() > 0) b |= 0x1000;
    return b;
}

bool frame_blocked() {
    return ui_link::is_inspector_open() || is_config_menu_open() || zoviui::is_context_capturing_input();
}

void handle_event(const SDL_Event& event, bool blocked) {
    SDL_Event copy = event;
    zoviinput::poll_input_events(nullptr, &copy);
    if (zoviinput::is_scanning_input()) return;
    if (event.type == SDL_QUIT) {
        zovi::quit_game();
        return;
    }
    if (event.type == SDL_KEYDOWN && handle_early_key(event.key)) return;
    if (!is_config_menu_open() && ui_link::pass_event_to_renderer(event)) return;
    switch (event.type) {
        case SDL_KEYDOWN:
            handle_key_down(event.key, blocked);
            break;
        case SDL_MOUSEMOTION:
            if (!blocked && mouse_captured()) {
                const float s = get_mouse_sensitivity() * 0.001f;
                const float dx = static_cast<float>(event.motion.xrel) * s;
                float dy = static_cast<float>(event.motion.yrel) * s * get_mouse_vertical_scale();
                if (get_mouse_invert_y()) dy = -dy;
                add_mouse_look_delta(dx, dy);
            }
            break;
        case SDL_MOUSEBUTTONDOWN:
            if (!blocked && !mouse_captured()) set_mouse_capture(true);
            break;
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) release_mouse();
            break;
        case SDL_CONTROLLERDEVICEADDED:
            open_first_controller();
            break;
        case SDL_CONTROLLERDEVICEREMOVED:
            zoviinput::remove_controller(event.cdevice.which);
            close_controller_if(event.cdevice.which);
            break;
        default:
            break;
    }
}

void host_update_gfx(void*) {
    if (!hint_printed) {
        hint_printed = true;
        std::fprintf(stderr, "[ui] Esc or F10 opens Graphics / Controls / General\n");
        std::fprintf(stderr, "[ui] F2 dumps textures to runtime-data/texture-dumps (F1 editor is D3D12/Vulkan only)\n");
    }
    const bool blocked = frame_blocked();
    if (blocked) release_mouse();
    ui_link::run_renderer_window_calls();
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) handle_event(event, blocked);
    zoviinput::clear_scan_finished();
    if (!mod_menu_refreshed && zovi::is_game_started()) {
        mod_menu_refreshed = true;
        ui_link::update_mod_menu();
    }
    host_update_input();
}

HotkeyState hotkey_state() {
    return {quick_save_request.load(), quick_load_request.load(), skip_request.load(),
            skip_timer.load(),         confirm_timer.load(),       frame_counter.load()};
}

void reset_event_pump_for_testing() {
    quick_save_request = quick_load_request = skip_request = false;
    skip_timer = confirm_timer = 0;
    frame_counter = 0;
    hint_printed = mod_menu_refreshed = false;
}

}  // namespace zovi::shell

void dispatch_overlay_actions(std::uint8_t* rdram, bool cinema) {
    using namespace zovi::shell;
    set_overlay_cinema(cinema ? 1 : 0);
    const std::uint32_t frame = frame_counter.fetch_add(1);
    decrement_above_zero(skip_timer);
    decrement_above_zero(confirm_timer);
    if (skip_request.exchange(false, std::memory_order_acquire)) {
        const std::uint32_t p = guest::read_u32_at(rdram, 0xC1BB0);
        if (p >= 0x80000000u && p <= 0x807FFFFFu) {
            const std::uint32_t bits = guest::read_u32(rdram, p + 0x34);
            float value;
            std::memcpy(&value, &bits, sizeof value);
            if (value > 0.0f && value < 1000000.0f) {
                const float next = value + 1.0f;
                std::uint32_t out;
                std::memcpy(&out, &next, sizeof out);
                guest::write_u32(rdram, p + 0x1C, out);
            }
        }
        post_overlay_message("pulando cinema (Backspace/P)");
    }
    if (quick_save_request.exchange(false, std::memory_order_acquire)) quick_save(rdram);
    if (quick_load_request.exchange(false, std::memory_order_acquire)) quick_load(rdram);
    if (auto_load_on() && frame == 179) {
        const std::filesystem::path path = quick_save_path();
        std::error_code ec;
        const bool exists = std::filesystem::exists(path, ec);
        if (ec) {
            std::fprintf(stderr, "[save] auto load skipped: %s: %s\n", platform::path_to_utf8(path).c_str(),
                         ec.message().c_str());
        } else if (exists) {
            quick_load(rdram);
        }
    }
}
