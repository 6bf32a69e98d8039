// The stand-in's routines with machine code in the ROM image: the code the ROM carries, translated
// as the mod loader translates hooked game functions, and the host versions compute what the
// emulator computes running the same machine code.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "libzovi/src/mods/mod_context.h"
#include "standin/rom_functions.h"
#include "standin/rom_layout.h"
#include "standin/standin_rom.h"
#include "standin/tests/rom_function_inputs.h"
#include "translator/translate.h"

namespace {

using namespace standin;

std::vector<std::uint8_t> read_rom() {
    std::ifstream in(kRomPath, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The routine at `address` translated from the ROM image.
std::unique_ptr<zovi::mods::ModCodeHandle> translate(const std::vector<std::uint8_t>& rom, std::uint32_t address) {
    zovi::mods::ModCodeInput input;
    input.sections.push_back({kMainSectionRom, kMainSectionVram, 0, 0, 0, false});
    input.functions.push_back({address - kMainSectionVram, rom_function_size(address)});
    Zovigen::Context context;
    if (!zovi::mods::build_game_function_context(context, input, rom)) return nullptr;
    context.every_section_relocatable = true;
    context.lookup_all_calls = true;
    return std::make_unique<zovi::mods::LiveTranslatorCodeHandle>(context, zovi::mods::runtime_code_inputs(0),
                                                                  std::unordered_map<std::size_t, std::size_t>{},
                                                                  std::unordered_map<std::size_t, std::size_t>{},
                                                                  std::vector<std::uint64_t>{0}, true);
}

std::uint32_t run(TranslatedFunction* f, std::uint32_t a0, std::uint32_t a1) {
    GuestContext ctx;
    init_guest_context(&ctx);
    ctx.r4 = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(a0)));
    ctx.r5 = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(a1)));
    ctx.r29 = 0xFFFFFFFF80360000ull;
    f(nullptr, &ctx);
    return static_cast<std::uint32_t>(ctx.r2);
}

// Big-endian words the emulator-side program writes: score and mix for each input (then the
// harness's unused result words).
std::vector<std::uint32_t> emulator_results() {
    std::vector<std::uint32_t> words;
    std::string command = ZOVI_QEMU_MIPS;
    command.append(" ").append(STANDIN_ROM_FUNCTIONS_QEMU);
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return words;
    unsigned char b[4];
    while (std::fread(b, 1, 4, pipe) == 4)
        words.push_back((std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3]);
    ::pclose(pipe);
    return words;
}

TEST(RomFunctions, TheRomsMachineCodeComputesWhatTheHostVersionsCompute) {
    Zovigen::disable_decoder_pseudo_instructions();
    const std::vector<std::uint8_t> rom = read_rom();
    ASSERT_EQ(rom.size(), kRomSize);
    EXPECT_EQ(rom_function_size(kScoreStep), 16u);
    EXPECT_GT(rom_function_size(kMixBits), 16u);
    EXPECT_EQ(rom_function_size(0x00207004), 0u);
    const struct {
        std::uint32_t address;
        TranslatedFunction* host;
    } routines[] = {{kScoreStep, func_00207000}, {kMixBits, func_00207100}};
    const std::uint32_t inputs[ROM_FUNCTION_INPUT_COUNT][2] = {ROM_FUNCTION_INPUTS};
    const std::vector<std::uint32_t> reference = emulator_results();
    ASSERT_GE(reference.size(), 2u * ROM_FUNCTION_INPUT_COUNT);
    for (const auto& routine : routines) {
        const auto code = translate(rom, routine.address);
        ASSERT_NE(code, nullptr);
        ASSERT_TRUE(code->good());
        auto* translated = std::get<TranslatedFunction*>(code->get_function_handle(0));
        for (std::size_t i = 0; i < ROM_FUNCTION_INPUT_COUNT; ++i) {
            const auto& in = inputs[i];
            SCOPED_TRACE(::testing::Message() << std::hex << routine.address << " " << in[0] << " " << in[1]);
            const std::uint32_t expected = reference[2 * i + (routine.address == kScoreStep ? 0 : 1)];
            EXPECT_EQ(expected, routine.address == kScoreStep ? score_step(in[0]) : mix_bits(in[0], in[1]));
            EXPECT_EQ(run(routine.host, in[0], in[1]), expected);
            EXPECT_EQ(run(translated, in[0], in[1]), expected);
        }
    }
}

// The record hook sees each frame's record whole, before anything later in the frame can change
// guest memory (as a patch holding clock-like words back does).
std::vector<std::uint32_t> hooked;  // the record's words at each hook call

TEST(RomFunctions, TheRecordHookSeesEachFramesRecordWhole) {
    std::vector<std::uint8_t> rdram(8u << 20);
    GuestContext ctx;
    init_guest_context(&ctx);
    set_rom_record_hook([](const std::uint8_t* memory) {
        for (std::uint32_t k = 0; k <= RomFunctionWords::kMixResult; k += 4) hooked.push_back(guest::read_u32(memory, kRomFunctionRecord + k));
    });
    for (std::uint32_t frame = 0; frame < 3; ++frame) {
        run_rom_functions(rdram.data(), &ctx, frame);
        // What a patch later in the frame may do: the result held back a frame.
        guest::write_u32(rdram.data(), kRomFunctionRecord + RomFunctionWords::kScoreResult, score_step(frame) - 7);
    }
    set_rom_record_hook(nullptr);
    run_rom_functions(rdram.data(), &ctx, 3);
    constexpr std::uint32_t kWords = RomFunctionWords::kMixResult / 4 + 1;
    ASSERT_EQ(hooked.size(), 3 * kWords);
    for (std::uint32_t frame = 0; frame < 3; ++frame) {
        const std::uint32_t* w = &hooked[frame * kWords];
        SCOPED_TRACE(frame);
        EXPECT_EQ(w[RomFunctionWords::kScoreArgument / 4], frame);
        EXPECT_EQ(w[RomFunctionWords::kScoreResult / 4], score_step(frame));
        EXPECT_EQ(w[RomFunctionWords::kMixCalls / 4], frame + 1);
        EXPECT_EQ(w[RomFunctionWords::kMixResult / 4],
                  mix_bits(w[RomFunctionWords::kMixA / 4], w[RomFunctionWords::kMixB / 4]));
    }
}

}  // namespace
