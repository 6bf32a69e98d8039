/*
 * Reads a linked MIPS ELF and rebuilds it as a mod's section data and symbol file. Elf checks the
 * header and gives access to sections, symbols and big-endian words; convert_elf does the rest in
 * one pass over sections, functions, imports, relocations and options. The order matters, because
 * later steps look up the section, function and import numbers that earlier ones assign.
 * Relocation targets are recovered from the already linked words and then expressed as an offset
 * in a section or an index in a list. Input that cannot be expressed this way throws
 * std::runtime_error.
 */
#include "translator/tests/tools/elf_converter.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <stdexcept>

#include "translator/tests/tools/mod_file_writer.h"

namespace zovi::modtools {

namespace {

constexpr std::uint32_t kShtProgbits = 1, kShtSymtab = 2, kShtRela = 4, kShtNobits = 8, kShtRel = 9;
constexpr std::uint32_t kShfAlloc = 2;
constexpr std::uint16_t kShnUndef = 0, kShnAbs = 0xFFF1;
// Relocation types outside this set make convert_elf throw as soon as a loaded section uses one.
constexpr std::uint32_t kRNone = 0, kR32 = 2, kR26 = 4, kRHi16 = 5, kRLo16 = 6, kRPc16 = 10;

// Holds a reference to the caller's bytes, not a copy, so the vector must outlive the object.
class Elf {
public:
    explicit Elf(const std::vector<std::uint8_t>& bytes) : b_(bytes) {
        if (b_.size() < 52 || b_[0] != 0x7F || b_[1] != 'E' || b_[2] != 'L' || b_[3] != 'F')
            throw std::runtime_error("not an ELF file");
        if (b_[4] != 1 || b_[5] != 2) throw std::runtime_error("not a 32-bit big-endian ELF file");
        if (u16(18) != 8) throw std::runtime_error("not a MIPS ELF file");
        // Fixed positions in the ELF32 header: the section table offset is at 32, its entry size
        // at 46, its entry count at 48 and the index of the name table at 50.
        const std::uint32_t shoff = u32(32);
        const std::uint16_t shentsize = u16(46), shnum = u16(48);
        if (shentsize != 40) throw std::runtime_error("unexpected section header size");
        need(shoff, std::uint64_t{shnum} * 40);
        for (std::uint16_t i = 0; i < shnum; ++i) {
            const std::size_t h = shoff + std::size_t{i} * 40;
            // Takes the first eight of the ten header words; alignment and entry size are not
            // used. The name stays empty until the loop below.
            Section s{u32(h), u32(h + 4), u32(h + 8), u32(h + 12), u32(h + 16), u32(h + 20), u32(h + 24), u32(h + 28)};
            // A NOBITS section takes up no file bytes, so its size may rightly exceed what the
            // file holds.
            if (s.type != kShtNobits) need(s.offset, s.size);
            sections.push_back(s);
        }
        const std::uint16_t shstrndx = u16(50);
        if (shstrndx >= sections.size()) throw std::runtime_error("bad section name table");
        // Names need a second pass because the name table is itself a section and can come after
        // the ones it names.
        for (auto& s : sections) s.name = string_at(sections[shstrndx], s.name_offset);
    }

    struct Section {
        std::uint32_t name_offset, type, flags, addr, offset, size, link, info;
        std::string name;
    };
    struct Symbol {
        std::string name;
        std::uint32_t value, size;
        std::uint8_t info;
        std::uint16_t shndx;
    };

    std::uint32_t u32(std::size_t at) const {
        need(at, 4);
        return std::uint32_t{b_[at]} << 24 | std::uint32_t{b_[at + 1]} << 16 | std::uint32_t{b_[at + 2]} << 8 | b_[at + 3];
    }
    std::uint16_t u16(std::size_t at) const {
        need(at, 2);
        return static_cast<std::uint16_t>(b_[at] << 8 | b_[at + 1]);
    }
    // The string ends at a zero byte or at the end of the table. In a table holding a zero byte
    // and then "main", offset 1 gives "main" and offset 3 gives "in". An empty table throws even
    // for offset 0.
    std::string string_at(const Section& table, std::uint32_t offset) const {
        if (offset >= table.size) throw std::runtime_error("bad string offset");
        std::string s;
        for (std::size_t at = table.offset + offset; at < std::size_t{table.offset} + table.size && b_[at]; ++at)
            s.push_back(static_cast<char>(b_[at]));
        return s;
    }
    // Uses the first symbol table found. Entries stay in file order, including the unnamed first
    // one, because relocations refer to symbols by position.
    std::vector<Symbol> symbols() const {
        std::vector<Symbol> out;
        for (const auto& s : sections) {
            if (s.type != kShtSymtab) continue;
            if (s.link >= sections.size()) throw std::runtime_error("bad symbol string table");
            for (std::uint32_t at = s.offset; at + 16 <= s.offset + s.size; at += 16)
                out.push_back(Symbol{string_at(sections[s.link], u32(at)), u32(at + 4), u32(at + 8), b_[at + 12],
                                     u16(at + 14)});
            return out;
        }
        throw std::runtime_error("no symbol table");
    }
    const std::uint8_t* data() const { return b_.data(); }

