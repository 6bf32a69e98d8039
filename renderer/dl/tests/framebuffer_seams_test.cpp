// The interpreter's side of framebuffer emulation: pairs that close into the framebuffer manager,
// loads from framebuffer memory that become tile copies, and the search for CPU writes at the start
// of a display list.
#include <gtest/gtest.h>

#include "harness.h"

namespace Zaph {
namespace {

using ZaphTest::Harness;
using ZaphTest::List;

constexpr uint32_t FB = 0x80000;

List fill320x240(uint32_t siz, uint32_t width, uint32_t address) {
    List l;
    l.setColorImage(0, siz, width, address)
        .setScissor(0, 0, 0, 1280, 960)
        .setOtherMode(3u << 20, 0)
        .fillRect(0, 0, 1276, 956)
        .fullSync()
        .ex2EndDisplayList();
    return l;
}

// Loads a 32 x 8 block of 16-bit texels from the top-left of the framebuffer into TMEM.
List loadFromFramebuffer(uint32_t address) {
    List l;
    l.setTextureImage(0, 2, 320, address)
        .setTile(0, 2, 8, 0, 7, 0, 0, 0, 0, 0, 0, 0)
        .loadTile(7, 0, 0, 31 << 2, 7 << 2)
        .ex2EndDisplayList();
    return l;
}

struct Seams : ::testing::Test {
    Harness h{0x100000};
    State &s = *h.state;
    Workload flushed;

