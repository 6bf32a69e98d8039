// The cache's threads together (run under ThreadSanitizer in CI): a flushing thread queues, looks
// up and evicts 10 000 textures while the upload thread publishes them and a third thread sends
// dump requests, flips the replacement switch and copies the slot table; packs loaded and
// unloaded from another thread while textures are uploaded, none of them left without its
// replacement. The upload thread runs over a device without a GPU.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "libzovi/src/zip/tests/tool_runner.h"
#include "renderer/framebuffers/render_worker.h"
#include "renderer/textures/replacement_database.h"
#include "renderer/textures/texture_cache.h"
#include "renderer/textures/texture_manager.h"
#include "rhi/testing/recording_device.h"

namespace Zaph {
namespace {

namespace fs = std::filesystem;

// Textures that record nothing, so that they can be deleted on any thread.
struct QuietTexture : tarnel::RenderTexture {
    std::unique_ptr<tarnel::RenderTextureView> createTextureView(const tarnel::RenderTextureViewDesc &) override {
        return nullptr;
    }
    void setName(const std::string &) override {}
};

struct QuietPool : tarnel::RenderPool {
    tarnel::RenderDevice *device;
    explicit QuietPool(tarnel::RenderDevice *d) : device(d) {}
    std::unique_ptr<tarnel::RenderBuffer> createBuffer(const tarnel::RenderBufferDesc &desc) override {
        return device->createBuffer(desc);
    }
    std::unique_ptr<tarnel::RenderTexture> createTexture(const tarnel::RenderTextureDesc &) override {
        return std::make_unique<QuietTexture>();
    }
};

// Queues whose command lists each record into a log of their own, so that lists recorded on two
// threads (the upload thread's and a pack load's) share nothing.
struct QuietQueue : tarnel::RenderCommandQueue {
    tarnel::RenderCommandListType type;
    std::unique_ptr<tarnel::RenderCommandQueue> inner;
    QuietQueue(tarnel::RenderCommandListType type, std::unique_ptr<tarnel::RenderCommandQueue> inner)
        : type(type), inner(std::move(inner)) {}
    std::unique_ptr<tarnel::RenderCommandList> createCommandList() override {
        tarnel::testing::RecordingDevice own;
        return own.createCommandQueue(type)->createCommandList();
    }
    std::unique_ptr<tarnel::RenderSwapChain> createSwapChain(const tarnel::RenderSwapChainDesc &desc) override {
        return inner->createSwapChain(desc);
    }
    void executeCommandLists(const tarnel::RenderCommandList *const *lists, uint32_t count,
                             tarnel::RenderCommandSemaphore *const *waits, uint32_t waitCount,
                             tarnel::RenderCommandSemaphore *const *signals, uint32_t signalCount,
                             tarnel::RenderCommandFence *fence) override {
        inner->executeCommandLists(lists, count, waits, waitCount, signals, signalCount, fence);
    }
    void waitForCommandFence(tarnel::RenderCommandFence *fence) override { inner->waitForCommandFence(fence); }
};

struct QuietDevice : tarnel::testing::RecordingDevice {
    std::unique_ptr<tarnel::RenderTexture> createTexture(const tarnel::RenderTextureDesc &) override {
        return std::make_unique<QuietTexture>();
    }
    std::unique_ptr<tarnel::RenderCommandQueue> createCommandQueue(tarnel::RenderCommandListType type) override {
        return std::make_unique<QuietQueue>(type, RecordingDevice::createCommandQueue(type));
    }
    std::unique_ptr<tarnel::RenderPool> createPool(const tarnel::RenderPoolDesc &) override {
        return std::make_unique<QuietPool>(this);
    }
};

TEST(TextureCacheThreads, FlushingUploadAndRequestThreadsTogether) {
    QuietDevice device;
    RenderWorker direct(&device, "Texture Direct", tarnel::RenderCommandListType::DIRECT);
    RenderWorker copy(&device, "Texture Copy", tarnel::RenderCommandListType::COPY);
    TextureCache cache(&direct, &copy, 1, nullptr);
    TextureManager manager;
    fs::path dumpFolder;
    char pattern[] = "/tmp/zaph-races-XXXXXX";
    const fs::path scratch = mkdtemp(pattern);
    // Dumps go to a path that is a file: every write fails at once.
    const fs::path blocker = scratch / "blocker";
    std::ofstream(blocker) << "x";

    std::atomic<bool> done{false};
    std::thread requests([&] {
        for (uint32_t i = 0; !done.load(); i++) {
            if (i % 2 == 0) {
                manager.requestDumpStart(blocker);
            } else {
                manager.requestDumpStop();
            }
            cache.setReplacementsEnabled(i % 3 != 0);
            TextureSlotSnapshot snapshot;
            cache.copySlots(snapshot);
            uint64_t used, cached, limit;
            cache.getPoolStatistics(used, cached, limit);
            std::this_thread::yield();
        }
    });

    std::vector<uint8_t> tmem(4096, 0x11);
    LoadTile tile;
    tile.siz = 2;
    tile.line = 1;
    std::vector<uint64_t> hashes;
    std::vector<uint64_t> evicted;
    uint64_t workload = 0;
    for (uint32_t i = 0; i < 10000; i++) {
        std::memcpy(tmem.data(), &i, sizeof(i));
        if (i % 25 == 0) {
            workload++;
            manager.applyDumpRequests(dumpFolder);
            cache.incrementLock();
            if (cache.evict(workload, evicted)) {
                manager.removeEvicted(evicted);
            }
            cache.decrementLock();
        }
        const TextureSource source{tmem.data(), nullptr, RDRAM(), &dumpFolder};
        hashes.push_back(manager.uploadTMEM(source, tile, cache, workload, 4, 2, 0));
        uint32_t slot;
        Float2 scale;
        Float3 dimensions;
        bool replacement, mipmaps, half;
        if (cache.useTexture(hashes[i / 2], workload, slot, scale, dimensions, replacement, mipmaps, half)) {
            const Texture *texture = cache.getTexture(slot);
            EXPECT_TRUE(texture != nullptr && texture->width == 4);
        }
    }
    cache.waitForUploads();
    done = true;
    requests.join();

    // What the manager believes is uploaded is exactly what the cache finds.
    uint32_t slot;
    for (uint64_t hash : manager.uploadedHashes) {
        EXPECT_TRUE(cache.useTexture(hash, workload, slot)) << hash;
    }
    EXPECT_GT(cache.uploadIterations(), 0u);
    fs::remove_all(scratch);
}


// A cache over the quiet device, the texture manager, and a folder pack naming the first `count`
// textures of `image` (one 8x8 PNG for all, with the operation given: Stall by default).
struct PackedCache {
    QuietDevice device;
    RenderWorker direct{&device, "Texture Direct", tarnel::RenderCommandListType::DIRECT};
    RenderWorker copy{&device, "Texture Copy", tarnel::RenderCommandListType::COPY};
    TextureCache cache{&direct, &copy, 1, nullptr};
    TextureManager manager;
    LoadTile tile;
    std::vector<uint8_t> tmem = std::vector<uint8_t>(4096, 0x5A);
    fs::path scratch;
    fs::path pack;

