// Recorders for the program's links (ui_link::ProgramLinks), for tests: a renderer context that
// takes tasks and draws nothing, an inspector that is open when the test says so, and a settings
// modal that is shown when the test says so and cannot be opened; each call is counted.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "shell/program/ui_link.h"

namespace quelvo::testing {
struct RendererRecord;
}

namespace zovi::shell::ui_link {

// ---- What was asked ----------------------------------------------------------------------------
struct Record {
    std::mutex mutex;
    // What the recorders answer.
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

// Every link a recorder (images recorded and not queued).
ProgramLinks recording_links();
// The given links with the images they queue recorded as well.
ProgramLinks recording_images(ProgramLinks links);

}  // namespace zovi::shell::ui_link
