// The GPU texture cache: the upload queue that the texture manager fills, the "Zaph Texture"
// thread that turns queued TMEM images into GPU textures, the slot table that draw calls look
// textures up in, the lock count that keeps evicted textures alive, and the TMEM hash.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "renderer/textures/texture_map.h"

namespace Zaph {

class RenderWorker;
class ShaderLibrary;

// One entry of the upload queue.
struct TextureUpload {
    uint64_t hash = 0;
    uint64_t creationWorkload = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t tlut = 0;
    LoadTile loadTile;
    // The TMEM image (4096 bytes), or empty for an entry that only carries its hash.
    std::vector<uint8_t> bytes;
    bool decodeTMEM = false;
};

// What the framebuffer renderer copies of the slot table, in one critical section.
struct TextureSlotSnapshot {
    std::vector<Texture *> textures;
    std::vector<Texture *> replacements;
    std::vector<uint32_t> versions;
    std::vector<uint32_t> freeSlots;
    uint32_t globalVersion = 0;
    bool replacementsEnabled = true;
};

class TextureCache {
public:
    // The hash version that uploads use and dump names carry.
    static constexpr uint32_t CurrentHashVersion = 5;
    static constexpr uint32_t TMEMBytes = 4096;

    // The workers run the uploads ("Texture Direct" on a direct queue, "Texture Copy" on a copy
    // queue); the shader library provides the TMEM decoding pipeline. Without workers the cache
    // keeps its queue and slot table but runs no upload thread (nothing is ever uploaded).
    TextureCache(RenderWorker *directWorker, RenderWorker *copyWorker, uint32_t streamThreadCount,
                 const ShaderLibrary *shaderLibrary);
    ~TextureCache();
    TextureCache(const TextureCache &) = delete;
    TextureCache &operator=(const TextureCache &) = delete;

    // Queues a texture; `bytes` (when not null and byteCount > 0) is copied.
    void queueGPUUploadTMEM(uint64_t hash, uint64_t creationWorkload, const uint8_t *bytes, int32_t byteCount,
                            uint32_t width, uint32_t height, uint32_t tlut, const LoadTile &loadTile, bool decodeTMEM);
    // Blocks until the upload queue is empty (returns at once without an upload thread).
    void waitForUploads();

    bool useTexture(uint64_t hash, uint64_t workloadId, uint32_t &slot);
    bool useTexture(uint64_t hash, uint64_t workloadId, uint32_t &slot, Float2 &scale, Float3 &dimensions,
                    bool &hasReplacement, bool &hasMipmaps, bool &shiftedByHalf);
    // The texture of a slot returned by useTexture (null for a free slot).
    Texture *getTexture(uint32_t slot);
    bool evict(uint64_t workloadId, std::vector<uint64_t> &evictedHashes);
    // Held around GPU work that reads the slot table; the last decrement deletes the evicted
    // textures.
    void incrementLock();
    void decrementLock();

    void getPoolStatistics(uint64_t &used, uint64_t &cached, uint64_t &limit);
    void setPoolLimit(uint64_t bytes);
    // Microseconds per streamed replacement file (0 before the first).
    uint64_t averageStreamTime();
    // Whether a loaded texture pack names a replacement for the hash.
    bool containsHash(uint64_t hash);
    uint32_t streamThreadCount() const;

    // Lookups report replacements only while this is on (toggled by the application).
    void setReplacementsEnabled(bool enabled);
    bool replacementsEnabled();

    // Copies the slot arrays, globalVersion and replacementsEnabled under the cache mutex.
    void copySlots(TextureSlotSnapshot &snapshot);
    // The cache mutex (taken before the upload and stream mutexes by any thread needing both).
    std::mutex &cacheMutex();
    // The slot table; only with cacheMutex() held.
    TextureMap &textureMap();

    // The versioned TMEM hash (version 0 to 5), XXH3-64 over the texels, the palette entries and
    // the parameters. Reads nothing outside the 4096 bytes at `tmem`.
    static uint64_t hashTMEM(const uint8_t *tmem, const LoadTile &loadTile, uint16_t width, uint16_t height,
                             uint32_t tlut, uint32_t version);
    // XXH3-64 over the TMEM bytes of [offset, offset + size) that lie inside TMEM, then offset and
    // size (two little-endian bytes each).
    static uint64_t hashTMEMRange(const uint8_t *tmem, uint16_t offset, uint16_t size);

    // A texture from the bytes of a DDS or PNG file, its upload recorded on the command list
    // (Texture::setDDS); null for any other file or one that cannot be decoded.
    static std::unique_ptr<Texture> loadTextureFromBytes(tarnel::RenderDevice *device,
                                                         tarnel::RenderCommandList *commandList, const uint8_t *bytes,
                                                         size_t size, std::unique_ptr<tarnel::RenderBuffer> &uploadBuffer,
                                                         tarnel::RenderPool *pool = nullptr,
                                                         std::mutex *poolMutex = nullptr);

    // Test seams: a copy of the upload queue; a hook the upload thread calls after it has taken
    // a batch (before any GPU work); the number of finished iterations.
    std::vector<TextureUpload> queuedUploads();
    void setUploadIterationHook(std::function<void()> hook);
    uint64_t uploadIterations();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace Zaph
