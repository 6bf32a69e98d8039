// The registered games, the application folder, ROM intake (byte order, identity, storage), and
// the check of stored ROMs (the ROM image itself is libzovi/src/base/rom_image.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "libzovi/src/runtime/game_entry.h"

namespace zovi {

void set_app_folder_path(std::filesystem::path path);
std::filesystem::path get_app_folder_path();
std::filesystem::path get_mods_folder_path();

// Registers a copy of the entry (the first entry of an id stays). An empty display name ends the
// process.
bool register_game(const GameEntry& entry);
// The registered entry of a game id, or null.
const GameEntry* find_game(const std::string& game_id);
// Registered game ids in registration order.
std::vector<std::string> registered_game_ids();

// ROM intake: normalises the byte order, identifies the ROM by its hash and stores it as
// <application folder>/<game id>.z64. Good only when the stored copy was written.
RomValidationError select_rom(const std::filesystem::path& path, const std::string& game_id);
// Re-hashes the stored ROM of a game; a mismatching (or unreadable) copy is deleted.
bool check_stored_rom(const GameEntry& entry);
bool is_rom_valid(const std::string& game_id);
void mark_rom_valid(const std::string& game_id);
// Loads the stored ROM into the ROM image after checking its hash.
bool load_stored_rom(const std::string& game_id);
std::filesystem::path stored_rom_path(const GameEntry& entry);

// The whole file, or an empty vector when it cannot be opened.
std::vector<std::uint8_t> read_file(const std::filesystem::path& path);

// Tests only.
void reset_game_registry_for_tests();

}  // namespace zovi
