// The translation context of one mod: its sections, functions, relocations, symbols and code image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace Zovigen {

// Reserved section numbers at the top of the 16-bit range. A real section at position 0xFFFC,
// 0xFFFD or 0xFFFE could not be told apart from them, so test for these values before using a
// section index on a vector.
inline constexpr std::uint16_t event_section_index = 0xFFFC;
inline constexpr std::uint16_t import_section_index = 0xFFFD;
inline constexpr std::uint16_t absolute_section_index = 0xFFFE;

struct Reloc {
    std::uint32_t address = 0;
    std::uint32_t target_section_offset = 0;
    std::uint32_t symbol_index = 0;
    std::uint16_t target_section = 0;
    std::uint8_t type = 0;
    bool reference_symbol = false;
};

struct Section {
    std::uint32_t image_offset = 0;
    std::uint32_t link_address = 0;
    std::uint32_t size = 0;
    std::uint32_t bss_size = 0;
    std::vector<Reloc> relocs;
    std::string name;
    bool relocatable = false;
    bool fixed_address = false;
    bool globally_loaded = false;
    // Optional because 0 is itself a representable address: an empty value means that none was
    // set, so check before dereferencing.
    std::optional<std::uint32_t> got_address;
};

struct Function {
    std::uint32_t address = 0;
    std::uint32_t image_offset = 0;
    std::vector<std::uint32_t> words;
    std::string name;
    std::uint16_t section_index = 0;
    bool stub = false;
    // Ordered by signed key, so iteration visits negative keys before 0. Each key holds one
    // string, and emplace on a key already present leaves the old text in place.
    std::map<std::int32_t, std::string> text_inserts;
};

struct ReferenceSymbol {
    std::string name;
    std::uint16_t section_index = 0;
    std::uint32_t section_offset = 0;
    bool is_function = false;
};

struct ReferenceSection {
    std::uint32_t rom = 0;
    std::uint32_t ram = 0;
    std::uint32_t size = 0;
    bool relocatable = false;
};

struct SymbolLocation {
    std::uint16_t section_index = 0;
    std::size_t symbol_index = 0;
};

struct ImportSymbol {
    ReferenceSymbol base;
    std::size_t dependency_index = 0;
};

struct DependencyEvent {
    std::size_t dependency_index = 0;
    std::string event_name;
};

// Both fields are positions rather than pointers: they survive reallocation of a vector, but not
// erasing or reordering its elements.
struct EventCallback {
    std::size_t function_index = 0;
    std::size_t dependency_event_index = 0;
};

struct FunctionReplacement {
    std::uint32_t function_index = 0;
    std::uint32_t section_rom = 0;
    std::uint32_t function_vram = 0;
    std::uint32_t flags = 0;
};

// Has the same fields as FunctionReplacement but is a distinct type, so the two cannot be stored
// in each other's list by mistake.
struct FunctionHook {
    std::uint32_t function_index = 0;
    std::uint32_t section_rom = 0;
    std::uint32_t function_vram = 0;
    std::uint32_t flags = 0;
};

// Default construction gives empty containers with every switch off. All data is held by value, so
// copying a Context duplicates the code image and the words of every function.
struct Context {
    std::vector<ReferenceSection> reference_sections;
    std::vector<ReferenceSymbol> reference_symbols;
    // Holds one location per name, so two symbols with the same name cannot both be found through
    // it.
    std::unordered_map<std::string, SymbolLocation> reference_symbols_by_name;
    bool every_section_relocatable = false;
    std::vector<Section> sections;
    std::vector<Function> functions;
    // Each address maps to a list because functions of different sections can share one, as when
    // 0x80001000 yields positions 3 and 9.
    std::unordered_map<std::uint32_t, std::vector<std::size_t>> functions_by_address;
    std::unordered_map<std::uint16_t, std::uint16_t> section_aliases;
    std::vector<std::uint8_t> code_image;
    bool skip_reference_validation = false;
    bool lookup_all_calls = false;
    std::vector<std::string> dependencies;
    std::unordered_map<std::string, std::size_t> dependencies_by_name;
    std::vector<ImportSymbol> import_symbols;
    std::vector<DependencyEvent> dependency_events;
    // One map per outer position, so the same name may occur in several maps. Indexing the outer
    // vector does not grow it.
    std::vector<std::unordered_map<std::string, std::size_t>> dependency_events_by_name;
    std::vector<std::unordered_map<std::string, std::size_t>> imports_by_name;
    std::vector<FunctionReplacement> replacements;
    std::vector<std::size_t> exported_functions;
    std::vector<EventCallback> callbacks;
    std::vector<ReferenceSymbol> event_symbols;
    std::vector<FunctionHook> hooks;
    bool trace_entries = false;
};

// A scoped enum does not convert to bool, so callers compare with Good explicitly.
enum class ModSymbolsError : std::uint32_t {
    Good = 0,
    NotASymbolFile = 1,
    UnsupportedSymbolFileVersion = 2,
    CorruptSymbolFile = 3,
    FunctionOutOfBounds = 4,
};

// Reads "mod_syms.bin" and the code image into `out` (replaced in every case; empty unless Good).
// Faults are reported as one line each on standard output.
ModSymbolsError parse_mod_symbols(std::span<const std::uint8_t> syms, std::span<const std::uint8_t> binary,
                                  const std::unordered_map<std::uint32_t, std::uint16_t>& sections_by_vrom,
                                  Context& out);
// The fault line the last parse_mod_symbols on this thread printed, without its newline; empty
// when it printed none (a fault that the error code says alone).
const std::string& last_mod_symbols_fault();

}  // namespace Zovigen
