/*
 * Runs two small arithmetic routines on guest registers, passing arguments in r4 and r5 and taking
 * each result from r2, then stores arguments and results in a guest-memory record that an optional
 * hook can read.
 */
#include "standin/rom_functions.h"

#include "standin/standin_rom.h"

namespace standin {
namespace {

// Widens by sign, as MIPS registers hold 32-bit values: 0x80000000 becomes 0xFFFFFFFF80000000.
std::uint64_t sx(std::uint32_t v) { return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(v))); }

RomRecordHook record_hook = nullptr;

}  // namespace

std::uint32_t rom_function_size(std::uint32_t address) {
    for (const RomFunction& f : kRomFunctions)
        if (f.size != 0 && f.address == address) return f.size;
    return 0;
}

void run_rom_functions(std::uint8_t* rdram, GuestContext* ctx, std::uint32_t frame) {
    const std::uint32_t record = kRomFunctionRecord;
    ctx->r4 = sx(frame);
    func_00207000(rdram, ctx);
    guest::write_u32(rdram, record + RomFunctionWords::kScoreArgument, frame);
    guest::write_u32(rdram, record + RomFunctionWords::kScoreResult, static_cast<std::uint32_t>(ctx->r2));

    // Both wrap modulo 2^32. Frame 0 gives a = 0 and b = 0x20000000, whose shift by 2 sets the
    // sign bit, so mix_bits negates the sum 0x80000055 to 0x7FFFFFAB.
    const std::uint32_t a = frame * 0x01010101u, b = 0x20000000u - frame * 3u;
    ctx->r4 = sx(a);
    ctx->r5 = sx(b);
    func_00207100(rdram, ctx);
    // A running count, so it builds on the word already in guest memory; the record's other words
    // are overwritten on each run.
    guest::write_u32(rdram, record + RomFunctionWords::kMixCalls, guest::read_u32(rdram, record + RomFunctionWords::kMixCalls) + 1);
    guest::write_u32(rdram, record + RomFunctionWords::kMixA, a);
    guest::write_u32(rdram, record + RomFunctionWords::kMixB, b);
    guest::write_u32(rdram, record + RomFunctionWords::kMixResult, static_cast<std::uint32_t>(ctx->r2));
    if (record_hook != nullptr) record_hook(rdram);
}

void set_rom_record_hook(RomRecordHook hook) { record_hook = hook; }

}  // namespace standin

void func_00207000(std::uint8_t* rdram, GuestContext* ctx) {
    hookable_arguments(rdram, ctx);
    ctx->r2 = standin::sx(standin::score_step(static_cast<std::uint32_t>(ctx->r4)));
}

void func_00207100(std::uint8_t* rdram, GuestContext* ctx) {
    hookable_arguments(rdram, ctx);
    ctx->r2 = standin::sx(standin::mix_bits(static_cast<std::uint32_t>(ctx->r4), static_cast<std::uint32_t>(ctx->r5)));
}
