// The texture cache object: its locks, the slot-table calls under the cache mutex, and the
// "Zaph Texture" upload thread.
#include "renderer/textures/texture_cache.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <string>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "platform/file_sync.h"
#include "renderer/core/descriptor_sets.h"
#include "renderer/core/shader_library.h"
#include "renderer/core/shader_records.h"
#include "renderer/core/timer.h"
#include "renderer/framebuffers/render_worker.h"
#include "renderer/framebuffers/thread_utilities.h"
#include "renderer/textures/low_mip_cache.h"
#include "renderer/textures/texture_file.h"

namespace Zaph {

namespace {

std::atomic<uint64_t> tmemTextureCounter{0};
std::atomic<uint64_t> rgbaTextureCounter{0};

} // namespace

struct TextureCache::Impl {
    RenderWorker *directWorker = nullptr;
    RenderWorker *copyWorker = nullptr;
    const ShaderLibrary *shaderLibrary = nullptr;
    uint32_t streamThreads = 0;
    std::unique_ptr<tarnel::RenderCommandList> commandList;
    std::unique_ptr<tarnel::RenderCommandFence> commandFence;
    std::unique_ptr<tarnel::RenderCommandSemaphore> commandSemaphore;
    std::unique_ptr<tarnel::RenderPool> uploadPool;

    std::mutex uploadMutex;
    std::deque<TextureUpload> uploadQueue;
    std::condition_variable uploadAvailable;
    std::condition_variable uploadsDone;
    std::thread uploadThread;
    std::atomic<bool> uploadThreadRunning{false};
    std::function<void()> iterationHook;
    uint64_t iterations = 0;

    std::mutex uploadBufferMutex;
    std::vector<std::unique_ptr<tarnel::RenderBuffer>> tmemUploadBuffers;
    std::vector<std::unique_ptr<TextureImageDescriptorSet>> descriptorSets;

    std::mutex cacheMutex;
    TextureMap textureMap;
    int32_t lockCount = 0;
    // Preloaded files that did not fit in the pool's limit (pack index, path), until the packs
    // are cleared: they are not read again.
    std::set<std::pair<uint32_t, std::string>> refusedPreloads;

    // Replacement requests for the upload thread, and files the stream threads finished.
    std::vector<ReplacementResolvedPath> sharedRequests;
    std::vector<StreamResult> streamResults;
    std::vector<std::unique_ptr<tarnel::RenderBuffer>> syncUploadBuffers;
    // Raised by every clearing of the replacements: work made for older packs is dropped.
    std::atomic<uint64_t> packGeneration{1};

    std::mutex streamMutex;
    std::deque<StreamRequest> streamQueue;
    int32_t busyStreamThreads = 0;
    std::condition_variable streamAvailable;
    // Raised each time a stream thread goes back to wait for a request.
    std::condition_variable streamIdle;
    std::vector<std::unique_ptr<struct StreamThread>> streamThreadList;
    std::function<void(const StreamRequest &)> streamHook;

    std::mutex streamStatisticsMutex;
    uint64_t totalStreamMicroseconds = 0;
    uint64_t streamedFiles = 0;

    TextureCache *owner = nullptr;

    void uploadThreadLoop();
    bool uploadIteration();
    void queueStream(StreamRequest request);
    bool keepPreload(const Texture &texture, uint32_t fileSystemIndex, const std::string &relativePath);
};

// A stream thread: takes the newest request, reads the file from its pack, makes the texture
// on its own copy worker and hands it to the upload thread.
struct StreamThread {
    std::unique_ptr<RenderWorker> worker;
    TextureCache::Impl *cache;
    std::thread thread;
    std::atomic<bool> running{true};
    std::unique_ptr<tarnel::RenderBuffer> uploadBuffer;
    std::vector<uint8_t> bytes;

    StreamThread(TextureCache::Impl *cache_, tarnel::RenderDevice *device) : cache(cache_) {
        worker = std::make_unique<RenderWorker>(device, "Zaph Stream Worker", tarnel::RenderCommandListType::COPY);
        thread = std::thread([this] { loop(); });
    }
    ~StreamThread() {
        {
            std::lock_guard<std::mutex> lock(cache->streamMutex);
            running = false;
        }
        cache->streamAvailable.notify_all();
        thread.join();
        uploadBuffer.reset();
        worker.reset();
    }

