// Render targets on the software Vulkan driver: clears, and the device resolve of a forced 4x
// image whose edge pixel is covered by two of its four samples.
#include <gtest/gtest.h>

#include "renderer/framebuffers/render_target.h"
#include "renderer/framebuffers/render_worker.h"
#include "rhi/tests/vulkan_test_support.h"
#include "triangle_frag.h"
#include "triangle_vert.h"

namespace Zaph {
namespace {

using tarnel::test::VulkanTest;

class RenderTargetGpuTest : public VulkanTest {
protected:
    RenderWorker worker{&device(), "Framebuffer Graphics", tarnel::RenderCommandListType::DIRECT};

    // Both tests call this before readTexels. It opens an execution of its own on the worker, so
    // call it after the scope that drew has closed.
    void toShaderRead(tarnel::RenderTexture *texture) {
        RenderWorkerExecution execution(&worker);
        const tarnel::RenderTextureBarrier barrier{texture, tarnel::RenderTextureLayout::SHADER_READ};
        worker.commandList->barriers(tarnel::RenderBarrierStage::ALL, nullptr, 0, &barrier, 1);
    }
};

TEST_F(RenderTargetGpuTest, ClearedColourAndDepth) {
    RenderTarget color(0x100000, RenderTarget::KindColor, {}, false);
    // The texture is made for a size, so the resize has to come before the clear.
    ASSERT_TRUE(color.resize(&worker, 8, 4));
    {
        RenderWorkerExecution execution(&worker);
        color.clearColorTarget(&worker);
    }
    // A clear counts as a change to the target; in the next test the resolve is what resets the
    // flag.
    EXPECT_TRUE(color.dirty);
    toShaderRead(color.texture.get());
    for (const tarnel::RenderColor &c : readTexels(*color.texture, 8, 4)) {
        ASSERT_EQ(c.r, 0.0f);
        ASSERT_EQ(c.g, 0.0f);
        ASSERT_EQ(c.b, 0.0f);
        // The clear colour is opaque black, not all zeros.
        ASSERT_EQ(c.a, 1.0f);
    }

    RenderTarget depth(0x100000, RenderTarget::KindDepth, {}, false);
    ASSERT_TRUE(depth.resize(&worker, 8, 4));
    {
        RenderWorkerExecution execution(&worker);
        depth.clearDepthTarget(&worker);
    }
    ASSERT_NE(depth.dummyTexture, nullptr);
    toShaderRead(depth.texture.get());
    for (const tarnel::RenderColor &c : readTexels(*depth.texture, 8, 4)) {
        // Depth comes back in the red channel, and 1 is the farthest depth.
        ASSERT_EQ(c.r, 1.0f);
    }
    EXPECT_EQ(tarnel::test::validationErrorCount(), 0) << tarnel::test::validationErrorText();
}

TEST_F(RenderTargetGpuTest, HardwareResolveAveragesTheSamples) {
    constexpr uint32_t Size = 16;
    // The target and the pipeline below both take this value, as their sample counts must match
    // for the draw to be valid.
    tarnel::RenderMultisampling four;
    four.sampleCount = 4;
    RenderTarget target(0x200000, RenderTarget::KindColor, four, false);
    ASSERT_TRUE(target.resize(&worker, Size, Size));
    // The resolve writes to this second texture, and the test reads its texels instead of the
    // multisampled ones.
    ASSERT_NE(target.resolvedTexture, nullptr);

    tarnel::PipelineLayoutBuilder builder;
    builder.begin(false, true);
    // 16 bytes are the four floats of the colour that is pushed before the draw.
    builder.add_push_constant(0, 0, 16, tarnel::RenderShaderStageFlag::PIXEL);
    builder.end();
    auto layout = device().createPipelineLayout(builder.desc());
    auto vs = shader(triangleVertSPIRV, triangleVertSPIRVSize, "VSMain");
    auto ps = shader(triangleFragSPIRV, triangleFragSPIRVSize, "PSMain");
    // The stride of 8 bytes is one vertex of two floats, matching the R32G32 element.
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
    ASSERT_NE(pipeline, nullptr);

    // White over x in [0, 8.5): columns 0-7 fully, column 8 at the two samples left of its centre
    // (the standard 4x positions are at x = 0.375, 0.875, 0.125, 0.625).
    const float edge = 2.0f * 8.5f / Size - 1.0f;
    // Two triangles that share a diagonal, at full height in clip space, so the result is the same
    // whichever way y points. The right edge is 2 x 8.5 / 16 - 1 = 0.0625.
    const float vertices[] = {-1, -1, edge, -1, -1, 1, edge, -1, edge, 1, -1, 1};
    auto vertexBuffer = uploadBuffer(vertices, sizeof(vertices), tarnel::RenderBufferFlag::VERTEX);
    {
        RenderWorkerExecution execution(&worker);
        // This scope sets no framebuffer itself: the draw goes to the one that the clear leaves
        // bound, so the clear must come first.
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
        // The draw was recorded straight on the command list, where the target can't see it, so it
        // is told by hand before the resolve.
        target.markDirty();
        target.resolveWithHardware(&worker);
    }
    EXPECT_FALSE(target.dirty);
    toShaderRead(target.resolvedTexture.get());
    const std::vector<tarnel::RenderColor> texels = readTexels(*target.resolvedTexture, Size, Size);
    for (uint32_t y = 0; y < Size; y++) {
        for (uint32_t x = 0; x < Size; x++) {
            // Column 8 has samples at x = 8.125 and 8.375 inside the edge at 8.5, and at 8.625 and
            // 8.875 outside: (1 + 1 + 0 + 0) / 4 = 0.5.
            const float expected = x < 8 ? 1.0f : (x == 8 ? 0.5f : 0.0f);
            const tarnel::RenderColor &c = texels[y * Size + x];
            // One half has no exact 8-bit value, 127 / 255 and 128 / 255 being the nearest, so the
            // check allows one step of 1 / 255.
            ASSERT_NEAR(c.r, expected, 1.0f / 255 + 1e-4f) << x << "," << y;
            ASSERT_NEAR(c.g, expected, 1.0f / 255 + 1e-4f) << x << "," << y;
            // Both the clear and the white have alpha 1, so their average is 1 in column 8 too.
            ASSERT_NEAR(c.a, 1.0f, 1e-4f) << x << "," << y;
        }
    }
    EXPECT_EQ(tarnel::test::validationErrorCount(), 0) << tarnel::test::validationErrorText();
}

} // namespace
} // namespace Zaph
