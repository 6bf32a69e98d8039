// The texture cache object: its locks, the slot-table calls under the cache mutex, the stream
// threads and the "Zaph Texture" upload thread. The packs are texture_cache_packs.cpp.
#include "renderer/textures/texture_cache.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <string>
#include <algorithm>
#include <cstdio>
#include <thread>

#include "renderer/core/descriptor_sets.h"
#include "renderer/core/shader_library.h"
#include "renderer/core/shader_records.h"
#include "renderer/core/timer.h"
#include "renderer/framebuffers/render_worker.h"
#include "renderer/framebuffers/thread_utilities.h"
#include "renderer/textures/texture_cache_impl.h"
#include "renderer/textures/texture_file.h"

namespace Zaph {

namespace {

// Uploads textures and their replacements on background threads and publishes them as numbered
// slots. Callers queue raw TMEM bytes. The upload thread takes the queue as a batch, records the
// copies, decodes on the direct queue, waits for the GPU and then adds the slots under the cache
// mutex. Replacement files that stream go to the stream threads, whose finished textures return as
// results for a later batch. A pack generation number travels with requests and results so that
// work begun for earlier packs is dropped. Evicted textures stay alive until the lock count falls
// to zero.
std::atomic<uint64_t> tmemTextureCounter{0};
std::atomic<uint64_t> rgbaTextureCounter{0};

} // namespace

// A stream thread: takes the newest request, reads the file from its pack, makes the texture
// on its own copy worker and hands it to the upload thread.
struct StreamThread {
    // Each thread records and submits on its own copy worker, so its command list needs no lock
    // against the other threads.
    std::unique_ptr<RenderWorker> worker;
    TextureCache::Impl *cache;
    std::thread thread;
    // Atomic because the loop condition reads it without the stream mutex, while the destructor
    // writes it under that mutex.
    std::atomic<bool> running{true};
    // Handed by reference to each load and kept between files. Reusing it is sound because the
    // thread waits for the GPU before it takes the next request.
    std::unique_ptr<tarnel::RenderBuffer> uploadBuffer;
    std::vector<uint8_t> bytes;

    // The worker is made before the thread starts, since the loop uses it without checking whether
    // it exists.
    StreamThread(TextureCache::Impl *cache_, tarnel::RenderDevice *device) : cache(cache_) {
        worker = std::make_unique<RenderWorker>(device, "Zaph Stream Worker", tarnel::RenderCommandListType::COPY);
        thread = std::thread([this] { loop(); });
    }
    // Stops the thread and joins it before the upload buffer and the worker go, as the loop may
    // still be using both. A request already taken is finished first.
    ~StreamThread() {
        {
            // The flag changes under the mutex that the wait uses. Otherwise a thread that had
            // just tested the condition could go to sleep after the notification and the join
            // would hang.
            std::lock_guard<std::mutex> lock(cache->streamMutex);
            running = false;
        }
        cache->streamAvailable.notify_all();
        thread.join();
        uploadBuffer.reset();
        worker.reset();
    }

