// Runs the stand-in game in a window through the renderer. Usage:
// zovi_windowed [display lists] [screenshot prefix] [display frames per second]
#include <cstdlib>

#include "shell/windowed/windowed_host.h"

int main(int argc, char** argv) {
    zovi::shell::WindowedOptions options;
    if (argc > 1) {
        const long n = std::strtol(argv[1], nullptr, 10);
        if (n > 0) options.display_lists = static_cast<std::uint32_t>(n);
    }
    if (argc > 2) options.screenshot_prefix = argv[2];
    if (argc > 3) {
        const long rate = std::strtol(argv[3], nullptr, 10);
        if (rate > 0 && rate <= 1000) options.refresh_target = static_cast<std::uint32_t>(rate);
    }
    zovi::shell::run_windowed(options);
}
