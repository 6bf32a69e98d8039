// The game description: its record, the boot hooks and the registration of its code sections.
#include <gtest/gtest.h>

#include <vector>

#include "libzovi/src/base/code_registry.h"
#include "libzovi/src/base/guest_crash.h"
#include "libzovi/src/base/rom_image.h"
#include "shell/game_description.h"
#include "standin/game.h"
#include "standin/rom_layout.h"
#include "standin/standin_rom.h"

namespace {

// These tests compare the game's entry record with fixed values, then run its boot and thread
// hooks on guest state they build themselves. The boot test fills a ROM image, registers the code
// sections, runs the init hook, and checks guest memory against the ROM bytes and functions
// against their addresses. The code registry outlives a single test, so that one resets it before
// registering and again at its end. The thread test needs only a context and passes no guest
// memory.
TEST(GameDescription, TheEntryRecord) {
    const zovi::GameEntry e = zovi::shell::make_game_entry();
    EXPECT_EQ(e.rom_hash, standin::kRomHash);
    EXPECT_EQ(e.internal_name, "Vornak 2: Glass Holl");
    EXPECT_EQ(e.internal_name.size(), 20u);
    EXPECT_EQ(e.display_name, "Vornak 2: Glass Hollow");
    EXPECT_EQ(e.game_id, "vornak2.n64.us.1.0");
    EXPECT_EQ(e.mod_game_id, "vornak2");
    EXPECT_EQ(e.save_type, zovi::SaveType::AllowAll);
    EXPECT_TRUE(e.launcher_bytes.empty());
    EXPECT_TRUE(e.reserved_flag);
    EXPECT_EQ(e.mod_rom_callback, nullptr);
    EXPECT_FALSE(e.use_mod_rom_callback);
    EXPECT_EQ(e.entry_address, 0xFFFFFFFF80000400ull);
    EXPECT_EQ(game_get_entrypoint(), 0xFFFFFFFF80000400ull);
    EXPECT_EQ(e.entry_function, game_entry);
    EXPECT_EQ(e.thread_create_hook, game_thread_create_hook);
    EXPECT_EQ(e.on_init_hook, game_on_init);
}

TEST(GameDescription, OnInitCopiesTheBootRegionsAndLoadsTheirSections) {
    GuestMemory memory;
    ASSERT_TRUE(memory.allocate());
    std::uint8_t* rdram = memory.rdram();
    std::vector<std::uint8_t> rom(standin::kRomSize);
    for (std::uint32_t i = 0; i < rom.size(); ++i) rom[i] = standin::filler_byte(i);
    // The runtime gets its own copy, so rom stays here for the comparisons below.
    zovi::set_rom_contents(std::vector<std::uint8_t>(rom));
    zovi::reset_code_registry_for_tests();
    game_register_sections();
    EXPECT_EQ(zovi::get_total_sections(), 27u);
    zovi::init_sections();

    GuestContext ctx;
    init_guest_context(&ctx);
    game_on_init(rdram, &ctx);

    // The last two regions adjoin in both spaces: 0x14A000 + 0x3C000 is 0x186000 in the ROM, and
    // 0x400000 + 0x3C000 is 0x43C000 in RAM.
    const struct {
        std::uint32_t rom, ram, size;
    } regions[] = {{0x1000, 0x200400, 0x100000}, {0x14A000, 0x400000, 0x3C000}, {0x186000, 0x43C000, 0x39A00}};
    for (const auto& r : regions) {
        // The odd stride reaches every byte position within a word, so a byte-order mistake shows.
        // It can miss the last byte, which is checked after the loop.
        for (std::uint32_t k = 0; k < r.size; k += 0x1FF) {
            ASSERT_EQ(guest::read_u8(rdram, r.ram + k), rom[r.rom + k]) << std::hex << r.ram + k;
        }
        EXPECT_EQ(guest::read_u8(rdram, r.ram + r.size - 1), rom[r.rom + r.size - 1]);
    }
    // The main section lands at its registered address, the console-OS routines with it; the boot
    // section's copy at 0x200400 as well.
    for (std::uint32_t address : {standin::kBootFunction, standin::kMainThreadEntry, 0x2986F8u, 0x29BB10u, 0x29A510u,
                                  0x200480u, 0x2C22D8u, 0x400000u, 0x43C000u}) {
        EXPECT_NE(find_guest_function(address), nullptr) << std::hex << address;
    }
    EXPECT_EQ(find_guest_function(0x80000480), nullptr) << "the runtime loads the boot section itself";
    zovi::reset_code_registry_for_tests();
}

TEST(GameDescription, EveryThreadStartsInSixtyFourBitFloatModeWithItsCrashContext) {
    GuestContext ctx;
    init_guest_context(&ctx);
    ctx.r29 = 0xFFFFFFFF80364000ull;
    game_thread_create_hook(nullptr, &ctx);
    EXPECT_EQ(ctx.status, kStatusFR);
    EXPECT_EQ(ctx.float64_mode, 1);
    // With FR set the odd float registers stand alone, so their base is f1 itself.
    EXPECT_EQ(reinterpret_cast<void*>(ctx.odd_float_base), reinterpret_cast<void*>(&ctx.f1));
    const auto& crash = zovi::current_guest_crash_context();
    EXPECT_TRUE(crash.valid);
    EXPECT_EQ(crash.pc, 0u);
    EXPECT_EQ(crash.ctx.r29, ctx.r29);
}

}  // namespace