    void loop() {
        Thread::setCurrentThreadName("Zaph Stream");
        Thread::setCurrentThreadPriority(2);
        while (running) {
            std::optional<StreamRequest> request;
            std::function<void(const StreamRequest &)> hook;
            {
                std::unique_lock<std::mutex> lock(cache->streamMutex);
                cache->busyStreamThreads--;
                cache->streamIdle.notify_all();
                cache->streamAvailable.wait(lock, [this] { return !running || !cache->streamQueue.empty(); });
                cache->busyStreamThreads++;
                if (!cache->streamQueue.empty()) {
                    request = std::move(cache->streamQueue.back());
                    cache->streamQueue.pop_back();
                }
                hook = cache->streamHook;
            }
            if (!request || request->relativePath.empty()) continue;
            if (hook) hook(*request);
            const int64_t start = Timer::current();
            bool read = false;
            if (request->fileSystem != nullptr) {
                const uint64_t size = request->fileSystem->getSize(request->relativePath);
                if (size != 0) {
                    try {
                        bytes.resize(size_t(size));
                        read = request->fileSystem->load(request->relativePath, bytes.data(), bytes.size());
                    } catch (const std::bad_alloc &) {
                        read = false;
                    }
                }
            }
            {
                std::lock_guard<std::mutex> lock(cache->streamStatisticsMutex);
                cache->totalStreamMicroseconds += uint64_t(std::max<int64_t>(Timer::elapsedMicroseconds(start), 0));
                cache->streamedFiles++;
            }
            if (!read || !worker->isValid()) continue;
            worker->commandList->begin();
            std::unique_ptr<Texture> texture =
                TextureCache::loadTextureFromBytes(worker->device, worker->commandList.get(), bytes.data(),
                                                   bytes.size(), uploadBuffer, nullptr, nullptr, request->maxTexels);
            worker->commandList->end();
            if (texture == nullptr) continue;
            worker->execute();
            worker->wait();
            {
                std::lock_guard<std::mutex> lock(cache->uploadMutex);
                cache->streamResults.push_back({std::move(texture), request->fileSystemIndex, request->relativePath,
                                                request->preload, request->generation});
            }
            cache->uploadAvailable.notify_all();
        }
    }
};

TextureCache::TextureCache(RenderWorker *directWorker, RenderWorker *copyWorker, uint32_t streamThreadCount,
                           const ShaderLibrary *shaderLibrary)
    : impl(std::make_unique<Impl>()) {
    impl->directWorker = directWorker;
    impl->copyWorker = copyWorker;
    impl->shaderLibrary = shaderLibrary;
    impl->streamThreads = streamThreadCount;
    if (directWorker == nullptr || copyWorker == nullptr || !directWorker->isValid() || !copyWorker->isValid()) {
        return;
    }
    impl->commandList = copyWorker->commandQueue->createCommandList();
    impl->commandFence = copyWorker->device->createCommandFence();
    impl->commandSemaphore = directWorker->device->createCommandSemaphore();
    tarnel::RenderPoolDesc poolDesc;
    poolDesc.heapType = tarnel::RenderHeapType::UPLOAD;
    poolDesc.minBlockCount = 0;
    poolDesc.maxBlockCount = 0;
    poolDesc.useLinearAlgorithm = true;
    poolDesc.allowOnlyBuffers = true;
    impl->uploadPool = directWorker->device->createPool(poolDesc);
    impl->owner = this;
    impl->uploadThreadRunning = true;
    impl->uploadThread = std::thread([this] { impl->uploadThreadLoop(); });
    impl->busyStreamThreads = int32_t(streamThreadCount);
    for (uint32_t i = 0; i < streamThreadCount; i++) {
        impl->streamThreadList.push_back(std::make_unique<StreamThread>(impl.get(), directWorker->device));
    }
}

TextureCache::~TextureCache() {
    waitForStreamThreads(true);
    impl->streamThreadList.clear();
    if (impl->uploadThread.joinable()) {
        {
            std::lock_guard<std::mutex> lock(impl->uploadMutex);
            impl->uploadThreadRunning = false;
        }
        impl->uploadAvailable.notify_all();
        impl->uploadThread.join();
    }
    impl->descriptorSets.clear();
    impl->tmemUploadBuffers.clear();
    impl->syncUploadBuffers.clear();
    impl->streamResults.clear();
    impl->uploadPool.reset();
    impl->commandSemaphore.reset();
    impl->commandFence.reset();
    impl->commandList.reset();
    // The texture map deletes its slot and evicted textures with the rest of the object.
}

void TextureCache::queueGPUUploadTMEM(uint64_t hash, uint64_t creationWorkload, const uint8_t *bytes, int32_t byteCount,
                                      uint32_t width, uint32_t height, uint32_t tlut, const LoadTile &loadTile,
                                      bool decodeTMEM) {
    TextureUpload upload;
    upload.hash = hash;
    upload.creationWorkload = creationWorkload;
    upload.width = width;
    upload.height = height;
    upload.tlut = tlut;
    upload.loadTile = loadTile;
    if (bytes != nullptr && byteCount > 0) {
        upload.bytes.assign(bytes, bytes + byteCount);
    }
    upload.decodeTMEM = decodeTMEM;
    {
        std::lock_guard<std::mutex> lock(impl->uploadMutex);
        impl->uploadQueue.push_back(std::move(upload));
    }
    impl->uploadAvailable.notify_all();
}

void TextureCache::waitForUploads() {
    std::unique_lock<std::mutex> lock(impl->uploadMutex);
    if (!impl->uploadThread.joinable()) {
        return;
    }
    impl->uploadsDone.wait(lock, [this] { return impl->uploadQueue.empty() || !impl->uploadThreadRunning; });
}

bool TextureCache::useTexture(uint64_t hash, uint64_t workloadId, uint32_t &slot) {
    Float2 scale;
    Float3 dimensions;
    bool hasReplacement, hasMipmaps, shiftedByHalf;
    return useTexture(hash, workloadId, slot, scale, dimensions, hasReplacement, hasMipmaps, shiftedByHalf);
}

bool TextureCache::useTexture(uint64_t hash, uint64_t workloadId, uint32_t &slot, Float2 &scale, Float3 &dimensions,
                              bool &hasReplacement, bool &hasMipmaps, bool &shiftedByHalf) {
    std::lock_guard<std::mutex> lock(impl->cacheMutex);
    return impl->textureMap.get(hash, workloadId, slot, scale, dimensions, hasReplacement, hasMipmaps, shiftedByHalf);
}

Texture *TextureCache::getTexture(uint32_t slot) {
    std::lock_guard<std::mutex> lock(impl->cacheMutex);
    return slot < impl->textureMap.textures.size() ? impl->textureMap.textures[slot] : nullptr;
}

bool TextureCache::evict(uint64_t workloadId, std::vector<uint64_t> &evictedHashes) {
    std::lock_guard<std::mutex> lock(impl->cacheMutex);
    return impl->textureMap.evict(workloadId, evictedHashes);
}

void TextureCache::incrementLock() {
    std::lock_guard<std::mutex> lock(impl->cacheMutex);
    impl->lockCount++;
}

void TextureCache::decrementLock() {
    std::lock_guard<std::mutex> lock(impl->cacheMutex);
    if (impl->lockCount-- == 1) {
        impl->textureMap.deleteEvicted();
    }
}

void TextureCache::getPoolStatistics(uint64_t &used, uint64_t &cached, uint64_t &limit) {
    std::lock_guard<std::mutex> lock(impl->cacheMutex);
    used = impl->textureMap.replacementMap.usedBytes;
    cached = impl->textureMap.replacementMap.cachedBytes;
    limit = impl->textureMap.replacementMap.maxBytes;
}

void TextureCache::setPoolLimit(uint64_t bytes) {
    std::lock_guard<std::mutex> lock(impl->cacheMutex);
    impl->textureMap.replacementMap.maxBytes = bytes;
}

uint64_t TextureCache::averageStreamTime() {
    std::lock_guard<std::mutex> lock(impl->streamStatisticsMutex);
    return impl->totalStreamMicroseconds == 0 || impl->streamedFiles == 0
               ? 0
               : impl->totalStreamMicroseconds / impl->streamedFiles;
}

bool TextureCache::containsHash(uint64_t hash) {
    std::lock_guard<std::mutex> lock(impl->cacheMutex);
    const auto &resolved = impl->textureMap.replacementMap.resolvedPaths;
    for (auto it = resolved.rbegin(); it != resolved.rend(); ++it) {
        if (it->count(hash) != 0) return true;
    }
    return false;
}

uint32_t TextureCache::streamThreadCount() const { return impl->streamThreads; }

void TextureCache::setReplacementsEnabled(bool enabled) {
    std::lock_guard<std::mutex> lock(impl->cacheMutex);
    impl->textureMap.replacementsEnabled = enabled;
}

bool TextureCache::replacementsEnabled() {
    std::lock_guard<std::mutex> lock(impl->cacheMutex);
    return impl->textureMap.replacementsEnabled;
}

void TextureCache::copySlots(TextureSlotSnapshot &snapshot) {
    std::lock_guard<std::mutex> lock(impl->cacheMutex);
    const TextureMap &map = impl->textureMap;
    snapshot.textures = map.textures;
    snapshot.replacements = map.replacements;
    snapshot.versions = map.versions;
    snapshot.freeSlots = map.freeSlots;
    snapshot.globalVersion = map.globalVersion;
    snapshot.replacementsEnabled = map.replacementsEnabled;
}

std::mutex &TextureCache::cacheMutex() { return impl->cacheMutex; }

TextureMap &TextureCache::textureMap() { return impl->textureMap; }

std::vector<TextureUpload> TextureCache::queuedUploads() {
    std::lock_guard<std::mutex> lock(impl->uploadMutex);
    return {impl->uploadQueue.begin(), impl->uploadQueue.end()};
}

void TextureCache::setUploadIterationHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(impl->uploadMutex);
    impl->iterationHook = std::move(hook);
}