    std::vector<Section> sections;

private:
    // The 64-bit parameters keep the sum of two 32-bit file values from wrapping around the size
    // check.
    void need(std::uint64_t at, std::uint64_t size) const {
        if (at + size > b_.size()) throw std::runtime_error("ELF file is truncated");
    }
    const std::vector<std::uint8_t>& b_;
};

std::string hex(std::uint32_t value) {
    char text[11];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// Returns the list's size when the name is absent; callers test for that value. With duplicates
// the first one wins.
std::uint32_t find_index(const std::vector<std::string>& list, const std::string& name) {
    auto it = std::find(list.begin(), list.end(), name);
    return static_cast<std::uint32_t>(it - list.begin());
}

}  // namespace

ModFiles convert_elf(const std::vector<std::uint8_t>& bytes, const ElfConversionOptions& options) {
    const Elf elf(bytes);
    const auto symbols = elf.symbols();

    // Loaded sections in address order become the mod's sections.
    std::vector<std::uint16_t> order;
    for (std::uint16_t i = 0; i < elf.sections.size(); ++i) {
        const auto& s = elf.sections[i];
        // Sections that take no memory at run time, such as symbol tables, are left out, and so
        // are empty ones. They get no entry in mod_index, so later steps treat them as unloaded.
        if ((s.flags & kShfAlloc) && s.size > 0 && (s.type == kShtProgbits || s.type == kShtNobits)) order.push_back(i);
    }
    std::sort(order.begin(), order.end(),
              [&](std::uint16_t a, std::uint16_t b) { return elf.sections[a].addr < elf.sections[b].addr; });
    std::map<std::uint16_t, std::uint32_t> mod_index;
    ModSymbols mod;
    ModFiles out;
    for (std::uint16_t elf_index : order) {
        const auto& s = elf.sections[elf_index];
        // Data starts at a multiple of 16 in the binary: after 0x25 bytes, three... padding brings
        // the next section to 0x30. A NOBITS section records an offset too but adds no bytes of
        // its own.
        SectionRecord record;
        while (out.binary.size() % 16) out.binary.push_back(0);
        record.image_offset = static_cast<std::uint32_t>(out.binary.size());
        record.link_address = s.addr;
        if (s.type == kShtNobits) {
            record.bss_size = s.size;
        } else {
            record.size = s.size;
            out.binary.insert(out.binary.end(), elf.data() + s.offset, elf.data() + s.offset + s.size);
        }
        // ELF and mod section numbers differ after filtering and sorting, so symbols and
        // relocations have to go through this map.
        mod_index[elf_index] = static_cast<std::uint32_t>(mod.sections.size());
        mod.sections.push_back(record);
    }

    // Functions, in address order within each section; aliases at one address count once.
    std::vector<std::string> function_names;
    struct FunctionSymbol {
        std::uint32_t address, size, section;
        std::string name;
        bool global;
    };
    std::vector<FunctionSymbol> functions;
    for (const auto& sym : symbols) {
        // The low four bits of info are the symbol type, 2 being a function, and the high four are
        // the binding, 0 being local. Functions without a size are skipped because their extent is
        // unknown.
        if ((sym.info & 0xF) != 2 || sym.size == 0) continue;
        auto section = mod_index.find(sym.shndx);
        if (section == mod_index.end()) continue;
        if (sym.size % 4 || sym.value % 4) throw std::runtime_error("function " + sym.name + " is not word-aligned");
        functions.push_back({sym.value, sym.size, section->second, sym.name, (sym.info >> 4) != 0});
    }
    std::sort(functions.begin(), functions.end(), [](const auto& a, const auto& b) {
        return a.section != b.section ? a.section < b.section : a.address < b.address;
    });
    // Sorting has put aliases next to each other, which unique needs. Only the surviving name can
    // be exported or named in the options, and std::sort does not fix which alias comes first.
    functions.erase(std::unique(functions.begin(), functions.end(),
                                [](const auto& a, const auto& b) { return a.address == b.address; }),
                    functions.end());
    for (const auto& f : functions) {
        // Function numbers run on across sections: if section 0 has three functions, the first one
        // of section 1 is number 3. The sort by section keeps this in step with the order in which
        // the records are stored.
        const std::uint32_t index = static_cast<std::uint32_t>(function_names.size());
        mod.sections[f.section].functions.push_back({f.address - mod.sections[f.section].link_address, f.size});
        function_names.push_back(f.name);
        out.functions.emplace_back(f.name, f.address);
        if (f.global) mod.exports.push_back({f.name, index});
    }

    // Imports and dependencies.
    std::vector<std::string> import_names;
    for (const auto& [dependency, name] : options.imports) {
        // An absent dependency yields the list's size, which is just the index that push_back then
        // gives it.
        std::uint32_t dep = find_index(mod.dependencies, dependency);
        if (dep == mod.dependencies.size()) mod.dependencies.push_back(dependency);
        mod.imports.push_back({name, dep});
        // Kept parallel to mod.imports, so a position found here by name is the import's index.
        import_names.push_back(name);
    }
    mod.events = options.events;

    // Relocations of the code and data.
    for (const auto& rel : elf.sections) {
        // The code below takes targets from the section's words, whereas RELA entries carry an
        // addend of their own that would be lost.
        if (rel.type == kShtRela) throw std::runtime_error("RELA relocations are not supported");
        if (rel.type != kShtRel) continue;
        // A relocation section's info field is the index of the section it patches. Those for
        // unloaded sections, debug data for instance, are passed over.
        auto target = mod_index.find(static_cast<std::uint16_t>(rel.info));
        if (target == mod_index.end()) continue;
        SectionRecord& section = mod.sections[target->second];
        const auto& elf_section = elf.sections[rel.info];
        struct Entry {
            std::uint32_t offset, type, symbol;
        };
        std::vector<Entry> entries;
        for (std::uint32_t at = rel.offset; at + 8 <= rel.offset + rel.size; at += 8) {
            const std::uint32_t info = elf.u32(at + 4);
            // The low byte of info is the type and the rest the symbol number: 0x00000305 is type
            // 5 for symbol 3.
            entries.push_back({elf.u32(at), info & 0xFF, info >> 8});
        }
        // Pairs are found in address order (the assembler may list a HI16 after its LO16s).
        std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.offset < b.offset; });
        // Offsets in a linked file are addresses, so this maps one back to its place in the file
        // and refuses words that reach past the section.
        auto word_at = [&](std::uint32_t address) {
            if (address < elf_section.addr || address + 4 > elf_section.addr + elf_section.size)
                throw std::runtime_error("relocation outside its section");
            return elf.u32(elf_section.offset + (address - elf_section.addr));
        };
        for (std::size_t n = 0; n < entries.size(); ++n) {
            const Entry& e = entries[n];
            // A PC-relative branch inside a section keeps its distance wherever the section is
            // placed, so it needs no record.
            if (e.type == kRNone || e.type == kRPc16) continue;
            if (e.type != kR32 && e.type != kR26 && e.type != kRHi16 && e.type != kRLo16)
                throw std::runtime_error("unsupported relocation type " + std::to_string(e.type));
            if (e.symbol >= symbols.size()) throw std::runtime_error("relocation names no symbol");
            const auto& sym = symbols[e.symbol];
            const std::uint32_t word = word_at(e.offset);
            std::uint32_t address = 0;
            if (e.type == kR32) {
                address = word;
            } else if (e.type == kR26) {
                // A jump keeps the upper bits of its own address; a jump to an absolute symbol (a
                // game function) may cross into another 256 MiB region, so those come from the
                // symbol.
                const std::uint32_t region = sym.shndx == kShnAbs ? sym.value : e.offset + 4;
                // The low 26 bits count words: 0x0C000400 in region 0x80000000 gives 0x400 * 4, so
                // the target is 0x80001000.
                address = (region & 0xF0000000u) | ((word & 0x03FFFFFFu) << 2);
            } else {
                // The pair's other half: the next LO16 of a HI16, the last HI16 before a LO16.
                std::optional<std::uint32_t> hi, lo;
                // A partner must name the same symbol, as halves for different symbols can be
                // interleaved. Several HI16 entries may share one LO16, since a match is not used
                // up.
                if (e.type == kRHi16) {
                    hi = word & 0xFFFF;
                    for (std::size_t k = n + 1; k < entries.size() && !lo; ++k)
                        if (entries[k].type == kRLo16 && entries[k].symbol == e.symbol) lo = word_at(entries[k].offset) & 0xFFFF;
                } else {
                    lo = word & 0xFFFF;
                    // Testing k before lowering it lets the backward search stop at entry 0
                    // without the unsigned index wrapping.
                    for (std::size_t k = n; k-- > 0 && !hi;)
                        if (entries[k].type == kRHi16 && entries[k].symbol == e.symbol) hi = word_at(entries[k].offset) & 0xFFFF;
                }
                if (!hi || !lo) throw std::runtime_error("unpaired HI16/LO16 relocation at " + std::to_string(e.offset));
                // The low half is signed, so the high half was rounded up to make up for it:
                // 0x8001 and 0x8000 give 0x80010000 - 0x8000 = 0x80008000.
                address = (*hi << 16) + static_cast<std::uint32_t>(static_cast<std::int16_t>(*lo));
            }
            RelocRecord record;
            record.offset = e.offset - elf_section.addr;
            record.type = e.type;
            // An undefined symbol is recorded by its list index alone; the address computed above
            // is not used. Imports are searched first, so a name in both lists counts as an
            // import.
            if (sym.shndx == kShnUndef) {
                const std::uint32_t import = find_index(import_names, sym.name);
                const std::uint32_t event = find_index(options.events, sym.name);
                if (import < import_names.size()) {
                    record.target = 0xFFFFFFFEu;
                    record.value = import;
                } else if (event < options.events.size()) {
                    record.target = 0xFFFFFFFDu;
                    record.value = event;
                } else {
                    throw std::runtime_error("undefined symbol " + sym.name + " is neither an import nor an event");
                }
            } else if (sym.shndx == kShnAbs) {
                // The first matching section wins. Subtracting avoids an overflow of vram + size:
                // with vram 0x80001000 and size 0x100, address 0x80001100 gives 0x100 and is
                // already outside.
                auto game = std::find_if(options.game_sections.begin(), options.game_sections.end(), [&](const GameSection& g) {
                    return address >= g.vram && address - g.vram < g.size;
                });
                if (game == options.game_sections.end()) {
                    // A fixed address outside the game's code (a game variable): the linked word
                    // already holds it. A call has to name a function of a game code section.
                    if (e.type == kR26)
                        throw std::runtime_error("call to " + sym.name + " at " + hex(address) +
                                                 " lies in no game code section (give it with --game-section)");
                    continue;
                }
                record.target = game->rom;
                record.value = address - game->vram;
            } else {
                auto own = mod_index.find(sym.shndx);
                if (own == mod_index.end()) throw std::runtime_error("relocation against an unloaded section");
                // The top bit marks a section of the mod itself, with its mod index below. The
                // value comes from the linked address and not from the symbol, so an offset added
                // to the symbol is included.
                record.target = 0x80000000u | own->second;
                record.value = address - elf.sections[sym.shndx].addr;
            }
            section.relocs.push_back(record);
        }
        // More than one relocation section can patch the same target, so the combined list is
        // sorted again. Records at equal offsets keep their order.
        std::stable_sort(section.relocs.begin(), section.relocs.end(),
                         [](const RelocRecord& a, const RelocRecord& b) { return a.offset < b.offset; });
    }

