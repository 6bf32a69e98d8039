// The texture manager against the cache's upload queue (a cache without workers only records
// what is queued): one entry per hash, what each upload operation queues, re-queueing after
// eviction, and which uploads dump.
#include <gtest/gtest.h>

#include <random>

#include "renderer/dl/draw_data.h"
#include "renderer/textures/texture_cache.h"
#include "renderer/textures/texture_manager.h"

namespace Zaph {
namespace {

namespace fs = std::filesystem;

// Owns all the memory that a TextureSource points into, so the fixture must outlive each source
// taken from it. Each test builds its own, so queue entries and known hashes start from nothing.
struct Fixture {
    std::vector<uint8_t> tmem = std::vector<uint8_t>(4096);
    std::vector<LoadOperation> loads = std::vector<LoadOperation>(512);
    std::vector<uint8_t> ram = std::vector<uint8_t>(0x10000);
    fs::path folder;
    TextureCache cache{nullptr, nullptr, 1, nullptr};
    TextureManager manager;

    Fixture() {
        std::mt19937 random(5);
        // The fixed seed gives the same TMEM bytes on each run. Varied content matters for the
        // range tests: over a TMEM filled with one value, equally long ranges at different offsets
        // would hold equal bytes.
        for (uint8_t &b : tmem) b = uint8_t(random());
    }
    // Hands out pointers into the fixture, not copies, and passes the folder by address. The cast
    // is needed because a const method sees the RAM bytes as const while RDRAM takes a writable
    // pointer.
    TextureSource source() const { return {tmem.data(), loads.data(), RDRAM(const_cast<uint8_t *>(ram.data()), ram.size()), &folder}; }
};

// The line and palette are deliberately nonzero here: the range test can then tell a tile that was
// cleared (both 0) from one that was passed through.
LoadTile ci4Tile() {
    LoadTile t;
    t.fmt = 2;
    t.siz = 0;
    t.line = 2;
    t.palette = 3;
    return t;
}

TEST(TextureManager, QueuesEachHashOnceWithAllOfTMEM) {
    Fixture f;
    const LoadTile tile = ci4Tile();
    const uint64_t a = f.manager.uploadTMEM(f.source(), tile, f.cache, 10, 32, 16, 0x8000);
    // Only the workload differs from the first call, and it takes no part in the hash. The call
    // returns the known hash without queueing, so the one entry keeps workload 10.
    const uint64_t b = f.manager.uploadTMEM(f.source(), tile, f.cache, 11, 32, 16, 0x8000);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, TextureCache::hashTMEM(f.tmem.data(), tile, 32, 16, 0x8000, 5));
    // Changing nothing but the TLUT value from 0x8000 to 0xC000 gives a new hash, hence the second
    // entry in the queue.
    const uint64_t c = f.manager.uploadTMEM(f.source(), tile, f.cache, 12, 32, 16, 0xC000);
    EXPECT_NE(a, c);

