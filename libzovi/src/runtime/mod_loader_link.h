// Every call the runtime makes into the mod loader goes through this one file, so the runtime's
// side of that boundary is in one place. The caller holds the mod mutex where a comment says so.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "libzovi/src/runtime/game_entry.h"

namespace zovi {

// The mod loader's mutex, shared with the mod-context front functions; never taken before the
// game-selection mutex.
std::mutex& mod_mutex();

}  // namespace zovi

namespace zovi::mods_link {

// Records the game mode as the latest one (the mod list remembers it). Mod mutex held.
void set_latest_game_mode(const std::string& game_mode_id);
// Gives a mod game id its game index. Mod mutex held.
void register_game(const std::string& mod_game_id);
// Tells the mod context where the mods, "mods.json" and the per-mod settings live.
void set_mod_paths(const std::filesystem::path& mods_folder, const std::filesystem::path& mods_config,
                   const std::filesystem::path& mod_config_directory);
// (Re)reads the mods folder and applies "mods.json"; takes the mod mutex itself.
void scan_mods();
// Registers the heap, mod API and hook return-value exports, in that order.
void register_exports();

// One mod that failed to load, as the start-up error message lists it.
struct ModLoadFailure {
    std::string display_name;  // the mod id when the mod has no details
    std::string message;       // the error code's text
    std::string detail;
};
// Loads the enabled mods of the game into guest memory from `mod_ram_base` on, counting the bytes
// used; takes the mod mutex itself.
std::vector<ModLoadFailure> load_mods(const GameEntry& game, const std::string& game_mode_id, std::uint8_t* rdram,
                                      std::uint32_t mod_ram_base, std::uint32_t& mod_ram_used);
// Sets up the mods' heap from the first free guest address after the mods.
void init_heap(std::uint8_t* rdram, std::uint32_t first_free_address);

}  // namespace zovi::mods_link

namespace zovi::translator_link {

// Switches the live translator's decoder to base-instruction forms for the pseudo-instruction
// branches and moves, before any mod is scanned.
void disable_decoder_pseudo_instructions();

}  // namespace zovi::translator_link
