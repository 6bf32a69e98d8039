/*
 * Keeps one process-wide table of callables and sends the shell's calls to the renderer adapter
 * and the menus through it. The forwarding functions at the end fetch the table on each call, so a
 * replacement takes effect from the next call on. No lock guards the table, which is why it has to
 * be replaced before other threads start calling. The renderer's own callbacks travel the other
 * way, are registered directly and do not depend on the table.
 */
#include "shell/program/ui_link.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "patches/camera_snapshot.h"
#include "renderer/adapter/zaph_context.h"
#include "renderer/pipeline/camera_state_source.h"
#include "zoviui/src/core/ui_hooks.h"
#include "zoviui/src/core/ui_links.h"
#include "zoviui/src/core/ui_state.h"

namespace zovi::shell::ui_link {
namespace {

void ui_message_box(const char* text) { zoviui::message_box(text); }

// The renderer's frame and present diagnostics print the game patches' camera-state words.
void read_camera_state(std::uint32_t words[Zaph::CameraStateWordCount]) {
    // The array parameter is really a pointer and std::copy writes as many words as the snapshot
    // holds, so this equality is what keeps the copy inside the caller's buffer.
    static_assert(sizeof(CameraStateSnapshot::words) / sizeof(std::uint32_t) == Zaph::CameraStateWordCount);
    CameraStateSnapshot snapshot;
    get_camera_state_snapshot(&snapshot);
    std::copy(std::begin(snapshot.words), std::end(snapshot.words), words);
}

ProgramLinks& installed() {
    // Built on the first call, whichever function makes it, and returned by reference so that
    // set_program_links can assign into the same object.
    static ProgramLinks links = adapter_and_menu_links();
    return links;
}

}  // namespace

ProgramLinks adapter_and_menu_links() {
    ProgramLinks l;
    l.create_zaph_context = [](std::unique_ptr<quelvo::renderer::RendererContext>& out, std::uint8_t* rdram,
                               WindowHandle window, int presentation_mode, bool developer_mode) {
        zoviui::renderer::create_zaph_context(out, rdram, window, static_cast<std::uint32_t>(presentation_mode),
                                              developer_mode);
    };
    l.is_inspector_open = [] { return zoviui::renderer::is_inspector_open(); };
    l.toggle_inspector = [] { zoviui::renderer::toggle_inspector(); };
    l.toggle_texture_dump = [] { return zoviui::renderer::toggle_texture_dump(); };
    l.pass_event_to_renderer = [](const SDL_Event& event) {
        // The adapter gets the address of a local copy, so anything it writes there stays out of
        // the caller's const event. The pointer is valid only during this call.
        SDL_Event copy = event;
        return zoviui::renderer::pass_event_to_renderer(&copy);
    };
    l.run_renderer_window_calls = [] { zoviui::renderer::run_window_calls(); };
    l.enable_texture_pack = [](mods::ModContext& context, mods::ModHandle& mod) {
        zoviui::renderer::enable_texture_pack(context, mod);
    };
    l.disable_texture_pack = [](mods::ModContext& context, mods::ModHandle& mod) {
        zoviui::renderer::disable_texture_pack(context, mod);
    };
    l.trigger_texture_pack_update = [] { zoviui::renderer::trigger_texture_pack_update(); };
    l.is_config_modal_shown = [] {
        // The link is looked up at each call because a screen may set it after this table was
        // built. An unset link tests false and the short circuit keeps it from being called.
        const auto& shown = zoviui::get_screen_links().is_config_modal_shown;
        return shown && shown();
    };
    l.open_config_modal = [] {
        const auto& open = zoviui::get_screen_links().open_config_modal;
        if (!open) throw std::runtime_error("the settings menu does not exist");
        open();
    };
    l.close_config_modal = [] {
        const auto& close = zoviui::get_screen_links().close_config_modal;
        if (!close) throw std::runtime_error("the settings menu does not exist");
        close();
    };
    l.update_mod_menu = [] {
        const auto& update = zoviui::get_screen_links().update_mod_menu;
        // An unset link is skipped without an error, unlike opening or closing the modal, so
        // updates may be requested before the menu exists.
        if (update) update();
    };
    l.queue_image_from_bytes = [](const std::string& source, const std::vector<char>& bytes) {
        zoviui::queue_image_from_bytes(source, bytes);
    };
    return l;
}

// Replaces the whole table; nothing is merged with the old one. A member left empty makes its
// forwarding function throw std::bad_function_call, so to change a single link, start from
// adapter_and_menu_links() and overwrite that member.
void set_program_links(ProgramLinks links) { installed() = std::move(links); }

void install_renderer_links() {
    zoviui::renderer::UiLinks links;
    links.install_ui_hooks = zoviui::install_ui_hooks;
    links.message_box = ui_message_box;
    zoviui::renderer::set_ui_links(links);
    Zaph::setCameraStateSource(read_camera_state);
}

void create_zaph_context(std::unique_ptr<quelvo::renderer::RendererContext>& out, std::uint8_t* rdram,
                         WindowHandle window, int presentation_mode, bool developer_mode) {
    installed().create_zaph_context(out, rdram, window, presentation_mode, developer_mode);
}

bool is_inspector_open() { return installed().is_inspector_open(); }
void toggle_inspector() { installed().toggle_inspector(); }
bool toggle_texture_dump() { return installed().toggle_texture_dump(); }
bool pass_event_to_renderer(const SDL_Event& event) { return installed().pass_event_to_renderer(event); }
void run_renderer_window_calls() { installed().run_renderer_window_calls(); }
void enable_texture_pack(mods::ModContext& context, mods::ModHandle& mod) {
    installed().enable_texture_pack(context, mod);
}
void disable_texture_pack(mods::ModContext& context, mods::ModHandle& mod) {
    installed().disable_texture_pack(context, mod);
}
void trigger_texture_pack_update() { installed().trigger_texture_pack_update(); }
bool is_config_modal_shown() { return installed().is_config_modal_shown(); }
void open_config_modal() { installed().open_config_modal(); }
void close_config_modal() { installed().close_config_modal(); }
void update_mod_menu() { installed().update_mod_menu(); }
void queue_image_from_bytes(const std::string& source, const std::vector<char>& bytes) {
    installed().queue_image_from_bytes(source, bytes);
}

}  // namespace zovi::shell::ui_link
