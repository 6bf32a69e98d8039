/*
 * Maps guest addresses to translated host functions for indirect calls and answers questions about
 * code sections from one process-wide registry. A section table is registered first; init_sections
 * then sorts it and empties the address map, and after that the load calls enter functions at the
 * addresses where their sections land. Loading relies on this order, because it finds sections by
 * position in the sorted table. Section tables are borrowed as spans, so the registering caller's
 * arrays are sorted in place and must stay alive while the registry is in use.
 */
#include "libzovi/src/base/code_registry.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct Registry {
    std::span<CodeSection> sections;
    // Counts the numbers in the whole image, so it may differ from sections.size(); it sizes
    // section_addresses.
    std::size_t total_sections = 0;
    std::span<const std::uint32_t> section_numbers;  // stored, never consulted
    // Indexed by CodeSection::number, which does not change when the table is sorted.
    std::vector<std::uint32_t> section_addresses;
    // The same load addresses by position in the sorted table: the index the mod loader's
    // services and the sections-by-ROM map use, so mod code reads it with that index.
    std::vector<std::uint32_t> addresses_by_position;
    // Holds static, loaded and individually registered functions together; a later entry at the
    // same address replaces the earlier one.
    std::unordered_map<std::uint32_t, TranslatedFunction*> functions_by_address;
    std::unordered_map<std::uint32_t, std::uint16_t> sections_by_rom;

    // Tables this game never fills (only register_static_sections does); their lookups come back
    // empty.
    std::span<CodeSection> static_sections;
    std::unordered_map<std::uint32_t, std::uint16_t> static_sections_by_rom;
    std::unordered_map<std::string, std::int32_t> base_events;
    std::unordered_map<std::uint32_t, TranslatedFunction*> absolute_functions;
    std::vector<std::uint8_t> patch_data;

    std::unordered_map<std::string, zovi::BaseExportFunction> base_exports;
    std::unordered_map<std::string, zovi::BaseExportWithModFunction*> base_exports_with_mod;
};

Registry& registry() {
    // Built on first use, so code that registers something during static initialisation finds a
    // ready registry.
    static Registry r;
    return r;
}

// _Exit runs no exit handlers or static destructors and need not flush stdio, so both streams are
// flushed first to keep the fault message.
[[noreturn]] void end_process() {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(1);
}

// A position value that selects the absolute functions instead of a section. The accompanying
// offset is then a full guest address within the inclusive range below.
constexpr std::uint16_t kAbsoluteSectionPosition = 0xFFFE;
constexpr std::uint32_t kAbsoluteStart = 0x8F000000;
constexpr std::uint32_t kAbsoluteEnd = 0x8FFFFFFF;

// Matches only the exact start of a function; an offset into its body gives null. The size check
// also rejects the huge values that result when a caller subtracts a larger vram from an address.
const FunctionEntry* find_entry(const CodeSection& section, std::uint32_t offset) {
    if (offset >= section.size) return nullptr;
    for (std::uint64_t i = 0; i < section.function_count; ++i) {
        if (section.functions[i].offset == offset) return &section.functions[i];
    }
    return nullptr;
}

}  // namespace

extern "C" TranslatedFunction* get_function(std::uint32_t address) {
    auto& map = registry().functions_by_address;
    auto it = map.find(address);
    if (it == map.end()) {
        std::fprintf(stderr, "Failed to find function at 0x%08X\n", address);
        // Translated code would jump to the result straight away, so a miss ends the process here
        // instead of returning null; find_guest_function is the variant that returns.
        end_process();
    }
    return it->second;
}

extern "C" void switch_error(const char* function_name, std::uint32_t jump_address, std::uint32_t table_address) {
    std::printf("Switch-case out of bounds in %s at 0x%08X for jump table at 0x%08X\n", function_name, jump_address,
                table_address);
    end_process();
}

extern "C" void do_break(std::uint32_t address) {
    std::fprintf(stderr, "Encountered break at original vram 0x%08X\n", address);
    end_process();
}

extern "C" std::uint64_t cop0_status_read(GuestContext* ctx) {
    // Sign-extends the 32-bit register to 64 bits: 0x80000000 reads as 0xFFFFFFFF80000000, while
    // 0x20000000 keeps its value.
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(ctx->status)));
}

