// The shell's calls into the renderer adapter and the menus, in one place. The calls go to the
// adapter and to the screens' links unless the recording stand-ins are switched on (tests: a
// renderer context that takes tasks and draws nothing, an inspector that is open when the test says
// so, a settings modal that is shown when the test says so and cannot be opened).
#pragma once

#include <SDL2/SDL.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "libzovi/src/runtime/runtime_config.h"
#include "zoviui/src/core/ui_context.h"

namespace quelvo::testing {
struct RendererRecord;
}
namespace zovi::mods {
class ModContext;
struct ModHandle;
}  // namespace zovi::mods

namespace zovi::shell::ui_link {

// ---- Renderer adapter --------------------------------------------------------------------------
// Hands the adapter the UI's hook installer and message box (the program, before zovi::start).
void install_renderer_links();
// Off: the adapter (the program). On: the recording stand-ins (tests).
void use_recording_stand_ins(bool on);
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
// Both throw std::runtime_error while the modal does not exist (and always with the stand-ins).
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
// The image goes to the UI (not with the stand-ins) and is recorded.
void queue_image_from_bytes(const std::string& source, const std::vector<char>& bytes);

// ---- What was asked ----------------------------------------------------------------------------
struct Record {
    std::mutex mutex;
    // What the stand-ins answer.
    bool inspector_open = false;
    bool config_modal_shown = false;
    int contexts_created = 0;
    int presentation_mode = -1;
    WindowHandle window;
    int inspector_toggles = 0, dump_toggles = 0, events_offered = 0;
    int modal_opens = 0, modal_closes = 0, mod_menu_updates = 0;
    int texture_pack_enables = 0, texture_pack_disables = 0, texture_pack_updates = 0;
    std::vector<std::string> images;
    // The renderer context's record (display lists, screen updates).
    quelvo::testing::RendererRecord* renderer = nullptr;
};
Record& record();

}  // namespace zovi::shell::ui_link
