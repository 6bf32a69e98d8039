#include "shell/program/ui_link.h"

#include "quelvo/testing/recording_renderer.h"

namespace zovi::shell::ui_link {

Record& record() {
    static Record r;
    return r;
}

void create_zaph_context(std::unique_ptr<quelvo::renderer::RendererContext>& out, std::uint8_t* /*rdram*/,
                         WindowHandle window, int presentation_mode, bool /*developer_mode*/) {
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
    std::lock_guard lock(record().mutex);
    return record().inspector_open;
}

void toggle_inspector() {
    std::lock_guard lock(record().mutex);
    ++record().inspector_toggles;
}

bool toggle_texture_dump() {
    std::lock_guard lock(record().mutex);
    return ++record().dump_toggles % 2 == 1;
}

bool pass_event_to_renderer(const SDL_Event&) {
    std::lock_guard lock(record().mutex);
    ++record().events_offered;
    return false;
}

void enable_texture_pack(mods::ModContext&, mods::ModHandle&) {
    std::lock_guard lock(record().mutex);
    ++record().texture_pack_enables;
}

void disable_texture_pack(mods::ModHandle&) {
    std::lock_guard lock(record().mutex);
    ++record().texture_pack_disables;
}

void trigger_texture_pack_update() {
    std::lock_guard lock(record().mutex);
    ++record().texture_pack_updates;
}

bool is_config_modal_shown() {
    std::lock_guard lock(record().mutex);
    return record().config_modal_shown;
}

void open_config_modal() {
    std::lock_guard lock(record().mutex);
    ++record().modal_opens;
    throw std::runtime_error("the settings menu does not exist");
}

void close_config_modal() {
    std::lock_guard lock(record().mutex);
    ++record().modal_closes;
    throw std::runtime_error("the settings menu does not exist");
}

void update_mod_menu() {
    std::lock_guard lock(record().mutex);
    ++record().mod_menu_updates;
}

void set_launcher_init_callback(std::function<void(LauncherPlan&)> callback) {
    std::lock_guard lock(record().mutex);
    record().launcher_callback = std::move(callback);
}

void queue_image_from_bytes(const std::string& source, const std::vector<char>&) {
    std::lock_guard lock(record().mutex);
    record().images.push_back(source);
}

void create_hud_panel(zoviui::ContextId, const std::string& first_text) {
    std::lock_guard lock(record().mutex);
    ++record().hud_panels;
    record().hud_text = first_text;
}

void set_hud_panel_text(const std::string& text) {
    std::lock_guard lock(record().mutex);
    ++record().hud_text_updates;
    record().hud_text = text;
}

}  // namespace zovi::shell::ui_link
