// The cadence holds: nothing changes under "original"; per-object timers, counters, explosions,
// the last position and swooshes advance at 30 Hz under a unique cadence (fake clock).
#include <gtest/gtest.h>

#include <bit>
#include <limits>

#include "patches/cadence.h"
#include "patches/cadence_holds.h"
#include "patches/frame_cadence.h"
#include "patches/tests/fake_shell.h"

namespace {

using namespace patches;
using namespace patches::testing;

using Hook = void (*)(std::uint8_t*, GuestContext*);
struct HookCase {
    const char* name;
    Hook hook;
};
const HookCase kHoldsAndScales[] = {
    {"hold_timer_243170", hook_hold_timer_243170},
    {"hold_timer_21B95C", hook_hold_timer_21B95C},
    {"hold_timer_21F7F4", hook_hold_timer_21F7F4},
    {"hold_timer_245848", hook_hold_timer_245848},
    {"hold_timer_272EC4", hook_hold_timer_272EC4},
    {"hold_timer_25C5F8", hook_hold_timer_25C5F8},
    {"hold_timer_shared_a0", hook_hold_timer_shared_a0},
    {"hold_timer_233BD4", hook_hold_timer_233BD4},
    {"hold_6d20_counter", hook_hold_6d20_counter},
    {"hold_v0_counter_30hz", hook_hold_v0_counter_30hz},
    {"hold_6d1b_dirty", hook_hold_6d1b_dirty},
    {"scale_a1_by_frame", hook_scale_a1_by_frame},
    {"scale_t0_by_frame", hook_scale_t0_by_frame},
    {"scale_counter_step", hook_scale_counter_step},
    {"scale_f0_by_frame", hook_scale_f0_by_frame},
    {"scale_f3_by_frame", hook_scale_f3_by_frame},
    {"explosion_hold_a", hook_explosion_hold_a},
    {"explosion_hold_b", hook_explosion_hold_b},
    {"explosion_hold_c", hook_explosion_hold_c},
    {"last_position_hold", hook_last_position_hold},
    {"swoosh_rate", hook_swoosh_rate},
};

constexpr std::uint32_t kObject = 0x80250000;

// Registers as the sites leave them: every key register names one object, v0 == v1 (a rebuild the
// dirty hold would force), a timer that just ran out (v0 1 for the explosion's state), floats.
Regs site_registers() {
    Regs r;
    for (auto reg : {&GuestContext::r4, &GuestContext::r5, &GuestContext::r16, &GuestContext::r17, &GuestContext::r19,
                     &GuestContext::r20}) {
        r.set(reg, kObject);
    }
    r.set(&GuestContext::r2, 1).set(&GuestContext::r3, 1).set(&GuestContext::r8, 1000).set(&GuestContext::r18, 40);
    r.set(&GuestContext::r9, 0x3F800000).set(&GuestContext::r10, 0x40000000).set(&GuestContext::r11, 0x40400000);
    r.setf(0, 2.0f).setf(1, -0.25f).setf(3, 3.0f);
    return r;
}

void set_cinema(SyntheticMemory& m, bool on) {
    Regs r;
    r.set(&GuestContext::r2, on ? 1 : 0);
    hook_engine_rate_report(m.rdram(), r.get());
}

TEST(Holds, UnderTheOriginalCadenceNothingChanges) {
    SyntheticMemory m;
    m.wf(kFrameIncrement, 0.25f);
    m.wf(kObject + 12, 0.1f);
    m.w16(kObject + 296, 5);
    m.wf(kObject + 284, 100.0f);
    for (bool cinema : {false, true}) {
        set_cinema(m, cinema);
        set_menu_cadence_mode(0);
        m.wf(kFrameIncrement, 0.25f);
        for (int frame = 0; frame < 4; ++frame) {
            for (const HookCase& c : kHoldsAndScales) {
                Regs r = site_registers();
                const Regs before = r;
                const auto& memory = m.copy();
                c.hook(m.rdram(), r.get());
                EXPECT_TRUE(r.same_as(before)) << c.name << " cinema " << cinema;
                EXPECT_TRUE(m.same_as(memory)) << c.name << " cinema " << cinema;
            }
            advance_fake_time_s(0.01);
        }
        set_menu_cadence_mode(2);
    }
    set_cinema(m, false);
}

// Each timer hold keys its object by one register and undoes one step sign: a key's first call
// under a unique cadence always undoes the step. Only one candidate register names an object at a
// time (a fresh one: its first call), the others hold no valid pointer.
TEST(Holds, EachTimerHoldKeysByItsRegisterAndUndoesItsStep) {
    using Slot = std::uint64_t GuestContext::*;
    const struct {
        const char* name;
        Hook hook;
        Slot key;
        std::int32_t step;
    } holds[] = {
        {"hold_timer_243170", hook_hold_timer_243170, &GuestContext::r17, +1},
        {"hold_timer_21B95C", hook_hold_timer_21B95C, &GuestContext::r16, -1},
        {"hold_timer_21F7F4", hook_hold_timer_21F7F4, &GuestContext::r19, -1},
        {"hold_timer_245848", hook_hold_timer_245848, &GuestContext::r16, -1},
        {"hold_timer_272EC4", hook_hold_timer_272EC4, &GuestContext::r17, -1},
        {"hold_timer_25C5F8", hook_hold_timer_25C5F8, &GuestContext::r16, +1},
        {"hold_timer_shared_a0", hook_hold_timer_shared_a0, &GuestContext::r4, -1},
        {"hold_timer_233BD4", hook_hold_timer_233BD4, &GuestContext::r16, +1},
    };
    const struct {
        Slot slot;
        const char* name;
    } candidates[] = {{&GuestContext::r4, "a0"},  {&GuestContext::r5, "a1"},  {&GuestContext::r16, "s0"},
                      {&GuestContext::r17, "s1"}, {&GuestContext::r18, "s2"}, {&GuestContext::r19, "s3"},
                      {&GuestContext::r20, "s4"}};
    set_fake_time_ns(300'000'000'000ull);
    set_menu_cadence_mode(1);
    std::uint32_t fresh = 0x80400000;
    for (const auto& h : holds) {
        for (const auto& candidate : candidates) {
            Regs r;
            for (const auto& other : candidates) r.set(other.slot, 0);
            r.set(candidate.slot, fresh += 0x100).set(&GuestContext::r2, 10);
            h.hook(nullptr, r.get());
            const std::uint32_t expected = candidate.slot == h.key ? static_cast<std::uint32_t>(10 - h.step) : 10u;
            EXPECT_EQ(reg(r->r2), expected) << h.name << " with " << candidate.name << " naming the object";
        }
    }
    set_menu_cadence_mode(2);
}

TEST(Holds, ATimerDecrementedEachFrameAt60HzLosesAboutEveryOtherStep) {
    set_fake_time_ns(100'000'000'000ull);
    set_menu_cadence_mode(1);
    std::int32_t timer = 40;
    int frames = 0;
    for (; timer > 0 && frames < 200; ++frames) {
        Regs r;
        r.set(&GuestContext::r4, kObject).set(&GuestContext::r2, static_cast<std::uint32_t>(timer - 1));
        hook_hold_timer_shared_a0(nullptr, r.get());
        timer = static_cast<std::int32_t>(reg(r->r2));
        advance_fake_time_s(1.0 / 60);
    }
    EXPECT_EQ(timer, 0);
    EXPECT_GE(frames, 78);
    EXPECT_LE(frames, 82);
    // It ran out on a tick: the entry is gone, so a new timer there starts fresh (its first step is undone).
    Regs r;
    r.set(&GuestContext::r4, kObject).set(&GuestContext::r2, 9);
    hook_hold_timer_shared_a0(nullptr, r.get());
    EXPECT_EQ(reg(r->r2), 10u);

    // Keys that are no guest pointers change nothing.
    for (std::uint32_t key : {0u, 0x80800000u}) {
        Regs k;
        k.set(&GuestContext::r4, key).set(&GuestContext::r2, 9);
        hook_hold_timer_shared_a0(nullptr, k.get());
        EXPECT_EQ(reg(k->r2), 9u) << std::hex << key;
    }
    // A counting-up timer's first step is undone too.
    Regs up;
    up.set(&GuestContext::r17, kObject).set(&GuestContext::r2, 5);
    hook_hold_timer_243170(nullptr, up.get());
    EXPECT_EQ(reg(up->r2), 4u);
    set_menu_cadence_mode(2);
}

TEST(Holds, CountersAdvanceAt30HzUnderUnique120) {
    set_fake_time_ns(200'000'000'000ull);
    SyntheticMemory m;
    set_cinema(m, false);
    int kept_6d20 = 0, kept_countdown = 0;
    for (int frame = 0; frame < 121; ++frame) {
        Regs a;
        a.set(&GuestContext::r2, 100);
        hook_hold_6d20_counter(m.rdram(), a.get());
        kept_6d20 += reg(a->r2) == 100;
        Regs b;
        b.set(&GuestContext::r2, 50);
        hook_hold_v0_counter_30hz(m.rdram(), b.get());
        kept_countdown += reg(b->r2) == 50;
        advance_fake_time_s(1.0 / 120);
    }
    EXPECT_NEAR(kept_6d20, 31, 2);  // first call plus 30 per second
    EXPECT_NEAR(kept_countdown, 31, 2);
}

TEST(Holds, CinemaRebuildsAreForcedAndCounted) {
    SyntheticMemory m;
    take_cinema_skip_count();
    take_cinema_rebuild_count();
    set_cinema(m, true);
    Regs same;
    same.set(&GuestContext::r2, 0x42).set(&GuestContext::r3, 0x42);
    hook_hold_6d1b_dirty(m.rdram(), same.get());
    EXPECT_EQ(reg(same->r2), 0x43u);
    Regs differ;
    differ.set(&GuestContext::r2, 0x42).set(&GuestContext::r3, 0x41);
    hook_hold_6d1b_dirty(m.rdram(), differ.get());
    EXPECT_EQ(reg(differ->r2), 0x42u);
    EXPECT_EQ(take_cinema_skip_count(), 1u);
    EXPECT_EQ(take_cinema_rebuild_count(), 1u);
    EXPECT_EQ(take_cinema_skip_count(), 0u);
    set_cinema(m, false);
    hook_hold_6d1b_dirty(m.rdram(), same.get());
    EXPECT_EQ(take_cinema_skip_count(), 0u);
}

TEST(Holds, ScaledValuesFollowTheFrameFactorAndSaturate) {
    SyntheticMemory m;
    set_cinema(m, false);
    const struct {
        float increment;
        std::uint32_t a1, expected;
    } cases[] = {
        {0.125f, 1000, 250},    {0.5f, 1000, 1000}, {0.25f, 0xFFFFFFFF, 0x80000000},
        {1e30f, 7, 0xFFFFFFFF}, {-2.0f, 1000, 0},   {0.0625f, 3, 0},
    };
    for (const auto& c : cases) {
        m.wf(kFrameIncrement, c.increment);
        Regs r;
        r.set(&GuestContext::r5, c.a1).set(&GuestContext::r8, c.a1);
        hook_scale_a1_by_frame(m.rdram(), r.get());
        hook_scale_t0_by_frame(m.rdram(), r.get());
        EXPECT_EQ(reg(r->r5), c.expected) << c.increment << " " << c.a1;
        EXPECT_EQ(reg(r->r8), c.expected) << c.increment << " " << c.a1;
    }
    // The counter step: the base is scaled, the step kept.
    m.wf(kFrameIncrement, 0.25f);
    Regs s;
    s.set(&GuestContext::r18, 40).set(&GuestContext::r2, 43);
    hook_scale_counter_step(m.rdram(), s.get());
    EXPECT_EQ(reg(s->r2), 23u);
    Regs f;
    f.setf(0, 2.0f).setf(3, std::numeric_limits<float>::quiet_NaN());
    hook_scale_f0_by_frame(m.rdram(), f.get());
    hook_scale_f3_by_frame(m.rdram(), f.get());
    EXPECT_FLOAT_EQ(freg(f.get(), 0), 1.0f);
    EXPECT_TRUE(std::isnan(freg(f.get(), 3)));
    Regs g;
    g.setf(3, 8.0f);
    hook_scale_f3_by_frame(m.rdram(), g.get());
    EXPECT_FLOAT_EQ(freg(g.get(), 3), 4.0f);
    EXPECT_EQ(*single_float_register(g.get(), 3), std::bit_cast<std::uint32_t>(4.0f));
}

TEST(Holds, TheLastPositionRingHoldsOneOrThreePositions) {
    SyntheticMemory m;
    set_cinema(m, false);
    m.wf(kFrameIncrement, 0.125f);
    for (const auto& [mode, ring] : {std::pair{1u, 1u}, std::pair{2u, 3u}}) {
        set_menu_cadence_mode(mode);
        const std::uint32_t object = 0x80260000 + mode * 0x1000;
        m.wf(object + 284, 10.0f);  // moving: no reset
        for (std::uint32_t frame = 0; frame < 8; ++frame) {
            Regs r;
            r.set(&GuestContext::r20, object).set(&GuestContext::r9, 100 + frame).set(&GuestContext::r10, 200 + frame);
            r.set(&GuestContext::r11, 300 + frame);
            hook_last_position_hold(m.rdram(), r.get());
            // Primed with the first position: the stored last position is `ring` frames old.
            const std::uint32_t old = frame < ring ? 0 : frame - ring;
            EXPECT_EQ(reg(r->r9), 100 + old) << mode << " " << frame;
            EXPECT_EQ(reg(r->r11), 300 + old) << mode << " " << frame;
        }
        // Slow enough (speed at most 1.5 x the increment): the ring restarts every such frame.
        m.wf(object + 284, 0.1f);
        Regs r;
        r.set(&GuestContext::r20, object).set(&GuestContext::r9, 999);
        hook_last_position_hold(m.rdram(), r.get());
        EXPECT_EQ(reg(r->r9), 999u);
    }
    set_menu_cadence_mode(2);
}

TEST(Holds, ExplosionsHoldBetweenTicks) {
    set_fake_time_ns(300'000'000'000ull);
    SyntheticMemory m;
    set_cinema(m, false);
    m.wf(kFrameIncrement, 0.125f);
    const std::uint32_t a = 0x80270000;
    m.wf(a + 12, 0.1f);
    // Hold a: the first call counts as a tick (the timer runs out), a call right after is held.
    Regs r;
    r.set(&GuestContext::r16, a).setf(1, -0.01f);
    hook_explosion_hold_a(m.rdram(), r.get());
    EXPECT_FLOAT_EQ(freg(r.get(), 1), -0.01f);
    hook_explosion_hold_a(m.rdram(), r.get());
    EXPECT_FLOAT_EQ(freg(r.get(), 1), 0.125f);
    EXPECT_FLOAT_EQ(m.rf(a + 8), 0.125f);
    // A big explosion (+12 at least 0.375 outside cinematics) is not held.
    m.wf(a + 12, 0.5f);
    Regs big;
    big.set(&GuestContext::r16, a).setf(1, -0.01f);
    hook_explosion_hold_a(m.rdram(), big.get());
    EXPECT_FLOAT_EQ(freg(big.get(), 1), -0.01f);

    // Hold b: state 1 becomes 2 until a tick, which erases the entry.
    const std::uint32_t b = 0x80271000;
    int held = 0;
    for (int frame = 0; frame < 8; ++frame) {
        Regs s;
        s.set(&GuestContext::r16, b).set(&GuestContext::r2, 1).setf(1, 0.7f);
        hook_explosion_hold_b(m.rdram(), s.get());
        if (reg(s->r2) == 2) {
            ++held;
            EXPECT_FLOAT_EQ(freg(s.get(), 1), 0.0f);
        }
        advance_fake_time_s(1.0 / 120);
    }
    EXPECT_NEAR(held, 7, 1);  // 8 frames at 120 Hz: one tick at 30 Hz, then a fresh entry
    // Hold c: t4 keeps the old halfword between ticks.
    const std::uint32_t c = 0x80272000;
    m.w16(c + 296, 7);
    Regs t;
    t.set(&GuestContext::r16, c).set(&GuestContext::r12, 1);
    hook_explosion_hold_c(m.rdram(), t.get());
    EXPECT_EQ(reg(t->r12), 7u);
}

TEST(Holds, SwooshesAreSpacedOnePerFrameBoundary) {
    SyntheticMemory m;
    Regs frame;
    const std::uint32_t owner = 0x80280000;
    int added = 0;
    for (int f = 0; f < 3; ++f) {
        hook_frame_boundary(m.rdram(), frame.get());
        for (int k = 0; k < 3; ++k) {
            Regs r;
            r.set(&GuestContext::r5, owner).set(&GuestContext::r16, 1);
            hook_swoosh_rate(m.rdram(), r.get());
            added += reg(r->r16) != 0;
        }
    }
    EXPECT_EQ(added, 3);
}

}  // namespace
