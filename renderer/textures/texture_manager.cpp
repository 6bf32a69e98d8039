// The texture manager's uploads and its dump requests.
#include "renderer/textures/texture_manager.h"

#include "renderer/textures/texture_cache.h"

namespace Zaph {

// The insert into uploadedHashes does both the lookup and the marking: its second value is true
// only for a hash not yet in the set, so drawing the same contents again queues nothing until
// removeEvicted drops the hash.
uint64_t TextureManager::uploadTMEM(const TextureSource &source, const LoadTile &loadTile, TextureCache &cache,
                                    uint64_t workloadId, uint16_t width, uint16_t height, uint32_t tlut) {
    const uint64_t hash =
        TextureCache::hashTMEM(source.tmem, loadTile, width, height, tlut, TextureCache::CurrentHashVersion);
    if (uploadedHashes.insert(hash).second) {
        cache.queueGPUUploadTMEM(hash, workloadId, source.tmem, TextureCache::TMEMBytes, width, height, tlut, loadTile,
                                 true);
    }
    // Tested apart from the insert, so a texture uploaded before dumping began is still dumped
    // when it is drawn again.
    if (source.dumpFolder != nullptr && !source.dumpFolder->empty()) {
        dumpTexture(hash, source, loadTile, width, height, tlut);
    }
    return hash;
}

uint64_t TextureManager::uploadTMEMRange(const TextureSource &source, const LoadTile &loadTile, TextureCache &cache,
                                         uint64_t workloadId, uint16_t offset, uint16_t size, uint16_t width,
                                         uint16_t height, uint32_t tlut) {
    const uint64_t hash = TextureCache::hashTMEMRange(source.tmem, offset, size);
    if (uploadedHashes.insert(hash).second) {
        // The raw bytes are queued with a blank tile and tlut 0 because nothing is decoded; the
        // dump below gets the caller's real tile and tlut.
        cache.queueGPUUploadTMEM(hash, workloadId, source.tmem, TextureCache::TMEMBytes, width, height, 0, LoadTile{},
                                 false);
    }
    // A width of 0 or 5000 rules out the dump only; the upload above has been queued and the hash
    // is still returned.
    const bool dumpable = width >= 1 && width <= 4096 && height >= 1 && height <= 4096;
    if (dumpable && source.dumpFolder != nullptr && !source.dumpFolder->empty()) {
        dumpTexture(hash, source, loadTile, width, height, tlut);
    }
    return hash;
}

void TextureManager::uploadByHash(TextureCache &cache, uint64_t workloadId, uint16_t width, uint16_t height,
                                  uint64_t hash) {
    if (uploadedHashes.insert(hash).second) {
        cache.queueGPUUploadTMEM(hash, workloadId, nullptr, 0, width, height, 0, LoadTile{}, false);
    }
}

void TextureManager::removeEvicted(const std::vector<uint64_t> &evictedHashes) {
    // Without this a hash met again would fail the insert in the upload methods and never reach
    // the cache a second time. Erasing a hash that is not in the set does nothing.
    for (uint64_t hash : evictedHashes) {
        uploadedHashes.erase(hash);
    }
}

void TextureManager::requestDumpStart(const std::filesystem::path &folder) {
    std::lock_guard<std::mutex> lock(requestMutex);
    // A start without a folder (a cancelled folder dialog) leaves dumping off but still empties
    // dumpedHashes, as every start does.
    pendingRequest = DumpRequest::Start;
    pendingFolder = folder;
    // Set at the request, ahead of applyDumpRequests, so dumpingRequested answers for the state to
    // come while the flush still works with its old folder.
    dumpingOn.store(!folder.empty(), std::memory_order_release);
}

void TextureManager::requestDumpStop() {
    std::lock_guard<std::mutex> lock(requestMutex);
    // There is one pending request, not a queue: a stop made before the next flush replaces a
    // waiting start, and dumpedHashes is then left as it was.
    pendingRequest = DumpRequest::Stop;
    pendingFolder.clear();
    dumpingOn.store(false, std::memory_order_release);
}

void TextureManager::applyDumpRequests(std::filesystem::path &dumpFolder) {
    std::lock_guard<std::mutex> lock(requestMutex);
    switch (pendingRequest) {
    case DumpRequest::Start:
        // Cleared here and not in requestDumpStart, because the upload methods use the set without
        // holding requestMutex.
        dumpedHashes.clear();
        dumpFolder = pendingFolder;
        break;
    case DumpRequest::Stop: dumpFolder.clear(); break;
    case DumpRequest::None: break;
    }
    // Reset so that a start is applied once; otherwise each flush would empty dumpedHashes and the
    // same textures would be dumped again.
    pendingRequest = DumpRequest::None;
}

} // namespace Zaph
