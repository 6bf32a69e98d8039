#include <gtest/gtest.h>

#include <sstream>

#include "translator/tests/mips_encode.h"
#include "translator/tests/recording_generator.h"
#include "translator/translate.h"

namespace {

using namespace mips_encode;
using zovi_test::RecordingGenerator;

constexpr unsigned zero = 0, v0 = 2, a0 = 4, a1 = 5, t0 = 8, t1 = 9, t9 = 25, sp = 29, ra = 31;

class Module {
public:
    Module() {
        Zovigen::disable_decoder_pseudo_instructions();
        Zovigen::Section section;
        section.link_address = 0x80000000;
        section.size = 0x10000;
        section.relocatable = true;
        context.sections.push_back(section);
        context.code_image.resize(0x10000);
    }
    std::size_t add(const std::string& name, std::uint32_t address, std::vector<std::uint32_t> words,
                    std::uint16_t section = 0) {
        Zovigen::Function f;
        f.name = name;
        f.address = address;
        f.section_index = section;
        f.image_offset = address - 0x80000000u;
        for (std::size_t n = 0; n < words.size(); ++n) {
            put_word(address + 4 * static_cast<std::uint32_t>(n), words[n]);
            f.words.push_back(__builtin_bswap32(words[n]));
        }
        context.functions.push_back(std::move(f));
        context.functions_by_address[address].push_back(context.functions.size() - 1);
        return context.functions.size() - 1;
    }
    void put_word(std::uint32_t address, std::uint32_t word) {
        const std::uint32_t at = address - 0x80000000u;
        for (int b = 0; b < 4; ++b) context.code_image[at + b] = static_cast<std::uint8_t>(word >> (24 - 8 * b));
    }

    struct Result {
        bool ok;
        std::vector<std::string> log;
        std::string out, err;
    };
    Result translate(std::size_t index, bool comments = false,
                     std::span<std::vector<std::uint32_t>> static_funcs = {}) {
        RecordingGenerator g;
        g.keep_comments = comments;
        std::ostringstream text;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const bool ok = Zovigen::translate_function(g, context, index, text, static_funcs, true);
        std::fflush(stdout);
        Result r{ok, g.log, testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
        text_out = text.str();
        return r;
    }

    Zovigen::Context context;
    std::string text_out;
};

using Log = std::vector<std::string>;

TEST(Translate, StubAndTrace) {
    Module m;
    auto f = m.add("stubbed", 0x80000000, {jr(ra), nop});
    m.context.functions[f].stub = true;
    m.context.trace_entries = true;
    auto r = m.translate(f);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.log, (Log{"begin stubbed 0", "end"}));
    EXPECT_EQ(m.text_out, "    TRACE_ENTRY()\n");
}

TEST(Translate, SingleReturnHasNoDelaySlot) {
    Module m;
    auto r = m.translate(m.add("one", 0x80000000, {jr(ra)}), true);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.log, (Log{"begin one 0", "# 0x80000000: jr\tra", "return 0", "end"}));
}

TEST(Translate, CallDelaySlotThatIsAlsoABranchTarget) {
    Module m;
    auto f = m.add("caller", 0x80000000,
                   {bne(a0, zero, 0x80000000, 0x8000000C), nop, jal(0x80000100), addiu(v0, v0, 1), jr(ra), nop});
    m.add("callee", 0x80000100, {jr(ra), nop});
    auto r = m.translate(f);
    ASSERT_TRUE(r.ok) << r.err;
    const std::string addiu_op = "binary 0 out 2 in 1,19 t 0,0 | rd 0 rs 2 rt 2 imm 0x1";
    EXPECT_EQ(r.log, (Log{"begin caller 0",
                          "if 23 in 1,2 t 0 | rd 0 rs 4 rt 0 imm 0x2", "goto L_8000000C", "endif",
                          addiu_op, "call_function 1", "goto after_0",
                          "label L_8000000C", addiu_op, "label after_0",
                          "return 0", "end"}));
}

TEST(Translate, LikelyBranchesNumberTheirSkips) {
    Module m;
    auto f = m.add("likely", 0x80000000,
                   {beql(a0, zero, 0x80000000, 0x80000010), addiu(v0, v0, 1), beql(a1, zero, 0x80000008, 0x80000010),
                    addiu(v0, v0, 2), jr(ra), nop});
    auto r = m.translate(f);
    ASSERT_TRUE(r.ok) << r.err;
    const std::string add1 = "binary 0 out 2 in 1,19 t 0,0 | rd 0 rs 2 rt 2 imm 0x1";
    const std::string add2 = "binary 0 out 2 in 1,19 t 0,0 | rd 0 rs 2 rt 2 imm 0x2";
    EXPECT_EQ(r.log, (Log{"begin likely 0",
                          "if 22 in 1,2 t 0 | rd 0 rs 4 rt 0 imm 0x3", add1, "goto L_80000010", "endif",
                          "goto skip_0", add1, "label skip_0",
                          "if 22 in 1,2 t 0 | rd 0 rs 5 rt 0 imm 0x1", add2, "goto L_80000010", "endif",
                          "goto skip_1", add2, "label skip_1",
                          "label L_80000010", "return 0", "end"}));
}

