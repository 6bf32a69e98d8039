// Runs the stand-in game headless and prints a one-line summary.
// Usage: zovi_headless [display lists] [--mods FOLDER MOD_ID...]
// With --mods, the folder's files become the program's mods, the ids listed are enabled in that
// order, and the run checks what the stand-in's test mods leave.
#include <cstdlib>
#include <cstring>

#include "shell/headless/headless_host.h"

int main(int argc, char** argv) {
    zovi::shell::HeadlessOptions options;
    int i = 1;
    if (i < argc && std::strcmp(argv[i], "--mods") != 0) {
        const long n = std::strtol(argv[i++], nullptr, 10);
        if (n > 0) options.display_lists = static_cast<std::uint32_t>(n);
    }
    if (i + 1 < argc && std::strcmp(argv[i], "--mods") == 0) {
        options.mods_folder = argv[i + 1];
        for (i += 2; i < argc; ++i) options.mod_order.emplace_back(argv[i]);
    }
    zovi::shell::run_headless(options);
}