    // Each turn gives up the busy mark, sleeps until there is work, takes one request and then
    // reads, uploads and hands over without holding the stream mutex. A file that cannot be read
    // or made into a texture yields no result.
    void loop() {
        Thread::setCurrentThreadName("Zaph Stream");
        Thread::setCurrentThreadPriority(2);
        while (running) {
            std::optional<StreamRequest> request;
            std::function<void(const StreamRequest &)> hook;
            {
                std::unique_lock<std::mutex> lock(cache->streamMutex);
                // The count starts at the number of threads, so this first decrement marks a new
                // thread as ready, and later ones mark the previous request as finished. Until a
                // thread gets here it counts as busy, and waitForStreamThreads waits for it.
                cache->busyStreamThreads--;
                cache->streamIdle.notify_all();
                cache->streamAvailable.wait(lock, [this] { return !running || !cache->streamQueue.empty(); });
                // Marked busy under the same lock that removes the request, so a waiter cannot see
                // an empty queue and no busy thread while a request is in hand.
                cache->busyStreamThreads++;
                // A wake-up for stopping can find the queue empty, in which case the request stays
                // unset and the turn ends below.
                if (!cache->streamQueue.empty()) {
                    // Requests are pushed at the back and taken from the back: with A, B and C
                    // queued, C is read first, so what was asked for last comes soonest.
                    request = std::move(cache->streamQueue.back());
                    cache->streamQueue.pop_back();
                }
                // Copied under the lock and called after it is released, so a slow hook does not
                // block other threads and may itself queue or inspect streams.
                hook = cache->streamHook;
            }
            if (!request || request->relativePath.empty()) continue;
            if (hook) hook(*request);
            const int64_t start = Timer::current();
            bool read = false;
            if (request->fileSystem != nullptr) {
                const uint64_t size = request->fileSystem->getSize(request->relativePath);
                // A size of zero counts as a file that cannot be read.
                if (size != 0) {
                    try {
                        // The vector keeps its capacity between files. If a very large file cannot
                        // be given memory, the exception is caught and the request is treated as a
                        // failed read, so the thread lives on.
                        bytes.resize(size_t(size));
                        read = request->fileSystem->load(request->relativePath, bytes.data(), bytes.size());
                    } catch (const std::bad_alloc &) {
                        read = false;
                    }
                }
            }
            {
                std::lock_guard<std::mutex> lock(cache->streamStatisticsMutex);
                // The time covers the look-up and the read, not the texture creation. Failed reads
                // are counted too, and a negative elapsed time is taken as zero before the
                // unsigned conversion.
                cache->totalStreamMicroseconds += uint64_t(std::max<int64_t>(Timer::elapsedMicroseconds(start), 0));
                cache->streamedFiles++;
            }
            if (!read || !worker->isValid()) continue;
            worker->commandList->begin();
            std::unique_ptr<Texture> texture =
                TextureCache::loadTextureFromBytes(worker->device, worker->commandList.get(), bytes.data(),
                                                   bytes.size(), uploadBuffer, nullptr, nullptr, request->maxTexels);
            worker->commandList->end();
            // The list has been closed but not submitted, so nothing on the GPU refers to the
            // missing texture and the next request can begin the list again.
            if (texture == nullptr) continue;
            worker->execute();
            // The copy must be complete before the texture is handed over, because the upload
            // thread uses it without any semaphore of this worker, and before the upload buffer is
            // filled again.
            worker->wait();
            {
                std::lock_guard<std::mutex> lock(cache->uploadMutex);
                // The generation and the file system index go with the texture, so the upload
                // thread can tell whether the packs have changed since the request was made.
                cache->streamResults.push_back({std::move(texture), request->fileSystemIndex, request->relativePath,
                                                request->preload, request->generation});
            }
            cache->uploadAvailable.notify_all();
        }
    }
};

// Without two valid workers the object is left with no threads and no GPU objects: uploads can be
// queued but nothing takes them, and waitForUploads returns at once.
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
    // Signalled by the copy queue and waited on by the direct queue, which orders each batch's
    // decodes after its copies.
    impl->commandSemaphore = directWorker->device->createCommandSemaphore();
    tarnel::RenderPoolDesc poolDesc;
    poolDesc.heapType = tarnel::RenderHeapType::UPLOAD;
    poolDesc.minBlockCount = 0;
    poolDesc.maxBlockCount = 0;
    poolDesc.useLinearAlgorithm = true;
    poolDesc.allowOnlyBuffers = true;
    impl->uploadPool = directWorker->device->createPool(poolDesc);
    // The upload thread calls findReplacement through this pointer, so it is set before that
    // thread starts, as is the running flag that its loop tests.
    impl->owner = this;
    impl->uploadThreadRunning = true;
    impl->uploadThread = std::thread([this] { impl->uploadThreadLoop(); });
    // Set before any stream thread exists, because each one decrements it on its first turn. With
    // 4 threads it goes from 4 to 0 once all are waiting.
    impl->busyStreamThreads = int32_t(streamThreadCount);
    for (uint32_t i = 0; i < streamThreadCount; i++) {
        impl->streamThreadList.push_back(std::make_unique<StreamThread>(impl.get(), directWorker->device));
    }
}

