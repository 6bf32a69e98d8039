// Runs the stand-in game in a window through the renderer. Usage:
// zovi_windowed [display lists] [screenshot prefix] [display frames per second] [colour format:
// 0 automatic, 1 high, 2 standard]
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
    if (argc > 4) {
        const long format = std::strtol(argv[4], nullptr, 10);
        if (format >= 0 && format <= 2) options.colour_format = static_cast<std::int32_t>(format);
    }
    zovi::shell::run_windowed(options);
}