    // Turns a name from the options into a function number, and throws on an unknown name so that
    // no record points past the list.
    auto function_index = [&](const std::string& name) {
        std::uint32_t index = find_index(function_names, name);
        if (index == function_names.size()) throw std::runtime_error("no function named " + name);
        return index;
    };
    for (const auto& r : options.replacements)
        mod.replacements.push_back({function_index(r.function), r.section_rom, r.function_vram, r.flags});
    for (const auto& h : options.hooks)
        mod.hooks.push_back({function_index(h.function), h.section_rom, h.function_vram, h.flags});
    // A callback may bring in a dependency that no import mentioned. Events are shared by name and
    // dependency together: two callbacks for the same event of one mod use one entry, while the
    // same event name in another mod gets its own.
    for (const auto& c : options.callbacks) {
        std::uint32_t dep = find_index(mod.dependencies, c.dependency);
        if (dep == mod.dependencies.size()) mod.dependencies.push_back(c.dependency);
        std::uint32_t event = 0;
        while (event < mod.dependency_events.size() &&
               !(mod.dependency_events[event].name == c.event && mod.dependency_events[event].index == dep))
            ++event;
        if (event == mod.dependency_events.size()) mod.dependency_events.push_back({c.event, dep});
        mod.callbacks.push_back({event, function_index(c.function)});
    }
    out.symbols = write_mod_symbols(mod);
    return out;
}

}  // namespace zovi::modtools
