// Framebuffer emulation end to end through the display-list interpreter on the software Vulkan
// driver: a list draws into a 16- or 32-bit framebuffer or a 16-bit depth image, the test stands in
// for the workload rendering (seeds the target from RDRAM and records what it wrote), the game's
// CPU writes pixels, and the next list's search for CPU writes counts them on the GPU and queues a
// WriteChanges (a rewrite of a quarter discards the framebuffer); a
// list that loads a texture from framebuffer memory makes one tile copy, reused within the
// workload, equal to the framebuffer's rectangle and reinterpreted as bytes.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "renderer/dl/tests/edit_ports.h"
#include "renderer/core/shader_library.h"
#include "renderer/dl/tests/harness.h"
#include "renderer/framebuffers/color_conversions.h"
#include "renderer/framebuffers/render_worker.h"
#include "renderer/pipeline/tests/gpu_library_test.h"
#include "renderer/pipeline/tests/ortho_camera.h"
#include "rhi/tests/vulkan_test_support.h"

namespace Zaph {
namespace {

using tarnel::test::VulkanTest;
using ZaphTest::Harness;
using ZaphTest::List;

constexpr uint32_t FB = 0x100000;

constexpr uint32_t ZB = 0x140000;

// A framebuffer the list draws: 16- or 32-bit colour, or the 16-bit depth image.
struct Case {
    const char *name;
    uint32_t siz;
    bool depth;
};

class InterpreterGpuTest : public test::LibraryGpuTest, public ::testing::WithParamInterface<Case> {
protected:
    RenderWorker worker{&device(), "Framebuffer Graphics", tarnel::RenderCommandListType::DIRECT};
    TemporaryTargetPool pool;
};

TEST_P(InterpreterGpuTest, CpuWritesAreCountedAndDrawnBack) {
    const Case c = GetParam();
    const uint32_t siz = c.siz;
    const uint32_t bpp = siz == 3 ? 4 : 2;
    const uint32_t base = c.depth ? ZB : FB;
    const uint8_t format = c.depth ? 5 : 0;
    const uint32_t kind = c.depth ? RenderTarget::KindDepth : RenderTarget::KindColor;
    Harness h(0x200000);
    h.useFamily(GBIUCode::F3DEX2);
    State &s = *h.state;
    ZaphTest::editPorts(s, [&](StatePorts &ports) {
        ports.framebuffers = {&worker, library.get(), &pool};
    });

    std::mt19937 rng(5);
    for (uint32_t i = 0; i < 320 * 240 * bpp; i += 4) {
        // Depth keeps the 14 value bits of each pixel through the target, not the two dz bits.
        h.ram.word(base + i, c.depth ? rng() & 0xFFFCFFFC : rng());
    }
    List draw;
    draw.setColorImage(0, siz, 320, FB)
        .setScissor(0, 0, 0, 1280, 960)
        .setOtherMode(3u << 20, 0)
        .fillRect(0, 0, 1276, 956);
    if (c.depth) {
        // A depth-writing triangle whose bounds cover the screen.
        constexpr uint32_t Matrices = 0x3000, Viewport = 0x3800, Vertices = 0x4000;
        test::writeOrthoCamera(h, Matrices, Viewport);
        h.ram.vertex(Vertices + 0, -128, 128, 0, 0, 0, 0x00FF00FF);
        h.ram.vertex(Vertices + 16, -128, -128, 0, 0, 0, 0x00FF00FF);
        h.ram.vertex(Vertices + 32, 128, 128, 0, 0, 0, 0x00FF00FF);
        draw.pipeSync()
            .setDepthImage(ZB)
            .setOtherMode(0, 0x0F0A2230)
            .setCombine(0xFFFFFF, 0xFFFE793C)
            .ex2Viewport(Viewport)
            .ex2Matrix(Matrices + 0x40, true, true, false)
            .ex2Matrix(Matrices, false, true, false)
            .ex2GeometryMode(0xFFFFFF, 0x4 | 0x1)
            .ex2Vertex(Vertices, 3, 0)
            .ex2Tri1(0, 1, 2);
    }
    draw.fullSync().ex2EndDisplayList();
    h.run(draw);
    Framebuffer *fb = s.framebufferManager.find(base);
    ASSERT_NE(fb, nullptr);
    ASSERT_EQ(fb->ramBytes, 320u * 240 * bpp);
    EXPECT_EQ(fb->format, format);
    fb->ditherCounts[3] = 100; // read back without dither

    // Standing in for the workload rendering: the target is seeded from RDRAM and holds colour
    // (or depth).
    RenderTargetManager targets;
    RenderTarget &target = targets.get({base, 320, siz, kind});
    target.resize(&worker, 320, 240);
    RAMStorage storage;
    s.framebufferManager.storeRAM(storage, s.rdram, 0);
    {
        RenderWorkerExecution execution(&worker);
        if (c.depth) {
            target.clearDepthTarget(&worker);
        } else {
            target.clearColorTarget(&worker);
        }
        TemporaryTargetPool::PooledTexture *seeded =
            fb->uploadRAMToTexture(&worker, storage, pool, c.depth ? 2 : 1, format, 0, 0, 240, *library);
        ASSERT_NE(seeded, nullptr);
        target.copyFromRAM(&worker, *seeded, 320, 240, 0, *library);
    }
    pool.releaseAll();
    fb->lastWrittenKind = static_cast<int32_t>(kind);
    fb->converter.reset();
    // As a flush that rendered them: every framebuffer's RAM hash is that of its bytes now.
    for (auto &[address, framebuffer] : s.framebufferManager.framebuffers) {
        framebuffer.ramHash = hashRAM(s.rdram, framebuffer.address, framebuffer.ramBytes);
    }
    s.checkFramebufferWrites = true;

    // The game's CPU writes N pixels.
    const uint32_t N = 41;
    std::set<uint32_t> pixels;
    while (pixels.size() < N) {
        pixels.insert(rng() % (320 * 240));
    }
    for (uint32_t p : pixels) {
        // A change in the top bits of the pixel's first byte (red in either size).
        const uint64_t at = base + uint64_t(p) * bpp;
        s.rdram.setU8(at, uint8_t(s.rdram.u8(at) ^ 0x80));
    }
    List empty;
    empty.ex2EndDisplayList();
    h.run(empty);
    ASSERT_EQ(s.framebufferWrites.size(), 1u);
    EXPECT_EQ(fb->cpuChangedBytes, int32_t(N * bpp));
    EXPECT_TRUE(s.discardedFramebuffers.empty());
    ASSERT_EQ(s.pendingOperations.size(), 1u);
    const FramebufferOperation &op = s.pendingOperations[0];
    ASSERT_EQ(op.type, FramebufferOperation::Type::WriteChanges);

    // Performing it updates the target; the readback returns RDRAM byte for byte.
    // The converted contents wait in the pool of the workload the operation belongs to.
    TemporaryTargetPool::PooledTexture *pooled = s.workload->tempTargets.find(op.writeChanges.id);
    ASSERT_NE(pooled, nullptr);
    fb->converter.reset();
    {
        RenderWorkerExecution execution(&worker);
        target.copyFromRAM(&worker, *pooled, fb->width, fb->height, 0, *library);
        fb->copyTargetToReadback(&worker, target, 320, 0, 240, format, 0, *library);
    }
    std::vector<uint8_t> image(h.ram.size(), 0);
    RDRAM out{image.data(), image.size()};
    fb->copyReadbackToRAM(out, 320, 0, 240);
    EXPECT_EQ(std::memcmp(image.data() + base, h.ram.data() + base, 320 * 240 * bpp), 0);

    // An unchanged framebuffer yields no operation.
    s.pendingOperations.clear();
    s.checkFramebufferWrites = true;
    h.run(empty);
    EXPECT_TRUE(s.framebufferWrites.empty());
    EXPECT_TRUE(s.pendingOperations.empty());

    // A rewrite of a quarter of the image replaces it: the framebuffer is discarded.
    for (uint32_t i = 0; i < 320 * 240 * bpp / 4; i += 4) {
        h.ram.word(base + i, h.ram.word(base + i) ^ 0x80808080u);
    }
    s.checkFramebufferWrites = true;
    h.run(empty);
    EXPECT_TRUE(s.pendingOperations.empty());
    EXPECT_EQ(s.discardedFramebuffers, std::vector<uint32_t>{base});
    EXPECT_EQ(s.framebufferManager.find(base), nullptr);
    EXPECT_EQ(tarnel::test::validationErrorCount(), 0) << tarnel::test::validationErrorText();
}

INSTANTIATE_TEST_SUITE_P(Sizes, InterpreterGpuTest,
                         ::testing::Values(Case{"rgba16", 2, false}, Case{"rgba32", 3, false}, Case{"depth16", 2, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// Loads of one tile from a drawn 16-bit framebuffer, twice in one workload: one CreateTileCopy,
// whose copy equals the framebuffer's rectangle and reads as the RDRAM bytes when reinterpreted
// as 8-bit intensity texels.
TEST_F(InterpreterGpuTest, TextureLoadsFromAFramebufferShareOneTileCopy) {
    Harness h(0x200000);
    h.useFamily(GBIUCode::F3DEX2);
    State &s = *h.state;
    s.settings.copyWithGPU = true;
    ZaphTest::editPorts(s, [&](StatePorts &ports) {
        ports.framebuffers = {&worker, library.get(), &pool};
    });
    std::vector<FramebufferOperation> operations;
    s.flushSink = [&](Workload &w) {
        for (uint32_t p = 0; p < w.framebufferPairCount; p++) {
            const auto &ops = w.framebufferPairs[p].startOperations;
            operations.insert(operations.end(), ops.begin(), ops.end());
        }
    };
    std::mt19937 rng(12);
    for (uint32_t i = 0; i < 320 * 240 * 2; i += 4) {
        h.ram.word(FB + i, rng());
    }
    constexpr uint32_t Other = 0x180000;
    // 32 texels of 16 bits from (8, 4) to (39, 11): eight 64-bit words a row.
    List list;
    list.setColorImage(0, 2, 320, FB)
        .setScissor(0, 0, 0, 1280, 960)
        .setOtherMode(3u << 20, 0)
        .fillRect(0, 0, 1276, 956)
        .pipeSync()
        .setColorImage(0, 2, 320, Other)
        .setOtherMode(2u << 20, 0)
        .setTextureImage(0, 2, 320, FB)
        .setTile(0, 2, 8, 0, 7, 0, 0, 0, 0, 0, 0, 0)
        .loadTile(7, 8 << 2, 4 << 2, 39 << 2, 11 << 2)
        .setTile(0, 2, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0)
        .setTileSize(0, 8 << 2, 4 << 2, 39 << 2, 11 << 2)
        .texRect(0, 0, 31 << 2, 7 << 2, 0, 8 << 5, 4 << 5, 4 << 10, 1 << 10)
        .loadTile(7, 8 << 2, 4 << 2, 39 << 2, 11 << 2)
        .texRect(64 << 2, 0, 95 << 2, 7 << 2, 0, 8 << 5, 4 << 5, 4 << 10, 1 << 10)
        .fullSync()
        .ex2EndDisplayList();
    h.run(list);
    std::vector<FramebufferOperation> copies;
    for (const FramebufferOperation &op : operations) {
        if (op.type == FramebufferOperation::Type::CreateTileCopy) copies.push_back(op);
    }
    ASSERT_EQ(copies.size(), 1u) << "the second load of the same tile reuses the copy";
    const FramebufferTile &tile = copies[0].createTileCopy.tile;
    EXPECT_EQ(tile.address, FB);
    EXPECT_EQ(tile.left, 8u);
    EXPECT_EQ(tile.top, 4u);
    EXPECT_EQ(tile.right, 40u);
    EXPECT_EQ(tile.bottom, 12u);

    // Performing it, with a reinterpretation of the copy as 8-bit intensity texels.
    FramebufferManager &manager = s.framebufferManager;
    Framebuffer *fb = manager.find(FB);
    ASSERT_NE(fb, nullptr);
    fb->lastWrittenKind = 1;
    RAMStorage storage;
    manager.storeRAM(storage, s.rdram, 0);
    const uint64_t copyId = copies[0].createTileCopy.id;
    const uint64_t byteId = manager.findTileCopyId(64, 8);
    const int32_t shifts[2] = {0, 0}, masks[2] = {-1, -1};
    const std::vector<FramebufferOperation> perform = {
        copies[0], FramebufferOperation::makeReinterpretTile(copyId, 2, 0, byteId, 1, 4, false, false, shifts, masks, 0, 0)};
    RenderTargetManager targets;
    std::set<RenderTarget *> resized;
    {
        RenderWorkerExecution execution(&worker);
        manager.prepareAndPerformOperations(&worker, manager.pool, storage, *library, nullptr, perform, targets,
                                            {1, 1, 0, 0}, 0, 0, resized);
    }
    TileCopy &copy = manager.tileCopies[copyId];
    TileCopy &bytes = manager.tileCopies[byteId];
    ASSERT_NE(copy.texture, nullptr);
    ASSERT_NE(bytes.texture, nullptr);
    const std::vector<tarnel::RenderColor> texels = readTexels(*copy.texture, copy.allocatedWidth, copy.allocatedHeight);
    const std::vector<tarnel::RenderColor> reread = readTexels(*bytes.texture, bytes.allocatedWidth, bytes.allocatedHeight);
    for (uint32_t y = 0; y < 8; y++) {
        for (uint32_t x = 0; x < 32; x++) {
            const uint64_t at = FB + uint64_t(4 + y) * 640 + uint64_t(8 + x) * 2;
            const Float4 expected = rgba5551ToFloat4(uint16_t(s.rdram.u8(at) << 8 | s.rdram.u8(at + 1)));
            const tarnel::RenderColor &c = texels[y * copy.allocatedWidth + x];
            ASSERT_NEAR(c.r, expected.x, 1e-4f) << x << "," << y;
            ASSERT_NEAR(c.a, expected.w, 1e-4f) << x << "," << y;
            for (uint32_t b = 0; b < 2; b++) {
                ASSERT_NEAR(reread[y * bytes.allocatedWidth + x * 2 + b].r, s.rdram.u8(at + b) / 255.0f, 1e-4f)
                    << x << "," << y << " byte " << b;
            }
        }
    }
    EXPECT_EQ(tarnel::test::validationErrorCount(), 0) << tarnel::test::validationErrorText();
}

} // namespace
} // namespace Zaph
