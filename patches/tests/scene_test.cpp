// Scene visibility and fog without switches: corner growth, the view box and the culling rebuild,
// the wide-screen cull spread, the sky fix, the sector reload, the visibility hold and the world
// gate. Guest routines called back are recording functions that scribble over every register.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "libzovi/src/base/code_registry.h"
#include "patches/scene_visibility.h"
#include "patches/tests/fake_shell.h"
#include "patches/view_input.h"

namespace {

using namespace patches;
using namespace patches::testing;

// Offsets used from a camera: the apex at +588 and four corners from +600, 12 bytes apart; the
// culling record at +728; the view box at +824 and the collection box at +848, each three minimums
// then three maximums; the far distance at +1296.
constexpr std::uint32_t kCamera = 0x80410000;
constexpr std::uint32_t kOwner = 0x80420000;
constexpr std::uint32_t kStack = 0x80360000;

// Writes five points of x, y and z: the apex first, then the four corners.
void put_points(SyntheticMemory& m, std::uint32_t address, const float (&p)[15]) {
    for (std::uint32_t i = 0; i < 15; ++i) m.wf(address + 4 * i, p[i]);
}

// Filled by the recording routines and shared by the tests, so a test clears it before it runs a
// hook. The corners array holds the camera's corners in one routine and the six words of the
// collection box in the other.
struct Recorded {
    int calls = 0;
    std::uint32_t a[4] = {}, stack[2] = {};
    float corners[12] = {};
    std::uint8_t* rdram = nullptr;
} recorded;

// Walks the context as arrays from r0 and f0, so it relies on those registers lying next to each
// other. r0 is left out because it is constant zero. The stack pointer is overwritten too, so
// anything a hook fails to restore shows up.
void scribble(GuestContext* ctx) {
    std::uint64_t* r = &ctx->r0;
    for (int i = 1; i < 32; ++i) r[i] = 0xBADBADBADBADBAD0ull + static_cast<std::uint64_t>(i);
    std::uint64_t* f = &ctx->f0;
    for (int i = 0; i < 32; ++i) f[i] = 0x7FC0000012345678ull;
    ctx->hi = ctx->lo = 0xDEAD;
}

// Stands in for the routine that builds the culling record. Arguments five and six come from sp+16
// and sp+20, as the calling convention has it. The corners are read during the call because the
// hook puts them back afterwards.
void record_call(std::uint8_t* rdram, GuestContext* ctx) {
    ++recorded.calls;
    for (int i = 0; i < 4; ++i) recorded.a[i] = reg((&ctx->r4)[i]);
    const std::uint32_t sp = reg(ctx->r29);
    recorded.stack[0] = guest::read_u32(rdram, sp + 16);
    recorded.stack[1] = guest::read_u32(rdram, sp + 20);
    for (std::uint32_t i = 0; i < 12; ++i) recorded.corners[i] = real(rdram, kCamera + 600 + 4 * i);
    // A callee may overwrite its own argument slots, so the hook has to restore these two words
    // itself rather than expect them unchanged.
    guest::write_u32(rdram, sp + 16, 0x11111111);
    guest::write_u32(rdram, sp + 20, 0x22222222);
    scribble(ctx);
}

void collect_sectors(std::uint8_t* rdram, GuestContext* ctx) {
    ++recorded.calls;
    recorded.a[0] = reg(ctx->r4);
    for (std::uint32_t i = 0; i < 6; ++i) recorded.corners[i] = real(rdram, kCamera + 848 + 4 * i);
    // The result is left in the owner at +5288, and the hook has to bring this 7 into t1. The box
    // is read before the next line damages it.
    guest::write_u32(rdram, reg(ctx->r4) + 5288, 7);
    guest::write_u32(rdram, kCamera + 848, 0x55555555);  // the routine's own use of the box
    scribble(ctx);
}

TEST(Scene, FarCornersGrowAroundTheApex) {
    float close[15] = {100, 5, 200, 101, 0, 201, 99, 0, 201, 101, 0, 199, 99, 0, 199};
    // The return value tells the outcome: 2 when corners too close around the apex are replaced by
    // a square of half-size 0.55 times the far distance, 1 when they are scaled away from the
    // apex, 0 when they stay. Here 2048 gives 1126.4.
    EXPECT_EQ(grow_view_corners(close, 30.0f), 2);  // a far distance below 64 counts as 2048
    const float b = 0.55f * 2048.0f;
    const float square[4][2] = {{100 + b, 200 + b}, {100 - b, 200 + b}, {100 + b, 200 - b}, {100 - b, 200 - b}};
    // Point 0 is the apex, so corner c starts at 3 * (c + 1). Only x and z are compared.
    for (int c = 0; c < 4; ++c) {
        EXPECT_FLOAT_EQ(close[3 * (c + 1)], square[c][0]);
        EXPECT_FLOAT_EQ(close[3 * (c + 1) + 2], square[c][1]);
    }
    float wide[15] = {0, 0, 0, 600, 0, 600, -600, 0, 600, 600, 0, -600, -600, 0, -600};
    EXPECT_EQ(grow_view_corners(wide, 2000.0f), 0);
    float narrow[15] = {0, 0, 0, 50, 0, 100, -50, 0, 100, 50, 0, 0, -50, 0, 0};
    EXPECT_EQ(grow_view_corners(narrow, 1000.0f), 1);
    EXPECT_FLOAT_EQ(narrow[3], 50.0f * 10.0f);  // G = far / span = 1000 / 100
    EXPECT_FLOAT_EQ(narrow[5], 100.0f * 10.0f);
    EXPECT_FLOAT_EQ(narrow[4], 0.0f);  // y is not used
}

TEST(Scene, TheViewBoxGrowsAndTheCullingRecordIsRebuiltFromGrownCorners) {
    SyntheticMemory m;
    zovi::register_guest_function(0x0026F080, record_call);
    const float p[15] = {0, 10, 0, 50, 0, 100, -50, 0, 100, 50, 0, 0, -50, 0, 0};
    put_points(m, kCamera + 588, p);
    m.wf(kCamera + 1296, 1000.0f);
    // Recognisable caller words in the two slots the hook needs for its stack arguments. They must
    // be back afterwards.
    m.w32(kStack + 16, 0xAAAA0001);
    m.w32(kStack + 20, 0xAAAA0002);
    Regs r;
    r.set(&GuestContext::r20, kCamera)
        .set(&GuestContext::r29, kStack)
        .set(&GuestContext::r4, 1)
        .set(&GuestContext::r2, 2);
    const Regs before = r;
    recorded = {};
    hook_view_bounds(m.rdram(), r.get());
    // Stops here if the routine was not called exactly once, as the recorded values below would
    // mean nothing.
    ASSERT_EQ(recorded.calls, 1);
    EXPECT_EQ(recorded.a[0], kCamera + 728);
    EXPECT_EQ(recorded.a[1], kCamera + 588);
    EXPECT_EQ(recorded.a[2], kCamera + 600);
    EXPECT_EQ(recorded.a[3], kCamera + 612);
    EXPECT_EQ(recorded.stack[0], kCamera + 624);
    EXPECT_EQ(recorded.stack[1], kCamera + 636);
    EXPECT_FLOAT_EQ(recorded.corners[0], 500.0f);  // grown while the routine ran
    EXPECT_FLOAT_EQ(recorded.corners[2], 1000.0f);
    // Afterwards: the saved registers and stack words, the corners as they were.
    EXPECT_EQ(r->r4, before.ctx.r4);
    EXPECT_EQ(r->r2, before.ctx.r2);
    EXPECT_EQ(m.r32(kStack + 16), 0xAAAA0001u);
    EXPECT_EQ(m.r32(kStack + 20), 0xAAAA0002u);
    EXPECT_FLOAT_EQ(m.rf(kCamera + 600), 50.0f);
    // The box: the grown points and the cube of half-size 550 around the apex.
    const float box[6] = {-550, -540, -550, 550, 560, 1000};
    // With a far distance of 1000 the corners grow tenfold to x 500 and z 1000. The cube reaches
    // 550 each way from the apex (0, 10, 0), giving y from -540 to 560. It wins everywhere except
    // at the largest z, where the grown corners reach 1000.
    for (std::uint32_t i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(m.rf(kCamera + 824 + 4 * i), box[i]) << i;
}

TEST(Scene, TheWideCullSpreadsCornerPairsByTheFovTimesTheScale) {
    SyntheticMemory m;
    set_menu_fov_scale(1.0);
    const float p[15] = {0, 0, 0, 10, 0, 100, -10, 0, 100, 20, 5, 50, -20, 5, 50};
    put_points(m, kCamera + 588, p);
    Regs r;
    r.set(&GuestContext::r20, kCamera);
    hook_wide_cull_scale(m.rdram(), r.get());
    // Corners 1 and 2 form one pair, 3 and 4 the other, and each moves away from its pair's
    // midpoint. Both z values of a pair are equal, so z stays at 100.
    EXPECT_FLOAT_EQ(m.rf(kCamera + 600), 14.0f);  // away from the midpoint 0 by 1.4
    EXPECT_FLOAT_EQ(m.rf(kCamera + 612), -14.0f);
    EXPECT_FLOAT_EQ(m.rf(kCamera + 624), 28.0f);
    EXPECT_FLOAT_EQ(m.rf(kCamera + 608), 100.0f);
    set_menu_fov_scale(1.5);
    // The hook changes the points in place, so they are written again. Otherwise the second
    // factor, 1.4 times 1.5, would act on 14 instead of 10.
    put_points(m, kCamera + 588, p);
    hook_wide_cull_scale(m.rdram(), r.get());
    EXPECT_FLOAT_EQ(m.rf(kCamera + 600), 10.0f * 2.1f);
    // The scale is shared by all tests and has to go back to 1.
    set_menu_fov_scale(1.0);
}

TEST(Scene, TheSkyCoversTheGrownViewFromRememberedCornersOrTheStack) {
    SyntheticMemory m;
    // The remembered points are kept per camera. The second address is never given to the cull
    // hook here, so the sky fix has to use the stack for it.
    const std::uint32_t camera = 0x80430000, other = 0x80440000;
    const float remembered[15] = {0, 0, 0, 1, 0, 1, -1, 0, 1, 1, 0, -1, -1, 0, -1};
    put_points(m, camera + 588, remembered);
    Regs cull;
    cull.set(&GuestContext::r20, camera);
    hook_wide_cull_scale(m.rdram(), cull.get());  // remembers the points
    m.wf(camera + 1296, 1000.0f);
    // All x and z are 5 and each y is different, so the results show which coordinates came from
    // the stack and which from the remembered points.
    const float sky[15] = {5, 7, 5, 5, 8, 5, 5, 9, 5, 5, 10, 5, 5, 11, 5};
    put_points(m, kStack + 56, sky);
    Regs r;
    r.set(&GuestContext::r19, camera).set(&GuestContext::r29, kStack);
    hook_sky_corner_fix(m.rdram(), r.get());
    EXPECT_FLOAT_EQ(m.rf(kStack + 56), 0.0f);      // apex x from the remembered points
    EXPECT_FLOAT_EQ(m.rf(kStack + 56 + 4), 7.0f);  // y from the stack
    EXPECT_FLOAT_EQ(m.rf(kStack + 68), 550.0f);    // corner 1 rebuilt around the apex
    EXPECT_FLOAT_EQ(m.rf(kStack + 68 + 8), 550.0f);
    // The first call rewrote the stack points. With them restored, corner 1 lands at 5 + 550 =
    // 555.
    put_points(m, kStack + 56, sky);
    m.wf(other + 1296, 1000.0f);
    r.set(&GuestContext::r19, other);
    hook_sky_corner_fix(m.rdram(), r.get());
    EXPECT_FLOAT_EQ(m.rf(kStack + 56), 5.0f);  // from the stack
    EXPECT_FLOAT_EQ(m.rf(kStack + 68), 555.0f);
}

TEST(Scene, ASectorReloadChangesNothingButT1) {
    SyntheticMemory m;
    zovi::register_guest_function(0x002216DC, collect_sectors);
    m.w32(kCamera + 88, 0x80250000);
    for (std::uint32_t i = 0; i < 6; ++i) {
        m.wf(kCamera + 824 + 4 * i, i < 3 ? -100.0f : 100.0f);
        m.w32(kCamera + 848 + 4 * i, 0xC0110000 + i);
    }
    m.w32(0x801198D0, 0);  // no list camera: the patch pokes this one in for its duration
    Regs r;
    r.set(&GuestContext::r18, kCamera)
        .set(&GuestContext::r20, kOwner)
        .set(&GuestContext::r9, 0)
        .set(&GuestContext::r29, kStack);
    r.setf(21, 3.5f);
    const Regs before = r;
    std::uint32_t boxes[6];
    read_guest_words(m.rdram(), kCamera + 848, boxes, 6);
    recorded = {};
    hook_scene_draw(m.rdram(), r.get());
    ASSERT_EQ(recorded.calls, 1);
    EXPECT_EQ(recorded.a[0], kOwner);
    EXPECT_FLOAT_EQ(recorded.corners[0], -100.0f);  // the view box was the collection box
    EXPECT_EQ(reg(r->r9), 7u);
    Regs expected = before;
    expected.set(&GuestContext::r9, 7);
    EXPECT_TRUE(r.same_as(expected));
    std::uint32_t after[6];
    read_guest_words(m.rdram(), kCamera + 848, after, 6);
    // The first word was overwritten during the call, so equality proves that the hook saved the
    // box and wrote it back.
    EXPECT_EQ(std::memcmp(boxes, after, sizeof boxes), 0);
    EXPECT_EQ(m.r32(0x801198D0), 0u);
}

TEST(Scene, EmptyVisibilityWordsAreHeldAndShortWorldGapsBridged) {
    SyntheticMemory m;
    m.w32(kCamera + 88, 0);
    // Runs one scene draw with the two words at sp+24 and sp+28. The registers are new each time,
    // so what is held from one draw to the next lives in the hook.
    auto draw = [&](std::uint32_t geometry, std::uint32_t visibility) {
        m.w32(kStack + 24, geometry);
        m.w32(kStack + 28, visibility);
        Regs r;
        r.set(&GuestContext::r18, kCamera)
            .set(&GuestContext::r20, kOwner)
            .set(&GuestContext::r9, 3)
            .set(&GuestContext::r29, kStack);
        hook_scene_draw(m.rdram(), r.get());
    };
    draw(0x10, 0x20);
    draw(0, 0);
    EXPECT_EQ(m.r32(kStack + 24), 0x10u);
    EXPECT_EQ(m.r32(kStack + 28), 0x20u);
    // Each word is held on its own: the new geometry word is kept while the empty visibility word
    // takes the last filled one, 0x20.
    draw(0x11, 0);
    EXPECT_EQ(m.r32(kStack + 24), 0x11u);
    EXPECT_EQ(m.r32(kStack + 28), 0x20u);

    const struct { std::uint32_t s2; } gates[] = {{0x801198B0}, {0x80123000}};
    for (const auto& g : gates) {
        std::vector<std::uint32_t> drawn;
        // A 1 in v0 means skip. The first two skips in a row are turned into 0, later ones pass,
        // and a 0 starts the count again. The run ends with one bridged skip, yet the second s2
        // gets its full two, so the count is kept per s2.
        for (std::uint32_t skip : {1u, 1u, 1u, 1u, 0u, 1u}) {
            Regs r;
            r.set(&GuestContext::r18, g.s2).set(&GuestContext::r2, skip);
            hook_scene_gate(m.rdram(), r.get());
            drawn.push_back(reg(r->r2));
        }
        EXPECT_EQ(drawn, (std::vector<std::uint32_t>{0, 0, 1, 1, 0, 0})) << std::hex << g.s2;
    }
    EXPECT_FALSE(hook_force_sector_enabled());
    Regs v;
    hook_force_visibility_pass(m.rdram(), v.get());
    EXPECT_EQ(reg(v->r2), 0u);
}

TEST(Scene, BadCamerasAndPointsChangeNothing) {
    SyntheticMemory m;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float p[15] = {0, 0, 0, 50, 0, 100, -50, 0, 100, 50, 0, 0, nan, 0, 0};
    put_points(m, kCamera + 588, p);
    // The addresses are null, the last one below guest memory, the first one past its 8 MB, one
    // only 0xEC0 bytes before the end, and a valid camera whose last corner has a NaN.
    for (std::uint32_t bad : {0u, 0x7FFFFFFFu, 0x80800000u, 0x807FF140u, kCamera}) {
        for (auto hook : {hook_view_bounds, hook_wide_cull_scale, hook_sky_corner_fix, hook_scene_draw}) {
            Regs r;
            // The stack pointer is bad as well, except for the valid camera, where the NaN has to
            // be the only reason to refuse.
            r.set(&GuestContext::r20, bad)
                .set(&GuestContext::r19, bad)
                .set(&GuestContext::r18, bad)
                .set(&GuestContext::r29, bad == kCamera ? kStack : bad);
            // The sky and the scene draw only ask for guest pointers: a camera test does not apply.
            const bool camera_test = hook == hook_view_bounds || hook == hook_wide_cull_scale;
            if (!camera_test && (bad == kCamera || bad == 0x807FF140u)) continue;
            const Regs before = r;
            const auto& memory = m.copy();
            hook(m.rdram(), r.get());
            EXPECT_TRUE(r.same_as(before)) << std::hex << bad;
            EXPECT_TRUE(m.same_as(memory)) << std::hex << bad;
        }
    }
}

}  // namespace