// The stream threads end first because they push into the upload side, then the upload thread, and
// only then the GPU objects that both used. The staging buffers are released before the pool they
// were created from.
TextureCache::~TextureCache() {
    // Drops the requests nobody has taken and waits for those in hand, so that joining the threads
    // does not read through the rest of the queue.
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

// Copies the bytes into the entry, so the caller may reuse its memory on return. The slot appears
// later, when the upload thread publishes the batch. Null or zero-length input is still queued and
// becomes a TMEM texture one texel wide with nothing copied into it.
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

// Entries leave the queue only after their slots are published, so an empty queue means every
// queued texture can be found. Replacement files may still be streaming at that point.
void TextureCache::waitForUploads() {
    std::unique_lock<std::mutex> lock(impl->uploadMutex);
    // Without an upload thread the queue would not drain, and waiting would block for good.
    if (!impl->uploadThread.joinable()) {
        return;
    }
    impl->uploadsDone.wait(lock, [this] { return impl->uploadQueue.empty() || !impl->uploadThreadRunning; });
}

// For callers that need only the slot; the replacement details are looked up and discarded.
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

// A slot beyond the table gives null. The pointer is read under the mutex but used after it is
// released, so a caller that keeps it should hold a lock through incrementLock.
Texture *TextureCache::getTexture(uint32_t slot) {
    std::lock_guard<std::mutex> lock(impl->cacheMutex);
    return slot < impl->textureMap.textures.size() ? impl->textureMap.textures[slot] : nullptr;
}

// Textures evicted here can still be in use by recorded work; their memory goes when the last lock
// is released.
bool TextureCache::evict(uint64_t workloadId, std::vector<uint64_t> &evictedHashes) {
    std::lock_guard<std::mutex> lock(impl->cacheMutex);
    return impl->textureMap.evict(workloadId, evictedHashes);
}

// While the count is above zero, evicted textures are kept. Locks nest, and each call needs its
// own decrementLock.
void TextureCache::incrementLock() {
    std::lock_guard<std::mutex> lock(impl->cacheMutex);
    impl->lockCount++;
}

void TextureCache::decrementLock() {
    std::lock_guard<std::mutex> lock(impl->cacheMutex);
    // The old value is compared, so only the step from 1 to 0 deletes: with two holders, the first
    // release leaves 1 and keeps the textures, the second frees them.
    if (impl->lockCount-- == 1) {
        impl->textureMap.deleteEvicted();
    }
}

// The three numbers are read under one lock and therefore belong to the same moment.
void TextureCache::getPoolStatistics(uint64_t &used, uint64_t &cached, uint64_t &limit) {
    std::lock_guard<std::mutex> lock(impl->cacheMutex);
    used = impl->textureMap.replacementMap.usedBytes;
    cached = impl->textureMap.replacementMap.cachedBytes;
    limit = impl->textureMap.replacementMap.maxBytes;
}

// Only the number is stored here. Idle textures are evicted against it when the upload thread next
// publishes a batch, and preloaded files are measured against it as they load.
void TextureCache::setPoolLimit(uint64_t bytes) {
    std::lock_guard<std::mutex> lock(impl->cacheMutex);
    impl->textureMap.replacementMap.maxBytes = bytes;
}

// The mean in whole microseconds: 3000 over 4 files gives 750. Before the first file the result is
// 0, which also avoids dividing by zero.
uint64_t TextureCache::averageStreamTime() {
    std::lock_guard<std::mutex> lock(impl->streamStatisticsMutex);
    return impl->totalStreamMicroseconds == 0 || impl->streamedFiles == 0
               ? 0
               : impl->totalStreamMicroseconds / impl->streamedFiles;
}

// Tells whether any loaded pack has a resolved path for the hash, searching from the last pack
// back. It says nothing about whether the file has been loaded.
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

// All fields are copied under one lock, so slots, versions and free list agree with each other.
// The textures are copied as pointers, and the snapshot does not keep them alive.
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

// For callers that need several steps on the map to be one. The mutex is not recursive, so while
// holding it they must not call the methods here that lock it themselves.
std::mutex &TextureCache::cacheMutex() { return impl->cacheMutex; }

// Returned without locking; the caller holds cacheMutex for as long as it uses the reference.
TextureMap &TextureCache::textureMap() { return impl->textureMap; }

// Includes the batch being worked on, since its entries stay queued until they are retired.
std::vector<TextureUpload> TextureCache::queuedUploads() {
    std::lock_guard<std::mutex> lock(impl->uploadMutex);
    return {impl->uploadQueue.begin(), impl->uploadQueue.end()};
}

// The hook runs on the upload thread after a batch is taken and outside the upload mutex, so it
// may queue more uploads; those fall into the next batch.
void TextureCache::setUploadIterationHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(impl->uploadMutex);
    impl->iterationHook = std::move(hook);
}

// Counts retired batches. An iteration that found nothing to do after admitting stream results is
// not included.
uint64_t TextureCache::uploadIterations() {
    std::lock_guard<std::mutex> lock(impl->uploadMutex);
    return impl->iterations;
}

