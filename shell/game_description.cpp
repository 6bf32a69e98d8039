/*
 * Describes the game to the runtime and brings it to its first instruction. The record from
 * make_game_entry carries the hooks: the on-init hook fills guest memory from the ROM, the entry
 * hook prepares the registers and calls the boot function, and the thread hook gives each new
 * guest thread the same float mode.
 */
#include "shell/game_description.h"

#include "libzovi/src/base/code_registry.h"
#include "libzovi/src/base/guest_crash.h"
#include "libzovi/src/base/rom_image.h"
#include "standin/game.h"
#include "standin/standin_rom.h"

namespace {

constexpr std::uint64_t kEntryAddress = 0xFFFFFFFF80000400ull;
constexpr std::uint64_t kBootStack = 0xFFFFFFFF803EFFC0ull;

struct BootRegion {
    std::uint32_t rom;
    std::uint32_t ram;
    std::uint32_t size;
};
// The second and third regions touch in both ROM and RAM: 0x14A000 + 0x3C000 = 0x186000 and
// 0x400000 + 0x3C000 = 0x43C000. A change to one size must keep them from overlapping.
constexpr BootRegion kBootRegions[] = {
    {0x1000, 0x200400, 0x100000},
    {0x14A000, 0x400000, 0x3C000},
    {0x186000, 0x43C000, 0x39A00},
};

}  // namespace

namespace zovi::shell {

GameEntry make_game_entry() {
    GameEntry e;
    e.rom_hash = standin::kRomHash;
    e.internal_name = "Vornak 2: Glass Holl";
    e.display_name = "Vornak 2: Glass Hollow";
    e.game_id = "vornak2.n64.us.1.0";
    e.mod_game_id = "vornak2";
    e.save_type = SaveType::AllowAll;
    e.reserved_flag = true;
    e.use_mod_rom_callback = false;
    e.entry_address = game_get_entrypoint();
    e.entry_function = game_entry;
    e.thread_create_hook = game_thread_create_hook;
    e.on_init_hook = game_on_init;
    return e;
}

}  // namespace zovi::shell

std::uint64_t game_get_entrypoint() { return kEntryAddress; }

void game_entry(std::uint8_t* rdram, GuestContext* ctx) {
    // The bit is added to the current status so that its other bits survive.
    cop0_status_write(ctx, ctx->status | kStatusFR);
    ctx->r29 = kBootStack;
    func_0028D380(rdram, ctx);
}

void game_thread_create_hook(std::uint8_t* rdram, GuestContext* ctx) {
    cop0_status_write(ctx, ctx->status | kStatusFR);
    record_guest_crash_context(rdram, ctx, 0, 0);
}

void game_on_init(std::uint8_t* rdram, GuestContext*) {
    for (const BootRegion& region : kBootRegions) {
        zovi::load_overlays(region.rom, region.ram, region.size);
        // The copy takes a cartridge bus address, the ROM offset plus 0x10000000, so offset 0x1000
        // is read at 0x10001000; load_overlays takes the bare offset.
        zovi::do_rom_dma(rdram, region.ram, 0x10000000u + region.rom, region.size);
    }
}

void game_register_sections() {
    register_code_sections(standin::code_sections(), standin::kTotalSections, standin::section_numbers());
}