    void SetUp() override {
        h.useFamily(GBIUCode::F3DEX2);
        s.settings.copyWithGPU = true;
        s.flushSink = [this](Workload &w) {
            flushed.framebufferPairCount = w.framebufferPairCount;
            flushed.framebufferPairs = w.framebufferPairs;
        };
    }
};

TEST_F(Seams, ClosingAPairRecordsTheFramebuffer) {
    h.run(fill320x240(2, 320, FB));
    Framebuffer *fb = s.framebufferManager.find(FB);
    ASSERT_NE(fb, nullptr);
    EXPECT_EQ(fb->width, 320u);
    EXPECT_EQ(fb->siz, 2);
    EXPECT_EQ(fb->height, 240u);
    EXPECT_EQ(fb->ramBytes, 320u * 240 * 2);
    EXPECT_EQ(fb->format, 0);
    EXPECT_EQ(fb->changeId, 1u);
    EXPECT_FALSE(fb->widthChanged);
    ASSERT_GE(flushed.framebufferPairCount, 1u);
    EXPECT_EQ(flushed.framebufferPairs[0].colorChanged, 1); // a new framebuffer
    EXPECT_EQ(flushed.framebufferPairs[0].barrier, 1);

    // The same image again: unchanged, no barrier.
    h.run(fill320x240(2, 320, FB));
    EXPECT_EQ(flushed.framebufferPairs[0].colorChanged, 0);
    EXPECT_EQ(flushed.framebufferPairs[0].barrier, 0);
    EXPECT_EQ(fb->changeId, 2u);
}

// A load counts as loaded in this workload only from rows the workload drew.
TEST_F(Seams, LoadsFromRowsDrawnInAnEarlierWorkloadAreNotThisWorkloads) {
    h.run(fill320x240(2, 320, FB));
    h.run(loadFromFramebuffer(FB));
    ASSERT_FALSE(s.framebufferManager.tmemRanges.empty());
    EXPECT_FALSE(s.framebufferManager.tmemRanges.front().loadedInWorkload);
    // Drawn again in this workload, then loaded.
    List drawAndLoad;
    drawAndLoad.setColorImage(0, 2, 320, FB)
        .setScissor(0, 0, 0, 1280, 960)
        .setOtherMode(3u << 20, 0)
        .fillRect(0, 0, 1276, 956)
        .pipeSync()
        .setTextureImage(0, 2, 320, FB)
        .setTile(0, 2, 8, 0, 7, 0, 0, 0, 0, 0, 0, 0)
        .loadTile(7, 0, 0, 31 << 2, 7 << 2)
        .ex2EndDisplayList();
    h.run(drawAndLoad);
    ASSERT_FALSE(s.framebufferManager.tmemRanges.empty());
    EXPECT_TRUE(s.framebufferManager.tmemRanges.back().loadedInWorkload);
}

TEST_F(Seams, LoadFromFramebufferCreatesOneTileCopy) {
    h.run(fill320x240(2, 320, FB));
    List load = loadFromFramebuffer(FB);
    h.run(load);
    ASSERT_EQ(s.pendingOperations.size(), 1u);
    const FramebufferOperation &op = s.pendingOperations[0];
    ASSERT_EQ(op.type, FramebufferOperation::Type::CreateTileCopy);
    EXPECT_EQ(op.createTileCopy.address, FB);
    const FramebufferTile &tile = op.createTileCopy.tile;
    EXPECT_EQ(tile.left, 0u);
    EXPECT_EQ(tile.top, 0u);
    EXPECT_EQ(tile.right, 32u);
    EXPECT_EQ(tile.bottom, 8u);
    EXPECT_EQ(tile.width, 32u);
    EXPECT_EQ(tile.siz, 2);
    // The same tile in the same workload reuses the copy.
    h.run(load);
    EXPECT_EQ(s.pendingOperations.size(), 1u);
    TileCopyLoad found;
    ASSERT_TRUE(s.framebufferManager.findTileCopyForLoad(found, 0, 64, 32, 2, 0, false, 0));
    EXPECT_EQ(found.id, op.createTileCopy.id);
    EXPECT_FALSE(found.needsReinterpretation);

    // The flush hands the operation to the workload's last pair.
    List sync;
    sync.fullSync().ex2EndDisplayList();
    h.run(sync);
    EXPECT_TRUE(s.pendingOperations.empty());
    ASSERT_EQ(flushed.framebufferPairCount, 1u);
    ASSERT_EQ(flushed.framebufferPairs[0].startOperations.size(), 1u);
    EXPECT_EQ(flushed.framebufferPairs[0].startOperations[0].createTileCopy.id, found.id);
}

// A draw that samples the TMEM words loaded from the framebuffer uses the tile copy.
TEST_F(Seams, DrawSamplingTheLoadUsesTheTileCopy) {
    h.run(fill320x240(2, 320, FB));
    h.run(loadFromFramebuffer(FB));
    ASSERT_EQ(s.pendingOperations.size(), 1u);
    const uint64_t id = s.pendingOperations[0].createTileCopy.id;
    List draw;
    draw.setColorImage(0, 2, 320, 0x40000)
        .setScissor(0, 0, 0, 1280, 960)
        .setOtherMode(0, 0)
        .setCombine((1u << 20) | (1u << 5), 0)
        .setTile(0, 2, 8, 0, 0, 0, 2, 0, 0, 2, 0, 0)
        .setTileSize(0, 0, 0, 31 << 2, 7 << 2)
        .texRect(0, 0, 32 << 2, 8 << 2, 0, 0, 0, 1024, 1024)
        .ex2EndDisplayList();
    h.run(draw);
    s.submitDrawCall();
    const std::vector<CallTile> &tiles = s.workload->drawData.callTiles;
    ASSERT_FALSE(tiles.empty()) << s.workload->drawCallCount << " " << s.workload->drawData.rectPositions.size();
    const CallTile &tile = tiles.back();
    EXPECT_EQ(tile.usesTileCopy, 1);
    EXPECT_EQ(tile.hash, id);
    EXPECT_EQ(tile.copyWidth, 32u);
    EXPECT_EQ(tile.copyHeight, 8u);
    EXPECT_EQ(tile.needsReinterpretation, 0);
    EXPECT_EQ(s.workload->drawData.rdpTiles.back().nativeSampling, 0u);

    // Without GPU copies the same draw samples TMEM.
    s.settings.copyWithGPU = false;
    h.run(draw);
    s.submitDrawCall();
    EXPECT_EQ(s.workload->drawData.callTiles.back().usesTileCopy, 0);
}

TEST_F(Seams, BackgroundFastPathChecksForAFramebufferRectangle) {
    h.run(fill320x240(2, 320, FB));
    RDP &rdp = *s.rdp;
    rdp.setTextureImage(0, 2, 320, FB);
    rdp.setTile(7, 0, 2, 80, 0, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_TRUE(rdp.checkFramebufferTile(7, 0, 0, 319 << 2, 239 << 2));
    EXPECT_FALSE(rdp.checkFramebufferTile(7, 8, 0, 4, 239 << 2)); // lrs < uls
    rdp.setTextureImage(0, 2, 320, 0x10000);                       // not framebuffer memory
    EXPECT_FALSE(rdp.checkFramebufferTile(7, 0, 0, 319 << 2, 239 << 2));
    rdp.setTextureImage(0, 2, 320, FB);
    s.settings.copyWithGPU = false;
    EXPECT_FALSE(rdp.checkFramebufferTile(7, 0, 0, 319 << 2, 239 << 2));
}

TEST_F(Seams, WithoutGpuCopiesNothingIsRecorded) {
    s.settings.copyWithGPU = false;
    h.run(fill320x240(2, 320, FB));
    h.run(loadFromFramebuffer(FB));
    EXPECT_TRUE(s.pendingOperations.empty());
    EXPECT_TRUE(s.framebufferManager.tmemRanges.empty());
}

// A 4-bit colour image (siz 0, straight from the display list) of width 1 has zero-byte rows: it
// is tracked, but a load from its memory maps to no rectangle and nothing divides by zero.
TEST_F(Seams, FourBitColourImageMapsToNothing) {
    for (uint32_t width : {1u, 320u}) {
        h.run(fill320x240(0, width, FB));
        Framebuffer *fb = s.framebufferManager.find(FB);
        ASSERT_NE(fb, nullptr);
        EXPECT_EQ(fb->siz, 0);
        h.run(loadFromFramebuffer(FB));
        for (const FramebufferOperation &op : s.pendingOperations) {
            EXPECT_NE(op.type, FramebufferOperation::Type::CreateTileCopy);
        }
    }
}

TEST_F(Seams, CpuWritesAreFoundAtTheStartOfAList) {
    int checks = 0;
    size_t lastCount = 0;
    s.checkRAMChanges = [&](State &, std::vector<Framebuffer *> &changed) {
        checks++;
        lastCount = changed.size();
    };
    h.run(fill320x240(2, 320, FB)); // the first list stores nothing: no framebuffer yet
    EXPECT_TRUE(s.framebufferWrites.empty());
    EXPECT_FALSE(s.checkFramebufferWrites);

    List empty;
    empty.ex2EndDisplayList();
    s.checkFramebufferWrites = true;
    h.run(empty);
    // Never hashed before: found changed once, its bytes stored under the current pair.
    EXPECT_EQ(s.framebufferWrites.size(), 1u);
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(lastCount, 1u);
    ASSERT_EQ(s.workload->ramStorage.entries.size(), 1u);
    EXPECT_EQ(s.workload->ramStorage.entries[0].length, 320u * 240 * 2);

    s.checkFramebufferWrites = true;
    h.run(empty);
    EXPECT_TRUE(s.framebufferWrites.empty());
    EXPECT_EQ(checks, 1);

    h.ram.data()[FB + 1234] ^= 0xFF; // the game's CPU writes a pixel
    s.checkFramebufferWrites = true;
    h.run(empty);
    ASSERT_EQ(s.framebufferWrites.size(), 1u);
    EXPECT_EQ(s.framebufferWrites[0]->address, FB);
    EXPECT_EQ(checks, 2);

    // A framebuffer the check discards is destroyed and stays listed for the flush.
    s.checkRAMChanges = [&](State &state, std::vector<Framebuffer *> &changed) {
        for (Framebuffer *fb : changed) {
            state.discardedFramebuffers.push_back(fb->address);
        }
    };
    h.ram.data()[FB + 4] ^= 0xFF;
    s.checkFramebufferWrites = true;
    h.run(empty);
    EXPECT_EQ(s.framebufferManager.find(FB), nullptr);
    EXPECT_TRUE(s.framebufferWrites.empty());
    EXPECT_EQ(s.discardedFramebuffers.size(), 1u);
}

// A framebuffer whose rows run past the end of RDRAM: stored and hashed only up to the end.
TEST_F(Seams, FramebufferAtTheTopOfRDRAM) {
    const uint32_t address = static_cast<uint32_t>(h.ram.size()) - 640 * 10;
    h.run(fill320x240(2, 320, address));
    Framebuffer *fb = s.framebufferManager.find(address);
    ASSERT_NE(fb, nullptr);
    EXPECT_EQ(fb->ramBytes, 320u * 240 * 2);
    List empty;
    empty.ex2EndDisplayList();
    s.checkFramebufferWrites = true;
    h.run(empty);
    bool found = false;
    for (const RAMStorage::Entry &e : s.workload->ramStorage.entries) {
        if (e.address == address) {
            found = true;
            EXPECT_EQ(e.length, 6400u);
        }
    }
    EXPECT_TRUE(found);
}

} // namespace
} // namespace Zaph
