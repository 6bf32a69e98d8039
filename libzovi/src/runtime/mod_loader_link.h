// Every call the runtime makes into the mod loader goes through this one file, so the runtime's
// side of that boundary is in one place. The caller holds the mod mutex where a comment says so.
#pragma once

#include <string>

namespace zovi::mods_link {

// Records the game mode as the latest one (the mod list remembers it). Mod mutex held.
void set_latest_game_mode(const std::string& game_mode_id);

}  // namespace zovi::mods_link
