// The UI host program: shows the UI's test screen in a window until it is closed, or for a given
// number of frames ("--frames N"); with "--widgets" the widget screen, and with "--script FILE"
// it runs the steps of FILE against that screen (screenshots into "--shots DIR") and exits with
// the number of failed steps.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "zoviui/testing/script_driver.h"
#include "zoviui/testing/test_document.h"
#include "zoviui/testing/test_screen.h"
#include "zoviui/testing/ui_host.h"
#include "zoviui/src/core/program_config.h"
#include "zoviui/src/core/ui_state.h"

int main(int argc, char** argv) {
    long frames = -1;
    std::string assets_dir, script, shots = ".";
    bool widgets = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc) {
            frames = std::strtol(argv[++i], nullptr, 10);
        } else if (std::strcmp(argv[i], "--test-assets") == 0 && i + 1 < argc) {
            assets_dir = argv[++i];
        } else if (std::strcmp(argv[i], "--widgets") == 0) {
            widgets = true;
        } else if (std::strcmp(argv[i], "--script") == 0 && i + 1 < argc) {
            script = argv[++i];
            widgets = true;
        } else if (std::strcmp(argv[i], "--shots") == 0 && i + 1 < argc) {
            shots = argv[++i];
        } else {
            std::fprintf(stderr,
                         "usage: %s [--frames N] [--test-assets DIR] [--widgets] [--script FILE [--shots DIR]]\n",
                         argv[0]);
            return 2;
        }
    }
    zoviui::programconfig::set_program_name("UI host");
    zoviui::programconfig::set_program_id("zoviui-host");
    zoviui::register_primary_font("LatoLatin-Regular.ttf", "LatoLatin");
    // SDL's own box would block without a window manager: errors go to the terminal only.
    zoviui::set_message_box_sink([](const char*, const char*) {});
    zoviui::install_host_input();

    if (!script.empty()) zoviui::ScriptDriver::park_pointer();
    zoviui::UiHost host;
    if (!host.open({})) {
        std::fprintf(stderr, "[ui] host: %s\n", host.error().c_str());
        return 1;
    }
    zoviui::test::TestScreen screen;
    zoviui::ContextId shown;
    if (widgets) {
        screen.build();
        shown = screen.context();
    } else {
        shown = zoviui::create_context();
        shown.open();
        zoviui::test::build_test_document(shown.get_document(), assets_dir);
        shown.close();
    }
    zoviui::show_context(shown);
    host.start();
    int failed = 0;
    if (!script.empty()) {
        host.wait_frames(3);
        zoviui::ScriptDriver driver(
            host, [&](const std::string& n) { return screen.value(n); },
            [&](const std::string& n) { return screen.element(n); }, shots);
        for (const zoviui::ScriptDriver::Step& s : driver.run_file(script)) {
            std::printf("%s line %d: %s%s%s\n", s.ok ? "ok" : "FAILED", s.line, s.text.c_str(),
                        s.message.empty() ? "" : " -- ", s.message.c_str());
            failed += s.ok ? 0 : 1;
        }
    } else {
        while (host.pump_events()) {
            if (frames >= 0 && host.frames_presented() >= static_cast<std::uint64_t>(frames)) break;
            SDL_Delay(1);
        }
    }
    host.close();
    return failed;
}