uint64_t TextureCache::uploadIterations() {
    std::lock_guard<std::mutex> lock(impl->uploadMutex);
    return impl->iterations;
}

void TextureCache::Impl::uploadThreadLoop() {
    Thread::setCurrentThreadName("Zaph Texture");
    while (uploadThreadRunning) {
        uploadIteration();
    }
}

bool TextureCache::Impl::uploadIteration() {
    using namespace tarnel;
    // 1. Take the whole queue as the batch (the entries stay queued until they are retired), the
    // shared requests and the stream results.
    std::vector<TextureUpload> batch;
    std::vector<ReplacementResolvedPath> requests;
    std::vector<StreamResult> results;
    std::function<void()> hook;
    uint64_t generation;
    {
        std::unique_lock<std::mutex> lock(uploadMutex);
        uploadAvailable.wait(lock, [this] {
            return !uploadThreadRunning || !uploadQueue.empty() || !sharedRequests.empty() || !streamResults.empty();
        });
        if (!uploadThreadRunning) {
            return false;
        }
        batch.assign(uploadQueue.begin(), uploadQueue.end());
        requests = std::move(sharedRequests);
        sharedRequests.clear();
        results = std::move(streamResults);
        streamResults.clear();
        hook = iterationHook;
        generation = packGeneration.load();
    }
    if (hook) {
        hook();
    }

    std::vector<RenderTextureBarrier> finalBarriers;
    std::vector<Texture *> discarded;
    // The iteration's GPU work reads pool textures that a clearing may move to the evicted list
    // meanwhile: they stay alive until the work has finished.
    {
        std::lock_guard<std::mutex> lock(cacheMutex);
        lockCount++;
    }
    // 2. Stream results join the pool; the requests waiting for their files follow them.
    if (!results.empty()) {
        std::lock_guard<std::mutex> lock(cacheMutex);
        ReplacementMap &pool = textureMap.replacementMap;
        for (StreamResult &r : results) {
            if (r.generation != packGeneration.load() || r.fileSystemIndex >= pool.pendingStreams.size()) {
                discarded.push_back(r.texture.release());
                continue;
            }
            if (pool.getFromRelativePath(r.fileSystemIndex, r.relativePath) != nullptr) {
                // Already loaded meanwhile: the waiting requests take the loaded texture.
                discarded.push_back(r.texture.release());
            } else if (r.preload && !keepPreload(*r.texture, r.fileSystemIndex, r.relativePath)) {
                discarded.push_back(r.texture.release());
            } else {
                Texture *texture = r.texture.release();
                pool.addLoadedTexture(texture, r.fileSystemIndex, r.relativePath, !r.preload);
                if (r.preload) pool.usedBytes += texture->memorySize;
                finalBarriers.push_back({texture->texture.get(), RenderTextureLayout::SHADER_READ});
            }
            auto &pending = pool.pendingStreams[r.fileSystemIndex];
            auto range = pending.equal_range(r.relativePath);
            for (auto it = range.first; it != range.second; ++it) requests.push_back(it->second);
            pending.erase(range.first, range.second);
        }
        textureMap.evictedTextures.insert(textureMap.evictedTextures.end(), discarded.begin(), discarded.end());
        discarded.clear();
    }

    // 3. Nothing to do.
    if (batch.empty() && requests.empty() && finalBarriers.empty()) {
        std::lock_guard<std::mutex> lock(cacheMutex);
        if (lockCount-- == 1) textureMap.deleteEvicted();
        return false;
    }

    // 4. One upload buffer and one descriptor set per batch position, kept for later batches.
    const size_t n = batch.size();
    {
        std::lock_guard<std::mutex> lock(uploadBufferMutex);
        if (tmemUploadBuffers.size() < n) tmemUploadBuffers.resize(n);
        for (size_t k = 0; k < n; k++) {
            if (tmemUploadBuffers[k] != nullptr || uploadPool == nullptr) continue;
            RenderBufferDesc desc;
            desc.size = TMEMBytes;
            desc.heapType = RenderHeapType::UPLOAD;
            desc.flags = RenderBufferFlag::NONE;
            std::lock_guard<std::mutex> mapping(uploadMappingMutex());
            tmemUploadBuffers[k] = uploadPool->createBuffer(desc);
        }
    }
    while (descriptorSets.size() < n) {
        descriptorSets.push_back(std::make_unique<TextureImageDescriptorSet>(directWorker->device));
    }

    // 5. TMEM textures and staging copies.
    RenderCommandList *copyList = copyWorker->commandList.get();
    copyList->begin();
    std::vector<std::pair<uint64_t, Texture *>> newTextures;
    newTextures.reserve(n);
    std::vector<RenderTextureBarrier> copyBarriers;
    std::vector<RenderTextureBarrier> directBarriers;
    for (size_t k = 0; k < n; k++) {
        const TextureUpload &entry = batch[k];
        Texture *texture = new Texture();
        newTextures.emplace_back(entry.hash, texture);
        RenderTextureDesc desc;
        desc.dimension = RenderTextureDimension::TEXTURE_1D;
        desc.width = entry.bytes.empty() ? 1 : static_cast<uint32_t>(entry.bytes.size());
        desc.height = 1;
        desc.depth = 1;
        desc.mipLevels = 1;
        desc.arraySize = 1;
        desc.format = RenderFormat::R8_UINT;
        desc.flags = RenderTextureFlag::NONE;
        {
            // Binding its memory must not meet a map of the same block on another thread.
            std::lock_guard<std::mutex> mapping(uploadMappingMutex());
            texture->tmem = copyWorker->device->createTexture(desc);
        }
        if (texture->tmem != nullptr) {
            texture->tmem->setName("Texture Cache TMEM #" + std::to_string(tmemTextureCounter++));
        }
        texture->creationWorkload = entry.creationWorkload;
        texture->width = entry.width;
        texture->height = entry.height;
        texture->tlut = entry.tlut;
        texture->loadTile = entry.loadTile;
        texture->bytesTMEM = entry.bytes;
        texture->decodeTMEM = entry.decodeTMEM;
        texture->format = RenderFormat::R8_UINT;
        if (!entry.bytes.empty() && tmemUploadBuffers[k] != nullptr) {
            std::lock_guard<std::mutex> mapping(uploadMappingMutex());
            void *mapped = tmemUploadBuffers[k]->map();
            if (mapped != nullptr) {
                std::memcpy(mapped, entry.bytes.data(), std::min<size_t>(entry.bytes.size(), TMEMBytes));
                tmemUploadBuffers[k]->unmap();
            } else {
                // Staging memory that cannot be mapped is not used (made again for a later batch).
                tmemUploadBuffers[k].reset();
            }
        }
        if (texture->tmem != nullptr) {
            copyBarriers.push_back({texture->tmem.get(), RenderTextureLayout::COPY_DEST});
        }
    }

    // 6. Copies, the decode targets, and the replacements the new textures ask for.
    if (!copyBarriers.empty()) {
        copyList->barriers(RenderBarrierStage::COPY, nullptr, 0, copyBarriers.data(),
                           static_cast<uint32_t>(copyBarriers.size()));
    }
    std::vector<ReplacementResolvedPath> uploadRequests;
    for (size_t k = 0; k < n; k++) {
        const TextureUpload &entry = batch[k];
        Texture *texture = newTextures[k].second;
        if (texture->tmem == nullptr) {
            continue;
        }
        const uint32_t byteCount = static_cast<uint32_t>(std::min<size_t>(entry.bytes.size(), TMEMBytes));
        if (byteCount > 0 && tmemUploadBuffers[k] != nullptr) {
            copyList->copyTextureRegion(
                RenderTextureCopyLocation::Subresource(texture->tmem.get()),
                RenderTextureCopyLocation::PlacedFootprint(tmemUploadBuffers[k].get(), RenderFormat::R8_UINT, byteCount,
                                                           1, 1, byteCount));
        }
        directBarriers.push_back({texture->tmem.get(), RenderTextureLayout::SHADER_READ});
        // An image with a zero side cannot be made: such an entry keeps only its TMEM texture.
        if (entry.decodeTMEM && entry.width > 0 && entry.height > 0) {
            texture->format = RenderFormat::R8G8B8A8_UNORM;
            const RenderTextureDesc desc =
                RenderTextureDesc::Texture2D(entry.width, entry.height, RenderFormat::R8G8B8A8_UNORM,
                                             RenderTextureFlag::STORAGE | RenderTextureFlag::UNORDERED_ACCESS);
            {
                // Binding its memory must not meet a map of the same block on another thread.
                std::lock_guard<std::mutex> mapping(uploadMappingMutex());
                texture->texture = directWorker->device->createTexture(desc);
            }
            if (texture->texture != nullptr) {
                texture->texture->setName("Texture Cache RGBA32 #" + std::to_string(rgbaTextureCounter++));
                TextureImageDescriptorSet &set = *descriptorSets[k];
                set.get()->setTexture(set.gInput, texture->tmem.get(), RenderTextureLayout::SHADER_READ);
                set.get()->setTexture(set.gOutput, texture->texture.get(), RenderTextureLayout::GENERAL);
                directBarriers.push_back({texture->texture.get(), RenderTextureLayout::GENERAL});
            }
        }
    }
    {
        std::lock_guard<std::mutex> lock(cacheMutex);
        for (size_t k = 0; k < n; k++) {
            const TextureUpload &entry = batch[k];
            owner->findReplacement(entry.hash, entry.width, entry.height, entry.tlut, entry.loadTile, entry.bytes,
                                   entry.decodeTMEM, uploadRequests, std::nullopt);
        }
    }
    requests.insert(requests.end(), uploadRequests.begin(), uploadRequests.end());

    // 7. Requests: the loaded file, a low-mip stand-in while the file streams, or the file now.
    struct Assignment {
        uint64_t hash;
        Texture *texture;
        bool half;
        bool owned;
    };
    std::vector<Assignment> assignments;
    if (!requests.empty()) {
        std::lock_guard<std::mutex> lock(cacheMutex);
        ReplacementMap &pool = textureMap.replacementMap;
        if (generation == packGeneration.load()) {
            for (const ReplacementResolvedPath &r : requests) {
                if (r.fileSystemIndex >= pool.fileSystems.size() || pool.fileSystems[r.fileSystemIndex] == nullptr) {
                    continue;
                }
                Texture *texture = pool.getFromRelativePath(r.fileSystemIndex, r.relativePath);
                bool interim = false;
                // Files may decode to no more than a sensible replacement of the texture they are for.
                uint64_t maxTexels = MaxReplacementTexels;
                if (auto slot = textureMap.hashMap.find(r.hash); slot != textureMap.hashMap.end()) {
                    if (const Texture *original = textureMap.textures[slot->second]) {
                        maxTexels = replacementTexelLimit(original->width, original->height);
                    }
                }
                if (texture == nullptr && r.resolvedOperation == ReplacementOperation::Stream) {
                    auto lowMip = pool.lowMipTextures.find(r.relativePath);
                    if (lowMip != pool.lowMipTextures.end()) {
                        texture = lowMip->second.texture.get();
                        interim = true;
                        if (!lowMip->second.transitioned) {
                            finalBarriers.push_back({texture->texture.get(), RenderTextureLayout::SHADER_READ});
                            lowMip->second.transitioned = true;
                        }
                    }
                    if (pool.streamedPaths[r.fileSystemIndex].insert(r.relativePath).second) {
                        queueStream({r.fileSystemIndex, r.relativePath, false, generation,
                                     pool.fileSystems[r.fileSystemIndex], maxTexels});
                    }
                    pool.pendingStreams[r.fileSystemIndex].emplace(r.relativePath, r);
                } else if (texture == nullptr) {
                    // Preload, Stall, or an Auto left unresolved: the file is loaded now.
                    const bool preload = r.resolvedOperation == ReplacementOperation::Preload;
                    if (preload && refusedPreloads.count({r.fileSystemIndex, r.relativePath}) != 0) continue;
                    FileSystem &fileSystem = *pool.fileSystems[r.fileSystemIndex];
                    const uint64_t size = fileSystem.getSize(r.relativePath);
                    if (size == 0) continue;
                    std::vector<uint8_t> file;
                    try {
                        file.resize(size_t(size));
                    } catch (const std::bad_alloc &) {
                        continue;
                    }
                    if (!fileSystem.load(r.relativePath, file.data(), file.size())) continue;
                    syncUploadBuffers.emplace_back();
                    std::unique_ptr<Texture> loaded =
                        TextureCache::loadTextureFromBytes(copyWorker->device, copyList, file.data(), file.size(),
                                                           syncUploadBuffers.back(), nullptr, nullptr, maxTexels);
                    if (loaded == nullptr) continue;
                    if (preload && !keepPreload(*loaded, r.fileSystemIndex, r.relativePath)) {
                        // Its upload is recorded: it goes when this iteration's work is done.
                        textureMap.evictedTextures.push_back(loaded.release());
                        continue;
                    }
                    texture = loaded.release();
                    // A preloaded file is never idle, so no eviction deletes it while a slot shows it.
                    pool.addLoadedTexture(texture, r.fileSystemIndex, r.relativePath, !preload);
                    if (preload) pool.usedBytes += texture->memorySize;
                    finalBarriers.push_back({texture->texture.get(), RenderTextureLayout::SHADER_READ});
                }
                if (texture == nullptr) continue;
                // A slot holds a reference on every pool texture it shows (only the pack's low-mip
                // textures, which are never evicted, are shown without one), so that no texture on
                // screen is idle and evicted: a Preload operation can name a file recorded idle.
                assignments.push_back({r.hash, texture, r.resolvedShift == ReplacementShift::Half, !interim});
            }
        }
    }

    // 8. The copies, signalling the semaphore that the decode waits on.
    copyList->end();
    RenderCommandSemaphore *semaphore = commandSemaphore.get();
    const RenderCommandList *copyLists[] = {copyList};
    copyWorker->commandQueue->executeCommandLists(copyLists, 1, nullptr, 0, &semaphore, 1, nullptr);

    // 9-11. Layouts, decodes and the final transitions on the direct queue.
    RenderCommandList *directList = directWorker->commandList.get();
    directList->begin();
    if (!directBarriers.empty()) {
        directList->barriers(RenderBarrierStage::GRAPHICS_AND_COMPUTE, nullptr, 0, directBarriers.data(),
                             static_cast<uint32_t>(directBarriers.size()));
    }
    for (size_t k = 0; k < n; k++) {
        const TextureUpload &entry = batch[k];
        Texture *texture = newTextures[k].second;
        if (texture->texture == nullptr || shaderLibrary == nullptr || shaderLibrary->textureDecodePipeline == nullptr) {
            continue;
        }
        TextureDecodeCB constants;
        constants.Resolution[0] = entry.width;
        constants.Resolution[1] = entry.height;
        constants.fmt = entry.loadTile.fmt;
        constants.siz = entry.loadTile.siz;
        constants.address = uint32_t(entry.loadTile.tmem) * 8;
        constants.stride = uint32_t(entry.loadTile.line) * 8;
        // The kernel takes the TLUT type (the other-mode bits 14-15: 2 RGBA16, 3 IA16).
        constants.tlut = entry.tlut >> 14;
        constants.palette = entry.loadTile.palette;
        directList->setPipeline(shaderLibrary->textureDecodePipeline.get());
        directList->setComputePipelineLayout(shaderLibrary->textureDecodeLayout.get());
        directList->setComputePushConstants(0, &constants);
        directList->setComputeDescriptorSet(descriptorSets[k]->get(), 0);
        directList->dispatch((entry.width + 7) / 8, (entry.height + 7) / 8, 1);
        finalBarriers.push_back({texture->texture.get(), RenderTextureLayout::SHADER_READ});
    }
    if (!finalBarriers.empty()) {
        directList->barriers(RenderBarrierStage::GRAPHICS_AND_COMPUTE, nullptr, 0, finalBarriers.data(),
                             static_cast<uint32_t>(finalBarriers.size()));
    }
    directList->end();
    const RenderCommandList *directLists[] = {directList};
    directWorker->commandQueue->executeCommandLists(directLists, 1, &semaphore, 1, nullptr, 0,
                                                    directWorker->commandFence.get());
    directWorker->wait();

    // 12. The upload buffers of files loaded now.
    syncUploadBuffers.clear();

    // 13. Publish the new slots and the replacements in one short critical section.
    {
        std::lock_guard<std::mutex> lock(cacheMutex);
        for (auto &[hash, texture] : newTextures) {
            textureMap.add(hash, texture->creationWorkload, texture);
        }
        if (generation == packGeneration.load()) {
            for (const Assignment &a : assignments) {
                textureMap.replace(a.hash, a.texture, a.half, a.owned);
            }
        } else {
            // The packs changed during the iteration: its requests were dropped, and the load's
            // own look-up ran before these slots existed. They are looked up again in the packs
            // now loaded, for the next iteration.
            std::vector<ReplacementResolvedPath> again;
            for (const TextureUpload &entry : batch) {
                owner->findReplacement(entry.hash, entry.width, entry.height, entry.tlut, entry.loadTile, entry.bytes,
                                       entry.decodeTMEM, again, std::nullopt);
            }
            if (!again.empty()) {
                std::lock_guard<std::mutex> uploadLock(uploadMutex);
                sharedRequests.insert(sharedRequests.end(), again.begin(), again.end());
            }
        }
        textureMap.replacementMap.evictIdle(textureMap.evictedTextures);
        if (lockCount-- == 1) textureMap.deleteEvicted();
    }

    // 14. Retire the batch; entries queued meanwhile wait for the next iteration.
    {
        std::lock_guard<std::mutex> lock(uploadMutex);
        uploadQueue.erase(uploadQueue.begin(), uploadQueue.begin() + static_cast<std::ptrdiff_t>(n));
        iterations++;
    }
    uploadsDone.notify_all();
    return true;
}

