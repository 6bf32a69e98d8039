// The upload thread on the software Vulkan driver, validation layer on: batching in queue order,
// entries queued mid-iteration, hash-only entries, the RGBA32 decode against a CPU decoder of
// the console's texel formats, evicted textures kept until the last unlock, and the thread name.
#include <gtest/gtest.h>

#include <condition_variable>
#include <dirent.h>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include "renderer/textures/tests/gpu_cache_fixture.h"

namespace Zaph {
namespace {

using namespace tarnel;

// The console's texel formats read from TMEM (console byte order): rows `stride` bytes apart,
// odd rows with their two 32-bit halves swapped; 32-bit RGBA keeps red and green in the lower
// half and blue and alpha at the same offset in the upper half; palettes start at 0x800 with one
// 16-bit colour per 8 bytes.
struct CpuDecoder {
    const uint8_t *tmem;
    // The address and stride are in bytes, where the tile counts 8-byte words. The palette is the
    // upper four bits of a CI4 index, and a TLUT value other than 0xC000 selects 5551 colours.
    uint32_t fmt, siz, address, stride, tlut, palette;

    // TMEM is 4 KiB, so a read past its end wraps to the start: 0x1002 reads byte 2.
    uint8_t at(uint32_t a) const { return tmem[a & 0xFFF]; }
    // The top bits fill the low ones, so the range ends stay exact: 31 gives 248 | 7 = 255, and 16
    // gives 128 | 4 = 132.
    static uint8_t five(uint32_t v) { return uint8_t((v << 3) | (v >> 2)); }
    static std::array<uint8_t, 4> rgba5551(uint32_t v) {
        return {five(v >> 11), five((v >> 6) & 31), five((v >> 1) & 31), uint8_t((v & 1) ? 255 : 0)};
    }
    // The largest CI4 index, 255, reads 0x800 + 2040 = 0xFF8, still inside the 4 KiB.
    std::array<uint8_t, 4> paletteColor(uint32_t index) const {
        const uint32_t a = 0x800 + index * 8;
        const uint32_t v = (uint32_t(at(a)) << 8) | at(a + 1);
        // Here the high byte is the intensity, repeated over the three colour channels, and the
        // low byte is the alpha.
        if (tlut == 0xC000) return {uint8_t(v >> 8), uint8_t(v >> 8), uint8_t(v >> 8), uint8_t(v)};
        return rgba5551(v);
    }
    std::array<uint8_t, 4> texel(uint32_t x, uint32_t y) const {
        const uint32_t row = address + y * stride;
        // XOR with 4 exchanges the halves of an 8-byte word: byte 1 becomes 5 and byte 6 becomes
        // 2. It is applied to the whole address, which works because rows start at multiples of 8.
        const uint32_t swap = (y & 1) ? 4 : 0;
        if (siz == 3) { // RGBA32 over both halves
            const uint32_t a = row + x * 2;
            // Masking comes before adding 0x800, so each pair wraps inside its own half. With
            // address 0 and a stride of 32, texel 3 of row 1 has a = 38, swapped to 34: red and
            // green come from 34 and 35, blue and alpha from 0x822 and 0x823.
            return {at(((a) ^ swap) & 0x7FF), at(((a + 1) ^ swap) & 0x7FF), at(0x800 + (((a) ^ swap) & 0x7FF)),
                    at(0x800 + (((a + 1) ^ swap) & 0x7FF))};
        }
        if (siz == 2) { // RGBA16 5551
            const uint32_t a = row + x * 2;
            return rgba5551((uint32_t(at(a ^ swap)) << 8) | at((a + 1) ^ swap));
        }
        if (siz == 1) { // IA8: 4-bit intensity, 4-bit alpha
            const uint32_t v = at((row + x) ^ swap);
            // Times 17 repeats the four bits in both halves of the byte: 8 gives 136 and 15 gives
            // 255.
            const uint8_t i = uint8_t((v >> 4) * 17);
            return {i, i, i, uint8_t((v & 15) * 17)};
        }
        const uint32_t b = at((row + x / 2) ^ swap);
        // The even texel is in the high four bits. With palette 6, a value of 3 becomes index
        // 0x63, whose colour is at 0x800 + 0x318 = 0xB18.
        const uint32_t n = (x & 1) ? (b & 15) : (b >> 4);
        if (fmt == 2) return paletteColor((palette << 4) | n); // CI4
        return {uint8_t(n * 17), uint8_t(n * 17), uint8_t(n * 17), uint8_t(n * 17)}; // I4
    }
};

using TextureUploadTest = test::TextureCacheGpuTest;

// A fixed seed gives the same bytes on every run, so a mismatch can be reproduced.
std::vector<uint8_t> randomTMEM(uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> tmem(4096);
    for (uint8_t &b : tmem) b = uint8_t(random());
    return tmem;
}

// Holds the first iteration of the upload thread after it took its batch.
struct Gate {
    // Guards both flags, which the test and the upload thread share.
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool open = false;
    void hold() {
        std::unique_lock<std::mutex> lock(mutex);
        // Once released, the gate stays open, so later iterations pass without stopping.
        if (open) return;
        entered = true;
        changed.notify_all();
        changed.wait(lock, [this] { return open; });
    }
    void waitEntered() {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate covers the case where the hook ran first and its notification went out
        // before this wait began.
        changed.wait(lock, [this] { return entered; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
    }
};

TEST_F(TextureUploadTest, BatchesInQueueOrderAndWaitsForLateEntries) {
    Gate gate;
    cache->setUploadIterationHook([&] { gate.hold(); });
    const std::vector<uint8_t> tmem = randomTMEM(1);
    LoadTile tile;
    tile.siz = 2;
    tile.line = 2;
    // Iteration 1 takes the hash-only entry and is held; two uploads arrive meanwhile.
    cache->queueGPUUploadTMEM(100, 1, nullptr, 0, 16, 16, 0, LoadTile{}, false);
    // Without this wait the next two entries could join the first batch, and the iteration count
    // below would not be certain.
    gate.waitEntered();
    cache->queueGPUUploadTMEM(200, 2, tmem.data(), 4096, 8, 8, 0, tile, true);
    cache->queueGPUUploadTMEM(300, 2, tmem.data(), 4096, 8, 4, 0, tile, false);
    uint64_t iterationsAtReturn = 0;
    bool bothFound = false;
    // The wait has a thread of its own because the first iteration is still held: waiting here
    // would keep the release below from being reached.
    std::thread waiter([&] {
        cache->waitForUploads();
        iterationsAtReturn = cache->uploadIterations();
        uint32_t slot;
        bothFound = cache->useTexture(200, 3, slot) && cache->useTexture(300, 3, slot);
    });
    gate.release();
    waiter.join();
    // One iteration for the held entry and one for both late ones, which were queued before the
    // release.
    EXPECT_EQ(iterationsAtReturn, 2u);
    EXPECT_TRUE(bothFound);
    EXPECT_TRUE(cache->queuedUploads().empty());

    // 99 is none of the expected slots, so a lookup that left the variable alone would show. Slots
    // follow the queue order.
    uint32_t slot = 99;
    ASSERT_TRUE(cache->useTexture(100, 3, slot));
    EXPECT_EQ(slot, 0u);
    ASSERT_TRUE(cache->useTexture(200, 3, slot));
    EXPECT_EQ(slot, 1u);
    ASSERT_TRUE(cache->useTexture(300, 3, slot));
    EXPECT_EQ(slot, 2u);

    // The hash-only slot has a one-texel TMEM texture, no bytes and no decode.
    const Texture *hashOnly = cache->getTexture(0);
    ASSERT_NE(hashOnly, nullptr);
    EXPECT_NE(hashOnly->tmem, nullptr);
    EXPECT_EQ(hashOnly->texture, nullptr);
    EXPECT_TRUE(hashOnly->bytesTMEM.empty());
    EXPECT_EQ(hashOnly->format, RenderFormat::R8_UINT);
    const Texture *decoded = cache->getTexture(1);
    EXPECT_NE(decoded->texture, nullptr);
    EXPECT_EQ(decoded->format, RenderFormat::R8G8B8A8_UNORM);
    // All 4096 bytes are kept, though the 8 x 8 tile covers only 128 of them (8 rows of 16 bytes).
    EXPECT_EQ(decoded->bytesTMEM, tmem);
    EXPECT_EQ(decoded->creationWorkload, 2u);
    const Texture *raw = cache->getTexture(2);
    EXPECT_EQ(raw->texture, nullptr);
    EXPECT_EQ(raw->height, 4u);

    TextureSlotSnapshot snapshot;
    cache->copySlots(snapshot);
    EXPECT_EQ(snapshot.textures.size(), 3u);
    EXPECT_EQ(snapshot.globalVersion, 3u);
    EXPECT_TRUE(snapshot.replacementsEnabled);
}

TEST_F(TextureUploadTest, DecodeEqualsTheCpuDecoder) {
    struct Case {
        const char *name;
        uint8_t fmt, siz;
        uint16_t line, tmem;
        uint8_t palette;
        uint32_t width, height, tlut;
    };
    // Each line value is exactly one row: 20 RGBA16 texels are 40 bytes, or 5 words. RGBA32 counts
    // 2 bytes per texel, as each half of TMEM holds half a texel. Every case has odd rows, so the
    // swap is tested too.
    const Case cases[] = {
        {"RGBA16", 0, 2, 5, 3, 0, 20, 12, 0},      {"RGBA32", 0, 3, 4, 0, 0, 16, 16, 0},
        {"IA8", 3, 1, 3, 10, 0, 24, 13, 0},        {"I4", 4, 0, 2, 1, 0, 32, 9, 0},
        {"CI4 RGBA16 TLUT", 2, 0, 2, 0, 6, 32, 16, 0x8000},
    };
    uint64_t hash = 1;
    for (const Case &c : cases) {
        const std::vector<uint8_t> tmem = randomTMEM(uint32_t(hash) * 7);
        LoadTile tile;
        tile.fmt = c.fmt;
        tile.siz = c.siz;
        tile.line = c.line;
        tile.tmem = c.tmem;
        tile.palette = c.palette;
        cache->queueGPUUploadTMEM(hash, 1, tmem.data(), 4096, c.width, c.height, c.tlut, tile, true);
        cache->waitForUploads();
        uint32_t slot;
        ASSERT_TRUE(cache->useTexture(hash, 1, slot)) << c.name;
        Texture *texture = cache->getTexture(slot);
        ASSERT_NE(texture->texture, nullptr) << c.name;
        const std::vector<uint32_t> texels = download(*texture->texture, c.width, c.height);
        // Tile address and line are turned from 8-byte words into bytes.
        const CpuDecoder reference{tmem.data(), c.fmt, c.siz, uint32_t(c.tmem) * 8, uint32_t(c.line) * 8,
                                   c.tlut, c.palette};
        for (uint32_t y = 0; y < c.height; y++) {
            for (uint32_t x = 0; x < c.width; x++) {
                const auto expected = reference.texel(x, y);
                for (uint32_t k = 0; k < 4; k++) {
                    // The assertion ends the test at the first wrong channel instead of reporting
                    // every texel.
                    ASSERT_EQ(unorm8(texels[(y * c.width + x) * 4 + k]), expected[k])
                        << c.name << " texel " << x << "," << y << " channel " << k;
                }
            }
        }
        // A key of its own keeps a case from finding the texture of the one before, and it also
        // changes the random seed.
        hash++;
    }
}

TEST_F(TextureUploadTest, ZeroSidedDecodeMakesNoImage) {
    const std::vector<uint8_t> tmem = randomTMEM(3);
    // Decoding is asked for in both entries, so the missing image comes from the zero side, not
    // from the flag.
    cache->queueGPUUploadTMEM(7, 1, tmem.data(), 4096, 0, 8, 0, LoadTile{}, true);
    cache->queueGPUUploadTMEM(8, 1, tmem.data(), 4096, 8, 0, 0, LoadTile{}, true);
    cache->waitForUploads();
    for (uint64_t hash : {7, 8}) {
        uint32_t slot;
        ASSERT_TRUE(cache->useTexture(hash, 1, slot));
        EXPECT_EQ(cache->getTexture(slot)->texture, nullptr);
        EXPECT_NE(cache->getTexture(slot)->tmem, nullptr);
    }
}

TEST_F(TextureUploadTest, EvictedTexturesLiveUntilTheLastUnlock) {
    const std::vector<uint8_t> tmem = randomTMEM(4);
    cache->queueGPUUploadTMEM(9, 1, tmem.data(), 4096, 8, 8, 0, LoadTile{}, true);
    cache->waitForUploads();
    uint32_t slot;
    ASSERT_TRUE(cache->useTexture(9, 1, slot));
    Texture *texture = cache->getTexture(slot);
    // The lock is taken before the eviction, as a user of the raw pointer would do.
    cache->incrementLock();
    std::vector<uint64_t> evicted;
    ASSERT_TRUE(cache->evict(20, evicted));
    // The slot empties at once, while the texture itself moves to the evicted list and keeps its
    // image.
    EXPECT_EQ(cache->getTexture(slot), nullptr);
    {
        // The scope ends before the mutex is taken again below; a std::mutex must not be locked
        // twice by one thread.
        std::lock_guard<std::mutex> lock(cache->cacheMutex());
        ASSERT_EQ(cache->textureMap().evictedTextures.size(), 1u);
        EXPECT_EQ(cache->textureMap().evictedTextures[0], texture);
        EXPECT_NE(texture->texture, nullptr);
    }
    cache->decrementLock();
    std::lock_guard<std::mutex> lock(cache->cacheMutex());
    EXPECT_TRUE(cache->textureMap().evictedTextures.empty());
}

// Thread ids of the process named `name`.
std::set<std::string> threadsNamed(const std::string &name) {
    std::set<std::string> ids;
    if (DIR *tasks = opendir("/proc/self/task")) {
        while (dirent *entry = readdir(tasks)) {
            if (entry->d_name[0] == '.') continue;
            // The kernel ends the name with a newline, which getline drops. A thread that exits
            // during the scan leaves the text empty and does not match.
            std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
            std::string text;
            std::getline(comm, text);
            if (text == name) ids.insert(entry->d_name);
        }
        closedir(tasks);
    }
    return ids;
}

TEST_F(TextureUploadTest, OneThreadNamedZaphTexture) {
    // Threads the driver starts from the upload thread inherit its name and outlive the cache, so
    // the cache's own thread is the one that comes and goes with it.
    cache.reset();
    const std::set<std::string> before = threadsNamed("Zaph Texture");
    cache = std::make_unique<TextureCache>(direct.get(), copy.get(), 1, library.get());
    std::set<std::string> added;
    // The new thread may take its name only after the constructor returns, so the scan repeats,
    // with up to 5000 pauses of 1 ms.
    for (int i = 0; i < 5000 && added.empty(); i++) {
        for (const std::string &id : threadsNamed("Zaph Texture")) {
            if (before.count(id) == 0) added.insert(id);
        }
        if (added.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(added.size(), 1u);
    // Gives the thread one iteration of work before the cache is destroyed.
    cache->queueGPUUploadTMEM(1, 1, nullptr, 0, 1, 1, 0, LoadTile{}, false);
    cache->waitForUploads();
    cache.reset();
    const std::set<std::string> after = threadsNamed("Zaph Texture");
    // Only the ids that came with this cache must be gone; others may still carry the name.
    for (const std::string &id : added) EXPECT_EQ(after.count(id), 0u) << id;
}

} // namespace
} // namespace Zaph
