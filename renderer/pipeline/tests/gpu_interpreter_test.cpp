// Framebuffer emulation end to end through the display-list interpreter on the software Vulkan
// driver: a list draws into a 16-bit framebuffer, the test stands in for the workload rendering
// (seeds the target from RDRAM and records what it wrote), the game's CPU writes pixels, and the
// next list's search for CPU writes counts them on the GPU and queues a WriteChanges.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "renderer/core/shader_library.h"
#include "renderer/dl/tests/harness.h"
#include "renderer/pipeline/render_worker.h"
#include "rhi/tests/vulkan_test_support.h"

namespace Zaph {
namespace {

using tarnel::test::VulkanTest;
using ZaphTest::Harness;
using ZaphTest::List;

constexpr uint32_t FB = 0x100000;

class InterpreterGpuTest : public VulkanTest {
protected:
    RenderWorker worker{&device(), "Framebuffer Graphics", tarnel::RenderCommandListType::DIRECT};
    std::unique_ptr<ShaderLibrary> library;
    TemporaryTargetPool pool;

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

TEST_F(InterpreterGpuTest, CpuWritesAreCountedAndDrawnBack) {
    Harness h(0x200000);
    h.useFamily(GBIUCode::F3DEX2);
    State &s = *h.state;
    s.setFramebufferResources(&worker, library.get(), &pool);

    std::mt19937 rng(5);
    for (uint32_t i = 0; i < 320 * 240 * 2; i += 4) {
        h.ram.word(FB + i, rng());
    }
    List draw;
    draw.setColorImage(0, 2, 320, FB)
        .setScissor(0, 0, 0, 1280, 960)
        .setOtherMode(3u << 20, 0)
        .fillRect(0, 0, 1276, 956)
        .fullSync()
        .ex2EndDisplayList();
    h.run(draw);
    Framebuffer *fb = s.framebufferManager.find(FB);
    ASSERT_NE(fb, nullptr);
    ASSERT_EQ(fb->ramBytes, 320u * 240 * 2);
    fb->ditherCounts[3] = 100; // read back without dither

    // Standing in for the workload rendering: the target is seeded from RDRAM and holds colour.
    RenderTargetManager targets;
    RenderTarget &target = targets.get({FB, 320, 2, 1});
    target.resize(&worker, 320, 240);
    RAMStorage storage;
    s.framebufferManager.storeRAM(storage, s.rdram, 0);
    {
        RenderWorkerExecution execution(&worker);
        target.clearColorTarget(&worker);
        TemporaryTargetPool::PooledTexture *seeded =
            fb->uploadRAMToTexture(&worker, storage, pool, 1, 0, 0, 0, 240, *library);
        ASSERT_NE(seeded, nullptr);
        target.copyFromRAM(&worker, *seeded, 320, 240, 0, *library);
    }
    pool.releaseAll();
    fb->lastWrittenKind = 1;
    fb->converter.reset();
    s.framebufferManager.updateRAMHashes(s.rdram);
    s.checkFramebufferWrites = true;

    // The game's CPU writes N pixels.
    const uint32_t N = 41;
    std::set<uint32_t> pixels;
    while (pixels.size() < N) {
        pixels.insert(rng() % (320 * 240));
    }
    for (uint32_t p : pixels) {
        const uint64_t at = FB + uint64_t(p) * 2;
        const uint16_t old = uint16_t(s.rdram.u8(at) << 8 | s.rdram.u8(at + 1));
        const uint16_t value = old ^ 0x0842;
        s.rdram.setU8(at, uint8_t(value >> 8));
        s.rdram.setU8(at + 1, uint8_t(value));
    }
    List empty;
    empty.ex2EndDisplayList();
    h.run(empty);
    ASSERT_EQ(s.framebufferWrites.size(), 1u);
    EXPECT_EQ(fb->cpuChangedBytes, int32_t(N * 2));
    EXPECT_TRUE(s.discardedFramebuffers.empty());
    ASSERT_EQ(s.pendingOperations.size(), 1u);
    const FramebufferOperation &op = s.pendingOperations[0];
    ASSERT_EQ(op.type, FramebufferOperation::Type::WriteChanges);

    // Performing it updates the target; the readback returns RDRAM byte for byte.
    TemporaryTargetPool::PooledTexture *pooled = pool.find(op.writeChanges.id);
    ASSERT_NE(pooled, nullptr);
    fb->converter.reset();
    {
        RenderWorkerExecution execution(&worker);
        target.copyFromRAM(&worker, *pooled, fb->width, fb->height, 0, *library);
        fb->copyTargetToReadback(&worker, target, 320, 0, 240, 0, 0, *library);
    }
    std::vector<uint8_t> image(h.ram.size(), 0);
    RDRAM out{image.data(), image.size()};
    fb->copyReadbackToRAM(out, 320, 0, 240);
    EXPECT_EQ(std::memcmp(image.data() + FB, h.ram.data() + FB, 320 * 240 * 2), 0);

    // An unchanged framebuffer yields no operation.
    s.pendingOperations.clear();
    s.checkFramebufferWrites = true;
    h.run(empty);
    EXPECT_TRUE(s.framebufferWrites.empty());
    EXPECT_TRUE(s.pendingOperations.empty());
    EXPECT_EQ(tarnel::test::validationErrorCount(), 0) << tarnel::test::validationErrorText();
}

} // namespace
} // namespace Zaph
