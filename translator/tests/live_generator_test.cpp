/*
 * Builds small MIPS functions word by word, translates them to host machine code, runs that code
 * on a GuestContext and a Memory, and compares registers and memory afterwards. Many tests go
 * through build(), which translates a module's functions in order and then finishes the generator;
 * others drive the generator call by call to check its protocol. Callbacks from generated code
 * record into file-level globals, so a test resets the one it reads before the run. Built owns the
 * host code and has to outlive the calls made through its function pointers.
 */
#include <gtest/gtest.h>

#include <cfenv>
#include <cstring>
#include <functional>
#include <random>
#include <stdexcept>

#include "translator/live_generator.h"
#include "translator/live_generator_impl.h"
#include "translator/tests/mips_encode.h"
#include "translator/tests/test_module.h"

namespace {

using namespace mips_encode;
using zovi_test::Module;

// Register numbers as the encoders take them; gpr() uses the same numbers as indexes into the
// context.
constexpr unsigned zero = 0, at_reg = 1, v0 = 2, v1 = 3, a0 = 4, a1 = 5, a2 = 6, t0 = 8, t1 = 9, t9 = 25, ra = 31;

// Steps from r0 by index, which relies on GuestContext holding its general registers as
// consecutive 64-bit fields. r must be below 32.
std::uint64_t& gpr(GuestContext& ctx, unsigned r) { return (&ctx.r0)[r]; }
// The index names a 64-bit slot, not a single: with FR = 0 the single f3 is the high half of slot
// 2.
std::uint64_t& fpr(GuestContext& ctx, unsigned r) { return (&ctx.f0)[r]; }

// Guest memory for the tests: KSEG0 address 0x80000000 + x is offset x.
struct Memory {
    // Covers guest offsets 0 to 0xFFFF and starts as zeros; the addresses a test loads from or
    // stores to have to stay within that.
    alignas(16) std::uint8_t bytes[0x10000] = {};
    std::uint8_t* rdram() { return bytes; }
    // Words are kept in host byte order, so on a little-endian host the guest's first byte of a
    // word is the last one in memory. The argument is an offset, not a guest address.
    void word(std::uint32_t offset, std::uint32_t value) { std::memcpy(bytes + offset, &value, 4); }
    std::uint32_t word(std::uint32_t offset) const {
        std::uint32_t v;
        std::memcpy(&v, bytes + offset, 4);
        return v;
    }
};

// The guest's Status register for these tests: mfc0 and mtc0 of register 12 reach it through the
// two callbacks below. It keeps its value from one case to the next.
std::uint32_t g_status = 0;
std::uint32_t read_status(GuestContext*) { return g_status; }
void write_status(GuestContext*, std::uint32_t value) { g_status = value; }
// A guest break is reported by throwing, so the exception has to cross the generated frames to
// reach a test's handler. The address tells which instruction raised it.
struct GuestBreak : std::runtime_error {
    explicit GuestBreak(std::uint32_t at) : std::runtime_error("break"), address(at) {}
    std::uint32_t address;
};
void throwing_break(std::uint32_t address) { throw GuestBreak(address); }
// The function's name becomes what(). runtime_error copies it, so it can be read without regard to
// how long the passed pointer lives.
struct SwitchError : std::runtime_error {
    SwitchError(const char* f, std::uint32_t j, std::uint32_t t) : std::runtime_error(f), jump(j), table(t) {}
    std::uint32_t jump, table;
};
void throwing_switch_error(const char* function, std::uint32_t jump, std::uint32_t table) {
    throw SwitchError(function, jump, table);
}
// Holds the indexes as generated code passes them, with base_event_index already added.
std::vector<std::uint32_t> g_events;
void record_event(std::uint8_t*, GuestContext*, std::uint32_t index) { g_events.push_back(index); }

// Section addresses, hooks, function lookup and idling are not set here; a test whose code needs
// one adds it to its own copy.
Zovigen::LiveGeneratorInputs default_inputs() {
    Zovigen::LiveGeneratorInputs in;
    in.cop0_status_read = read_status;
    in.cop0_status_write = write_status;
    in.do_break = throwing_break;
    in.switch_error = throwing_switch_error;
    in.trigger_event = record_event;
    in.base_event_index = 100;
    return in;
}

// translated tells whether the functions were accepted, output.good whether finishing gave usable
// code. The function pointers are for use only when good is true.
struct Built {
    Zovigen::LiveGeneratorOutput output;
    bool translated = true;
};

Built build(Module& m, const Zovigen::LiveGeneratorInputs& inputs) {
    Zovigen::LiveGenerator generator(m.context.functions.size(), inputs);
    std::ostringstream text;
    Built b;
    // Stops at the first function that is refused; the ones after it are not started.
    for (std::size_t i = 0; i < m.context.functions.size() && b.translated; ++i)
        b.translated = Zovigen::translate_function_live(generator, m.context, i, text, {}, true);
    // Called after a refusal too, so that a test can see that a failed translation yields no
    // usable output.
    b.output = generator.finish();
    return b;
}

// setup may be null and is then skipped. check is called unconditionally, so each case has to
// supply one.
struct RunCase {
    const char* what;
    std::vector<std::uint32_t> words;
    std::function<void(GuestContext&, Memory&)> setup;
    std::function<void(GuestContext&, Memory&)> check;
};

// Each case runs twice: as written, and inside a never-taken backward branch, which makes the
// body a loop to the register plan so its registers are held in host registers.
void run_cases(const std::vector<RunCase>& cases) {
    for (const auto& c : cases) for (bool held : {false, true}) {
        SCOPED_TRACE(std::string(c.what) + (held ? " (registers held)" : ""));
        Module m;
        auto words = c.words;
        // The branch goes directly after the body, so its address follows from the number of words
        // so far: a one-word body puts it at 0x80000004. It compares register 0 with itself for
        // inequality and so is never taken, and the nop fills its delay slot.
        if (held) {
            words.push_back(bne(zero, zero, 0x80000000 + 4 * static_cast<std::uint32_t>(words.size()), 0x80000000));
            words.push_back(nop);
        }
        // Cases supply only their body; the return and its delay slot are added here.
        words.push_back(jr(ra));
        words.push_back(nop);
        m.add("f", 0x80000000, words);
        testing::internal::CaptureStdout();
        Built b = build(m, default_inputs());
        testing::internal::GetCapturedStdout();
        // A failed ASSERT leaves run_cases, so the remaining cases of that call do not run.
        ASSERT_TRUE(b.translated);
        ASSERT_TRUE(b.output.good);
        // Fresh memory and context for each run, so no case sees another's registers. Host-side
        // state such as g_status and the rounding mode does carry over.
        Memory memory;
        GuestContext ctx;
        init_guest_context(&ctx);
        if (c.setup) c.setup(ctx, memory);
        b.output.functions[0](memory.rdram(), &ctx);
        c.check(ctx, memory);
    }
}

// The operands have upper halves or sign bits that show whether an operation works on 32 or 64
// bits. srav by 36 shifts by 36 & 31 = 4 places, while dsra32 by 4 shifts by 32 + 4 = 36.
TEST(LiveGenerator, IntegerOperations) {
    run_cases({
        {"sll by 0 sign-extends the low word", {sll(v0, a0, 0)},
         [](GuestContext& c, Memory&) { gpr(c, a0) = 0x1234567880000000ull; },
         [](GuestContext& c, Memory&) { EXPECT_EQ(gpr(c, v0), 0xFFFFFFFF80000000ull); }},
        {"sra and srl of a negative word", {sra(v0, a0, 4), srl(v1, a0, 4)},
         [](GuestContext& c, Memory&) { gpr(c, a0) = 0xFFFFFFFF80000000ull; },
         [](GuestContext& c, Memory&) {
             // sra copies bit 31 downward, so 0x80000000 becomes 0xF8000000 and extends with ones.
             // srl shifts zeros in and gives 0x08000000, whose clear bit 31 extends with zeros.
             EXPECT_EQ(gpr(c, v0), 0xFFFFFFFFF8000000ull);
             EXPECT_EQ(gpr(c, v1), 0x0000000008000000ull);
         }},
        {"srav masks its count to 5 bits", {srav(v0, a0, a1)},
         [](GuestContext& c, Memory&) { gpr(c, a0) = 0xFFFFFFFF80000000ull; gpr(c, a1) = 36; },
         [](GuestContext& c, Memory&) { EXPECT_EQ(gpr(c, v0), 0xFFFFFFFFF8000000ull); }},
        {"dsra32", {dsra32(v0, a0, 4)},
         [](GuestContext& c, Memory&) { gpr(c, a0) = 0x8000000000000000ull; },
         [](GuestContext& c, Memory&) { EXPECT_EQ(gpr(c, v0), 0xFFFFFFFFF8000000ull); }},
        {"32-bit add wraps and sign-extends", {addu(v0, a0, a1), subu(v1, zero, a1)},
         [](GuestContext& c, Memory&) { gpr(c, a0) = 0x7FFFFFFF; gpr(c, a1) = 1; },
         [](GuestContext& c, Memory&) {
             // 0x7FFFFFFF + 1 is 0x80000000 in 32 bits, negative as a word, so the upper half has
             // to become ones. A plain 64-bit add would leave it zero.
             EXPECT_EQ(gpr(c, v0), 0xFFFFFFFF80000000ull);
             EXPECT_EQ(gpr(c, v1), ~0ull);
         }},
        {"signed and unsigned compares", {slt(v0, a0, a1), sltu(v1, a0, a1), sltiu(t0, a0, -1), nor(t1, a0, zero)},
         [](GuestContext& c, Memory&) { gpr(c, a0) = ~0ull; gpr(c, a1) = 1; },
         [](GuestContext& c, Memory&) {
             // a0 holds all ones: as a signed number it is -1 and below 1, as an unsigned one it
             // is the largest value and below nothing.
             EXPECT_EQ(gpr(c, v0), 1u);
             EXPECT_EQ(gpr(c, v1), 0u);
             EXPECT_EQ(gpr(c, t0), 0u);  // -1 is not below itself
             EXPECT_EQ(gpr(c, t1), 0u);
         }},
        {"writes to register 0 are dropped", {addiu(zero, a0, 5), lw(zero, 0, a0)},
         [](GuestContext& c, Memory&) { gpr(c, a0) = 0xFFFFFFFF80000000ull; },
         [](GuestContext& c, Memory&) { EXPECT_EQ(gpr(c, zero), 0u); }},
    });
}

TEST(LiveGenerator, MultiplyAndDivide) {
    // The case's words move HI to v1 and LO to v0, so the results are checked in these registers.
    auto hi_lo = [](std::uint64_t hi, std::uint64_t lo) {
        return [=](GuestContext& c, Memory&) {
            EXPECT_EQ(gpr(c, v1), hi) << "hi";
            EXPECT_EQ(gpr(c, v0), lo) << "lo";
        };
    };
    auto operands = [](std::uint64_t x, std::uint64_t y) {
        return [=](GuestContext& c, Memory&) { gpr(c, a0) = x; gpr(c, a1) = y; };
    };
    // These two words follow the operation under test in each body, so only the first word differs
    // between cases.
    const std::uint32_t read_back[] = {mfhi(v1), mflo(v0)};
    auto with = [&](std::uint32_t op) { return std::vector<std::uint32_t>{op, read_back[0], read_back[1]}; };
    // x86 idiv faults on a zero divisor and on the lowest integer divided by -1, so these cases
    // need their own path in the generated code. For a zero divisor HI keeps the dividend, and LO
    // is -1 for 5 and 1 for -5. Results of 32-bit operations are sign-extended: 0xFFFFFFFF * 2 is
    // 0x1FFFFFFFE, so HI is 1 and LO reads as -2.
    run_cases({
        {"mult -2 * 3", with(mult(a0, a1)), operands(~1ull, 3), hi_lo(~0ull, static_cast<std::uint64_t>(-6))},
        {"multu 0xFFFFFFFF * 2", with(multu(a0, a1)), operands(0xFFFFFFFFull, 2), hi_lo(1, static_cast<std::uint64_t>(-2))},
        {"dmultu", with(dmultu(a0, a1)), operands(~0ull, 2), hi_lo(1, ~1ull)},
        {"div 7 / -2", with(div(a0, a1)), operands(7, ~1ull), hi_lo(1, static_cast<std::uint64_t>(-3))},
        {"div 5 / 0", with(div(a0, a1)), operands(5, 0), hi_lo(5, ~0ull)},
        {"div -5 / 0", with(div(a0, a1)), operands(static_cast<std::uint64_t>(-5), 0), hi_lo(static_cast<std::uint64_t>(-5), 1)},
        {"div INT32_MIN / -1", with(div(a0, a1)), operands(0xFFFFFFFF80000000ull, ~0ull), hi_lo(0, 0xFFFFFFFF80000000ull)},
        {"divu by 0", with(divu(a0, a1)), operands(0x80000005ull, 0), hi_lo(0xFFFFFFFF80000005ull, ~0ull)},
        {"divu 0xFFFFFFFF / 2", with(divu(a0, a1)), operands(~0ull, 2), hi_lo(1, 0x7FFFFFFF)},
        {"ddiv INT64_MIN / -1", with(ddiv(a0, a1)), operands(0x8000000000000000ull, ~0ull), hi_lo(0, 0x8000000000000000ull)},
        {"ddiv -9 / 0", with(ddiv(a0, a1)), operands(static_cast<std::uint64_t>(-9), 0), hi_lo(static_cast<std::uint64_t>(-9), 1)},
    });
}

TEST(LiveGenerator, LoadsAndStoresFollowTheGuestByteOrder) {
    // The two words consist of distinct bytes, so a wrong offset or byte order shows in the value.
    // v0 is filled with AA to make visible which bytes a partial load leaves alone.
    auto base = [](GuestContext& c, Memory& m) {
        gpr(c, a0) = 0xFFFFFFFF80000000ull;  // KSEG0 0x80000000 = offset 0
        m.word(0, 0x11223344);
        m.word(4, 0x55667788);
        gpr(c, v0) = 0xAAAAAAAAAAAAAAAAull;
    };
    // k is the address within the word. lwl at 1 puts 22 33 44 in the upper three bytes, keeps AA
    // below them and sign-extends the word. lwr at 0 replaces only the lowest byte and leaves the
    // register's upper half as it was.
    run_cases({
        {"halfword at 0x80000002 reads offset 0", {lhu(v0, 2, a0), lb(v1, 3, a0)}, base,
         [](GuestContext& c, Memory&) {
             // On a little-endian host the position of a small access is mirrored inside its word:
             // guest halfword 2 is at host offset 0, and guest byte 3 is host byte 0, the low byte
             // 0x44.
             EXPECT_EQ(gpr(c, v0), 0x3344u);
             EXPECT_EQ(gpr(c, v1), 0x44u);
         }},
        {"signed halfword and byte", {lh(v0, 0, a0), lbu(v1, 0, a0)},
         [](GuestContext& c, Memory& m) { gpr(c, a0) = 0xFFFFFFFF80000000ull; m.word(0, 0x80F10000); },
         [](GuestContext& c, Memory&) {
             // Guest offset 0 is the upper end of the word 0x80F10000. lh extends the sign of
             // 0x80F1, while lbu fills with zeros although the byte's top bit is set.
             EXPECT_EQ(gpr(c, v0), 0xFFFFFFFFFFFF80F1ull);
             EXPECT_EQ(gpr(c, v1), 0x80u);
         }},
        {"ld swaps the word halves", {ld(v0, 0, a0)}, base,
         [](GuestContext& c, Memory&) { EXPECT_EQ(gpr(c, v0), 0x1122334455667788ull); }},
        {"lwl at k=0 loads the whole word", {lwl(v0, 0, a0)}, base,
         [](GuestContext& c, Memory&) { EXPECT_EQ(gpr(c, v0), 0x11223344u); }},
        {"lwl at k=1", {lwl(v0, 1, a0)}, base,
         [](GuestContext& c, Memory&) { EXPECT_EQ(gpr(c, v0), 0x223344AAu); }},
        {"lwr at k=3 loads the whole word", {lwr(v0, 3, a0)}, base,
         [](GuestContext& c, Memory&) { EXPECT_EQ(gpr(c, v0), 0x11223344u); }},
        {"lwr at k=0 replaces the lowest byte", {lwr(v0, 0, a0)}, base,
         [](GuestContext& c, Memory&) { EXPECT_EQ(gpr(c, v0), 0xAAAAAAAAAAAAAA11ull); }},
        {"lwl/lwr pair reads an unaligned word", {lwl(v0, 1, a0), lwr(v0, 4, a0)}, base,
         [](GuestContext& c, Memory&) { EXPECT_EQ(gpr(c, v0), 0x22334455u); }},
        {"byte and halfword stores", {sb(v0, 1, a0), sh(v0, 6, a0)}, base,
         [](GuestContext&, Memory& m) {
             // Only the addressed bytes may change: byte 1 of the first word, and the halfword at
             // 6, which is the lower half of the second word.
             EXPECT_EQ(m.word(0), 0x11AA3344u);
             EXPECT_EQ(m.word(4), 0x5566AAAAu);
         }},
        {"sd writes the high word first", {sd(a1, 0, a0)},
         [&](GuestContext& c, Memory& m) { base(c, m); gpr(c, a1) = 0x0102030405060708ull; },
         [](GuestContext&, Memory& m) {
             EXPECT_EQ(m.word(0), 0x01020304u);
             EXPECT_EQ(m.word(4), 0x05060708u);
         }},
        {"swl/swr pair writes an unaligned word", {swl(a1, 1, a0), swr(a1, 4, a0)},
         [&](GuestContext& c, Memory& m) { base(c, m); gpr(c, a1) = 0xA1B2C3D4; },
         [](GuestContext&, Memory& m) {
             // swl at 1 stores the top three bytes A1 B2 C3 up to the end of the word, and swr at
             // 4 stores the remaining D4 in the first byte of the next one.
             EXPECT_EQ(m.word(0), 0x11A1B2C3u);
             EXPECT_EQ(m.word(4), 0xD4667788u);
         }},
        {"swc1 of an odd register follows the float mode", {swc1(3, 0, a0), mtc1(a1, 5), mfc1(v1, 5)},
         [&](GuestContext& c, Memory& m) {
             base(c, m);
             fpr(c, 2) = 0x1234567800000000ull;  // FR = 0: f3 is the high half of slot f2
             gpr(c, a1) = 0xFFFFFFFF87654321ull;
         },
         [](GuestContext& c, Memory& m) {
             EXPECT_EQ(m.word(0), 0x12345678u);
             // Single 5 is the high half of slot 4. The mfc1 that reads it back sign-extends the
             // 32 bits.
             EXPECT_EQ(fpr(c, 4) >> 32, 0x87654321u);
             EXPECT_EQ(gpr(c, v1), 0xFFFFFFFF87654321ull);
         }},
    });
}


// The host's rounding mode outlives a call into generated code, so a test that executes ctc1 has
// to put it back, or later tests would compute with it. The mode is read at the point where the
// scope is declared.
struct RoundingScope {
    int saved = std::fegetround();
    ~RoundingScope() { std::fesetround(saved); }
};

TEST(LiveGenerator, FloatOperationsAndControl) {
    RoundingScope rounding;
    auto floats = [](float x, float y) {
        return [=](GuestContext& c, Memory&) {
            // Writes four bytes at the start of the slot, which on a little-endian host is the low
            // half, where an even-numbered single lives. The other half stays as it was.
            std::memcpy(&fpr(c, 2), &x, 4);
            std::memcpy(&fpr(c, 4), &y, 4);
        };
    };
    auto single = [](GuestContext& c, unsigned r) {
        float v;
        std::memcpy(&v, &fpr(c, r), 4);
        return v;
    };
    run_cases({
        {"add.s", {add_s(0, 2, 4)}, floats(1.5f, 2.25f),
         [&](GuestContext& c, Memory&) { EXPECT_EQ(single(c, 0), 3.75f); }},
        {"c.ult.s is an ordered less-than; c.un.s is false", {c_ult_s(2, 4), 0x45010002 /* bc1t +2 */, addiu(v0, zero, 1),
                                                               c_un_s(2, 2), addiu(v1, zero, 7)},
         floats(1.0f, 2.0f),
         [](GuestContext& c, Memory&) {
             // The taken branch goes from 0x80000004 to 0x80000008 + 2 * 4 = 0x80000010, the addiu
             // into v1, after its delay slot has set v0.
             EXPECT_EQ(gpr(c, v0), 1u);  // delay slot runs either way
             EXPECT_EQ(gpr(c, v1), 7u);
         }},
        {"conversions to a word round as named and leave the slot's other half",
         {cvt_w_s(6, 2), round_w_s(8, 2), trunc_w_s(10, 2), ceil_w_s(12, 2), floor_w_s(14, 2)},
         [](GuestContext& c, Memory&) {
             // -2.5 lies halfway between -3 and -2, so the rounding rule alone decides the result.
             // The pattern put in the upper halves below shows whether a 32-bit result spills
             // over.
             const float x = -2.5f;
             std::memcpy(&fpr(c, 2), &x, 4);
             for (unsigned r = 6; r <= 14; r += 2) fpr(c, r) = 0x7777777700000000ull;
         },
         [](GuestContext& c, Memory&) {
             EXPECT_EQ(fpr(c, 6), 0x77777777FFFFFFFEull);   // nearest even: -2
             EXPECT_EQ(fpr(c, 8), 0x77777777FFFFFFFDull);   // half away from zero: -3
             EXPECT_EQ(fpr(c, 10), 0x77777777FFFFFFFEull);  // toward zero: -2
             EXPECT_EQ(fpr(c, 12), 0x77777777FFFFFFFEull);  // up: -2
             EXPECT_EQ(fpr(c, 14), 0x77777777FFFFFFFDull);  // down: -3
         }},
        {"mov.s copies one single and keeps the odd register beside it", {cop1_s(6, 0, 2)},
         [](GuestContext& c, Memory&) {
             fpr(c, 0) = 0x1111111122222222ull;  // f1 = 0x11111111 in the high half (FR = 0)
             fpr(c, 2) = 0x3333333344444444ull;
         },
         [](GuestContext& c, Memory&) { EXPECT_EQ(fpr(c, 0), 0x1111111144444444ull); }},
        {"ctc1 3 selects rounding downward, cfc1 reads it back", {addiu(a0, zero, 3), ctc1(a0, 31), cfc1(v0, 31)}, nullptr,
         [](GuestContext& c, Memory&) {
             EXPECT_EQ(gpr(c, v0), 3u);
             // ctc1 changes the host's own mode, not just a stored copy. This is the last case, so
             // the ones before it ran in the mode the test started with.
             EXPECT_EQ(std::fegetround(), FE_DOWNWARD);
         }},
    });
}

TEST(LiveGenerator, StatusRegisterAccess) {
    run_cases({
        {"mfc0 Status is sign-extended", {mfc0(v0, 12), mfc0(zero, 12)},
         [](GuestContext&, Memory&) { g_status = 0x84000000u; },
         [](GuestContext& c, Memory&) {
             // Bit 31 of the value is set, so the upper half has to become ones. The second mfc0
             // shows that register 0 stays zero even as a destination.
             EXPECT_EQ(gpr(c, v0), 0xFFFFFFFF84000000ull);
             EXPECT_EQ(gpr(c, zero), 0u);
         }},
        {"mtc0 from register 0 writes 0", {mtc0(zero, 12)}, [](GuestContext&, Memory&) { g_status = 5; },
         [](GuestContext&, Memory&) { EXPECT_EQ(g_status, 0u); }},
    });
}

TEST(LiveGenerator, RelocatedAddressesAreReadWhenTheCodeRuns) {
    Module m;
    // lui a0, %hi(target); addiu a0, a0, %lo(target); lw v0, %lo(target)(a1)
    auto f = m.add("reloc", 0x80000000, {lui(a0, 0), addiu(a0, a0, 0), lw(v0, 0, a1), jr(ra), nop});
    // Becomes section 1, the target that the relocations name; the function's own section is 0.
    Zovigen::Section data;
    data.link_address = 0x80100000;
    data.size = 0x1000;
    data.relocatable = true;
    m.context.sections.push_back(data);
    // Each entry gives the instruction's address, the offset in the target section, the target
    // section in fourth place and the type in fifth: 5 for the high half, 6 for the low. The
    // immediates in the code are 0, so the address comes wholly from here.
    m.context.sections[0].relocs = {{0x80000000, 0x3456, 0, 1, 5, false},
                                    {0x80000004, 0x3456, 0, 1, 6, false},
                                    {0x80000008, 0x3456, 0, 1, 6, false}};
    // Indexed by section. Generated code reads this array while it runs, so the array has to
    // outlive the calls.
    std::uint32_t section_addresses[2] = {0x80000000, 0x80120000};  // where the loader placed them
    auto inputs = default_inputs();
    inputs.section_addresses = section_addresses;
    Built b = build(m, inputs);
    ASSERT_TRUE(b.output.good);
    Memory memory;
    memory.word(0x10, 0xCAFEF00D);
    GuestContext ctx;
    init_guest_context(&ctx);
    // Takes off the low half 0x3456 that the lw adds as its offset, so the load lands on
    // 0x80000010, the word set above.
    gpr(ctx, a1) = 0xFFFFFFFF80000010ull - 0x3456;
    b.output.functions[f](memory.rdram(), &ctx);
    // 0x80120000 + 0x3456, with bit 31 extended into the upper half.
    EXPECT_EQ(gpr(ctx, a0), 0xFFFFFFFF80123456ull);
    EXPECT_EQ(gpr(ctx, v0), 0xFFFFFFFFCAFEF00Dull);
    // Loaded elsewhere: the same code follows the table.
    section_addresses[1] = 0x80010000;
    // The new target 0x80013456 has the same low half, so the lw still reads 0x80000010 with a1
    // unchanged.
    b.output.functions[f](memory.rdram(), &ctx);
    EXPECT_EQ(gpr(ctx, a0), 0xFFFFFFFF80013456ull);
}

TEST(LiveGenerator, ExceptionsUnwindThroughTranslatedFrames) {
    Module m;
    // The break is the second word, at 0x80000104. Its exception has to pass the frames of inner
    // and of outer, which called it.
    auto inner = m.add("inner", 0x80000100, {addiu(v0, zero, 1), 0x0000000D /* break */, jr(ra), nop});
    auto outer = m.add("outer", 0x80000000, {jal(0x80000100), nop, jr(ra), nop});
    Built b = build(m, default_inputs());
    ASSERT_TRUE(b.output.good);
    Memory memory;
    GuestContext ctx;
    init_guest_context(&ctx);
    try {
        b.output.functions[outer](memory.rdram(), &ctx);
        FAIL() << "the break did not throw";
    } catch (const GuestBreak& e) {
        EXPECT_EQ(e.address, 0x80000104u);
    }
    // The write made before the break has to be in the context by the time the handler runs.
    EXPECT_EQ(gpr(ctx, v0), 1u);
    (void)inner;
}

TEST(LiveGenerator, JumpTableSwitch) {
    Module m;
    // switch (a0) { case 0: v0 = 10; case 1: v0 = 11; case 2: v0 = 12 } through a table at 0x80000400
    const std::uint32_t table = 0x80000400;
    // The guard sends an index of 3 or more to 0x8000003C, the return of the last case, so v0 is
    // left alone. The lui and the lw offset 0x400 together give the table's address.
    auto f = m.add("sw", 0x80000000,
                   {sltiu(at_reg, a0, 3), beq(at_reg, zero, 0x80000004, 0x8000003C), sll(t0, a0, 2), lui(t1, 0x8000),
                    addu(t1, t1, t0), lw(t1, 0x400, t1), jr(t1), nop,
                    /* 0x20 */ addiu(v0, zero, 10), jr(ra), nop, /* 0x2C */ addiu(v0, zero, 11), jr(ra), nop,
                    /* 0x38 */ addiu(v0, zero, 12), jr(ra), nop});
    // The table goes into the module's data and not into Memory, where offset 0x400 stays zero, so
    // the running code cannot depend on loading it from there.
    m.put_word(table, 0x80000020);
    m.put_word(table + 4, 0x8000002C);
    m.put_word(table + 8, 0x80000038);
    m.context.sections[0].relocatable = false;
    Built b = build(m, default_inputs());
    ASSERT_TRUE(b.translated);
    ASSERT_TRUE(b.output.good);
    EXPECT_EQ(b.output.jump_tables.size(), 1u);
    // Each index has a result of its own: 1 goes through the second entry to 0x8000002C and gives
    // 11.
    for (std::uint64_t index : {0u, 1u, 2u}) {
        Memory memory;
        GuestContext ctx;
        init_guest_context(&ctx);
        gpr(ctx, a0) = index;
        b.output.functions[f](memory.rdram(), &ctx);
        EXPECT_EQ(gpr(ctx, v0), 10 + index);
    }
    // An index below the table gives a huge unsigned offset: the switch-error path.
    Module below;
    // There is no guard here, so an index outside the table reaches the switch itself.
    auto g = below.add("below", 0x80000000, {sll(t0, a0, 2), lui(t1, 0x8000), addu(t1, t1, t0), lw(t1, 0x400, t1),
                                             jr(t1), nop, addiu(v0, zero, 10), jr(ra), nop});
    below.put_word(table, 0x80000018);
    below.context.sections[0].relocatable = false;
    Built c = build(below, default_inputs());
    ASSERT_TRUE(c.translated);
    ASSERT_TRUE(c.output.good);
    Memory memory;
    GuestContext ctx;
    init_guest_context(&ctx);
    // -1 scales to -4 and addresses 0x800003FC, four bytes before the table.
    gpr(ctx, a0) = ~0ull;
    try {
        c.output.functions[g](memory.rdram(), &ctx);
        FAIL() << "no switch error";
    } catch (const SwitchError& e) {
        // The handler receives the function's name, the address of the jr, which is the fifth
        // word, and the address of the table.
        EXPECT_STREQ(e.what(), "below");
        EXPECT_EQ(e.jump, 0x80000010u);
        EXPECT_EQ(e.table, table);
    }
}


// The generator driven directly, for its calling protocol.
class Direct {
public:
    explicit Direct(std::size_t functions, Zovigen::LiveGeneratorInputs inputs = default_inputs(),
                    Zovigen::jit::Abi abi = Zovigen::jit::kHostAbi)
        : generator(functions, inputs, abi) {}
    Zovigen::LiveGenerator generator;
    Zovigen::Context context;
    // Starts default-constructed, so a case sets only the operand fields it is about.
    Zovigen::InstructionOperands operands;
};

// Misuse is not checked at the call that commits it: each case makes its calls, and the outcome is
// read from finish(), in good and in the code pointer.
TEST(LiveGenerator, ProtocolFailures) {
    const Zovigen::BranchOperation equal = Zovigen::branch_operations().at(vr4300::InstrId::beq);
    struct Case {
        const char* what;
        std::function<void(Direct&)> body;
        bool good;
    } cases[] = {
        {"empty function", [](Direct&) {}, true},
        {"goto before and after its label",
         [](Direct& d) {
             // A label may be used before it is defined, as long as the function defines it at
             // some point.
             d.generator.emit_goto("L_1");
             d.generator.emit_label("L_1");
             d.generator.emit_goto("L_1");
         },
         true},
        {"goto to a label never defined", [](Direct& d) { d.generator.emit_goto("L_2"); }, false},
        {"two open conditions",
         [&](Direct& d) {
             d.generator.emit_branch_condition(equal, d.operands);
             // Conditions do not nest: one has to be closed before the next is opened.
             d.generator.emit_branch_condition(equal, d.operands);
         },
         false},
        {"close without a condition", [](Direct& d) { d.generator.emit_branch_close(); }, false},
        {"call by name", [](Direct& d) { d.generator.emit_call_by_name("static_0_80000000"); }, false},
        {"output into register 0",
         [](Direct& d) {
             // Guest code may name register 0 as a destination, so this is accepted and not
             // treated as misuse.
             d.operands.rd = 0;
             d.generator.emit_binary_operation(Zovigen::binary_operations().at(vr4300::InstrId::addu), d.operands);
         },
         true},
        {"relocation on a branch condition",
         [&](Direct& d) {
             d.operands.reloc_type = 6;
             d.generator.emit_branch_condition(equal, d.operands);
             // The condition is closed properly, so the relocation is the only thing left to cause
             // the failure.
             d.generator.emit_branch_close();
         },
         false},
        {"high-half relocation on an add",
         [](Direct& d) {
             d.operands.reloc_type = 5;
             d.operands.rt = 2;
             d.generator.emit_binary_operation(Zovigen::binary_operations().at(vr4300::InstrId::addiu), d.operands);
         },
         false},
        {"local call to a function never started", [](Direct& d) { d.generator.emit_call_function(d.context, 1); }, false},
    };
    for (const auto& c : cases) {
        // There is room for two functions but only function 0 is begun, which is what leaves the
        // local call to function 1 without a target.
        Direct d(2);
        d.generator.begin_function("f", 0);
        // The body stands inside an otherwise complete function, so it alone decides the outcome.
        c.body(d);
        d.generator.emit_return(d.context, 0);
        d.generator.end_function();
        auto out = d.generator.finish();
        EXPECT_EQ(out.good, c.good) << c.what;
        if (!c.good) {
            EXPECT_EQ(out.code, nullptr) << c.what;
        }
    }
}

std::vector<std::string> g_calls;
// Recording r4 shows that the delay slot of each jal ran before the callee did: the first call
// sees 1 and the second 2.
void import_a(std::uint8_t*, GuestContext* ctx) { g_calls.push_back("a" + std::to_string(ctx->r4)); }
void game_function(std::uint8_t*, GuestContext*) { g_calls.push_back("game"); }

TEST(LiveGenerator, CallSitesAreRewritable) {
    Module m;
    m.context.import_symbols.push_back({{"imported", Zovigen::import_section_index, 0, true}, 0});
    // Two calls of import 0, one of a game function, and a mod event.
    auto f = m.add("caller", 0x80000000,
                   {jal(0), addiu(a0, zero, 1), jal(0), addiu(a0, zero, 2), jal(0x80000200), nop, jal(0), nop, jr(ra), nop});
    // The relocation decides where each jal goes. The fourth field selects the imports, the events
    // or game section 3; the third is the index among the imports or events, and for the game
    // function the second field gives the offset 0x200.
    m.context.sections[0].relocs = {{0x80000000, 0, 0, Zovigen::import_section_index, 4, true},
                                    {0x80000008, 0, 0, Zovigen::import_section_index, 4, true},
                                    {0x80000010, 0x200, 0, 3, 4, true},
                                    {0x80000018, 0, 2, Zovigen::event_section_index, 4, true}};
    m.context.skip_reference_validation = true;
    m.context.every_section_relocatable = true;
    Built b = build(m, default_inputs());
    ASSERT_TRUE(b.translated);
    ASSERT_TRUE(b.output.good);
    // Both calls are listed under import 0, so that setting the import once can reach both.
    EXPECT_EQ(b.output.import_sites.count(0), 2u);
    ASSERT_EQ(b.output.num_reference_symbols(), 1u);
    // Until a pointer is supplied, the game function is known only by its section and offset.
    EXPECT_EQ(b.output.get_reference_symbol(0), (std::pair<std::uint16_t, std::uint32_t>{3, 0x200}));
    // The targets are filled in after the code is finished and before it first runs.
    b.output.set_imported_function(0, import_a);
    b.output.set_imported_function(5, game_function);  // no such import: ignored
    b.output.set_reference_symbol_pointer(0, game_function);
    g_calls.clear();
    g_events.clear();
    Memory memory;
    GuestContext ctx;
    init_guest_context(&ctx);
    b.output.functions[f](memory.rdram(), &ctx);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"a1", "a2", "game"}));
    EXPECT_EQ(g_events, (std::vector<std::uint32_t>{102}));  // base event index 100 + 2

    // Moving the output hands over the code and leaves the source empty.
    Zovigen::LiveGeneratorOutput moved = std::move(b.output);
    EXPECT_TRUE(moved.good);
    EXPECT_FALSE(b.output.good);
    EXPECT_EQ(b.output.code, nullptr);
    EXPECT_EQ(b.output.code_size, 0u);
}

