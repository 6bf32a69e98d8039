/*
 * Checks the colour and depth conversions against values worked out in the test, and the shader
 * description hash against an external reference. Floats are compared for exact equality, so a
 * change in rounding or in the order of arithmetic fails here even when the result is visually the
 * same.
 */
#include "renderer/framebuffers/color_conversions.h"

#include <gtest/gtest.h>

#include <random>

#include "renderer/core/raster_shader.h"
#include "renderer/pipeline/tests/xxhsum_reference.h"

namespace Zaph {
namespace {

TEST(ColorConversions, DepthOverEveryInputMatchesTheExponentTable) {
    // Indexed by the top three bits. Each row starts one step past the previous row's end: row 0
    // reaches 2047 << 6 = 0x1FFC0, and row 1 starts at 0x20000.
    struct Row {
        uint32_t shift, offset;
    } table[8] = {{6, 0x00000}, {5, 0x20000}, {4, 0x30000}, {3, 0x38000},
                  {2, 0x3C000}, {1, 0x3E000}, {0, 0x3F000}, {0, 0x3F800}};
    for (uint32_t v = 0; v < 65536; v++) {
        const Row &row = table[v >> 13];
        const uint32_t m = (v >> 2) & 0x7FF;
        const float expected = static_cast<float>((m << row.shift) + row.offset) / 262143.0f;
        ASSERT_EQ(depth16ToFloat(static_cast<uint16_t>(v)), expected) << v;
        // The low two bits must not affect the depth.
        ASSERT_EQ(depth16ToFloat(static_cast<uint16_t>(v)), depth16ToFloat(static_cast<uint16_t>(v & ~3u))) << v;
        ASSERT_GE(depth16ToFloat(static_cast<uint16_t>(v)), 0.0f);
        ASSERT_LE(depth16ToFloat(static_cast<uint16_t>(v)), 1.0f);
    }
    EXPECT_EQ(depth16ToFloat(0), 0.0f);
    // The largest input gives 2047 + 0x3F800 = 262143, so the quotient is exactly 1.
    EXPECT_EQ(depth16ToFloat(0xFFFC), 1.0f);
}

TEST(ColorConversions, PackRGBA32) {
    // Red lands in the top byte and alpha in the lowest.
    struct Case {
        Float4 colour;
        uint32_t expected;
    } cases[] = {
        {{1, 0, 0, 1}, 0xFF0000FF},
        {{0.5f, 0.5f, 0.5f, 0.5f}, 0x7F7F7F7F},     // 127.5 rounds down
        {{-1, 2, -0.001f, 1.5f}, 0x00FF00FF},        // clamped
        {{128.6f / 255, 1.0f / 255, 0, 0}, 0x81010000}, // 128.6 rounds up, 1.0 stays
        {{0, 0, 0, 0}, 0x00000000},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(packRGBA32(c.colour), c.expected) << std::hex << c.expected;
    }
}

TEST(ColorConversions, Rgba5551AndRgba8) {
    EXPECT_EQ(rgba5551ToFloat4(0xFFFF), (Float4{1, 1, 1, 1}));
    EXPECT_EQ(rgba5551ToFloat4(0x0001), (Float4{0, 0, 0, 1}));
    // Five bits widen by repeating their top bits: 16 becomes (16 << 3) | (16 >> 2) = 132.
    const Float4 sixteen = rgba5551ToFloat4(static_cast<uint16_t>(16u << 11));
    EXPECT_EQ(sixteen.x, 132.0f / 255.0f);
    EXPECT_EQ(sixteen.w, 0.0f);
    const Float4 g = rgba5551ToFloat4(static_cast<uint16_t>(1u << 6));
    EXPECT_EQ(g, (Float4{0, 8.0f / 255, 0, 0}));
    EXPECT_EQ(rgba8ToFloat4(0x80FF0000u), (Float4{128.0f / 255, 1, 0, 0}));
    EXPECT_EQ(rgba8ToFloat4(0x000000FFu), (Float4{0, 0, 0, 1}));
}

TEST(ShaderDescriptionHash, MatchesTheReferenceTool) {
    const ShaderDescription zero;
    EXPECT_EQ(zero.hash(), 0x16773ceb7fe497b1ull);
    std::mt19937 rng(3);
    for (int i = 0; i < 4; i++) {
        ShaderDescription d;
        d.ccL = static_cast<uint32_t>(rng());
        d.ccH = static_cast<uint32_t>(rng());
        d.omL = static_cast<uint32_t>(rng());
        d.omH = static_cast<uint32_t>(rng());
        d.flags = static_cast<uint32_t>(rng());
        uint64_t reference = 0;
        // The reference hashes all sizeof(d) bytes, so a field added to the struct must enter
        // hash() too.
        ASSERT_TRUE(test::xxhsumH3(&d, sizeof(d), reference));
        EXPECT_EQ(d.hash(), reference);
    }
}

} // namespace
} // namespace Zaph
