#include "renderer/app/pipeline_stages.h"

#include <algorithm>

#include "renderer/app/application.h"
#include "renderer/core/builtin_pipelines.h"
#include "renderer/core/raster_shader.h"
#include "renderer/core/raster_shader_cache.h"
#include "renderer/core/render_hooks.h"
#include "renderer/dl/state.h"
#include "renderer/framebuffers/render_target.h"
#include "renderer/pipeline/framebuffer_renderer.h"
#include "renderer/pipeline/frames_on_screen.h"
#include "renderer/pipeline/ram_renderer.h"
#include "renderer/pipeline/workload_queue.h"
#include "renderer/textures/texture_cache.h"

namespace Zaph {

PipelineStages::PipelineStages() = default;

PipelineStages::~PipelineStages() {
    stop();
    // The present thread is gone before the queue it waits on.
    screen.reset();
    queue.reset();
}

void PipelineStages::setup(Application &application) {
    app = &application;
    inspector = application.inspector.get();
    // Set-up step 19: the texture cache and its pool, two thirds of the video memory, 512 MiB at least.
    cache = std::make_unique<TextureCache>(application.textureDirectWorker.get(), application.textureCopyWorker.get(),
                                           application.textureStreamWorkerCount(), application.shaderLibrary.get());
    const uint64_t memory = application.device->getDescription().dedicatedVideoMemory;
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
    SharedResources *shared = application.sharedResources.get();
    State &state = *application.state;
    // The shared targets are made with the sample count and colour format the raster pipelines
    // draw with.
    shared->targetManager.setMultisampling(application.multisampling);
    shared->targetManager.setUsesHDR(application.usesHDR);

    // Step 23: the frames on screen over the application's shared resources: the cadence step
    // the workload queue runs, each display frame rendered through the framebuffer renderer with
    // the raster pipelines and the texture cache's textures, and the present queue on the
    // "Present Graphics" worker, whose thread starts here. It links the State's screen update,
    // the flush's early present and the debugger's hold.
    screen = std::make_unique<FramesOnScreen>();
    FramesOnScreen::External frames;
    frames.device = application.device.get();
    frames.swapChain = application.swapChain.get();
    frames.workloadWorker = application.workloadGraphicsWorker.get();
    frames.presentWorker = application.presentGraphicsWorker.get();
    frames.framebufferWorker = application.framebufferGraphicsWorker.get();
    frames.library = application.shaderLibrary.get();
    frames.textureCache = cache.get();
    frames.pipelines = [this] { return rasterPipelines(); };
    ApplicationWindow *window = application.appWindow.get();
    frames.window.detectRefreshRate = [window] { window->detectRefreshRate(); };
    frames.window.detectWindowMove = [window] { return window->detectWindowMoved(); };
    frames.window.getRefreshRate = [window] { return window->getRefreshRate(); };
    frames.graphicsAPI = static_cast<uint32_t>(application.chosenAPI);
    frames.shared = shared;
    screen->setup(frames, external, *queue);
    queue->setup(external);

    // Step 24, as far as the links exist: the State fills the queue's slots and hands them over.
    state.setWorkload(&queue->writeSlot());

    // The interpreter's switches from the configurations.
    InterpreterSettings &settings = state.settings;
    settings.developerMode = application.getDeveloperMode();
    settings.forceBranch = application.enhancementConfig.forceBranch;
    settings.fixLRWithScissor = application.enhancementConfig.fixRectLR;
    settings.fixBilerpMismatch = application.enhancementConfig.fixBilerpMismatch;
    settings.framebufferFastPath = application.enhancementConfig.framebufferFastPath;
    settings.copyWithGPU = application.emulatorConfig.copyWithGPU;
    settings.renderToRAM = application.emulatorConfig.renderToRAM;
    settings.threePointFiltering = application.userConfig.threePointFiltering;
    settings.scaleLOD = application.enhancementConfig.scaleLOD;
    settings.upscale2D = static_cast<uint32_t>(application.userConfig.upscale2D);
    settings.usesHDR = application.usesHDR;
    settings.reinterpretationFixULS = application.enhancementConfig.reinterpretFixULS;
    settings.presentationMode = static_cast<int32_t>(application.enhancementConfig.presentationMode);

    // Render-to-RAM: the flush renders its pairs on the "Framebuffer Graphics" worker with the
    // raster shader cache's pipelines and the texture cache's textures.
    temporaryPool = std::make_unique<TemporaryTargetPool>();
    ramRenderer = std::make_unique<RAMRenderer>(application.framebufferGraphicsWorker.get(), application.shaderLibrary.get());
    ramRenderer->targets.setMultisampling(application.multisampling);
    ramRenderer->targets.setUsesHDR(application.usesHDR);
    // The flush's draw-data uploads through the State's first two uploaders.
    ramRenderer->setFlushUploaders(application.bufferUploaders[0].get(), application.bufferUploaders[1].get(),
                                   cache.get());
    state.connect(statePorts());
    if (inspector != nullptr) {
        inspector->setup(application, *this);
    }
}

StatePorts PipelineStages::statePorts() {
    StatePorts ports;
    RasterShaderCache *shaders = app->rasterShaderCache.get();
    TextureCache *textures = cache.get();
    RAMRenderer *ram = ramRenderer.get();
    TemporaryTargetPool *pool = temporaryPool.get();
    // The flush hands the textures its draw calls load to the cache, which knows the packs'
    // replacements.
    ports.textures = textures;
    ports.replacementLookup = [textures](uint64_t hash) { return textures->containsHash(hash); };
    // The GPU comparison of framebuffers the CPU wrote runs on the "Framebuffer Graphics" worker.
    ports.framebuffers = {app->framebufferGraphicsWorker.get(), app->shaderLibrary.get(), pool};
    // The screen update queues its presents on the present queue, holds the frame over both
    // queues for the debugger, and has the CPU's writes into a shown framebuffer drawn into the
    // shared targets by the frames on screen.
    FramesOnScreen *frames = screen.get();
    ports.present = &frames->present;
    ports.workloadHold = queue->holdLink();
    ports.drawCPUWrites = [frames](FramebufferManager &framebuffers, const RDRAM &rdram, Framebuffer &framebuffer,
                                   std::vector<FramebufferOperation> &operations) {
        frames->drawCPUWrites(framebuffers, rdram, framebuffer, operations);
    };
    FlushLinks &links = ports.flush;
    links.submitShader = [shaders](const ShaderDescription &description) { shaders->submit(description); };
    // Step 6, the draw-data uploads; step 7, the wait for the built-in pipelines.
    links.queueDrawDataUploads = [ram](Workload &w) { ram->queueFlushUploads(w); };
    links.waitForBuiltinPipelines = [shaders] {
        if (BuiltinPipelines *builtins = shaders != nullptr ? shaders->getBuiltinPipelines() : nullptr) {
            builtins->waitForBuild();
        }
    };
    // Step 8: the texture uploads, or render-to-RAM on the "Framebuffer Graphics" worker with the
    // raster pipelines (taken once the general ones are built, on the flushing thread) and the
    // texture cache's textures, under the cache's lock.
    links.finishTextureUploads = [ram] { ram->finishTextureUploads(); };
    links.beginRenderToRAM = [ram](State &) { ram->beginRenderToRAM(); };
    links.renderPairsToRAM = [this, ram, textures, pool](State &st, uint32_t begin, uint32_t end) {
        ram->render(*st.workload, st.framebufferManager, st.rdram, begin, end, textures, rasterPipelines(), pool);
    };
    links.endRenderToRAM = [ram](State &) { ram->endRenderToRAM(); };
    // The inspector part's, when the application has one.
    if (InspectorPart *part = inspector) {
        links.matchMaterials = [part](const DrawCall &call, const CallTile *tiles, uint32_t count,
                                      std::vector<FlushMaterial> &out) { part->matchMaterials(call, tiles, count, out); };
        links.drawInspector = [part](State &target) { part->drawInFlush(target); };
    }
    // The hand-over of the filled slot to the workload queue.
    links.advanceWriteCursor = [this] { return &queue->advanceWriteCursor(); };
    links.writeCursor = [this] { return queue->lastWrittenIndex(); };
    return ports;
}

PresentQueue *PipelineStages::presentQueue() const { return screen != nullptr ? &screen->present : nullptr; }

const RasterPipelines *PipelineStages::rasterPipelines() {
    std::lock_guard<std::mutex> lock(pipelinesMutex);
    if (pipelines == nullptr && app != nullptr && app->rasterShaderCache != nullptr) {
        if (BuiltinPipelines *builtins = app->rasterShaderCache->getBuiltinPipelines()) {
            builtins->waitForBuild();
        }
        // The specialised pipelines of the descriptions once built, the general ones until then.
        pipelines = std::make_unique<RasterPipelines>(RasterPipelines::fromCache(*app->rasterShaderCache));
    }
    return pipelines.get();
}

void PipelineStages::resetMultisampling() {
    // The raster shader cache made its general pipelines again (both queues are idle).
    {
        std::lock_guard<std::mutex> lock(pipelinesMutex);
        pipelines.reset();
    }
    if (app == nullptr) {
        return;
    }
    // Every target is made again with the new sample count: the shared ones, the workload
    // queue's and the render-to-RAM pass's, and the State's description.
    const tarnel::RenderMultisampling &multisampling = app->multisampling;
    if (SharedResources *shared = app->sharedResources.get()) {
        std::lock_guard<std::mutex> lock(shared->targetMutex);
        std::lock_guard<std::mutex> rendererLock(shared->rendererMutex);
        shared->targetManager.destroyAll();
        shared->targetManager.setMultisampling(multisampling);
        shared->presentFramebuffers.framebuffers.clear();
        shared->interpolatedTargets.clear();
    }
    if (screen != nullptr && screen->renderer != nullptr) {
        screen->renderer->resetRenderTargets();
        screen->recorder->renderer.releaseDummyTargets();
    }
    if (ramRenderer != nullptr) {
        ramRenderer->targets.destroyAll();
        ramRenderer->targets.setMultisampling(multisampling);
        ramRenderer->dummyDepthTarget.reset();
        ramRenderer->framebufferCache = RenderFramebufferCache(
            app->framebufferGraphicsWorker != nullptr ? app->framebufferGraphicsWorker->device : nullptr);
        ramRenderer->renderer.releaseDummyTargets();
    }
    if (app->state != nullptr) {
        app->state->updateMultisampling(multisampling.sampleCount, multisampling.sampleLocationsEnabled);
    }
}

void PipelineStages::updateScreen(const VI &vi) {
    if (inspector != nullptr) {
        inspector->followApplication();
    }
    basic.updateScreen(vi);
    if (app == nullptr || app->state == nullptr || screen == nullptr) {
        return;
    }
    app->state->updateScreen(vi, false);
}

void PipelineStages::loadReplacements(const std::vector<TexturePackEntry> &entries) {
    basic.loadReplacements(entries);
    if (cache == nullptr) return;
    std::vector<TexturePack> packs;
    packs.reserve(entries.size());
    for (const TexturePackEntry &entry : entries) packs.push_back({entry.path, entry.name});
    cache->loadReplacements(packs);
}

void PipelineStages::clearReplacements() {
    basic.clearReplacements();
    if (cache != nullptr) cache->clearReplacements();
}

void PipelineStages::withInspectorLock(const std::function<void()> &fn) {
    if (screen != nullptr) {
        screen->present.withInspectorLock(fn);
    } else {
        basic.withInspectorLock(fn);
    }
}

bool PipelineStages::tryWithInspectorLock(const std::function<void()> &fn) {
    if (inspector == nullptr || screen == nullptr) {
        return FrameStages::tryWithInspectorLock(fn);
    }
    {
        std::unique_lock<std::recursive_mutex> lock(screen->present.inspectorMutex, std::try_to_lock);
        if (!lock.owns_lock()) {
            return false;
        }
        fn();
    }
    inspector->destroyClosed(*this);
    return true;
}

bool PipelineStages::inspectorShown() {
    return inspector != nullptr ? inspector->shown() : FrameStages::inspectorShown();
}

bool PipelineStages::hasInspector() { return inspector != nullptr ? inspector->open() : basic.hasInspector(); }

void PipelineStages::openInspector(Application &application) {
    if (inspector != nullptr) {
        inspector->openWindow(application);
    } else {
        basic.openInspector(application);
    }
}

void PipelineStages::closeInspector() {
    if (inspector != nullptr) {
        inspector->closeWindow();
    } else {
        basic.closeInspector();
    }
}

bool PipelineStages::inspectorConsumes(SDL_Event *event) {
    return inspector != nullptr && inspector->consumes(event);
}

bool PipelineStages::inspectorConsumesMessage(uint32_t message, uint64_t wParam, int64_t lParam) {
    return inspector != nullptr && inspector->consumesMessage(message, wParam, lParam);
}

bool PipelineStages::inspectorDialogOpen() { return inspector != nullptr && inspector->dialogOpen(); }

void PipelineStages::stop() {
    // The inspector's window goes before the present thread and the swap chain it draws over.
    if (inspector != nullptr) {
        withInspectorLock([this] { inspector->stop(); });
        inspector->destroyClosed(*this);
    }
    // The present queue's stop step first: it ends every wait on the workload queue.
    if (screen != nullptr) {
        screen->stop();
    }
    if (queue != nullptr) {
        queue->stop();
    }
}

void PipelineStages::waitIdle() {
    if (queue == nullptr || app == nullptr || app->state == nullptr) {
        return;
    }
    queue->waitForWorkloadId(app->state->workloadId);
    // The present thread may still draw with the framebuffer operations' pipelines.
    if (screen != nullptr) {
        screen->present.waitForPresentId(app->state->presentId);
        screen->present.waitForIdle();
    }
    queue->waitForIdle();
}

bool PipelineStages::debugToggle(uint32_t kind) { return basic.debugToggle(kind); }

void PipelineStages::toggleDebug(uint32_t kind) {
    // F4 flips whether lookups report replacements, through the cache's own setter.
    if (kind == 3 && cache != nullptr) {
        cache->setReplacementsEnabled(!cache->replacementsEnabled());
    }
    // Kind 2 makes the present thread show the framebuffers' RDRAM bytes instead of their targets.
    if (kind == 2 && screen != nullptr) {
        screen->present.fromRAM = !screen->present.fromRAM.load();
    }
    basic.toggleDebug(kind);
}

void PipelineStages::requestTextureDump(const std::filesystem::path &folder) {
    if (app != nullptr && app->state != nullptr) {
        app->state->textureManager.requestDumpStart(folder);
    }
    basic.requestTextureDump(folder);
}

void PipelineStages::requestTextureDumpStop() {
    if (app != nullptr && app->state != nullptr) {
        app->state->textureManager.requestDumpStop();
    }
    basic.requestTextureDumpStop();
}

bool PipelineStages::textureDumpActive() {
    if (app != nullptr && app->state != nullptr) {
        return app->state->textureManager.dumpingRequested();
    }
    return basic.textureDumpActive();
}

void PipelineStages::beginDisplayList() {
    if (inspector != nullptr) {
        inspector->followApplication();
    }
    if (app != nullptr && app->state != nullptr) {
        app->state->textureManager.applyDumpRequests(app->state->dumpFolder);
    }
}

std::unique_ptr<FrameStages> makePipelineStages() { return std::make_unique<PipelineStages>(); }

} // namespace Zaph
