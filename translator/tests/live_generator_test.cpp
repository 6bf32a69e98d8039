#include <gtest/gtest.h>

#include <cfenv>
#include <cstring>
#include <functional>
#include <stdexcept>

#include "translator/live_generator.h"
#include "translator/tests/mips_encode.h"
#include "translator/tests/test_module.h"

namespace {

using namespace mips_encode;
using zovi_test::Module;

constexpr unsigned zero = 0, v0 = 2, v1 = 3, a0 = 4, a1 = 5, a2 = 6, t0 = 8, t1 = 9, t9 = 25, ra = 31;

std::uint64_t& gpr(GuestContext& ctx, unsigned r) { return (&ctx.r0)[r]; }
std::uint64_t& fpr(GuestContext& ctx, unsigned r) { return (&ctx.f0)[r]; }

// Guest memory for the tests: KSEG0 address 0x80000000 + x is offset x.
struct Memory {
    alignas(16) std::uint8_t bytes[0x10000] = {};
    std::uint8_t* rdram() { return bytes; }
    void word(std::uint32_t offset, std::uint32_t value) { std::memcpy(bytes + offset, &value, 4); }
    std::uint32_t word(std::uint32_t offset) const {
        std::uint32_t v;
        std::memcpy(&v, bytes + offset, 4);
        return v;
    }
};

std::uint32_t g_status = 0;
std::uint32_t read_status(GuestContext*) { return g_status; }
void write_status(GuestContext*, std::uint32_t value) { g_status = value; }
struct GuestBreak : std::runtime_error {
    explicit GuestBreak(std::uint32_t at) : std::runtime_error("break"), address(at) {}
    std::uint32_t address;
};
void throwing_break(std::uint32_t address) { throw GuestBreak(address); }
std::vector<std::uint32_t> g_events;
void record_event(std::uint8_t*, GuestContext*, std::uint32_t index) { g_events.push_back(index); }

Zovigen::LiveGeneratorInputs default_inputs() {
    Zovigen::LiveGeneratorInputs in;
    in.cop0_status_read = read_status;
    in.cop0_status_write = write_status;
    in.do_break = throwing_break;
    in.trigger_event = record_event;
    in.base_event_index = 100;
    return in;
}

struct Built {
    Zovigen::LiveGeneratorOutput output;
    bool translated = true;
};

Built build(Module& m, const Zovigen::LiveGeneratorInputs& inputs) {
    Zovigen::LiveGenerator generator(m.context.functions.size(), inputs);
    std::ostringstream text;
    Built b;
    for (std::size_t i = 0; i < m.context.functions.size() && b.translated; ++i)
        b.translated = Zovigen::translate_function_live(generator, m.context, i, text, {}, true);
    b.output = generator.finish();
    return b;
}

struct RunCase {
    const char* what;
    std::vector<std::uint32_t> words;
    std::function<void(GuestContext&, Memory&)> setup;
    std::function<void(GuestContext&, Memory&)> check;
};

void run_cases(const std::vector<RunCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Module m;
        auto words = c.words;
        words.push_back(jr(ra));
        words.push_back(nop);
        m.add("f", 0x80000000, words);
        testing::internal::CaptureStdout();
        Built b = build(m, default_inputs());
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(b.translated);
        ASSERT_TRUE(b.output.good);
        Memory memory;
        GuestContext ctx;
        init_guest_context(&ctx);
        if (c.setup) c.setup(ctx, memory);
        b.output.functions[0](memory.rdram(), &ctx);
        c.check(ctx, memory);
    }
}

TEST(LiveGenerator, IntegerOperations) {
    run_cases({
        {"sll by 0 sign-extends the low word", {sll(v0, a0, 0)},
         [](GuestContext& c, Memory&) { gpr(c, a0) = 0x1234567880000000ull; },
         [](GuestContext& c, Memory&) { EXPECT_EQ(gpr(c, v0), 0xFFFFFFFF80000000ull); }},
        {"sra and srl of a negative word", {sra(v0, a0, 4), srl(v1, a0, 4)},
         [](GuestContext& c, Memory&) { gpr(c, a0) = 0xFFFFFFFF80000000ull; },
         [](GuestContext& c, Memory&) {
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
             EXPECT_EQ(gpr(c, v0), 0xFFFFFFFF80000000ull);
             EXPECT_EQ(gpr(c, v1), ~0ull);
         }},
        {"signed and unsigned compares", {slt(v0, a0, a1), sltu(v1, a0, a1), sltiu(t0, a0, -1), nor(t1, a0, zero)},
         [](GuestContext& c, Memory&) { gpr(c, a0) = ~0ull; gpr(c, a1) = 1; },
         [](GuestContext& c, Memory&) {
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
    auto hi_lo = [](std::uint64_t hi, std::uint64_t lo) {
        return [=](GuestContext& c, Memory&) {
            EXPECT_EQ(gpr(c, v1), hi) << "hi";
            EXPECT_EQ(gpr(c, v0), lo) << "lo";
        };
    };
    auto operands = [](std::uint64_t x, std::uint64_t y) {
        return [=](GuestContext& c, Memory&) { gpr(c, a0) = x; gpr(c, a1) = y; };
    };
    const std::uint32_t read_back[] = {mfhi(v1), mflo(v0)};
    auto with = [&](std::uint32_t op) { return std::vector<std::uint32_t>{op, read_back[0], read_back[1]}; };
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
    auto base = [](GuestContext& c, Memory& m) {
        gpr(c, a0) = 0xFFFFFFFF80000000ull;  // KSEG0 0x80000000 = offset 0
        m.word(0, 0x11223344);
        m.word(4, 0x55667788);
        gpr(c, v0) = 0xAAAAAAAAAAAAAAAAull;
    };
    run_cases({
        {"halfword at 0x80000002 reads offset 0", {lhu(v0, 2, a0), lb(v1, 3, a0)}, base,
         [](GuestContext& c, Memory&) {
             EXPECT_EQ(gpr(c, v0), 0x3344u);
             EXPECT_EQ(gpr(c, v1), 0x44u);
         }},
        {"signed halfword and byte", {lh(v0, 0, a0), lbu(v1, 0, a0)},
         [](GuestContext& c, Memory& m) { gpr(c, a0) = 0xFFFFFFFF80000000ull; m.word(0, 0x80F10000); },
         [](GuestContext& c, Memory&) {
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
             EXPECT_EQ(fpr(c, 4) >> 32, 0x87654321u);
             EXPECT_EQ(gpr(c, v1), 0xFFFFFFFF87654321ull);
         }},
    });
}

}  // namespace
