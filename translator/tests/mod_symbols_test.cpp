/*
 * Builds mod symbol files from in-memory records, feeds them to the parser and checks the error
 * code, the printed message and the resulting context. The tests start from a valid sample or a
 * nearly empty file, and the failure cases then damage records before serialising or patch bytes
 * afterwards. Most checks go through one helper that captures standard output around the call. A
 * recurring rule is that a rejected file leaves no functions in the context. The last test applies
 * random edits to check that rule and the image bounds on many inputs.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "translator/context.h"
#include "translator/tests/tools/mod_file_writer.h"

namespace {

using namespace zovi::modtools;
using Zovigen::ModSymbolsError;

// Maps a game section's ROM address to its index. The sample's relocation, replacement and hook
// use these keys, while 0x2000 is absent so that one failure case can refer to an unknown section.
const std::unordered_map<std::uint32_t, std::uint16_t> kGameSections = {{0x1000, 0}, {0x1100, 1}};

// Keeps the context beside the error code, so a test can also inspect what a failed parse left
// behind.
struct Parsed {
    ModSymbolsError result;
    Zovigen::Context context;
    std::string output;
};

// Runs one parse with a fresh context. Standard output is captured for the length of the call, and
// googletest allows one such capture at a time, so this must not be called while another is
// active.
Parsed parse(const std::vector<std::uint8_t>& syms, const std::vector<std::uint8_t>& binary) {
    Parsed p;
    testing::internal::CaptureStdout();
    p.result = Zovigen::parse_mod_symbols(syms, binary, kGameSections, p.context);
    std::fflush(stdout);
    p.output = testing::internal::GetCapturedStdout();
    return p;
}

// Two sections, three functions, relocations of every target kind, and every table filled.
ModSymbols sample() {
    // The valid baseline that other tests mutate. Its counts and positions are repeated in their
    // expected messages and indices, so a change here has to be carried through to them.
    ModSymbols s;
    SectionRecord a;
    a.image_offset = 0;
    a.link_address = 0x80000000;
    a.size = 0x20;
    // Each pair is an offset within the section and a size in bytes. The second function runs from
    // 8 to 0x20, the section's end, and so holds six words.
    a.functions = {{0, 8}, {8, 0x18}};
    // The last value selects the kind of target: 0xFFFFFFFE means an import, 0xFFFFFFFD an event,
    // a set top bit a section of this mod (0x80000001 is section 1), and 0x1100 is a game
    // section's ROM address. The third value is a symbol index or an offset in the target section.
    a.relocs = {{0, 4, 3, 0xFFFFFFFE}, {4, 4, 0, 0xFFFFFFFD}, {8, 5, 0x10, 0x80000001}, {12, 6, 0x40, 0x1100}};
    SectionRecord b;
    // Bit 0 marks a fixed address and bit 1 a globally loaded section; the parser accepts these
    // two only together.
    b.flags = 3;
    b.image_offset = 0x20;
    b.link_address = 0x80100000;
    b.size = 0x10;
    // The bss bytes take no room in the image, which ends at 0x20 + 0x10 = 0x30.
    b.bss_size = 0x30;
    b.functions = {{0, 0x10}};
    s.sections = {a, b};
    // The repeated name is dropped, leaving two dependencies. Later range checks use that reduced
    // count, so dependency index 2 is already out of range.
    s.dependencies = {"core", "extra", "core"};
    s.imports = {{"alpha", 0}, {"beta", 1}, {"alpha", 0}};
    // The second record is a duplicate and the third names dependency 7, so both are skipped.
    // "on_draw" thus moves from position 3 to index 1, and the callback below, which names event
    // 1, refers to it.
    s.dependency_events = {{"on_tick", 1}, {"on_tick", 1}, {"ignored", 7}, {"on_draw", 0}};
    s.replacements = {{2, 0x1000, 0x80000400, 1}};
    s.exports = {{"first", 0}, {"third", 2}};
    s.callbacks = {{1, 2}};
    s.events = {"ready", "done", "ready"};
    s.hooks = {{1, 0x1100, 0x200500, 1}};
    return s;
}

// Each byte equals its own offset, so a loaded word reveals both where it was read and in which
// byte order.
std::vector<std::uint8_t> sample_binary() {
    std::vector<std::uint8_t> image(0x30);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i);
    return image;
}

TEST(ModSymbols, ReadsEveryTable) {
    Parsed p = parse(write_mod_symbols(sample()), sample_binary());
    ASSERT_EQ(p.result, ModSymbolsError::Good) << p.output;
    const Zovigen::Context& c = p.context;
    ASSERT_EQ(c.sections.size(), 2u);
    EXPECT_EQ(c.sections[1].name, "mod_section_1");
    EXPECT_TRUE(c.sections[0].relocatable && c.sections[1].relocatable);
    EXPECT_TRUE(c.sections[1].fixed_address && c.sections[1].globally_loaded);
    EXPECT_EQ(c.sections[1].bss_size, 0x30u);

    ASSERT_EQ(c.functions.size(), 3u);
    // The address is the section's link address plus the function's offset, here 0x80000000 + 8.
    EXPECT_EQ(c.functions[1].address, 0x80000008u);
    EXPECT_EQ(c.functions[2].address, 0x80100000u);
    EXPECT_EQ(c.functions[2].image_offset, 0x20u);
    EXPECT_EQ(c.functions[2].section_index, 1u);
    ASSERT_EQ(c.functions[1].words.size(), 6u);
    EXPECT_EQ(c.functions[1].words[0], 0x0B0A0908u);  // image bytes loaded little-endian
    // Function names come from the export table. Function 1 is not exported, so its name is not
    // checked.
    EXPECT_EQ(c.functions.at(0).name, "first");
    EXPECT_EQ(c.functions.at(2).name, "third");
    EXPECT_EQ(c.functions_by_address.at(0x80000008u), std::vector<std::size_t>{1});

    const auto& relocs = c.sections[0].relocs;
    ASSERT_EQ(relocs.size(), 4u);
    EXPECT_EQ(relocs[0].target_section, Zovigen::import_section_index);
    EXPECT_EQ(relocs[0].symbol_index, 3u);
    EXPECT_TRUE(relocs[0].reference_symbol);
    EXPECT_EQ(relocs[1].target_section, Zovigen::event_section_index);
    // The top bit is stripped from 0x80000001, leaving 1. The game relocation below also yields
    // section 1, so reference_symbol is what tells a mod section from a game section.
    EXPECT_EQ(relocs[2].target_section, 1u);
    EXPECT_EQ(relocs[2].target_section_offset, 0x10u);
    EXPECT_FALSE(relocs[2].reference_symbol);
    EXPECT_EQ(relocs[3].target_section, 1u);  // game section at ROM 0x1100
    EXPECT_TRUE(relocs[3].reference_symbol);
    EXPECT_EQ(relocs[3].address, 0x8000000Cu);
    EXPECT_EQ(relocs[3].type, 6u);

    EXPECT_EQ(c.dependencies, (std::vector<std::string>{"core", "extra"}));
    ASSERT_EQ(c.import_symbols.size(), 3u);
    // Dependency 1 is "extra": removing the later duplicate does not shift the indices of the
    // names before it.
    EXPECT_EQ(c.import_symbols[1].dependency_index, 1u);
    EXPECT_EQ(c.imports_by_name[0].at("alpha"), 2u);  // a repeated name points to the later import
    ASSERT_EQ(c.dependency_events.size(), 2u);        // duplicate and out-of-range records skipped
    EXPECT_EQ(c.dependency_events[1].event_name, "on_draw");
    EXPECT_EQ(c.dependency_events_by_name[1].at("on_tick"), 0u);
    ASSERT_EQ(c.replacements.size(), 1u);
    EXPECT_EQ(c.replacements[0].function_vram, 0x80000400u);
    EXPECT_EQ(c.exported_functions, (std::vector<std::size_t>{0, 2}));
    ASSERT_EQ(c.callbacks.size(), 1u);
    EXPECT_EQ(c.callbacks[0].function_index, 2u);
    ASSERT_EQ(c.event_symbols.size(), 3u);
    // "ready" is event 0 and event 2, and the lookup by name keeps the later one.
    EXPECT_EQ(c.reference_symbols_by_name.at("ready").symbol_index, 2u);
    EXPECT_EQ(c.reference_symbols_by_name.at("ready").section_index, Zovigen::event_section_index);
    ASSERT_EQ(c.hooks.size(), 1u);
    EXPECT_EQ(c.hooks[0].flags, 1u);
}

// Serialises an empty symbol set, giving a 52-byte header, and patches the lowest byte of the
// string size at offset 48. Only sizes below 256 can be expressed, and no string bytes are added;
// a caller that wants some must append them.
std::vector<std::uint8_t> header(std::uint32_t string_size = 0) {
    ModSymbols empty;
    auto bytes = write_mod_symbols(empty);
    bytes[48] = static_cast<std::uint8_t>(string_size);
    return bytes;
}

// Covers the order of the header checks. Eleven bytes cannot hold the magic and the version and
// count as no symbol file, whereas twelve pass that step and fail as corrupt because the counts
// are absent.
TEST(ModSymbols, HeaderEdges) {
    struct Case {
        const char* what;
        std::function<std::vector<std::uint8_t>()> make;
        ModSymbolsError expected;
        const char* output;
    } cases[] = {
        {"empty", [] { return std::vector<std::uint8_t>{}; }, ModSymbolsError::NotASymbolFile, ""},
        {"eleven bytes", [] { auto h = header(); h.resize(11); return h; }, ModSymbolsError::NotASymbolFile, ""},
        {"wrong magic", [] { auto h = header(); h[0] = 'X'; return h; }, ModSymbolsError::NotASymbolFile, ""},
        {"version 2", [] { auto h = header(); h[8] = 2; return h; }, ModSymbolsError::UnsupportedSymbolFileVersion, ""},
        {"twelve bytes", [] { auto h = header(); h.resize(12); return h; }, ModSymbolsError::CorruptSymbolFile, ""},
        {"all counts zero", [] { return header(); }, ModSymbolsError::Good, ""},
        {"one trailing byte", [] { auto h = header(); h.push_back(0); return h; }, ModSymbolsError::CorruptSymbolFile, ""},
        {"string size 6", [] { auto h = header(6); h.resize(h.size() + 8); return h; }, ModSymbolsError::CorruptSymbolFile,
         "String data size of 6 is not a multiple of 4\n"},
        {"strings past the end", [] { return header(8); }, ModSymbolsError::CorruptSymbolFile, ""},
    };
    for (const auto& c : cases) {
        Parsed p = parse(c.make(), {});
        EXPECT_EQ(p.result, c.expected) << c.what;
        EXPECT_EQ(p.output, c.output) << c.what;
        // This holds for the accepted row too, since all its counts are zero.
        EXPECT_TRUE(p.context.sections.empty() && p.context.functions.empty()) << c.what;
    }
}

// The two low bits must be both set or both clear. The last row has them clear and every bit from
// 4 up set, showing that those bits do not cause rejection.
TEST(ModSymbols, SectionFlags) {
    struct Case {
        std::uint32_t flags;
        ModSymbolsError expected;
        const char* output;
    } cases[] = {
        {0, ModSymbolsError::Good, ""},
        {3, ModSymbolsError::Good, ""},
        {1, ModSymbolsError::CorruptSymbolFile, "Fixed address sections that aren't globally loaded aren't currently supported\n"},
        {2, ModSymbolsError::CorruptSymbolFile, "A globally loaded section must have a fixed address\n"},
        {0xFFFFFFF0u, ModSymbolsError::Good, ""},
    };
    for (const auto& c : cases) {
        ModSymbols s;
        s.sections.push_back(SectionRecord{c.flags, 0, 0x80000000, 4, 0, {{0, 4}}, {}});
        Parsed p = parse(write_mod_symbols(s), std::vector<std::uint8_t>(4));
        EXPECT_EQ(p.result, c.expected) << c.flags;
        EXPECT_EQ(p.output, c.output) << c.flags;
        if (c.expected == ModSymbolsError::Good) {
            // The exclusive or is zero when fixed_address equals bit 0 of the flags.
            EXPECT_FALSE(p.context.sections.at(0).fixed_address ^ ((c.flags & 1) != 0));
        }
    }
}

// Each row applies one fault to a fresh sample, so the expected message has a single cause.
// Several rows use an index equal to the count, the smallest value that must be rejected.
TEST(ModSymbols, BodyFaults) {
    struct Case {
        const char* what;
        std::function<void(ModSymbols&)> mutate;
        const char* output;
    } cases[] = {
        {"local section index = count", [](ModSymbols& s) { s.sections[0].relocs[2].target = 0x80000002; },
         "Reloc 2 in section 0 references local section 2, but only 2 exist\n"},
        {"unknown game section", [](ModSymbols& s) { s.sections[0].relocs[3].target = 0x2000; },
         "Reloc 3 in section 0 has a target section vrom (00002000) that doesn't match any original section\n"},
        {"misaligned function", [](ModSymbols& s) { s.sections[0].functions[1].offset = 6; },
         "Function 1 in section 0 file offset is not a multiple of 4\n"},
        {"function size", [](ModSymbols& s) { s.sections[1].functions[0].size = 0xE; },
         "Function 0 in section 1 size is not a multiple of 4\n"},
        {"import of missing dependency", [](ModSymbols& s) { s.imports[1].index = 2; },
         "Import 1 belongs to dependency 2, but only 2 dependencies were specified\n"},
        {"export index = count", [](ModSymbols& s) { s.exports[1].index = 3; },
         "Export 1 has a function index of 3, but the symbol file only has 3 functions\n"},
        {"exported twice", [](ModSymbols& s) { s.exports[1].index = 0; },
         "Function 0 is exported twice (first and third)\n"},
        {"callback event = count", [](ModSymbols& s) { s.callbacks[0].dependency_event = 2; },
         "Callback 0 is connected to dependency event 2, but only 2 dependency events were specified\n"},
        {"callback function", [](ModSymbols& s) { s.callbacks[0].function_index = 9; },
         "Callback 0 uses function 9, but only 3 functions were specified\n"},
        {"replacement of no function", [](ModSymbols& s) { s.replacements[0].function_index = 3; },
         "Replacement 0 has a function index of 3, but the symbol file only has 3 functions\n"},
        {"hook of no function", [](ModSymbols& s) { s.hooks[0].function_index = 0xFFFFFFFF; },
         "Hook 0 has a function index of 4294967295, but the symbol file only has 3 functions\n"},
    };
    for (const auto& c : cases) {
        ModSymbols s = sample();
        c.mutate(s);
        Parsed p = parse(write_mod_symbols(s), sample_binary());
        EXPECT_EQ(p.result, ModSymbolsError::CorruptSymbolFile) << c.what;
        EXPECT_EQ(p.output, c.output) << c.what;
        EXPECT_TRUE(p.context.functions.empty()) << c.what;
    }
}

TEST(ModSymbols, NamesMustLieInTheStringData) {
    // The first event's name start is moved past the string data.
    ModSymbols s;
    // Four characters fill the string data exactly, with no padding to a multiple of 4.
    s.events = {"abcd"};
    auto bytes = write_mod_symbols(s);
    // The event's start and size, four bytes each, are the last eight bytes of the file.
    const std::size_t event_record = bytes.size() - 8;
    bytes[event_record] = 1;  // start 1, size 4, string data of 4 bytes
    Parsed p = parse(bytes, {});
    EXPECT_EQ(p.result, ModSymbolsError::CorruptSymbolFile);
    EXPECT_EQ(p.output, "Event 0 has a name start of 1 and size of 4, which extend beyond the string data's total size of 4\n");
    // A start and size whose sum wraps around 32 bits is still outside.
    bytes[event_record] = 0xFF;
    bytes[event_record + 1] = 0xFF;
    bytes[event_record + 2] = 0xFF;
    bytes[event_record + 3] = 0xFF;
    // In 32 bits 0xFFFFFFFF + 4 wraps to 3, which is below the string size of 4, so a check on the
    // wrapped sum would accept this name.
    EXPECT_EQ(parse(bytes, {}).result, ModSymbolsError::CorruptSymbolFile);
}

// The last function ends at 0x30, the image size, so removing one byte is enough to put it out of
// bounds. This has its own error code, separate from a corrupt file.
TEST(ModSymbols, FunctionsMustLieInTheImage) {
    auto syms = write_mod_symbols(sample());
    auto image = sample_binary();
    EXPECT_EQ(parse(syms, image).result, ModSymbolsError::Good);  // ends exactly at the image's end
    image.pop_back();
    Parsed p = parse(syms, image);
    EXPECT_EQ(p.result, ModSymbolsError::FunctionOutOfBounds);
    EXPECT_TRUE(p.context.functions.empty());
}

TEST(ModSymbols, CountsLargerThanTheFileAllocateNothing) {
    struct Case {
        std::size_t count_offset;
        const char* output;
    } cases[] = {
        {12, ""},
        {16, "Failed to read dependencies (count: 4294967295)\n"},
        {20, "Failed to read imports (count: 4294967295)\n"},
        {28, "Failed to read replacements (count: 4294967295)\n"},
        {32, "Failed to read exports (count: 4294967295)\n"},
        {44, "Failed to read hooks (count: 4294967295)\n"},
    };
    for (const auto& c : cases) {
        auto bytes = header();
        // Four 0xFF bytes make the count 4294967295, the number in the expected messages.
        for (int i = 0; i < 4; ++i) bytes[c.count_offset + i] = 0xFF;
        Parsed p = parse(bytes, {});
        EXPECT_EQ(p.result, ModSymbolsError::CorruptSymbolFile) << c.count_offset;
        EXPECT_EQ(p.output, c.output) << c.count_offset;
    }
    // A section claiming more functions than there are bytes.
    ModSymbols s;
    s.sections.push_back(SectionRecord{0, 0, 0x80000000, 4, 0, {{0, 4}}, {}});
    auto bytes = write_mod_symbols(s);
    // The function count follows the 52-byte header and the five 32-bit fields that open a section
    // record.
    const std::size_t funcs_count = 52 + 20;
    // This is the count's highest byte. The count was 1, so it becomes 0x7F000001, or 2130706433.
    bytes[funcs_count + 3] = 0x7F;
    Parsed p = parse(bytes, std::vector<std::uint8_t>(4));
    EXPECT_EQ(p.output, "Failed to read funcs (count: 2130706433)\n");
}

// The fixed seed makes each run repeat the same edits, so a failure can be reproduced. The parser
// is called directly because one capture already spans the whole loop.
TEST(ModSymbols, MutationFuzzNeverCrashes) {
    const auto original = write_mod_symbols(sample());
    const auto image = sample_binary();
    std::mt19937 rng(7);
    int good = 0;
    testing::internal::CaptureStdout();
    for (int iteration = 0; iteration < 20000; ++iteration) {
        auto bytes = original;
        const int flips = 1 + static_cast<int>(rng() % 4);
        for (int f = 0; f < flips; ++f) {
            const std::size_t at = rng() % bytes.size();
            switch (rng() % 4) {
            case 0: bytes[at] = static_cast<std::uint8_t>(rng()); break;
            case 1: bytes[at] = 0xFF; break;
            case 2: bytes.resize(at); break;
            default: bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(rng())); break;
            }
            // A cut at position 0 empties the file, and another edit would then take a remainder
            // by zero.
            if (bytes.empty()) break;
        }
        Zovigen::Context context;
        auto result = Zovigen::parse_mod_symbols(bytes, image, kGameSections, context);
        if (result == ModSymbolsError::Good) {
            ++good;
            // Each word is four bytes, so an accepted function must end within the image even
            // after its offset or size was altered.
            for (const auto& f : context.functions) ASSERT_LE(f.image_offset + 4 * f.words.size(), image.size());
        } else {
            ASSERT_TRUE(context.functions.empty() && context.sections.empty());
        }
    }
    std::fflush(stdout);
    testing::internal::GetCapturedStdout();
    // Without at least one accepted file, the bounds check in the loop would never have run.
    EXPECT_GT(good, 0);
}

}  // namespace
