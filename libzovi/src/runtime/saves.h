// The game's cartridge save memory: one buffer, loaded from <application folder>/saves at game
// start, with a writer thread standing ready to write it back through safe file writing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "libzovi/src/runtime/game_entry.h"

namespace zovi {

std::size_t save_size(SaveType type);

// Sets up the save data of the started game and starts the writer.
void init_saves(std::uint8_t* rdram);
// <application folder>/saves/[<subfolder>/]<name>.bin. False (nothing changed) when the subfolder
// or name is not a plain file name: empty name, ".", "..", a separator or a root.
bool set_save_file_path(const std::string& subfolder, const std::string& name);
// Loads the buffer from the current save file; bytes the file does not cover are zero.
void read_save_file();
// Switches to another save file while the game runs, after the writer has finished its cycle.
// False, with one log line, for a subfolder or name that would leave the saves folder.
bool change_save_file(const std::string& subfolder, const std::string& name);
std::filesystem::path get_save_file_path();
void save_write_thread_func();
void join_save_thread();

// A copy of the save buffer.
std::vector<std::uint8_t> copy_save_buffer();

}  // namespace zovi
