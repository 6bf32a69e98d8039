/*
 * Checks the parts of the render interface that need no device: the format size table and the two
 * builders that collect descriptor ranges and pipeline layouts. The builders are driven in the
 * order begin, add, end, and the resulting description is then read back. Sampler pointers are
 * made-up addresses that the tests compare but never follow.
 */
#include "rhi/render_interface.h"

#include <gtest/gtest.h>

namespace tarnel {
namespace {

// For block-compressed formats the size is that of a 4x4 block, 8 or 16 bytes, and for the others
// that of one texel. Unknown and out-of-range values give 1 and not 0. The value 75 is the first
// one past BC7_UNORM_SRGB, which is 74.
TEST(RenderFormatSizeTest, BytesPerTexelOrBlock) {
    struct Case {
        RenderFormat format;
        uint32_t bytes;
    };
    const Case cases[] = {
        {RenderFormat::UNKNOWN, 1},
        {RenderFormat::R32G32B32A32_TYPELESS, 16}, {RenderFormat::R32G32B32A32_SINT, 16},
        {RenderFormat::R32G32B32_TYPELESS, 12}, {RenderFormat::R32G32B32_SINT, 12},
        {RenderFormat::R16G16B16A16_TYPELESS, 8}, {RenderFormat::R32G32_SINT, 8},
        {RenderFormat::R8G8B8A8_TYPELESS, 4}, {RenderFormat::B8G8R8A8_UNORM, 4}, {RenderFormat::D32_FLOAT, 4},
        {RenderFormat::D32_FLOAT_S8_UINT, 8}, {RenderFormat::R32_FLOAT, 4}, {RenderFormat::R32_SINT, 4},
        {RenderFormat::R8G8_TYPELESS, 2}, {RenderFormat::D16_UNORM, 2}, {RenderFormat::R16_SINT, 2},
        {RenderFormat::R8_TYPELESS, 1}, {RenderFormat::R8_SINT, 1},
        {RenderFormat::BC1_TYPELESS, 8}, {RenderFormat::BC1_UNORM_SRGB, 8},
        {RenderFormat::BC2_TYPELESS, 16}, {RenderFormat::BC3_UNORM, 16},
        {RenderFormat::BC4_TYPELESS, 8}, {RenderFormat::BC4_SNORM, 8},
        {RenderFormat::BC5_TYPELESS, 16}, {RenderFormat::BC6H_SF16, 16}, {RenderFormat::BC7_UNORM_SRGB, 16},
        {static_cast<RenderFormat>(75), 1}, {static_cast<RenderFormat>(0xFFFFFFFF), 1},
    };
    for (const Case& c : cases) {
        // The number is printed on failure because a row carries no name.
        EXPECT_EQ(RenderFormatSize(c.format), c.bytes) << static_cast<uint32_t>(c.format);
    }
    // Pins the numeric values of a few formats. The table above uses the names, so it would still
    // pass if an entry were inserted and the later ones moved.
    EXPECT_EQ(static_cast<uint32_t>(RenderFormat::R16G16B16A16_UNORM), 11u);
    EXPECT_EQ(static_cast<uint32_t>(RenderFormat::R8G8B8A8_UNORM), 20u);
    EXPECT_EQ(static_cast<uint32_t>(RenderFormat::B8G8R8A8_UNORM), 24u);
    EXPECT_EQ(static_cast<uint32_t>(RenderFormat::D32_FLOAT), 32u);
    EXPECT_EQ(static_cast<uint32_t>(RenderFormat::BC7_UNORM_SRGB), 74u);
}

// The index returned is the running total of descriptors before the range. One buffer takes index
// 0, six textures take 1 to 6, and eighteen samplers take 7 to 24, so the last range starts at 25.
TEST(DescriptorSetBuilderTest, NumbersDescriptorsAcrossRanges) {
    const RenderSampler* samplers[18] = {};
    for (int i = 0; i < 18; i++) samplers[i] = reinterpret_cast<const RenderSampler*>(uintptr_t(0x100 + i));
    DescriptorSetBuilder builder;
    builder.begin();
    EXPECT_EQ(builder.add_range(RenderDescriptorRangeType::CONSTANT_BUFFER, 0, 1), 0u);
    EXPECT_EQ(builder.add_range(RenderDescriptorRangeType::TEXTURE, 1, 6), 1u);
    EXPECT_EQ(builder.add_immutable_sampler(7, samplers, 18), 7u);
    EXPECT_EQ(builder.add_range(RenderDescriptorRangeType::TEXTURE, 25, 8192), 25u);
    // The boundless size of 512 is kept apart from the declared count of 8192, and neither
    // replaces the other.
    builder.end(true, 512);
    const RenderDescriptorSetDesc& desc = builder.desc();
    ASSERT_EQ(desc.descriptorRangesCount, 4u);
    EXPECT_TRUE(desc.lastRangeIsBoundless);
    EXPECT_EQ(desc.boundlessRangeSize, 512u);
    EXPECT_EQ(desc.descriptorRanges[2].type, RenderDescriptorRangeType::SAMPLER);
    EXPECT_EQ(desc.descriptorRanges[2].binding, 7u);
    for (int i = 0; i < 18; i++) EXPECT_EQ(desc.descriptorRanges[2].immutableSampler[i], samplers[i]);
    EXPECT_EQ(desc.descriptorRanges[3].count, 8192u);

    // Beginning again starts from index 0 with no ranges.
    builder.begin();
    // Binding 2 gets index 0, which shows that the index comes from the count and not from the
    // binding number.
    EXPECT_EQ(builder.add_range(RenderDescriptorRangeType::TEXTURE, 2, 1), 0u);
    // Called without arguments, end must also clear the boundless flag left from the first round.
    builder.end();
    EXPECT_EQ(builder.desc().descriptorRangesCount, 1u);
    EXPECT_FALSE(builder.desc().lastRangeIsBoundless);
}

// The set builders live in an inner scope and are gone when the layout is read. If the layout kept
// pointers into them, the ranges and sampler arrays checked at the end would be dangling.
TEST(PipelineLayoutBuilderTest, CopiesSetsSoTheirBuildersMayGo) {
    PipelineLayoutBuilder layout;
    const RenderSampler* sampler = reinterpret_cast<const RenderSampler*>(uintptr_t(0x42));
    layout.begin(false, true);
    EXPECT_EQ(layout.add_push_constant(0, 0, 72, RenderShaderStageFlag::VERTEX), 0u);
    {
        DescriptorSetBuilder first;
        first.begin();
        first.add_immutable_sampler(1, sampler);
        first.add_range(RenderDescriptorRangeType::CONSTANT_BUFFER, 3, 1);
        first.end();
        EXPECT_EQ(layout.add_descriptor_set(first), 0u);
        DescriptorSetBuilder second;
        second.begin();
        second.add_range(RenderDescriptorRangeType::TEXTURE, 2, 1);
        second.end();
        EXPECT_EQ(layout.add_descriptor_set(second), 1u);
    }
    layout.end();
    const RenderPipelineLayoutDesc& desc = layout.desc();
    // The two arguments of begin are the local flag and the input layout flag, given here with
    // different values so that a swap would show.
    EXPECT_TRUE(desc.allowInputLayout);
    EXPECT_FALSE(desc.isLocal);
    ASSERT_EQ(desc.pushConstantRangesCount, 1u);
    EXPECT_EQ(desc.pushConstantRanges[0].size, 72u);
    ASSERT_EQ(desc.descriptorSetDescsCount, 2u);
    // These counts are asserted, not just expected, because the lines below index into the arrays.
    ASSERT_EQ(desc.descriptorSetDescs[0].descriptorRangesCount, 2u);
    EXPECT_EQ(desc.descriptorSetDescs[0].descriptorRanges[0].immutableSampler[0], sampler);
    EXPECT_EQ(desc.descriptorSetDescs[0].descriptorRanges[1].binding, 3u);
    EXPECT_EQ(desc.descriptorSetDescs[1].descriptorRanges[0].type, RenderDescriptorRangeType::TEXTURE);
}

}  // namespace
}  // namespace tarnel