// The running flag is tested between iterations, so a batch already taken is completed before the
// thread ends.
void TextureCache::Impl::uploadThreadLoop() {
    Thread::setCurrentThreadName("Zaph Texture");
    while (uploadThreadRunning) {
        uploadIteration();
    }
}

// One iteration's work, from the batch it takes to the slots it publishes.
struct TextureCache::Impl::UploadBatch {
    std::vector<TextureUpload> entries;
    std::vector<ReplacementResolvedPath> requests;
    std::vector<StreamResult> results;
    // The pack generation the batch was taken in: requests of older packs are dropped.
    uint64_t generation = 0;
    tarnel::RenderCommandList *copyList = nullptr;
    // Runs parallel to the entries: index k here, in the staging buffers and in the descriptor
    // sets means the same upload. The textures belong to the batch until publish adds them to the
    // map.
    std::vector<std::pair<uint64_t, Texture *>> newTextures;
    // The three barrier lists belong to three moments: before the copies on the copy list, before
    // the decodes on the direct list, and after the decodes, when images become readable by
    // shaders.
    std::vector<tarnel::RenderTextureBarrier> copyBarriers;
    std::vector<tarnel::RenderTextureBarrier> directBarriers;
    std::vector<tarnel::RenderTextureBarrier> finalBarriers;
    // A replacement decided on while requests are resolved but applied in publish, after the GPU
    // work is done.
    struct Assignment {
        uint64_t hash;
        Texture *texture;
        bool half;
        bool owned;
    };
    std::vector<Assignment> assignments;
};

// Runs one batch from start to end and returns true only if it was retired. The order matters:
// admitted results can add requests, those must be resolved before the copy list closes, and
// publishing waits for the GPU.
bool TextureCache::Impl::uploadIteration() {
    UploadBatch b;
    // 1. Take the whole queue as the batch (the entries stay queued until they are retired), the
    // shared requests and the stream results.
    if (!takeBatch(b)) {
        return false;
    }
    // The iteration's GPU work reads pool textures that a clearing may move to the evicted list
    // meanwhile: they stay alive until the work has finished.
    {
        std::lock_guard<std::mutex> lock(cacheMutex);
        lockCount++;
    }
    // 2. Stream results join the pool; the requests waiting for their files follow them.
    admitStreamResults(b);
    // 3. Nothing to do.
    if (b.entries.empty() && b.requests.empty() && b.finalBarriers.empty()) {
        // This exit has to give back the lock taken above, or evicted textures would pile up for
        // good. Stream results that were just discarded can be freed here.
        std::lock_guard<std::mutex> lock(cacheMutex);
        if (lockCount-- == 1) textureMap.deleteEvicted();
        return false;
    }
    // 4. One upload buffer and one descriptor set per batch position, kept for later batches.
    prepareBatchResources(b.entries.size());
    // 5. TMEM textures and staging copies.
    recordTMEMTextures(b);
    // 6. Copies, the decode targets, and the replacements the new textures ask for.
    recordCopiesAndDecodeTargets(b);
    // 7. Requests: the loaded file, a low-mip stand-in while the file streams, or the file now.
    resolveRequests(b);
    // 8. The copies, signalling the semaphore that the decode waits on; 9-11. layouts, decodes
    // and the final transitions on the direct queue.
    executeCopiesAndDecodes(b);
    // 12. The upload buffers of files loaded now.
    syncUploadBuffers.clear();
    // 13. Publish the new slots and the replacements in one short critical section.
    publish(b);
    // 14. Retire the batch; entries queued meanwhile wait for the next iteration.
    retire(b.entries.size());
    return true;
}

// Sleeps until there is work or the thread is told to stop, and returns false only for stopping,
// even if entries are still queued.
bool TextureCache::Impl::takeBatch(UploadBatch &b) {
    std::function<void()> hook;
    {
        std::unique_lock<std::mutex> lock(uploadMutex);
        uploadAvailable.wait(lock, [this] {
            return !uploadThreadRunning || !uploadQueue.empty() || !sharedRequests.empty() || !streamResults.empty();
        });
        if (!uploadThreadRunning) {
            return false;
        }
        // Copied rather than moved, because waitForUploads watches this queue. New entries are
        // added behind these, so the batch stays the first part of the queue until retire erases
        // it.
        b.entries.assign(uploadQueue.begin(), uploadQueue.end());
        b.requests = std::move(sharedRequests);
        sharedRequests.clear();
        b.results = std::move(streamResults);
        streamResults.clear();
        hook = iterationHook;
        b.generation = packGeneration.load();
    }
    if (hook) {
        hook();
    }
    return true;
}

