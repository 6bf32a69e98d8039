/*
 * Exercises framebuffer tracking and the RAM exchange around it with small hand-computed cases.
 * The manager tests register images with get, stamp them with change ids, and follow copies of
 * their pixels through TMEM ranges until a texture load finds one by its words, row length and
 * format. The RAM tests run the other path: framebuffer extents are clipped to RDRAM, then stored,
 * hashed, compared or written back with the byte order of each word restored. State in the manager
 * outlives a call, so the order of inserts, erases and workload resets within a test decides the
 * expected values.
 */
#include "renderer/framebuffers/framebuffer_manager.h"

#include <gtest/gtest.h>

#include <xxhash.h>

#include "renderer/framebuffers/framebuffer_operation.h"
#include "renderer/pipeline/tests/xxhsum_reference.h"

namespace Zaph {
namespace {

TEST(FramebufferManager, GetKeepsTheWorkloadHeightUnlessTheShapeChanges) {
    FramebufferManager m;
    Framebuffer &fb = m.get(0x100000, 2, 320, 240);
    EXPECT_TRUE(fb.widthChanged);
    EXPECT_TRUE(fb.sizChanged);
    // A row at siz 2 takes 320 * 2 = 640 bytes, and the end is exclusive: 240 rows give 0x100000 +
    // 153600.
    EXPECT_EQ(fb.addressEnd, 0x100000u + 240 * 640);
    fb.validRows = 240;
    // The same address, siz and width with fewer rows must not shrink the image. The earlier 240
    // rows and their valid contents stay, while the change flags are computed afresh by this call.
    m.get(0x100000, 2, 320, 100);
    EXPECT_FALSE(fb.widthChanged);
    EXPECT_EQ(fb.height, 240u);
    EXPECT_EQ(fb.usedHeight, 240u);
    EXPECT_EQ(fb.validRows, 240u);
    // A new width gives the old rows a different layout, so the height restarts at the requested
    // 100 and validRows drops to 0. The object is reused for the address, which keeps the fb
    // reference usable.
    m.get(0x100000, 2, 640, 100);
    EXPECT_TRUE(fb.widthChanged);
    EXPECT_EQ(fb.height, 100u);
    EXPECT_EQ(fb.validRows, 0u);
    EXPECT_EQ(fb.addressEnd, 0x100000u + 100 * 1280);
    EXPECT_EQ(m.find(0x100000), &fb);
    // The lookup matches the start address exactly; an address inside the image finds nothing.
    EXPECT_EQ(m.find(0x100002), nullptr);
}

TEST(FramebufferManager, MostRecentContainingGoesByChangeId) {
    FramebufferManager m;
    Framebuffer &low = m.get(0x100000, 2, 320, 240);
    Framebuffer &high = m.get(0x120000, 2, 320, 240);
    low.changeId = m.nextChangeId();
    high.changeId = m.nextChangeId();
    // Overlap is enough to match. The images span [0x100000, 0x125800) and [0x120000, 0x145800),
    // so neither holds the whole queried range, yet both are candidates and the larger changeId
    // wins.
    EXPECT_EQ(m.findMostRecentContaining(0x110000, 0x130000), &high);
    low.changeId = m.nextChangeId();
    EXPECT_EQ(m.findMostRecentContaining(0x110000, 0x130000), &low);
    EXPECT_EQ(m.findMostRecentContaining(0x200000, 0x200100), nullptr);
    // The framebuffer passed in is left out of the marking, although it overlaps the range itself.
    m.markOverlapping(low, 0x110000, 0x130000);
    EXPECT_EQ(high.overlapped, 1);
    EXPECT_EQ(low.overlapped, 0);
    // An address with no framebuffer, such as 0x555555, is ignored in the list.
    m.destroyFramebuffers({0x100000, 0x555555});
    EXPECT_EQ(m.find(0x100000), nullptr);
    EXPECT_NE(m.find(0x120000), nullptr);
}

TEST(FramebufferManager, TileCopyIdsAreNotReusedWithinAWorkload) {
    FramebufferManager m;
    const uint64_t a = m.findTileCopyId(100, 30);
    EXPECT_EQ(a, 1u);
    // Allocated sizes round up to multiples of 32, here 100x30 to 128x32, so that slightly
    // different requests can share a copy later.
    EXPECT_EQ(m.tileCopies[a].allocatedWidth, 128u);
    EXPECT_EQ(m.tileCopies[a].allocatedHeight, 32u);
    // The first copy may still be needed by this workload, so an identical request gets a new id
    // instead of overwriting it.
    const uint64_t b = m.findTileCopyId(100, 30);
    EXPECT_EQ(b, 2u);
    m.resetForNextWorkload();
    EXPECT_EQ(m.findTileCopyId(110, 20), 1u); // same 32-rounded size, used in another workload
    // Reuse keeps the allocation but rewrites the used size, which is why the two are held apart.
    EXPECT_EQ(m.tileCopies[1].usedWidth, 110u);
    EXPECT_EQ(m.findTileCopyId(100, 30), 2u);
    // Ids 1 and 2 are both taken in this workload and are 128x32 besides, so 64x64 needs a third
    // copy.
    EXPECT_EQ(m.findTileCopyId(64, 64), 3u);
}

TEST(FramebufferManager, EraseWrapsAroundTheMask) {
    FramebufferManager m;
    m.insertTMEMRanges(0, 0, 512, 511, false, false, nullptr);
    // The arguments are a start, a word count and a mask. The six words from 510 run past 511 and
    // continue at 0, so one erase has to cut both ends of the range.
    m.eraseTileCopyRange(510, 6, 511);
    // Words 510-511 and 0-3 are gone: [4, 510) remains.
    ASSERT_EQ(m.tmemRanges.size(), 1u);
    EXPECT_EQ(m.tmemRanges.front().start, 4u);
    EXPECT_EQ(m.tmemRanges.front().end, 510u);
}

TEST(FramebufferManager, EraseCutsHeadTailAndMiddle) {
    FramebufferManager m;
    FramebufferTile tile;
    tile.right = 8;
    tile.bottom = 8;
    std::vector<TMEMRange *> added;
    m.insertTMEMRanges(0x100000, 100, 100, 511, false, true, &added);
    ASSERT_EQ(added.size(), 1u);
    added[0]->tile = tile;
    added[0]->tileCopyId = 7;
    // Erasing [140, 160) from [100, 200) leaves two pieces. Both lose their tile, since its
    // rectangle described the full range, while the id and the loaded flag carry over to the new
    // piece.
    m.eraseTileCopyRange(140, 20, 511); // the middle
    ASSERT_EQ(m.tmemRanges.size(), 2u);
    // The upper piece is the new element and sits at the front; the original, shortened, stays
    // behind it. Both references are used across later erases, so the container must not move its
    // elements when others are added or trimmed.
    const TMEMRange &tail = m.tmemRanges.front();
    const TMEMRange &head = m.tmemRanges.back();
    EXPECT_EQ(tail.start, 160u);
    EXPECT_EQ(tail.end, 200u);
    EXPECT_EQ(tail.tileCopyId, 7u);
    EXPECT_TRUE(tail.loadedInWorkload);
    EXPECT_FALSE(tail.tile.valid());
    EXPECT_EQ(head.start, 100u);
    EXPECT_EQ(head.end, 140u);
    EXPECT_FALSE(head.tile.valid());
    m.eraseTileCopyRange(90, 20, 511); // the head of [100, 140)
    EXPECT_EQ(head.start, 110u);
    m.eraseTileCopyRange(190, 100, 511); // the tail of [160, 200)
    EXPECT_EQ(tail.end, 190u);
    // This removes both ranges, so head and tail must not be read after it.
    m.eraseTileCopyRange(0, 512, 511);
    EXPECT_TRUE(m.tmemRanges.empty());
}

TEST(FramebufferManager, InsertSplitAddsTheUpperHalf) {
    FramebufferManager m;
    std::vector<TMEMRange *> added;
    // The start is masked first: 0x210 & 0xFF = 0x10. The split then adds a second range 0x100
    // words higher, at 0x110, for texels whose data is divided between the two halves of TMEM.
    m.insertTMEMRanges(0, 0x210, 16, 0xFF, true, false, &added);
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(added[0]->start, 0x10u);
    EXPECT_EQ(added[0]->end, 0x20u);
    EXPECT_EQ(added[1]->start, 0x110u);
    EXPECT_EQ(&m.tmemRanges.front(), added[1]); // newest first
    m.insertTMEMRanges(0, 0, 4, 0xFF, false, true, &added);
    // The output vector is refilled by each call: the two pointers from the previous insert are
    // gone.
    EXPECT_EQ(added.size(), 1u);
    m.clearTMEMRangeFlags();
    for (const TMEMRange &r : m.tmemRanges) {
        EXPECT_FALSE(r.loadedInWorkload);
    }
}

Framebuffer framebuffer16(uint32_t address, uint32_t width, uint32_t height) {
    Framebuffer fb;
    fb.address = address;
    fb.siz = 2;
    fb.width = width;
    fb.height = height;
    // The row size depends on siz and width, so this must come after both are set.
    fb.addressEnd = address + height * fb.imageRowBytes();
    return fb;
}

TEST(Framebuffer, RectFromAddressRange) {
    Framebuffer fb = framebuffer16(0x1000, 320, 240); // 640 bytes a row
    fb.format = 0;
    fb.ditherCounts[2] = 5;
    FramebufferTile tile;
    // One row from the middle of row 3.
    ASSERT_TRUE(fb.rectFromAddressRange(0x1000 + 3 * 640 + 20, 0x1000 + 4 * 640 + 20, 0, 0, tile));
    EXPECT_EQ(tile.top, 3u);
    EXPECT_EQ(tile.left, 10u);
    EXPECT_EQ(tile.right, 320u);
    EXPECT_EQ(tile.bottom, 4u);
    EXPECT_EQ(tile.width, 310u);
    EXPECT_EQ(tile.ditherMode, 2u);
    EXPECT_EQ(tile.address, 0x1000u);
    // Three rows from the middle of a row do not map.
    EXPECT_FALSE(fb.rectFromAddressRange(0x1000 + 3 * 640 + 20, 0x1000 + 6 * 640 + 20, 0, 0, tile));
    // Whole rows from column 0, with a width and rows given.
    ASSERT_TRUE(fb.rectFromAddressRange(0x1000 + 10 * 640, 0x1000 + 20 * 640, 64, 8, tile));
    EXPECT_EQ(tile.top, 10u);
    EXPECT_EQ(tile.bottom, 18u);
    EXPECT_EQ(tile.right, 64u);
    EXPECT_EQ(tile.width, 64u);
    // A start before the framebuffer advances by whole rows.
    ASSERT_TRUE(fb.rectFromAddressRange(0x1000 - 2 * 640 + 4, 0x1000 + 3 * 640, 16, 2, tile));
    EXPECT_EQ(tile.top, 0u);
    EXPECT_EQ(tile.left, 2u);
    // Half-pixel offsets, ranges past the end and empty clips fail.
    EXPECT_FALSE(fb.rectFromAddressRange(0x1001, 0x2000, 0, 0, tile));
    // addressEnd is exclusive, so a range starting there has no row in common with the image.
    EXPECT_FALSE(fb.rectFromAddressRange(fb.addressEnd, fb.addressEnd + 640, 0, 0, tile));
    // Row 239 is the last one; the four requested rows are cut to one.
    ASSERT_TRUE(fb.rectFromAddressRange(0x1000 + 640 * 239, 0x1000 + 640 * 240, 16, 4, tile));
    EXPECT_EQ(tile.bottom, 240u);
    // Rows are clipped to the height and to the last row the range reaches.
    ASSERT_TRUE(fb.rectFromAddressRange(0x1000, 0x1000 + 2 * 640, 16, 10, tile));
    EXPECT_EQ(tile.bottom, 2u);
}

// A 4-bit colour image has no whole-byte pixels and zero-byte rows for width 1: it never maps
// (instead of dividing by zero).
TEST(Framebuffer, FourBitImagesNeverMap) {
    // Widths 0 and 1 give rows of zero bytes and an empty extent, while 2 and 320 give rows of 1
    // and 160 bytes. The last two show that the refusal depends on the 4-bit size itself and not
    // just on an empty image.
    for (uint32_t width : {0u, 1u, 2u, 320u}) {
        Framebuffer fb;
        fb.address = 0x1000;
        fb.siz = 0;
        fb.width = width;
        fb.height = 240;
        fb.addressEnd = 0x1000 + 240 * fb.imageRowBytes();
        FramebufferTile tile;
        EXPECT_FALSE(fb.rectFromAddressRange(0x0, 0x100000, 0, 0, tile)) << width;
        EXPECT_FALSE(fb.rectFromAddressRange(0x1000, 0x1100, 16, 4, tile)) << width;
    }
}

TEST(FramebufferTile, HashMatchesTheReferenceTool) {
    FramebufferTile tile;
    tile.address = 0x100000;
    tile.siz = 2;
    tile.format = 5;
    tile.left = 1;
    tile.top = 2;
    tile.right = 30;
    tile.bottom = 40;
    tile.width = 29;
    tile.ditherMode = 3;
    uint64_t reference = 0;
    // The reference covers the raw bytes of the whole object, so the hash depends on the field
    // order, the field sizes and any padding. Changing the struct layout changes the hash of the
    // same tile.
    ASSERT_TRUE(test::xxhsumH3(&tile, sizeof(tile), reference));
    EXPECT_EQ(tile.hash(), reference);
}

// A TMEM range [0, 64) holding a 16-bit colour tile of a 32-pixel-wide load.
struct LoadFixture : ::testing::Test {
    FramebufferManager m;
    FramebufferTile tile;

