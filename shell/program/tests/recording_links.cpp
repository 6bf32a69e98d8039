/*
 * Builds link tables whose functions note that they were called, and keeps the notes in one
 * process-wide Record. The recorders count under the Record's mutex and read the answers a test
 * has set under the same lock, so calls may come from several threads. One table replaces the
 * links outright; the other wraps the image link of a given table and still calls through to it.
 */
#include "shell/program/tests/recording_links.h"

#include <memory>
#include <stdexcept>
#include <utility>

#include "quelvo/testing/recording_renderer.h"

namespace zovi::shell::ui_link {
namespace {

void record_image(const std::string& source) {
    // Takes the lock itself, and std::mutex is not recursive, so a caller must not already hold
    // it.
    std::lock_guard lock(record().mutex);
    record().images.push_back(source);
}

}  // namespace

Record& record() {
    static Record r;
    return r;
}

ProgramLinks recording_links() {
    ProgramLinks l;
    l.create_zaph_context = [](std::unique_ptr<quelvo::renderer::RendererContext>& out, std::uint8_t*,
                               WindowHandle window, int presentation_mode, bool) {
        Record& r = record();
        {
            std::lock_guard lock(r.mutex);
            ++r.contexts_created;
            r.presentation_mode = presentation_mode;
            r.window = window;
            // Made for the first context and kept for later ones, which are handed the same
            // record; it outlives them all, so a test can still read it afterwards.
            if (r.renderer == nullptr) r.renderer = new quelvo::testing::RendererRecord();
        }
        out = std::make_unique<quelvo::testing::RecordingRendererContext>(*r.renderer);
    };
    l.is_inspector_open = [] {
        std::lock_guard lock(record().mutex);
        return record().inspector_open;
    };
    l.toggle_inspector = [] {
        std::lock_guard lock(record().mutex);
        ++record().inspector_toggles;
    };
    l.toggle_texture_dump = [] {
        std::lock_guard lock(record().mutex);
        // Odd counts answer true: the first call gives 1 % 2 == 1, the second 2 % 2 == 0.
        return ++record().dump_toggles % 2 == 1;
    };
    l.pass_event_to_renderer = [](const SDL_Event&) {
        std::lock_guard lock(record().mutex);
        ++record().events_offered;
        return false;
    };
    l.run_renderer_window_calls = [] {};
    l.enable_texture_pack = [](mods::ModContext&, mods::ModHandle&) {
        std::lock_guard lock(record().mutex);
        ++record().texture_pack_enables;
    };
    l.disable_texture_pack = [](mods::ModContext&, mods::ModHandle&) {
        std::lock_guard lock(record().mutex);
        ++record().texture_pack_disables;
    };
    l.trigger_texture_pack_update = [] {
        std::lock_guard lock(record().mutex);
        ++record().texture_pack_updates;
    };
    l.is_config_modal_shown = [] {
        std::lock_guard lock(record().mutex);
        return record().config_modal_shown;
    };
    l.open_config_modal = [] {
        {
            std::lock_guard lock(record().mutex);
            // Counted before the throw, so the failed attempt still shows.
            ++record().modal_opens;
        }
        throw std::runtime_error("the settings menu does not exist");
    };
    l.close_config_modal = [] {
        {
            std::lock_guard lock(record().mutex);
            ++record().modal_closes;
        }
        throw std::runtime_error("the settings menu does not exist");
    };
    l.update_mod_menu = [] {
        std::lock_guard lock(record().mutex);
        ++record().mod_menu_updates;
    };
    l.queue_image_from_bytes = [](const std::string& source, const std::vector<char>&) { record_image(source); };
    return l;
}

ProgramLinks recording_images(ProgramLinks links) {
    // The old function moves into the capture before the new one is assigned, so the wrapper calls
    // the original and not itself.
    links.queue_image_from_bytes = [queue = std::move(links.queue_image_from_bytes)](const std::string& source,
                                                                                     const std::vector<char>& bytes) {
        queue(source, bytes);
        record_image(source);
    };
    return links;
}

}  // namespace zovi::shell::ui_link
