#include "shell/program/ui_link.h"

#include <atomic>

#include "quelvo/testing/recording_renderer.h"
#include "renderer/adapter/zaph_context.h"
#include "zoviui/src/core/ui_links.h"
#include "zoviui/src/core/ui_state.h"

namespace zovi::shell::ui_link {
namespace {

std::atomic<bool> stand_ins{false};

void ui_message_box(const char* text) { zoviui::message_box(text); }

}  // namespace

void install_renderer_links() {
    zoviui::renderer::UiLinks links;
    links.install_ui_hooks = zoviui::install_ui_hooks;
    links.message_box = ui_message_box;
    zoviui::renderer::set_ui_links(links);
}

void use_recording_stand_ins(bool on) { stand_ins = on; }

Record& record() {
    static Record r;
    return r;
}

void create_zaph_context(std::unique_ptr<quelvo::renderer::RendererContext>& out, std::uint8_t* rdram,
                         WindowHandle window, int presentation_mode, bool developer_mode) {
    if (!stand_ins) {
        zoviui::renderer::create_zaph_context(out, rdram, window, static_cast<std::uint32_t>(presentation_mode),
                                              developer_mode);
        return;
    }
    Record& r = record();
    {
        std::lock_guard lock(r.mutex);
        ++r.contexts_created;
        r.presentation_mode = presentation_mode;
        r.window = window;
        if (r.renderer == nullptr) r.renderer = new quelvo::testing::RendererRecord();
    }
    out = std::make_unique<quelvo::testing::RecordingRendererContext>(*r.renderer);
}

bool is_inspector_open() {
    if (!stand_ins) return zoviui::renderer::is_inspector_open();
    std::lock_guard lock(record().mutex);
    return record().inspector_open;
}

void toggle_inspector() {
    if (!stand_ins) {
        zoviui::renderer::toggle_inspector();
        return;
    }
    std::lock_guard lock(record().mutex);
    ++record().inspector_toggles;
}

bool toggle_texture_dump() {
    if (!stand_ins) return zoviui::renderer::toggle_texture_dump();
    std::lock_guard lock(record().mutex);
    return ++record().dump_toggles % 2 == 1;
}

bool pass_event_to_renderer(const SDL_Event& event) {
    if (!stand_ins) {
        SDL_Event copy = event;
        return zoviui::renderer::pass_event_to_renderer(&copy);
    }
    std::lock_guard lock(record().mutex);
    ++record().events_offered;
    return false;
}

void run_renderer_window_calls() {
    if (!stand_ins) zoviui::renderer::run_window_calls();
}

void enable_texture_pack(mods::ModContext& context, mods::ModHandle& mod) {
    if (!stand_ins) {
        zoviui::renderer::enable_texture_pack(context, mod);
        return;
    }
    std::lock_guard lock(record().mutex);
    ++record().texture_pack_enables;
}

void disable_texture_pack(mods::ModContext& context, mods::ModHandle& mod) {
    if (!stand_ins) {
        zoviui::renderer::disable_texture_pack(context, mod);
        return;
    }
    std::lock_guard lock(record().mutex);
    ++record().texture_pack_disables;
}

void trigger_texture_pack_update() {
    if (!stand_ins) {
        zoviui::renderer::trigger_texture_pack_update();
        return;
    }
    std::lock_guard lock(record().mutex);
    ++record().texture_pack_updates;
}

bool is_config_modal_shown() {
    if (!stand_ins) {
        const auto& shown = zoviui::get_screen_links().is_config_modal_shown;
        return shown && shown();
    }
    std::lock_guard lock(record().mutex);
    return record().config_modal_shown;
}

void open_config_modal() {
    if (!stand_ins) {
        const auto& open = zoviui::get_screen_links().open_config_modal;
        if (!open) throw std::runtime_error("the settings menu does not exist");
        open();
        return;
    }
    std::lock_guard lock(record().mutex);
    ++record().modal_opens;
    throw std::runtime_error("the settings menu does not exist");
}

void close_config_modal() {
    if (!stand_ins) {
        const auto& close = zoviui::get_screen_links().close_config_modal;
        if (!close) throw std::runtime_error("the settings menu does not exist");
        close();
        return;
    }
    std::lock_guard lock(record().mutex);
    ++record().modal_closes;
    throw std::runtime_error("the settings menu does not exist");
}

void update_mod_menu() {
    if (!stand_ins) {
        const auto& update = zoviui::get_screen_links().update_mod_menu;
        if (update) update();
        return;
    }
    std::lock_guard lock(record().mutex);
    ++record().mod_menu_updates;
}

void queue_image_from_bytes(const std::string& source, const std::vector<char>& bytes) {
    if (!stand_ins) zoviui::queue_image_from_bytes(source, bytes);
    std::lock_guard lock(record().mutex);
    record().images.push_back(source);
}

}  // namespace zovi::shell::ui_link