TEST(LiveGenerator, SwitchErrorStubsNameTheirFunctions) {
    Direct d(2);
    Zovigen::JumpTableInfo table;
    table.table_address = 0x80000400;
    table.jump_address = 0x80000010;
    // The entry has to match the label emitted below, since the switch refers to L_80000020 and an
    // undefined label makes finishing fail.
    table.entries = {0x80000020};
    for (std::size_t i = 0; i < 2; ++i) {
        d.generator.begin_function(i == 0 ? "first" : "second", i);
        d.generator.emit_switch(d.context, table, 4);
        // Both functions define this same name, so a label has to be local to its function.
        d.generator.emit_label("L_80000020");
        d.generator.emit_return(d.context, i);
        d.generator.end_function();
    }
    auto out = d.generator.finish();
    ASSERT_TRUE(out.good);
    // One copy for each function with a switch, in the order of generation.
    EXPECT_EQ(out.name_copies, (std::deque<std::string>{"first", "second"}));

    // Without a switch there is no error to report, so no name is kept.
    Direct none(1);
    none.generator.begin_function("plain", 0);
    none.generator.emit_return(none.context, 0);
    none.generator.end_function();
    EXPECT_TRUE(none.generator.finish().name_copies.empty());
}

void shim_target(std::uint8_t* rdram, GuestContext* ctx, std::uint64_t value) {
    ctx->r2 = value + reinterpret_cast<std::uintptr_t>(rdram);
}

