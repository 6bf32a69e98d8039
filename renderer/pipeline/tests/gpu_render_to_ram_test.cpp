// Render-to-RAM end to end on the software Vulkan driver: an assembled list is interpreted and
// flushed, the flush renders its pairs through the framebuffer renderer into a 320 x 240 16-bit
// target with depth, and the drawn rows come back into RDRAM.
#include <gtest/gtest.h>

#include "renderer/core/builtin_pipelines.h"
#include "renderer/core/raster_shader_cache.h"
#include "renderer/core/shader_library.h"
#include "renderer/dl/state.h"
#include "renderer/dl/tests/harness.h"
#include "renderer/pipeline/ram_renderer.h"
#include "renderer/pipeline/render_worker.h"
#include "rhi/tests/vulkan_test_support.h"

namespace Zaph {
namespace {

using tarnel::test::VulkanTest;
using ZaphTest::Harness;
using ZaphTest::List;

constexpr uint32_t FB = 0x100000;
constexpr uint32_t ZB = 0x140000;

class RenderToRAMTest : public VulkanTest {
protected:
    RenderWorker worker{&device(), "Framebuffer Graphics", tarnel::RenderCommandListType::DIRECT};
    std::unique_ptr<ShaderLibrary> library;

    void SetUp() override {
        VulkanTest::SetUp();
        library = std::make_unique<ShaderLibrary>(false, false);
        library->setupCommonPipelines(tarnel::test::gpu().renderInterface.get(), &device());
        tarnel::RenderMultisampling one;
        library->setupMultisamplingPipelines(tarnel::test::gpu().renderInterface.get(), &device(), one);
    }
    void TearDown() override {
        library.reset();
        VulkanTest::TearDown();
    }
};

uint16_t pixel(Harness &h, uint32_t x, uint32_t y) {
    const uint32_t offset = FB + (y * 320 + x) * 2;
    uint16_t v;
    std::memcpy(&v, h.ram.data() + (offset ^ 2), 2);
    return v;
}

TEST_F(RenderToRAMTest, FillsReachRDRAMExactly) {
    Harness h(0x200000);
    h.useFamily(GBIUCode::F3DEX2);
    State &s = *h.state;
    TemporaryTargetPool pool;
    s.setFramebufferResources(&worker, library.get(), &pool);
    s.settings.renderToRAM = true;
    s.settings.copyWithGPU = true;
    RAMRenderer ram(&worker, library.get());
    int renders = 0;
    s.links.renderPairsToRAM = [&](State &st, uint32_t begin, uint32_t end) {
        renders++;
        ram.render(*st.workload, st.framebufferManager, st.rdram, begin, end, nullptr, nullptr);
    };
    FixedRect small;
    s.flushSink = [&](Workload &w) {
        const Projection &p = w.framebufferPairs[0].projections[0];
        ASSERT_EQ(p.drawCallCount, 2u);
        small = p.drawCalls[1].rect;
    };
    const uint16_t red = 0xF801, green = 0x07C1;
    List l;
    l.setColorImage(0, 2, 320, FB)
        .setDepthImage(ZB)
        .setScissor(0, 0, 0, 1280, 960)
        .setOtherMode((3u << 20) | (3u << 6) | (3u << 4), 0)
        .setFillColor(uint32_t(red) << 16 | red)
        .fillRect(0, 0, 1276, 956)
        .setFillColor(uint32_t(green) << 16 | green)
        .fillRect(40 << 2, 30 << 2, 79 << 2, 49 << 2)
        .fullSync()
        .ex2EndDisplayList();
    h.run(l);
    EXPECT_EQ(renders, 1);
    const int32_t left = small.left(true), top = small.top(true), right = small.right(true), bottom = small.bottom(true);
    EXPECT_EQ(right - left, 40);
    EXPECT_EQ(bottom - top, 20);
    uint32_t wrong = 0;
    for (uint32_t y = 0; y < 240; y++) {
        for (uint32_t x = 0; x < 320; x++) {
            const bool inside = int32_t(x) >= left && int32_t(x) < right && int32_t(y) >= top && int32_t(y) < bottom;
            const uint16_t expected = inside ? green : red;
            if (pixel(h, x, y) != expected && wrong++ < 5) {
                ADD_FAILURE() << "pixel " << x << "," << y << " " << std::hex << pixel(h, x, y) << " expected " << expected;
            }
        }
    }
    EXPECT_EQ(wrong, 0u);
}

// A shaded triangle drawn with the general raster pipelines, with no depth and depth-buffered over
// a depth image cleared by a fill: the pixels it covers take its colour, those of its screen
// bounds outside it keep the fill, and so do those outside them.
class RenderToRAMDepthTest : public RenderToRAMTest, public ::testing::WithParamInterface<bool> {};

TEST_P(RenderToRAMDepthTest, TrianglesCoverOnlyTheirPixels) {
    const bool depth = GetParam();
    Harness h(0x200000);
    h.useFamily(GBIUCode::F3DEX2);
    State &s = *h.state;
    TemporaryTargetPool pool;
    s.setFramebufferResources(&worker, library.get(), &pool);
    s.settings.renderToRAM = true;
    s.settings.copyWithGPU = true;
    RasterShaderCache shaders(1, 1);
    tarnel::RenderMultisampling one;
    shaders.setup(&device(), tarnel::RenderShaderFormat::SPIRV, library.get(), one);
    shaders.getBuiltinPipelines()->waitForBuild();
    const RasterPipelines pipelines = RasterPipelines::fromCache(shaders);
    RAMRenderer ram(&worker, library.get());
    s.links.renderPairsToRAM = [&](State &st, uint32_t begin, uint32_t end) {
        ram.render(*st.workload, st.framebufferManager, st.rdram, begin, end, nullptr, &pipelines);
    };
    constexpr uint32_t Matrices = 0x3000, Viewport = 0x3800, Vertices = 0x4000;
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const float ortho[16] = {1 / 128.0f, 0, 0, 0, 0, 1 / 128.0f, 0, 0, 0, 0, 1 / 1024.0f, 0, 0, 0, 0, 1};
    h.ram.fixedMatrix(Matrices, identity);
    h.ram.fixedMatrix(Matrices + 0x40, ortho);
    const int16_t scale[3] = {640, 480, 511}, translate[3] = {640, 480, 511};
    h.ram.viewport(Viewport, scale, translate);
    // (0,0), (320,0) and (0,240) on screen, all green.
    h.ram.vertex(Vertices + 0, -128, 128, 0, 0, 0, 0x00FF00FF);
    h.ram.vertex(Vertices + 16, 128, 128, 0, 0, 0, 0x00FF00FF);
    h.ram.vertex(Vertices + 32, -128, -128, 0, 0, 0, 0x00FF00FF);
    const uint16_t red = 0xF801, green = 0x07C1;
    List l;
    if (depth) {
        // The depth image cleared to the farthest depth through a fill, as games do.
        l.setColorImage(0, 2, 320, ZB)
            .setScissor(0, 0, 0, 1280, 960)
            .setOtherMode(3u << 20, 0)
            .setFillColor(0xFFFCFFFC)
            .fillRect(0, 0, 1276, 956)
            .pipeSync()
            .setDepthImage(ZB);
    }
    l.setColorImage(0, 2, 320, FB)
        .setScissor(0, 0, 0, 1280, 960)
        .setOtherMode(3u << 20, 0)
        .setFillColor(uint32_t(red) << 16 | red)
        .fillRect(0, 0, 1276, 956)
        .pipeSync()
        // An opaque surface; depth-buffered: an opaque depth-compared, depth-updating one.
        .setOtherMode(0, depth ? 0x0F0A2230 : 0x0F0A4000)
        .setCombine(0xFFFFFF, 0xFFFE793C)
        .ex2Viewport(Viewport)
        .ex2Matrix(Matrices + 0x40, true, true, false)
        .ex2Matrix(Matrices, false, true, false)
        .ex2GeometryMode(0xFFFFFF, 0x4 | 0x200000 | (depth ? 0x1 : 0))
        .ex2Vertex(Vertices, 3, 0)
        .ex2Tri1(0, 1, 2)
        .fullSync()
        .ex2EndDisplayList();
    h.run(l);
    uint32_t wrong = 0;
    for (uint32_t y = 0; y < 240; y += 3) {
        for (uint32_t x = 0; x < 320; x += 3) {
            // Inside: x / 320 + y / 240 < 1, with a margin of two pixels at the edge.
            const float edge = float(x) / 320.0f + float(y) / 240.0f;
            if (std::abs(edge - 1.0f) < 0.02f) continue;
            const uint16_t expected = edge < 1.0f ? green : red;
            if (pixel(h, x, y) != expected && wrong++ < 5) {
                ADD_FAILURE() << "pixel " << x << "," << y << " " << std::hex << pixel(h, x, y) << " expected " << expected;
            }
        }
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(tarnel::test::validationErrorCount(), 0) << tarnel::test::validationErrorText();
}

INSTANTIATE_TEST_SUITE_P(Depth, RenderToRAMDepthTest, ::testing::Bool(),
                         [](const auto &info) { return info.param ? std::string("depth") : std::string("plain"); });

} // namespace
} // namespace Zaph