// A preloaded file is held for good, never evicted, so once a pool limit is set it counts against
// it: a file that does not fit is not kept (one line) and not read again for these packs.
bool TextureCache::Impl::keepPreload(const Texture &texture, uint32_t fileSystemIndex,
                                     const std::string &relativePath) {
    ReplacementMap &pool = textureMap.replacementMap;
    if (pool.maxBytes == 0 || pool.usedBytes + texture.memorySize <= pool.maxBytes) return true;
    if (refusedPreloads.emplace(fileSystemIndex, relativePath).second) {
        std::fprintf(stderr, "The preloaded texture %s does not fit in the texture pool's limit of %.1f MB; it is not loaded.\n",
                     relativePath.c_str(), double(pool.maxBytes) / double(1 << 20));
    }
    return false;
}

void TextureCache::Impl::queueStream(StreamRequest request) {
    {
        std::lock_guard<std::mutex> lock(streamMutex);
        streamQueue.push_back(std::move(request));
    }
    streamAvailable.notify_all();
}

void TextureCache::waitForStreamThreads(bool clearQueue) {
    std::unique_lock<std::mutex> lock(impl->streamMutex);
    if (clearQueue) {
        impl->streamQueue.clear();
    }
    // Until every queued request has been taken and finished; without stream threads nothing
    // takes them.
    if (impl->streamThreadList.empty()) {
        return;
    }
    impl->streamIdle.wait(lock, [this] { return impl->streamQueue.empty() && impl->busyStreamThreads <= 0; });
}