    void SetUp() override {
        tile.address = 0x100000;
        tile.siz = 2;
        tile.format = 0;
        tile.left = 0;
        tile.top = 0;
        tile.right = 32;
        tile.bottom = 8;
        tile.width = 32;
    }
    // Inserts a range and then attaches the tile and copy id through the returned pointer, because
    // the insert itself takes neither. The range is not split, so added[0] is the one to fill in.
    void addRange(uint32_t start, uint32_t end, uint64_t id, bool loaded, FramebufferTile t) {
        std::vector<TMEMRange *> added;
        m.insertTMEMRanges(t.address, start, end - start, 511, false, loaded, &added);
        added[0]->tile = t;
        added[0]->tileCopyId = id;
    }
};

TEST_F(LoadFixture, SameFormatNeedsNoReinterpretation) {
    addRange(0, 64, 1, true, tile);
    TileCopyLoad load;
    ASSERT_TRUE(m.findTileCopyForLoad(load, 0, 64, 32, 2, 0, false, 0));
    EXPECT_EQ(load.id, 1u);
    EXPECT_EQ(load.width, 32u);
    EXPECT_EQ(load.height, 8u);
    EXPECT_EQ(load.siz, 2);
    EXPECT_FALSE(load.needsReinterpretation);
    EXPECT_TRUE(load.loadedFromWorkload);
}

// Each row stores a copy in one size and format and loads it as another. The row length must scale
// with the texel size: 32 texels at siz 2 are 64 at siz 1 or 16 at siz 3. A format change needs
// reinterpretation except between RGBA and depth at 16 bits.
TEST_F(LoadFixture, ReinterpretationRules) {
    struct Case {
        uint8_t tileSiz, tileFmt, loadSiz, loadFmt;
        uint32_t rowTexels;
        bool found, reinterpret;
        uint32_t width;
    } cases[] = {
        {2, 0, 2, 0, 32, true, false, 32},  // same
        {2, 0, 2, 3, 32, true, true, 32},   // 16-bit IA from RGBA
        {2, 5, 2, 0, 32, true, false, 32},  // 16-bit RGBA from depth
        {2, 0, 2, 5, 32, true, false, 32},  // depth from RGBA
        {2, 5, 2, 3, 32, true, true, 32},   // IA from depth
        {1, 4, 1, 4, 32, true, true, 32},   // 8-bit sources always
        {3, 0, 3, 0, 32, false, false, 0},  // 32-bit RGBA without its upper half
        {2, 0, 1, 2, 64, true, true, 64},   // 8-bit load of a 16-bit copy: twice the texels
        {2, 0, 1, 2, 48, false, false, 0},  // row texels that do not match the ratio
        {2, 0, 3, 0, 16, false, false, 0},  // 32-bit RGBA needs the upper half too
        {2, 0, 3, 3, 16, true, true, 16},   // 32-bit load of a 16-bit copy: half the texels
        {2, 0, 1, 2, 32, false, false, 0},  // equal row texels need an equal siz
        {2, 0, 2, 0, 16, false, false, 0},  // other row texels at the same siz
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.tileSiz) << "/" << int(c.tileFmt) << " as " << int(c.loadSiz)
                                          << "/" << int(c.loadFmt) << " row " << c.rowTexels);
        // Inserting does not drop older ranges, so clearing keeps each case down to its own range.
        m.tmemRanges.clear();
        FramebufferTile t = tile;
        t.siz = c.tileSiz;
        t.format = c.tileFmt;
        addRange(0, 64, 4, false, t);
        TileCopyLoad load;
        EXPECT_EQ(m.findTileCopyForLoad(load, 0, 64, c.rowTexels, c.loadSiz, c.loadFmt, false, 0), c.found);
        // Id 0 stands for no copy, which works because the ids handed out start at 1.
        EXPECT_EQ(load.id != 0, c.found);
        if (c.found) {
            EXPECT_EQ(load.needsReinterpretation, c.reinterpret);
            EXPECT_EQ(load.width, c.width);
        }
    }
}

