// The texture record and the slot table of the texture cache: hash lookup, least-recently-used
// eviction by workload age and the replacement installed on each slot.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "renderer/guest/tile.h"
#include "renderer/math/vector.h"
#include "renderer/textures/replacement_map.h"
#include "rhi/render_interface.h"

namespace Zaph {

// The tile record of a TMEM load (fmt, siz, line, tmem, palette and the rest, 22 bytes).
using LoadTile = TileDescriptor;

// One GPU texture of the cache.
struct Texture {
    uint64_t creationWorkload = 0;
    // The sampled texture (RGBA32 decode or a replacement file); null for an undecoded TMEM upload.
    std::unique_ptr<tarnel::RenderTexture> texture;
    // The raw TMEM bytes as a one-dimensional R8_UINT texture; null for textures made from files.
    std::unique_ptr<tarnel::RenderTexture> tmem;
    tarnel::RenderFormat format = tarnel::RenderFormat::UNKNOWN;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t tlut = 0;
    LoadTile loadTile;
    uint32_t mipmaps = 0;
    uint64_t memorySize = 0;
    std::vector<uint8_t> bytesTMEM;
    bool decodeTMEM = false;

    Texture() = default;
    ~Texture();

    // Creates the texture from a DDS file and records its upload on the command list (the
    // caller submits it, keeps the upload buffer until then and makes the texture shader-read).
    // With a pool the upload buffer is made in it while poolMutex is held.
    bool setDDS(tarnel::RenderDevice *device, tarnel::RenderCommandList *commandList, const uint8_t *bytes, size_t size,
                std::unique_ptr<tarnel::RenderBuffer> &uploadBuffer, tarnel::RenderPool *pool = nullptr,
                std::mutex *poolMutex = nullptr);
    // The same from 8-bit RGBA rows.
    void setRGBA32(tarnel::RenderDevice *device, tarnel::RenderCommandList *commandList, const uint8_t *pixels,
                   size_t byteCount, uint32_t width, uint32_t height, uint32_t rowPitch,
                   std::unique_ptr<tarnel::RenderBuffer> &uploadBuffer, tarnel::RenderPool *pool = nullptr,
                   std::mutex *poolMutex = nullptr);
    Texture(const Texture &) = delete;
    Texture &operator=(const Texture &) = delete;
};

// The slot table. Every access happens under the cache mutex. Slot arrays grow together and
// never shrink; textures are owned by their slot, the evicted list or the replacement pool.
class TextureMap {
public:
    struct LRUEntry {
        uint32_t slot;
        uint64_t lastUseWorkload;
    };

    std::unordered_map<uint64_t, uint32_t> hashMap;
    std::vector<Texture *> textures;
    std::vector<Float3> textureDimensions;
    std::vector<Texture *> replacements;
    std::vector<Float3> replacementDimensions;
    std::vector<bool> shiftedByHalf;
    std::vector<bool> ownedReplacement;
    std::vector<Float2> textureScales;
    std::vector<uint64_t> hashes;
    std::vector<uint32_t> freeSlots;
    std::vector<uint32_t> versions;
    std::vector<uint64_t> creationWorkloads;
    uint32_t globalVersion = 0;
    std::list<LRUEntry> lruList;
    std::vector<std::list<LRUEntry>::iterator> lruIterators;
    std::vector<Texture *> evictedTextures;
    ReplacementMap replacementMap;
    bool replacementsEnabled = true;

    TextureMap() = default;
    // Deletes every slot texture and every evicted texture.
    ~TextureMap();
    TextureMap(const TextureMap &) = delete;
    TextureMap &operator=(const TextureMap &) = delete;

    // Gives the texture a slot (a freed one last-in first-out, else a new one). A hash that
    // already has a slot keeps it: the old texture moves to the evicted list.
    void add(uint64_t hash, uint64_t creationWorkload, Texture *texture);
    // Finds the hash's slot and marks it used by the workload; false (slot 0) when absent.
    bool get(uint64_t hash, uint64_t workloadId, uint32_t &slot, Float2 &scale, Float3 &dimensions,
             bool &hasReplacement, bool &hasMipmaps, bool &shiftedByHalfOut);
    // Frees the slots idle for at least their lifetime (clamped to [8, 128] workloads); their
    // hashes go to `evictedHashes`. True when something was evicted.
    bool evict(uint64_t workloadId, std::vector<uint64_t> &evictedHashes);
    // Installs a replacement on the hash's slot (nothing when the hash has none).
    void replace(uint64_t hash, Texture *replacement, bool shiftedByHalfFlag, bool owned);
    // Deletes the evicted textures.
    void deleteEvicted();

    size_t slotCount() const { return textures.size(); }
};

} // namespace Zaph
