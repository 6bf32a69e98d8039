// The game's cartridge save memory: one buffer, loaded from <application folder>/saves at game
// start, changed by the game's save routines, and written back by a writer thread through safe
// file writing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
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

// The save routines' entry: copies the bytes into the buffer from `offset` on while holding the
// save mutex (bytes past the buffer's end are dropped), then asks the writer for one write.
void write_save_data(std::size_t offset, std::span<const std::uint8_t> bytes);
// One write request: the writer writes the whole buffer once its gathering ends.
void request_save_write();

// A copy of the save buffer.
std::vector<std::uint8_t> copy_save_buffer();
// Tests: the writer's finished write cycles so far (one file write each, failed or not).
std::uint32_t save_write_cycles();

}  // namespace zovi