TEST(Translate, SelfJumpAndLabelsBelowTheStart) {
    Module m;
    auto spin = m.add("spin", 0x80000000, {j(0x80000000), nop});
    auto r = m.translate(spin);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.log, (Log{"begin spin 0", "label L_80000000", "self_jump", "end"}));  // no delay slot

    m.add("below", 0x80000100, {jr(ra), nop});
    auto f = m.add("above", 0x80000200, {bne(a0, zero, 0x80000200, 0x80000200), nop, j(0x80000100), nop});
    r = m.translate(f);
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_EQ(r.out, "[Info] Tail call in above to 0x80000100\n");
    EXPECT_EQ(r.log, (Log{"begin above 2", "label L_80000100", "label L_80000200",
                          "if 23 in 1,2 t 0 | rd 31 rs 4 rt 0 imm 0xFFFF", "goto L_80000200", "endif",
                          "call_function 1", "return 2", "end"}));
}

TEST(Translate, RegisterCallsAndReturns) {
    Module m;
    auto f = m.add("indirect", 0x80000000, {jalr(ra, t9), addiu(a0, zero, 5), jr(t0), nop});
    auto r = m.translate(f);
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_EQ(r.out, "[Info] Indirect tail call in indirect\n");
    const std::string li = "binary 0 out 2 in 1,19 t 0,0 | rd 0 rs 0 rt 4 imm 0x5";
    EXPECT_EQ(r.log, (Log{"begin indirect 0", li, "call_register 25", "goto after_0", li, "label after_0",
                          "call_register 8", "return 0", "end"}));
}

struct FailureCase {
    const char* what;
    std::vector<std::uint32_t> words;
    std::string err;
};

void expect_failures(const std::vector<FailureCase>& cases) {
    for (const auto& c : cases) {
        Module m;
        m.add("callee", 0x80000800, {jr(ra), nop});
        auto f = m.add("victim", 0x80000000, c.words);
        auto r = m.translate(f);
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_TRUE(r.log.empty() || r.log.back() != "end") << c.what;
    }
}

TEST(Translate, FailuresNameTheirCause) {
    const std::string error = "Error in translating victim, clearing output file\n";
    const std::string teq_line = "Unhandled instruction: teq\tzero,zero\n";
    expect_failures({
        {"jalr to another register", {jalr(t0, t9), nop}, "Invalid return address reg for jalr: f8\n" + error},
        {"delay slot of jal", {jal(0x80000800), teq(0, 0), jr(ra), nop}, teq_line + error},
        {"delay slot of jr", {jr(ra), teq(0, 0)}, teq_line + error},
        {"delay slot of j", {j(0x80000008), teq(0, 0), jr(ra), nop}, teq_line + error},
        {"delay slot of beq", {beq(a0, a1, 0, 8), teq(0, 0), jr(ra), nop}, teq_line + error},
        {"delay slot of jalr", {jalr(ra, t9), teq(0, 0), jr(ra), nop}, teq_line + error},
        {"mfc0 Count", {mfc0(v0, 9), jr(ra), nop}, "Unhandled cop0 register in mfc0: 9\n" + error},
        {"mtc0 Cause", {mtc0(v0, 13), jr(ra), nop}, "Unhandled cop0 register in mtc0: 13\n" + error},
        {"cfc1 from 0", {cfc1(v0, 0), jr(ra), nop}, "Invalid FP control register for cfc1: 0\n" + error},
        {"ctc1 to 25", {ctc1(v0, 25), jr(ra), nop}, "Invalid FP control register for ctc1: 25\n" + error},
        {"trunc.l.d", {trunc_l_d(0, 2), jr(ra), nop}, "Unhandled instruction: trunc.l.d\t$f0,$f2\n" + error},
        {"sync", {mips_encode::sync, jr(ra), nop}, "Unhandled instruction: sync\n" + error},
        {"j outside everything", {j(0x80004000), nop}, "Unhandled branch in victim at 0x80000000 to 0x80004000\n" + error},
        {"branch below the start", {beq(a0, a1, 0x80000000, 0x7FFFFFC0), nop, jr(ra), nop},
         "Unhandled branch in victim at 0x80000000 to 0x7FFFFFC0\n" + error},
        {"jalr slot overwrites its register", {jalr(ra, t9), addiu(t9, t9, 4), jr(ra), nop},
         "Delay slot of jalr at 0x80000000 in victim overwrites its target register t9\n" + error},
        {"jr slot overwrites its register", {jr(t0), lw(t0, 0, a0)},
         "Delay slot of jr at 0x80000000 in victim overwrites its target register t0\n" + error},
        {"sw to unaligned stack slot", {sw(v0, 2, sp), jr(ra), nop},
         "Invalid alignment on offset for sw to stack: 2\nFailed to analyze victim\n"},
        {"lw from negative stack slot", {lw(v0, -8, sp), jr(ra), nop},
         "Negative offset for lw from stack: -8\nFailed to analyze victim\n"},
    });
}

}  // namespace
