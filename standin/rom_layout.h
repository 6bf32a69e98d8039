// Layout of the stand-in game's ROM image (big-endian, as the console sees it).
#pragma once

#include <cstdint>

namespace standin {

inline constexpr std::uint32_t kRomSize = 0x400000;  // 4 MiB
inline constexpr std::uint32_t kEntryAddress = 0x80000400;
inline constexpr std::uint32_t kNameOffset = 0x20;
inline constexpr std::uint32_t kNameLength = 20;
inline constexpr const char kInternalName[] = "Vornak 2: Glass Holl";
static_assert(sizeof(kInternalName) - 1 == kNameLength);

// What the boot copies read: the first MiB after the header goes to the entry address.
inline constexpr std::uint32_t kBootCodeOffset = 0x1000;
inline constexpr std::uint32_t kBootCodeSize = 0x100000;

// The main code section: its ROM offset and guest address. Routines with machine code in the
// image (for mods that hook them) sit at rom + (address - vram).
inline constexpr std::uint32_t kMainSectionRom = 0x1100;
inline constexpr std::uint32_t kMainSectionVram = 0x200500;

// Blocks the game fetches by cartridge DMA; each starts with "BLK" and its index.
inline constexpr std::uint32_t kDataBlockOffset = 0x200000;
inline constexpr std::uint32_t kDataBlockSize = 0x1000;
inline constexpr std::uint32_t kDataBlockCount = 16;

// Start values of the game's fixed globals, carried by the ROM's boot region: those inside the
// boot copy's window lie at their own address, the others in a table the game copies at start.
struct BootGlobal {
    std::uint32_t address;
    std::uint32_t value;
};
inline constexpr BootGlobal kBootGlobals[] = {
    {0x800B6D18, 0},           // frame counter
    {0x800B6D20, 0},           // second per-frame counter
    {0x800B6D28, 0x3F000000},  // frame increment 0.5
    {0x8011AD10, 2},           // ticks of the current frame
    {0x8011B0A4, 0x42700000},  // display refresh rate 60.0
    {0x8011B110, 1000},        // countdown
};
inline constexpr std::uint32_t kBootGlobalTable = 0x800B7000;  // (address, value) pairs, then 0

// The game's resource table as its image stores it (value and flags of 16 entries).
inline constexpr std::uint32_t kResourceTableAddress = 0x800AD080;
inline constexpr std::uint32_t kResourceTableImage[16][2] = {
    {0x0023801C, 0}, {0x00238134, 0},    {0x0023870C, 4}, {0x0023876C, 6}, {0x002387C4, 6}, {0x0023881C, 0xA},
    {0x00238824, 0x10}, {0x00238858, 0x10}, {0x00238134, 0}, {0x00238888, 0}, {0x0023890C, 0}, {0x00238914, 0},
    {0x00238958, 0}, {0x002389EC, 0},    {0x00238A7C, 0}, {0x00238B2C, 6},
};

// The deterministic filler of every byte the layout does not fix.
inline std::uint8_t filler_byte(std::uint32_t offset) {
    std::uint32_t x = offset * 0x9E3779B1u + 0x7F4A7C15u;
    x ^= x >> 15;
    x *= 0x2C1B3C6Du;
    x ^= x >> 12;
    return static_cast<std::uint8_t>(x >> 24);
}

}  // namespace standin
