// The guest crash report against golden text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "libzovi/src/base/code_registry.h"
#include "libzovi/src/base/guest_crash.h"

namespace {

// Never called. It is registered at several addresses, so names in the report such as
// func_80001000 must come from the address and not from the pointer.
void some_function(std::uint8_t*, GuestContext*) {}

struct CrashReport : ::testing::Test {
    GuestMemory memory;
    std::uint8_t* rdram = nullptr;
    GuestContext ctx{};

    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on with a
        // null rdram.
        ASSERT_TRUE(memory.allocate());
        rdram = memory.rdram();
        zovi::reset_code_registry_for_tests();
        // Must come before the registrations, because initialising forgets what was registered
        // earlier.
        zovi::init_sections();
        zovi::register_guest_function(0x80001000, some_function);
        zovi::register_guest_function(0x80002000, some_function);
        zovi::register_guest_function(0x00000000, some_function);  // address 0 never counts
        init_guest_context(&ctx);
        std::uint64_t* r = &ctx.r0;
        // Walks r0 to r31 as one array, which relies on their lying next to each other in the
        // context. The low half repeats the register's index in its four bytes, so r10 prints as
        // 0A0A0A0A and a swapped register shows at once. The upper half is all ones and must not
        // appear in the report.
        for (int i = 0; i < 32; ++i) r[i] = 0xFFFFFFFF00000000ull | (0x01010101u * static_cast<std::uint32_t>(i));
        ctx.hi = 0x12345678;
        ctx.lo = 0x9ABCDEF0;
        ctx.status = kStatusFR;
    }
    void TearDown() override { zovi::reset_code_registry_for_tests(); }

    // Returns what the report wrote to stderr, for comparison with the golden text.
    std::string report(const char* reason, std::uint8_t* base, const GuestContext* context, std::uint32_t pc,
                       std::uint32_t target) {
        ::testing::internal::CaptureStderr();
        print_guest_crash_report(reason, base, context, pc, target);
        return ::testing::internal::GetCapturedStderr();
    }
};

// A printf format: r29 and r31 are filled in because the tests change them, and the other values
// are those SetUp stores. A change there must be made here too.
const char kRegisters[] =
    "[guest-crash] r00=00000000 r01=01010101 r02=02020202 r03=03030303\n"
    "[guest-crash] r04=04040404 r05=05050505 r06=06060606 r07=07070707\n"
    "[guest-crash] r08=08080808 r09=09090909 r10=0A0A0A0A r11=0B0B0B0B\n"
    "[guest-crash] r12=0C0C0C0C r13=0D0D0D0D r14=0E0E0E0E r15=0F0F0F0F\n"
    "[guest-crash] r16=10101010 r17=11111111 r18=12121212 r19=13131313\n"
    "[guest-crash] r20=14141414 r21=15151515 r22=16161616 r23=17171717\n"
    "[guest-crash] r24=18181818 r25=19191919 r26=1A1A1A1A r27=1B1B1B1B\n"
    "[guest-crash] r28=1C1C1C1C r29=%s r30=1E1E1E1E r31=%s\n"
    "[guest-crash] hi=12345678 lo=9ABCDEF0 status=04000000\n";

std::string registers(const char* r29, const char* r31) {
    // The filled-in text is below 600 characters, so it fits; snprintf would cut longer text short
    // rather than overflow.
    char buf[1024];
    std::snprintf(buf, sizeof(buf), kRegisters, r29, r31);
    return buf;
}

TEST_F(CrashReport, AWildCallWithAStackScan) {
    ctx.r29 = 0xFFFFFFFF807FFF80ull;  // the scan reads the 32 words up to 0x807FFFFC and stops
    ctx.r31 = 0xFFFFFFFF80002024ull;
    // The words not written here are zero in the fresh block and give no line, since address 0
    // never counts.
    guest::write_u32(rdram, 0x807FFF80, 0x80001010);  // 0x10 past a function: a line
    guest::write_u32(rdram, 0x807FFF84, 0x80004000);  // 0x2000 past the nearest: still a line
    // The scan has a shorter reach than the nearest= fields, which accept distances such as
    // 0xF000: here 0x80005000 - 0x80002000 = 0x3000 is already too far to pass for a return
    // address.
    guest::write_u32(rdram, 0x807FFF88, 0x80005000);  // 0x3000 past: nothing
    // Word 31 of the scan, at offset 31 * 4 = 0x7C, proves that the last word of the range is
    // read.
    guest::write_u32(rdram, 0x807FFFFC, 0x80002000);  // the last word of the range
    EXPECT_EQ(report("indirect call to an unregistered function", rdram, &ctx, 0x80001000, 0x00000003),
              "\n[guest-crash] VORNAK 2 HYBRID CRASH REPORT\n"
              "[guest-crash] reason=indirect call to an unregistered function\n"
              "[guest-crash] pc=80001000 nearest=func_80001000+0x0\n"
              "[guest-crash] bad/target=00000003 nearest=<none within 0x10000>\n"
              "[guest-crash] ra=80002024 nearest=func_80002000+0x24\n" +
                  registers("807FFF80", "80002024") +
                  "[guest-crash] probable guest return addresses from sp=807FFF80:\n"
                  "[guest-crash]   sp+0x000 80001010 -> func_80001000+0x10\n"
                  "[guest-crash]   sp+0x004 80004000 -> func_80002000+0x2000\n"
                  "[guest-crash]   sp+0x07C 80002000 -> func_80002000+0x0\n"
                  "[guest-crash] END REPORT\n\n");
}