TEST(LiveGenerator, ExecutableCodeAddsAFixedArgument) {
    // The entry takes the usual two arguments, and the target receives 7 as a third.
    Zovigen::ExecutableCode shim(shim_target, 7);
    ASSERT_NE(shim.entry, nullptr);
    GuestContext ctx;
    init_guest_context(&ctx);
    // The pointer is carried through as a number and never read: 0x1000 + 7 = 0x1007.
    shim.entry(reinterpret_cast<std::uint8_t*>(0x1000), &ctx);
    EXPECT_EQ(ctx.r2, 0x1007u);
    // Freeing clears both pointers, so neither is left pointing at released code.
    shim.free();
    EXPECT_EQ(shim.code, nullptr);
    EXPECT_EQ(shim.entry, nullptr);
}

// The other x86-64 convention: generated code entered and calling out through ms_abi.
using MsFunction = void __attribute__((ms_abi)) (std::uint8_t*, GuestContext*);
// The result depends on r5, so a context passed in the wrong register would show: 41 has to come
// back as 42.
std::uint32_t __attribute__((ms_abi)) ms_status_read(GuestContext* ctx) { return static_cast<std::uint32_t>(ctx->r5) + 1; }
void __attribute__((ms_abi)) ms_callee(std::uint8_t* rdram, GuestContext* ctx) { ctx->r3 = reinterpret_cast<std::uintptr_t>(rdram); }
// Answers for one address only, 0x80000800, which the lui and addiu build in t9 for the jalr.
void* __attribute__((ms_abi)) ms_get_function(std::uint32_t address) {
    return address == 0x80000800 ? reinterpret_cast<void*>(&ms_callee) : nullptr;
}

