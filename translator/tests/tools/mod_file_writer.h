// Writes "mod_syms.bin" (version 1) from a plain description of a mod's code, for test mods.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zovi::modtools {

struct RelocRecord {
    std::uint32_t offset = 0;   // of the relocated word inside its section
    std::uint32_t type = 0;     // MIPS relocation number
    std::uint32_t value = 0;    // offset in the target section, or symbol index
    std::uint32_t target = 0;   // 0xFFFFFFFE import, 0xFFFFFFFD event, 0x80000000 | own section, else game ROM
};

struct FunctionRecord {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
};

struct SectionRecord {
    std::uint32_t flags = 0;
    std::uint32_t image_offset = 0;
    std::uint32_t link_address = 0;
    std::uint32_t size = 0;
    std::uint32_t bss_size = 0;
    std::vector<FunctionRecord> functions;
    std::vector<RelocRecord> relocs;
};

struct NamedIndex {
    std::string name;
    std::uint32_t index = 0;  // dependency index (imports, dependency events) or function index (exports)
};

struct TargetRecord {
    std::uint32_t function_index = 0;
    std::uint32_t section_rom = 0;
    std::uint32_t function_vram = 0;
    std::uint32_t flags = 0;
};

struct CallbackRecord {
    std::uint32_t dependency_event = 0;
    std::uint32_t function_index = 0;
};

struct ModSymbols {
    std::vector<SectionRecord> sections;
    std::vector<std::string> dependencies;
    std::vector<NamedIndex> imports;
    std::vector<NamedIndex> dependency_events;
    std::vector<TargetRecord> replacements;
    std::vector<NamedIndex> exports;
    std::vector<CallbackRecord> callbacks;
    std::vector<std::string> events;
    std::vector<TargetRecord> hooks;
};

std::vector<std::uint8_t> write_mod_symbols(const ModSymbols& symbols);

}  // namespace zovi::modtools
