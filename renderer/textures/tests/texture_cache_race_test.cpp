// The cache's threads together (run under ThreadSanitizer in CI): a flushing thread queues, looks
// up and evicts 10 000 textures while the upload thread publishes them and a third thread sends
// dump requests, flips the replacement switch and copies the slot table. The upload thread runs
// over a device without a GPU.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <thread>

#include "renderer/pipeline/render_worker.h"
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

struct QuietDevice : tarnel::testing::RecordingDevice {
    std::unique_ptr<tarnel::RenderTexture> createTexture(const tarnel::RenderTextureDesc &) override {
        return std::make_unique<QuietTexture>();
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

} // namespace
} // namespace Zaph
