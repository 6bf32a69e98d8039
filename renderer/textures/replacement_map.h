// The pool of replacement textures that texture packs load, inside the slot table: which pack
// file each came from, how many slots use it, the idle list trimmed to the pool limit, the packs'
// low-mip textures and per-pack tables, and the editable database.
#pragma once

#include <cstdint>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "renderer/textures/file_system.h"
#include "renderer/textures/replacement_database.h"

namespace Zaph {

struct Texture;

class ReplacementMap {
public:
    struct LoadedEntry {
        uint32_t fileSystemIndex = 0;
        std::string relativePath;
        std::unique_ptr<Texture> texture;
        uint32_t references = 0;
        std::list<Texture *>::iterator idlePosition;
        bool idle = false;
        // Recorded as not idle (a preloaded file): its bytes stay counted as used and it never
        // goes idle, whatever the references of the slots that show it.
        bool preloaded = false;
    };
    struct LowMipTexture {
        std::unique_ptr<Texture> texture;
        bool transitioned = false;
    };
    struct Pack {
        std::filesystem::path path;
        std::string baseFolder;
    };

    std::unordered_map<uint64_t, LoadedEntry> loadedTextures;
    std::unordered_map<const Texture *, uint64_t> textureEntries;
    std::list<Texture *> idleTextures;
    std::vector<uint32_t> hashVersionsInUse;
    std::unordered_map<std::string, LowMipTexture> lowMipTextures;
    // Shared with the stream requests that read them, so that a reload never pulls a pack from
    // under a stream thread.
    std::vector<std::shared_ptr<FileSystem>> fileSystems;
    std::vector<ReplacementResolvedMap> resolvedPaths;
    std::vector<uint32_t> packHashVersions;
    std::vector<std::set<std::string>> streamedPaths;
    std::vector<std::multimap<std::string, ReplacementResolvedPath>> pendingStreams;
    std::vector<Pack> packs;
    uint64_t usedBytes = 0;
    uint64_t cachedBytes = 0;
    uint64_t maxBytes = 0;
    ReplacementDatabase database;
    bool singleDirectory = false;
    // False when the single folder's "zaph.json" exists but could not be used: editing it would
    // write the default database over the author's file.
    bool databaseEditable = true;

    ReplacementMap();
    ~ReplacementMap();
    ReplacementMap(const ReplacementMap &) = delete;
    ReplacementMap &operator=(const ReplacementMap &) = delete;

    // XXH3-64 of the index (4 bytes, little-endian) followed by the path's bytes.
    static uint64_t pathKey(uint32_t fileSystemIndex, const std::string &relativePath);
    // Takes ownership of the texture as the loaded file of (index, path).
    void addLoadedTexture(Texture *texture, uint32_t fileSystemIndex, const std::string &relativePath, bool idle);
    Texture *getFromRelativePath(uint32_t fileSystemIndex, const std::string &relativePath) const;
    // A slot takes or drops its counted reference on a loaded replacement.
    void addReference(Texture *texture);
    void releaseTexture(Texture *texture);
    // Moves the idle textures released longest ago to `evicted` (deleted later under the cache's
    // lock count) while the loaded textures exceed the limit.
    void evictIdle(std::vector<Texture *> &evicted);
    // Moves every loaded and low-mip texture to `evicted` and forgets the packs and their tables;
    // the limit stays.
    void clear(std::vector<Texture *> &evicted);
    // Keeps the database entries with a path or whose hash resolved to a file in the first pack.
    void removeUnusedEntries();
};

} // namespace Zaph