TEST_F(LoadFixture, Rgba32NeedsTheUpperHalfOfTheSameCopy) {
    tile.siz = 3;
    addRange(0, 64, 9, false, tile);
    TileCopyLoad load;
    // 32-bit RGBA texels are divided between the two halves of TMEM, so words [0, 64) also need
    // [256, 320). A match in the lower half alone would give half of each texel.
    EXPECT_FALSE(m.findTileCopyForLoad(load, 0, 64, 32, 3, 0, false, 0));
    addRange(256, 320, 8, false, tile); // another copy's upper half
    EXPECT_FALSE(m.findTileCopyForLoad(load, 0, 64, 32, 3, 0, false, 0));
    // This newer range covers the same words as the one with id 8 and takes precedence, so both
    // halves now name copy 9.
    addRange(256, 320, 9, false, tile);
    ASSERT_TRUE(m.findTileCopyForLoad(load, 0, 64, 32, 3, 0, false, 0));
    EXPECT_EQ(load.id, 9u);
}

TEST_F(LoadFixture, NewestRangeDecidesAndErasedTilesAreInvalid) {
    addRange(0, 64, 1, false, tile);
    addRange(0, 64, 2, false, tile);
    TileCopyLoad load;
    ASSERT_TRUE(m.findTileCopyForLoad(load, 0, 64, 32, 2, 0, false, 0));
    EXPECT_EQ(load.id, 2u);
    // Erasing [60, 70) trims the range to [0, 60) and invalidates its tile. The older range with
    // id 1 is trimmed too, so it cannot serve as a fallback.
    m.eraseTileCopyRange(60, 10, 511);
    EXPECT_FALSE(m.findTileCopyForLoad(load, 0, 64, 32, 2, 0, false, 0));
    // Even a load that stays within the surviving words fails, because validity belongs to the
    // whole tile and not to single words.
    EXPECT_TRUE(m.findTileCopyForLoad(load, 0, 32, 32, 2, 0, false, 0) == false);
}

