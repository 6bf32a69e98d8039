// The texture cache's replacement packs: finding a texture's replacement, loading the packs with
// their databases and preloads, the editor's changes and saving the database.
#include "renderer/textures/texture_cache.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "platform/file_sync.h"
#include "renderer/textures/low_mip_cache.h"
#include "renderer/textures/texture_cache_impl.h"
#include "renderer/textures/texture_file.h"

namespace Zaph {

// Links game textures to files of the loaded packs and keeps that link current while packs are
// loaded, cleared or edited. Loading first clears the old packs, then opens every file system,
// reads databases and low mip caches, queues the preloads and looks all slots up again; the edits
// change one database and repeat the look-up. Look-ups only append requests, which the upload
// thread turns into installed textures. The replacement map is guarded by the cache mutex, which
// is taken before the upload or stream mutex and never while waiting for the upload queue.
void TextureCache::findReplacement(uint64_t hash, uint32_t width, uint32_t height, uint32_t tlut,
                                   const LoadTile &loadTile, const std::vector<uint8_t> &bytes, bool decodeTMEM,
                                   std::vector<ReplacementResolvedPath> &requests, std::optional<uint64_t> onlyHash) {
    const ReplacementMap &pool = impl->textureMap.replacementMap;
    uint64_t versionHashes[CurrentHashVersion + 1] = {};
    // Each hash version in use is computed once, however many packs share it. With versions 3 and
    // 5 in use and a full TMEM image, slot 3 gets a fresh hashTMEM result and slot 5 gets the
    // given hash, which already is version 5. Without the image, or for a texture not decoded from
    // TMEM, the given hash serves every version.
    for (uint32_t v : pool.hashVersionsInUse) {
        if (v > CurrentHashVersion) continue;
        versionHashes[v] = decodeTMEM && v < CurrentHashVersion && bytes.size() >= TMEMBytes
                               ? hashTMEM(bytes.data(), loadTile, uint16_t(width), uint16_t(height), tlut, v)
                               : hash;
    }
    // Counting down makes the last pack win. The test `i-- > 0` compares before it decrements, so
    // the body sees size - 1 down to 0 and an empty list runs no pass, with no unsigned wrap.
    for (size_t i = pool.resolvedPaths.size(); i-- > 0;) {
        const uint32_t version = i < pool.packHashVersions.size() ? pool.packHashVersions[i] : 0;
        const uint64_t packHash = version <= CurrentHashVersion ? versionHashes[version] : 0;
        // The filter is compared with the hash in the pack's own version, the key of
        // resolvedPaths, not with the slot's current hash. An edit to a version 3 pack therefore
        // reaches its texture only when given the version 3 hash.
        if (onlyHash && *onlyHash != packHash) continue;
        auto found = pool.resolvedPaths[i].find(packHash);
        if (found != pool.resolvedPaths[i].end()) {
            ReplacementResolvedPath request = found->second;
            // The request must carry the hash that the slot table knows the texture by, which
            // differs from the pack's key when the pack uses an older hash version.
            request.hash = hash;
            requests.push_back(std::move(request));
            return;
        }
    }
}

// Walks the whole slot table and adds at most one request per texture. Pass clearPending only when
// every slot is looked up again: with a single hash it would also throw away waiting requests of
// other textures.
void TextureCache::refreshReplacements(bool clearPending, std::optional<uint64_t> onlyHash) {
    {
        std::lock_guard<std::mutex> lock(impl->uploadMutex);
        if (clearPending) impl->sharedRequests.clear();
        const TextureMap &map = impl->textureMap;
        for (size_t slot = 0; slot < map.textures.size(); slot++) {
            const Texture *t = map.textures[slot];
            if (t == nullptr) continue;
            findReplacement(map.hashes[slot], t->width, t->height, t->tlut, t->loadTile, t->bytesTMEM, t->decodeTMEM,
                            impl->sharedRequests, onlyHash);
        }
    }
    impl->uploadAvailable.notify_all();
}

// Empties the pipeline from its source onwards: stream threads first, then their results and the
// requests, then the slots, and the map last. The cache mutex is taken inside, so a caller must
// not hold it.
void TextureCache::clearReplacements() {
    // With the queue dropped and the running reads finished, no stream thread can add a result
    // from the old packs after the lists below are emptied.
    waitForStreamThreads(true);
    {
        std::lock_guard<std::mutex> lock(impl->streamStatisticsMutex);
        impl->totalStreamMicroseconds = 0;
        impl->streamedFiles = 0;
    }
    std::vector<StreamResult> dropped;
    {
        std::lock_guard<std::mutex> lock(impl->uploadMutex);
        // The results own their textures, so they are moved out under the upload mutex and
        // destroyed after it is released, which keeps the lock short.
        dropped = std::move(impl->streamResults);
        impl->streamResults.clear();
        impl->sharedRequests.clear();
    }
    dropped.clear();
    std::lock_guard<std::mutex> lock(impl->cacheMutex);
    // Raised under the cache mutex, so code that holds this mutex sees one generation throughout.
    // Work stamped with the old number can then be told from work for the next packs.
    impl->packGeneration++;
    {
        // Requests handed over under the cache mutex since the first emptying (the upload thread's
        // second look-up of a batch) were made from the packs that go now.
        std::lock_guard<std::mutex> uploadLock(impl->uploadMutex);
        impl->sharedRequests.clear();
    }
    TextureMap &map = impl->textureMap;
    // Slots let go of their replacements before the map is cleared below, so none keeps pointing
    // at a texture the map gives up. Only slots that had a replacement get a new version;
    // globalVersion rises in every case.
    for (size_t slot = 0; slot < map.replacements.size(); slot++) {
        if (map.replacements[slot] != nullptr) {
            map.replacements[slot] = nullptr;
            map.shiftedByHalf[slot] = false;
            map.ownedReplacement[slot] = false;
            map.textureScales[slot] = {1.0f, 1.0f};
            map.versions[slot]++;
        }
    }
    map.globalVersion++;
    map.replacementMap.clear(map.evictedTextures);
    impl->refusedPreloads.clear();
}

namespace {

// The pack's database: "zaph.json", or else the first (in byte order) file at the pack's root of
// that name in other letter case, as a case-blind file system (a Windows folder) would find it.
std::string findDatabaseName(FileSystem &fileSystem) {
    // Matching folds ASCII letters only and needs the same length, so a file in a subfolder cannot
    // match. If both "Zaph.JSON" and "ZAPH.json" exist, the second wins, since 'A' sorts before
    // 'a'. With no match the exact name is returned, not an empty one.
    const std::string exact = "zaph.json";
    if (fileSystem.exists(exact)) return exact;
    std::string found;
    for (auto it = fileSystem.begin(); it != fileSystem.end(); ++it) {
        const std::string &name = *it;
        if (name.size() != exact.size()) continue;
        bool same = true;
        for (size_t k = 0; k < name.size() && same; k++) {
            const char c = name[k] >= 'A' && name[k] <= 'Z' ? char(name[k] - 'A' + 'a') : name[k];
            same = c == exact[k];
        }
        if (same && (found.empty() || name < found)) found = name;
    }
    return found.empty() ? exact : found;
}

} // namespace

bool TextureCache::loadReplacementPack(const TexturePack &pack) { return loadReplacements({pack}); }

bool TextureCache::loadReplacements(const std::vector<TexturePack> &packs) {
    // This call locks the cache mutex itself, and that mutex is not recursive, so it has to finish
    // before the lock on the next line.
    clearReplacements();
    std::lock_guard<std::mutex> lock(impl->cacheMutex);
    ReplacementMap &pool = impl->textureMap.replacementMap;
    pool.packs = packs;
    const uint64_t generation = impl->packGeneration.load();

    // All packs are opened before any is installed. One that fails returns while the new file
    // systems are still local, so earlier packs in the list are not left half active.
    std::vector<std::shared_ptr<FileSystem>> fileSystems;
    bool singleDirectory = false;
    for (const TexturePack &pack : packs) {
        std::error_code ec;
        const std::filesystem::file_status status = std::filesystem::status(pack.path, ec);
        if (!ec && std::filesystem::is_regular_file(status)) {
            std::shared_ptr<FileSystem> zip = FileSystemZip::create(pack.path, pack.baseFolder);
            if (zip == nullptr) {
                std::fprintf(stderr, "Failed to load file system as a pack for replacements.\n");
                return false;
            }
            fileSystems.push_back(std::move(zip));
        } else if (!ec && std::filesystem::is_directory(status)) {
            fileSystems.push_back(FileSystemDirectory::create(pack.path));
            singleDirectory = packs.size() == 1;
        } else {
            std::fprintf(stderr, "Failed to identify what type of filesystem the path is.\n");
            return false;
        }
    }
    // True only for a list of exactly one pack that is a folder. This is the condition for
    // editing, and it is why the editing code may use index 0 throughout.
    pool.singleDirectory = singleDirectory;

    const size_t count = fileSystems.size();
    std::vector<ReplacementResolvedMap> resolved(count);
    std::vector<uint32_t> versions(count, 0);
    std::vector<std::set<std::string>> streamed(count);
    std::set<uint32_t> versionsInUse;
    // The recorded copy commands read from these buffers, so they must stay alive until the fence
    // wait after the loop has returned.
    std::vector<std::unique_ptr<tarnel::RenderBuffer>> lowMipBuffers;
    uint64_t lowMipBytes = 0;
    const bool gpu = impl->commandList != nullptr && impl->copyWorker != nullptr;
    if (gpu) impl->commandList->begin();
    for (size_t i = count; i-- > 0;) {
        FileSystem &fileSystem = *fileSystems[i];
        std::string databaseName = "zaph.json";
        try {
            databaseName = findDatabaseName(fileSystem);
        } catch (const std::exception &) {
        }
        const uint64_t databaseSize = fileSystem.getSize(databaseName);
        try {
            if (singleDirectory && fileSystem.exists(databaseName)) {
                // Present: usable only once it has been read and its version accepted.
                pool.databaseEditable = false;
            }
        } catch (const std::exception &) {
            // When the look-up itself fails, a database may still be there, so it counts as
            // unreadable and a later save cannot replace it.
            pool.databaseEditable = false;
        }
        if (databaseSize != 0) {
            // Whatever the pack holds, an error here skips its database with one line.
            try {
                // Checked before the string is allocated, so a huge size reported by a pack costs
                // no memory. The shift by 20 turns bytes into MiB for the message.
                if (databaseSize > ReplacementDatabase::MaxTextBytes) {
                    throw std::runtime_error("the database is larger than " +
                                             std::to_string(ReplacementDatabase::MaxTextBytes >> 20) + " MiB");
                }
                std::string text(size_t(databaseSize), '\0');
                if (fileSystem.load(databaseName, reinterpret_cast<uint8_t *>(text.data()), text.size())) {
                    ReplacementDatabase database;
                    database.readText(text);
                    // A database with a newer hash version adds no replacements. In a single
                    // folder pack it also stays locked against editing, so a save cannot overwrite
                    // it with an older form.
                    if (database.configuration.hashVersion <= CurrentHashVersion) {
                        std::unordered_set<std::string> preload;
                        database.resolvePaths(fileSystem, uint32_t(i), resolved[i], preload);
                        // Copying into an ordered set gives the preloads a fixed order, by path,
                        // whatever order the hash set yields.
                        streamed[i].insert(preload.begin(), preload.end());
                        versions[i] = database.configuration.hashVersion;
                        versionsInUse.insert(versions[i]);
                        if (singleDirectory) {
                            pool.database = database;
                            pool.databaseEditable = true;
                        }
                    }
                }
            } catch (const std::exception &e) {
                std::fprintf(stderr, "JSON parsing error: %s\n", e.what());
            }
        }
        const uint64_t lowMipSize = fileSystem.getSize("zaph-low-mip-cache.bin");
        if (gpu && lowMipSize != 0) {
            bool loaded = false;
            try {
                std::vector<uint8_t> bytes(static_cast<size_t>(lowMipSize));
                if (fileSystem.load("zaph-low-mip-cache.bin", bytes.data(), bytes.size())) {
                    lowMipBuffers.emplace_back();
                    loaded = loadLowMipCache(impl->copyWorker->device, impl->commandList.get(), bytes.data(),
                                             bytes.size(), lowMipBuffers.back(), pool.lowMipTextures, lowMipBytes);
                } else {
                    loaded = true;
                }
            } catch (const std::exception &) {
            }
            if (!loaded) std::fprintf(stderr, "Failed to load low mip cache.\n");
        }
    }
    if (gpu) {
        impl->commandList->end();
        // With no low mip texture loaded, the list is closed but not submitted, and the byte
        // counts stay as they were.
        if (!pool.lowMipTextures.empty()) {
            impl->copyWorker->commandQueue->executeCommandLists(impl->commandList.get(), impl->commandFence.get());
            impl->copyWorker->commandQueue->waitForCommandFence(impl->commandFence.get());
            pool.usedBytes += lowMipBytes;
            pool.cachedBytes += lowMipBytes;
        }
    }
    lowMipBuffers.clear();
    // From here the per-pack vectors are installed together. They share one length and order,
    // since the look-up uses the same index i in resolvedPaths and packHashVersions.
    pool.hashVersionsInUse.assign(versionsInUse.begin(), versionsInUse.end());
    pool.fileSystems = fileSystems;
    pool.resolvedPaths = std::move(resolved);
    pool.packHashVersions = versions;
    pool.streamedPaths = streamed;
    pool.pendingStreams.assign(count, {});

    bool queued = false;
    {
        std::lock_guard<std::mutex> streamLock(impl->streamMutex);
        for (size_t i = 0; i < count; i++) {
            for (const std::string &path : pool.streamedPaths[i]) {
                // The request is a preload for the generation read above, and it shares ownership
                // of the file system, so a reload cannot destroy that while a stream thread reads.
                impl->streamQueue.push_back({uint32_t(i), path, true, generation, fileSystems[i]});
                queued = true;
            }
        }
    }
    if (queued) {
        impl->streamAvailable.notify_all();
        // The cache mutex is still held during this wait, so a stream thread must be able to
        // finish a request without taking it; otherwise both sides would wait forever.
        waitForStreamThreads(false);
    }
    // Textures already in the slot table were looked up before these packs existed, so all are
    // looked up again, replacing any requests still waiting.
    refreshReplacements(true, std::nullopt);
    return true;
}

namespace {

// Call with the cache mutex held. Having no single folder pack is an ordinary case and stays
// silent, while an unreadable database prints a line. The last test guards the callers' use of
// element 0.
bool editable(const ReplacementMap &pool) {
    if (!pool.singleDirectory) return false;
    if (!pool.databaseEditable) {
        std::fprintf(stderr, "The pack's zaph.json could not be read; it is not edited or saved.\n");
        return false;
    }
    return !pool.fileSystems.empty() && !pool.resolvedPaths.empty();
}

} // namespace

// Reuses the pack's texture if it is already loaded, or else reads and uploads the file before
// returning. It then records the entry in the database and the resolved paths, and leaves the
// installing to the upload thread. All failing paths return before the database is changed.
bool TextureCache::addReplacement(uint64_t hash, const std::string &relativePath, ReplacementShift shift) {
    waitForStreamThreads(false);
    {
        std::unique_lock<std::mutex> lock(impl->uploadMutex);
        if (impl->uploadThread.joinable()) {
            // Waited for before the cache mutex is taken, because the upload thread needs that
            // mutex to finish a batch. The second condition ends the wait if the thread stops with
            // entries still queued.
            impl->uploadsDone.wait(lock, [this] { return impl->uploadQueue.empty() || !impl->uploadThreadRunning; });
        }
    }
    std::lock_guard<std::mutex> lock(impl->cacheMutex);
    ReplacementMap &pool = impl->textureMap.replacementMap;
    if (!editable(pool)) return false;
    std::string path = relativePath;
    // Pack paths use forward slashes, so "ui\logo.png" becomes "ui/logo.png" and matches the keys
    // of textures already loaded.
    std::replace(path.begin(), path.end(), '\\', '/');
    FileSystem &fileSystem = *pool.fileSystems[0];
    std::unique_ptr<Texture> made;
    Texture *texture = pool.getFromRelativePath(0, path);
    if (texture == nullptr) {
        const uint64_t size = fileSystem.getSize(path);
        if (size == 0 || impl->commandList == nullptr) return false;
        std::vector<uint8_t> bytes(static_cast<size_t>(size));
        if (!fileSystem.load(path, bytes.data(), bytes.size())) return false;
        std::unique_ptr<tarnel::RenderBuffer> uploadBuffer;
        impl->commandList->begin();
        made = loadTextureFromBytes(impl->copyWorker->device, impl->commandList.get(), bytes.data(), bytes.size(),
                                    uploadBuffer);
        // The list is closed even when decoding failed, so that the next user can begin it again.
        impl->commandList->end();
        if (made == nullptr) return false;
        impl->copyWorker->commandQueue->executeCommandLists(impl->commandList.get(), impl->commandFence.get());
        // The upload buffer is destroyed at the end of this block, so the GPU must have finished
        // reading it by then.
        impl->copyWorker->commandQueue->waitForCommandFence(impl->commandFence.get());
    }
    ReplacementTexture entry;
    // The database entry drops a known file extension, while the resolved path below keeps the
    // full name, which is what the file is read by.
    entry.path = ReplacementDatabase::removeKnownExtension(path);
    entry.hashes.zaph = ReplacementDatabase::hashToString(hash);
    entry.operation = ReplacementOperation::Auto;
    entry.shift = shift;
    pool.database.addReplacement(entry);
    ReplacementResolvedPath resolved;
    resolved.fileSystemIndex = 0;
    resolved.hash = hash;
    resolved.relativePath = path;
    resolved.operation = ReplacementOperation::Auto;
    resolved.resolvedOperation = pool.database.resolveOperation(entry.path, ReplacementOperation::Auto);
    resolved.shift = shift;
    resolved.resolvedShift = pool.database.resolveShift(entry.path, shift);
    pool.resolvedPaths[0][hash] = resolved;
    {
        std::lock_guard<std::mutex> uploadLock(impl->uploadMutex);
        if (made != nullptr) {
            // The result and its pending entry are added under one hold of the upload mutex, so
            // the upload thread cannot take the texture before it can find which hash the path
            // belongs to. The current generation keeps the result from counting as stale.
            impl->streamResults.push_back({std::move(made), 0, path, false, impl->packGeneration.load()});
            pool.pendingStreams[0].emplace(path, resolved);
        } else {
            impl->sharedRequests.push_back(resolved);
        }
    }
    impl->uploadAvailable.notify_all();
    return true;
}

// Needs an editable pack, since it uses element 0 unchecked. The database is changed first because
// the resolving below reads it. A hash that resolves to no file changes only the database.
void TextureCache::updateReplacement(uint64_t hash, const ReplacementTexture &texture) {
    ReplacementMap &pool = impl->textureMap.replacementMap;
    pool.database.addReplacement(texture);
    auto found = pool.resolvedPaths[0].find(hash);
    if (found == pool.resolvedPaths[0].end()) return;
    ReplacementResolvedPath &r = found->second;
    r.operation = texture.operation;
    r.shift = texture.shift;
    r.resolvedOperation = pool.database.resolveOperation(r.relativePath, r.operation);
    r.resolvedShift = pool.database.resolveShift(r.relativePath, r.shift);
    // Pending requests are kept, as they may belong to other textures; only slots matching this
    // hash are looked up again.
    refreshReplacements(false, hash);
}

void TextureCache::setReplacementOperation(uint64_t hash, ReplacementOperation operation) {
    std::lock_guard<std::mutex> lock(impl->cacheMutex);
    ReplacementMap &pool = impl->textureMap.replacementMap;
    if (!editable(pool)) return;
    ReplacementTexture entry = pool.database.getReplacement(hash);
    // An entry without a hash means the database has none for this texture. Storing it would add a
    // nameless entry, so the edit is dropped.
    if (entry.hashes.zaph.empty()) return;
    entry.operation = operation;
    updateReplacement(hash, entry);
}

void TextureCache::setReplacementShift(uint64_t hash, ReplacementShift shift) {
    std::lock_guard<std::mutex> lock(impl->cacheMutex);
    ReplacementMap &pool = impl->textureMap.replacementMap;
    if (!editable(pool)) return;
    ReplacementTexture entry = pool.database.getReplacement(hash);
    if (entry.hashes.zaph.empty()) return;
    // The entry is a copy with one field changed, so the operation and path set earlier survive
    // the update.
    entry.shift = shift;
    updateReplacement(hash, entry);
}

void TextureCache::setDefaultOperation(ReplacementOperation operation) {
    std::lock_guard<std::mutex> lock(impl->cacheMutex);
    ReplacementMap &pool = impl->textureMap.replacementMap;
    if (!editable(pool)) return;
    pool.database.configuration.defaultOperation = operation;
    // The new default has to be stored before this call, which works out the resolved operations
    // again. Any texture may depend on the default, so the refresh that follows has no hash
    // filter.
    pool.database.resolveOperations(pool.resolvedPaths[0]);
    refreshReplacements(false, std::nullopt);
}

void TextureCache::setDefaultShift(ReplacementShift shift) {
    std::lock_guard<std::mutex> lock(impl->cacheMutex);
    ReplacementMap &pool = impl->textureMap.replacementMap;
    if (!editable(pool)) return;
    pool.database.configuration.defaultShift = shift;
    // The resolved shifts are worked out again from the new default before the refresh, since
    // requests are copies of the resolved entries and would otherwise carry the old shift.
    pool.database.resolveShifts(pool.resolvedPaths[0]);
    refreshReplacements(false, std::nullopt);
}

void TextureCache::removeUnusedReplacements() {
    std::lock_guard<std::mutex> lock(impl->cacheMutex);
    ReplacementMap &pool = impl->textureMap.replacementMap;
    if (!editable(pool)) return;
    // No refresh is needed: the dropped entries resolve to no file, so no texture's look-up
    // changes.
    pool.removeUnusedEntries();
}

// Writes a complete new file, moves the current database aside, then renames the new one into
// place. In this order a complete database exists under at least one of the three names at every
// step, even if the program stops in between.
bool TextureCache::saveReplacementDatabase() {
    std::lock_guard<std::mutex> lock(impl->cacheMutex);
    ReplacementMap &pool = impl->textureMap.replacementMap;
    if (!editable(pool) || pool.packs.empty()) return false;
    namespace fs = std::filesystem;
    const fs::path folder = pool.packs[0].path;
    const fs::path target = folder / "zaph.json";
    const fs::path newFile = folder / "zaph.json.new";
    const fs::path oldFile = folder / "zaph.json.old";
    std::string text;
    // The whole text is built before any file is touched, so a failure here, such as a string that
    // is not valid UTF-8, leaves the folder as it was.
    try {
        nlohmann::json document;
        pool.database.writeJson(document);
        text = document.dump(4) + "\n";
    } catch (const std::exception &e) {
        std::fprintf(stderr, "JSON writing error: %s\n", e.what());
        return false;
    }
    // The new file is made afresh (a link or file left at its name goes first, and none is
    // followed) and is on the storage device before it replaces the database.
    std::error_code ec;
    // Removing a file that does not exist returns false but sets no error, so the usual case
    // passes the test below.
    fs::remove(newFile, ec);
    if (ec) {
        std::fprintf(stderr, "%s\n", ec.message().c_str());
        return false;
    }
    if (!platform::write_new_file_durably(newFile, text.data(), text.size())) {
        // errno is read before the clean-up, since the removal makes system calls of its own that
        // may change it.
        std::fprintf(stderr, "%s\n", std::generic_category().message(errno).c_str());
        fs::remove(newFile, ec);
        return false;
    }
    // On the first save there is no database to keep, so this block is skipped and no backup is
    // made.
    if (fs::exists(target, ec)) {
        // A removal that returns false without an error means the backup had already gone, which
        // is fine; only a real error stops the save, with the current database still in place.
        if (fs::exists(oldFile, ec) && !fs::remove(oldFile, ec) && ec) {
            std::fprintf(stderr, "%s\n", ec.message().c_str());
            return false;
        }
        fs::rename(target, oldFile, ec);
        if (ec) {
            std::fprintf(stderr, "%s\n", ec.message().c_str());
            return false;
        }
    }
    fs::rename(newFile, target, ec);
    if (ec) {
        std::fprintf(stderr, "%s\n", ec.message().c_str());
        return false;
    }
    // The file's contents were synced earlier, but the renames are changes to the folder, which
    // needs its own sync for them to survive a power loss.
    platform::sync_directory(folder);
    return true;
}

} // namespace Zaph