extern "C" void cop0_status_write(GuestContext* ctx, std::uint64_t value) {
    const auto new_status = static_cast<std::uint32_t>(value);
    // XOR leaves just the bits that differ, so rewriting the current value passes through with no
    // effect.
    std::uint32_t changed = new_status ^ ctx->status;
    if ((changed & kStatusFR) != 0) {
        const bool fr = (new_status & kStatusFR) != 0;
        // The FR bit decides how odd-numbered float registers are reached, so their base pointer
        // and the mode flag must change together with it.
        set_odd_float_base(ctx, fr);
        ctx->float64_mode = fr ? 1 : 0;
        // FR has been dealt with, so it is removed; whatever remains is a change with no handling
        // and ends the process below.
        changed &= ~kStatusFR;
    }
    if (changed != 0) {
        std::printf("Unhandled status register bits changed: 0x%08X\n", changed);
        end_process();
    }
    ctx->status = new_status;
}

TranslatedFunction* find_guest_function(std::uint32_t address) {
    auto& map = registry().functions_by_address;
    auto it = map.find(address);
    return it == map.end() ? nullptr : it->second;
}

void register_code_sections(std::span<CodeSection> sections, std::size_t total_sections,
                            std::span<const std::uint32_t> section_numbers) {
    auto& r = registry();
    // Only records the spans. No address can be looked up from them until init_sections has run
    // and the sections are loaded.
    r.sections = sections;
    r.total_sections = total_sections;
    r.section_numbers = section_numbers;
}