    explicit PackedCache(uint32_t count, const std::string &operation = "stall") {
        tile.siz = 2;
        tile.line = 1;
        char pattern[] = "/tmp/zaph-pack-races-XXXXXX";
        scratch = mkdtemp(pattern);
        pack = scratch / "pack";
        fs::create_directories(pack);
        EXPECT_TRUE(zovi::zip::testing::run_tool({"convert", "-size", "8x8", "xc:#336699", "PNG32:t.png"}, pack));
        std::string entries;
        for (uint32_t i = 0; i < count; i++) {
            entries += std::string(i ? ", " : "") + "{\"path\": \"t.png\", \"hashes\": {\"zaph\": \"" +
                       ReplacementDatabase::hashToString(hashOf(i)) + "\"}, \"operation\": \"" + operation + "\"}";
        }
        std::ofstream(pack / "zaph.json") << "{\"configuration\": {\"configurationVersion\": 3, \"hashVersion\": 5}, "
                                             "\"textures\": [" << entries << "]}";
    }
    ~PackedCache() { fs::remove_all(scratch); }
    void image(uint32_t i) { std::memcpy(tmem.data(), &i, sizeof(i)); }
    uint64_t hashOf(uint32_t i) {
        image(i);
        return TextureCache::hashTMEM(tmem.data(), tile, 4, 2, 0, TextureCache::CurrentHashVersion);
    }
    uint64_t upload(uint32_t i, uint64_t workload) {
        image(i);
        const TextureSource source{tmem.data(), nullptr, RDRAM(), nullptr};
        return manager.uploadTMEM(source, tile, cache, workload, 4, 2, 0);
    }
    bool replaced(uint64_t hash) {
        uint32_t slot;
        Float2 scale;
        Float3 dimensions;
        bool replacement = false, mipmaps, half;
        return cache.useTexture(hash, 0, slot, scale, dimensions, replacement, mipmaps, half) && replacement;
    }
    // Waits (a bounded time) until every hash shows its replacement.
    bool allReplaced(const std::vector<uint64_t> &hashes) {
        for (int k = 0; k < 5000; k++) {
            bool all = true;
            for (uint64_t hash : hashes) all = all && replaced(hash);
            if (all) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
};

// Each load of a pack whose file is preloaded returns once the stream thread has taken it (the
// stream hook counts what it takes), while another thread uploads and looks textures up.
TEST(TextureCacheThreads, LoadingAPackReturnsOnceTheStreamThreadTookItsPreloads) {
    PackedCache c(4, "preload");
    std::atomic<int> taken{0};
    c.cache.setStreamHook([&](const StreamRequest &request) {
        if (request.preload) taken++;
    });
    std::atomic<bool> done{false};
    std::thread uploader([&] {
        for (uint64_t workload = 1; !done.load(); workload++) {
            c.replaced(c.upload(uint32_t(workload % 4), workload));
        }
    });
    // The uploader is stopped however the test ends.
    struct Stop {
        std::atomic<bool> &done;
        std::thread &thread;
        ~Stop() {
            done = true;
            thread.join();
        }
    } stop{done, uploader};
    int perLoad = 0;
    for (int k = 0; k < 40; k++) {
        ASSERT_TRUE(c.cache.loadReplacementPack({c.pack, ""}));
        if (k == 0) {
            perLoad = taken.load();
            ASSERT_GE(perLoad, 1);
        }
        ASSERT_EQ(taken.load(), (k + 1) * perLoad) << "load " << k;
        c.cache.clearReplacements();
    }
}

// A pack loaded while the upload thread holds a batch (between taking it and publishing its
// slots): the batch's textures are answered from the new pack.
TEST(TextureCacheThreads, APackLoadedDuringABatchReplacesItsTextures) {
    PackedCache c(1);
    std::atomic<bool> loaded{false};
    c.cache.setUploadIterationHook([&] {
        if (!loaded.exchange(true)) {
            EXPECT_TRUE(c.cache.loadReplacementPack({c.pack, ""}));
        }
    });
    const uint64_t hash = c.upload(0, 1);
    ASSERT_EQ(hash, c.hashOf(0));
    c.cache.waitForUploads();
    ASSERT_TRUE(loaded.load());
    EXPECT_TRUE(c.allReplaced({hash}));
}

// Loads and unloads from a second thread while the flushing thread uploads, looks up and evicts
// the pack's textures over and over; once the last load has returned, every texture it names
// shows its replacement.
TEST(TextureCacheThreads, PacksLoadedAndUnloadedWhileUploadingLeaveNoTextureUnanswered) {
    constexpr uint32_t count = 8;
    PackedCache c(count);
    // The upload thread lingers over each batch it has taken, as over a large one.
    c.cache.setUploadIterationHook([] { std::this_thread::sleep_for(std::chrono::microseconds(300)); });
    std::atomic<bool> done{false};
    std::atomic<int> loads{0};
    std::thread loader([&] {
        for (int k = 0; k < 40; k++) {
            EXPECT_TRUE(c.cache.loadReplacementPack({c.pack, ""}));
            loads++;
            std::this_thread::yield();
            if (k + 1 < 40) c.cache.clearReplacements();
        }
        done = true;
    });
    std::vector<uint64_t> hashes;
    std::vector<uint64_t> evicted;
    uint64_t workload = 1;
    for (uint32_t round = 0; !done.load() || round < 4; round++) {
        for (uint32_t i = 0; i < count; i++) {
            const uint64_t hash = c.upload(i, workload);
            if (round == 0) hashes.push_back(hash);
            c.replaced(hash);
        }
        {
            // Every slot goes, so the next round queues the textures again.
            workload += 200;
            c.cache.waitForUploads();
            c.cache.incrementLock();
            if (c.cache.evict(workload, evicted)) c.manager.removeEvicted(evicted);
            c.cache.decrementLock();
        }
    }
    loader.join();
    EXPECT_EQ(loads.load(), 40);
    // The textures of the last rounds, queued before or during the last load.
    for (uint32_t i = 0; i < count; i++) c.upload(i, workload);
    c.cache.waitForUploads();
    EXPECT_TRUE(c.allReplaced(hashes));
}

} // namespace
} // namespace Zaph
