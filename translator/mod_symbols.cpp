/*
 * Turns a binary mod symbol file, and the code image it describes, into a filled Context.
 * parse_mod_symbols checks the magic and version, then hands one Reader to parse_body, which walks
 * the symbol file front to back and notes where each function's words lie; only after that
 * succeeds are the words copied from the image. Names are slices of one string block, and later
 * tables index into lists that earlier ones built, so the table order is fixed. Each failure
 * leaves the Context empty and returns an error code, with the text of some failures kept for
 * last_mod_symbols_fault.
 */
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/printf_format.h"
#include "translator/context.h"

namespace Zovigen {

namespace {

// One copy per thread, so parses on different threads don't overwrite each other's message. It is
// cleared when a parse starts and stays empty for failures that have no text, such as a wrong
// magic.
thread_local std::string g_last_fault;

// Prints one fault line on standard output and keeps it (without its newline) for the caller.
ZOVI_PRINTF_FORMAT(1, 2) void fault(const char* format, ...) {
    // vsnprintf cuts the text to 255 characters plus the terminator, which bounds messages that
    // quote names from the file.
    char line[256];
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::fputs(line, stdout);
    g_last_fault = line;
    if (!g_last_fault.empty() && g_last_fault.back() == '\n') g_last_fault.pop_back();
}

// Twelve bytes of magic and version, then ten 32-bit words (nine counts and the string size): 12 +
// 10 * 4 = 52.
constexpr std::size_t kHeaderSize = 52;
// Seven words: flags, image offset, link address, size, bss size, function count and reloc count.
constexpr std::size_t kSectionHeaderSize = 28;
constexpr std::size_t kFunctionRecordSize = 8;
// Four words: offset, type, value and target.
constexpr std::size_t kRelocRecordSize = 16;

// Reads the symbol bytes through a cursor that starts at 0. Reads and skips don't check bounds, so
// callers must ask has first. That also keeps the cursor within the data; past the end, remaining
// would wrap to a huge value.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> data) : data_(data) {}

