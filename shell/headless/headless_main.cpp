// Runs the stand-in game headless and prints a one-line summary. Usage: zovi_headless [display lists]
#include <cstdlib>

#include "shell/headless/headless_host.h"

int main(int argc, char** argv) {
    zovi::shell::HeadlessOptions options;
    if (argc > 1) {
        const long n = std::strtol(argv[1], nullptr, 10);
        if (n > 0) options.display_lists = static_cast<std::uint32_t>(n);
    }
    zovi::shell::run_headless(options);
}
