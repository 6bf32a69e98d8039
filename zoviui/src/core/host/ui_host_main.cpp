// The UI host program: shows the UI's test screen in a window until it is closed, or for a given
// number of frames ("--frames N").
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "zoviui/src/core/host/ui_host.h"
#include "zoviui/src/core/program_config.h"
#include "zoviui/src/core/host/test_document.h"
#include "zoviui/src/core/ui_state.h"

int main(int argc, char** argv) {
    long frames = -1;
    std::string assets_dir;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc) {
            frames = std::strtol(argv[++i], nullptr, 10);
        } else if (std::strcmp(argv[i], "--test-assets") == 0 && i + 1 < argc) {
            assets_dir = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--frames N] [--test-assets DIR]\n", argv[0]);
            return 2;
        }
    }
    zoviui::programconfig::set_program_name("UI host");
    zoviui::programconfig::set_program_id("zoviui-host");
    zoviui::register_primary_font("LatoLatin-Regular.ttf", "LatoLatin");
    // SDL's own box would block without a window manager: errors go to the terminal only.
    zoviui::set_message_box_sink([](const char*, const char*) {});

    zoviui::UiHost host;
    if (!host.open({})) {
        std::fprintf(stderr, "[ui] host: %s\n", host.error().c_str());
        return 1;
    }
    zoviui::ContextId screen = zoviui::create_context();
    screen.open();
    zoviui::test::build_test_document(screen.get_document(), assets_dir);
    screen.close();
    zoviui::show_context(screen);
    host.start();
    while (host.pump_events()) {
        if (frames >= 0 && host.frames_presented() >= static_cast<std::uint64_t>(frames)) break;
        SDL_Delay(1);
    }
    host.close();
    return 0;
}
