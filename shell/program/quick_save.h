// Quick save and load: the game's RAM in one file ("saves/quick.vksav"), written and read back
// between two game frames on the game's own thread, with the live console-OS blocks (thread
// records, stacks, message queues and their buffers) kept across a load.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace zovi::shell {

// The file: magic, version, the two block sizes and the saving process's id (u32 each, little
// endian), then from version 3 the XXH3-64 of the blocks (u64), then the blocks. Versions 1 (no
// process id) and 2 (no hash) are still read; every file must be exactly as long as its header says.
inline constexpr std::uint32_t kQuickSaveMagic = 0x564B5153;  // "SQKV"
inline constexpr std::uint32_t kQuickSaveVersion = 3;
inline constexpr std::uint32_t kLowBlockSize = 0x00800000;   // guest physical 0x000000-0x7FFFFF
inline constexpr std::uint32_t kHighBlockOffset = 0x00B00000;
inline constexpr std::uint32_t kHighBlockSize = 0x00500000;  // guest physical 0xB00000-0xFFFFFF
inline constexpr std::uint32_t kQuickSaveHeaderSize = 28;
inline constexpr std::uint32_t kQuickSaveFileSize = kQuickSaveHeaderSize + kLowBlockSize + kHighBlockSize;

struct KeptBlock {
    std::uint32_t address;  // KSEG0
    std::uint32_t length;
    std::vector<std::uint8_t> bytes;
};

// "saves/quick.vksav" under the working folder, or under its parent when only that one exists.
std::filesystem::path quick_save_path();
void keep_guest_block(std::vector<KeptBlock>& blocks, const std::uint8_t* rdram, std::uint32_t address,
                      std::uint32_t length);
std::vector<KeptBlock> collect_live_os_blocks(const std::uint8_t* rdram);

void quick_save(std::uint8_t* rdram);
// Loads the quick save, or its backup (".bak") when the save is missing or damaged. Only a regular
// file is read.
void quick_load(std::uint8_t* rdram);

}  // namespace zovi::shell
