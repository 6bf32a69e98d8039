// The headless host for the stand-in game: a runtime configuration whose callbacks record what the
// runtime does (a recording renderer context, scripted controllers, an audio recorder and a
// recording audio microcode), which starts the game at once and quits after a number of display
// lists, then reports what it saw.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "standin/game.h"

namespace zovi::shell {

struct HeadlessOptions {
    std::uint32_t display_lists = 30;
    standin::Fault fault = standin::Fault::None;
    // Every check on a line of its own before the summary.
    bool detailed = false;
    // A folder whose files go into the program's mods folder before the start (none: no mods).
    // With mods, the run checks what the stand-in's test mods (shell/headless/tests/mods) leave.
    std::filesystem::path mods_folder;
    // With mods: the mod order "mods.json" gives, every listed mod enabled.
    std::vector<std::string> mod_order;
};

// Runs the stand-in game until the display lists have been drawn. The report is printed on
// standard output as the process ends; the exit status is 0 when the runtime shut down cleanly and
// every check held.
[[noreturn]] void run_headless(const HeadlessOptions& options);

}  // namespace zovi::shell