    const auto queued = f.cache.queuedUploads();
    ASSERT_EQ(queued.size(), 2u);
    const TextureUpload &u = queued[0];
    EXPECT_EQ(u.hash, a);
    EXPECT_EQ(u.creationWorkload, 10u);
    // The upload carries all 4096 bytes, whatever the tile's size.
    EXPECT_EQ(u.bytes, f.tmem);
    EXPECT_EQ(u.width, 32u);
    EXPECT_EQ(u.height, 16u);
    EXPECT_EQ(u.tlut, 0x8000u);
    EXPECT_EQ(u.loadTile.palette, 3);
    EXPECT_TRUE(u.decodeTMEM);
    EXPECT_EQ(queued[1].tlut, 0xC000u);
}

TEST(TextureManager, EvictedHashesQueueAgain) {
    Fixture f;
    const uint64_t hash = f.manager.uploadTMEM(f.source(), ci4Tile(), f.cache, 1, 8, 8, 0);
    f.manager.uploadTMEM(f.source(), ci4Tile(), f.cache, 2, 8, 8, 0);
    EXPECT_EQ(f.cache.queuedUploads().size(), 1u);
    // 0x1234 was never uploaded: evicted hashes that the manager does not know must be accepted
    // without effect.
    f.manager.removeEvicted({hash, 0x1234});
    EXPECT_EQ(f.manager.uploadedHashes.count(hash), 0u);
    f.manager.uploadTMEM(f.source(), ci4Tile(), f.cache, 3, 8, 8, 0);
    // Reading the queue does not drain it. The first entry is still there, and the new one follows
    // with the workload of the call that queued it, 3.
    const auto queued = f.cache.queuedUploads();
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(queued[1].hash, hash);
    EXPECT_EQ(queued[1].creationWorkload, 3u);
}

TEST(TextureManager, RangeAndHashEntries) {
    Fixture f;
    // The range starts at 2048 + 384 = 2432 and ends at 2688, inside TMEM. Only those 256 bytes
    // are hashed, yet the queued upload holds the whole TMEM, and the tile passed in is not
    // recorded in it.
    const uint64_t range = f.manager.uploadTMEMRange(f.source(), ci4Tile(), f.cache, 4, 2048 + 3 * 128, 256, 0, 0, 0);
    EXPECT_EQ(range, TextureCache::hashTMEMRange(f.tmem.data(), 2048 + 3 * 128, 256));
    f.manager.uploadByHash(f.cache, 5, 64, 32, 0xFEED);
    // The caller's hash is taken as it is and is subject to the same rule of one entry per hash,
    // so this call queues nothing.
    f.manager.uploadByHash(f.cache, 6, 64, 32, 0xFEED);
    const auto queued = f.cache.queuedUploads();
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(queued[0].bytes, f.tmem);
    EXPECT_EQ(queued[0].tlut, 0u);
    EXPECT_EQ(queued[0].loadTile.palette, 0);
    EXPECT_EQ(queued[0].loadTile.line, 0);
    EXPECT_FALSE(queued[0].decodeTMEM);
    EXPECT_EQ(queued[1].hash, 0xFEEDu);
    EXPECT_TRUE(queued[1].bytes.empty());
    EXPECT_EQ(queued[1].width, 64u);
    EXPECT_FALSE(queued[1].decodeTMEM);
}

TEST(TextureManager, OnlyRangesWithBothSidesInOneTo4096Dump) {
    Fixture f;
    // mkdtemp writes the final name over the X characters, so the pattern must be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/tmp/zaph-dumps-XXXXXX";
    f.folder = mkdtemp(pattern);
    struct Side {
        uint16_t width, height;
        bool dumps;
    };
    // Each rejected case breaks one side while the other is a valid 8, so a check that looked at
    // one side only would fail here. The accepted cases are the two inclusive ends, 1 and 4096.
    const Side sides[] = {{0, 8, false}, {8, 0, false}, {4097, 8, false}, {8, 4097, false},
                          {1, 1, true},  {4096, 4096, true}};
    // Moving the start by one byte per case gives each a different 64-byte window and so its own
    // hash. With a shared hash, a later case would be counted as dumped because of an earlier one.
    uint16_t offset = 0;
    for (const Side &s : sides) {
        const uint64_t hash = f.manager.uploadTMEMRange(f.source(), ci4Tile(), f.cache, 1, offset++, 64, s.width,
                                                        s.height, 0);
        EXPECT_EQ(f.manager.dumpedHashes.count(hash), s.dumps ? 1u : 0u) << s.width << "x" << s.height;
    }
    // Both sides are in range, but an upload by hash brings no TMEM bytes, and it is not dumped.
    f.manager.uploadByHash(f.cache, 1, 8, 8, 0xABCDEF);
    EXPECT_EQ(f.manager.dumpedHashes.count(0xABCDEF), 0u);
    size_t files = 0;
    for (const auto &entry : fs::directory_iterator(f.folder)) {
        (void)entry;
        files++;
    }
    // 1 x 1 over an all-zero load has no length: ".tmem" and ".tile.json"; 4096 x 4096 adds the
    // load's two files.
    EXPECT_EQ(files, 6u);
    fs::remove_all(f.folder);
}

TEST(TextureManager, DumpRequestsApplyOnTheFlushingThread) {
    TextureManager manager;
    fs::path folder;
    manager.dumpedHashes = {1, 2};
    manager.requestDumpStart("/tmp/somewhere");
    EXPECT_TRUE(manager.dumpingRequested());
    // The request is visible at once through dumpingRequested(), but the folder and dumpedHashes
    // change only in applyDumpRequests().
    EXPECT_TRUE(folder.empty());
    EXPECT_EQ(manager.dumpedHashes.size(), 2u);
    manager.applyDumpRequests(folder);
    EXPECT_EQ(folder, fs::path("/tmp/somewhere"));
    EXPECT_TRUE(manager.dumpedHashes.empty());
    // A request is consumed when it is applied: the second apply finds nothing pending and must
    // not empty the set again.
    manager.dumpedHashes = {3};
    manager.applyDumpRequests(folder);
    EXPECT_EQ(manager.dumpedHashes.size(), 1u);
    manager.requestDumpStop();
    EXPECT_FALSE(manager.dumpingRequested());
    manager.applyDumpRequests(folder);
    EXPECT_TRUE(folder.empty());
    // Stopping clears the folder but keeps dumpedHashes; only a start empties it.
    EXPECT_EQ(manager.dumpedHashes.size(), 1u);
}

// A start whose folder dialog was cancelled: dumping stays off, dumpedHashes is emptied all the
// same, and the hashes known to the cache stay.
TEST(TextureManager, DumpStartWithoutFolderEmptiesDumpedHashes) {
    TextureManager manager;
    fs::path folder = "/tmp/earlier";
    manager.dumpedHashes = {1, 2};
    manager.uploadedHashes = {7, 8};
    // An empty path still counts as a pending start. Applying it replaces the earlier folder with
    // an empty one, as a stop would, but also empties dumpedHashes, which a stop does not.
    manager.requestDumpStart(fs::path());
    EXPECT_FALSE(manager.dumpingRequested());
    EXPECT_EQ(manager.dumpedHashes.size(), 2u);
    manager.applyDumpRequests(folder);
    EXPECT_TRUE(folder.empty());
    EXPECT_TRUE(manager.dumpedHashes.empty());
    EXPECT_EQ(manager.uploadedHashes, (std::set<uint64_t>{7, 8}));
}

} // namespace
} // namespace Zaph