void TextureCache::setStreamHook(std::function<void(const StreamRequest &)> hook) {
    std::lock_guard<std::mutex> lock(impl->streamMutex);
    impl->streamHook = std::move(hook);
}

void TextureCache::findReplacement(uint64_t hash, uint32_t width, uint32_t height, uint32_t tlut,
                                   const LoadTile &loadTile, const std::vector<uint8_t> &bytes, bool decodeTMEM,
                                   std::vector<ReplacementResolvedPath> &requests, std::optional<uint64_t> onlyHash) {
    const ReplacementMap &pool = impl->textureMap.replacementMap;
    uint64_t versionHashes[CurrentHashVersion + 1] = {};
    for (uint32_t v : pool.hashVersionsInUse) {
        if (v > CurrentHashVersion) continue;
        versionHashes[v] = decodeTMEM && v < CurrentHashVersion && bytes.size() >= TMEMBytes
                               ? hashTMEM(bytes.data(), loadTile, uint16_t(width), uint16_t(height), tlut, v)
                               : hash;
    }
    for (size_t i = pool.resolvedPaths.size(); i-- > 0;) {
        const uint32_t version = i < pool.packHashVersions.size() ? pool.packHashVersions[i] : 0;
        const uint64_t packHash = version <= CurrentHashVersion ? versionHashes[version] : 0;
        if (onlyHash && *onlyHash != packHash) continue;
        auto found = pool.resolvedPaths[i].find(packHash);
        if (found != pool.resolvedPaths[i].end()) {
            ReplacementResolvedPath request = found->second;
            request.hash = hash;
            requests.push_back(std::move(request));
            return;
        }
    }
}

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

