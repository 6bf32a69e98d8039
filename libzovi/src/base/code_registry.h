// The contract of the translated game code: the translated-function signature, the code-section
// tables, the guest-address lookup used by indirect calls, the fault hooks, and the read-only
// services that the mod loader uses to find game functions and sections.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "libzovi/src/base/guest_memory.h"

// A translated function: guest memory and the caller's register record; arguments, results and the
// stack pointer travel in the record.
using TranslatedFunction = void(std::uint8_t* rdram, GuestContext* ctx);

// Marks a host function that mods may replace or hook: never inlined and (with GCC) never cloned
// or analysed across its calls, since a copy would bypass the jump written over its entry; 16-byte
// aligned so that 12-byte jump never reaches the next function. Clang makes no clones of a
// function it may not inline and has no such attribute, but it still leaves an argument the body
// never reads unset at the calls it sees, while the code jumped to reads every argument: the body
// starts with `hookable_arguments(rdram, ctx)`.
#if defined(__clang__)
#define ZOVI_HOOKABLE __attribute__((noinline, aligned(16)))
#else
#define ZOVI_HOOKABLE __attribute__((noinline, noipa, aligned(16)))
#endif

// Hands a hookable function's arguments to an empty asm statement, so every caller sets them.
inline void hookable_arguments(std::uint8_t* rdram, GuestContext* ctx) {
    asm volatile("" : : "r"(rdram), "r"(ctx) : "memory");
}

struct FunctionEntry {
    TranslatedFunction* function;
    std::uint32_t offset;  // guest address minus the section's vram
    std::uint32_t size;    // guest size in bytes; 0 marks a routine the runtime implements itself
};

struct CodeSection {
    std::uint32_t rom;
    std::uint32_t vram;
    std::uint32_t size;
    FunctionEntry* functions;
    std::uint64_t function_count;
    void* relocations;
    std::uint64_t relocation_count;
    std::uint64_t number;
};

static_assert(sizeof(FunctionEntry) == 16);
static_assert(offsetof(CodeSection, functions) == 16);
static_assert(offsetof(CodeSection, number) == 48);
static_assert(sizeof(CodeSection) == 56);

// Bound by name by translated code and native mod libraries.
extern "C" {
// The function registered at a guest address; ends the process when there is none.
TranslatedFunction* get_function(std::uint32_t address);
[[noreturn]] void switch_error(const char* function_name, std::uint32_t jump_address, std::uint32_t table_address);
[[noreturn]] void do_break(std::uint32_t address);
std::uint64_t cop0_status_read(GuestContext* ctx);
void cop0_status_write(GuestContext* ctx, std::uint64_t value);
}

// The lookup without the fatal path (diagnostics, game patches); null on a miss.
TranslatedFunction* find_guest_function(std::uint32_t address);

// Registers the game's section table, the total number of sections of its image and the span of
// always-loaded section numbers. Called once by the host shell before any game starts.
void register_code_sections(std::span<CodeSection> sections, std::size_t total_sections,
                            std::span<const std::uint32_t> section_numbers);

namespace zovi {

// Registers the always-loaded (static) sections of a game that has them, whose code bytes lie in
// `patch_data` at each section's rom offset. This game has none; tests register some.
void register_static_sections(std::span<CodeSection> sections, std::vector<std::uint8_t> patch_data);

// Function pointer from a name, for the plain base exports.
using BaseExportFunction = void*;
// A base export that also takes the calling mod's index.
using BaseExportWithModFunction = void(std::uint8_t* rdram, GuestContext* ctx, std::uint64_t mod_index);

// Rebuilds the per-game state: empties the address map, zeroes section_addresses, sorts the
// registered sections by rom and indexes them.
void init_sections();
void load_code_section(std::uint16_t position, std::uint32_t load_address);
// Loads every section lying wholly inside [rom, rom + size) at ram + (section rom - rom).
void load_overlays(std::uint32_t rom, std::uint32_t ram, std::uint32_t size);
// Enters or replaces the function at a guest address (mods' own and patched functions).
void register_guest_function(std::uint32_t address, TranslatedFunction* function);
void load_patch_data(std::uint8_t* rdram, std::uint32_t address);

// Registered sections, sorted by rom after init_sections.
std::span<CodeSection> get_code_sections();
// section_addresses: the guest address at which each section number is currently loaded.
std::uint32_t* get_section_addresses();
// The same addresses indexed by section position (the index of get_sections_by_rom and of the
// services below): what code of mods reads to find a game section.
std::uint32_t* get_section_addresses_by_position();
std::size_t get_total_sections();

// Services for the mod loader.
TranslatedFunction* get_section_function(std::uint16_t position, std::uint32_t offset);
TranslatedFunction* get_function_by_section_rom(std::uint32_t section_rom, std::uint32_t address);
bool get_section_function_entry(std::uint16_t position, std::uint32_t offset, FunctionEntry& out);
// 0xFFFFFFFF for a position out of range.
std::uint32_t get_section_address(std::uint16_t position);
std::pair<void*, std::uint64_t> get_section_relocs(std::uint16_t position);
const std::unordered_map<std::uint32_t, std::uint16_t>& get_sections_by_rom();

bool get_static_section_function_entry(std::uint16_t number, std::uint32_t offset, FunctionEntry& out);
const FunctionEntry* get_static_section_function_by_index(std::uint16_t number, std::uint64_t index);
std::uint32_t get_static_section_address(std::uint16_t number);
std::uint32_t get_static_section_rom(std::uint16_t number);
std::pair<void*, std::uint64_t> get_static_section_relocs(std::uint16_t number);
const std::unordered_map<std::uint32_t, std::uint16_t>& get_static_sections_by_rom();
// Function -> (static section number, function index); empty for this game.
std::unordered_map<TranslatedFunction*, std::pair<std::uint16_t, std::uint64_t>> build_static_function_map();

void register_base_export(const std::string& name, BaseExportFunction function);
void register_base_export_with_mod(const std::string& name, BaseExportWithModFunction* function);
BaseExportFunction find_base_export(const std::string& name);
BaseExportWithModFunction* find_base_export_with_mod(const std::string& name);
std::int32_t find_base_event_index(const std::string& name);
std::size_t get_base_event_count();
std::span<const std::uint8_t> get_patch_data();

// Tests only: forget every registration.
void reset_code_registry_for_tests();

}  // namespace zovi
