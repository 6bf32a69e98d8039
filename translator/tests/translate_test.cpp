/*
 * Translates short functions assembled from MIPS instruction words and checks what the translator
 * emits. A test adds functions to a Module, adjusts its context where the case needs it, then
 * calls translate, whose result carries the success flag, the ordered log of generator operations,
 * and the text printed to stdout and stderr. The analysis tests also call the jump table analysis
 * directly, through a helper that decodes the words as the translator does. Functions are numbered
 * in the order they are added, and those numbers return in the log as call_function and return
 * operands.
 */
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "translator/tests/mips_encode.h"
#include "translator/tests/test_module.h"
#include "translator/tests/recording_generator.h"
#include "translator/translate.h"

namespace {

using namespace mips_encode;
using zovi_test::Module;
using zovi_test::RecordingGenerator;

// Hardware register numbers, which also appear in the expected operand dumps: "rs 4" there is a0,
// and "call_register 25" is a call through t9.
constexpr unsigned zero = 0, v0 = 2, a0 = 4, a1 = 5, t0 = 8, t1 = 9, t9 = 25, sp = 29, ra = 31;

using Log = std::vector<std::string>;

// A stub keeps its begin and end but none of its words are translated, so the jr leaves no return
// in the log. The trace line is written straight to the text stream instead of through the
// generator, which is why it is checked in text_out.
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

// A jump in the last word has no following instruction, so the delay slot step succeeds without
// emitting anything. The extra true argument makes the disassembly comment show up in the log; the
// other tests run without it.
TEST(Translate, SingleReturnHasNoDelaySlot) {
    Module m;
    auto r = m.translate(m.add("one", 0x80000000, {jr(ra)}), true);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.log, (Log{"begin one 0", "# 0x80000000: jr\tra", "return 0", "end"}));
}

// The addiu at 0x8000000C is both the delay slot of the jal and the target of the bne, so it has
// to exist twice. The copy ahead of the call serves the fall-through path, which then jumps to
// after_0; the copy under L_8000000C serves the branch, which must not make the call. The branch
// immediate is 2 because (0x8000000C - 0x80000004) / 4 = 2.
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

// The slot of a likely branch runs only when the branch is taken, so its first copy sits inside
// the if. The copy at the slot's own address is jumped over on the fall-through path. Two such
// branches in one function check that the skip labels are numbered 0 and 1 and do not collide.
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

    // The bne at 0x80000200 targets itself: (0x80000200 - 0x80000204) / 4 = -1, hence imm 0xFFFF,
    // whose top five bits also read as rd 31. Labels come out in address order once the current
    // address has reached them, so the j target 0x80000100, below the start, is written before the
    // first instruction too. The function is number 2, after spin and below, which gives "return
    // 2".
    m.add("below", 0x80000100, {jr(ra), nop});
    auto f = m.add("above", 0x80000200, {bne(a0, zero, 0x80000200, 0x80000200), nop, j(0x80000100), nop});
    r = m.translate(f);
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_EQ(r.out, "[Info] Tail call in above to 0x80000100\n");
    EXPECT_EQ(r.log, (Log{"begin above 2", "label L_80000100", "label L_80000200",
                          "if 23 in 1,2 t 0 | rd 31 rs 4 rt 0 imm 0xFFFF", "goto L_80000200", "endif",
                          "call_function 1", "return 2", "end"}));
}

// The li in the slot of the jalr sets a0 before the call, as the callee must see it, and its
// in-place copy is then skipped through after_0. The jr t0 matches no jump table, so it becomes a
// call through register 8 followed by a return.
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

// Gives each case a fresh Module, so no context carries over. The callee at 0x80000800 exists for
// the jal case, whose call target must resolve for the failure to come from the slot. A log that
// does not close with "end" shows that translation stopped inside the function.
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
    // The teq cases put an instruction with no translation in the slot of each kind of jump. Its
    // message appears once, because translation stops at the first copy, before the in-place one.
    // In the beq case the addresses 0 and 8 only fix the distance: one word past the slot, so the
    // real target is 0x80000008. The two stack offset cases fail in the analysis, before any
    // instruction is translated, and therefore end with a different last line.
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

