/*
 * Renders display frames by running each covered workload through the same passes: size the
 * targets, build the draw instructions, then record, execute and wait for one command list. Sizing
 * comes first because a resized target invalidates the cached framebuffers that the instructions
 * refer to. The instruction and recording passes both look up each framebuffer pair's targets
 * again and walk the pairs in the same order. While recording, a pair's targets are first filled
 * by a clear, a conversion or stored memory, then drawn to, and finally marked with what was
 * written, which later pairs and frames consult. The renderer mutex is held for the whole display
 * frame, and the GPU mutex, if one was given, only around the command list.
 */
#include "renderer/pipeline/workload_renderer.h"

#include <algorithm>

#include "renderer/core/shader_library.h"
#include "renderer/framebuffers/render_worker.h"

namespace Zaph {

namespace {

constexpr uint8_t ColorClearFlag = 1;
constexpr uint8_t DepthClearFlag = 2;

// Pairs a display frame renders: all, or up to the debugger's pair limit (never past the count).
uint32_t pairLimit(const Workload &slot) {
    const uint32_t count = std::min<uint32_t>(slot.framebufferPairCount,
                                              static_cast<uint32_t>(slot.framebufferPairs.size()));
    if (slot.debugSelection[1] < 0) {
        return count;
    }
    // The selection is an index and the result a count, so selecting pair 2 of 5 renders the three
    // pairs 0 to 2.
    return std::min<uint32_t>(static_cast<uint32_t>(slot.debugSelection[1]) + 1, count);
}

uint32_t callLimit(const Workload &slot) {
    // The limit counts calls across the whole workload, not per pair: a selection of 9 allows the
    // first ten calls. It may exceed the real number of calls, since buildInstructions also bounds
    // each pair by its own count.
    return slot.debugSelection[3] < 0 ? slot.drawCallCount : static_cast<uint32_t>(slot.debugSelection[3]) + 1;
}

// Whether the slot holds RDRAM bytes of the framebuffer stored at or before the pair.
bool hasStoredRows(const Workload &slot, const Framebuffer &fb, uint32_t pairIndex) {
    return slot.ramStorage.find(pairIndex, fb.address) != nullptr;
}

} // namespace

WorkloadRenderer::WorkloadRenderer(const External &value)
    : external(value), framebufferCache(value.worker != nullptr ? value.worker->device : nullptr) {
    // Without a worker device there is no query pool, and renderWorkload then leaves out the GPU
    // timing.
    if (external.worker != nullptr && external.worker->device != nullptr) {
        timestamps = external.worker->device->createQueryPool(2);
    }
}

WorkloadRenderer::~WorkloadRenderer() = default;

void WorkloadRenderer::resetRenderTargets() {
    // The cache is replaced before the dummy depth target is freed, because its entries may have
    // been made with that target. prepareTargets makes a new dummy when a pair next needs one.
    framebufferCache = RenderFramebufferCache(external.worker != nullptr ? external.worker->device : nullptr);
    dummyDepthTarget.reset();
}

void WorkloadRenderer::renderFrame(const DisplayFrame &frame) {
    FrameSharedResources &shared = *external.shared;
    FrameRecorder &recorder = *external.recorder;

    std::lock_guard<std::mutex> rendererLock(shared.rendererMutex);
    rendererCPUTimer.start();
    recorder.interpolate(frame);

    FramebufferManager &framebuffers = shared.presentFramebuffers;
    RenderTargetManager &targets = shared.targetManager;
    framebuffers.resetWorkloadUsage();
    const uint32_t sampleCount = targets.multisampling.sampleCount;
    const RenderTargetKey keyTarget{frame.key.address, frame.key.width, frame.key.siz, RenderTarget::KindColor};
    // With one sample per pixel the key framebuffer's target is overridden, so its pairs draw
    // straight into the interpolated target. With more samples that target cannot stand in
    // directly, and finishPair resolves the key pair's color into it instead.
    const bool overriding = frame.interpolatedTarget != nullptr && sampleCount == 1;
    if (overriding) {
        targets.setOverride(keyTarget, frame.interpolatedTarget);
    }

    // Every workload of the frame in order (the workload thread hands over one).
    for (Workload *workload : frame.workloads) {
        renderWorkload(frame, *workload);
    }
    if (frame.workloads.empty()) {
        renderWorkload(frame, *frame.slot);
    }

    if (overriding) {
        // The override belongs to this display frame only. Left in place, later lookups of the key
        // would still lead to this frame's interpolated target.
        targets.clearOverride(keyTarget);
    }
    recorder.advanceFrame();
    rendererCPUTimer.end();
    rendererCPUTimer.log();
    rendererCPUTimer.reset();
}

void WorkloadRenderer::renderWorkload(const DisplayFrame &frame, Workload &slot) {
    FrameRecorder &recorder = *external.recorder;
    RenderWorker *worker = external.worker;
    FramebufferManager &framebuffers = external.shared->presentFramebuffers;

    recorder.bindDrawData(slot, frame);
    const uint32_t pairCount = pairLimit(slot);

    // Targets of every pair, grown to their sizes; grown targets lose their framebuffers.
    prepareTargets(frame, slot, pairCount);

    const uint32_t calls = callLimit(slot);
    // The textures stay locked from here until the GPU has finished with the command list, since
    // the instructions built below refer to them.
    recorder.lockTextures();
    // Destroying these framebuffers can leave dangling pointers in the prepared pairs, which is
    // why the passes below look up each pair again before using it.
    for (uint32_t i = 0; i < pairCount; i++) {
        framebuffers.destroyFramebuffers(slot.framebufferPairs[i].discardedFramebuffers);
    }
    // The previous workload waited for the GPU before returning, so its temporary targets are no
    // longer in use and can be handed out again.
    tempTargets.releaseAll();
    framebuffers.resetReinterpretDescriptorSets();
    recorder.resetFramebuffers(slot);

    // Draw instructions under the widescreen rules; a pair past the call limit draws nothing.
    buildInstructions(frame, slot, pairCount, calls);

    // With a mutex handed in, the list is recorded, executed and waited for under one lock, so
    // that another holder cannot record on the same worker in between. Without one the lock stays
    // empty and owns_lock is false below.
    std::unique_lock<std::mutex> gpuLock;
    if (external.gpuMutex != nullptr) {
        gpuLock = std::unique_lock<std::mutex>(*external.gpuMutex);
    }
    tarnel::RenderCommandList *list = worker->commandList.get();
    list->begin();
    if (timestamps != nullptr) {
        list->resetQueryPool(timestamps.get(), 0, 2);
        list->writeTimestamp(timestamps.get(), 0);
    }
    recorder.recordUploads(slot);

    // Each pair between its start and end operations.
    recordPairs(frame, slot, pairCount);

    if (timestamps != nullptr) {
        list->writeTimestamp(timestamps.get(), 1);
    }
    list->end();
    recorder.endRecording();
    worker->execute();
    // The wait makes the timestamps readable and ends the GPU's use of the textures and temporary
    // targets before they are released or reused.
    worker->wait();
    if (gpuLock.owns_lock()) {
        gpuLock.unlock();
    }
    if (timestamps != nullptr) {
        timestamps->queryResults();
        const uint64_t *results = timestamps->getResults();
        // The values are unsigned, so a second timestamp below the first would wrap to a huge
        // duration; such a result is dropped. The division by a million turns a difference of
        // 4500000 into 4.5.
        if (results != nullptr && timestamps->getCount() >= 2 && results[1] >= results[0]) {
            rendererGPUTimer.logValue(static_cast<double>(results[1] - results[0]) / 1e6);
        }
    }
    recorder.unlockTextures();
}

// Sizes everything before the command list begins. The set of resized targets is filled by the
// pairs, by their tile operations and by the final matching of depth to color, and only then are
// the cached framebuffers of those targets dropped.
void WorkloadRenderer::prepareTargets(const DisplayFrame &frame, Workload &slot, uint32_t pairCount) {
    RenderWorker *worker = external.worker;
    const ShaderLibrary &library = *external.library;
    const WorkloadParams &params = *frame.params;
    FramebufferManager &framebuffers = external.shared->presentFramebuffers;
    RenderTargetManager &targets = external.shared->targetManager;
    resized.clear();
    targetPairs.clear();
    prepared.assign(pairCount, PairTargets{});
    preparedOk.assign(pairCount, 0);
    std::vector<uint8_t> &ok = preparedOk;
    for (uint32_t i = 0; i < pairCount; i++) {
        PairTargets &t = prepared[i];
        if (!preparePairTargets(framebuffers, targets, slot, i, params.resolutionScale, params.downsampleMultiplier,
                                frame.interpolatedTarget, frame.targetOrdinal, t)) {
            continue;
        }
        ok[i] = 1;
        if (t.colorFramebuffer != nullptr) {
            t.colorFramebuffer->converter.reset();
        }
        if (t.depthFramebuffer != nullptr) {
            t.depthFramebuffer->converter.reset();
        }
        if (t.colorTarget != nullptr && t.colorTarget->resize(worker, t.targetWidth, t.targetHeight)) {
            resized.insert(t.colorTarget);
            // The resize lost the target's contents, so no row counts as valid and loadPairTargets
            // may fill them again from stored memory.
            t.colorFramebuffer->validRows = 0;
        }
        // A pair without depth still gets a depth attachment. One dummy target, made on first
        // need, serves all such pairs and is resized as they require.
        if (t.depthTarget == nullptr) {
            if (dummyDepthTarget == nullptr) {
                dummyDepthTarget =
                    std::make_unique<RenderTarget>(0, RenderTarget::KindDepth, targets.multisampling, library.usesHDR);
            }
            if (dummyDepthTarget->resize(worker, t.targetWidth, t.targetHeight)) {
                resized.insert(dummyDepthTarget.get());
            }
            if (t.colorTarget != nullptr) {
                targetPairs.push_back({t.colorTarget, dummyDepthTarget.get()});
            }
        } else {
            if (t.colorTarget != nullptr) {
                targetPairs.push_back({t.colorTarget, t.depthTarget});
            }
            if (t.depthTarget->resize(worker, t.targetWidth, t.targetHeight)) {
                resized.insert(t.depthTarget);
                t.depthFramebuffer->validRows = 0;
            }
        }
        const FramebufferPair &pair = slot.framebufferPairs[i];
        framebuffers.recordTileOperations(worker, pair.startOperations, t.resolutionScale, targets, resized);
        framebuffers.recordTileOperations(worker, pair.endOperations, t.resolutionScale, targets, resized);
    }
    // A color target can change size after its depth target was handled. If pair 0 uses it at
    // 640x480 and pair 1 enlarges it to 640x576 with another depth target, the depth of pair 0 is
    // matched only here, from the final color size.
    for (const auto &[color, depth] : targetPairs) {
        if (depth->resize(worker, color->width, color->height)) {
            resized.insert(depth);
        }
    }
    for (RenderTarget *target : resized) {
        framebufferCache.invalidate(target);
    }
}

// The framebuffers the CPU rewrote are gone: every pair finds (or makes afresh) its records
// again before anything reads or writes them.
bool WorkloadRenderer::prepareAgain(const DisplayFrame &frame, Workload &slot, uint32_t i) {
    const WorkloadParams &params = *frame.params;
    preparedOk[i] = preparePairTargets(external.shared->presentFramebuffers, external.shared->targetManager, slot, i,
                                       params.resolutionScale, params.downsampleMultiplier, frame.interpolatedTarget,
                                       frame.targetOrdinal, prepared[i])
                        ? 1
                        : 0;
    // The new records overwrite the pair's entry in place, while the target sizes stay those that
    // prepareTargets settled.
    return preparedOk[i] != 0;
}

void WorkloadRenderer::buildInstructions(const DisplayFrame &frame, Workload &slot, uint32_t pairCount,
                                         uint32_t calls) {
    FrameRecorder &recorder = *external.recorder;
    // The budget is signed because it is reduced by each pair's full count and may fall below
    // zero. With a limit of 10 and pairs of 6, 8 and 3 calls, the pairs get 6, 4 and 0.
    int64_t remaining = calls;
    for (uint32_t i = 0; i < pairCount; i++) {
        const FramebufferPair &pair = slot.framebufferPairs[i];
        if (prepareAgain(frame, slot, i)) {
            PairTargets &t = prepared[i];
            RenderTarget *depth = t.depthTarget != nullptr ? t.depthTarget : dummyDepthTarget.get();
            RenderFramebufferCache::Description description = t.cacheKey;
            if (t.depthTarget == nullptr) {
                // The dummy depth target has no framebuffer of its own, so the description gets a
                // depth key with address 0 and the pair's width to match the attachment passed to
                // the cache.
                description.depth = {0, t.width, 2, RenderTarget::KindDepth};
            }
            RenderFramebufferCache::Entry &entry = framebufferCache.get(description, t.colorTarget, depth);
            const int64_t budget = std::clamp<int64_t>(std::min<int64_t>(pair.drawCallCount, remaining), 0,
                                                       UINT32_MAX);
            recorder.processWidescreen(slot, i, t, entry, static_cast<uint32_t>(budget));
        }
        // Pairs that were not prepared use up their calls too, which keeps the limit in step with
        // the workload's own call numbering.
        remaining -= pair.drawCallCount;
    }
}

void WorkloadRenderer::recordPairs(const DisplayFrame &frame, Workload &slot, uint32_t pairCount) {
    RenderWorker *worker = external.worker;
    const ShaderLibrary &library = *external.library;
    FramebufferManager &framebuffers = external.shared->presentFramebuffers;
    RenderTargetManager &targets = external.shared->targetManager;
    FrameRecorder &recorder = *external.recorder;
    const PaletteLookup palettes = recorder.palettes(slot);
    uint32_t counter = 0;
    for (uint32_t i = 0; i < pairCount; i++) {
        const FramebufferPair &pair = slot.framebufferPairs[i];
        const bool ok = prepareAgain(frame, slot, i);
        PairTargets &t = prepared[i];
        // The start and end operations run even when the pair itself cannot be drawn, so only the
        // loading, drawing and finishing depend on the lookup.
        framebuffers.performOperations(worker, slot.tempTargets, slot.ramStorage, library, palettes, pair.startOperations,
                                       targets, t.resolutionScale, i, slot.workloadNumber);
        if (ok) {
            const uint32_t uploadedDepthRows = loadPairTargets(slot, i, t);
            // The counter advances only for prepared pairs, matching the order in which
            // buildInstructions handed them to the recorder. If pair 1 of three was skipped, pair
            // 2 is recorded with number 1. Both passes must therefore agree on which pairs are
            // prepared.
            recorder.recordPair(counter++);
            finishPair(frame, slot, i, t, uploadedDepthRows);
        }
        framebuffers.performOperations(worker, slot.tempTargets, slot.ramStorage, library, palettes, pair.endOperations,
                                       targets, t.resolutionScale, i, slot.workloadNumber);
    }
}

// Copies what the framebuffer last wrote into its other-kind target over the last written
// rectangle, and forgets it.
void WorkloadRenderer::copyOtherKind(Framebuffer &fb, RenderTarget &into, RenderTarget &from) {
    RenderWorker *worker = external.worker;
    const ShaderLibrary &library = *external.library;
    const FixedRect &r = fb.lastWrittenRect;
    // There is nothing to convert when no area was recorded, when both kinds share one target, or
    // when the source target is empty.
    if (!r.isEmpty() && &from != &into && !from.isEmpty()) {
        into.copyFromTarget(worker, from, std::max(r.left(false), 0), std::max(r.top(false), 0),
                            r.width(false, true), r.height(false, true), library);
    }
    // The rectangle above is a reference into the framebuffer, so the reset has to follow the
    // copy. It also happens when the copy was skipped, so the same record is not tried again.
    fb.resetLastWritten();
}

// Brings the pair's targets to the contents its draws start from. A clear wins over a conversion
// from the other kind, and rows not yet valid are then uploaded from stored memory. The result is
// the number of depth rows due for upload, which finishPair needs to decide whether the depth
// target changed.
uint32_t WorkloadRenderer::loadPairTargets(Workload &slot, uint32_t i, PairTargets &t) {
    RenderWorker *worker = external.worker;
    const ShaderLibrary &library = *external.library;
    RenderTargetManager &targets = external.shared->targetManager;
    const FramebufferPair &pair = slot.framebufferPairs[i];
    uint32_t uploadedDepthRows = 0;
    if (Framebuffer *fb = t.colorFramebuffer) {
        if ((pair.clearFlags & ColorClearFlag) != 0) {
            fb->resetLastWritten();
            t.colorTarget->clearColorTarget(worker);
            // A cleared target needs nothing from memory, so marking every row valid makes the
            // upload below fall away.
            fb->validRows = fb->height;
        } else if (fb->lastWrittenKind == RenderTarget::KindDepth) {
            // The framebuffer's memory last held depth: its own depth target, converted,
            // starts the pair.
            copyOtherKind(*fb, *t.colorTarget, targets.get({fb->address, fb->width, 2, RenderTarget::KindDepth}));
        }
        // Only the rows past the valid ones are loaded: with a height of 240 and 200 valid rows,
        // 40 rows are copied in starting at row 200.
        if (fb->validRows < fb->height && hasStoredRows(slot, *fb, i)) {
            if (TemporaryTargetPool::PooledTexture *rows = fb->uploadRAMToTexture(
                    worker, slot.ramStorage, tempTargets, RenderTarget::KindColor, pair.colorFmt, i,
                    fb->validRows, fb->height - fb->validRows, library)) {
                t.colorTarget->copyFromRAM(worker, *rows, fb->width, fb->height - fb->validRows,
                                           fb->validRows, library);
            }
            fb->validRows = fb->height;
        }
    }
    if (Framebuffer *fb = t.depthFramebuffer; fb != nullptr && t.depthTarget != nullptr) {
        // A pair without a color framebuffer carries its depth buffer in the color role, so the
        // color flag is the one that clears it. finishPair follows the same rule when it takes the
        // written area.
        const uint8_t clear = t.colorFramebuffer != nullptr ? DepthClearFlag : ColorClearFlag;
        if ((pair.clearFlags & clear) != 0) {
            fb->resetLastWritten();
            t.depthTarget->clearDepthTarget(worker);
            fb->validRows = fb->height;
        } else if (fb->lastWrittenKind == RenderTarget::KindColor) {
            copyOtherKind(*fb, *t.depthTarget,
                          targets.get({fb->address, fb->width, fb->siz, RenderTarget::KindColor}));
        }
        if (fb->validRows < fb->height && hasStoredRows(slot, *fb, i)) {
            // The count is taken before validRows is raised, since afterwards the difference would
            // be zero.
            uploadedDepthRows = fb->height - fb->validRows;
            if (TemporaryTargetPool::PooledTexture *rows =
                    fb->uploadRAMToTexture(worker, slot.ramStorage, tempTargets, RenderTarget::KindDepth, 5,
                                           i, fb->validRows, uploadedDepthRows, library)) {
                t.depthTarget->copyFromRAM(worker, *rows, fb->width, uploadedDepthRows, fb->validRows,
                                           library);
            }
            fb->validRows = fb->height;
        }
    }
    return uploadedDepthRows;
}

void WorkloadRenderer::finishPair(const DisplayFrame &frame, Workload &slot, uint32_t i, PairTargets &t,
                                  uint32_t uploadedDepthRows) {
    RenderWorker *worker = external.worker;
    const ShaderLibrary &library = *external.library;
    FramebufferManager &framebuffers = external.shared->presentFramebuffers;
    const uint32_t sampleCount = external.shared->targetManager.multisampling.sampleCount;
    tarnel::RenderCommandList *list = worker->commandList.get();
    const FramebufferPair &pair = slot.framebufferPairs[i];
    tarnel::RenderTextureBarrier reads[2];
    uint32_t readCount = 0;
    // Both targets are moved to a readable layout, so that later operations can sample them. The
    // dummy depth target is left out, because the pair's own depth pointer is null in that case.
    if (t.colorTarget != nullptr && t.colorTarget->texture != nullptr) {
        reads[readCount++] = {t.colorTarget->texture.get(), tarnel::RenderTextureLayout::SHADER_READ};
    }
    if (t.depthTarget != nullptr && t.depthTarget->texture != nullptr) {
        reads[readCount++] = {t.depthTarget->texture.get(), tarnel::RenderTextureLayout::SHADER_READ};
    }
    if (readCount > 0) {
        list->barriers(tarnel::RenderBarrierStage::GRAPHICS, nullptr, 0, reads, readCount);
    }

    // This is the multisampled counterpart of the override in renderFrame. Only the key pair is
    // resolved, and the interpolated target first takes the color target's size so that the two
    // match.
    if (sampleCount > 1 && frame.interpolatedTarget != nullptr && static_cast<int32_t>(i) == frame.keyPairIndex &&
        t.colorTarget != nullptr) {
        frame.interpolatedTarget->resize(worker, t.colorTarget->width, t.colorTarget->height);
        frame.interpolatedTarget->resolveInto(worker, *t.colorTarget, library);
    }

    // Color and depth written by the same pair share one change id.
    const uint64_t changeId = framebuffers.nextChangeId();
    const Float4 &s = t.resolutionScale;
    if (Framebuffer *fb = t.colorFramebuffer) {
        // The area is stored in target pixels, as copyOtherKind uses it directly on the targets:
        // at a scale of 2 a width of 320 is recorded as 640.
        fb->lastWrittenRect = pair.colorArea.scaled(s.x, s.y);
        fb->lastWrittenKind = RenderTarget::KindColor;
        fb->format = pair.colorFmt;
        fb->changeId = changeId;
    }
    if (Framebuffer *fb = t.depthFramebuffer) {
        const FixedRect &area = t.colorFramebuffer != nullptr ? pair.depthArea : pair.colorArea;
        // Beside a color framebuffer, depth that was neither written nor loaded keeps its old
        // record and change id, for example when the draws only tested against it. A depth-only
        // pair never counts as untouched, and neither does a framebuffer whose record still names
        // color.
        const bool untouched = t.colorFramebuffer != nullptr && !pair.depthWrite && uploadedDepthRows == 0 &&
                               fb->lastWrittenKind != RenderTarget::KindColor;
        if (!area.isNull() && !untouched) {
            fb->lastWrittenRect = area.scaled(s.x, s.y);
            fb->lastWrittenKind = RenderTarget::KindDepth;
            fb->format = 5;
            fb->changeId = changeId;
        }
    }
}

} // namespace Zaph
