// Render-target passes through the shader library on the software Vulkan driver: the averaging
// resolve, the box-filter downsample and the copies between colour and depth targets.
#include <gtest/gtest.h>

#include <cmath>

#include "renderer/core/shader_library.h"
#include "renderer/framebuffers/render_target.h"
#include "renderer/framebuffers/render_worker.h"
#include "rhi/tests/vulkan_test_support.h"
#include "triangle_frag.h"
#include "triangle_vert.h"

namespace Zaph {
namespace {

using tarnel::test::VulkanTest;

// Clears or draws known patterns into small render targets, runs passes over them and compares the
// texels read back with values worked out by hand. Each test asks the fixture for a library whose
// dynamic range and sample count match its targets, then records through the one shared worker
// inside execution scopes. Once such a scope has closed, the result is moved to the shader-read
// layout and read back, so the order is record, transition, read.
class TargetPassesTest : public VulkanTest {
protected:
    RenderWorker worker{&device(), "Framebuffer Graphics", tarnel::RenderCommandListType::DIRECT};

    // The sample count goes to a second set-up call and has to equal that of the targets the
    // pipelines are used with: 4 for the resolve test, 1 for the others. The caller owns the
    // library and must keep it until its recorded passes have run.
    std::unique_ptr<ShaderLibrary> library(bool hdr, uint32_t samples) {
        auto lib = std::make_unique<ShaderLibrary>(hdr, false);
        lib->setupCommonPipelines(tarnel::test::gpu().renderInterface.get(), &device());
        tarnel::RenderMultisampling ms;
        ms.sampleCount = samples;
        lib->setupMultisamplingPipelines(tarnel::test::gpu().renderInterface.get(), &device(), ms);
        return lib;
    }

    // Opens an execution scope of its own, so the tests call it after the scope that recorded the
    // pass has closed. readTexels follows and finds the texture in the shader-read layout.
    void toShaderRead(tarnel::RenderTexture *texture) {
        RenderWorkerExecution execution(&worker);
        const tarnel::RenderTextureBarrier barrier{texture, tarnel::RenderTextureLayout::SHADER_READ};
        worker.commandList->barriers(tarnel::RenderBarrierStage::ALL, nullptr, 0, &barrier, 1);
    }