// Takes finished files into the pool and wakes the requests that were waiting for them. Textures
// that are not kept go to the evicted list, which this iteration's own lock keeps from being
// deleted yet.
void TextureCache::Impl::admitStreamResults(UploadBatch &b) {
    using namespace tarnel;
    if (b.results.empty()) {
        return;
    }
    std::vector<Texture *> discarded;
    std::lock_guard<std::mutex> lock(cacheMutex);
    ReplacementMap &pool = textureMap.replacementMap;
    for (StreamResult &r : b.results) {
        // A result from earlier packs may carry an index that now means another pack or none, so
        // the generation is checked first and the index before it is used on the pending lists.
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
            // Preloaded textures are not recorded as idle, and their memory is added to the used
            // total here by hand.
            if (r.preload) pool.usedBytes += texture->memorySize;
            // The stream thread only copied into the texture; the change to a shader-readable
            // layout is made on the direct list of this batch.
            b.finalBarriers.push_back({texture->texture.get(), RenderTextureLayout::SHADER_READ});
        }
        // Every request parked under this path joins the batch, so one file can serve several
        // hashes. In resolveRequests they find the texture in the pool and become assignments.
        auto &pending = pool.pendingStreams[r.fileSystemIndex];
        auto range = pending.equal_range(r.relativePath);
        for (auto it = range.first; it != range.second; ++it) b.requests.push_back(it->second);
        pending.erase(range.first, range.second);
    }
    textureMap.evictedTextures.insert(textureMap.evictedTextures.end(), discarded.begin(), discarded.end());
}

// Grows the per-position resources to the largest batch seen so far. They can be rewritten for
// each batch because the previous one waited for the GPU before it ended.
void TextureCache::Impl::prepareBatchResources(size_t n) {
    using namespace tarnel;
    {
        std::lock_guard<std::mutex> lock(uploadBufferMutex);
        if (tmemUploadBuffers.size() < n) tmemUploadBuffers.resize(n);
        for (size_t k = 0; k < n; k++) {
            // A position is empty when it is new or when its buffer could not be mapped earlier;
            // either way it is filled here if the pool exists.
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
}

// Makes a one-dimensional texture of raw bytes for each entry, fills the staging buffer of its
// position and notes the layout change needed before the copy. An entry whose texture cannot be
// created still keeps its place, so the indices stay aligned.
void TextureCache::Impl::recordTMEMTextures(UploadBatch &b) {
    using namespace tarnel;
    const size_t n = b.entries.size();
    b.copyList = copyWorker->commandList.get();
    b.copyList->begin();
    b.newTextures.reserve(n);
    for (size_t k = 0; k < n; k++) {
        const TextureUpload &entry = b.entries[k];
        Texture *texture = new Texture();
        b.newTextures.emplace_back(entry.hash, texture);
        RenderTextureDesc desc;
        desc.dimension = RenderTextureDimension::TEXTURE_1D;
        // A texture cannot have a width of zero, so an entry without bytes gets one texel.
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
        // The bytes are also kept in memory with the texture, besides the copy on the GPU.
        texture->bytesTMEM = entry.bytes;
        texture->decodeTMEM = entry.decodeTMEM;
        texture->format = RenderFormat::R8_UINT;
        if (!entry.bytes.empty() && tmemUploadBuffers[k] != nullptr) {
            std::lock_guard<std::mutex> mapping(uploadMappingMutex());
            void *mapped = tmemUploadBuffers[k]->map();
            if (mapped != nullptr) {
                // The staging buffer holds TMEMBytes, so a longer entry is cut to that length; the
                // recorded copy uses the same limit.
                std::memcpy(mapped, entry.bytes.data(), std::min<size_t>(entry.bytes.size(), TMEMBytes));
                tmemUploadBuffers[k]->unmap();
            } else {
                // Staging memory that cannot be mapped is not used (made again for a later batch).
                tmemUploadBuffers[k].reset();
            }
        }
        if (texture->tmem != nullptr) {
            b.copyBarriers.push_back({texture->tmem.get(), RenderTextureLayout::COPY_DEST});
        }
    }
}

void TextureCache::Impl::recordCopiesAndDecodeTargets(UploadBatch &b) {
    using namespace tarnel;
    const size_t n = b.entries.size();
    RenderCommandList *copyList = b.copyList;
    // The textures must be in the copy destination layout before the copies recorded below.
    if (!b.copyBarriers.empty()) {
        copyList->barriers(RenderBarrierStage::COPY, nullptr, 0, b.copyBarriers.data(),
                           static_cast<uint32_t>(b.copyBarriers.size()));
    }
    std::vector<ReplacementResolvedPath> uploadRequests;
    for (size_t k = 0; k < n; k++) {
        const TextureUpload &entry = b.entries[k];
        Texture *texture = b.newTextures[k].second;
        if (texture->tmem == nullptr) {
            continue;
        }
        // The same bound as the staging write, so the GPU reads only bytes that were written.
        const uint32_t byteCount = static_cast<uint32_t>(std::min<size_t>(entry.bytes.size(), TMEMBytes));
        if (byteCount > 0 && tmemUploadBuffers[k] != nullptr) {
            copyList->copyTextureRegion(
                RenderTextureCopyLocation::Subresource(texture->tmem.get()),
                RenderTextureCopyLocation::PlacedFootprint(tmemUploadBuffers[k].get(), RenderFormat::R8_UINT, byteCount,
                                                           1, 1, byteCount));
        }
        // Listed even when nothing was copied, because the shader input is bound in this layout.
        b.directBarriers.push_back({texture->tmem.get(), RenderTextureLayout::SHADER_READ});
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
                // Position k has its own set, since all decodes of the batch are recorded before
                // any of them runs and a shared set would end up pointing at the last texture.
                TextureImageDescriptorSet &set = *descriptorSets[k];
                set.get()->setTexture(set.gInput, texture->tmem.get(), RenderTextureLayout::SHADER_READ);
                set.get()->setTexture(set.gOutput, texture->texture.get(), RenderTextureLayout::GENERAL);
                b.directBarriers.push_back({texture->texture.get(), RenderTextureLayout::GENERAL});
            }
        }
    }
    {
        // The look-ups run for the whole batch under one lock. Their requests are collected apart
        // and appended, so requests that were already waiting are resolved first.
        std::lock_guard<std::mutex> lock(cacheMutex);
        for (size_t k = 0; k < n; k++) {
            const TextureUpload &entry = b.entries[k];
            owner->findReplacement(entry.hash, entry.width, entry.height, entry.tlut, entry.loadTile, entry.bytes,
                                   entry.decodeTMEM, uploadRequests, std::nullopt);
        }
    }
    b.requests.insert(b.requests.end(), uploadRequests.begin(), uploadRequests.end());
}