    std::size_t cursor() const { return cursor_; }
    std::size_t remaining() const { return data_.size() - cursor_; }
    // Whether `count` records of `size` bytes follow the cursor (no overflow for any count).
    bool has(std::uint64_t count, std::size_t size) const {
        // Dividing the space replaces multiplying the count; size must not be zero. With 30 bytes
        // left and 12-byte records, 30 / 12 = 2, so a count of 3 is refused.
        return count <= remaining() / size;
    }
    std::uint32_t word_at(std::size_t offset) const {
        // Builds a little-endian word byte by byte, so neither the host's byte order nor the
        // alignment of offset matters: bytes 01 02 00 00 give 0x0201. The cursor stays where it
        // is.
        return std::uint32_t{data_[offset]} | std::uint32_t{data_[offset + 1]} << 8 |
               std::uint32_t{data_[offset + 2]} << 16 | std::uint32_t{data_[offset + 3]} << 24;
    }
    std::uint32_t next() {
        std::uint32_t v = word_at(cursor_);
        cursor_ += 4;
        return v;
    }
    void skip(std::size_t bytes) { cursor_ += bytes; }

private:
    std::span<const std::uint8_t> data_;
    std::size_t cursor_ = 0;
};

// A view of the string block inside the symbol data. It owns nothing, so the data must outlive it.
struct Names {
    const std::uint8_t* data;
    std::size_t size;
    bool contains(std::uint32_t start, std::uint32_t length) const {
        // The sum is taken in 64 bits because both values come from the file: 0xFFFFFFFF + 2 would
        // wrap to 1 in 32 bits and pass. An empty name at the very end of the block is accepted.
        return std::uint64_t{start} + length <= size;
    }
    std::string get(std::uint32_t start, std::uint32_t length) const {
        // Copies exactly length bytes, so names need no terminator in the block. contains must
        // have accepted the same pair first.
        return std::string(reinterpret_cast<const char*>(data) + start, length);
    }
};

// Where a function's words lie in the image; the words are allocated only once the image is
// known to hold them.
struct FunctionExtent {
    // 64 bits wide so that the sum of two 32-bit file values keeps its carry until it is compared
    // with the image size.
    std::uint64_t offset;
    std::uint32_t size;
};

// Reads everything after the version word in file order: counts, string block, sections with their
// functions and relocs, then the eight remaining tables. extents gets one entry per function, at
// the same index as in out.functions. When it returns false, out may be partly filled and the
// caller must discard it.
bool parse_body(Reader& r, std::span<const std::uint8_t> syms,
                const std::unordered_map<std::uint32_t, std::uint16_t>& sections_by_vrom, Context& out,
                std::vector<FunctionExtent>& extents) {
    // The header reads below don't check bounds, so the whole header has to be present before the
    // first one.
    if (syms.size() < kHeaderSize) return false;
    // The caller examined the magic and version without moving the cursor, so they are stepped
    // over here.
    r.skip(12);
    const std::uint32_t num_sections = r.next();
    const std::uint32_t num_dependencies = r.next();
    const std::uint32_t num_imports = r.next();
    const std::uint32_t num_dependency_events = r.next();
    const std::uint32_t num_replacements = r.next();
    const std::uint32_t num_exports = r.next();
    const std::uint32_t num_callbacks = r.next();
    const std::uint32_t num_events = r.next();
    const std::uint32_t num_hooks = r.next();
    const std::uint32_t string_size = r.next();
    if (string_size % 4 != 0) {
        fault("String data size of %zu is not a multiple of 4\n", static_cast<std::size_t>(string_size));
        return false;
    }
    if (!r.has(string_size, 1)) return false;
    // Must be taken before the skip, while the cursor still marks the start of the string block.
    const Names names{syms.data() + r.cursor(), string_size};
    r.skip(string_size);

    // Every count must fit in the bytes that are left before anything is sized from it.
    struct Table {
        std::uint32_t count;
        std::size_t record;
        const char* message;
    };
    // Rows follow the file's order, and the checks further down pick their message by position, so
    // tables[1] must stay dependencies and tables[8] hooks. The section row has no message, so
    // that failure leaves no text.
    const Table tables[] = {
        {num_sections, kSectionHeaderSize, nullptr},
        {num_dependencies, 12, "Failed to read dependencies (count: %zu)\n"},
        {num_imports, 12, "Failed to read imports (count: %zu)\n"},
        {num_dependency_events, 12, "Failed to read dependency events (count: %zu)\n"},
        {num_replacements, 16, "Failed to read replacements (count: %zu)\n"},
        {num_exports, 12, "Failed to read exports (count: %zu)\n"},
        {num_callbacks, 8, "Failed to read callbacks (count: %zu)\n"},
        {num_events, 8, "Failed to read events (count: %zu)\n"},
        {num_hooks, 16, "Failed to read hooks (count: %zu)\n"},
    };
    // Each table is measured alone against the same remaining bytes, which bounds the allocations
    // below but doesn't prove that all tables fit together. With 100 bytes left, 8 imports (96
    // bytes) and 8 exports (96 bytes) both pass here; the check made at each table catches the
    // shortage.
    for (const Table& t : tables) {
        if (!r.has(t.count, t.record)) {
            if (t.message) fault(t.message, static_cast<std::size_t>(t.count));
            return false;
        }
    }

    // Lists that are filled by index are resized; those that grow by push_back are only reserved.
    out.sections.resize(num_sections);
    out.dependencies_by_name.reserve(num_dependencies);
    out.import_symbols.reserve(num_imports);
    out.dependency_events.reserve(num_dependency_events);
    out.replacements.resize(num_replacements);
    out.exported_functions.resize(num_exports);
    out.callbacks.reserve(num_callbacks);
    out.event_symbols.reserve(num_events);
    out.hooks.reserve(num_hooks);

    for (std::size_t i = 0; i < num_sections; ++i) {
        // The first check counted section headers alone, but each header is followed by its own
        // function and reloc records, which use up some of that space.
        if (!r.has(1, kSectionHeaderSize)) return false;
        Section& section = out.sections[i];
        const std::uint32_t flags = r.next();
        section.image_offset = r.next();
        section.link_address = r.next();
        section.size = r.next();
        section.bss_size = r.next();
        const std::uint32_t num_funcs = r.next();
        const std::uint32_t num_relocs = r.next();
        section.name = "mod_section_" + std::to_string(i);
        section.relocatable = true;
        section.fixed_address = (flags & 1u) != 0;
        section.globally_loaded = (flags & 2u) != 0;
        // Bits 0 and 1 of flags must agree: values 0 and 3 pass, 1 is refused here and 2 just
        // below.
        if (section.fixed_address && !section.globally_loaded) {
            fault("Fixed address sections that aren't globally loaded aren't currently supported\n");
            return false;
        }
        if (section.globally_loaded && !section.fixed_address) {
            fault("A globally loaded section must have a fixed address\n");
            return false;
        }
        if (!r.has(num_funcs, kFunctionRecordSize)) {
            fault("Failed to read funcs (count: %d)\n", static_cast<int>(num_funcs));
            return false;
        }
        // Function records are stepped over and read later by position, so that the reloc count
        // behind them is checked before any list grows.
        const std::size_t funcs_at = r.cursor();
        r.skip(std::size_t{num_funcs} * kFunctionRecordSize);
        if (!r.has(num_relocs, kRelocRecordSize)) {
            fault("Failed to read relocs (count: %d)\n", static_cast<int>(num_relocs));
            return false;
        }
        // All sections share one function list. If section 0 has 3 functions, function 1 of
        // section 1 lands at 3 + 1 = 4, and the function indexes in later tables count the same
        // way.
        const std::size_t first_function = out.functions.size();
        out.functions.resize(first_function + num_funcs);
        extents.resize(first_function + num_funcs);
        section.relocs.resize(num_relocs);

        for (std::size_t j = 0; j < num_funcs; ++j) {
            const std::uint32_t offset = r.word_at(funcs_at + j * kFunctionRecordSize);
            const std::uint32_t size = r.word_at(funcs_at + j * kFunctionRecordSize + 4);
            // Widened before adding: 0xFFFFFFFC + 8 gives 0x100000004 here, where a 32-bit sum
            // would wrap to 4 and look like a valid place in the image.
            const std::uint64_t file_offset = std::uint64_t{offset} + section.image_offset;
            if (file_offset % 4 != 0) {
                fault("Function %zu in section %zu file offset is not a multiple of 4\n", j, i);
                return false;
            }
            // The size is later divided by 4 to get the word count, so a remainder would drop
            // bytes.
            if (size % 4 != 0) {
                fault("Function %zu in section %zu size is not a multiple of 4\n", j, i);
                return false;
            }
            const std::size_t index = first_function + j;
            Function& f = out.functions[index];
            f.address = section.link_address + offset;
            f.image_offset = static_cast<std::uint32_t>(file_offset);
            f.section_index = static_cast<std::uint16_t>(i);
            extents[index] = FunctionExtent{file_offset, size};
            // Functions can share an address, so each address keeps a list of indexes instead of
            // one.
            out.functions_by_address[f.address].push_back(index);
        }

        for (std::size_t k = 0; k < num_relocs; ++k) {
            Reloc& reloc = section.relocs[k];
            // The cursor already stands on the first reloc, because the function records were
            // skipped above.
            const std::uint32_t offset = r.next();
            const std::uint32_t type = r.next();
            const std::uint32_t value = r.next();
            const std::uint32_t target = r.next();
            reloc.address = section.link_address + offset;
            reloc.type = static_cast<std::uint8_t>(type);
            // Both markers have the top bit set, so they must be tested before the local case
            // below. Here value is the index of a symbol, not an offset into a section.
            if (target == 0xFFFFFFFEu || target == 0xFFFFFFFDu) {
                reloc.target_section = target == 0xFFFFFFFEu ? import_section_index : event_section_index;
                reloc.symbol_index = value;
                reloc.target_section_offset = 0;
                reloc.reference_symbol = true;
            } else if (target & 0x80000000u) {
                // The low 16 bits number a section of this same file: 0x80000002 means section 2.
                const std::uint16_t local = static_cast<std::uint16_t>(target);
                if (local >= num_sections) {
                    fault("Reloc %zu in section %zu references local section %u, but only %zu exist\n", k, i,
                                static_cast<unsigned>(local), static_cast<std::size_t>(num_sections));
                    return false;
                }
                reloc.target_section = local;
                reloc.target_section_offset = value;
                reloc.symbol_index = 0;
                reloc.reference_symbol = false;
            } else {
                // With the top bit clear, target is a key into the caller's map, so the reloc
                // points at a section outside this file and is marked as a reference.
                auto found = sections_by_vrom.find(target);
                if (found == sections_by_vrom.end()) {
                    fault("Reloc %zu in section %zu has a target section vrom (%08X) that doesn't match any "
                                "original section\n",
                                k, i, target);
                    return false;
                }
                reloc.target_section = found->second;
                reloc.target_section_offset = value;
                reloc.symbol_index = 0;
                reloc.reference_symbol = true;
            }
        }
    }

    // Repeats the size check with the cursor at the table's real start, so the unchecked reads in
    // the loop after it stay in bounds.
    auto check = [&](std::uint32_t count, std::size_t record, const char* message) {
        if (!r.has(count, record)) {
            fault(message, static_cast<std::size_t>(count));
            return false;
        }
        return true;
    };

    if (!check(num_dependencies, 12, tables[1].message)) return false;
    for (std::size_t n = 0; n < num_dependencies; ++n) {
        // Steps over the record's first word, so that the name start comes next.
        r.next();
        const std::uint32_t start = r.next(), size = r.next();
        if (!names.contains(start, size)) {
            fault("Dependency %zu has a name start of %u and size of %u, which extend beyond the string "
                        "data's total size of %zu\n",
                        n, start, size, names.size);
            return false;
        }
        std::string name = names.get(start, size);
        // A repeated name adds nothing and takes no index: names A, A, B leave B at index 1.
        // Imports and dependency events below refer to this shortened list.
        if (out.dependencies_by_name.contains(name)) continue;
        // The index is the list's size before the push, and the key must be copied from name
        // before name is moved.
        out.dependencies_by_name.emplace(name, out.dependencies.size());
        out.dependencies.push_back(std::move(name));
        // Both lists of maps grow with the dependencies, so an index checked against
        // dependencies.size() is valid in them too.
        out.dependency_events_by_name.resize(out.dependencies.size());
        out.imports_by_name.resize(out.dependencies.size());
    }

    if (!check(num_imports, 12, tables[2].message)) return false;
    for (std::size_t n = 0; n < num_imports; ++n) {
        const std::uint32_t start = r.next(), size = r.next(), dependency = r.next();
        if (!names.contains(start, size)) {
            fault("Import %zu has a name start of %u and size of %u, which extend beyond the string data's "
                        "total size of %zu\n",
                        n, start, size, names.size);
            return false;
        }
        if (dependency >= out.dependencies.size()) {
            fault("Import %zu belongs to dependency %u, but only %zu dependencies were specified\n", n,
                        dependency, out.dependencies.size());
            return false;
        }
        std::string name = names.get(start, size);
        // A name repeated within one dependency makes the map point at the later import. Both stay
        // in import_symbols, so positions there still match the file's import numbers.
        out.imports_by_name[dependency][name] = out.import_symbols.size();
        out.import_symbols.push_back(
            ImportSymbol{ReferenceSymbol{std::move(name), import_section_index, 0, true}, dependency});
    }

    if (!check(num_dependency_events, 12, tables[3].message)) return false;
    for (std::size_t n = 0; n < num_dependency_events; ++n) {
        const std::uint32_t start = r.next(), size = r.next(), dependency = r.next();
        if (!names.contains(start, size)) {
            fault("Dependency event %zu has a name start of %u and size of %u, which extend beyond the "
                        "string data's total size of %zu\n",
                        n, start, size, names.size);
            return false;
        }
        // An unknown dependency drops the event without failing the file, unlike for imports, and
        // a repeated name is dropped below. Callbacks index the list that is left.
        if (dependency >= out.dependencies.size()) continue;
        std::string name = names.get(start, size);
        auto& by_name = out.dependency_events_by_name[dependency];
        if (by_name.contains(name)) continue;
        by_name.emplace(name, out.dependency_events.size());
        out.dependency_events.push_back(DependencyEvent{dependency, std::move(name)});
    }

    // Replacement and hook targets later become jumps written into game code: their function
    // index must name a function of this file.
    if (!check(num_replacements, 16, tables[4].message)) return false;
    for (std::size_t n = 0; n < num_replacements; ++n) {
        FunctionReplacement& rep = out.replacements[n];
        rep.function_index = r.next();
        rep.section_rom = r.next();
        rep.function_vram = r.next();
        rep.flags = r.next();
        if (rep.function_index >= out.functions.size()) {
            fault("Replacement %zu has a function index of %u, but the symbol file only has %zu functions\n",
                        n, rep.function_index, out.functions.size());
            return false;
        }
    }

    if (!check(num_exports, 12, tables[5].message)) return false;
    for (std::size_t n = 0; n < num_exports; ++n) {
        const std::uint32_t function = r.next(), start = r.next(), size = r.next();
        if (function >= out.functions.size()) {
            fault("Export %zu has a function index of %u, but the symbol file only has %zu functions\n", n,
                        function, out.functions.size());
            return false;
        }
        if (!names.contains(start, size)) {
            fault("Export %zu has a name start of %u and size of %u, which extend beyond the string data's "
                        "total size of %zu\n",
                        n, start, size, names.size);
            return false;
        }
        std::string name = names.get(start, size);
        Function& f = out.functions[function];
        // Names are set only by this table, so one that is already filled shows that the function
        // was exported before.
        if (!f.name.empty()) {
            fault("Function %u is exported twice (%s and %s)\n", function, f.name.c_str(), name.c_str());
            return false;
        }
        out.exported_functions[n] = function;
        f.name = std::move(name);
    }

    if (!check(num_callbacks, 8, tables[6].message)) return false;
    for (std::size_t n = 0; n < num_callbacks; ++n) {
        // The record holds the event first, while EventCallback takes the function first.
        const std::uint32_t event = r.next(), function = r.next();
        if (event >= out.dependency_events.size()) {
            fault("Callback %zu is connected to dependency event %u, but only %zu dependency events were "
                        "specified\n",
                        n, event, out.dependency_events.size());
            return false;
        }
        if (function >= out.functions.size()) {
            fault("Callback %zu uses function %u, but only %zu functions were specified\n", n, function,
                        out.functions.size());
            return false;
        }
        out.callbacks.push_back(EventCallback{function, event});
    }

    if (!check(num_events, 8, tables[7].message)) return false;
    for (std::size_t n = 0; n < num_events; ++n) {
        const std::uint32_t start = r.next(), size = r.next();
        if (!names.contains(start, size)) {
            fault("Event %zu has a name start of %u and size of %u, which extend beyond the string data's "
                        "total size of %zu\n",
                        n, start, size, names.size);
            return false;
        }
        std::string name = names.get(start, size);
        // No event is skipped, so n is also its position in event_symbols. A repeated name makes
        // the map point at the last one.
        out.reference_symbols_by_name[name] = SymbolLocation{event_section_index, n};
        out.event_symbols.push_back(ReferenceSymbol{std::move(name), event_section_index, 0, true});
    }

    if (!check(num_hooks, 16, tables[8].message)) return false;
    for (std::size_t n = 0; n < num_hooks; ++n) {
        FunctionHook hook;
        hook.function_index = r.next();
        hook.section_rom = r.next();
        hook.function_vram = r.next();
        hook.flags = r.next();
        if (hook.function_index >= out.functions.size()) {
            fault("Hook %zu has a function index of %u, but the symbol file only has %zu functions\n", n,
                        hook.function_index, out.functions.size());
            return false;
        }
        out.hooks.push_back(hook);
    }

    // Leftover bytes make the file corrupt even when each table was read. This failure sets no
    // text.
    return r.cursor() == syms.size();
}

}  // namespace