namespace {

using namespace mips_encode;
using zovi_test::Module;
using Log = std::vector<std::string>;

// Both unnamed namespace blocks in this source are one namespace, so declaring v0 or sp again
// would be a redefinition. Repeating the Log alias is allowed, since it names the same type.
constexpr unsigned v0r = 2, a0r = 4, t0r = 8, t1r = 9, t2r = 10, spr = 29, rar = 31;

// lui t0, 0x8000; [addiu t0, t0, lo]; addu t0, t0, v0; lw t0, off(t0); jr t0; nop; cases...
std::vector<std::uint32_t> switch_body(std::int32_t addiu_lo, std::int32_t lw_offset, bool through_stack) {
    std::vector<std::uint32_t> w = {lui(t0r, 0x8000)};
    // A zero addiu_lo drops the instruction instead of encoding an addition of 0, which moves the
    // addu from 0x80000008 to 0x80000004.
    if (addiu_lo) w.push_back(addiu(t0r, t0r, addiu_lo));
    w.push_back(addu(t0r, t0r, v0r));
    if (through_stack) {
        // Spills the partly built table address and clears t0, so the table can be found only by
        // following the value through stack slot 16(sp).
        w.push_back(sw(t0r, 16, spr));
        w.push_back(addiu(t0r, 0, 0));  // the register is reused meanwhile
        w.push_back(lw(t0r, 16, spr));
    }
    w.push_back(lw(t0r, lw_offset, t0r));
    w.push_back(jr(t0r));
    w.push_back(nop);
    return w;
}

// Runs the analysis alone and returns its tables. A failed analysis also gives an empty vector, so
// callers cannot tell failure from finding nothing. The messages are captured and dropped; gtest
// permits one capturer per stream at a time, so both are released before returning.
std::vector<Zovigen::JumpTableInfo> analyze(Module& m, std::size_t f) {
    std::vector<vr4300::Instruction> instructions;
    const auto& fn = m.context.functions[f];
    for (std::size_t i = 0; i < fn.words.size(); ++i)
        instructions.emplace_back(__builtin_bswap32(fn.words[i]), fn.address + 4 * static_cast<std::uint32_t>(i));
    std::vector<Zovigen::JumpTableInfo> tables;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const bool ok = Zovigen::analyze_jump_tables(m.context, fn, instructions, tables);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    if (!ok) tables.clear();
    return tables;
}

TEST(Analysis, RecognisedTableShapes) {
    struct Case {
        const char* what;
        std::int32_t addiu_lo, lw_offset;
        bool through_stack;
        bool found;
    } cases[] = {
        {"lui, addu, lw lo(t0)", 0, 0x400, false, true},
        {"lui, addiu lo, addu, lw 0(t0)", 0x400, 0, false, true},
        {"kept in a stack slot", 0, 0x400, true, true},
        {"both addiu and lw offsets", 0x200, 0x200, false, false},
    };
    // In the plain case the body has 5 words, so cases_at is 0x80000014. The two cases are 8 bytes
    // apart, giving entries 0x80000014 and 0x8000001C, with the jump at 0x8000000C and the load at
    // 0x80000008. Since the body ends in lw, jr, nop in every shape, the jump and load stay at
    // fixed distances before cases_at.
    for (const auto& c : cases) {
        Module m;
        auto body = switch_body(c.addiu_lo, c.lw_offset, c.through_stack);
        const std::uint32_t cases_at = 0x80000000 + 4 * static_cast<std::uint32_t>(body.size());
        body.insert(body.end(), {jr(rar), addiu(v0r, 0, 1), jr(rar), addiu(v0r, 0, 2)});
        auto f = m.add("sw", 0x80000000, body);
        m.put_word(0x80000400, cases_at);
        m.put_word(0x80000404, cases_at + 8);
        m.put_word(0x80000408, 0x80004000);  // outside the function: the table ends here
        auto tables = analyze(m, f);
        // Split as 0x200 + 0x200 the offsets still add up to 0x80000400, yet this shape is not
        // taken for a table. Translation then succeeds by treating the jr as a tail call through
        // the register.
        if (!c.found) {
            EXPECT_TRUE(tables.empty()) << c.what;
            auto r = m.translate(f);
            EXPECT_TRUE(r.ok) << c.what;
            EXPECT_EQ(r.out, "[Info] Indirect tail call in sw\n") << c.what;
            continue;
        }
        ASSERT_EQ(tables.size(), 1u) << c.what;
        const auto& t = tables[0];
        EXPECT_EQ(t.table_address, 0x80000400u) << c.what;
        EXPECT_EQ(t.addend_register, v0r) << c.what;
        EXPECT_EQ(t.entries, (std::vector<std::uint32_t>{cases_at, cases_at + 8})) << c.what;
        EXPECT_EQ(t.jump_address, cases_at - 8) << c.what;
        EXPECT_EQ(t.load_address, cases_at - 12) << c.what;
        EXPECT_EQ(t.add_address, c.addiu_lo ? 0x80000008u : 0x80000004u) << c.what;
    }
}

TEST(Analysis, TablesBoundEachOther) {
    Module m;
    // Two tables at 0x80000400 and 0x80000408, the first one's words would run on into the second.
    std::vector<std::uint32_t> body = {lui(t0r, 0x8000), addu(t0r, t0r, v0r), lw(t0r, 0x400, t0r), jr(t0r), nop,
                                       lui(t1r, 0x8000), addu(t1r, t1r, v0r), lw(t1r, 0x408, t1r), jr(t1r), nop,
                                       jr(rar), nop};
    // All four words hold 0x80000028, a valid address inside the function, so the contents alone
    // would not end the first table. It stops at 0x80000408 because the second table starts there,
    // leaving two entries for each.
    auto f = m.add("two", 0x80000000, body);
    for (std::uint32_t i = 0; i < 4; ++i) m.put_word(0x80000400 + 4 * i, 0x80000028);
    auto tables = analyze(m, f);
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_EQ(tables[0].entries.size(), 2u);
    EXPECT_EQ(tables[1].entries.size(), 2u);

    // Two jumps through one table: the first is bounded by the second and the analysis fails.
    Module same;
    // Word 7 is the second lw; it now loads from 0x80000400 as well. The table at the first jump,
    // 0x8000000C, is then bounded by its own start address and would have no entries, which is
    // reported as an undetermined size.
    body[7] = lw(t1r, 0x400, t1r);
    auto g = same.add("same", 0x80000000, body);
    same.put_word(0x80000400, 0x80000028);
    auto r = same.translate(g);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.out, "Failed to determine size of jump table at 0x80000400 for instruction at 0x8000000C\n");
    EXPECT_EQ(r.err, "Failed to analyze same\n");
}

