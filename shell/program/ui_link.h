// The shell's calls into the renderer adapter and the menus, in one place: each call goes through
// the installed ProgramLinks, which are the adapter and the screens' links unless something else
// was installed (tests install recorders).
#pragma once

#include <SDL2/SDL.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "libzovi/src/runtime/runtime_config.h"
#include "zoviui/src/core/ui_context.h"

namespace zovi::mods {
class ModContext;
struct ModHandle;
}  // namespace zovi::mods

namespace zovi::shell::ui_link {

// What the shell calls in the renderer adapter and the menus.
struct ProgramLinks {
    std::function<void(std::unique_ptr<quelvo::renderer::RendererContext>& out, std::uint8_t* rdram,
                       WindowHandle window, int presentation_mode, bool developer_mode)>
        create_zaph_context;
    std::function<bool()> is_inspector_open;
    std::function<void()> toggle_inspector;
    std::function<bool()> toggle_texture_dump;
    std::function<bool(const SDL_Event& event)> pass_event_to_renderer;
    std::function<void()> run_renderer_window_calls;
    std::function<void(mods::ModContext& context, mods::ModHandle& mod)> enable_texture_pack;
    std::function<void(mods::ModContext& context, mods::ModHandle& mod)> disable_texture_pack;
    std::function<void()> trigger_texture_pack_update;
    std::function<bool()> is_config_modal_shown;
    std::function<void()> open_config_modal;
    std::function<void()> close_config_modal;
    std::function<void()> update_mod_menu;
    std::function<void(const std::string& source, const std::vector<char>& bytes)> queue_image_from_bytes;
};

// The program's links: the adapter and the screens' links (zoviui::get_screen_links, read at
// each call). Installed until set_program_links replaces them.
ProgramLinks adapter_and_menu_links();
// Replaces the installed links (before zovi::start; every member must be set).
void set_program_links(ProgramLinks links);

// ---- Renderer adapter --------------------------------------------------------------------------
// Hands the adapter the UI's hook installer and message box, and the renderer's diagnostics the
// game patches' camera-state snapshot (the program, before zovi::start).
void install_renderer_links();
void create_zaph_context(std::unique_ptr<quelvo::renderer::RendererContext>& out, std::uint8_t* rdram,
                         WindowHandle window, int presentation_mode, bool developer_mode);
bool is_inspector_open();
void toggle_inspector();
// True when texture dumping is now on.
bool toggle_texture_dump();
// True when the renderer consumed the event.
bool pass_event_to_renderer(const SDL_Event& event);
// The renderer's window changes that wait for the main thread (full screen).
void run_renderer_window_calls();
void enable_texture_pack(mods::ModContext& context, mods::ModHandle& mod);
void disable_texture_pack(mods::ModContext& context, mods::ModHandle& mod);
void trigger_texture_pack_update();

// ---- Menus -------------------------------------------------------------------------------------
// Whether the settings modal's context is shown; false while the modal does not exist.
bool is_config_modal_shown();
// Both throw std::runtime_error while the modal does not exist.
void open_config_modal();
void close_config_modal();
void update_mod_menu();

// What the launcher shows, as the shell dresses it (the launcher's layout is built from it).
struct LauncherPlan {
    std::string game_id, mod_game_id, display_name;
    std::vector<std::string> options;  // labels in order; the first is the start-or-load option
    bool primary_first = false;
    bool title_removed = false;
    std::string title, subtitle, rom_status;
    bool art_loaded = false;
};
// The image goes to the UI.
void queue_image_from_bytes(const std::string& source, const std::vector<char>& bytes);

}  // namespace zovi::shell::ui_link
