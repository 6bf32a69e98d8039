/*
 * Converts a linked MIPS ELF file to a mod's symbol and binary data, parses that back and checks
 * what arrives in the context. The conversion options and the parser's map of game sections have
 * to agree: the converter finds the game section a call falls in, and the map turns that section's
 * key into the index the relocations carry. The same ELF bytes then go through again with one
 * option or the file's length changed, and the text of each refusal is compared.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "translator/context.h"
#include "translator/tests/test_mod.h"
#include "translator/tests/tools/elf_converter.h"

namespace {

using namespace zovi::modtools;

// A file that cannot be opened gives an empty vector, not an error.
std::vector<std::uint8_t> read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ElfConverter, ImportsEventsGameCallsAndTables) {
    auto path = zovi_test::fixture_path("linked.elf");
    if (!path) GTEST_SKIP() << "MIPS fixtures not built";
    const auto elf = read(*path);
    ElfConversionOptions options;
    options.imports = {{"core_mod", "imported_fn"}};
    options.events = {"ready_event"};
    // The second number is the section's start address. 0x00207000 lies in the second section at
    // 0x207000 - 0x200500 = 0x6B00, the offset expected of the far call below.
    options.game_sections = {{0x1000, 0x80000400, 0x100}, {0x1100, 0x00200500, 0xA4D00}};
    options.replacements = {{"use", 0x1000, 0x80000400, 1}};
    options.hooks = {{"on_tick", 0x1000, 0x80000410, 0}};
    options.callbacks = {{"core_mod", "tick", "on_tick"}};
    const ModFiles files = convert_elf(elf, options);

    Zovigen::Context c;
    // The keys are the first numbers of the game sections above, so the relocations have to name
    // sections 7 and 2.
    const std::unordered_map<std::uint32_t, std::uint16_t> game = {{0x1000, 7}, {0x1100, 2}};
    testing::internal::CaptureStdout();
    const auto result = Zovigen::parse_mod_symbols(files.symbols, files.binary, game, c);
    const std::string output = testing::internal::GetCapturedStdout();
    ASSERT_EQ(result, Zovigen::ModSymbolsError::Good) << output;

    ASSERT_EQ(c.functions.size(), 2u);
    EXPECT_EQ(c.functions[0].name, "use");
    EXPECT_EQ(c.functions[1].name, "on_tick");
    EXPECT_EQ(c.dependencies, std::vector<std::string>{"core_mod"});
    ASSERT_EQ(c.import_symbols.size(), 1u);
    EXPECT_EQ(c.import_symbols[0].base.name, "imported_fn");
    ASSERT_EQ(c.event_symbols.size(), 1u);
    ASSERT_EQ(c.replacements.size(), 1u);
    EXPECT_EQ(c.replacements[0].flags, 1u);
    ASSERT_EQ(c.hooks.size(), 1u);
    EXPECT_EQ(c.hooks[0].function_index, 1u);
    ASSERT_EQ(c.callbacks.size(), 1u);
    EXPECT_EQ(c.dependency_events[0].event_name, "tick");

    // The calls of use(): an event, two game functions (the second from the mod's region at
    // 0x8... into the game's at 0x0...) and an import, each a 26-bit relocation. The game variable
    // at a fixed address outside the game's code needs no relocation: its words stay as linked.
    int imports = 0, events = 0, game_calls = 0, far_calls = 0, own = 0, other = 0;
    // Each relocation falls into exactly one counter, so a zero in other shows that nothing
    // unexpected was emitted. The near call's offset 0x10 is 0x80000410 less the section's start
    // 0x80000400.
    for (const auto& r : c.sections[0].relocs) {
        if (r.target_section == Zovigen::import_section_index && r.type == 4) ++imports;
        else if (r.target_section == Zovigen::event_section_index && r.type == 4) ++events;
        else if (r.target_section == 7 && r.type == 4 && r.target_section_offset == 0x10) ++game_calls;
        else if (r.target_section == 2 && r.type == 4 && r.target_section_offset == 0x6B00) ++far_calls;
        else if (!r.reference_symbol && (r.type == 5 || r.type == 6)) ++own;  // the counter's address
        else ++other;
    }
    EXPECT_EQ(imports, 1);
    EXPECT_EQ(events, 1);
    EXPECT_EQ(game_calls, 1);
    EXPECT_EQ(far_calls, 1);
    // An address is built from a high and a low half, types 5 and 6, so one use already gives two;
    // the compiled code may hold more.
    EXPECT_GE(own, 2);
    EXPECT_EQ(other, 0);
    for (std::size_t i = 1; i < c.sections[0].relocs.size(); ++i)
        EXPECT_LE(c.sections[0].relocs[i - 1].address, c.sections[0].relocs[i].address);

    // Each refusal says which check refused the file.
    auto refusal = [&](const ElfConversionOptions& o, const std::vector<std::uint8_t>& bytes) -> std::string {
        // Only runtime_error counts as a refusal; another exception type would fail the test. A
        // conversion that succeeds returns a text that matches no expected message.
        try {
            convert_elf(bytes, o);
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "converted";
    };
    // Each copy breaks one thing, so the message can be traced to one check. Dropping the last
    // game section leaves the near call's section in place and takes away the far one's.
    ElfConversionOptions no_import = options, no_far_section = options, no_function = options;
    no_import.imports.clear();
    no_far_section.game_sections.pop_back();
    no_function.hooks[0].function = "absent";
    // The conversions run while this array is built. Forty bytes are fewer than the 52 of a 32-bit
    // ELF header, while removing 8 from the end leaves the header whole.
    const struct {
        const char* what;
        std::string text;
        std::string expected;
    } refusals[] = {
        {"an undefined symbol that is no import", refusal(no_import, elf),
         "undefined symbol imported_fn is neither an import nor an event"},
        {"a call into no game code section", refusal(no_far_section, elf),
         "call to far_game_fn at 0x00207000 lies in no game code section (give it with --game-section)"},
        {"a hook on no function of the mod", refusal(no_function, elf), "no function named absent"},
        {"a truncated file", refusal(options, std::vector<std::uint8_t>(elf.begin(), elf.begin() + 40)), "not an ELF file"},
        {"cut inside the section headers", refusal(options, std::vector<std::uint8_t>(elf.begin(), elf.end() - 8)),
         "ELF file is truncated"},
    };
    for (const auto& r : refusals) EXPECT_EQ(r.text, r.expected) << r.what;
}

}  // namespace