TEST(Analysis, MoveRulesCarryAndClearTracks) {
    // addu t1, t0, zero after lui t0 carries the track; addu t1, t0, t2 with no upper clears it.
    Module m;
    auto f = m.add("carry", 0x80000000, {lui(t0r, 0x8000), addu(t1r, t0r, 0), addu(t1r, t1r, v0r), lw(t1r, 0x400, t1r),
                                         jr(t1r), nop, jr(rar), nop});
    m.put_word(0x80000400, 0x80000018);
    EXPECT_EQ(analyze(m, f).size(), 1u);
    // Here no lui precedes the additions, so t1 has no known upper half when the lw is reached and
    // no table may be reported.
    Module n;
    auto g = n.add("cleared", 0x80000000, {addu(t1r, t0r, t2r), addu(t1r, t1r, v0r), lw(t1r, 0x400, t1r), jr(t1r), nop,
                                           jr(rar), nop});
    n.put_word(0x80000400, 0x80000014);
    EXPECT_TRUE(analyze(n, g).empty());
}

// The delay slot is a nop, which logs nothing, so the resolved call is the entry right after
// "begin caller 0". Relocations sit at 0x80000000, the address of the jal, because they attach
// only on an exact address match.
TEST(CallResolution, Cases) {
    struct Case {
        const char* what;
        std::function<void(Module&)> setup;
        std::string last_op;
        std::string err;
        bool ok;
    } cases[] = {
        {"reference relocation of type 5",
         [](Module& m) { m.context.sections[0].relocs = {{0x80000000, 0, 0, Zovigen::import_section_index, 5, true}}; },
         "", "Unsupported reloc type 5 on jal instruction in caller\n", false},
        {"reference call", [](Module& m) {
             m.context.import_symbols.push_back({{"f", Zovigen::import_section_index, 0, true}, 0});
             m.context.sections[0].relocs = {{0x80000000, 0, 0, Zovigen::import_section_index, 4, true}};
         },
         "call_reference 65533 0 0x0", "", true},
        {"reference call with an addend",
         [](Module& m) {
             m.context.import_symbols.push_back({{"f", Zovigen::import_section_index, 0, true}, 0});
             m.context.sections[0].relocs = {{0x80000000, 8, 0, Zovigen::import_section_index, 4, true}};
         },
         "", "Function caller uses a MIPS_R_26 addend, which is not supported yet\n", false},
        {"event relocation", [](Module& m) {
             m.context.sections[0].relocs = {{0x80000000, 0, 3, Zovigen::event_section_index, 4, true}};
         },
         "event 3", "", true},
        {"no function at the target", [](Module&) {}, "", "No function found for jal target: 0x80004000\n", false},
        {"function without words in 0x8F000000-0x8FFFFFFF", [](Module& m) {
             // The caller is added before setup runs, so "empty" becomes function 1. Its section
             // is a copy of section 0 moved to 0x8F000000 and made non-relocatable, and the
             // function is then assigned to it by index.
             m.add("empty", 0x8F001000, {});
             m.context.sections.push_back(m.context.sections[0]);
             m.context.sections[1].link_address = 0x8F000000;
             m.context.sections[1].relocatable = false;
             m.context.functions.back().section_index = 1;
         },
         "call_function 1", "", true},
    };
    for (const auto& c : cases) {
        Module m;
        // The case text selects the jal target: a description containing "0x8F" calls 0x8F001000,
        // any other 0x80004000. Rewording a description can therefore change what is tested.
        const std::uint32_t target = std::string(c.what).find("0x8F") != std::string::npos ? 0x8F001000 : 0x80004000;
        auto f = m.add("caller", 0x80000000, {jal(target), nop, jr(rar), nop});
        // Keeps 0x80004000 outside the caller's section; a target inside it with no function would
        // become a call by name instead of the expected error.
        m.context.sections[0].size = 0x1000;
        c.setup(m);
        auto r = m.translate(f);
        EXPECT_EQ(r.ok, c.ok) << c.what;
        if (c.ok) {
            ASSERT_GE(r.log.size(), 2u);
            EXPECT_EQ(r.log[1], c.last_op) << c.what;
        } else {
            EXPECT_EQ(r.err, c.err + "Error in translating caller, clearing output file\n") << c.what;
            EXPECT_EQ(r.log, (Log{"begin caller 0"})) << c.what;  // nothing emitted for the failing call
        }
    }
}