TEST_F(LoadFixture, PaletteWordsLoadedInTheWorkloadSetTheFlag) {
    // No copy for the texels, but the palette of an 8-bit texture came from this workload.
    addRange(300, 310, 0, true, FramebufferTile{});
    TileCopyLoad load;
    EXPECT_FALSE(m.findTileCopyForLoad(load, 0, 64, 32, 1, 2, true, 0));
    // The flag is meaningful even when the call returns false: the caller can still learn that the
    // texture depends on data loaded in this workload.
    EXPECT_TRUE(load.loadedFromWorkload);
    // A 4-bit texture with palette 3 reads [304, 320).
    EXPECT_FALSE(m.findTileCopyForLoad(load, 0, 64, 32, 0, 2, true, 3));
    EXPECT_TRUE(load.loadedFromWorkload);
    // Palette 5 starts at 256 + 5 * 16 = 336, beyond the loaded words [300, 310). The flag goes
    // back to false although load is reused, so each call sets it anew.
    EXPECT_FALSE(m.findTileCopyForLoad(load, 0, 64, 32, 0, 2, true, 5));
    EXPECT_FALSE(load.loadedFromWorkload);
    // Without a palette in use, the loaded palette words do not count.
    EXPECT_FALSE(m.findTileCopyForLoad(load, 0, 64, 32, 1, 2, false, 0));
    EXPECT_FALSE(load.loadedFromWorkload);
}

