// RDRAM framebuffers through render targets and back on the software Vulkan driver: the bytes
// survive the round trip, CPU writes are counted pixel by pixel on the GPU, drawn into the target
// as WriteChanges, and a rewrite of a quarter or more is discarded.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>

#include "renderer/core/shader_library.h"
#include "renderer/framebuffers/framebuffer_manager.h"
#include "renderer/framebuffers/render_worker.h"
#include "renderer/pipeline/tests/gpu_library_test.h"
#include "rhi/tests/vulkan_test_support.h"

namespace Zaph {
namespace {

using tarnel::test::VulkanTest;

constexpr uint32_t Address = 0x100000;
constexpr uint32_t Width = 320;
constexpr uint32_t Height = 240;

struct Case {
    const char *name;
    uint8_t siz;
    uint8_t format; // 5 depth
};

class RoundTripTest : public test::LibraryGpuTest, public ::testing::WithParamInterface<Case> {
protected:
    RenderWorker worker{&device(), "Framebuffer Graphics", tarnel::RenderCommandListType::DIRECT};
    std::vector<uint8_t> memory = std::vector<uint8_t>(0x200000);
    RDRAM rdram{memory.data(), memory.size()};
    FramebufferManager manager;
    RenderTargetManager targets;


    // A pixel value the formats keep exactly: 16-bit depth keeps its 14 value bits with the two
    // low (delta) bits clear.
    static uint32_t pixelValue(const Case &c, std::mt19937 &rng) {
        const uint32_t v = rng();
        if (c.format == 5) {
            return v & 0xFFFC;
        }
        return c.siz == 2 ? (v & 0xFFFF) : v;
    }

    static void writePixel(RDRAM &rdram, const Case &c, uint32_t index, uint32_t value) {
        const uint32_t bytes = c.siz == 3 ? 4 : 2;
        const uint64_t at = Address + uint64_t(index) * bytes;
        for (uint32_t b = 0; b < bytes; b++) {
            rdram.setU8(at + b, static_cast<uint8_t>(value >> (8 * (bytes - 1 - b))));
        }
    }

    static uint32_t readPixel(const RDRAM &rdram, const Case &c, uint32_t index) {
        const uint32_t bytes = c.siz == 3 ? 4 : 2;
        uint32_t value = 0;
        for (uint32_t b = 0; b < bytes; b++) {
            value = (value << 8) | rdram.u8(Address + uint64_t(index) * bytes + b);
        }
        return value;
    }

    RenderTarget &targetFor(const Case &c) {
        RenderTarget &t = targets.get({Address, Width, c.siz, c.format == 5 ? 2u : 1u});
        t.resize(&worker, Width, Height);
        return t;
    }

    // Reads the target back into a cleared copy of the image and returns the framebuffer's bytes.
    std::vector<uint8_t> readBack(Framebuffer &fb, RenderTarget &target, const Case &c) {
        fb.converter.reset();
        {
            RenderWorkerExecution execution(&worker);
            fb.copyTargetToReadback(&worker, target, Width, 0, Height, c.format, 0, *library);
        }
        std::vector<uint8_t> image(memory.size(), 0);
        RDRAM out{image.data(), image.size()};
        fb.copyReadbackToRAM(out, Width, 0, Height);
        return std::vector<uint8_t>(image.begin() + Address, image.begin() + Address + fb.ramBytes);
    }