    // Records into a scope the caller has already opened. The barrier comes first because the
    // clear needs the attachment in the colour-write layout. Only the given rectangles are
    // cleared, so successive calls paint over one another and leave the rest as it was.
    void clearRects(RenderTarget &target, tarnel::RenderColor color, const std::vector<tarnel::RenderRect> &rects) {
        const tarnel::RenderTextureBarrier barrier{target.texture.get(), tarnel::RenderTextureLayout::COLOR_WRITE};
        worker.commandList->barriers(tarnel::RenderBarrierStage::GRAPHICS, nullptr, 0, &barrier, 1);
        worker.commandList->setFramebuffer(target.framebuffer.get());
        worker.commandList->clearColor(0, color, rects.data(), static_cast<uint32_t>(rects.size()));
    }
};

TEST_F(TargetPassesTest, ShaderResolveAveragesTheSamples) {
    constexpr uint32_t Size = 16;
    auto lib = library(false, 4);
    ASSERT_NE(lib->textureCopyResolvePipeline, nullptr);
    tarnel::RenderMultisampling four;
    four.sampleCount = 4;
    RenderTarget target(0x200000, RenderTarget::KindColor, four, false);
    ASSERT_TRUE(target.resize(&worker, Size, Size));

    tarnel::PipelineLayoutBuilder builder;
    builder.begin(false, true);
    builder.add_push_constant(0, 0, 16, tarnel::RenderShaderStageFlag::PIXEL);
    builder.end();
    auto layout = device().createPipelineLayout(builder.desc());
    auto vs = shader(triangleVertSPIRV, triangleVertSPIRVSize, "VSMain");
    auto ps = shader(triangleFragSPIRV, triangleFragSPIRVSize, "PSMain");
    tarnel::RenderInputSlot slot{0, 8, tarnel::RenderInputSlotClassification::PER_VERTEX_DATA};
    tarnel::RenderInputElement element{"POSITION", 0, 0, tarnel::RenderFormat::R32G32_FLOAT, 0, 0};
    tarnel::RenderGraphicsPipelineDesc desc;
    desc.pipelineLayout = layout.get();
    desc.vertexShader = vs.get();
    desc.pixelShader = ps.get();
    desc.multisampling = four;
    desc.renderTargetCount = 1;
    desc.renderTargetFormat[0] = target.format;
    desc.inputSlots = &slot;
    desc.inputSlotsCount = 1;
    desc.inputElements = &element;
    desc.inputElementsCount = 1;
    auto pipeline = device().createGraphicsPipeline(desc);
    // Puts the right edge of the quad through the middle of pixel column 8: 2 x 8.5 / 16 - 1 =
    // 0.0625 in clip space. Columns 0 to 7 are then fully covered, and in column 8 two of the four
    // standard sample positions lie left of the edge.
    const float edge = 2.0f * 8.5f / Size - 1.0f;
    const float vertices[] = {-1, -1, edge, -1, -1, 1, edge, -1, edge, 1, -1, 1};
    auto vertexBuffer = uploadBuffer(vertices, sizeof(vertices), tarnel::RenderBufferFlag::VERTEX);
    {
        RenderWorkerExecution execution(&worker);
        // The clear comes before the draw, since the samples the quad leaves alone count in the
        // average; they must hold red 0 and alpha 1 for the checks below.
        target.clearColorTarget(&worker);
        tarnel::RenderCommandList &list = *worker.commandList;
        const tarnel::RenderColor white{1, 1, 1, 1};
        list.setPipeline(pipeline.get());
        list.setGraphicsPipelineLayout(layout.get());
        list.setGraphicsPushConstants(0, &white);
        const tarnel::RenderViewport viewport{0, 0, float(Size), float(Size), 0, 1};
        const tarnel::RenderRect scissor{0, 0, int32_t(Size), int32_t(Size)};
        list.setViewports(&viewport, 1);
        list.setScissors(&scissor, 1);
        tarnel::RenderVertexBufferView view{tarnel::RenderBufferReference(vertexBuffer.get()), sizeof(vertices)};
        list.setVertexBuffers(0, &view, 1, &slot);
        list.drawInstanced(6, 1, 0, 0);
        target.resolve(&worker, *lib);
    }
    EXPECT_FALSE(target.dirty);
    // The same average into a target of its own, which takes the source's scale.
    target.resolutionScale = {2, 2, 0, 0};
    RenderTarget single(0x200000, RenderTarget::KindColor, {}, false);
    ASSERT_TRUE(single.resize(&worker, Size, Size));
    {
        RenderWorkerExecution execution(&worker);
        single.resolveInto(&worker, target, *lib);
    }
    EXPECT_EQ(single.resolutionScale, target.resolutionScale);
    toShaderRead(single.texture.get());
    const std::vector<tarnel::RenderColor> into = readTexels(*single.texture, Size, Size);
    toShaderRead(target.resolvedTexture.get());
    const std::vector<tarnel::RenderColor> texels = readTexels(*target.resolvedTexture, Size, Size);
    for (uint32_t y = 0; y < Size; y++) {
        for (uint32_t x = 0; x < Size; x++) {
            const float expected = x < 8 ? 1.0f : (x == 8 ? 0.5f : 0.0f);
            // A half has no exact 8-bit value, 127 / 255 being 0.498 and 128 / 255 being 0.502, so
            // the tolerance is one step of 1 / 255 and a little more.
            ASSERT_NEAR(texels[y * Size + x].r, expected, 1.0f / 255 + 1e-4f) << x << "," << y;
            ASSERT_NEAR(into[y * Size + x].r, expected, 1.0f / 255 + 1e-4f) << x << "," << y;
            ASSERT_NEAR(texels[y * Size + x].a, 1.0f, 1e-4f);
        }
    }
    EXPECT_EQ(tarnel::test::validationErrorCount(), 0) << tarnel::test::validationErrorText();
}

TEST_F(TargetPassesTest, DownsampleOfACheckerboardIsTheBoxAverage) {
    constexpr uint32_t Size = 16;
    auto lib = library(false, 1);
    ASSERT_NE(lib->boxFilterPipeline, nullptr);
    RenderTarget target(0x100000, RenderTarget::KindColor, {}, false);
    ASSERT_TRUE(target.resize(&worker, Size, Size));
    target.downsampleMultiplier = 2;
    std::vector<tarnel::RenderRect> odd;
    for (int32_t y = 0; y < int32_t(Size); y++) {
        // Starting at y & 1 shifts alternate rows by one pixel: row 0 gets x = 0, 2, 4 and row 1
        // gets x = 1, 3, 5. Each aligned 2 x 2 block thus holds two blue pixels of four, which
        // averages to 0.5.
        for (int32_t x = (y & 1); x < int32_t(Size); x += 2) {
            odd.push_back({x, y, x + 1, y + 1});
        }
    }
    // A red block in the top-left 2 x 2 so that block alignment shows too.
    {
        RenderWorkerExecution execution(&worker);
        target.clearColorTarget(&worker);
        clearRects(target, {0.0f, 0.0f, 1.0f, 1.0f}, odd);
        // Painted after the blue cells so that it replaces the two inside this block. A filter off
        // by one pixel in both directions would mix one red pixel with three others and give red
        // 0.25 instead of 1.
        clearRects(target, {1.0f, 0.0f, 0.0f, 1.0f}, {{0, 0, 2, 2}});
        // clearRects writes through the command list without a call on the target, so the target
        // is told here that its contents changed before downsample runs.
        target.markDirty();
        target.downsample(&worker, *lib);
    }
    ASSERT_NE(target.downsampledTexture, nullptr);
    EXPECT_EQ(target.downsampledFactor, 2u);
    toShaderRead(target.downsampledTexture.get());
    const std::vector<tarnel::RenderColor> texels = readTexels(*target.downsampledTexture, Size / 2, Size / 2);
    for (uint32_t y = 0; y < Size / 2; y++) {
        for (uint32_t x = 0; x < Size / 2; x++) {
            const tarnel::RenderColor &c = texels[y * (Size / 2) + x];
            const bool red = x == 0 && y == 0;
            ASSERT_NEAR(c.r, red ? 1.0f : 0.0f, 1.0f / 255 + 1e-4f) << x << "," << y;
            ASSERT_NEAR(c.b, red ? 0.0f : 0.5f, 1.0f / 255 + 1e-4f) << x << "," << y;
            ASSERT_NEAR(c.a, 1.0f, 1e-4f);
        }
    }
    // Multiplier 1 still makes a full-size image.
    RenderTarget one(0x100000, RenderTarget::KindColor, {}, false);
    ASSERT_TRUE(one.resize(&worker, 8, 4));
    {
        RenderWorkerExecution execution(&worker);
        one.clearColorTarget(&worker);
        one.downsample(&worker, *lib);
    }
    ASSERT_NE(one.downsampledTexture, nullptr);
    EXPECT_EQ(one.downsampledFactor, 1u);
    EXPECT_EQ(tarnel::test::validationErrorCount(), 0) << tarnel::test::validationErrorText();
}

// Depth from colour reads the colour's top two bytes as a 16-bit depth (the colour's red channel
// with high dynamic range); colour from depth writes the depth into every channel.
TEST_F(TargetPassesTest, ColourAndDepthCopiesAgree) {
    for (bool hdr : {false, true}) {
        SCOPED_TRACE(hdr ? "hdr" : "8-bit");
        auto lib = library(hdr, 1);
        ASSERT_NE(lib->renderTargetCopyDepthPipeline, nullptr);
        RenderTarget color(0x100000, RenderTarget::KindColor, {}, hdr);
        RenderTarget depth(0x100000, RenderTarget::KindDepth, {}, hdr);
        RenderTarget back(0x100000, RenderTarget::KindColor, {}, hdr);
        ASSERT_TRUE(color.resize(&worker, 8, 8));
        ASSERT_TRUE(depth.resize(&worker, 8, 8));
        ASSERT_TRUE(back.resize(&worker, 8, 8));
        // The 8-bit target stores these as the bytes 0x12 and 0x34, which depth reads together as
        // 0x1234. With high dynamic range red alone counts: 18 / 255 x 65535 = 4626, or 0x1212.
        const float r = 0x12 / 255.0f, g = 0x34 / 255.0f;
        {
            RenderWorkerExecution execution(&worker);
            color.clearColorTarget(&worker);
            clearRects(color, {r, g, 0.0f, 1.0f}, {{0, 0, 8, 8}});
            depth.clearDepthTarget(&worker);
            back.clearColorTarget(&worker);
            depth.copyFromTarget(&worker, color, 0, 0, 4, 8, *lib); // the left half only
            // Must follow the copy into depth, whose result it reads. It covers the full width, so
            // the right half carries the cleared depth of 1 over into the colour target.
            back.copyFromTarget(&worker, depth, 0, 0, 8, 8, *lib);
        }
        const float expected = hdr ? std::round(r * 65535.0f) / 65535.0f : float(0x1234) / 65535.0f;
        toShaderRead(depth.texture.get());
        toShaderRead(back.texture.get());
        const std::vector<tarnel::RenderColor> depths = readTexels(*depth.texture, 8, 8);
        const std::vector<tarnel::RenderColor> colors = readTexels(*back.texture, 8, 8);
        // The last copy rounds depth to the colour format: 0x1234 / 65535 is 0.0711, while the
        // nearest 8-bit value is 18 / 255 = 0.0706. The allowed error is therefore one step of
        // that format.
        const float step = hdr ? 1.0f / 65535 : 1.0f / 255;
        for (uint32_t y = 0; y < 8; y++) {
            for (uint32_t x = 0; x < 8; x++) {
                const float d = x < 4 ? expected : 1.0f;
                ASSERT_NEAR(depths[y * 8 + x].r, d, 1e-4f) << x << "," << y;
                ASSERT_NEAR(colors[y * 8 + x].r, d, step + 1e-4f) << x << "," << y;
            }
        }
    }
    EXPECT_EQ(tarnel::test::validationErrorCount(), 0) << tarnel::test::validationErrorText();
}

} // namespace
} // namespace Zaph
