/*
 * Covers the surfaces the renderer draws into: the key that names a target, the arithmetic that
 * sizes it, and the objects that own the textures. A RenderTargetKey selects a target in
 * RenderTargetManager, whose overrides can put another target in its place, while
 * TemporaryTargetPool lends targets by kind and rounded size until they are released. Textures
 * come from a fake device, so a test can cast them back and read the description and name they
 * were created with.
 */
#include "renderer/framebuffers/render_target.h"

#include <gtest/gtest.h>

#include <cmath>

#include "renderer/framebuffers/render_worker.h"
#include "renderer/pipeline/tests/fake_device.h"
#include "renderer/pipeline/tests/xxhsum_reference.h"

namespace Zaph {
namespace {

// The hash is pinned twice, to a stored constant and to the reference tool run over the raw bytes
// of the key. The key must therefore stay free of padding, whose bytes would enter the hash, and
// changing its fields or their order changes the constant.
TEST(RenderTargetKey, HashMatchesTheReferenceTool) {
    const RenderTargetKey key{0x100000, 320, 2, 1};
    EXPECT_EQ(key.hash(), 0x786fc72a96ce4a6dull);
    uint64_t reference = 0;
    ASSERT_TRUE(test::xxhsumH3(&key, sizeof(key), reference));
    EXPECT_EQ(key.hash(), reference);
    const RenderTargetKey other{0x200000, 640, 3, 2};
    ASSERT_TRUE(test::xxhsumH3(&other, sizeof(other), reference));
    EXPECT_EQ(other.hash(), reference);
}

// The scale is adjusted so that width times scale is a whole, even number from 2 to 16384. The
// argument is changed in place as well as returned, and y is left alone. For 320 at 0.001 the
// product 0.32 is raised to 1, then to 2; at 100 the product 32000 is cut to 16384.
TEST(RenderTargetSizes, EvenWidthScale) {
    struct Case {
        uint32_t width;
        float scale, expected;
    } cases[] = {
        {320, 1.5f, 1.5f},            // 480 is even
        {321, 1.0f, 322.0f / 321.0f}, // 321 is raised to 322
        {320, 0.001f, 2.0f / 320.0f}, // at least 1, then even
        {320, 100.0f, 16384.0f / 320.0f},
    };
    for (const Case &c : cases) {
        Float4 scale{c.scale, 2.0f, 0, 0};
        const Float4 r = computeEvenWidthScale(c.width, scale);
        EXPECT_FLOAT_EQ(scale.x, c.expected) << c.width << " " << c.scale;
        EXPECT_EQ(r.x, scale.x);
        EXPECT_EQ(scale.y, 2.0f);
    }
}

// The size is the framebuffer size times the scale, kept within 1 to 16384 on both axes. The
// misalignment starts from half the difference between the real target width and the width at the
// vertical scale, and is what that half lacks to the next multiple of the vertical scale.
TEST(RenderTargetSizes, TargetSizeAndMisalignment) {
    struct Case {
        uint32_t width, height;
        float sx, sy;
        uint32_t tw, th;
        int32_t misalign;
    } cases[] = {
        {320, 240, 2, 2, 640, 480, 0},
        {320, 240, 3, 2, 960, 480, 0},   // |960 - 640| / 2 = 160, a multiple of 2
        {321, 240, 3, 2, 963, 480, 1},   // |963 - 642| / 2 = 160 -> 0; o = 2
        {322, 240, 2.5f, 3, 805, 720, 2}, // |805 - 966| / 2 = 80, 80 mod 3 = 2 -> 1
        {0, 0, 1, 1, 1, 1, 0},
        {20000, 20000, 1, 1, 16384, 16384, 0},
    };
    // These two lines replace the last column of the rows at index 3 and 2 before the loop reads
    // it, so moving rows means changing the indexes. Row 3 gives 161 / 2 = 80, 80 % 3 = 2, hence
    // 1; row 2 gives 321 / 2 = 160, which is even, hence 0.
    cases[3].misalign = (3 - (std::abs(805 - 966) / 2) % 3) % 3;
    cases[2].misalign = (2 - (std::abs(963 - 642) / 2) % 2) % 2;
    for (const Case &c : cases) {
        uint32_t tw = 0, th = 0;
        int32_t misalign = -1;
        computeTargetSize(c.width, c.height, {c.sx, c.sy, 0, 0}, tw, th, misalign);
        EXPECT_EQ(tw, c.tw) << c.width;
        EXPECT_EQ(th, c.th) << c.width;
        EXPECT_EQ(misalign, c.misalign) << c.width;
    }
}

// Sizes are rounded up to multiples of 32, so 320 x 240 and 310 x 250 both become 320 x 256 and
// can share a target once it is free. Ids count up from 1 and stay with their target across
// releases.
TEST(TemporaryTargetPool, RoundsAndReuses) {
    test::FakeDevice device;
    RenderWorker worker(&device, "Test", tarnel::RenderCommandListType::DIRECT);
    TemporaryTargetPool pool;
    auto &first = pool.get(&worker, TemporaryTargetPool::KindColor, 320, 240, false);
    EXPECT_EQ(first.id, 1u);
    EXPECT_EQ(first.width, 320u);
    EXPECT_EQ(first.height, 256u);
    auto *a = static_cast<test::FakeTexture *>(first.textureA.get());
    auto *b = static_cast<test::FakeTexture *>(first.textureB.get());
    EXPECT_EQ(a->desc.format, tarnel::RenderFormat::R8G8B8A8_UNORM);
    EXPECT_EQ(b->desc.format, tarnel::RenderFormat::R8_UINT);
    EXPECT_EQ(a->desc.flags, 12u);
    EXPECT_EQ(a->desc.width, 320u);
    EXPECT_EQ(a->desc.height, 256u);
    auto &second = pool.get(&worker, TemporaryTargetPool::KindColor, 310, 250, false);
    EXPECT_EQ(second.id, 2u); // the first is in use
    auto &depth = pool.get(&worker, TemporaryTargetPool::KindDepth, 320, 240, true);
    EXPECT_EQ(depth.id, 3u);
    EXPECT_EQ(static_cast<test::FakeTexture *>(depth.textureA.get())->desc.format, tarnel::RenderFormat::R32_FLOAT);
    pool.releaseAll();
    // 300 x 230 also rounds to 320 x 256, so the first target is handed out again instead of a
    // fourth being made.
    EXPECT_EQ(pool.get(&worker, TemporaryTargetPool::KindColor, 300, 230, false).id, 1u);
    pool.release(2);
    pool.release(999); // unknown ids are ignored
    EXPECT_EQ(pool.get(&worker, TemporaryTargetPool::KindColor, 320, 256, false).id, 2u);
    EXPECT_EQ(pool.find(3)->kind, TemporaryTargetPool::KindDepth);
    EXPECT_EQ(pool.find(4), nullptr);
    EXPECT_EQ(TemporaryTargetPool::roundSize(0), 32u);
    // Rounding this size up would pass the 32-bit range, and the result is the minimum of 32, as
    // for 0.
    EXPECT_EQ(TemporaryTargetPool::roundSize(0xFFFFFFF0u), 32u);
    EXPECT_EQ(TemporaryTargetPool::roundSize(33), 64u);
}

// resize returns true only when textures had to be made anew. Width and height grow separately and
// never shrink, and changeCounter counts the real changes, so the repeated 0 x 0 call leaves it
// alone.
TEST(RenderTarget, ResizeOnlyGrows) {
    test::FakeDevice device;
    RenderWorker worker(&device, "Test", tarnel::RenderCommandListType::DIRECT);
    RenderTarget target(0x1000, RenderTarget::KindColor, {}, false);
    EXPECT_TRUE(target.isEmpty());
    EXPECT_EQ(target.resolutionScale, (Float4{1, 1, 0, 0}));
    EXPECT_TRUE(target.resize(&worker, 0, 0));
    EXPECT_EQ(target.width, 1u);
    EXPECT_EQ(target.height, 1u);
    EXPECT_FALSE(target.resize(&worker, 0, 0));
    EXPECT_TRUE(target.resize(&worker, 640, 480));
    EXPECT_EQ(target.changeCounter, 2u);
    EXPECT_FALSE(target.resize(&worker, 320, 240));
    EXPECT_EQ(target.width, 640u);
    EXPECT_TRUE(target.resize(&worker, 320, 500)); // taller: keeps the larger width
    EXPECT_EQ(target.width, 640u);
    EXPECT_EQ(target.height, 500u);
    auto *texture = static_cast<test::FakeTexture *>(target.texture.get());
    // The name carries the address in decimal: 0x1000 is 4096.
    EXPECT_EQ(texture->name, "Render Target Color #4096");
    EXPECT_EQ(texture->desc.flags, tarnel::RenderTextureFlag::RENDER_TARGET);
    EXPECT_EQ(target.resolvedTexture, nullptr);

    tarnel::RenderMultisampling four;
    four.sampleCount = 4;
    // A multisampled target owns a second, single-sampled texture to resolve into, and
    // resolvedOrMainTexture prefers it. The final argument picks the 16-bit format here.
    RenderTarget ms(0x2000, RenderTarget::KindColor, four, true);
    ms.resize(&worker, 64, 64);
    ASSERT_NE(ms.resolvedTexture, nullptr);
    EXPECT_EQ(static_cast<test::FakeTexture *>(ms.resolvedTexture.get())->name, "Render Target Color Resolved #8192");
    EXPECT_EQ(static_cast<test::FakeTexture *>(ms.resolvedTexture.get())->desc.multisampling.sampleCount, 1u);
    EXPECT_EQ(ms.format, tarnel::RenderFormat::R16G16B16A16_UNORM);
    EXPECT_EQ(ms.resolvedOrMainTexture(), ms.resolvedTexture.get());

    RenderTarget depth(0x3000, RenderTarget::KindDepth, {}, false);
    depth.resize(&worker, 8, 8);
    EXPECT_EQ(depth.format, tarnel::RenderFormat::D32_FLOAT);
    EXPECT_EQ(static_cast<test::FakeTexture *>(depth.texture.get())->name, "Render Target Depth #12288");
}

TEST(RenderTargetManager, KeysAndOverrides) {
    RenderTargetManager manager;
    tarnel::RenderMultisampling four;
    four.sampleCount = 4;
    // Multisampling and HDR are set before the first get, because a target takes them over when it
    // is created.
    manager.setMultisampling(four);
    manager.setUsesHDR(true);
    const RenderTargetKey key{0x100000, 320, 2, 1};
    RenderTarget &own = manager.get(key);
    EXPECT_EQ(&manager.get(key), &own);
    EXPECT_EQ(own.address, 0x100000u);
    EXPECT_EQ(own.kind, 1u);
    EXPECT_EQ(own.multisampling.sampleCount, 4u);
    EXPECT_TRUE(own.usesHDR);
    RenderTarget other(0, 1, {}, false);
    manager.setOverride(key, &other);
    // With false the override wins, with true the manager returns its own target. The override is
    // kept by address and never counted in size(), so the caller has to keep it alive until it is
    // cleared.
    EXPECT_EQ(&manager.get(key, false), &other);
    EXPECT_EQ(&manager.get(key, true), &own);
    manager.clearOverride(key);
    EXPECT_EQ(&manager.get(key), &own);
    EXPECT_NE(&manager.get({0x100000, 320, 2, 2}), &own);
    EXPECT_EQ(manager.size(), 2u);
}

TEST(RenderTargetSizes, KeyFramebufferEmptiness) {
    EXPECT_TRUE((KeyFramebuffer{1, 0, 2, true}).isEmpty());
    EXPECT_TRUE((KeyFramebuffer{1, 320, 2, false}).isEmpty());
    EXPECT_FALSE((KeyFramebuffer{1, 320, 2, true}).isEmpty());
}

} // namespace
} // namespace Zaph