TEST(LiveGenerator, Win64Convention) {
    Module m;
    m.add("ms", 0x80000000, {mfc0(v0, 12), lui(t9, 0x8000), addiu(t9, t9, 0x800), jalr(ra, t9), nop,
                             addiu(a0, zero, 9), ctc1(a0, 31), cfc1(a2, 31), jr(ra), nop});
    auto inputs = default_inputs();
    // The inputs are typed for the host's convention, so the casts hide the real one. The
    // generator has to be created for Win64, or its calls would pass arguments in registers these
    // functions do not read.
    inputs.cop0_status_read = reinterpret_cast<std::uint32_t (*)(GuestContext*)>(&ms_status_read);
    inputs.get_function = reinterpret_cast<TranslatedFunction* (*)(std::uint32_t)>(&ms_get_function);
    Zovigen::LiveGenerator generator(1, inputs, Zovigen::jit::Abi::Win64);
    std::ostringstream text;
    ASSERT_TRUE(Zovigen::translate_function_live(generator, m.context, 0, text, {}, true));
    auto out = generator.finish();
    ASSERT_TRUE(out.good);
    // The ctc1 in the code changes the host's rounding mode, which is put back when the test ends.
    RoundingScope rounding;
    Memory memory;
    GuestContext ctx;
    init_guest_context(&ctx);
    ctx.r5 = 41;
    // The entry has to be called through the ms_abi type as well, or rdram and ctx would arrive in
    // the wrong registers.
    reinterpret_cast<MsFunction*>(out.functions[0])(memory.rdram(), &ctx);
    EXPECT_EQ(ctx.r2, 42u);
    EXPECT_EQ(ctx.r3, reinterpret_cast<std::uintptr_t>(memory.rdram()));
    EXPECT_EQ(ctx.r6, 1u);  // 9 & 3: toward zero
}


