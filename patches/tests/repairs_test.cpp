// The fault repairs: the indirect-call trace and its checks (thread-local, twelve entries, skipped
// calls kept in step), the stale state routine, the particle pointer, the resource table, the
// countdown clamp, animation times, the pak screen and the serial interface.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <thread>

#include "libzovi/src/base/code_registry.h"
#include "patches/fault_repairs.h"
#include "patches/tests/fake_shell.h"
#include "quelvo/src/events.h"

namespace {

using namespace patches;
using namespace patches::testing;

// An empty body is enough: registering it makes a guest address count as translated, which the
// hooks look up before they accept a call target or a replacement routine.
void translated(std::uint8_t*, GuestContext*) {}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Builds the registers at an indirect call: v0 holds the target, the saved registers hold
// recognisable values. The stack pointer is not set here, so the sp=80360000 in the expected
// report is what Regs starts with.
Regs call_site(std::uint32_t target) {
    Regs r;
    for (auto s :
         {&GuestContext::r16, &GuestContext::r17, &GuestContext::r18, &GuestContext::r19, &GuestContext::r21}) {
        r.set(s, 0x80100000);
    }
    // Replaces the pointer the loop put in s5. The trace stores this 3 as word 9 of an entry and
    // prints it both as s5 and as the type.
    r.set(&GuestContext::r21, 3).set(&GuestContext::r2, target);
    return r;
}

TEST(Repairs, ThirteenNestedCallsRecordTwelveEntriesAndStayInStep) {
    zovi::register_guest_function(0x00296000, translated);
    ::testing::internal::CaptureStderr();
    std::vector<Regs> sites;
    // Thirteen levels are one more than the trace can store. The depth must still count the last
    // one, or the returns below would be matched with the wrong entries.
    for (int depth = 0; depth < 13; ++depth) {
        Regs r = call_site(0x00296000);
        r.set(&GuestContext::r16, 0x80100000 + 16 * depth);  // each level has its own s0
        hook_check_indirect_call(nullptr, r.get());
        sites.push_back(r);
    }
    EXPECT_EQ(indirect_call_depth(), 13u);
    // Index 11 is the last stored entry and holds level 11's own s0, 0x801000B0. The thirteenth
    // call must not overwrite it.
    EXPECT_EQ(indirect_call_entry(11).words[0], 0x80100000u + 16 * 11);
    EXPECT_EQ(indirect_call_entry(11).words[9], 3u);
    // Returns run innermost first. The first one has no stored entry and may only count down;
    // compared with entry 11 it would show s0 801000C0 against 801000B0 and print a report, which
    // the empty stderr expected further down rules out.
    for (int depth = 12; depth >= 0; --depth)
        hook_check_call_abi(nullptr, sites[static_cast<std::size_t>(depth)].get());
    EXPECT_EQ(indirect_call_depth(), 0u);
    // A return at depth 0 checks nothing.
    Regs r = call_site(0);
    hook_check_call_abi(nullptr, r.get());
    // A skipped call in the routine with two register calls: its check takes the marker.
    Regs outer = call_site(0x00296000);
    hook_check_indirect_call(nullptr, outer.get());
    Regs skipped = call_site(0);
    // A target of 0 in v1 makes this the skipped call. Its s0 differs from the outer call's on
    // purpose: if its check took the outer entry instead of the marker, the mismatch would be
    // printed and the outer check would find nothing left.
    skipped.set(&GuestContext::r3, 0).set(&GuestContext::r16, 0x80123456);
    hook_record_call_via_v1(nullptr, skipped.get());
    hook_check_call_abi(nullptr, skipped.get());
    hook_check_call_abi(nullptr, outer.get());
    EXPECT_EQ(indirect_call_depth(), 0u);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    // A callee that broke the ABI is reported.
    ::testing::internal::CaptureStderr();
    Regs call = call_site(0x00296000);
    // This hook takes its target from v1, not v0, so the address has to be set here as well.
    call.set(&GuestContext::r3, 0x00296000);
    hook_record_call_via_v1(nullptr, call.get());
    Regs after = call;
    // Plays a callee that returns with s1 changed. In the report the value after the call stands
    // left of the arrow and the recorded one right of it, hence s1=80200000->80100000.
    after.set(&GuestContext::r17, 0x80200000);
    hook_check_call_abi(nullptr, after.get());
    EXPECT_EQ(
        ::testing::internal::GetCapturedStderr(),
        "[jalr] abi s0=80100000->80100000 s1=80200000->80100000 s5=00000003->00000003 sp=80360000->80360000 type=3 "
        "target=00296000\n");
}

TEST(Repairs, TheTraceBelongsToItsThread) {
    Regs r = call_site(0x00296000);
    hook_check_indirect_call(nullptr, r.get());
    // Starts at 99 so that a thread that never stored its depth cannot pass. The join comes before
    // the read, so the plain variable needs no lock.
    std::uint32_t other_depth = 99;
    std::thread other([&] {
        Regs o = call_site(0x00296000);
        hook_check_indirect_call(nullptr, o.get());
        hook_check_indirect_call(nullptr, o.get());
        other_depth = indirect_call_depth();
    });
    other.join();
    EXPECT_EQ(other_depth, 2u);
    EXPECT_EQ(indirect_call_depth(), 1u);
    // Takes this thread's entry off again, so that later tests on the same thread start at depth
    // 0. The other thread's two open entries are never checked.
    hook_check_call_abi(nullptr, r.get());
}

TEST(Repairs, StaleStateRoutinesAreReplacedWhenTheReplacementExists) {
    SyntheticMemory m;
    zovi::register_guest_function(0x002964D0, translated);
    // The word at +4 is the state routine, +8 the handler and +16 the type. A replacement is
    // chosen by a known handler or, failing that, by the type, and is written only if the current
    // state routine is not registered and the replacement is.
    const struct {
        std::uint32_t state, handler, type, expected;
    } cases[] = {
        {0x00299990, 0x00296690, 0, 0x002964D0},  // by the handler
        {0x00299990, 0x00200000, 1, 0x002964D0},  // by the type
        {0x00299990, 0x00200000, 2, 0x00299990},  // type 2: no replacement
        {0x002964D0, 0x00296690, 0, 0x002964D0},  // the state routine exists: left alone
        {0x00299990, 0x00294E3C, 0, 0x00299990},  // its replacement is not translated: left alone
    };
    for (const auto& c : cases) {
        const std::uint32_t object = 0x80240000;
        m.w32(object + 4, c.state);
        m.w32(object + 8, c.handler);
        m.w32(object + 16, c.type);
        Regs r;
        r.set(&GuestContext::r16, object);
        hook_repair_stale_function_pointer(m.rdram(), r.get());
        EXPECT_EQ(m.r32(object + 4), c.expected) << std::hex << c.handler << " " << c.type;
    }
}

TEST(Repairs, ParticlePointersLeftInTranslatedFormAreMoved) {
    SyntheticMemory m;
    const std::uint32_t particle = 0x80240100;
    // Two ranges move by different amounts: 0xB00010 goes down by 0x700000, while 0x14A070 and
    // 0x1BFA6F go up by 0x2B5F90, giving 0x400000 and 0x4759FF. 0xB80000 lies outside both and
    // stays.
    const struct {
        std::uint32_t inner, expected;
    } cases[] = {{0xB00010, 0x400010}, {0x14A070, 0x400000}, {0xB80000, 0xB80000}, {0x1BFA6F, 0x4759FF}};
    ::testing::internal::CaptureStderr();
    for (const auto& c : cases) {
        m.w32(particle + 20, c.inner);
        Regs r;
        // v0 carries the same word as the particle's +20, as if just loaded. The hook has to
        // correct both copies and also set s2 to the result plus 20, even when nothing moved.
        r.set(&GuestContext::r16, particle).set(&GuestContext::r2, c.inner);
        hook_relocate_particle(m.rdram(), r.get());
        EXPECT_EQ(reg(r->r2), c.expected);
        EXPECT_EQ(reg(r->r18), c.expected + 20);
        EXPECT_EQ(m.r32(particle + 20), c.expected);
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[fx] relocate particle inner 00B00010 -> 00400010 object=80240100\n"), std::string::npos)
        << err;
    // Three of the four cases move, and the pointer left alone logs nothing.
    EXPECT_EQ(count(err, "[fx]"), 3u);
}

TEST(Repairs, TheResourceTableIsRestoredAndItsSummaryCapped) {
    SyntheticMemory m;
    // Each entry is two words, 8 bytes apart. With the expected contents in place the first call
    // must be silent.
    for (std::uint32_t i = 0; i < kResourceEntries; ++i) {
        m.w32(kResourceTable + 8 * i, kResourceTableContents[i][0]);
        m.w32(kResourceTable + 8 * i + 4, kResourceTableContents[i][1]);
    }
    ::testing::internal::CaptureStderr();
    hook_repair_resource_table(m.rdram(), nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ::testing::internal::CaptureStderr();
    for (int frame = 0; frame < 30; ++frame) {
        // The slot is damaged anew on every pass because the previous call has already repaired
        // it. Only the first word changes, so the flags in the report match on both sides.
        m.w32(kResourceTable + 8 * 3, 0xDEADBEEF);
        hook_repair_resource_table(m.rdram(), nullptr);
        EXPECT_EQ(m.r32(kResourceTable + 8 * 3), 0x0023876Cu);
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(count(err, "[res] table[3] was DEADBEEF flags=00000006, ROM 0023876C flags=00000006\n"), 30u);
    // The line for a single slot appears all 30 times, but the summary stops after 24. Repairing
    // goes on after the cap, as the check in the loop shows.
    EXPECT_EQ(count(err, "[res] restored 1 smashed D_800AD080 slot(s)\n"), 24u);
}

TEST(Repairs, CountdownAnimationTimeAndPakScreen) {
    // The comparison is signed: 0xFFFFFFFF counts as -1 and becomes 0 like 1 does, while 2 is the
    // smallest value kept.
    for (const auto& [v0, expected] :
         {std::pair{1u, 0u}, std::pair{2u, 2u}, std::pair{0xFFFFFFFFu, 0u}, std::pair{7u, 7u}}) {
        Regs r;
        r.set(&GuestContext::r2, v0);
        hook_clamp_v0_below_two(nullptr, r.get());
        EXPECT_EQ(reg(r->r2), expected) << v0;
    }
    ::testing::internal::CaptureStderr();
    // Both limits are inclusive: -100 and 10000 pass, half a unit beyond either becomes zero, and
    // so do NaN and infinity.
    const struct {
        float time;
        bool kept;
    } times[] = {{10000.0f, true},
                 {-100.0f, true},
                 {0.5f, true},
                 {std::numeric_limits<float>::quiet_NaN(), false},
                 {std::numeric_limits<float>::infinity(), false},
                 {10000.5f, false},
                 {-100.5f, false}};
    for (const auto& t : times) {
        Regs r;
        // The time travels as raw float bits in the integer register a1, so the result is compared
        // as bits too, and a rejected time must be exactly 0.
        r.set(&GuestContext::r5, std::bit_cast<std::uint32_t>(t.time));
        hook_sanitize_anim_time(nullptr, r.get());
        EXPECT_EQ(reg(r->r5), t.kept ? std::bit_cast<std::uint32_t>(t.time) : 0u) << t.time;
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(
        err.find(
            "[anim:sanitize] actor anim time non-finite/extreme: 10000.500000 (bits=461C4200) -> clamped to 0.0f\n"),
        std::string::npos)
        << err;

    SyntheticMemory m;
    m.wf(0x800A9DE4, 2.5f);
    Regs s;
    s.set(&GuestContext::r4, 0x80300000);
    hook_skip_pak_screen(m.rdram(), s.get());
    EXPECT_FLOAT_EQ(m.rf(0x80300000 + 0x23FD0), 11.0f);
}

TEST(Repairs, SerialBlocksAreAnsweredByNoDeviceAndTheGameIsTold) {
    SyntheticMemory m;
    quelvo::reset_events_for_tests();
    const std::uint32_t queue = 0x80119000, buffer = 0x80119800;
    quelvo::create_message_queue(m.rdram(), queue, buffer, 4);
    quelvo::set_event_message(m.rdram(), 5, queue, 0x55);
    const std::uint32_t block = 0x80310000;
    auto fill = [&](std::initializer_list<std::uint8_t> bytes, std::uint8_t rest) {
        std::uint32_t i = 0;
        for (std::uint8_t b : bytes) m.w8(block + i++, b);
        for (; i < 64; ++i) m.w8(block + i, rest);
    };
    ::testing::internal::CaptureStdout();
    // A changed_at of 64 lies past the block, so no byte may differ. In the last case the response
    // byte 0x44 becomes 0x84: the low six bits keep the length 4, and the top two bits turn into
    // the no-device mark 0x80.
    const struct {
        std::initializer_list<std::uint8_t> bytes;
        std::uint8_t rest;
        std::uint32_t changed_at;
        std::uint8_t changed_to;
    } cases[] = {
        {{0xFE, 0x01, 0x04}, 0x00, 64, 0},                         // ends at once
        {{}, 0xFF, 64, 0},                                         // walked one byte at a time
        {{0xFF, 0x01, 0x44, 1, 2, 3, 4, 5, 0xFE}, 0x00, 2, 0x84},  // one command: its response byte
    };
    for (const auto& c : cases) {
        fill(c.bytes, c.rest);
        std::uint8_t before[64];
        for (std::uint32_t i = 0; i < 64; ++i) before[i] = m.r8(block + i);
        Regs r;
        // a0 of 0 is logged as a read and 1 as a write. v0 starts at 9 so that the 0 expected
        // afterwards must come from the hook.
        r.set(&GuestContext::r4, 0).set(&GuestContext::r5, block).set(&GuestContext::r2, 9);
        hook_replace_si_dma(m.rdram(), r.get());
        EXPECT_EQ(reg(r->r2), 0u);
        for (std::uint32_t i = 0; i < 64; ++i) {
            EXPECT_EQ(m.r8(block + i), i == c.changed_at ? c.changed_to : before[i]) << i;
        }
    }
    // With the three calls above this makes 53, of which only the first 40 are logged. Call 4 is
    // the first write, and its block already shows the 84 that call 3 left.
    for (int i = 0; i < 50; ++i) {
        Regs r;
        r.set(&GuestContext::r4, 1).set(&GuestContext::r5, block);
        hook_replace_si_dma(m.rdram(), r.get());
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("[si:dma] #1 read  addr=0x80310000 block=FE 01 04 00 00 00 00 00 00 00 00 00 \n", 0), 0u)
        << out;
    EXPECT_NE(out.find("[si:dma] #4 write addr=0x80310000 block=FF 01 84 "), std::string::npos) << out;
    EXPECT_EQ(count(out, "[si:dma]"), 40u);
    quelvo::dequeue_external_messages(m.rdram());
    EXPECT_EQ(m.r32(queue + quelvo::message_queue_record::kValid), 4u);  // the queue holds four; the rest waited
    EXPECT_EQ(m.r32(buffer), 0x55u);
    // Event state outlives the test, so the registration of event 5 and the messages still waiting
    // are dropped here.
    quelvo::reset_events_for_tests();
}

}  // namespace