TEST(FramebufferManager, WorkloadResets) {
    FramebufferManager m;
    Framebuffer &fb = m.get(0x100000, 2, 320, 240);
    const int32_t counts[4] = {1, 2, 3, 4};
    fb.addDitherCounts(counts);
    fb.addDitherCounts(counts);
    // Counts accumulate over calls: 4 + 4 = 8 for mode 3, the highest of the four.
    EXPECT_EQ(fb.ditherCounts[3], 8);
    EXPECT_EQ(fb.dominantDitherMode(), 3u);
    m.reinterpretMap[5] = 6;
    m.resetForNextWorkload();
    EXPECT_EQ(m.getWorkloadCounter(), 1u);
    EXPECT_TRUE(m.reinterpretMap.empty());
    // The usage reset is separate from the step to the next workload. It zeroes the rows used and
    // the dither counts, and with all counts equal the dominant mode falls back to 0.
    m.resetWorkloadUsage();
    EXPECT_EQ(fb.usedHeight, 0u);
    EXPECT_EQ(fb.ditherCounts[3], 0);
    EXPECT_EQ(fb.dominantDitherMode(), 0u);
    fb.lastWrittenKind = 2;
    // True when something was written last and its kind differs from the one asked about. After
    // resetLastWritten there is no kind to conflict with, so the same question gives false.
    EXPECT_TRUE(fb.hasOtherTypeContents(1));
    EXPECT_FALSE(fb.hasOtherTypeContents(2));
    fb.resetLastWritten();
    EXPECT_FALSE(fb.hasOtherTypeContents(1));
    EXPECT_TRUE(fb.lastWrittenRect.isNull());
    fb.widthChanged = fb.sizChanged = fb.overlapped = 1;
    fb.clearChangeFlags();
    EXPECT_EQ(fb.widthChanged + fb.sizChanged + fb.overlapped, 0);
}