void TextureCache::clearReplacements() {
    waitForStreamThreads(true);
    {
        std::lock_guard<std::mutex> lock(impl->streamStatisticsMutex);
        impl->totalStreamMicroseconds = 0;
        impl->streamedFiles = 0;
    }
    std::vector<StreamResult> dropped;
    {
        std::lock_guard<std::mutex> lock(impl->uploadMutex);
        dropped = std::move(impl->streamResults);
        impl->streamResults.clear();
        impl->sharedRequests.clear();
    }
    dropped.clear();
    std::lock_guard<std::mutex> lock(impl->cacheMutex);
    impl->packGeneration++;
    {
        // Requests handed over under the cache mutex since the first emptying (the upload thread's
        // second look-up of a batch) were made from the packs that go now.
        std::lock_guard<std::mutex> uploadLock(impl->uploadMutex);
        impl->sharedRequests.clear();
    }
    TextureMap &map = impl->textureMap;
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
    clearReplacements();
    std::lock_guard<std::mutex> lock(impl->cacheMutex);
    ReplacementMap &pool = impl->textureMap.replacementMap;
    pool.packs = packs;
    const uint64_t generation = impl->packGeneration.load();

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
    pool.singleDirectory = singleDirectory;

    const size_t count = fileSystems.size();
    std::vector<ReplacementResolvedMap> resolved(count);
    std::vector<uint32_t> versions(count, 0);
    std::vector<std::set<std::string>> streamed(count);
    std::set<uint32_t> versionsInUse;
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
            pool.databaseEditable = false;
        }
        if (databaseSize != 0) {
            // Whatever the pack holds, an error here skips its database with one line.
            try {
                if (databaseSize > ReplacementDatabase::MaxTextBytes) {
                    throw std::runtime_error("the database is larger than " +
                                             std::to_string(ReplacementDatabase::MaxTextBytes >> 20) + " MiB");
                }
                std::string text(size_t(databaseSize), '\0');
                if (fileSystem.load(databaseName, reinterpret_cast<uint8_t *>(text.data()), text.size())) {
                    ReplacementDatabase database;
                    database.readText(text);
                    if (database.configuration.hashVersion <= CurrentHashVersion) {
                        std::unordered_set<std::string> preload;
                        database.resolvePaths(fileSystem, uint32_t(i), resolved[i], preload);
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
        if (!pool.lowMipTextures.empty()) {
            impl->copyWorker->commandQueue->executeCommandLists(impl->commandList.get(), impl->commandFence.get());
            impl->copyWorker->commandQueue->waitForCommandFence(impl->commandFence.get());
            pool.usedBytes += lowMipBytes;
            pool.cachedBytes += lowMipBytes;
        }
    }
    lowMipBuffers.clear();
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
                impl->streamQueue.push_back({uint32_t(i), path, true, generation, fileSystems[i]});
                queued = true;
            }
        }
    }
    if (queued) {
        impl->streamAvailable.notify_all();
        waitForStreamThreads(false);
    }
    refreshReplacements(true, std::nullopt);
    return true;
}

