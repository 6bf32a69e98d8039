// The texture manager: turns the tiles a flush draws into texture hashes, hands each new hash to
// the texture cache once, forgets evicted hashes and writes texture dumps while dumping is on.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <set>
#include <vector>

#include "renderer/guest/rdram.h"
#include "renderer/textures/texture_map.h"

namespace Zaph {

struct LoadOperation;
class TextureCache;

// What the manager reads of the State: TMEM (4096 bytes), the RDP's load table (512 entries, one
// per TMEM word address; null reads as all-zero records), guest RDRAM and the dump folder
// (dumping is on while it is not empty).
struct TextureSource {
    const uint8_t *tmem = nullptr;
    const LoadOperation *loadTable = nullptr;
    RDRAM rdram;
    const std::filesystem::path *dumpFolder = nullptr;
};

class TextureManager {
public:
    static constexpr uint32_t LoadTableEntries = 512;

    // Hashes handed to the cache and not evicted since; hashes dumped since dumping last started.
    std::set<uint64_t> uploadedHashes;
    std::set<uint64_t> dumpedHashes;

    // A tile whose texels the display list loaded: the version-5 TMEM hash, queued with all of
    // TMEM and a decode when new; dumped while dumping is on.
    uint64_t uploadTMEM(const TextureSource &source, const LoadTile &loadTile, TextureCache &cache, uint64_t workloadId,
                        uint16_t width, uint16_t height, uint32_t tlut);
    // Raw TMEM bytes [offset, offset + size): the range hash, queued with all of TMEM and no decode;
    // dumped only when width and height both lie in [1, 4096].
    uint64_t uploadTMEMRange(const TextureSource &source, const LoadTile &loadTile, TextureCache &cache,
                             uint64_t workloadId, uint16_t offset, uint16_t size, uint16_t width, uint16_t height,
                             uint32_t tlut);
    // A tile that carries its hash: queued without bytes when new; never dumped.
    void uploadByHash(TextureCache &cache, uint64_t workloadId, uint16_t width, uint16_t height, uint64_t hash);
    // Forgets hashes the cache evicted, so that they are queued again when met again.
    void removeEvicted(const std::vector<uint64_t> &evictedHashes);
    // Writes the dump files of the hash unless it was dumped since dumping last started.
    void dumpTexture(uint64_t hash, const TextureSource &source, const LoadTile &loadTile, uint16_t width,
                     uint16_t height, uint32_t tlut);

    // Starting and stopping dumps from other threads: requests that the flushing thread applies
    // with applyDumpRequests at the start of its next flush (a start empties dumpedHashes there,
    // also one with an empty folder, which leaves dumping off). The starter creates the folder.
    void requestDumpStart(const std::filesystem::path &folder);
    void requestDumpStop();
    // Whether dumping is on once the pending requests are applied.
    bool dumpingRequested() const { return dumpingOn.load(std::memory_order_acquire); }
    // On the flushing thread: applies the last pending request to the dump folder.
    void applyDumpRequests(std::filesystem::path &dumpFolder);

private:
    enum class DumpRequest { None, Start, Stop };
    std::mutex requestMutex;
    DumpRequest pendingRequest = DumpRequest::None;
    std::filesystem::path pendingFolder;
    std::atomic<bool> dumpingOn{false};
};

} // namespace Zaph
