// The texture cache's inner state, shared by its two role files: texture_cache.cpp (the locks,
// the slot table, the stream threads and the upload thread) and texture_cache_packs.cpp (finding,
// loading, editing and saving replacement packs). Nothing else includes it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "renderer/core/descriptor_sets.h"
#include "renderer/textures/texture_cache.h"

namespace Zaph {

struct StreamThread;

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
    std::vector<std::unique_ptr<StreamThread>> streamThreadList;
    std::function<void(const StreamRequest &)> streamHook;

    std::mutex streamStatisticsMutex;
    uint64_t totalStreamMicroseconds = 0;
    uint64_t streamedFiles = 0;

    TextureCache *owner = nullptr;

    void uploadThreadLoop();
    // One pass of the upload thread, its numbered steps below; false when it had nothing to do
    // or the thread ends.
    bool uploadIteration();
    struct UploadBatch;
    bool takeBatch(UploadBatch &batch);
    void admitStreamResults(UploadBatch &batch);
    void prepareBatchResources(size_t count);
    void recordTMEMTextures(UploadBatch &batch);
    void recordCopiesAndDecodeTargets(UploadBatch &batch);
    void resolveRequests(UploadBatch &batch);
    void executeCopiesAndDecodes(UploadBatch &batch);
    void publish(UploadBatch &batch);
    void retire(size_t count);
    void queueStream(StreamRequest request);
    bool keepPreload(const Texture &texture, uint32_t fileSystemIndex, const std::string &relativePath);
};

} // namespace Zaph