namespace {

bool editable(const ReplacementMap &pool) {
    if (!pool.singleDirectory) return false;
    if (!pool.databaseEditable) {
        std::fprintf(stderr, "The pack's zaph.json could not be read; it is not edited or saved.\n");
        return false;
    }
    return !pool.fileSystems.empty() && !pool.resolvedPaths.empty();
}

} // namespace

bool TextureCache::addReplacement(uint64_t hash, const std::string &relativePath, ReplacementShift shift) {
    waitForStreamThreads(false);
    {
        std::unique_lock<std::mutex> lock(impl->uploadMutex);
        if (impl->uploadThread.joinable()) {
            impl->uploadsDone.wait(lock, [this] { return impl->uploadQueue.empty() || !impl->uploadThreadRunning; });
        }
    }
    std::lock_guard<std::mutex> lock(impl->cacheMutex);
    ReplacementMap &pool = impl->textureMap.replacementMap;
    if (!editable(pool)) return false;
    std::string path = relativePath;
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
        impl->commandList->end();
        if (made == nullptr) return false;
        impl->copyWorker->commandQueue->executeCommandLists(impl->commandList.get(), impl->commandFence.get());
        impl->copyWorker->commandQueue->waitForCommandFence(impl->commandFence.get());
    }
    ReplacementTexture entry;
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
            impl->streamResults.push_back({std::move(made), 0, path, false, impl->packGeneration.load()});
            pool.pendingStreams[0].emplace(path, resolved);
        } else {
            impl->sharedRequests.push_back(resolved);
        }
    }
    impl->uploadAvailable.notify_all();
    return true;
}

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
    refreshReplacements(false, hash);
}

