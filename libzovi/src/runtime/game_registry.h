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

// The largest ROM taken in: the largest cartridge (64 MiB).
inline constexpr std::uint64_t kMaxRomSize = std::uint64_t{64} << 20;

// ROM intake: only a regular file of at most kMaxRomSize bytes is read; normalises the byte
// order, identifies the ROM by its hash and stores it as <application folder>/<game id>.z64
// (written aside under a name of its own, then renamed into place). Good only when the stored copy
// was written. For FailedToOpen, TooLarge and CannotStore, `reason` (when given) receives why, in
// the system's words where it gave them (for CannotStore with the stored ROM's path).
RomValidationError select_rom(const std::filesystem::path& path, const std::string& game_id,
                              std::string* reason = nullptr);
// Re-hashes the stored ROM of a game; a mismatching copy is deleted. One that cannot be read
// (other than missing) is kept and reported in one line.
bool check_stored_rom(const GameEntry& entry);
bool is_rom_valid(const std::string& game_id);
void mark_rom_valid(const std::string& game_id);
// Loads the stored ROM into the ROM image after checking its hash.
bool load_stored_rom(const std::string& game_id);
std::filesystem::path stored_rom_path(const GameEntry& entry);

// The whole regular file of at most kMaxRomSize bytes, or an empty vector when it cannot be read.
std::vector<std::uint8_t> read_file(const std::filesystem::path& path);

// Tests only.
void reset_game_registry_for_tests();

}  // namespace zovi