TEST(RAMStorage, FindsTheLatestEntryAtOrBeforeAPair) {
    RAMStorage storage;
    const uint8_t a[4] = {1, 2, 3, 4}, b[4] = {5, 6, 7, 8};
    storage.add(2, 0x100, a, 4);
    storage.add(5, 0x100, b, 4);
    // The address must match exactly, while the id may be older: 3 falls back to the entry of 2,
    // and 7 to that of 5. For id 1 nothing had been stored yet, so the result is null.
    EXPECT_EQ(storage.find(3, 0x100)->id, 2u);
    EXPECT_EQ(storage.data(*storage.find(3, 0x100))[0], 1);
    EXPECT_EQ(storage.find(7, 0x100)->id, 5u);
    EXPECT_EQ(storage.data(*storage.find(7, 0x100))[0], 5);
    EXPECT_EQ(storage.find(1, 0x100), nullptr);
    EXPECT_EQ(storage.find(7, 0x200), nullptr);
}

TEST(RAMStorage, GrowsAndKeepsItsBuffer) {
    RAMStorage storage;
    std::vector<uint8_t> bytes(100, 9);
    for (int i = 0; i < 3; i++) {
        storage.add(i, 0x1000 * i, bytes.data(), 100);
    }
    EXPECT_GE(storage.buffer.size(), 300u);
    // Entries hold offsets (0, 100, 200) and not pointers, so they stay correct when the buffer is
    // reallocated to grow.
    EXPECT_EQ(storage.entries[2].offset, 200u);
    EXPECT_EQ(storage.bytesUsed, 300u);
    const size_t size = storage.buffer.size();
    storage.reset();
    EXPECT_EQ(storage.bytesUsed, 0u);
    EXPECT_TRUE(storage.entries.empty());
    // Reset forgets the contents but keeps the allocation, so the next round can fill it without
    // growing again.
    EXPECT_EQ(storage.buffer.size(), size);
}