TEST(LiveGenerator, RegisterPlanHoldsTheRegistersOfLoops) {
    Module m;
    // A loop over v0, a0, a1; t1 only outside it.
    m.add("loop", 0x80000000, {addiu(t1, zero, 1), addu(v0, v0, a0), addiu(a1, a1, -1),
                               bne(a1, zero, 0x8000000C, 0x80000004), nop, addu(v0, v0, t1), jr(ra), nop});
    // Straight-line code: nothing repays its loads and stores.
    m.add("line", 0x80000100, {addu(v0, a0, a1), jr(ra), nop});
    // Eight registers in a loop: the pool's size is the limit.
    std::vector<std::uint32_t> many;
    // Each register from 8 to 15 is read and written in the same way in the loop, so all eight are
    // equal candidates.
    for (unsigned r = 8; r < 16; ++r) many.push_back(addu(r, r, r));
    many.push_back(bne(zero, zero, 0x80000220, 0x80000200));
    many.push_back(nop);
    many.push_back(jr(ra));
    many.push_back(nop);
    m.add("many", 0x80000200, many);
    // Register 0 and t1 are used by the function but left out of the plan: the loop only compares
    // against the first and does not touch the second.
    const auto loop = Zovigen::plan_registers(m.context.functions[0]);
    EXPECT_EQ(loop.guests, (std::vector<int>{v0, a0, a1}));
    EXPECT_EQ(Zovigen::plan_registers(m.context.functions[1]).guests.size(), 0u);
    // The loop offers eight registers, so this holds only while the pool has no more than that.
    EXPECT_EQ(Zovigen::plan_registers(m.context.functions[2]).guests.size(), Zovigen::kGuestRegisterPoolSize);
}