namespace zovi {

void register_static_sections(std::span<CodeSection> sections, std::vector<std::uint8_t> patch_data) {
    auto& r = registry();
    r.static_sections = sections;
    r.static_sections_by_rom.clear();
    // Static sections are never sorted, so this index is the order in which the caller listed
    // them. Their functions enter the address map at the next init_sections.
    for (std::size_t i = 0; i < sections.size(); ++i) r.static_sections_by_rom[sections[i].rom] = static_cast<std::uint16_t>(i);
    r.patch_data = std::move(patch_data);
}

void init_sections() {
    auto& r = registry();
    // Also drops functions entered through register_guest_function, so those have to be registered
    // again after each init.
    r.functions_by_address.clear();
    r.section_addresses.assign(r.total_sections, 0);
    // Reorders the caller's own array. Every position used later refers to this order, and the
    // binary searches in load_overlays depend on it.
    std::sort(r.sections.begin(), r.sections.end(),
              [](const CodeSection& a, const CodeSection& b) { return a.rom < b.rom; });
    r.addresses_by_position.assign(r.sections.size(), 0);
    r.sections_by_rom.clear();
    std::size_t function_total = 0;
    for (std::size_t i = 0; i < r.sections.size(); ++i) {
        const CodeSection& s = r.sections[i];
        // Numbers at or beyond total_sections have no slot and are skipped; slots whose number no
        // section carries stay 0.
        if (s.number < r.section_addresses.size()) r.section_addresses[s.number] = s.vram;
        r.addresses_by_position[i] = s.vram;
        // If two sections share a rom address, the later position wins.
        r.sections_by_rom[s.rom] = static_cast<std::uint16_t>(i);
        function_total += s.function_count;
    }
    // Makes room for all functions at once, so loading overlays causes few or no rehashes.
    r.functions_by_address.reserve(function_total);
    // Static sections are entered at their own vram straight away, since no load call ever names
    // them.
    for (const CodeSection& s : r.static_sections) {
        for (std::uint64_t f = 0; f < s.function_count; ++f) {
            r.functions_by_address[s.vram + s.functions[f].offset] = s.functions[f].function;
        }
    }
}

void load_code_section(std::uint16_t position, std::uint32_t load_address) {
    auto& r = registry();
    if (position >= r.sections.size()) return;
    const CodeSection& s = r.sections[position];
    // Entries are added or replaced by address. Loading a section elsewhere does not remove the
    // entries from its previous place.
    for (std::uint64_t f = 0; f < s.function_count; ++f) {
        r.functions_by_address[load_address + s.functions[f].offset] = s.functions[f].function;
    }
    // The two tables record the same address under different indexes, section number and sorted
    // position, and must be updated together.
    if (s.number < r.section_addresses.size()) r.section_addresses[s.number] = load_address;
    if (position < r.addresses_by_position.size()) r.addresses_by_position[position] = load_address;
}

void load_overlays(std::uint32_t rom, std::uint32_t ram, std::uint32_t size) {
    auto& r = registry();
    const auto begin = r.sections.begin();
    const auto end = r.sections.end();
    // Computed in 64 bits so that a range ending near 4 GiB does not wrap to a small value.
    const std::uint64_t range_end = std::uint64_t{rom} + size;
    auto first = std::partition_point(begin, end, [&](const CodeSection& s) { return s.rom < rom; });
    // Finds the first section that ends past the range. For rom 0x1000 and size 0x300, with
    // sections at 0x1000 (size 0x100), 0x1100 (0x200) and 0x1300 (0x100), first is 0 and last is
    // 2, so the first two load, the second at ram + 0x100. The search needs section ends to ascend
    // as well, which holds when sections do not overlap in rom.
    auto last = std::partition_point(begin, end,
                                     [&](const CodeSection& s) { return std::uint64_t{s.rom} + s.size <= range_end; });
    // The test is `<` because last can lie before first: a range inside a single section starts
    // after that section's rom but ends before its end. The loop then does nothing.
    for (auto it = first; it < last; ++it) {
        load_code_section(static_cast<std::uint16_t>(it - begin), ram + (it->rom - rom));
    }
}

void register_guest_function(std::uint32_t address, TranslatedFunction* function) {
    registry().functions_by_address[address] = function;
}

void load_patch_data(std::uint8_t* rdram, std::uint32_t address) {
    const auto& blob = registry().patch_data;
    // Copies the whole blob in one piece, so the guest needs patch_data.size() bytes free from
    // `address` on.
    guest::copy_to_guest(rdram, address, blob.data(), blob.size());
}

std::span<CodeSection> get_code_sections() { return registry().sections; }
// This pointer and the next stay valid only until init_sections or a reset, which may reallocate
// the vectors.
std::uint32_t* get_section_addresses() { return registry().section_addresses.data(); }
std::uint32_t* get_section_addresses_by_position() { return registry().addresses_by_position.data(); }
std::size_t get_total_sections() { return registry().total_sections; }

TranslatedFunction* get_section_function(std::uint16_t position, std::uint32_t offset) {
    auto& r = registry();
    if (position < r.sections.size()) {
        const FunctionEntry* e = find_entry(r.sections[position], offset);
        return e != nullptr ? e->function : nullptr;
    }
    // For this one position, `offset` is not relative to a section but the complete guest address.
    if (position == kAbsoluteSectionPosition && offset >= kAbsoluteStart && offset <= kAbsoluteEnd) {
        auto it = r.absolute_functions.find(offset);
        return it == r.absolute_functions.end() ? nullptr : it->second;
    }
    return nullptr;
}

TranslatedFunction* get_function_by_section_rom(std::uint32_t section_rom, std::uint32_t address) {
    auto& r = registry();
    auto it = r.sections_by_rom.find(section_rom);
    if (it == r.sections_by_rom.end()) return nullptr;
    const CodeSection& s = r.sections[it->second];
    // `address` is relative to the section's registered vram, not to where it is loaded now. An
    // address below vram wraps: 0x80000FF0 - 0x80001000 = 0xFFFFFFF0, which find_entry rejects as
    // past the section's size.
    const FunctionEntry* e = find_entry(s, address - s.vram);
    return e != nullptr ? e->function : nullptr;
}

// Copies the entry, so the caller holds no pointer into the table; `out` is left untouched when
// the result is false.
bool get_section_function_entry(std::uint16_t position, std::uint32_t offset, FunctionEntry& out) {
    auto& r = registry();
    if (position >= r.sections.size()) return false;
    const FunctionEntry* e = find_entry(r.sections[position], offset);
    if (e == nullptr) return false;
    out = *e;
    return true;
}

std::uint32_t get_section_address(std::uint16_t position) {
    auto& r = registry();
    // Gives the vram from the section table, which loading does not change. The current load
    // address is in addresses_by_position.
    return position < r.sections.size() ? r.sections[position].vram : 0xFFFFFFFFu;
}

std::pair<void*, std::uint64_t> get_section_relocs(std::uint16_t position) {
    auto& r = registry();
    if (position >= r.sections.size()) return {nullptr, 0};
    return {r.sections[position].relocations, r.sections[position].relocation_count};
}

const std::unordered_map<std::uint32_t, std::uint16_t>& get_sections_by_rom() { return registry().sections_by_rom; }

bool get_static_section_function_entry(std::uint16_t number, std::uint32_t offset, FunctionEntry& out) {
    auto& r = registry();
    // `number` here is the place in the registered static span, not the CodeSection::number field.
    if (number >= r.static_sections.size()) return false;
    const FunctionEntry* e = find_entry(r.static_sections[number], offset);
    if (e == nullptr) return false;
    out = *e;
    return true;
}

const FunctionEntry* get_static_section_function_by_index(std::uint16_t number, std::uint64_t index) {
    auto& r = registry();
    // `index` counts entries in the section's function array and is not a guest offset. The
    // returned pointer leads into the caller's table.
    if (number >= r.static_sections.size() || index >= r.static_sections[number].function_count) return nullptr;
    return &r.static_sections[number].functions[index];
}

std::uint32_t get_static_section_address(std::uint16_t number) {
    auto& r = registry();
    return number < r.static_sections.size() ? r.static_sections[number].vram : 0xFFFFFFFFu;
}

std::uint32_t get_static_section_rom(std::uint16_t number) {
    auto& r = registry();
    return number < r.static_sections.size() ? r.static_sections[number].rom : 0xFFFFFFFFu;
}

std::pair<void*, std::uint64_t> get_static_section_relocs(std::uint16_t number) {
    auto& r = registry();
    if (number >= r.static_sections.size()) return {nullptr, 0};
    return {r.static_sections[number].relocations, r.static_sections[number].relocation_count};
}

const std::unordered_map<std::uint32_t, std::uint16_t>& get_static_sections_by_rom() {
    return registry().static_sections_by_rom;
}

// Works in two passes: collect every static function, then keep those that a regular section also
// lists. The match is by host function pointer, so guest addresses play no part.
std::unordered_map<TranslatedFunction*, std::pair<std::uint16_t, std::uint64_t>> build_static_function_map() {
    auto& r = registry();
    std::unordered_map<TranslatedFunction*, std::pair<std::uint16_t, std::uint64_t>> statics;
    for (std::size_t n = 0; n < r.static_sections.size(); ++n) {
        const CodeSection& s = r.static_sections[n];
        for (std::uint64_t f = 0; f < s.function_count; ++f) {
            // try_emplace keeps the first place found when the same function appears in several
            // static entries.
            statics.try_emplace(s.functions[f].function, static_cast<std::uint16_t>(n), f);
        }
    }
    std::unordered_map<TranslatedFunction*, std::pair<std::uint16_t, std::uint64_t>> result;
    if (statics.empty()) return result;
    for (const CodeSection& s : r.sections) {
        for (std::uint64_t f = 0; f < s.function_count; ++f) {
            auto it = statics.find(s.functions[f].function);
            if (it != statics.end()) result.try_emplace(it->first, it->second);
        }
    }
    return result;
}

void register_base_export(const std::string& name, BaseExportFunction function) {
    // The first registration of a name stays and later ones are ignored, the opposite of
    // register_guest_function.
    registry().base_exports.try_emplace(name, function);
}

void register_base_export_with_mod(const std::string& name, BaseExportWithModFunction* function) {
    registry().base_exports_with_mod.try_emplace(name, function);
}

BaseExportFunction find_base_export(const std::string& name) {
    auto& m = registry().base_exports;
    auto it = m.find(name);
    return it == m.end() ? nullptr : it->second;
}

BaseExportWithModFunction* find_base_export_with_mod(const std::string& name) {
    auto& m = registry().base_exports_with_mod;
    auto it = m.find(name);
    return it == m.end() ? nullptr : it->second;
}

std::int32_t find_base_event_index(const std::string& name) {
    auto& m = registry().base_events;
    auto it = m.find(name);
    // -1 marks an unknown name, since 0 can be a real index.
    return it == m.end() ? -1 : it->second;
}

std::size_t get_base_event_count() { return registry().base_events.size(); }

// A view into the registry's own buffer, valid until static sections are registered again or the
// registry is reset.
std::span<const std::uint8_t> get_patch_data() { return registry().patch_data; }

// Assigns into the existing object, so registry() keeps returning the same address, but spans and
// pointers taken from its tables earlier must not be used afterwards.
void reset_code_registry_for_tests() { registry() = Registry{}; }

}  // namespace zovi
