/*
 * Exercises the Vulkan backend from recorded commands to results read back on the CPU: draws,
 * resolves, dispatches, copies, timestamps, texture views and depth targets. A shared fixture
 * makes colour targets, builds a one-colour pipeline and records a cleared draw with it. A typical
 * test creates its resources, records barriers and work in one submit, then compares the outcome
 * with values worked out from the input. Resources are declared outside the submit because the
 * recorded commands refer to them, and an image must be moved to the right layout before each kind
 * of use.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "fill_comp.h"
#include "sample_array_comp.h"
#include "triangle_frag.h"
#include "triangle_vert.h"
#include "vulkan_test_support.h"

namespace tarnel::test {
namespace {

constexpr float Tolerance = 1.0f / 255.0f + 1e-4f;

// Uses EXPECT, so one wrong channel does not hide the others and the caller's loop goes on;
// `where` tells which texel failed.
void expectColor(const RenderColor& actual, const RenderColor& expected, float tolerance, const std::string& where) {
    EXPECT_NEAR(actual.r, expected.r, tolerance) << where;
    EXPECT_NEAR(actual.g, expected.g, tolerance) << where;
    EXPECT_NEAR(actual.b, expected.b, tolerance) << where;
    EXPECT_NEAR(actual.a, expected.a, tolerance) << where;
}

class VulkanRenderTest : public VulkanTest {
protected:
    // Makes a target with one mip and one layer. For a draw, `samples` must equal the sample count
    // given to trianglePipeline, since attachment and pipeline have to agree on it.
    std::unique_ptr<RenderTexture> colorTarget(uint32_t width, uint32_t height, uint32_t samples = 1) {
        RenderTextureDesc desc;
        desc.dimension = RenderTextureDimension::TEXTURE_2D;
        desc.width = width;
        desc.height = height;
        desc.depth = 1;
        desc.mipLevels = 1;
        desc.arraySize = 1;
        desc.multisampling.sampleCount = samples;
        desc.format = RenderFormat::R8G8B8A8_UNORM;
        desc.flags = RenderTextureFlag::RENDER_TARGET;
        return device().createTexture(desc);
    }

    // A pipeline drawing vec2 positions from slot 0 in the colour given by push constants.
    struct TrianglePipeline {
        // Members are destroyed in reverse order, so the pipeline goes first and the shaders and
        // layout it was made from go after it.
        std::unique_ptr<RenderPipelineLayout> layout;
        std::unique_ptr<RenderShader> vertex;
        std::unique_ptr<RenderShader> pixel;
        std::unique_ptr<RenderPipeline> pipeline;
    };

    // Builds the pipeline that drawInto expects: an RGBA8 target, 8-byte vertices and one push
    // constant range. A change to any of these has to be made in drawInto or colorTarget too.
    TrianglePipeline trianglePipeline(uint32_t samples) {
        TrianglePipeline result;
        PipelineLayoutBuilder builder;
        builder.begin(false, true);
        // 16 bytes hold one RenderColor of four floats, visible to the pixel stage only.
        builder.add_push_constant(0, 0, 16, RenderShaderStageFlag::PIXEL);
        builder.end();
        result.layout = device().createPipelineLayout(builder.desc());
        result.vertex = shader(triangleVertSPIRV, triangleVertSPIRVSize, "VSMain");
        result.pixel = shader(triangleFragSPIRV, triangleFragSPIRVSize, "PSMain");
        // One vertex is two floats, so the stride is 8 bytes. The description below only points at
        // `slot` and `element`, so both must live until the pipeline has been created.
        RenderInputSlot slot{0, 8, RenderInputSlotClassification::PER_VERTEX_DATA};
        RenderInputElement element{"POSITION", 0, 0, RenderFormat::R32G32_FLOAT, 0, 0};
        RenderGraphicsPipelineDesc desc;
        desc.pipelineLayout = result.layout.get();
        desc.vertexShader = result.vertex.get();
        desc.pixelShader = result.pixel.get();
        desc.multisampling.sampleCount = samples;
        desc.renderTargetCount = 1;
        desc.renderTargetFormat[0] = RenderFormat::R8G8B8A8_UNORM;
        desc.inputSlots = &slot;
        desc.inputSlotsCount = 1;
        desc.inputElements = &element;
        desc.inputElementsCount = 1;
        result.pipeline = device().createGraphicsPipeline(desc);
        return result;
    }

    // Clears the whole target and draws the vertices over it in one colour. The target must be the
    // colour attachment of `framebuffer`. All state stays bound afterwards, so a caller can record
    // further draws at once, and the target is left in the colour-write layout, which the caller
    // has to change before reading it.
    void drawInto(RenderCommandList& list, RenderTexture& target, const RenderFramebuffer& framebuffer,
                  const TrianglePipeline& pipeline, RenderBuffer& vertices, uint32_t vertexCount, RenderColor clear,
                  RenderColor color, uint32_t width, uint32_t height) {
        // The target must be in this layout before the clear and the draw touch it.
        RenderTextureBarrier toWrite[] = {{&target, RenderTextureLayout::COLOR_WRITE}};
        list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, toWrite, 1);
        list.setFramebuffer(&framebuffer);
        list.clearColor(0, clear);
        list.setPipeline(pipeline.pipeline.get());
        list.setGraphicsPipelineLayout(pipeline.layout.get());
        // No size is passed; the range declared in the layout is 16 bytes, just what `color`
        // holds.
        list.setGraphicsPushConstants(0, &color);
        // Viewport and scissor are set here for each draw, so one pipeline can serve targets of
        // different sizes.
        const RenderViewport viewport{0, 0, float(width), float(height), 0, 1};
        const RenderRect scissor{0, 0, int32_t(width), int32_t(height)};
        list.setViewports(&viewport, 1);
        list.setScissors(&scissor, 1);
        // The view's size is in bytes: 3 vertices give 24.
        RenderVertexBufferView view{RenderBufferReference(&vertices), vertexCount * 8};
        RenderInputSlot slot{0, 8, RenderInputSlotClassification::PER_VERTEX_DATA};
        list.setVertexBuffers(0, &view, 1, &slot);
        list.drawInstanced(vertexCount, 1, 0, 0);
    }
};

TEST_F(VulkanRenderTest, TriangleFillsItsPixelsAndLeavesTheRest) {
    constexpr uint32_t Size = 16;
    auto target = colorTarget(Size, Size);
    const RenderTexture* attachments[] = {target.get()};
    RenderFramebufferDesc framebufferDesc;
    framebufferDesc.colorAttachments = attachments;
    framebufferDesc.colorAttachmentsCount = 1;
    auto framebuffer = device().createFramebuffer(framebufferDesc);
    EXPECT_EQ(framebuffer->getWidth(), Size);
    auto pipeline = trianglePipeline(1);
    // Covers the texels whose centres satisfy x + y < Size (y grows downwards).
    const float positions[] = {-1, -1, 1, -1, -1, 1};
    auto vertices = uploadBuffer(positions, sizeof(positions), RenderBufferFlag::VERTEX);
    const RenderColor clear{0.0f, 0.0f, 0.0f, 1.0f};
    const RenderColor inside{0.25f, 0.5f, 0.75f, 1.0f};
    submit([&](RenderCommandList& list) {
        drawInto(list, *target, *framebuffer, pipeline, *vertices, 3, clear, inside, Size, Size);
        // A second draw in the same pass leaves the result alone.
        list.drawInstanced(3, 1, 0, 0);
        // The target goes to readTexels in the shader-read layout; this barrier also makes the
        // reads wait for the draws.
        RenderTextureBarrier toRead[] = {{target.get(), RenderTextureLayout::SHADER_READ}};
        list.barriers(RenderBarrierStage::COMPUTE, nullptr, 0, toRead, 1);
    });
    const std::vector<RenderColor> texels = readTexels(*target, Size, Size);
    for (uint32_t y = 0; y < Size; y++) {
        for (uint32_t x = 0; x < Size; x++) {
            // Texel (7, 8) has its centre at (7.5, 8.5), whose sum is exactly 16. Whether such a
            // centre counts as inside depends on the rasterizer's tie rule, so these 16 texels are
            // left out.
            if (x + y == Size - 1) continue;  // centres on the edge
            const bool covered = x + y < Size - 1;
            expectColor(texels[y * Size + x], covered ? inside : clear, Tolerance,
                        "texel " + std::to_string(x) + "," + std::to_string(y));
        }
    }
}

TEST_F(VulkanRenderTest, MultisampledDrawResolvesToTheAverageOfItsSamples) {
    constexpr uint32_t Size = 4;
    // The result is a mask of sample counts. Without the 4x bit the target below could not be
    // created, so the test stops here.
    ASSERT_TRUE(device().getSampleCountsSupported(RenderFormat::R8G8B8A8_UNORM) & RenderSampleCount::COUNT_4);
    // The draw goes to the 4-sample target; the single-sample one only receives the resolved
    // averages.
    auto target = colorTarget(Size, Size, 4);
    auto resolved = colorTarget(Size, Size, 1);
    const RenderTexture* attachments[] = {target.get()};
    RenderFramebufferDesc framebufferDesc;
    framebufferDesc.colorAttachments = attachments;
    framebufferDesc.colorAttachmentsCount = 1;
    auto framebuffer = device().createFramebuffer(framebufferDesc);
    auto pipeline = trianglePipeline(4);
    // A rectangle from the left edge to x = 2.5 pixels: with the standard 4x positions
    // (x = 0.375, 0.875, 0.125, 0.625) column 2 has exactly two samples covered.
    const float right = 2.5f / Size * 2.0f - 1.0f;
    // `right` is 2.5 / 4 * 2 - 1 = 0.25 in clip space. The two triangles share a diagonal, and a
    // sample lying on it belongs to just one of them, so the rectangle has no gap.
    const float positions[] = {-1, -1, right, -1, -1, 1, right, -1, right, 1, -1, 1};
    auto vertices = uploadBuffer(positions, sizeof(positions), RenderBufferFlag::VERTEX);
    const RenderColor black{0, 0, 0, 1};
    const RenderColor red{1, 0, 0, 1};
    submit([&](RenderCommandList& list) {
        drawInto(list, *target, *framebuffer, pipeline, *vertices, 6, black, red, Size, Size);
        // A resolve needs the source and the destination in layouts of their own, so both images
        // change together after the draw and before the resolve.
        RenderTextureBarrier toResolve[] = {{target.get(), RenderTextureLayout::RESOLVE_SOURCE},
                                            {resolved.get(), RenderTextureLayout::RESOLVE_DEST}};
        list.barriers(RenderBarrierStage::COPY, nullptr, 0, toResolve, 2);
        list.resolveTexture(resolved.get(), target.get());
        RenderTextureBarrier toRead[] = {{resolved.get(), RenderTextureLayout::SHADER_READ}};
        list.barriers(RenderBarrierStage::COMPUTE, nullptr, 0, toRead, 1);
    });
    // The expected values below rest on the standard sample positions, so a device with other
    // positions must not get as far as the comparison.
    ASSERT_TRUE(gpu().vulkanDevice()->physicalDeviceProperties.limits.standardSampleLocations);
    const std::vector<RenderColor> texels = readTexels(*resolved, Size, Size);
    // Column 2 has its samples at x = 2.375, 2.875, 2.125 and 2.625. Two of them lie left of 2.5,
    // so the average is 2 / 4 = 0.5. Columns 0 and 1 are fully covered and column 3 not at all.
    const float expectedRed[Size] = {1.0f, 1.0f, 0.5f, 0.0f};
    for (uint32_t y = 0; y < Size; y++) {
        for (uint32_t x = 0; x < Size; x++) {
            // An average of 0.5 falls between two 8-bit values, 127 and 128, and the doubled
            // tolerance leaves room for rounding in the resolve as well. Alpha stays 1 because
            // both colours have it.
            expectColor(texels[y * Size + x], RenderColor{expectedRed[x], 0, 0, 1}, 2 * Tolerance,
                        "texel " + std::to_string(x) + "," + std::to_string(y));
        }
    }
}

TEST_F(VulkanRenderTest, ComputeWritesBuffersBoundByFlatIndex) {
    constexpr uint32_t Count = 100;
    DescriptorSetBuilder setBuilder;
    setBuilder.begin();
    // Flat indices count descriptors, not ranges: the constant buffer takes 0 and the range of two
    // outputs takes 1 and 2. The second output is therefore reached as `outputsIndex + 1` further
    // down.
    const uint32_t paramsIndex = setBuilder.add_range(RenderDescriptorRangeType::CONSTANT_BUFFER, 0, 1);
    const uint32_t outputsIndex = setBuilder.add_range(RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER, 1, 2);
    setBuilder.end();
    ASSERT_EQ(paramsIndex, 0u);
    ASSERT_EQ(outputsIndex, 1u);
    PipelineLayoutBuilder layoutBuilder;
    layoutBuilder.begin();
    layoutBuilder.add_push_constant(0, 0, 4, RenderShaderStageFlag::COMPUTE);
    layoutBuilder.add_descriptor_set(setBuilder);
    layoutBuilder.end();
    auto layout = device().createPipelineLayout(layoutBuilder.desc());
    auto computeShader = shader(fillCompSPIRV, fillCompSPIRVSize, "CSMain");
    // Sets specialization constant 0 to 1000, which must show up in the second output as i + 1000.
    const RenderSpecConstant secondOffset{0, 1000};
    auto pipeline = device().createComputePipeline(
        RenderComputePipelineDesc{layout.get(), computeShader.get(), &secondOffset, 1});
    // A compute pipeline has a single program, so an arbitrary name still gives index 0.
    EXPECT_EQ(pipeline->getProgram("anything").programIndex, 0u);

    // The 3 is the factor expected in the first output. The other 62 values are zero and fill the
    // buffer up to 256 bytes.
    const uint32_t params[64] = {3, Count};
    auto paramsBuffer = uploadBuffer(params, sizeof(params), RenderBufferFlag::CONSTANT);
    auto first = defaultBuffer(Count * 4, RenderBufferFlag::STORAGE | RenderBufferFlag::UNORDERED_ACCESS);
    // The second output starts 16 elements into its buffer and runs to the end of it.
    constexpr uint32_t Skip = 16;
    auto second = defaultBuffer((Count + Skip) * 4, RenderBufferFlag::STORAGE | RenderBufferFlag::UNORDERED_ACCESS);
    auto set = device().createDescriptorSet(setBuilder.desc());
    set->setBuffer(paramsIndex, paramsBuffer.get());
    set->setBuffer(outputsIndex, first.get());
    // Elements of 4 bytes, starting at element 16, so the binding begins at byte 64.
    const RenderBufferStructuredView structured{4, Skip};
    set->setBuffer(outputsIndex + 1, second.get(), 0, &structured);

    const uint32_t base = 7;
    submit([&](RenderCommandList& list) {
        // Both outputs are put into the write state for the compute stage before the dispatch.
        RenderBufferBarrier barriers[] = {{first.get(), RenderBufferAccess::WRITE}, {second.get(), RenderBufferAccess::WRITE}};
        list.barriers(RenderBarrierStage::COMPUTE, barriers, 2, nullptr, 0);
        list.setPipeline(pipeline.get());
        list.setComputePipelineLayout(layout.get());
        list.setComputeDescriptorSet(set.get(), 0);
        // The 4 bytes of `base` fill the range declared in the layout; its value is added to each
        // element of the first output.
        list.setComputePushConstants(0, &base);
        // Rounds up for groups of 64 items: (100 + 63) / 64 = 2. Plain division would give 1 and
        // leave the last 36 elements unwritten.
        list.dispatch((Count + 63) / 64, 1, 1);
    });
    std::vector<uint8_t> firstBytes = readBuffer(*first, Count * 4);
    std::vector<uint8_t> secondBytes = readBuffer(*second, (Count + Skip) * 4);
    const auto* a = reinterpret_cast<const uint32_t*>(firstBytes.data());
    const auto* b = reinterpret_cast<const uint32_t*>(secondBytes.data());
    for (uint32_t i = 0; i < Count; i++) {
        // Each term comes from a different source: for i = 10 the first output holds 10 * 3 + 7 =
        // 37, from the constant buffer and the push constant, and the second holds 1010 at element
        // 26, from the specialization constant and the view offset.
        ASSERT_EQ(a[i], i * 3 + base) << i;
        ASSERT_EQ(b[Skip + i], i + 1000) << i;
    }
}

TEST_F(VulkanRenderTest, BlockCompressedUploadSamplesBack) {
    // A 10 x 10 BC1 texture: 3 x 3 blocks, each one solid colour (colour 0 with every index 0),
    // uploaded from rows of 12 texels as block rows require.
    constexpr uint32_t Size = 10;
    constexpr uint32_t Blocks = 3;
    const uint16_t colors[Blocks * Blocks] = {0xF800, 0x07E0, 0x001F, 0xFFE0, 0x07FF, 0xF81F, 0x8410, 0x4208, 0xFFFF};
    std::vector<uint8_t> data;
    for (uint16_t color : colors) {
        // A BC1 block is two 16-bit colours, low byte first, then 32 bits of texel indices. With
        // all indices 0 the 16 texels take colour 0, so the second colour does not matter.
        const uint8_t block[8] = {uint8_t(color), uint8_t(color >> 8), 0, 0, 0, 0, 0, 0};
        data.insert(data.end(), block, block + 8);
    }
    auto upload = uploadBuffer(data.data(), data.size());
    RenderTextureDesc desc;
    desc.dimension = RenderTextureDimension::TEXTURE_2D;
    desc.width = Size;
    desc.height = Size;
    desc.depth = 1;
    desc.mipLevels = 1;
    desc.arraySize = 1;
    desc.format = RenderFormat::BC1_UNORM;
    auto texture = device().createTexture(desc);
    submit([&](RenderCommandList& list) {
        RenderTextureBarrier toCopy[] = {{texture.get(), RenderTextureLayout::COPY_DEST}};
        list.barriers(RenderBarrierStage::COPY, nullptr, 0, toCopy, 1);
        // The row width is passed as 10 texels, while the data holds three whole blocks per row.
        // The copy has to round 10 up to 12 texels, or the second block row would be read from the
        // wrong place.
        list.copyTextureRegion(RenderTextureCopyLocation::Subresource(texture.get()),
                               RenderTextureCopyLocation::PlacedFootprint(upload.get(), RenderFormat::BC1_UNORM, Size,
                                                                          Size, 1, Size));
        RenderTextureBarrier toRead[] = {{texture.get(), RenderTextureLayout::SHADER_READ}};
        list.barriers(RenderBarrierStage::COMPUTE, nullptr, 0, toRead, 1);
    });
    std::vector<std::pair<float, float>> uvs;
    for (uint32_t by = 0; by < Blocks; by++) {
        // Aims at the centre of the second texel of each block. The last block has only texels 8
        // and 9 inside the image, so (8 + 1.5) / 10 = 0.95 is still in range, while the block's
        // middle would lie on the image edge. The order, row by row, matches `colors`.
        for (uint32_t bx = 0; bx < Blocks; bx++) uvs.emplace_back((bx * 4 + 1.5f) / Size, (by * 4 + 1.5f) / Size);
    }
    const std::vector<RenderColor> texels = sampleAt(*texture, uvs);
    for (uint32_t i = 0; i < Blocks * Blocks; i++) {
        // Unpacks 5, 6 and 5 bits to the range 0 to 1: 0x8410 gives 16 / 31, 32 / 63 and 16 / 31,
        // a mid grey.
        const RenderColor expected{((colors[i] >> 11) & 31) / 31.0f, ((colors[i] >> 5) & 63) / 63.0f,
                                   (colors[i] & 31) / 31.0f, 1.0f};
        // The wider tolerance leaves room for differences in how a device expands the 5- and 6-bit
        // channels.
        expectColor(texels[i], expected, 0.02f, "block " + std::to_string(i));
    }
}

TEST_F(VulkanRenderTest, TextureToFootprintCopies) {
    // A 6 x 5 RGBA8 texture with a 3 x 2 second mip, every byte numbered; copies back into a
    // buffer whose background is 0xEE: mip 0 whole into rows of 8 texels, a 2 x 2 box of mip 1 at
    // texel (1, 2) of a 4 x 4 footprint placed at byte 512, and a BC1 texture block for block.
    constexpr uint32_t W = 6, H = 5;
    // Mip 0 takes 6 * 5 * 4 = 120 bytes and mip 1 follows with 3 * 2 * 4 = 24.
    std::vector<uint8_t> texels(W * H * 4 + 3 * 2 * 4);
    // The values run from 1 to 144, so no two bytes are equal and none equals the background 0xEE,
    // which is 238. A misplaced byte therefore shows up.
    for (size_t i = 0; i < texels.size(); i++) texels[i] = uint8_t(i + 1);
    auto upload = uploadBuffer(texels.data(), texels.size());
    RenderTextureDesc desc;
    desc.dimension = RenderTextureDimension::TEXTURE_2D;
    desc.width = W;
    desc.height = H;
    desc.depth = 1;
    desc.mipLevels = 2;
    desc.arraySize = 1;
    desc.format = RenderFormat::R8G8B8A8_UNORM;
    auto texture = device().createTexture(desc);
    // An 8 x 8 BC1 image has 2 x 2 blocks of 8 bytes. The bytes need not make a sensible picture,
    // as they are copied and compared without being decoded.
    std::vector<uint8_t> bc1(4 * 8);
    // The last two values pass 255 and wrap: i = 30 gives 258, stored as 2. None of the 32 comes
    // out as 0xEE.
    for (size_t i = 0; i < bc1.size(); i++) bc1[i] = uint8_t(0x30 + i * 7);
    auto bc1Upload = uploadBuffer(bc1.data(), bc1.size());
    RenderTextureDesc bc1Desc = desc;
    bc1Desc.width = bc1Desc.height = 8;
    bc1Desc.mipLevels = 1;
    bc1Desc.format = RenderFormat::BC1_UNORM;
    auto blocks = device().createTexture(bc1Desc);

    constexpr uint64_t Size = 1024;
    // Filling the whole output first makes stray writes visible: bytes outside the copied regions
    // must still be 0xEE at the end.
    const std::vector<uint8_t> background(Size, 0xEE);
    auto fill = uploadBuffer(background.data(), Size);
    auto out = defaultBuffer(Size, RenderBufferFlag::NONE);
    submit([&](RenderCommandList& list) {
        RenderTextureBarrier toDest[] = {{texture.get(), RenderTextureLayout::COPY_DEST},
                                         {blocks.get(), RenderTextureLayout::COPY_DEST}};
        RenderBufferBarrier toWrite[] = {{out.get(), RenderBufferAccess::WRITE}};
        list.barriers(RenderBarrierStage::COPY, toWrite, 1, toDest, 2);
        list.copyBuffer(out.get(), fill.get());
        const auto format = RenderFormat::R8G8B8A8_UNORM;
        list.copyTextureRegion(RenderTextureCopyLocation::Subresource(texture.get(), 0),
                               RenderTextureCopyLocation::PlacedFootprint(upload.get(), format, W, H, 1, W));
        // Mip 1 is read from byte 120 of the same upload buffer, in rows of 3 texels.
        list.copyTextureRegion(RenderTextureCopyLocation::Subresource(texture.get(), 1),
                               RenderTextureCopyLocation::PlacedFootprint(upload.get(), format, 3, 2, 1, 3, W * H * 4));
        list.copyTextureRegion(RenderTextureCopyLocation::Subresource(blocks.get()),
                               RenderTextureCopyLocation::PlacedFootprint(bc1Upload.get(), RenderFormat::BC1_UNORM, 8,
                                                                          8, 1, 8));
        // The textures turn from destinations into sources once filled. Repeating the write
        // barrier on `out` puts the region copies after the background fill, which writes the same
        // bytes.
        RenderTextureBarrier toSource[] = {{texture.get(), RenderTextureLayout::COPY_SOURCE},
                                           {blocks.get(), RenderTextureLayout::COPY_SOURCE}};
        list.barriers(RenderBarrierStage::COPY, toWrite, 1, toSource, 2);
        // Rows of 8 texels are 32 bytes apart, but only 24 bytes of each are written; the other 8
        // keep the background.
        list.copyTextureRegion(RenderTextureCopyLocation::PlacedFootprint(out.get(), format, W, H, 1, 8),
                               RenderTextureCopyLocation::Subresource(texture.get(), 0));
        // The far corner is exclusive: x runs over 1 and 2, y over 0 and 1, with a single depth
        // slice.
        const RenderBox box{1, 0, 0, 3, 2, 1};
        // The destination starts at texel (1, 2), so the first byte written is 512 + (2 * 4 + 1) *
        // 4 = 548.
        list.copyTextureRegion(RenderTextureCopyLocation::PlacedFootprint(out.get(), format, 4, 4, 1, 4, 512),
                               RenderTextureCopyLocation::Subresource(texture.get(), 1), 1, 2, 0, &box);
        // The blocks take bytes 768 to 799. Mip 0 ends before byte 160 and the 4 x 4 footprint at
        // 576, so the three regions do not overlap.
        list.copyTextureRegion(
            RenderTextureCopyLocation::PlacedFootprint(out.get(), RenderFormat::BC1_UNORM, 8, 8, 1, 8, 768),
            RenderTextureCopyLocation::Subresource(blocks.get()));
    });
    const std::vector<uint8_t> bytes = readBuffer(*out, Size);
    std::vector<uint8_t> expected(background);
    for (uint32_t y = 0; y < H; y++) {
        std::copy_n(texels.begin() + y * W * 4, W * 4, expected.begin() + y * 8 * 4);
    }
    const uint8_t* mip1 = texels.data() + W * H * 4;
    for (uint32_t y = 0; y < 2; y++) {
        for (uint32_t x = 0; x < 2; x++) {
            // Source rows are 3 texels wide and destination rows 4. For x = y = 1, texel 5 of mip
            // 1 goes to byte 512 + 14 * 4 = 568.
            std::copy_n(mip1 + (y * 3 + x + 1) * 4, 4, expected.begin() + 512 + ((2 + y) * 4 + 1 + x) * 4);
        }
    }
    std::copy(bc1.begin(), bc1.end(), expected.begin() + 768);
    for (size_t i = 0; i < Size; i++) ASSERT_EQ(bytes[i], expected[i]) << "byte " << i;
    // The same mip read through the test helper, rows packed.
    const std::vector<uint8_t> packed = readSubresource(*texture, RenderFormat::R8G8B8A8_UNORM, W, H, 1);
    // The helper is given the size of mip 0 and the level, and must return only the 24 bytes of
    // the 3 x 2 mip.
    EXPECT_EQ(packed, std::vector<uint8_t>(mip1, mip1 + 3 * 2 * 4));
}

TEST_F(VulkanRenderTest, TimestampsIncreaseInNanoseconds) {
    auto pool = device().createQueryPool(3);
    ASSERT_EQ(pool->getCount(), 3u);
    // The contents of the two buffers do not matter; copying 1 MiB merely puts some work between
    // the first two timestamps.
    auto scratch = defaultBuffer(1 << 20, RenderBufferFlag::STORAGE);
    auto source = defaultBuffer(1 << 20, RenderBufferFlag::STORAGE);
    submit([&](RenderCommandList& list) {
        // A query must be reset before it is written. All three are reset here, including the one
        // that the second submit writes.
        list.resetQueryPool(pool.get(), 0, 3);
        list.writeTimestamp(pool.get(), 0);
        list.copyBuffer(scratch.get(), source.get());
        list.writeTimestamp(pool.get(), 1);
    });
    submit([&](RenderCommandList& list) { list.writeTimestamp(pool.get(), 2); });
    // Fetches the values into the pool, so it has to come after both submits and before getResults
    // is read.
    pool->queryResults();
    const uint64_t* results = pool->getResults();
    EXPECT_GT(results[0], 0u);
    // Equality is allowed within one submit, since two timestamps may fall on the same tick; the
    // later submit must be strictly later.
    EXPECT_LE(results[0], results[1]);
    EXPECT_LT(results[1], results[2]) << "a later submission is later in time";
    // The device counts in nanoseconds (period 1), so the values are the device clock unchanged.
    EXPECT_FLOAT_EQ(gpu().vulkanDevice()->physicalDeviceProperties.limits.timestampPeriod, 1.0f);
}

TEST_F(VulkanRenderTest, CopyBufferNeverReadsPastASmallerSource) {
    std::vector<uint8_t> small(64, 0x11);
    std::vector<uint8_t> large(256, 0xAA);
    auto source = uploadBuffer(small.data(), small.size());
    auto filler = uploadBuffer(large.data(), large.size());
    auto destination = defaultBuffer(large.size(), RenderBufferFlag::STORAGE);
    submit([&](RenderCommandList& list) {
        RenderBufferBarrier barriers[] = {{destination.get(), RenderBufferAccess::WRITE}};
        // Gives all 256 bytes a known value, so that bytes left alone by the second copy can be
        // told from overwritten ones.
        list.copyBuffer(destination.get(), filler.get());
        // Both copies write the start of the destination. Without this barrier their order would
        // not be guaranteed and 0xAA could win.
        list.barriers(RenderBarrierStage::COPY, barriers, 1, nullptr, 0);
        list.copyBuffer(destination.get(), source.get());
    });
    const std::vector<uint8_t> bytes = readBuffer(*destination, 256);
    // The second copy must be limited to the 64 bytes of its source, leaving the remaining 192 at
    // 0xAA.
    for (size_t i = 0; i < bytes.size(); i++) ASSERT_EQ(bytes[i], i < 64 ? 0x11 : 0xAA) << i;
}

TEST_F(VulkanRenderTest, TextureArrayOfTheRenderersSizeSamplesEveryElement) {
    // The texture cache's array: a boundless range of 8192 textures.
    constexpr uint32_t Count = 8192;
    ASSERT_TRUE(device().getCapabilities().descriptorIndexing);
    RenderSamplerDesc samplerDesc;
    // Nearest filtering returns the stored texel unblended, which the exact index check at the end
    // relies on.
    samplerDesc.minFilter = samplerDesc.magFilter = RenderFilter::NEAREST;
    samplerDesc.mipmapMode = RenderMipmapMode::NEAREST;
    auto sampler = device().createSampler(samplerDesc);
    DescriptorSetBuilder setBuilder;
    setBuilder.begin();
    setBuilder.add_immutable_sampler(0, sampler.get());
    const uint32_t outputIndex = setBuilder.add_range(RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER, 1, 1);
    // The texture range is added last because Vulkan allows a variable descriptor count only on
    // the last binding of a set. The returned index is that of element 0; element i is
    // `firstTexture + i`.
    const uint32_t firstTexture = setBuilder.add_range(RenderDescriptorRangeType::TEXTURE, 2, Count);
    setBuilder.end(true, Count);
    PipelineLayoutBuilder layoutBuilder;
    layoutBuilder.begin();
    layoutBuilder.add_push_constant(0, 0, 4, RenderShaderStageFlag::COMPUTE);
    layoutBuilder.add_descriptor_set(setBuilder);
    layoutBuilder.end();
    auto layout = device().createPipelineLayout(layoutBuilder.desc());
    auto computeShader = shader(sample_arrayCompSPIRV, sample_arrayCompSPIRVSize, "CSMain");
    auto pipeline = device().createComputePipeline(RenderComputePipelineDesc{layout.get(), computeShader.get()});

    // Texture i holds one texel whose red and green channels spell i.
    std::vector<uint8_t> texelData(Count * 4);
    // For i = 5000 red is 136 and green is 19, as 19 * 256 + 136 = 5000. The highest index, 8191,
    // fits easily in the two channels.
    for (uint32_t i = 0; i < Count; i++) {
        texelData[i * 4 + 0] = uint8_t(i & 0xFF);
        texelData[i * 4 + 1] = uint8_t(i >> 8);
        texelData[i * 4 + 2] = 0x5A;
        texelData[i * 4 + 3] = 0xFF;
    }
    // One 32 KiB buffer feeds all the textures; texture i reads its 4 bytes at offset i * 4.
    auto upload = uploadBuffer(texelData.data(), texelData.size());
    RenderTextureDesc desc;
    desc.dimension = RenderTextureDimension::TEXTURE_2D;
    desc.width = desc.height = desc.depth = desc.mipLevels = desc.arraySize = 1;
    desc.format = RenderFormat::R8G8B8A8_UNORM;
    // The barriers keep plain pointers to the textures. They stay valid while this vector grows,
    // because only the owning pointers move, not the textures.
    std::vector<std::unique_ptr<RenderTexture>> textures;
    std::vector<RenderTextureBarrier> toCopy;
    std::vector<RenderTextureBarrier> toRead;
    // Taken right before and after the loop, so that only the textures account for the difference.
    const vkmem::AllocatorStatistics before = gpu().vulkanDevice()->allocator->statistics();
    for (uint32_t i = 0; i < Count; i++) {
        textures.push_back(device().createTexture(desc));
        toCopy.push_back({textures.back().get(), RenderTextureLayout::COPY_DEST});
        toRead.push_back({textures.back().get(), RenderTextureLayout::SHADER_READ});
    }
    const vkmem::AllocatorStatistics after = gpu().vulkanDevice()->allocator->statistics();
    // Each texture is an allocation of its own inside a few shared blocks. Vulkan limits the
    // number of device memory allocations, so one block per texture could run into that limit.
    EXPECT_EQ(after.allocationCount, before.allocationCount + Count);
    EXPECT_LE(after.blockCount, before.blockCount + 8) << "textures share blocks";

    const uint64_t outputSize = uint64_t(Count) * 16;
    auto output = defaultBuffer(outputSize, RenderBufferFlag::STORAGE | RenderBufferFlag::UNORDERED_ACCESS);
    auto set = device().createDescriptorSet(setBuilder.desc());
    set->setBuffer(outputIndex, output.get());
    for (uint32_t i = 0; i < Count; i++) {
        // The descriptors name the shader-read layout before the textures are in it. That is
        // enough as long as the `toRead` barriers come before the dispatch.
        set->setTexture(firstTexture + i, textures[i].get(), RenderTextureLayout::SHADER_READ);
    }
    submit([&](RenderCommandList& list) {
        // All layout changes go into one barrier call instead of 8192 separate ones.
        list.barriers(RenderBarrierStage::COPY, nullptr, 0, toCopy.data(), Count);
        for (uint32_t i = 0; i < Count; i++) {
            list.copyTextureRegion(RenderTextureCopyLocation::Subresource(textures[i].get()),
                                   RenderTextureCopyLocation::PlacedFootprint(upload.get(), RenderFormat::R8G8B8A8_UNORM,
                                                                              1, 1, 1, 1, uint64_t(i) * 4));
        }
        RenderBufferBarrier outputBarrier[] = {{output.get(), RenderBufferAccess::WRITE}};
        list.barriers(RenderBarrierStage::COMPUTE, outputBarrier, 1, toRead.data(), Count);
        list.setPipeline(pipeline.get());
        list.setComputePipelineLayout(layout.get());
        list.setComputeDescriptorSet(set.get(), 0);
        // The 4-byte range carries the number of elements.
        list.setComputePushConstants(0, &Count);
        // 8192 / 64 = 128 without remainder, so no rounding up is needed here.
        list.dispatch(Count / 64, 1, 1);
    });
    const std::vector<uint8_t> bytes = readBuffer(*output, outputSize);
    const auto* texels = reinterpret_cast<const RenderColor*>(bytes.data());
    for (uint32_t i = 0; i < Count; i++) {
        // A channel comes back as k / 255; scaling and rounding restore the exact byte, so the
        // index can be compared without a tolerance.
        const uint32_t red = uint32_t(std::lround(texels[i].r * 255.0f));
        const uint32_t green = uint32_t(std::lround(texels[i].g * 255.0f));
        ASSERT_EQ(red | (green << 8), i) << "element " << i;
        // Blue is the same in all textures and checks that a real texel was sampled: element 0 has
        // red and green 0, which an empty result would match too.
        ASSERT_NEAR(texels[i].b, 0x5A / 255.0f, Tolerance) << "element " << i;
    }
}

}  // namespace
}  // namespace tarnel::test

namespace tarnel::test {
namespace {

TEST_F(VulkanRenderTest, TextureViewsClampToWhatTheTextureHas) {
    RenderTextureDesc desc;
    desc.dimension = RenderTextureDimension::TEXTURE_2D;
    desc.width = desc.height = 16;
    desc.depth = 1;
    // Five levels are the full chain for 16 x 16: 16, 8, 4, 2, 1. Twelve layers make two cubes.
    desc.mipLevels = 5;
    desc.arraySize = 12;
    desc.format = RenderFormat::R8G8B8A8_UNORM;
    desc.flags = RenderTextureFlag::CUBE;
    auto texture = device().createTexture(desc);
    // The casts to the backend types give access to the Vulkan handles, which the common interface
    // does not return here.
    auto* vulkan = static_cast<VulkanTexture*>(texture.get());
    ASSERT_NE(vulkan->imageView, VkImageView(VK_NULL_HANDLE)) << "default view: a 2D array of every layer";
    struct Case {
        RenderTextureViewDimension dimension;
        uint32_t mipLevels, mipSlice, arraySize, arrayIndex;
    };
    // Counts that are too large must be cut to what remains after the start: from level 2 of 5
    // that is 3 levels, and from layer 5 of 12 it is 7 layers. Adding start and count first would
    // overflow, as 2 + UINT32_MAX wraps to 1 in 32 bits.
    const Case cases[] = {
        {RenderTextureViewDimension::TEXTURE_2D, UINT32_MAX, 2, 1, 0},   // levels 2-4
        {RenderTextureViewDimension::TEXTURE_2D, 9, 4, UINT32_MAX, 5},   // level 4, layers 5-11
        {RenderTextureViewDimension::TEXTURE_CUBE, 1, 0, 6, 6},          // one cube
        {RenderTextureViewDimension::TEXTURE_CUBE, UINT32_MAX, 0, 12, 0},  // a cube array
    };
    for (const Case& c : cases) {
        auto view = texture->createTextureView(RenderTextureViewDesc{RenderFormat::R8G8B8A8_UNORM, c.dimension,
                                                                     c.mipLevels, c.mipSlice, c.arraySize, c.arrayIndex});
        EXPECT_NE(static_cast<VulkanTextureView*>(view.get())->vk, VkImageView(VK_NULL_HANDLE));
    }
}

TEST_F(VulkanRenderTest, DepthOnlyFramebuffersTakeTheirSizeFromTheDepthTarget) {
    // The layout has no descriptor sets and no push constants, because the pipelines below run a
    // vertex shader alone.
    PipelineLayoutBuilder builder;
    builder.begin(false, true);
    builder.end();
    auto layout = device().createPipelineLayout(builder.desc());
    auto vertex = shader(triangleVertSPIRV, triangleVertSPIRVSize, "VSMain");
    const float positions[] = {-1, -1, 1, -1, -1, 1};
    auto vertices = uploadBuffer(positions, sizeof(positions), RenderBufferFlag::VERTEX);
    // The depth format is part of the texture, the framebuffer and the pipeline, so each round
    // makes all three anew; the layout, shader and vertices are shared.
    for (RenderFormat format : {RenderFormat::D32_FLOAT, RenderFormat::D32_FLOAT_S8_UINT, RenderFormat::D16_UNORM}) {
        RenderTextureDesc desc;
        desc.dimension = RenderTextureDimension::TEXTURE_2D;
        // Width and height differ so that swapped values would be noticed.
        desc.width = 8;
        desc.height = 6;
        desc.depth = desc.mipLevels = desc.arraySize = 1;
        desc.format = format;
        desc.flags = RenderTextureFlag::DEPTH_TARGET;
        auto depth = device().createTexture(desc);
        RenderFramebufferDesc framebufferDesc;
        // With no colour attachment, the framebuffer can take its size only from this texture.
        framebufferDesc.depthAttachment = depth.get();
        auto framebuffer = device().createFramebuffer(framebufferDesc);
        auto* vulkanFramebuffer = static_cast<VulkanFramebuffer*>(framebuffer.get());
        EXPECT_EQ(framebuffer->getWidth(), 8u);
        EXPECT_EQ(framebuffer->getHeight(), 6u);
        // Only the format with a stencil part is expected to get a separate attachment view; the
        // depth-only formats must leave it null.
        EXPECT_EQ(vulkanFramebuffer->depthAttachmentView != nullptr, format == RenderFormat::D32_FLOAT_S8_UINT);

        RenderInputSlot slot{0, 8, RenderInputSlotClassification::PER_VERTEX_DATA};
        RenderInputElement element{"POSITION", 0, 0, RenderFormat::R32G32_FLOAT, 0, 0};
        RenderGraphicsPipelineDesc pipelineDesc;
        pipelineDesc.pipelineLayout = layout.get();
        // No pixel shader is set; the draw writes nothing but depth.
        pipelineDesc.vertexShader = vertex.get();
        pipelineDesc.depthEnabled = true;
        pipelineDesc.depthWriteEnabled = true;
        // A fragment at exactly the cleared depth of 1.0 still passes with this function.
        pipelineDesc.depthFunction = RenderComparisonFunction::LESS_EQUAL;
        pipelineDesc.depthTargetFormat = format;
        // Makes the bias dynamic state, which Vulkan requires to be set before a draw; hence the
        // setDepthBias call below, even though its values are zero.
        pipelineDesc.dynamicDepthBiasEnabled = true;
        pipelineDesc.inputSlots = &slot;
        pipelineDesc.inputSlotsCount = 1;
        pipelineDesc.inputElements = &element;
        pipelineDesc.inputElementsCount = 1;
        auto pipeline = device().createGraphicsPipeline(pipelineDesc);
        ASSERT_NE(static_cast<VulkanPipeline*>(pipeline.get())->vk, VkPipeline(VK_NULL_HANDLE));
        // The framebuffer, pipeline and depth texture are destroyed at the end of each round, so
        // the GPU must be done with them by then.
        submit([&](RenderCommandList& list) {
            RenderTextureBarrier toWrite[] = {{depth.get(), RenderTextureLayout::DEPTH_WRITE}};
            list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, toWrite, 1);
            list.setFramebuffer(framebuffer.get());
            // The second flag asks for a stencil clear, which makes sense only for the format that
            // has stencil bits.
            list.clearDepthStencil(true, format == RenderFormat::D32_FLOAT_S8_UINT, 1.0f, 0);
            list.setPipeline(pipeline.get());
            list.setGraphicsPipelineLayout(layout.get());
            const RenderViewport viewport{0, 0, 8, 6, 0, 1};
            const RenderRect scissor{0, 0, 8, 6};
            list.setViewports(&viewport, 1);
            list.setScissors(&scissor, 1);
            list.setDepthBias(0.0f, 0.0f, 0.0f);
            RenderVertexBufferView view{RenderBufferReference(vertices.get()), sizeof(positions)};
            list.setVertexBuffers(0, &view, 1, &slot);
            list.drawInstanced(3, 1, 0, 0);
            // Moves the depth image on to a read-only layout after the draw, so this transition is
            // exercised for each format as well.
            RenderTextureBarrier toRead[] = {{depth.get(), RenderTextureLayout::DEPTH_READ}};
            list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, toRead, 1);
        });
    }
}

}  // namespace
}  // namespace tarnel::test
