/*
 * Checks the code registry by registering a small set of sections, loading them at chosen
 * addresses and calling what the lookups return; the number left in r2 tells which function ran.
 * The fixture registers the sections and initialises the registry, after which load_overlays,
 * load_code_section or register_guest_function make addresses callable. The registry is shared by
 * the whole process, so the fixture resets it before and after use. Two indexes run through the
 * tests: a section's position after sorting by ROM address, and its own number. Faults that end
 * the process are run in a child.
 */
#include "libzovi/src/base/code_registry.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/testing/child_process.h"

namespace {

using platform::testing::run_in_child;

// Distinct translated-style functions: each records which one ran in v0.
template <int N>
void mark(std::uint8_t*, GuestContext* ctx) { ctx->r2 = N; }

// A miniature of the game's section layout: five sections, out of rom order.
struct Fixture {
    // An entry is the function, its offset in the section and its size.
    FunctionEntry boot[2] = {{mark<1>, 0x0, 0x80}, {mark<2>, 0x80, 0x80}};
    // mark<12> has size 0 and must still be found and called, so a lookup may not depend on the
    // size.
    FunctionEntry main_code[3] = {{mark<10>, 0x0, 0x100}, {mark<11>, 0x100, 0x40}, {mark<12>, 0x140, 0}};
    FunctionEntry small[1] = {{mark<20>, 0x0, 0x1A0}};
    // The second function ends at 0x3BFF0 + 0x10 = 0x3C000, exactly the section's size, which
    // tests the upper bound of lookups.
    FunctionEntry overlay_a[2] = {{mark<30>, 0x0, 0x10}, {mark<31>, 0x3BFF0, 0x10}};
    FunctionEntry overlay_b[1] = {{mark<40>, 0x0, 0x10}};
    // A row starts with ROM address, vram and size and ends with the section number. Sorted by
    // ROM, positions 0 to 4 hold the numbers 3, 4, 11, 17 and 18, so mixing up position and number
    // shows in the tests.
    std::vector<CodeSection> sections{
        {0x14A000, 0x400000, 0x3C000, overlay_a, 2, nullptr, 0, 17},
        {0x1000, 0x80000400, 0x100, boot, 2, nullptr, 0, 3},
        {0x186000, 0x43C000, 0x39A00, overlay_b, 1, nullptr, 0, 18},
        {0xC2ED8, 0x2C22D8, 0x1A0, small, 1, nullptr, 0, 11},
        {0x1100, 0x200500, 0xA4D00, main_code, 3, nullptr, 0, 4},
    };
    const std::uint32_t numbers[1] = {0xFFFFFFFFu};