TEST(FramebufferOperation, Makers) {
    FramebufferTile tile;
    tile.address = 0x123400;
    const FramebufferOperation copy = FramebufferOperation::makeCreateTileCopy(3, tile);
    // The type tells which payload member is filled in, so it has to be checked before one is
    // read.
    EXPECT_EQ(copy.type, FramebufferOperation::Type::CreateTileCopy);
    EXPECT_EQ(copy.createTileCopy.address, 0x123400u);
    EXPECT_EQ(copy.createTileCopy.id, 3u);
    const int32_t shifts[2] = {1, 2}, masks[2] = {3, 4};
    const FramebufferOperation re =
        FramebufferOperation::makeReinterpretTile(3, 2, 0, 4, 1, 2, true, false, shifts, masks, 0xABCD, 1);
    EXPECT_EQ(re.type, FramebufferOperation::Type::ReinterpretTile);
    EXPECT_EQ(re.reinterpretTile.dstId, 4u);
    EXPECT_EQ(re.reinterpretTile.ulScaleS, 1);
    EXPECT_EQ(re.reinterpretTile.texelMask[1], 4);
    EXPECT_EQ(re.reinterpretTile.tlutHash, 0xABCDu);
    const FramebufferOperation write = FramebufferOperation::makeWriteChanges(0x100000, 12);
    EXPECT_EQ(write.writeChanges.id, 12u);
}

// An 8 MiB image with framebuffers whose extents run past its end.
struct RamFixture : ::testing::Test {
    // Members are initialised in declaration order, and rdram takes its pointer from memory, so
    // memory must stay first.
    std::vector<uint8_t> memory = std::vector<uint8_t>(0x800000);
    RDRAM rdram{memory.data(), memory.size()};
    FramebufferManager m;
};

TEST_F(RamFixture, UnchangedMemoryIsNotReported) {
    Framebuffer &fb = m.get(0x100000, 2, 320, 240);
    fb.ramBytes = 320 * 240 * 2;
    fb.usedHeight = 240;
    // Stores the hash that later checks compare against; it has to run before memory is modified.
    m.updateRAMHashes(rdram);
    std::vector<Framebuffer *> changed;
    m.detectRAMChanges(rdram, changed, true);
    EXPECT_TRUE(changed.empty());
    memory[0x100000 + 1000] = 1;
    m.detectRAMChanges(rdram, changed, true);
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0], &fb);
    // The list is emptied on each call, so the framebuffer reported just before does not linger.
    m.detectRAMChanges(rdram, changed, true); // the new hash was stored
    EXPECT_TRUE(changed.empty());
    memory[0x100000 + 2000] = 1;
    // With false the stored hash is left alone, so the same change is found by both calls. The
    // size is still 1 because the second call starts with an empty list.
    m.detectRAMChanges(rdram, changed, false);
    m.detectRAMChanges(rdram, changed, false);
    EXPECT_EQ(changed.size(), 1u);
}