// A loop whose registers are held while it calls another function that changes one of them and
// reads another, with hooks that read and change the context at entry and return.
std::vector<std::uint64_t> g_returned;
// Slot 1, the entry hook, changes a0 before the body uses it. The other slot, the return hook,
// notes v0 as the context shows it at that moment.
void held_hook(std::uint8_t*, GuestContext* ctx, std::uint64_t slot) {
    if (slot == 1) ctx->r4 += 100;
    else g_returned.push_back(ctx->r2);
}
// The same body behind the other convention, so both runs make the same observations.
void __attribute__((ms_abi)) ms_held_hook(std::uint8_t* rdram, GuestContext* ctx, std::uint64_t slot) {
    held_hook(rdram, ctx, slot);
}
// The System V side, whatever the host's own convention.
using SysvFunction = void __attribute__((sysv_abi)) (std::uint8_t*, GuestContext*);
void __attribute__((sysv_abi)) sysv_held_hook(std::uint8_t* rdram, GuestContext* ctx, std::uint64_t slot) {
    held_hook(rdram, ctx, slot);
}

TEST(LiveGenerator, HeldRegistersMeetCallsAndHooks) {
    // Both conventions are generated and run on the same host; only the types used to enter the
    // code and to call out of it differ.
    for (auto abi : {Zovigen::jit::Abi::SysV, Zovigen::jit::Abi::Win64}) {
        SCOPED_TRACE(abi == Zovigen::jit::Abi::SysV ? "SysV" : "Win64");
        Module m;
        // The call comes in the middle of the loop. inner reads v0 and increments a0, so held
        // values have to be in the context before the call, and a0 has to be read again after it.
        // The delay slots of the jal and the bne change t0 and v0.
        auto outer = m.add("outer", 0x80000000,
                           {addiu(v0, zero, 0), addiu(t0, zero, 3),
                            /* 0x08 */ addu(v0, v0, a0), addu(v0, v0, a0), jal(0x80000100), addiu(t0, t0, -1),
                            addu(v0, v0, a0), bne(t0, zero, 0x8000001C, 0x80000008), addu(v0, v0, v0), jr(ra), nop});
        m.add("inner", 0x80000100, {addiu(a0, a0, 1), addu(v1, v1, v0), jr(ra), nop});
        // v1 is touched only by inner, so it is not part of outer's plan.
        ASSERT_EQ(Zovigen::plan_registers(m.context.functions[outer]).guests, (std::vector<int>{v0, a0, t0}));
        auto inputs = default_inputs();
        inputs.run_hook = abi == Zovigen::jit::Abi::SysV ? reinterpret_cast<decltype(inputs.run_hook)>(&sysv_held_hook)
                                                         : reinterpret_cast<decltype(inputs.run_hook)>(&ms_held_hook);
        inputs.entry_hooks = {{outer, 1}};
        inputs.return_hooks = {{outer, 2}};
        Zovigen::LiveGenerator generator(m.context.functions.size(), inputs, abi);
        std::ostringstream text;
        for (std::size_t i = 0; i < m.context.functions.size(); ++i)
            ASSERT_TRUE(Zovigen::translate_function_live(generator, m.context, i, text, {}, true));
        auto out = generator.finish();
        ASSERT_TRUE(out.good);
        Memory memory;
        GuestContext ctx;
        init_guest_context(&ctx);
        gpr(ctx, a0) = 5;
        g_returned.clear();
        if (abi == Zovigen::jit::Abi::SysV) reinterpret_cast<SysvFunction*>(out.functions[outer])(memory.rdram(), &ctx);
        else reinterpret_cast<MsFunction*>(out.functions[outer])(memory.rdram(), &ctx);
        // The same steps in C++.
        std::uint64_t v0_ = 0, t0_ = 3, a0_ = 105, v1_ = 0;
        do {
            // The first pass gives v0 = 210, a0 = 106 and v1 = 210, then v0 = (210 + 106) * 2 =
            // 632. The final doubling is the delay slot of the bne, which runs also on the pass
            // that leaves the loop.
            v0_ += 2 * a0_;
            --t0_;
            ++a0_;
            v1_ += v0_;
            v0_ += a0_;
            v0_ += v0_;
        } while (t0_ != 0);
        EXPECT_EQ(gpr(ctx, v0), v0_);
        EXPECT_EQ(gpr(ctx, a0), a0_);
        EXPECT_EQ(gpr(ctx, v1), v1_);
        EXPECT_EQ(gpr(ctx, t0), 0u);
        // One entry for one return, with the final v0: the held value has to be back in the
        // context before the hook runs.
        EXPECT_EQ(g_returned, (std::vector<std::uint64_t>{v0_}));
    }
}