    Fixture() {
        zovi::reset_code_registry_for_tests();
        register_code_sections(sections, 27, numbers);
        zovi::init_sections();
    }
    // Runs before the member arrays are destroyed, so the registry is emptied while the function
    // tables it was given still exist.
    ~Fixture() { zovi::reset_code_registry_for_tests(); }
};

// Use this only for addresses that must be callable: get_function ends the process when nothing is
// registered there, so the tests check absence with find_guest_function. Null guest memory is
// enough because mark writes only to the context.
std::uint64_t call(std::uint32_t address) {
    GuestContext ctx;
    init_guest_context(&ctx);
    get_function(address)(nullptr, &ctx);
    return ctx.r2;
}

TEST(CodeRegistry, InitSortsByRomAndIndexesSections) {
    Fixture f;
    auto sections = zovi::get_code_sections();
    ASSERT_EQ(sections.size(), 5u);
    for (std::size_t i = 1; i < sections.size(); ++i) EXPECT_LT(sections[i - 1].rom, sections[i].rom);
    const auto& by_rom = zovi::get_sections_by_rom();
    EXPECT_EQ(by_rom.at(0x1000), 0);
    EXPECT_EQ(by_rom.at(0x186000), 4);
    const std::uint32_t* addresses = zovi::get_section_addresses();
    // This table is indexed by section number, not position, and before any load it holds the
    // section's vram: boot is at position 0 but its address is under 3.
    EXPECT_EQ(addresses[3], 0x80000400u);
    EXPECT_EQ(addresses[17], 0x400000u);
    EXPECT_EQ(addresses[0], 0u);  // numbers without a section stay zero
    // Nothing is callable before a section is loaded.
    EXPECT_EQ(find_guest_function(0x80000400), nullptr);
}

TEST(CodeRegistry, LoadOverlaysLoadsExactlyTheSectionsInsideTheRange) {
    Fixture f;
    // The range is ROM 0x1000 to 0x101000, and a section lands at the load address plus its
    // distance from the range's start. For small that is 0xC2ED8 - 0x1000 = 0xC1ED8, and
    // 0x80000400 + 0xC1ED8 = 0x800C22D8.
    zovi::load_overlays(0x1000, 0x80000400, 0x100000);
    EXPECT_EQ(call(0x80000400), 1u);
    EXPECT_EQ(call(0x80000480), 2u);
    EXPECT_EQ(call(0x80000500), 10u);
    EXPECT_EQ(call(0x80000640), 12u);
    EXPECT_EQ(call(0x800C22D8), 20u);
    EXPECT_EQ(find_guest_function(0x400000), nullptr);  // ends beyond the range
    EXPECT_EQ(zovi::get_section_addresses()[11], 0x800C22D8u);

    // The same range at the sections' own addresses: both sets stay in the map.
    zovi::load_overlays(0x1000, 0x200400, 0x100000);
    EXPECT_EQ(call(0x200500), 10u);
    EXPECT_EQ(call(0x2C22D8), 20u);
    EXPECT_EQ(call(0x800C22D8), 20u);

    zovi::load_overlays(0x14A000, 0x400000, 0x3C000);
    EXPECT_EQ(call(0x400000), 30u);
    EXPECT_EQ(call(0x43BFF0), 31u);
    EXPECT_EQ(find_guest_function(0x43C000), nullptr);

    // ROM 0x2000 to 0x2010 lies within main_code, which runs from 0x1100 to 0xA5E00. Overlapping a
    // section is not enough to load it; the section must lie wholly inside the range.
    zovi::load_overlays(0x2000, 0x80002000, 0x10);  // empty range loads nothing
    EXPECT_EQ(find_guest_function(0x80002000), nullptr);
}

// Mod code finds a game section through the sections-by-ROM map and reads its load address with
// the index it got there: every section's entry must hold that section's address, here where
// position and number differ for every section.
TEST(CodeRegistry, AddressesByPositionFollowTheRomMapAndEveryLoad) {
    Fixture f;
    const auto& by_rom = zovi::get_sections_by_rom();
    // Fetched once and read again after the loads below, so a load has to update this same table
    // in place.
    const std::uint32_t* by_position = zovi::get_section_addresses_by_position();
    for (const CodeSection& s : zovi::get_code_sections()) {
        EXPECT_EQ(by_position[by_rom.at(s.rom)], s.vram) << std::hex << s.rom;
        EXPECT_EQ(zovi::get_section_addresses()[s.number], s.vram) << std::hex << s.rom;
    }
    zovi::load_overlays(0x1000, 0x80000400, 0x100000);
    EXPECT_EQ(by_position[by_rom.at(0x1100)], 0x80000500u);
    EXPECT_EQ(by_position[by_rom.at(0xC2ED8)], 0x800C22D8u);
    EXPECT_EQ(by_position[by_rom.at(0x14A000)], 0x400000u);  // not in the range: still at its vram
    // load_code_section takes the position, here 4, while the number table shows the new address
    // under 18.
    zovi::load_code_section(by_rom.at(0x186000), 0x450000);
    EXPECT_EQ(by_position[by_rom.at(0x186000)], 0x450000u);
    EXPECT_EQ(zovi::get_section_addresses()[18], 0x450000u);
}

TEST(CodeRegistry, LoadingOverAnotherSectionReplacesItsEntries) {
    Fixture f;
    zovi::load_overlays(0x14A000, 0x400000, 0x3C000);
    zovi::load_code_section(4, 0x400000);  // overlay b over overlay a's first function
    EXPECT_EQ(call(0x400000), 40u);
    // A direct registration replaces a loaded section's entry, and the next one shows that it also
    // works at an address outside the loaded sections.
    zovi::register_guest_function(0x400000, mark<99>);
    EXPECT_EQ(call(0x400000), 99u);
    zovi::register_guest_function(0x81000000, mark<98>);
    EXPECT_EQ(call(0x81000000), 98u);
    // A re-initialisation forgets everything loaded.
    zovi::init_sections();
    EXPECT_EQ(find_guest_function(0x400000), nullptr);
}

TEST(CodeRegistry, ModLoaderServices) {
    Fixture f;
    FunctionEntry e{};
    // The arguments are position and offset, and the offset must be a function's exact start:
    // 0x101 finds nothing although it lies inside mark<11>.
    EXPECT_EQ(zovi::get_section_function(1, 0x100), &mark<11>);
    EXPECT_EQ(zovi::get_section_function(1, 0x101), nullptr);
    EXPECT_EQ(zovi::get_section_function(1, 0xA4D00), nullptr);  // offset at the section's size
    EXPECT_EQ(zovi::get_section_function(5, 0), nullptr);
    EXPECT_EQ(zovi::get_section_function(0xFFFE, 0x8F000000), nullptr);
    EXPECT_TRUE(zovi::get_section_function_entry(1, 0x140, e));
    EXPECT_EQ(e.function, &mark<12>);
    EXPECT_EQ(e.size, 0u);
    EXPECT_FALSE(zovi::get_section_function_entry(1, 0x144, e));
    EXPECT_FALSE(zovi::get_section_function_entry(9, 0, e));
    // Here the section is named by its exact ROM start and the function by address: 0x43BFF0 -
    // 0x400000 = 0x3BFF0, the offset of mark<31>. The address 0x43C000 is one past the section,
    // and 0x14A004 is no section's start.
    EXPECT_EQ(zovi::get_function_by_section_rom(0x14A000, 0x43BFF0), &mark<31>);
    EXPECT_EQ(zovi::get_function_by_section_rom(0x14A000, 0x43C000), nullptr);
    EXPECT_EQ(zovi::get_function_by_section_rom(0x14A004, 0x400000), nullptr);
    EXPECT_EQ(zovi::get_section_address(3), 0x400000u);
    EXPECT_EQ(zovi::get_section_address(5), 0xFFFFFFFFu);  // range-checked
    EXPECT_EQ(zovi::get_section_address(0xFFFF), 0xFFFFFFFFu);
    // The fixture registers no static sections, events or patches and has no position 7, so the
    // queries from here on must give their "nothing there" answers instead of failing.
    EXPECT_EQ(zovi::get_section_relocs(7).second, 0u);
    EXPECT_EQ(zovi::get_static_section_address(0), 0xFFFFFFFFu);
    EXPECT_EQ(zovi::get_static_section_rom(0), 0xFFFFFFFFu);
    EXPECT_EQ(zovi::get_static_section_function_by_index(0, 0), nullptr);
    EXPECT_TRUE(zovi::build_static_function_map().empty());
    EXPECT_EQ(zovi::find_base_event_index("anything"), -1);
    EXPECT_EQ(zovi::get_base_event_count(), 0u);
    EXPECT_TRUE(zovi::get_patch_data().empty());
}

TEST(CodeRegistry, BaseExportsKeepTheFirstRegistration) {
    Fixture f;
    int a = 0, b = 0;
    zovi::register_base_export("zovi_thing", &a);
    // A duplicate name is no error; the later pointer is ignored.
    zovi::register_base_export("zovi_thing", &b);
    EXPECT_EQ(zovi::find_base_export("zovi_thing"), &a);
    EXPECT_EQ(zovi::find_base_export("missing"), nullptr);
    zovi::register_base_export_with_mod("zovi_mod_thing", [](std::uint8_t*, GuestContext*, std::uint64_t) {});
    EXPECT_NE(zovi::find_base_export_with_mod("zovi_mod_thing"), nullptr);
    // The two kinds of export have separate tables, so a name in one is not found through the
    // other.
    EXPECT_EQ(zovi::find_base_export_with_mod("zovi_thing"), nullptr);
}

TEST(CodeRegistry, StatusRegister) {
    GuestContext ctx;
    init_guest_context(&ctx);
    ctx.status = 0x80000000u;
    EXPECT_EQ(cop0_status_read(&ctx), 0xFFFFFFFF80000000ull);  // sign-extended
    // Only the FR bit differs from the current status, a change the write accepts. Setting it
    // moves the base for odd float registers from the upper half of f0 to f1.
    cop0_status_write(&ctx, 0x80000000u | kStatusFR);
    EXPECT_EQ(ctx.float64_mode, 1);
    EXPECT_EQ(ctx.odd_float_base, reinterpret_cast<std::uint32_t*>(&ctx.f1));
    // Only the low 32 bits count. Comparing the full 64-bit value would see a change in the upper
    // half and take it for unsupported bits.
    cop0_status_write(&ctx, 0xFFFFFFFF00000000ull | 0x80000000u | kStatusFR);  // same value: nothing changes
    EXPECT_EQ(ctx.status, 0x80000000u | kStatusFR);
    cop0_status_write(&ctx, 0x80000000u);
    EXPECT_EQ(ctx.float64_mode, 0);
    EXPECT_EQ(ctx.odd_float_base, reinterpret_cast<std::uint32_t*>(&ctx.f0) + 1);
}

TEST(CodeRegistryFatal, EachFaultPrintsItsLineOnItsStreamAndExits1) {
    struct Case {
        const char* name;
        std::function<void()> body;
        std::string out, err;
    };
    // The last two strings are the expected stdout and stderr, in that order. The address
    // 0x80000404 is 4 bytes into mark<1>, so a call into a function's middle fails like one to an
    // empty address. In the status case FR changes too, but the message lists only the unsupported
    // bit.
    const Case cases[] = {
        {"missing function", [] { Fixture f; get_function(0x80000400); }, "",
         "Failed to find function at 0x80000400\n"},
        {"inside a function", [] { Fixture f; zovi::load_overlays(0x1000, 0x80000400, 0x100); get_function(0x80000404); },
         "", "Failed to find function at 0x80000404\n"},
        {"jump table", [] { switch_error("func_0021EBE4", 0x21EC10, 0x8010A000); },
         "Switch-case out of bounds in func_0021EBE4 at 0x0021EC10 for jump table at 0x8010A000\n", ""},
        {"break", [] { do_break(0x80001234); }, "", "Encountered break at original vram 0x80001234\n"},
        {"status", [] { GuestContext c; init_guest_context(&c); cop0_status_write(&c, kStatusFR | 1u); },
         "Unhandled status register bits changed: 0x00000001\n", ""},
    };
    for (const Case& c : cases) {
        // The bodies end their process, so they run in a child; both streams are compared whole,
        // and a message on the wrong one fails.
        auto r = run_in_child(c.body);
        EXPECT_EQ(r.exit_code, 1) << c.name;
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
    }
}

}  // namespace
