// The runtime's entry point: zovi::start runs the program from the host's configuration and
// returns when it ends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "libzovi/src/base/guest_memory.h"
#include "libzovi/src/runtime/game_entry.h"
#include "libzovi/src/runtime/game_registry.h"
#include "libzovi/src/runtime/mod_loader_link.h"
#include "libzovi/src/runtime/runtime_config.h"
#include "libzovi/src/runtime/runtime_state.h"
#include "libzovi/src/runtime/saves.h"

namespace zovi {

// Runs the program: checks the stored ROMs, prepares the folders and the mods, reserves guest
// memory, starts the Game Start Thread and runs the 1 ms main loop until the exit flag is set,
// then shuts down. When guest threads were created the process ends here, with a quick exit
// after the joins (guest threads may still hold guest memory); otherwise start returns.
void start(const RuntimeConfig& config);
// Selects a registered game and requests its start; then, under the mod mutex, records the game
// mode as the mod loader's latest one.
void start_game(const std::string& game_id, const std::string& game_mode_id);
// Creates "mods" and "mod_config" in the application folder and tells the mod context of them.
void create_folders();
void game_start_thread(std::uint8_t* rdram, WindowHandle window);
// One start attempt; true when the Game Start Thread is to end.
bool try_start_game(std::uint8_t* rdram, GuestContext* ctx);

// "Error loading mods:\n\n" and one line per failed mod.
std::string format_mod_load_errors(const std::vector<mods_link::ModLoadFailure>& failures);

}  // namespace zovi