std::vector<std::uint64_t> g_hooks;
void record_hook(std::uint8_t*, GuestContext*, std::uint64_t slot) { g_hooks.push_back(slot); }
struct Idle {};
// Throwing is the way out of the endless loop in spin; returning would let it go on.
void idle_forever(std::uint8_t*) { throw Idle{}; }

TEST(LiveGenerator, HooksAndIdling) {
    Module m;
    // a0 = 0 branches to 0x8000000C and leaves by the second jr, a0 = 1 leaves by the first.
    auto f = m.add("hooked", 0x80000000, {beq(a0, zero, 0x80000000, 0x8000000C), nop, jr(ra), nop, jr(ra), nop});
    // A jump to its own address, which the generator turns into a call of idle_loop.
    auto spin = m.add("spin", 0x80000100, {j(0x80000100), nop});
    auto inputs = default_inputs();
    inputs.run_hook = record_hook;
    inputs.idle_loop = idle_forever;
    inputs.entry_hooks = {{f, 5}};
    inputs.return_hooks = {{f, 6}};
    Built b = build(m, inputs);
    ASSERT_TRUE(b.output.good);
    Memory memory;
    GuestContext ctx;
    init_guest_context(&ctx);
    for (std::uint64_t a : {0u, 1u}) {
        g_hooks.clear();
        ctx.r4 = a;
        b.output.functions[f](memory.rdram(), &ctx);
        EXPECT_EQ(g_hooks, (std::vector<std::uint64_t>{5, 6}));  // each return runs the return hook
    }
    EXPECT_THROW(b.output.functions[spin](memory.rdram(), &ctx), Idle);
}