// Turns each request into an assignment of a texture to a hash, or parks it until its file has
// streamed. A request whose file is missing, empty or unreadable is passed over, and the slot
// keeps what it shows.
void TextureCache::Impl::resolveRequests(UploadBatch &b) {
    using namespace tarnel;
    RenderCommandList *copyList = b.copyList;
    if (!b.requests.empty()) {
        std::lock_guard<std::mutex> lock(cacheMutex);
        ReplacementMap &pool = textureMap.replacementMap;
        // If the packs changed since the batch was taken, the indices in the requests are stale
        // and all of them are dropped; publish looks the batch's entries up again.
        if (b.generation == packGeneration.load()) {
            for (const ReplacementResolvedPath &r : b.requests) {
                if (r.fileSystemIndex >= pool.fileSystems.size() || pool.fileSystems[r.fileSystemIndex] == nullptr) {
                    continue;
                }
                // Also covers duplicates: when two requests in a batch name the same file, the
                // first one loads it and the second finds it here.
                Texture *texture = pool.getFromRelativePath(r.fileSystemIndex, r.relativePath);
                bool interim = false;
                // Files may decode to no more than a sensible replacement of the texture they are for.
                uint64_t maxTexels = MaxReplacementTexels;
                // A hash that has no slot yet keeps the general limit.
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
                        // The layout change is recorded once for each low-mip texture, however
                        // many slots show it.
                        if (!lowMip->second.transitioned) {
                            b.finalBarriers.push_back({texture->texture.get(), RenderTextureLayout::SHADER_READ});
                            lowMip->second.transitioned = true;
                        }
                    }
                    // The insertion succeeds only the first time a path is seen for this pack, so
                    // a file wanted by ten textures is queued once.
                    if (pool.streamedPaths[r.fileSystemIndex].insert(r.relativePath).second) {
                        queueStream({r.fileSystemIndex, r.relativePath, false, b.generation,
                                     pool.fileSystems[r.fileSystemIndex], maxTexels});
                    }
                    pool.pendingStreams[r.fileSystemIndex].emplace(r.relativePath, r);
                } else if (texture == nullptr) {
                    // Preload, Stall, or an Auto left unresolved: the file is loaded now.
                    const bool preload = r.resolvedOperation == ReplacementOperation::Preload;
                    // A preload already turned down for lack of room would be read and decoded
                    // again just to be refused.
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
                    // The recorded copy reads from this buffer when the list executes, so each
                    // file gets its own and all live until the GPU work is done.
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
                    b.finalBarriers.push_back({texture->texture.get(), RenderTextureLayout::SHADER_READ});
                }
                if (texture == nullptr) continue;
                // A slot holds a reference on every pool texture it shows (only the pack's low-mip
                // textures, which are never evicted, are shown without one), so that no texture on
                // screen is idle and evicted: a Preload operation can name a file recorded idle.
                b.assignments.push_back({r.hash, texture, r.resolvedShift == ReplacementShift::Half, !interim});
            }
        }
    }
}