void TextureCache::setReplacementOperation(uint64_t hash, ReplacementOperation operation) {
    std::lock_guard<std::mutex> lock(impl->cacheMutex);
    ReplacementMap &pool = impl->textureMap.replacementMap;
    if (!editable(pool)) return;
    ReplacementTexture entry = pool.database.getReplacement(hash);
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
    entry.shift = shift;
    updateReplacement(hash, entry);
}

void TextureCache::setDefaultOperation(ReplacementOperation operation) {
    std::lock_guard<std::mutex> lock(impl->cacheMutex);
    ReplacementMap &pool = impl->textureMap.replacementMap;
    if (!editable(pool)) return;
    pool.database.configuration.defaultOperation = operation;
    pool.database.resolveOperations(pool.resolvedPaths[0]);
    refreshReplacements(false, std::nullopt);
}

void TextureCache::setDefaultShift(ReplacementShift shift) {
    std::lock_guard<std::mutex> lock(impl->cacheMutex);
    ReplacementMap &pool = impl->textureMap.replacementMap;
    if (!editable(pool)) return;
    pool.database.configuration.defaultShift = shift;
    pool.database.resolveShifts(pool.resolvedPaths[0]);
    refreshReplacements(false, std::nullopt);
}

void TextureCache::removeUnusedReplacements() {
    std::lock_guard<std::mutex> lock(impl->cacheMutex);
    ReplacementMap &pool = impl->textureMap.replacementMap;
    if (!editable(pool)) return;
    pool.removeUnusedEntries();
}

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
    fs::remove(newFile, ec);
    if (ec) {
        std::fprintf(stderr, "%s\n", ec.message().c_str());
        return false;
    }
    if (!platform::write_new_file_durably(newFile, text.data(), text.size())) {
        std::fprintf(stderr, "%s\n", std::generic_category().message(errno).c_str());
        fs::remove(newFile, ec);
        return false;
    }
    if (fs::exists(target, ec)) {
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
    platform::sync_directory(folder);
    return true;
}

} // namespace Zaph