    std::vector<uint8_t> current(const Framebuffer &fb) const {
        return std::vector<uint8_t>(memory.begin() + Address, memory.begin() + Address + fb.ramBytes);
    }
};

TEST_P(RoundTripTest, CpuWritesReachTheTargetAndComeBack) {
    const Case c = GetParam();
    std::mt19937 rng(c.siz * 10 + c.format);
    for (uint32_t i = 0; i < Width * Height; i++) {
        writePixel(rdram, c, i, pixelValue(c, rng));
    }
    Framebuffer &fb = manager.get(Address, c.siz, Width, Height);
    fb.format = c.format;
    fb.ramBytes = Height * fb.imageRowBytes();
    fb.ditherCounts[3] = 1; // drawn without dither
    fb.lastWrittenKind = c.format == 5 ? 2 : 1;
    RenderTarget &target = targetFor(c);

    // Seed the target from RDRAM, as a workload does for rows without valid contents.
    RAMStorage storage;
    manager.storeRAM(storage, rdram, 0);
    {
        RenderWorkerExecution execution(&worker);
        if (c.format == 5) {
            target.clearDepthTarget(&worker);
        } else {
            target.clearColorTarget(&worker);
        }
        TemporaryTargetPool::PooledTexture *seeded = fb.uploadRAMToTexture(
            &worker, storage, manager.pool, c.format == 5 ? 2 : 1, c.format, 0, 0, Height, *library);
        ASSERT_NE(seeded, nullptr);
        target.copyFromRAM(&worker, *seeded, Width, Height, 0, *library);
    }
    manager.pool.releaseAll();
    ASSERT_EQ(readBack(fb, target, c), current(fb)) << "seeded target";
    manager.updateRAMHashes(rdram);
    fb.usedHeight = Height;

    // Unchanged memory: nothing found.
    std::vector<Framebuffer *> changed;
    manager.detectRAMChanges(rdram, changed, true);
    EXPECT_TRUE(changed.empty());

    // The game's CPU writes N pixels.
    const uint32_t N = 57;
    std::set<uint32_t> pixels;
    while (pixels.size() < N) {
        pixels.insert(rng() % (Width * Height));
    }
    for (uint32_t p : pixels) {
        const uint32_t old = readPixel(rdram, c, p);
        uint32_t value;
        do {
            value = pixelValue(c, rng);
        } while (value == old);
        writePixel(rdram, c, p, value);
    }
    manager.detectRAMChanges(rdram, changed, true);
    ASSERT_EQ(changed.size(), 1u);
    std::vector<FramebufferOperation> operations;
    std::vector<uint32_t> discarded;
    {
        RenderWorkerExecution execution(&worker);
        manager.checkRAMChanges(&worker, changed, manager.pool, rdram, true, operations, discarded, *library);
    }
    EXPECT_EQ(fb.cpuChangedBytes, int32_t(N * fb.bytesPerPixel()));
    EXPECT_TRUE(discarded.empty());
    ASSERT_EQ(operations.size(), 1u);
    ASSERT_EQ(operations[0].type, FramebufferOperation::Type::WriteChanges);
    EXPECT_EQ(operations[0].writeChanges.address, Address);

    // Performing it draws the changed pixels into the target; the readback matches RDRAM.
    TemporaryTargetPool::PooledTexture *pooled = manager.pool.find(operations[0].writeChanges.id);
    ASSERT_NE(pooled, nullptr);
    {
        RenderWorkerExecution execution(&worker);
        target.copyFromRAM(&worker, *pooled, fb.width, fb.height, 0, *library);
    }
    EXPECT_EQ(readBack(fb, target, c), current(fb)) << "after WriteChanges";

    // A rewrite of a quarter of the image or more replaces it: the framebuffer is discarded.
    for (uint32_t i = 0; i < Width * Height / 4; i++) {
        writePixel(rdram, c, i, readPixel(rdram, c, i) ^ 0x8000u); // every pixel differs
    }
    manager.detectRAMChanges(rdram, changed, true);
    ASSERT_EQ(changed.size(), 1u);
    fb.cpuChangedBytes = 0;
    {
        RenderWorkerExecution execution(&worker);
        manager.checkRAMChanges(&worker, changed, manager.pool, rdram, true, operations, discarded, *library);
    }
    EXPECT_TRUE(operations.empty());
    ASSERT_EQ(discarded.size(), 1u);
    EXPECT_EQ(discarded[0], Address);
    EXPECT_EQ(tarnel::test::validationErrorCount(), 0) << tarnel::test::validationErrorText();
}

INSTANTIATE_TEST_SUITE_P(Formats, RoundTripTest,
                         ::testing::Values(Case{"rgba16", 2, 0}, Case{"rgba32", 3, 0}, Case{"depth16", 2, 5}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace Zaph
