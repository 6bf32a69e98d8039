/*
 * Connects the workload queue, frame interpolation, rendering and the present queue, and carries
 * out the rendering steps of each display frame. A workload enters through the processWorkload
 * callback and goes to WorkloadFrames, whose links lead to WorkloadRenderer and from there to the
 * recorder. The recorder keeps state between its steps: interpolate and bindDrawData leave the
 * extra uploaders, the current frame and the pending world pass that recordUploads later reads,
 * and endRecording waits for the uploaders. CPU framebuffer writes take a separate path under two
 * locks.
 */
#include "renderer/pipeline/frames_on_screen.h"

#include <cmath>

#include "renderer/core/shader_library.h"
#include "renderer/dl/state.h"
#include "renderer/framebuffers/render_worker.h"
#include "renderer/textures/texture_cache.h"

namespace Zaph {

// The worker must not be null, as its device is read while the members are built. An uploader
// passed as `tiles` stays the caller's and has to outlive the recorder; with null the recorder
// makes its own.
FramebufferRecorder::FramebufferRecorder(RenderWorker *worker_, const ShaderLibrary *library_,
                                         FrameSharedResources *shared_, TextureCache *textureCache_,
                                         std::function<const RasterPipelines *()> pipelines_, BufferUploader *tiles)
    : renderer(worker_->device, library_), rspSets(worker_->device), listUploader(worker_->device),
      transformUploader(worker_->device), tileUploader(tiles), worldPass(worker_->device), worker(worker_),
      library(library_), shared(shared_), textureCache(textureCache_), pipelines(std::move(pipelines_)) {
    if (tileUploader == nullptr) {
        ownTileUploader = std::make_unique<BufferUploader>(worker_->device);
        tileUploader = ownTileUploader.get();
    }
}

// The links keep a reference to the interpolation and a view of the slots, so both have to outlive
// them.
void linkFrameInterpolation(WorkloadFrames::Links &links, FrameInterpolation &interpolation, std::span<Workload> slots,
                            RenderWorker *worker) {
    links.matchFrames = [&interpolation, slots, worker](Workload &slot, bool match) {
        // The index comes from the slot's address, so the slot must be an element of `slots`: the
        // address of slots[2] gives 2.
        const FrameInterpolation::MatchFlags &flags = interpolation.beginWorkload(
            slots, static_cast<uint32_t>(&slot - slots.data()), match, worker);
        return FrameMatchFlags{flags.velocitiesUploaded, flags.tilesMoved, flags.lookAtsMatched};
    };
    links.frameWorkloads = [&interpolation, slots](Workload &, std::vector<Workload *> &out) {
        // Appends to `out` without clearing it and passes over indices outside the slots.
        for (uint32_t index : interpolation.latest().workloadIndices) {
            if (index < slots.size()) {
                out.push_back(&slots[index]);
            }
        }
    };
    links.finishWorkload = [&interpolation](Workload &) {
        if (BufferUploader *velocities = interpolation.velocityUploader()) {
            velocities->waitForCopies();
        }
    };
}

void FramebufferRecorder::interpolate(const DisplayFrame &frame) {
    // Cleared even without interpolation, so that recordUploads and endRecording do not pick up
    // the previous frame's uploaders.
    extraRings.clear();
    if (interpolation != nullptr) {
        const float aspect = frame.params->aspectScale;
        // The current weight goes first here, while worldPass.update and commitUploads take the
        // previous one first.
        interpolation->interpolate(slots, worker, frame.weights.current, frame.weights.previous, aspect, aspect,
                                   extraRings);
    }
}

void FramebufferRecorder::bindDrawData(Workload &slot, const DisplayFrame &frame) {
    // Only the address is kept, so the frame has to stay alive until recordUploads has read its
    // weights.
    currentFrame = &frame;
    // The slot's lists go to the GPU once per workload; every display frame runs the vertex
    // passes again with its own weights.
    if (slot.workloadId != uploadedWorkloadId) {
        // Compares ids rather than slots, because a slot is reused for later workloads whose lists
        // have to be uploaded anew.
        uploadedWorkloadId = slot.workloadId;
        slot.updateUploadEnds();
        DeviceBufferAllocator allocator(worker->device);
        slot.ensureVertexOutputs(allocator);
        const DrawDataUploads uploads = drawDataUploads(slot, allocator.supportsRaytracingInputs());
        listUploader.submit(worker, uploads.lists);
        transformUploader.submit(worker, uploads.transforms);
    }
    // World transforms interpolated for this frame: the world pass runs after the vertex passes.
    worldPassPending = false;
    // Reads what interpolate left for this frame, so interpolate has to run first.
    if (interpolation != nullptr && interpolation->latest().interpolated) {
        slot.resetWorldOutputs();
        worldPassPending = worldPass.update(slot, frame.weights.previous, frame.weights.current);
    }
}

// The order matters: the lock comes first, then the wait for running uploads, and only then the
// snapshot, whose texture pointers are used until the frame is recorded. Each call needs a
// matching unlockTextures.
void FramebufferRecorder::lockTextures() {
    if (textureCache != nullptr) {
        textureCache->incrementLock();
        textureCache->waitForUploads();
        renderer.updateTextureCache(*textureCache);
    }
}

void FramebufferRecorder::unlockTextures() {
    if (textureCache != nullptr) {
        textureCache->decrementLock();
    }
}

PaletteLookup FramebufferRecorder::palettes(const Workload &slot) {
    return texturePalettes(textureCache, slot.workloadNumber);
}

void FramebufferRecorder::resetFramebuffers(Workload &slot) {
    const bool visible = ubershadersVisible != nullptr && ubershadersVisible->load();
    renderer.resetFramebuffers(worker, visible, slot.ditherNoiseStrength, shared->targetManager.multisampling);
}

// Needs bindDrawData to have run for this frame, since the aspect and enhancement settings come
// from currentFrame.
void FramebufferRecorder::processWidescreen(Workload &slot, uint32_t pairIndex, const PairTargets &targets,
                                            RenderFramebufferCache::Entry &entry, uint32_t callBudget) {
    const WorkloadParams &params = *currentFrame->params;
    FramebufferRenderer::PairContext context;
    context.worker = worker;
    context.entry = &entry;
    context.workload = &slot;
    context.pairIndex = pairIndex;
    context.fbWidth = targets.width;
    context.fbHeight = targets.height;
    context.targetWidth = targets.targetWidth;
    context.targetHeight = targets.targetHeight;
    context.pipelines = pipelines ? pipelines() : nullptr;
    context.resolutionScale[0] = targets.resolutionScale.x;
    context.resolutionScale[1] = targets.resolutionScale.y;
    context.sourceAspect = params.sourceAspect;
    context.targetAspect = params.targetAspect;
    context.extendedFraction = params.extendedFraction;
    // The colour target decides the misalignment; the depth target counts only when there is no
    // colour target, and with neither it is 0.
    const RenderTarget *misaligned = targets.colorTarget != nullptr ? targets.colorTarget : targets.depthTarget;
    context.horizontalMisalignment = misaligned != nullptr ? static_cast<float>(misaligned->misalignX) : 0.0f;
    context.enhancementFlags[0] = params.enhancementFlags[0] != 0;
    context.enhancementFlags[1] = params.enhancementFlags[1] != 0;
    context.callBudget = callBudget;
    // Read again for each pair, so a switch takes effect from the next pair on. A null pointer
    // means off.
    context.ubershadersOnly = ubershadersOnly != nullptr && ubershadersOnly->load();
    renderer.processWidescreen(context);
}

// Tiles are resolved before uploadDrawData binds the descriptor sets, because resolving hands out
// the texture slots for tile copies. The copies and vertex passes are recorded last, when the
// uploads have been submitted.
void FramebufferRecorder::recordUploads(Workload &slot) {
    // Resets each record to its defaults, as resolveCallTiles skips disabled tiles. The vector is
    // a member because the upload reads it through a pointer; it must not change until
    // endRecording has waited.
    gpuTiles.assign(slot.drawData.callTiles.size(), GPUTile());
    TextureCache *cache = textureCache;
    const FramebufferRenderer::TextureLookup lookup = [cache, &slot](uint64_t hash, uint32_t &index, Float2 &scale,
                                                                     Float3 &dimensions, bool &replacement,
                                                                     bool &mipmaps, bool &shifted) {
        return cache != nullptr &&
               cache->useTexture(hash, slot.workloadNumber, index, scale, dimensions, replacement, mipmaps, shifted);
    };
    renderer.resolveCallTiles(slot.drawData.callTiles.data(), static_cast<uint32_t>(gpuTiles.size()), gpuTiles.data(),
                              shared->presentFramebuffers, lookup);
    BufferUpload tiles;
    tiles.data = gpuTiles.data();
    tiles.begin = 0;
    // Counts records, not bytes: 10 tiles give the range 0 to 10 at a stride of 52, which is 520
    // bytes.
    tiles.end = gpuTiles.size();
    tiles.stride = sizeof(GPUTile);
    tiles.bufferFlags = tarnel::RenderBufferFlag::STORAGE;
    tiles.pair = &slot.drawBuffers[18];
    tileUploader->submit(worker, {tiles});
    renderer.uploadDrawData(worker, slot);
    std::vector<BufferUploader *> rings = {&listUploader, &transformUploader, tileUploader};
    rings.insert(rings.end(), extraRings.begin(), extraRings.end());
    // The vertex passes place each vertex between its previous and current position by the
    // display frame's weight.
    renderer.commitUploads(worker, rings.data(), static_cast<uint32_t>(rings.size()), &rspSets, slot,
                           currentFrame->weights.previous, currentFrame->weights.current);
    // Comes after commitUploads, which records the vertex passes the world pass has to follow. Its
    // own world argument is left null, so the pass is recorded once.
    if (worldPassPending && library != nullptr) {
        worldPass.recordDispatch(worker, *library, slot);
    }
}

void FramebufferRecorder::recordPair(uint32_t counter) { renderer.recordFramebufferPair(worker, counter); }

// Waits for the CPU copies, so the next frame may overwrite the memory they read, such as
// gpuTiles. The extra uploaders stay listed until the next interpolate.
void FramebufferRecorder::endRecording() {
    renderer.resetUploads();
    for (BufferUploader *ring : {&listUploader, &transformUploader, tileUploader}) {
        ring->waitForCopies();
    }
    for (BufferUploader *ring : extraRings) {
        ring->waitForCopies();
    }
}

FramesOnScreen::FramesOnScreen() = default;

// Stops presenting while the members that the present queue works with still exist.
FramesOnScreen::~FramesOnScreen() { stop(); }

// The callbacks capture this object and the workload queue by address, so neither may move or go
// away while the queues run. The library must not be null. The recorder and interpolation are made
// before the renderer and links that point to them.
void FramesOnScreen::setup(const External &external, WorkloadQueue::External &workloadExternal,
                           WorkloadQueue &workloads) {
    if (external.shared != nullptr) {
        shared = external.shared;
    }
    framebufferWorker = external.framebufferWorker;
    library = external.library;
    shared->targetManager.setUsesHDR(external.library->usesHDR);
    // The application's uploaders: the second takes the matching's velocities, the third the
    // tile records (the first is not used here).
    recorder = std::make_unique<FramebufferRecorder>(external.workloadWorker, external.library, shared,
                                                     external.textureCache, external.pipelines,
                                                     workloadExternal.uploaders[2]);
    interpolation = std::make_unique<FrameInterpolation>();
    interpolation->setup(external.device, workloadExternal.uploaders[1]);
    // Spans the slots from the address of the first, which relies on the queue keeping them
    // contiguous.
    const std::span<Workload> slots(&workloads.slot(0), WorkloadQueue::SlotCount);
    recorder->interpolation = interpolation.get();
    recorder->slots = slots;
    recorder->ubershadersOnly = &workloads.ubershadersOnly;
    recorder->ubershadersVisible = &workloads.ubershadersVisible;
    renderer = std::make_unique<WorkloadRenderer>(WorkloadRenderer::External{
        external.workloadWorker, external.library, shared, recorder.get(), &workloads.gpuLock()});
    WorkloadFrames::Links links;
    links.shared = shared;
    links.renderFrame = [this](const DisplayFrame &frame) { renderer->renderFrame(frame); };
    links.publishWorkloadId = [&workloads](uint64_t id) { workloads.publishProcessedId(id); };
    links.running = [&workloads] { return workloads.isRunning(); };
    links.discardFramebufferCache = [this] { renderer->resetRenderTargets(); };
    links.interpolationAllowed = external.interpolationAllowed;
    links.setIdleActive = [&workloads](bool on) { workloads.setIdleActive(on); };
    linkFrameInterpolation(links, *interpolation, slots, external.workloadWorker);
    frames = std::make_unique<WorkloadFrames>(links);
    // The two queues wait on each other by id: this one lets the workload side wait for a present,
    // and waitForWorkloadId below does the reverse.
    workloadExternal.waitForPresentId = [this](uint64_t id) { present.waitForPresentId(id); };
    // After each workload: a changed user configuration counts as applied.
    FrameSharedResources *resources = shared;
    // Takes the change flag under the lock, so one change is reported once. Without a change it
    // returns false and leaves idleWorkActive untouched.
    workloadExternal.takeConfigurationChange = [resources](bool &idleWorkActive) {
        std::lock_guard<std::mutex> lock(resources->configMutex);
        if (!resources->userConfigChanged) {
            return false;
        }
        resources->userConfigChanged = false;
        resources->userConfigApplied = true;
        idleWorkActive = resources->userConfig.idleWorkActive;
        return true;
    };
    workloadExternal.processWorkload = [this](WorkloadQueue &, Workload &slot) { frames->process(slot); };

    PresentQueue::External presentExternal;
    presentExternal.window = external.window;
    presentExternal.device = external.device;
    presentExternal.swapChain = external.swapChain;
    presentExternal.worker = external.presentWorker;
    presentExternal.waitForWorkloadId = [&workloads](uint64_t id) { workloads.waitForWorkloadId(id); };
    presentExternal.shared = shared;
    presentExternal.library = external.library;
    presentExternal.graphicsAPI = external.graphicsAPI;
    presentExternal.textureCache = external.textureCache;
    present.setup(presentExternal);
}

// The destructor calls this again after an explicit stop, so present.stop has to bear a second
// call.
void FramesOnScreen::stop() { present.stop(); }

// Takes rendererMutex before the present queue's framebuffer mutex; code that needs both must keep
// this order or risk a deadlock.
void FramesOnScreen::drawCPUWrites(FramebufferManager &framebuffers, const RDRAM &rdram, Framebuffer &framebuffer,
                                   std::vector<FramebufferOperation> &operations) {
    std::lock_guard<std::mutex> targetsLock(shared->rendererMutex);
    std::lock_guard<std::mutex> lock(present.framebufferMutex());
    // When set, this hook replaces the GPU work. It runs with both locks held, so it must not take
    // either again.
    if (recordCPUWrites) {
        recordCPUWrites(framebuffer, operations);
        return;
    }
    if (framebufferWorker == nullptr || library == nullptr || !framebufferWorker->isValid()) {
        return;
    }
    // Lives to the end of the function and so spans both the RAM check and the operations it leads
    // to.
    RenderWorkerExecution execution(framebufferWorker);
    std::vector<uint32_t> discarded;
    framebuffers.checkRAMChanges(framebufferWorker, {&framebuffer}, present.operationsTargetPool(), rdram, false,
                                 operations, discarded, *library);
    std::set<RenderTarget *> resized;
    framebuffers.prepareAndPerformOperations(framebufferWorker, present.operationsTargetPool(), RAMStorage{}, *library,
                                             PaletteLookup{}, operations, shared->targetManager,
                                             Float4{1.0f, 1.0f, 0.0f, 0.0f}, 0, framebuffers.getWorkloadCounter(),
                                             resized);
}

} // namespace Zaph
