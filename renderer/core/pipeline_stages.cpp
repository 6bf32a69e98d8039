/*
 * Connects the application's devices, workers and caches to the stages that consume finished
 * workloads. Setup builds the texture cache and the workload queue, then gives the State a queue
 * slot to write into and callbacks for advancing it, submitting shaders and looking up
 * replacements. From then on the State drives the queue through those callbacks. Texture dump
 * requests go to the State's texture manager and are applied when a display list begins.
 */
#include "renderer/core/pipeline_stages.h"

#include <algorithm>

#include "renderer/core/application.h"
#include "renderer/core/raster_shader.h"
#include "renderer/core/raster_shader_cache.h"
#include "renderer/dl/state.h"
#include "renderer/pipeline/workload_queue.h"
#include "renderer/textures/texture_cache.h"

namespace Zaph {

PipelineStages::PipelineStages() = default;

// Inside the destructor this call resolves to this class's own stop, which tolerates a queue that
// setup never made.
PipelineStages::~PipelineStages() { stop(); }

void PipelineStages::setup(Application &application) {
    app = &application;
    // Set-up step 19: the texture cache and its pool, two thirds of the video memory, 512 MiB at least.
    cache = std::make_unique<TextureCache>(application.textureDirectWorker.get(), application.textureCopyWorker.get(),
                                           application.textureStreamWorkerCount(), application.shaderLibrary.get());
    const uint64_t memory = application.device->getDescription().dedicatedVideoMemory;
    // With 6 GiB of video memory the limit is 4 GiB; with 512 MiB, two thirds would be about 341
    // MiB, so the 512 MiB floor applies.
    cache->setPoolLimit(std::max<uint64_t>(2 * memory / 3, 0x20000000));

    // Step 22: the workload queue on the "Workload Graphics" worker with uploaders 4 to 6.
    queue = std::make_unique<WorkloadQueue>();
    WorkloadQueue::External external;
    external.device = application.device.get();
    external.worker = application.workloadGraphicsWorker.get();
    for (int i = 0; i < 3; ++i) {
        external.uploaders[i] = application.bufferUploaders[3 + i].get();
    }
    external.rasterShaderCache = application.rasterShaderCache.get();
    external.shaderLibrary = application.shaderLibrary.get();
    external.graphicsAPI = static_cast<uint32_t>(application.chosenAPI);
    queue->setup(external);

    // Step 24, as far as the links exist: the State fills the queue's slots and hands them over.
    State &state = *application.state;
    // The State needs a slot before its first workload; later slots come from advanceWriteCursor,
    // which returns the address of the next one.
    state.setWorkload(&queue->writeSlot());
    // These callbacks capture this object or raw pointers, not ownership, so the stages and the
    // shader cache must outlive any call the State makes through them.
    state.links.advanceWriteCursor = [this] { return &queue->advanceWriteCursor(); };
    state.links.writeCursor = [this] { return queue->lastWrittenIndex(); };
    RasterShaderCache *shaders = application.rasterShaderCache.get();
    state.links.submitShader = [shaders](const ShaderDescription &description) { shaders->submit(description); };
    TextureCache *textures = cache.get();
    state.replacementLookup = [textures](uint64_t hash) { return textures->containsHash(hash); };
}

void PipelineStages::stop() {
    if (queue != nullptr) {
        queue->stop();
    }
}

void PipelineStages::waitIdle() {
    if (queue == nullptr || app == nullptr || app->state == nullptr) {
        return;
    }
    // Waits first for the workload whose id the State currently holds, then for the queue as a
    // whole to go idle. Without a queue or a State there is nothing to wait for.
    queue->waitForWorkloadId(app->state->workloadId);
    queue->waitForIdle();
}

void PipelineStages::toggleDebug(uint32_t kind) {
    // F4 flips whether lookups report replacements, through the cache's own setter.
    if (kind == 3 && cache != nullptr) {
        cache->setReplacementsEnabled(!cache->replacementsEnabled());
    }
    // The base class sees every kind, including the one handled above.
    BasicFrameStages::toggleDebug(kind);
}

void PipelineStages::requestTextureDump(const std::filesystem::path &folder) {
    if (app != nullptr && app->state != nullptr) {
        app->state->textureManager.requestDumpStart(folder);
    }
    BasicFrameStages::requestTextureDump(folder);
}

void PipelineStages::requestTextureDumpStop() {
    if (app != nullptr && app->state != nullptr) {
        app->state->textureManager.requestDumpStop();
    }
    BasicFrameStages::requestTextureDumpStop();
}

bool PipelineStages::textureDumpActive() {
    if (app != nullptr && app->state != nullptr) {
        return app->state->textureManager.dumpingRequested();
    }
    return BasicFrameStages::textureDumpActive();
}

void PipelineStages::beginDisplayList() {
    if (app != nullptr && app->state != nullptr) {
        // Start and stop requests take effect here, at a display list's beginning, rather than at
        // the moment they are made.
        app->state->textureManager.applyDumpRequests(app->state->dumpFolder);
    }
}

void installPipelineStages() {
    // The factory builds a new object on each call, so separate set-ups share no stages.
    setFrameStagesFactory([]() -> std::unique_ptr<FrameStages> { return std::make_unique<PipelineStages>(); });
}

} // namespace Zaph
