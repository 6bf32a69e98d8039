// Converts a big-endian MIPS ELF executable, linked with --emit-relocs, into the two files of a
// code mod: "mod_syms.bin" and "mod_binary.bin".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zovi::modtools {

struct GameSection {
    std::uint32_t rom = 0;
    std::uint32_t vram = 0;
    std::uint32_t size = 0;
};

struct ElfConversionOptions {
    // Undefined symbols that are imports: (dependency mod id, symbol name).
    std::vector<std::pair<std::string, std::string>> imports;
    // Undefined symbols that are this mod's own events.
    std::vector<std::string> events;
    // Game code sections that absolute symbols may point into.
    std::vector<GameSection> game_sections;
    struct Target {
        std::string function;
        std::uint32_t section_rom = 0;
        std::uint32_t function_vram = 0;
        std::uint32_t flags = 0;
    };
    std::vector<Target> replacements;
    std::vector<Target> hooks;
    struct Callback {
        std::string dependency;
        std::string event;
        std::string function;
    };
    std::vector<Callback> callbacks;
};

struct ModFiles {
    std::vector<std::uint8_t> symbols;
    std::vector<std::uint8_t> binary;
    // Guest address of every converted function, by name (for tests that call them).
    std::vector<std::pair<std::string, std::uint32_t>> functions;
};

// Throws std::runtime_error with a description when the ELF cannot be converted.
ModFiles convert_elf(const std::vector<std::uint8_t>& elf, const ElfConversionOptions& options);

}  // namespace zovi::modtools