// An unusable stack pointer replaces the scan with one line, while null guest memory leaves the
// section out entirely; the registers are printed in all three cases. 0x80800000 is the first
// address past the 8 MiB, and 0x00100000 is refused although the next test scans from 0x00300000.
TEST_F(CrashReport, StacksThatCannotBeScanned) {
    const struct {
        std::uint64_t r29;
        std::uint8_t* base;
        const char* tail;
    } cases[] = {
        {0x0000000000100000ull, rdram, "[guest-crash] stack unavailable: sp=00100000\n"},
        {0xFFFFFFFF80800000ull, rdram, "[guest-crash] stack unavailable: sp=80800000\n"},
        {0xFFFFFFFF807FFF00ull, nullptr, ""},  // no guest memory given: no scan at all
    };
    for (const auto& c : cases) {
        if (c.base == rdram) std::memset(rdram + 0x7FFF00, 0, 0x100);
        ctx.r29 = c.r29;
        ctx.r31 = 0;
        char r29[16];
        std::snprintf(r29, sizeof(r29), "%08X", static_cast<std::uint32_t>(c.r29));
        // A null reason prints as "unknown". The search for the nearest function goes downward
        // only: 0x80001FFC is 4 bytes below func_80002000 but is reported as func_80001000+0xFFC.
        EXPECT_EQ(report(nullptr, c.base, &ctx, 0x80001FFC, 0x80002000),
                  "\n[guest-crash] VORNAK 2 HYBRID CRASH REPORT\n"
                  "[guest-crash] reason=unknown\n"
                  "[guest-crash] pc=80001FFC nearest=func_80001000+0xFFC\n"
                  "[guest-crash] bad/target=80002000 nearest=func_80002000+0x0\n"
                  "[guest-crash] ra=00000000 nearest=<none within 0x10000>\n" +
                      registers(r29, "00000000") + c.tail + "[guest-crash] END REPORT\n\n")
            << r29;
    }
}

TEST_F(CrashReport, AStackWithoutReturnAddressesSaysSo) {
    ctx.r29 = 0x0000000000300000ull;
    // Zero words name no function even though one is registered at address 0, so the scan runs and
    // finds nothing.
    std::memset(rdram + 0x300000, 0, 0x180);
    const std::string out = report("x", rdram, &ctx, 0, 0);
    // Heading, placeholder and end line are matched as one piece, so a stray line between them
    // fails the test.
    EXPECT_NE(out.find("[guest-crash] probable guest return addresses from sp=00300000:\n"
                       "[guest-crash]   <no plausible return addresses>\n"
                       "[guest-crash] END REPORT\n\n"),
              std::string::npos)
        << out;
}

TEST_F(CrashReport, ANullContextPrintsNothingAndRecordsNothing) {
    EXPECT_EQ(report("reason", rdram, nullptr, 1, 2), "");
    // The crash context belongs to its host thread: a fresh thread starts without one.
    std::thread([&] {
        print_guest_crash_report("reason", rdram, nullptr, 1, 2);
        record_guest_crash_context(rdram, nullptr, 1, 2);
        // Has to be checked inside the thread, because the main thread would read its own context
        // instead.
        EXPECT_FALSE(zovi::current_guest_crash_context().valid);
    }).join();
    record_guest_crash_context(rdram, &ctx, 0x80001000, 0x80002000);
    const auto& recorded = zovi::current_guest_crash_context();
    EXPECT_TRUE(recorded.valid);
    EXPECT_EQ(recorded.pc, 0x80001000u);
    EXPECT_EQ(recorded.target, 0x80002000u);
    // Compares all 64 bits, so the recorded context must keep the upper half that the printed
    // report drops.
    EXPECT_EQ(recorded.ctx.r5, ctx.r5);
}

// The search looks at or below the value, after rounding it down to a multiple of 4, and reaches
// about 0x10000 bytes. 0x80011000 is 0xF000 past func_80002000 and is named; 0x80012004 is 0x10004
// past it and is not. 0x80001003 rounds to 0x80001000, hence +0x0. The two small values would
// reach only the function at address 0, which is ignored.
TEST_F(CrashReport, NearestFunctionSearchReachAndAddressZero) {
    const struct {
        std::uint32_t value;
        const char* line;
    } cases[] = {
        {0x80011000, "[guest-crash] v=80011000 nearest=func_80002000+0xF000\n"},
        {0x80012004, "[guest-crash] v=80012004 nearest=<none within 0x10000>\n"},
        {0x80001003, "[guest-crash] v=80001003 nearest=func_80001000+0x0\n"},
        {0x00000003, "[guest-crash] v=00000003 nearest=<none within 0x10000>\n"},
        {0x00000FFC, "[guest-crash] v=00000FFC nearest=<none within 0x10000>\n"},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStderr();
        print_nearest_function("v", c.value);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
    }
}

}  // namespace
