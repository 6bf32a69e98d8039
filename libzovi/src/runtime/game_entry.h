// The description of a game that the host registers with the runtime.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "libzovi/src/base/code_registry.h"

namespace zovi {

// Selects the size of the save buffer.
enum class SaveType : std::uint32_t {
    None = 0,
    Eep4k = 1,
    Eep16k = 2,
    Sram = 3,
    Flashram = 4,
    AllowAll = 5,
};

// The result of ROM intake.
enum class RomValidationError : std::uint32_t {
    Good = 0,
    FailedToOpen = 1,
    NotARom = 2,
    IncorrectRom = 3,
    NotYet = 4,
    IncorrectVersion = 5,
    OtherError = 6,
    // Larger than any cartridge: not read at all.
    TooLarge = 7,
    // This game's ROM, but the copy in the application folder could not be written.
    CannotStore = 8,
};

struct GameEntry {
    // XXH3-64 (seed 0) of the whole ROM in big-endian order, padded to a multiple of 4 bytes.
    std::uint64_t rom_hash = 0;
    // The name in the ROM header (at ROM offset 0x20); tells a wrong version from a wrong game.
    std::string internal_name;
    std::string display_name;
    // Registry key (UTF-8); also the stem of the stored ROM file and of the save file.
    std::string game_id;
    // The id under which mods name this game; empty = the game takes no mods.
    std::string mod_game_id;
    SaveType save_type = SaveType::None;
    std::span<const std::uint8_t> launcher_bytes;
    bool reserved_flag = false;
    // Gives the mod loader the image that ROM-patch mods apply to, when use_mod_rom_callback is set.
    std::vector<std::uint8_t> (*mod_rom_callback)(std::span<const std::uint8_t> rom, const GameEntry& entry,
                                                  const std::string& game_mode_id) = nullptr;
    bool use_mod_rom_callback = false;
    // Guest address of the game's entry, sign-extended.
    std::uint64_t entry_address = 0;
    TranslatedFunction* entry_function = nullptr;
    TranslatedFunction* thread_create_hook = nullptr;
    TranslatedFunction* on_init_hook = nullptr;

    // The stored ROM's file name: the game id followed by ".z64".
    std::string stored_filename() const { return game_id + ".z64"; }
};

}  // namespace zovi
