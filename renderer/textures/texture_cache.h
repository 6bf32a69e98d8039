// The GPU texture cache: the upload queue that the texture manager fills, the "Zaph Texture"
// thread that turns queued TMEM images into GPU textures, the slot table that draw calls look
// textures up in, the lock count that keeps evicted textures alive, and the TMEM hash.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "renderer/textures/texture_file.h"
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

// A texture pack as callers name it: a zip archive or a folder, and for archives the folder
// inside that holds the pack (empty for the whole archive).
using TexturePack = ReplacementMap::Pack;

// One file for the stream threads. The pack generation ties it to the packs it was made for;
// the file system is shared so that it outlives a reload.
struct StreamRequest {
    uint32_t fileSystemIndex = 0;
    std::string relativePath;
    bool preload = false;
    uint64_t generation = 0;
    std::shared_ptr<FileSystem> fileSystem;
    // The most texels the file may decode to (replacementTexelLimit of the texture it is for).
    uint64_t maxTexels = MaxReplacementTexels;
};

// One streamed file, ready for the upload thread.
struct StreamResult {
    std::unique_ptr<Texture> texture;
    uint32_t fileSystemIndex = 0;
    std::string relativePath;
    bool preload = false;
    uint64_t generation = 0;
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

    // Replaces the active packs (later packs take precedence); false when one cannot be opened,
    // and then no pack is used.
    bool loadReplacements(const std::vector<TexturePack> &packs);
    bool loadReplacementPack(const TexturePack &pack);
    // Removes every pack and every installed replacement.
    void clearReplacements();
    // With the cache mutex held: appends the request of the first pack (from the last) that
    // replaces the texture, under each pack's hash version.
    void findReplacement(uint64_t hash, uint32_t width, uint32_t height, uint32_t tlut, const LoadTile &loadTile,
                         const std::vector<uint8_t> &bytes, bool decodeTMEM,
                         std::vector<ReplacementResolvedPath> &requests, std::optional<uint64_t> onlyHash);
    // With the cache mutex held: looks every slot up again and hands the requests to the upload
    // thread.
    void refreshReplacements(bool clearPending, std::optional<uint64_t> onlyHash);
    // Editing the single folder pack (every edit is ignored, false where a result is given, unless
    // exactly one folder pack with a usable database is loaded). A texture shows the pack file
    // at the relative path:
    bool addReplacement(uint64_t hash, const std::string &relativePath, ReplacementShift shift);
    void setReplacementOperation(uint64_t hash, ReplacementOperation operation);
    void setReplacementShift(uint64_t hash, ReplacementShift shift);
    void setDefaultOperation(ReplacementOperation operation);
    void setDefaultShift(ReplacementShift shift);
    // Drops the database entries without a path whose hash resolves to no file.
    void removeUnusedReplacements();
    // Writes the database to the pack's "zaph.json", keeping the previous one as "zaph.json.old".
    bool saveReplacementDatabase();
    // With the cache mutex held: stores the entry and re-resolves its installed replacement.
    void updateReplacement(uint64_t hash, const ReplacementTexture &texture);

    // Waits until the stream threads have taken and finished every queued request, optionally
    // dropping the queued requests first.
    void waitForStreamThreads(bool clearQueue);
    // Test seam: called by a stream thread with each request it takes, before reading it.
    void setStreamHook(std::function<void(const StreamRequest &)> hook);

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
    // (Texture::setDDS); null for any other file, one that cannot be decoded, or one whose first
    // mip has more than maxTexels texels (refused from its header, with one line).
    static std::unique_ptr<Texture> loadTextureFromBytes(tarnel::RenderDevice *device,
                                                         tarnel::RenderCommandList *commandList, const uint8_t *bytes,
                                                         size_t size, std::unique_ptr<tarnel::RenderBuffer> &uploadBuffer,
                                                         tarnel::RenderPool *pool = nullptr,
                                                         std::mutex *poolMutex = nullptr,
                                                         uint64_t maxTexels = MaxReplacementTexels);

    // Test seams: a copy of the upload queue; a hook the upload thread calls after it has taken
    // a batch (before any GPU work); the number of finished iterations.
    std::vector<TextureUpload> queuedUploads();
    void setUploadIterationHook(std::function<void()> hook);
    uint64_t uploadIterations();

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};

} // namespace Zaph
