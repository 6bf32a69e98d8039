// Render-to-RAM end to end on the software Vulkan driver: an assembled list is interpreted and
// flushed, the flush renders its pairs through the framebuffer renderer into a 320 x 240 16-bit
// target with depth, and the drawn rows come back into RDRAM.
#include <gtest/gtest.h>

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

} // namespace
} // namespace Zaph