// A framebuffer at the top of RDRAM: its extent is clipped to the image when stored, hashed and
// written back, and nothing outside the image is touched.
TEST_F(RamFixture, FramebufferAtTheTopOfRDRAMStaysInside) {
    const uint32_t address = 0x800000 - 640 * 10; // ten rows inside, 230 outside
    Framebuffer &fb = m.get(address, 2, 320, 240);
    fb.ramBytes = 320 * 240 * 2;
    fb.usedHeight = 240;
    for (uint32_t i = 0; i < 6400; i++) {
        // A varying pattern makes a copy taken from a shifted address fail the comparison below.
        memory[address + i] = static_cast<uint8_t>(i * 7);
    }
    RAMStorage storage;
    m.storeRAM(storage, rdram, 3);
    ASSERT_EQ(storage.entries.size(), 1u);
    EXPECT_EQ(storage.entries[0].length, 6400u);
    EXPECT_EQ(std::memcmp(storage.data(storage.entries[0]), memory.data() + address, 6400), 0);
    m.updateRAMHashes(rdram);
    // The hash covers the 6400 bytes inside RDRAM, not the 153600 of ramBytes. The change check
    // has to clip in the same way, or it would report memory that nobody touched.
    EXPECT_EQ(fb.ramHash, XXH3_64bits(memory.data() + address, 6400));
    std::vector<Framebuffer *> changed;
    m.detectRAMChanges(rdram, changed, true);
    EXPECT_TRUE(changed.empty());
    Framebuffer &outside = m.get(0x900000, 2, 320, 240);
    outside.ramBytes = 1000;
    m.storeRAM(storage, rdram, 4);
    // A framebuffer wholly outside still gets an entry, with length 0, so a lookup finds it and
    // the caller must handle the empty length.
    EXPECT_EQ(storage.find(4, 0x900000)->length, 0u);

    // The readback of all 240 rows writes only the 6400 bytes inside.
    std::vector<uint8_t> rows(320 * 240 * 2, 0xAB);
    writeReadbackToRAM(rdram, address, rows.data(), rows.size());
    EXPECT_EQ(memory[0x7FFFFF], 0xAB);
    writeReadbackToRAM(rdram, 0x900000, rows.data(), rows.size()); // wholly outside: nothing
    std::vector<uint8_t> swapped;
    byteSwapFromRAM(rdram, 0x7FFFF8, 16, swapped); // the last 8 bytes read as 0
    EXPECT_EQ(swapped[8], 0);
    EXPECT_EQ(swapped[15], 0);
    EXPECT_EQ(swapped[0], 0xAB);
}

TEST_F(RamFixture, ReadbackRestoresTheWordOrder) {
    for (uint32_t i = 0; i < 16; i++) {
        // The values 0xF0 to 0xFF differ from the written ones, so bytes that must stay untouched
        // can be recognised.
        memory[0x1000 + i] = static_cast<uint8_t>(0xF0 + i);
    }
    const uint8_t six[6] = {1, 2, 3, 4, 5, 6};
    writeReadbackToRAM(rdram, 0x1000, six, 6);
    // The first word is swapped; the last two bytes go to positions 3 and 2 of the next word.
    const uint8_t expected[8] = {4, 3, 2, 1, 0xF4, 0xF5, 6, 5};
    EXPECT_EQ(std::memcmp(memory.data() + 0x1000, expected, 8), 0);
    const uint8_t two[2] = {7, 8};
    writeReadbackToRAM(rdram, 0x1008, two, 2);
    // The same rule applies to a lone partial word: 0x1008 ^ 3 = 0x100B and 0x1009 ^ 3 = 0x100A.
    EXPECT_EQ(memory[0x100B], 7);
    EXPECT_EQ(memory[0x100A], 8);
    EXPECT_EQ(memory[0x1008], 0xF8);
    EXPECT_EQ(memory[0x1009], 0xF9);
    // And back: the upload order is the console order.
    std::vector<uint8_t> swapped;
    byteSwapFromRAM(rdram, 0x1000, 6, swapped);
    EXPECT_EQ(std::memcmp(swapped.data(), six, 6), 0);
}

} // namespace
} // namespace Zaph
