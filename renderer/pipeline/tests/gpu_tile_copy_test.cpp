// Tile copies of a rendered framebuffer and their reinterpretation on the software Vulkan driver.
#include <gtest/gtest.h>

#include <random>

#include "renderer/core/shader_library.h"
#include "renderer/framebuffers/color_conversions.h"
#include "renderer/framebuffers/framebuffer_manager.h"
#include "renderer/framebuffers/render_worker.h"
#include "renderer/pipeline/tests/gpu_library_test.h"
#include "rhi/tests/vulkan_test_support.h"

namespace Zaph {
namespace {

using tarnel::test::VulkanTest;

constexpr uint32_t Address = 0x100000;

class TileCopyTest : public test::LibraryGpuTest {
protected:
    RenderWorker worker{&device(), "Workload Graphics", tarnel::RenderCommandListType::DIRECT};
};

// A 16-bit framebuffer whose target is refreshed from RDRAM by the copy itself: the copy equals
// the target's rectangle (the decoded RDRAM pixels), and reading it as 8-bit intensity texels gives
// the RDRAM bytes in console order, two texels per pixel.
TEST_F(TileCopyTest, CopyEqualsTheRectangleAndReinterpretsAsBytes) {
    std::vector<uint8_t> memory(0x200000);
    RDRAM rdram{memory.data(), memory.size()};
    std::mt19937 rng(9);
    for (uint32_t i = 0; i < 320 * 240 * 2; i++) {
        memory[Address + i] = static_cast<uint8_t>(rng());
    }
    FramebufferManager manager;
    Framebuffer &fb = manager.get(Address, 2, 320, 240);
    fb.format = 0;
    fb.ramBytes = 320 * 240 * 2;
    fb.lastWrittenKind = 1;
    RAMStorage storage;
    manager.storeRAM(storage, rdram, 0);

    FramebufferTile tile;
    tile.address = Address;
    tile.siz = 2;
    tile.left = 8;
    tile.top = 4;
    tile.right = 40;
    tile.bottom = 12;
    tile.width = 32;
    const uint64_t copyId = manager.findTileCopyId(32, 8);
    const uint64_t byteId = manager.findTileCopyId(64, 8);
    const int32_t shifts[2] = {0, 0}, masks[2] = {-1, -1};
    const std::vector<FramebufferOperation> operations = {
        FramebufferOperation::makeCreateTileCopy(copyId, tile),
        FramebufferOperation::makeReinterpretTile(copyId, 2, 0, byteId, 1, 4, false, false, shifts, masks, 0, 0),
    };
    RenderTargetManager targets;
    std::set<RenderTarget *> resized;
    {
        RenderWorkerExecution execution(&worker);
        manager.prepareAndPerformOperations(&worker, manager.pool, storage, *library, nullptr, operations, targets,
                                            {1, 1, 0, 0}, 0, 0, resized);
    }
    EXPECT_EQ(resized.size(), 1u); // the colour target was set up for the copy
    TileCopy &copy = manager.tileCopies[copyId];
    TileCopy &bytes = manager.tileCopies[byteId];
    ASSERT_NE(copy.texture, nullptr);
    EXPECT_EQ(copy.allocatedWidth, 32u);
    EXPECT_EQ(copy.allocatedHeight, 32u);
    EXPECT_EQ(bytes.usedWidth, 64u);
    EXPECT_FLOAT_EQ(bytes.texelScale[0], 0.5f);

    const std::vector<tarnel::RenderColor> texels = readTexels(*copy.texture, copy.allocatedWidth, copy.allocatedHeight);
    for (uint32_t y = 0; y < 8; y++) {
        for (uint32_t x = 0; x < 32; x++) {
            const uint64_t at = Address + uint64_t(tile.top + y) * 640 + uint64_t(tile.left + x) * 2;
            const uint16_t value = uint16_t(rdram.u8(at) << 8 | rdram.u8(at + 1));
            const Float4 expected = rgba5551ToFloat4(value);
            const tarnel::RenderColor &c = texels[y * copy.allocatedWidth + x];
            ASSERT_NEAR(c.r, expected.x, 1e-4f) << x << "," << y;
            ASSERT_NEAR(c.g, expected.y, 1e-4f) << x << "," << y;
            ASSERT_NEAR(c.b, expected.z, 1e-4f) << x << "," << y;
            ASSERT_NEAR(c.a, expected.w, 1e-4f) << x << "," << y;
        }
    }
    const std::vector<tarnel::RenderColor> reread =
        readTexels(*bytes.texture, bytes.allocatedWidth, bytes.allocatedHeight);
    for (uint32_t y = 0; y < 8; y++) {
        for (uint32_t x = 0; x < 64; x++) {
            // The CPU reinterpretation: texel x of a row is console byte x of the source row.
            const uint64_t at = Address + uint64_t(tile.top + y) * 640 + uint64_t(tile.left) * 2 + x;
            const float expected = rdram.u8(at) / 255.0f;
            ASSERT_NEAR(reread[y * bytes.allocatedWidth + x].r, expected, 1e-4f) << x << "," << y;
        }
    }
    EXPECT_EQ(tarnel::test::validationErrorCount(), 0) << tarnel::test::validationErrorText();
}

// WriteChanges for a framebuffer that was never rendered does nothing; a copy from a framebuffer
// that does not exist is marked missing and records nothing.
TEST_F(TileCopyTest, OperationsWithoutSourcesDoNothing) {
    FramebufferManager manager;
    Framebuffer &fb = manager.get(Address, 2, 320, 240);
    RAMStorage storage;
    RenderTargetManager targets;
    std::set<RenderTarget *> resized;
    FramebufferTile tile;
    tile.address = 0x300000;
    tile.right = 8;
    tile.bottom = 8;
    const std::vector<FramebufferOperation> operations = {
        FramebufferOperation::makeWriteChanges(Address, 1),
        FramebufferOperation::makeCreateTileCopy(manager.findTileCopyId(8, 8), tile),
    };
    {
        RenderWorkerExecution execution(&worker);
        manager.prepareAndPerformOperations(&worker, manager.pool, storage, *library, nullptr, operations, targets,
                                            {1, 1, 0, 0}, 0, 0, resized);
    }
    EXPECT_EQ(fb.lastWrittenKind, 0);
    EXPECT_EQ(targets.size(), 0u);
    EXPECT_TRUE(manager.tileCopies[1].missingSource);
    EXPECT_EQ(manager.tileCopies[1].texture, nullptr);
    EXPECT_EQ(tarnel::test::validationErrorCount(), 0) << tarnel::test::validationErrorText();
}

} // namespace
} // namespace Zaph
