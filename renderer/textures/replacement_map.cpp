// The replacement pool: loaded textures with their reference counts, the idle list and the
// byte counters.
#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include "renderer/textures/replacement_map.h"
#include "renderer/textures/texture_map.h"

namespace Zaph {

// Keeps the account of loaded replacement textures in two maps that must stay in step: one from
// the key of pack index and path to the owning entry, one from the texture pointer back to that
// key. Textures move between referenced and idle as slots call addReference and releaseTexture,
// and evictIdle takes idle ones from the back of the list until cachedBytes fits maxBytes. Evicted
// and cleared textures are handed to the caller instead of being deleted here. The methods take no
// lock themselves.
ReplacementMap::ReplacementMap() = default;

// Defined here because the header only declares Texture, and the owning pointers need its full
// type to delete it.
ReplacementMap::~ReplacementMap() = default;

uint64_t ReplacementMap::pathKey(uint32_t fileSystemIndex, const std::string &relativePath) {
    XXH3_state_t state;
    XXH3_64bits_reset(&state);
    // Written byte by byte so that the key does not depend on the host's byte order: index 1 gives
    // 1, 0, 0, 0. The index also keeps equal paths in two packs apart.
    const uint8_t index[4] = {uint8_t(fileSystemIndex), uint8_t(fileSystemIndex >> 8), uint8_t(fileSystemIndex >> 16),
                              uint8_t(fileSystemIndex >> 24)};
    XXH3_64bits_update(&state, index, sizeof(index));
    XXH3_64bits_update(&state, relativePath.data(), relativePath.size());
    return XXH3_64bits_digest(&state);
}

void ReplacementMap::addLoadedTexture(Texture *texture, uint32_t fileSystemIndex, const std::string &relativePath,
                                      bool idle) {
    const uint64_t key = pathKey(fileSystemIndex, relativePath);
    LoadedEntry &entry = loadedTextures[key];
    if (entry.texture != nullptr) {
        // The same file recorded again: the earlier texture leaves the pool's accounting.
        if (entry.idle) idleTextures.erase(entry.idlePosition);
        if (entry.references > 0 || entry.preloaded) usedBytes -= entry.texture->memorySize;
        cachedBytes -= entry.texture->memorySize;
        textureEntries.erase(entry.texture.get());
        entry.texture.reset();
    }
    entry.fileSystemIndex = fileSystemIndex;
    entry.relativePath = relativePath;
    entry.texture.reset(texture);
    entry.references = 0;
    entry.idle = idle;
    entry.preloaded = !idle;
    if (idle) {
        idleTextures.push_front(texture);
        // The stored position lets the texture be unlinked later without searching the list. It
        // stays valid while other elements come and go, and has a meaning only while idle is set.
        entry.idlePosition = idleTextures.begin();
    }
    textureEntries[texture] = key;
    cachedBytes += texture->memorySize;
}

// Returns null for a file that is not loaded. The pool keeps ownership, and the lookup neither
// counts a reference nor changes the idle order.
Texture *ReplacementMap::getFromRelativePath(uint32_t fileSystemIndex, const std::string &relativePath) const {
    auto found = loadedTextures.find(pathKey(fileSystemIndex, relativePath));
    return found != loadedTextures.end() ? found->second.texture.get() : nullptr;
}

void ReplacementMap::addReference(Texture *texture) {
    auto key = textureEntries.find(texture);
    if (key == textureEntries.end()) return;
    LoadedEntry &entry = loadedTextures.at(key->second);
    if (entry.references == 0 && !entry.preloaded) {
        if (entry.idle) {
            idleTextures.erase(entry.idlePosition);
            entry.idle = false;
        }
        usedBytes += texture->memorySize;
    }
    entry.references++;
}

void ReplacementMap::releaseTexture(Texture *texture) {
    auto key = textureEntries.find(texture);
    if (key == textureEntries.end()) return;
    LoadedEntry &entry = loadedTextures.at(key->second);
    if (entry.references == 0) return;
    // The count before the decrement is compared, so 2 to 1 leaves the texture in use and 1 to 0
    // makes it idle.
    if (entry.references-- == 1 && !entry.preloaded) {
        idleTextures.push_front(texture);
        entry.idlePosition = idleTextures.begin();
        entry.idle = true;
        usedBytes -= texture->memorySize;
    }
}

void ReplacementMap::evictIdle(std::vector<Texture *> &evicted) {
    // With maxBytes 100, cachedBytes 150 and idle sizes 30, 40 and 20 from the back, the first two
    // go and 80 bytes remain. Referenced textures are not in the list, so the total can stay above
    // the limit.
    while (maxBytes < cachedBytes && !idleTextures.empty()) {
        Texture *texture = idleTextures.back();
        idleTextures.pop_back();
        auto key = textureEntries.find(texture);
        if (key == textureEntries.end()) continue;
        auto entry = loadedTextures.find(key->second);
        if (entry->second.fileSystemIndex < streamedPaths.size()) {
            streamedPaths[entry->second.fileSystemIndex].erase(entry->second.relativePath);
        }
        cachedBytes -= texture->memorySize;
        // Ownership must leave the entry before it is erased, or erasing it would delete the
        // texture.
        evicted.push_back(entry->second.texture.release());
        loadedTextures.erase(entry);
        textureEntries.erase(key);
    }
}

void ReplacementMap::clear(std::vector<Texture *> &evicted) {
    for (auto &[key, entry] : loadedTextures) {
        evicted.push_back(entry.texture.release());
    }
    for (auto &[path, lowMip] : lowMipTextures) {
        evicted.push_back(lowMip.texture.release());
    }
    loadedTextures.clear();
    textureEntries.clear();
    idleTextures.clear();
    lowMipTextures.clear();
    packs.clear();
    hashVersionsInUse.clear();
    pendingStreams.clear();
    // The per-pack tables go too, so that nothing answers from a pack that is no longer loaded.
    fileSystems.clear();
    resolvedPaths.clear();
    packHashVersions.clear();
    streamedPaths.clear();
    usedBytes = 0;
    cachedBytes = 0;
    singleDirectory = false;
    databaseEditable = true;
    database = ReplacementDatabase();
}

void ReplacementMap::removeUnusedEntries() {
    std::vector<ReplacementTexture> kept;
    for (const ReplacementTexture &t : database.textures) {
        bool used = !t.path.empty();
        // Without any pack table, an entry that has no path is dropped.
        if (!used && !resolvedPaths.empty()) {
            auto found = resolvedPaths[0].find(ReplacementDatabase::stringToHash(t.hashes.zaph));
            used = found != resolvedPaths[0].end() && !found->second.relativePath.empty();
        }
        if (used) kept.push_back(t);
    }
    database.textures = std::move(kept);
    // Dropping entries shifts those behind them, so the hash index is built again from the kept
    // list.
    database.buildHashMap();
}

} // namespace Zaph