// Submits the copies, records and submits the decodes, and blocks until the direct queue has
// finished. After it returns, the GPU no longer uses the batch's staging buffers or descriptor
// sets.
void TextureCache::Impl::executeCopiesAndDecodes(UploadBatch &b) {
    using namespace tarnel;
    const size_t n = b.entries.size();
    RenderCommandList *copyList = b.copyList;
    copyList->end();
    RenderCommandSemaphore *semaphore = commandSemaphore.get();
    const RenderCommandList *copyLists[] = {copyList};
    // No fence is given for the copies: the direct list waits on the semaphore, so waiting for the
    // direct fence covers both queues.
    copyWorker->commandQueue->executeCommandLists(copyLists, 1, nullptr, 0, &semaphore, 1, nullptr);

    RenderCommandList *directList = directWorker->commandList.get();
    directList->begin();
    if (!b.directBarriers.empty()) {
        directList->barriers(RenderBarrierStage::GRAPHICS_AND_COMPUTE, nullptr, 0, b.directBarriers.data(),
                             static_cast<uint32_t>(b.directBarriers.size()));
    }
    for (size_t k = 0; k < n; k++) {
        const TextureUpload &entry = b.entries[k];
        Texture *texture = b.newTextures[k].second;
        // Entries that were not to be decoded, or whose image could not be made, have no image and
        // keep just their TMEM texture.
        if (texture->texture == nullptr || shaderLibrary == nullptr || shaderLibrary->textureDecodePipeline == nullptr) {
            continue;
        }
        TextureDecodeCB constants;
        constants.Resolution[0] = entry.width;
        constants.Resolution[1] = entry.height;
        constants.fmt = entry.loadTile.fmt;
        constants.siz = entry.loadTile.siz;
        // The tile counts in units of 8 bytes and the shader in bytes: tmem 256 becomes address
        // 2048, and a line of 8 becomes a stride of 64.
        constants.address = uint32_t(entry.loadTile.tmem) * 8;
        constants.stride = uint32_t(entry.loadTile.line) * 8;
        // The kernel takes the TLUT type (the other-mode bits 14-15: 2 RGBA16, 3 IA16).
        constants.tlut = entry.tlut >> 14;
        constants.palette = entry.loadTile.palette;
        directList->setPipeline(shaderLibrary->textureDecodePipeline.get());
        directList->setComputePipelineLayout(shaderLibrary->textureDecodeLayout.get());
        directList->setComputePushConstants(0, &constants);
        directList->setComputeDescriptorSet(descriptorSets[k]->get(), 0);
        // One group for each 8 by 8 block, rounded up so that the edges are covered: a width of 32
        // gives 4 groups and 33 gives 5.
        directList->dispatch((entry.width + 7) / 8, (entry.height + 7) / 8, 1);
        b.finalBarriers.push_back({texture->texture.get(), RenderTextureLayout::SHADER_READ});
    }
    // These come after the dispatches in the same list, so the decoded images are complete before
    // any later shader reads them.
    if (!b.finalBarriers.empty()) {
        directList->barriers(RenderBarrierStage::GRAPHICS_AND_COMPUTE, nullptr, 0, b.finalBarriers.data(),
                             static_cast<uint32_t>(b.finalBarriers.size()));
    }
    directList->end();
    const RenderCommandList *directLists[] = {directList};
    directWorker->commandQueue->executeCommandLists(directLists, 1, &semaphore, 1, nullptr, 0,
                                                    directWorker->commandFence.get());
    directWorker->wait();
}