// Replaces whatever out held, even on failure, so callers can't use it to add to an existing
// Context. The image is touched only in the last loop, after the symbol file has passed its
// checks.
ModSymbolsError parse_mod_symbols(std::span<const std::uint8_t> syms, std::span<const std::uint8_t> binary,
                                  const std::unordered_map<std::uint32_t, std::uint16_t>& sections_by_vrom,
                                  Context& out) {
    out = Context{};
    g_last_fault.clear();
    // Twelve bytes cover the 8-byte magic and the version word at offset 8, so the size test must
    // come before both reads.
    if (syms.size() < 12 || std::memcmp(syms.data(), "ZOVISYMS", 8) != 0) return ModSymbolsError::NotASymbolFile;
    Reader r(syms);
    if (r.word_at(8) != 1) return ModSymbolsError::UnsupportedSymbolFileVersion;
    std::vector<FunctionExtent> extents;
    if (!parse_body(r, syms, sections_by_vrom, out, extents)) {
        out = Context{};
        return ModSymbolsError::CorruptSymbolFile;
    }
    for (std::size_t i = 0; i < out.functions.size(); ++i) {
        Function& f = out.functions[i];
        const std::uint64_t start = extents[i].offset;
        // The 64-bit sum can't overflow, and a function that ends exactly at the image's end
        // passes. Testing before the resize keeps a function's allocation within the size of the
        // image.
        if (start + extents[i].size > binary.size()) {
            out = Context{};
            return ModSymbolsError::FunctionOutOfBounds;
        }
        f.words.resize(extents[i].size / 4);
        for (std::size_t w = 0; w < f.words.size(); ++w) {
            const std::uint8_t* p = binary.data() + start + 4 * w;
            f.words[w] = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
                         std::uint32_t{p[3]} << 24;
        }
    }
    return ModSymbolsError::Good;
}

// Refers to the calling thread's own string: call it on the thread that parsed, and copy the text
// before that thread parses again.
const std::string& last_mod_symbols_fault() { return g_last_fault; }

}  // namespace Zovigen