// A jump whose relocation names a function outside the code (a compiler's tail call of an import,
// an event or a game function in another region) is a tail call of it, whatever its target field
// holds; without a relocation such a jump stays refused.
TEST(CallResolution, AJumpWithAReferenceRelocationIsATailCall) {
    // Every case uses the same jump word to 0x80207000, where no function exists, so the callee
    // can come only from the relocation. For the game function the log shows section 2, symbol 0
    // and offset 0x6B00, straight from the relocation's fields.
    const struct {
        const char* what;
        Zovigen::Reloc reloc;
        Log log;
        bool ok;
    } cases[] = {
        {"an import", {0x80000000, 0, 0, Zovigen::import_section_index, 4, true},
         {"begin tail 0", "call_reference 65533 0 0x0", "return 0", "end"}, true},
        {"a game function", {0x80000000, 0x6B00, 0, 2, 4, true},
         {"begin tail 0", "call_reference 2 0 0x6B00", "return 0", "end"}, true},
        {"an event", {0x80000000, 0, 1, Zovigen::event_section_index, 4, true},
         {"begin tail 0", "event 1", "return 0", "end"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Module m;
        auto f = m.add("tail", 0x80000000, {j(0x80207000), nop});
        m.context.skip_reference_validation = true;
        m.context.import_symbols.push_back({{"f", Zovigen::import_section_index, 0, true}, 0});
        m.context.sections[0].relocs = {c.reloc};
        auto r = m.translate(f);
        ASSERT_EQ(r.ok, c.ok) << r.err;
        EXPECT_EQ(r.log, c.log);
    }
    Module m;
    auto f = m.add("tail", 0x80000000, {j(0x80207000), nop});
    auto r = m.translate(f);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.err, "Unhandled branch in tail at 0x80000000 to 0x80207000\nError in translating tail, clearing output file\n");
}

TEST(CallResolution, StaticsAndAmbiguity) {
    // A target inside the caller's section with no function: a call by name, listed for the section.
    Module m;
    auto f = m.add("caller", 0x80000000, {jal(0x80000100), nop, jr(rar), nop});
    // One list per section; the translator adds the address of a called but undefined function to
    // the list of the caller's section. The generated name combines section index and address,
    // here static_0_80000100.
    std::vector<std::vector<std::uint32_t>> statics(1);
    auto r = m.translate(f, false, statics);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.log[1], "call_name static_0_80000100");
    EXPECT_EQ(statics[0], (std::vector<std::uint32_t>{0x80000100}));

    // Two non-relocatable sections with a function at the target, the caller in a third.
    Module a;
    for (int s = 0; s < 2; ++s) {
        a.context.sections.push_back(a.context.sections[0]);
        a.context.sections.back().link_address = 0x80008000;
        a.context.sections.back().relocatable = false;
    }
    // Shrunk only after the two copies were made, so they keep the original size, while 0x80008000
    // now falls outside the caller's own section and is a candidate only in sections 1 and 2.
    a.context.sections[0].size = 0x1000;
    auto caller = a.add("caller", 0x80000000, {jal(0x80008000), nop, jr(rar), nop});
    a.add("one", 0x80008000, {jr(rar), nop}, 1);
    a.add("two", 0x80008000, {jr(rar), nop}, 2);
    r = a.translate(caller);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.log[1], "call_lookup 0x80008000");
    EXPECT_EQ(r.err, "[Info] Ambiguous jal target 0x80008000 in function caller, falling back to function lookup\n");
    // With this flag the same lookup call is chosen without searching for candidates to compare,
    // so the ambiguity message must be absent.
    a.context.lookup_all_calls = true;
    r = a.translate(caller);
    EXPECT_EQ(r.log[1], "call_lookup 0x80008000");
    EXPECT_EQ(r.err, "");
}

}  // namespace
