// Writes the stand-in ROM image and a header with its XXH3-64 hash and the routines whose machine
// code it carries.
// Usage: standin_rom_generator <rom output> <header output> [<guest address>=<code file>]...
// Each code file holds one routine's big-endian machine code, placed where the main code section
// puts that guest address.
#include <xxhash.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "standin/rom_layout.h"

namespace {

void put_word(std::vector<std::uint8_t>& rom, std::uint32_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) rom[offset + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

struct RomFunction {
    std::uint32_t address;
    std::vector<std::uint8_t> code;
};

std::vector<std::uint8_t> build_rom(const std::vector<RomFunction>& functions) {
    using namespace standin;
    std::vector<std::uint8_t> rom(kRomSize);
    for (std::uint32_t i = 0; i < kRomSize; ++i) rom[i] = filler_byte(i);

    // Start values of the game's fixed globals in the boot region.
    auto boot_offset = [](std::uint32_t address) { return kBootCodeOffset + (address - kEntryAddress); };
    std::uint32_t table = boot_offset(kBootGlobalTable);
    for (const BootGlobal& g : kBootGlobals) {
        if (g.address >= kEntryAddress && g.address < kEntryAddress + kBootCodeSize) {
            put_word(rom, boot_offset(g.address), g.value);
        } else {
            put_word(rom, table, g.address);
            put_word(rom, table + 4, g.value);
            table += 8;
        }
    }
    put_word(rom, table, 0);
    for (const RomFunction& f : functions) {
        const std::uint32_t at = kMainSectionRom + (f.address - kMainSectionVram);
        std::memcpy(rom.data() + at, f.code.data(), f.code.size());
    }
    for (std::uint32_t i = 0; i < 16; ++i) {
        put_word(rom, boot_offset(kResourceTableAddress + 8 * i), kResourceTableImage[i][0]);
        put_word(rom, boot_offset(kResourceTableAddress + 8 * i + 4), kResourceTableImage[i][1]);
    }

    // Header: the console's header word, clock rate, entry point, release, two check words, the
    // internal name and the game code.
    put_word(rom, 0x00, 0x80371240);
    put_word(rom, 0x04, 0x0000000F);
    put_word(rom, 0x08, kEntryAddress);
    put_word(rom, 0x0C, 0x0000144B);
    const std::uint64_t check = XXH3_64bits(rom.data() + kBootCodeOffset, kBootCodeSize);
    put_word(rom, 0x10, static_cast<std::uint32_t>(check >> 32));
    put_word(rom, 0x14, static_cast<std::uint32_t>(check));
    put_word(rom, 0x18, 0);
    put_word(rom, 0x1C, 0);
    std::memcpy(rom.data() + kNameOffset, kInternalName, kNameLength);
    std::memset(rom.data() + 0x34, 0, 7);
    std::memcpy(rom.data() + 0x3B, "NVNE", 4);
    rom[0x3F] = 0;

    for (std::uint32_t b = 0; b < kDataBlockCount; ++b) {
        const std::uint32_t at = kDataBlockOffset + b * kDataBlockSize;
        std::memcpy(rom.data() + at, "BLK", 3);
        rom[at + 3] = static_cast<std::uint8_t>(b);
    }
    return rom;
}

}  // namespace

bool read_function(const char* argument, RomFunction& out) {
    char* end = nullptr;
    const unsigned long address = std::strtoul(argument, &end, 0);
    if (end == argument || *end != '=' || address < standin::kMainSectionVram) return false;
    std::ifstream in(end + 1, std::ios::binary);
    if (!in) return false;
    out.address = static_cast<std::uint32_t>(address);
    out.code.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Inside the boot copy's window, so the code also reaches guest memory as the game's own.
    const std::uint64_t rom_end = standin::kMainSectionRom + (std::uint64_t{out.address} - standin::kMainSectionVram) + out.code.size();
    return !out.code.empty() && out.code.size() % 4 == 0 && rom_end <= standin::kBootCodeOffset + standin::kBootCodeSize;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <rom output> <header output> [<guest address>=<code file>]...\n", argv[0]);
        return 2;
    }
    std::vector<RomFunction> functions(static_cast<std::size_t>(argc - 3));
    for (int i = 3; i < argc; ++i) {
        if (!read_function(argv[i], functions[static_cast<std::size_t>(i - 3)])) {
            std::fprintf(stderr, "%s: cannot place the routine %s\n", argv[0], argv[i]);
            return 1;
        }
    }
    const std::vector<std::uint8_t> rom = build_rom(functions);
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(rom.data()), static_cast<std::streamsize>(rom.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    char hash[32];
    std::snprintf(hash, sizeof(hash), "0x%016llXull", static_cast<unsigned long long>(XXH3_64bits(rom.data(), rom.size())));
    // The programs that read the header may see the build tree under another name (Windows
    // programs under Wine: drive Z:); the build says how.
    const char* prefix = std::getenv("STANDIN_ROM_PATH_PREFIX");
    const std::string rom_path = std::string(prefix != nullptr ? prefix : "") + argv[1];
    std::ofstream header(argv[2], std::ios::trunc);
    header << "// Generated by standin_rom_generator.\n#pragma once\n\n#include <cstdint>\n\nnamespace standin {\n\n"
           << "// XXH3-64 of the stand-in ROM in big-endian order.\ninline constexpr std::uint64_t kRomHash = " << hash
           << ";\ninline constexpr const char kRomPath[] = \"" << rom_path << "\";\n\n"
           << "// The routines whose machine code the ROM carries: guest address and size in bytes.\n"
           << "struct RomFunction {\n    std::uint32_t address;\n    std::uint32_t size;\n};\n"
           << "inline constexpr RomFunction kRomFunctions[] = {";
    for (const RomFunction& f : functions) header << "{0x" << std::hex << f.address << ", 0x" << f.code.size() << std::dec << "}, ";
    header << "{0, 0}};\n\n}  // namespace standin\n";
    header.close();
    if (!header) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