TEST(LiveGeneratorDeathTest, SyscallWithoutHandlerStopsWithAMessage) {
    Module m;
    auto f = m.add("sys", 0x80000000, {mips_encode::syscall});
    Built b = build(m, default_inputs());
    ASSERT_TRUE(b.output.good);
    Memory memory;
    GuestContext ctx;
    init_guest_context(&ctx);
    // EXPECT_DEATH runs the call in a child process, so the stop does not end the test run itself.
    EXPECT_DEATH(b.output.functions[f](memory.rdram(), &ctx), "syscall at 0x80000000 has no handler");
}


// Random words: each function either translates or fails with its messages; finishing the
// generator never crashes, and code comes out only when every function translated.
TEST(LiveGenerator, RandomWordsAreTranslatedOrRefused) {
    // Fixed seed, so a failing round recurs with the same words.
    std::mt19937 rng(99);
    int translated = 0;
    for (int round = 0; round < 300; ++round) {
        Module m;
        // Odd rounds: any words. Even rounds: only words of the operation tables, which must all
        // translate.
        const bool table_words_only = round % 2 == 0;
        std::vector<std::uint32_t> words;
        // A word that does not qualify is dropped and another drawn, so each function has 24 words
        // before its return.
        while (words.size() < 24) {
            const std::uint32_t w = rng();
            const vr4300::Instruction instr(w, 0);
            const bool in_tables = Zovigen::binary_operations().contains(instr.id()) ||
                                   Zovigen::unary_operations().contains(instr.id()) ||
                                   Zovigen::store_operations().contains(instr.id());
            // The analysis refuses stack slots at unaligned or negative offsets.
            const bool stack_slot = (instr.id() == vr4300::InstrId::lw || instr.id() == vr4300::InstrId::sw) &&
                                    instr.rs() == 29;
            if (!table_words_only || (in_tables && !stack_slot)) words.push_back(w);
        }
        words.push_back(jr(ra));
        words.push_back(nop);
        m.add("random", 0x80000000, words);
        m.add("other", 0x80000800, {jr(ra), nop});
        auto inputs = default_inputs();
        std::uint32_t sections[1] = {0x80000000};
        inputs.section_addresses = sections;
        // The generated code is not run in this test, so the null result is never called.
        inputs.get_function = [](std::uint32_t) -> TranslatedFunction* { return nullptr; };
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        Built b = build(m, inputs);
        testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        // A refusal has to name the function in its message and must not leave an output marked
        // good.
        if (!b.translated) {
            EXPECT_NE(err.find("random"), std::string::npos) << err;
            EXPECT_FALSE(b.output.good);
        }
        if (table_words_only) {
            EXPECT_TRUE(b.translated) << err;
            EXPECT_TRUE(b.output.good);
        }
        if (b.output.good) ++translated;
    }
    // The 150 even rounds alone have to reach this; the odd ones can only add to it.
    EXPECT_GE(translated, 150);
}

}  // namespace
