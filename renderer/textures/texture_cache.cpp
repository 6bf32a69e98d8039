// The texture cache object: its locks, the slot-table calls under the cache mutex, and the
// "Zaph Texture" upload thread.
#include "renderer/textures/texture_cache.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <string>
#include <thread>

#include "renderer/core/descriptor_sets.h"
#include "renderer/core/shader_library.h"
#include "renderer/core/shader_records.h"
#include "renderer/pipeline/render_worker.h"
#include "renderer/pipeline/thread_utilities.h"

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

    void uploadThreadLoop();
    bool uploadIteration();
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
    impl->uploadThreadRunning = true;
    impl->uploadThread = std::thread([this] { impl->uploadThreadLoop(); });
}

TextureCache::~TextureCache() {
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

uint64_t TextureCache::averageStreamTime() { return 0; }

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
    // 1. Take the whole queue as the batch; the entries stay queued until they are retired.
    std::vector<TextureUpload> batch;
    std::function<void()> hook;
    {
        std::unique_lock<std::mutex> lock(uploadMutex);
        uploadAvailable.wait(lock, [this] { return !uploadThreadRunning || !uploadQueue.empty(); });
        if (!uploadThreadRunning) {
            return false;
        }
        batch.assign(uploadQueue.begin(), uploadQueue.end());
        hook = iterationHook;
    }
    if (hook) {
        hook();
    }
    // 2-3. Stream results and replacement requests exist only with texture packs.
    if (batch.empty()) {
        return false;
    }

    // 4. One upload buffer and one descriptor set per batch position, kept for later batches.
    const size_t n = batch.size();
    {
        std::lock_guard<std::mutex> lock(uploadBufferMutex);
        while (tmemUploadBuffers.size() < n) {
            RenderBufferDesc desc;
            desc.size = TMEMBytes;
            desc.heapType = RenderHeapType::UPLOAD;
            desc.flags = RenderBufferFlag::NONE;
            tmemUploadBuffers.push_back(uploadPool != nullptr ? uploadPool->createBuffer(desc) : nullptr);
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
    std::vector<RenderTextureBarrier> finalBarriers;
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
        texture->tmem = copyWorker->device->createTexture(desc);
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
            void *mapped = tmemUploadBuffers[k]->map();
            std::memcpy(mapped, entry.bytes.data(), std::min<size_t>(entry.bytes.size(), TMEMBytes));
            tmemUploadBuffers[k]->unmap();
        }
        if (texture->tmem != nullptr) {
            copyBarriers.push_back({texture->tmem.get(), RenderTextureLayout::COPY_DEST});
        }
    }

    // 6. Copies, and the decode targets.
    copyList->barriers(RenderBarrierStage::COPY, nullptr, 0, copyBarriers.data(),
                       static_cast<uint32_t>(copyBarriers.size()));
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
            RenderTextureDesc desc;
            desc.dimension = RenderTextureDimension::TEXTURE_2D;
            desc.width = entry.width;
            desc.height = entry.height;
            desc.depth = 1;
            desc.mipLevels = 1;
            desc.arraySize = 1;
            desc.format = RenderFormat::R8G8B8A8_UNORM;
            desc.flags = RenderTextureFlag::STORAGE | RenderTextureFlag::UNORDERED_ACCESS;
            texture->texture = directWorker->device->createTexture(desc);
            if (texture->texture != nullptr) {
                texture->texture->setName("Texture Cache RGBA32 #" + std::to_string(rgbaTextureCounter++));
                TextureImageDescriptorSet &set = *descriptorSets[k];
                set.get()->setTexture(set.gInput, texture->tmem.get(), RenderTextureLayout::SHADER_READ);
                set.get()->setTexture(set.gOutput, texture->texture.get(), RenderTextureLayout::GENERAL);
                directBarriers.push_back({texture->texture.get(), RenderTextureLayout::GENERAL});
            }
        }
        // Finding replacements for the entry needs a loaded texture pack.
    }

    // 7. Replacement requests: none without texture packs.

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

    // 13. Publish the new slots in one short critical section.
    {
        std::lock_guard<std::mutex> lock(cacheMutex);
        for (auto &[hash, texture] : newTextures) {
            textureMap.add(hash, texture->creationWorkload, texture);
        }
        textureMap.replacementMap.evictIdle(textureMap.evictedTextures);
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

} // namespace Zaph