// Makes the batch visible in one step under the cache mutex. The GPU work has finished by now, so
// a slot can be used as soon as it is found.
void TextureCache::Impl::publish(UploadBatch &b) {
    std::lock_guard<std::mutex> lock(cacheMutex);
    // The new slots are added before the replacements are applied, because a replacement may be
    // for a hash from this same batch.
    for (auto &[hash, texture] : b.newTextures) {
        textureMap.add(hash, texture->creationWorkload, texture);
    }
    // Checked again because the cache mutex was released during the GPU work, and a pack change in
    // that time makes the assignments stale.
    if (b.generation == packGeneration.load()) {
        for (const UploadBatch::Assignment &a : b.assignments) {
            textureMap.replace(a.hash, a.texture, a.half, a.owned);
        }
    } else {
        // The packs changed during the iteration: its requests were dropped, and the load's
        // own look-up ran before these slots existed. They are looked up again in the packs
        // now loaded, for the next iteration.
        std::vector<ReplacementResolvedPath> again;
        for (const TextureUpload &entry : b.entries) {
            owner->findReplacement(entry.hash, entry.width, entry.height, entry.tlut, entry.loadTile, entry.bytes,
                                   entry.decodeTMEM, again, std::nullopt);
        }
        if (!again.empty()) {
            // The upload mutex is taken inside the cache mutex; code that needs both must keep
            // this order to avoid a deadlock. No notification is needed, since the upload thread
            // tests the shared requests before it sleeps again.
            std::lock_guard<std::mutex> uploadLock(uploadMutex);
            sharedRequests.insert(sharedRequests.end(), again.begin(), again.end());
        }
    }
    // Runs after the replacements are applied, when the textures now on screen hold their
    // references and no longer count as idle.
    textureMap.replacementMap.evictIdle(textureMap.evictedTextures);
    if (lockCount-- == 1) textureMap.deleteEvicted();
}

// Comes after publish, so that a thread woken from waitForUploads finds its slots in the map. Only
// the first n entries go; later ones stay for the next batch.
void TextureCache::Impl::retire(size_t n) {
    {
        std::lock_guard<std::mutex> lock(uploadMutex);
        uploadQueue.erase(uploadQueue.begin(), uploadQueue.begin() + static_cast<std::ptrdiff_t>(n));
        iterations++;
    }
    uploadsDone.notify_all();
}

// A preloaded file is held for good, never evicted, so once a pool limit is set it counts against
// it: a file that does not fit is not kept (one line) and not read again for these packs.
bool TextureCache::Impl::keepPreload(const Texture &texture, uint32_t fileSystemIndex,
                                     const std::string &relativePath) {
    ReplacementMap &pool = textureMap.replacementMap;
    // A limit of zero means no limit. A file may fill the pool exactly: with a limit of 100 MB and
    // 90 used, 10 MB is kept and 11 MB is refused.
    if (pool.maxBytes == 0 || pool.usedBytes + texture.memorySize <= pool.maxBytes) return true;
    // The insertion succeeds once per path, which keeps the message from repeating.
    if (refusedPreloads.emplace(fileSystemIndex, relativePath).second) {
        std::fprintf(stderr, "The preloaded texture %s does not fit in the texture pool's limit of %.1f MB; it is not loaded.\n",
                     relativePath.c_str(), double(pool.maxBytes) / double(1 << 20));
    }
    return false;
}

// Called with the cache mutex held, so the stream mutex is taken inside it; a stream thread holds
// neither while it reads a file.
void TextureCache::Impl::queueStream(StreamRequest request) {
    {
        std::lock_guard<std::mutex> lock(streamMutex);
        streamQueue.push_back(std::move(request));
    }
    streamAvailable.notify_all();
}

// With clearQueue, requests not yet taken are dropped and just those in hand are waited for;
// without it, the whole queue is read first. The textures they produce may still be on their way
// through the upload thread.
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
    // Both conditions are needed: an empty queue alone would miss a request that a thread has
    // taken and is still reading.
    impl->streamIdle.wait(lock, [this] { return impl->streamQueue.empty() && impl->busyStreamThreads <= 0; });
}

// A thread copies the hook when it takes a request, so a change applies from the next request on.
void TextureCache::setStreamHook(std::function<void(const StreamRequest &)> hook) {
    std::lock_guard<std::mutex> lock(impl->streamMutex);
    impl->streamHook = std::move(hook);
}

} // namespace Zaph
