/*
 * Draws a range of a workload's framebuffer pairs at scale 1 and writes the drawn rows back into
 * RDRAM before returning. A render first gets the draw lists uploading and sizes the targets, then
 * registers the drawn pairs with the framebuffer renderer, then records them in order from targets
 * filled with earlier contents or RDRAM. Once the GPU has finished, the readbacks are copied out.
 * Draw lists come from the flush uploads when setFlushUploaders() has been called, otherwise from
 * this class's own uploaders.
 */
#include "renderer/pipeline/ram_renderer.h"

#include <algorithm>

#include "renderer/core/shader_library.h"
#include "renderer/framebuffers/framebuffer_manager.h"
#include "renderer/framebuffers/render_worker.h"
#include "renderer/textures/texture_cache.h"
#include "renderer/textures/texture_map.h"

namespace Zaph {

namespace {

using PairRows = RAMRenderer::PairRows;

// The rows a pair drew into a framebuffer: from the top of the area to its bottom rounded up,
// over the pair's width (or up to the area's right edge when it drew less than two rows).
PairRows drawnRows(const FramebufferPair &pair, const FixedRect &area, const Framebuffer &fb) {
    PairRows r;
    if (area.isEmpty()) {
        return r;
    }
    r.width = pair.width;
    if (area.height(false, true) < 2) {
        r.width = std::min<uint32_t>(pair.width, static_cast<uint32_t>(std::max(0, area.right(true))));
    }
    // `first` is not held to the framebuffer's height, so an area wholly below it gets an `end`
    // smaller than `first`: top 245 with height 240 gives 245 and 240. Callers test `end > first`
    // before using the rows.
    r.first = static_cast<uint32_t>(std::max(0, area.top(false)));
    r.end = std::min<uint32_t>(fb.height, static_cast<uint32_t>(std::max(0, area.bottom(true))));
    return r;
}

// The whole-pixel rectangle of an area, clipped at the origin.
void copyRect(const FixedRect &r, uint32_t &left, uint32_t &top, uint32_t &width, uint32_t &height) {
    left = static_cast<uint32_t>(std::max(r.left(false), 0));
    top = static_cast<uint32_t>(std::max(r.top(false), 0));
    width = static_cast<uint32_t>(std::max(r.width(false, true), 0));
    height = static_cast<uint32_t>(std::max(r.height(false, true), 0));
}

} // namespace

// The worker's device is read while the members are built, so the worker must not be null here. It
// and the library are kept as plain pointers and must live as long as renders are made.
RAMRenderer::RAMRenderer(RenderWorker *worker_, const ShaderLibrary *library_)
    : framebufferCache(worker_->device), renderer(worker_->device, library_), rspSets(worker_->device),
      listUploader(worker_->device), transformUploader(worker_->device), tileUploader(worker_->device),
      worker(worker_), library(library_) {}

RAMRenderer::~RAMRenderer() = default;

// From here on render() takes the pending flush uploads instead of submitting its own lists.
// `cache` may be null, since its users test for it.
void RAMRenderer::setFlushUploaders(BufferUploader *lists, BufferUploader *transforms, TextureCache *cache) {
    flushUploads = std::make_unique<FlushDrawDataUploads>(worker, lists, transforms);
    flushCache = cache;
}

void RAMRenderer::queueFlushUploads(Workload &workload) {
    if (flushUploads != nullptr) flushUploads->queue(workload);
}

void RAMRenderer::recordFlushCopies() {
    if (flushUploads != nullptr) flushUploads->recordPending();
}

void RAMRenderer::finishTextureUploads() {
    recordFlushCopies();
    if (flushCache != nullptr) flushCache->waitForUploads();
}

// Each call needs a matching endRenderToRAM(), which records pending flush copies and then gives
// back the lock taken here. Changing the cache through setFlushUploaders() in between would unlock
// a different one.
void RAMRenderer::beginRenderToRAM() {
    if (flushCache != nullptr) flushCache->incrementLock();
}

void RAMRenderer::endRenderToRAM() {
    recordFlushCopies();
    if (flushCache != nullptr) flushCache->decrementLock();
}

// Gives `target` the contents the pair draws over, so it must run before the pair is recorded. The
// result tells whether something came in from the other kind of target or from RDRAM; render()
// uses it for depth, where an image that just received contents counts as written even if the pair
// merely reads it.
bool RAMRenderer::bringUpToDate(Workload &w, const RDRAM &rdram, TemporaryTargetPool &pool, uint32_t pairIndex,
                                Framebuffer &fb, RenderTarget &target, bool changed) {
    const bool depth = target.kind == RenderTarget::KindDepth;
    const int32_t otherKind = depth ? RenderTarget::KindColor : RenderTarget::KindDepth;
    bool received = false;
    bool copied = false;
    if (changed) {
        fb.resetLastWritten();
    } else if (fb.lastWrittenKind == otherKind) {
        // The framebuffer last held the other kind of contents: they start this pair, converted.
        RenderTarget &source = targets.get({fb.address, fb.width, depth ? fb.siz : 2u, static_cast<uint32_t>(otherKind)});
        uint32_t left, top, width, height;
        copyRect(fb.lastWrittenRect, left, top, width, height);
        if (!source.isEmpty() && width > 0 && height > 0) {
            target.copyFromTarget(worker, source, left, top, width, height, *library);
            copied = true;
            received = true;
        }
        // Forgotten even if nothing was copied, so the conversion is not repeated for the next
        // pair; render() sets the kind again after drawing.
        fb.resetLastWritten();
    }
    // A target without valid rows holds nothing meaningful, so it is cleared, unless the
    // conversion has just put contents into it.
    if ((fb.validRows == 0 && !copied) || changed) {
        if (depth) {
            target.clearDepthTarget(worker);
        } else {
            target.clearColorTarget(worker);
        }
    }
    if (fb.validRows < fb.height) {
        // The rows the target does not hold yet come from RDRAM as it stands before this pair.
        const uint32_t rowBytes = fb.imageRowBytes();
        const uint64_t start = uint64_t(fb.address) + uint64_t(fb.validRows) * rowBytes;
        const uint64_t length = uint64_t(fb.height - fb.validRows) * rowBytes;
        // At address 0x100000 with 640 bytes a row, 200 valid rows out of 240 give start 0x11F400
        // and length 25600. The part beyond the end of RDRAM is cut off, and the 64-bit sums keep
        // a high address from wrapping.
        if (rowBytes > 0 && start < rdram.size()) {
            const uint32_t stored = static_cast<uint32_t>(std::min<uint64_t>(length, rdram.size() - start));
            w.ramStorage.add(pairIndex, static_cast<uint32_t>(start), rdram.base() + start, stored);
            if (TemporaryTargetPool::PooledTexture *rows =
                    fb.uploadRAMToTexture(worker, w.ramStorage, pool, depth ? 2 : 1, depth ? 5 : fb.format, pairIndex,
                                          fb.validRows, fb.height - fb.validRows, *library)) {
                target.copyFromRAM(worker, *rows, fb.width, fb.height - fb.validRows, fb.validRows, *library);
                received = true;
            }
        }
        // Set even when nothing could be loaded. RDRAM gets this batch's pixels after the GPU has
        // finished, so a later pair that loaded these rows again would replace drawn pixels with
        // old ones.
        fb.validRows = fb.height;
    }
    return received;
}

void RAMRenderer::render(Workload &w, FramebufferManager &manager, const RDRAM &rdram, uint32_t begin, uint32_t end,
                         TextureCache *cache, const RasterPipelines *pipelines, TemporaryTargetPool *pool) {
    end = std::min(end, w.framebufferPairCount);
    if (begin >= end || worker == nullptr || !worker->isValid() || library == nullptr) {
        return;
    }
    TemporaryTargetPool &temporary = pool != nullptr ? *pool : temporaryPool;
    const Float4 scale{1.0f, 1.0f, 1.0f, 1.0f};
    // The draw lists: the flush's uploads once per flush, else those of the lists recorded so far.
    BufferUploader *rings[3];
    // The array has room for three, and the tile uploader is added further down, so at most two
    // may be filled here.
    uint32_t ringCount = 0;
    if (flushUploads != nullptr) {
        ringCount = flushUploads->takePending(rings);
    } else {
        w.updateUploadEnds();
        DeviceBufferAllocator allocator(worker->device);
        w.ensureVertexOutputs(allocator);
        const DrawDataUploads uploads = drawDataUploads(w, allocator.supportsRaytracingInputs());
        listUploader.submit(worker, uploads.lists);
        transformUploader.submit(worker, uploads.transforms);
        rings[ringCount++] = &listUploader;
        rings[ringCount++] = &transformUploader;
    }

    // The targets of every pair at the sizes of their framebuffers, and the pairs' tile operations.
    prepared.assign(end - begin, {});
    resized.clear();
    for (uint32_t i = begin; i < end; i++) {
        FramebufferPair &pair = w.framebufferPairs[i];
        Prepared &p = prepared[i - begin];
        Framebuffer *fb = manager.find(pair.colorAddress);
        // Pairs that fail this test (no area, no framebuffer, or pixels under 16 bits) keep a null
        // `depthTarget`, which the loops below read as not drawn. Their tile operations still run.
        if (!pair.colorArea.isEmpty() && fb != nullptr && fb->siz >= 2) {
            fb->converter.reset();
            p.ownDepthImage = pair.colorAddress == pair.depthAddress;
            if (p.ownDepthImage) {
                // A pair drawing into its own depth image (a depth clear by a fill) draws into the
                // depth target, which later pairs test against.
                p.depth = fb;
                p.depthTarget = &targets.get({pair.depthAddress, pair.width, 2, RenderTarget::KindDepth});
                p.depthRows = drawnRows(pair, pair.colorArea, *fb);
            } else {
                p.color = fb;
                p.colorTarget = &targets.get({pair.colorAddress, pair.width, pair.colorSiz, RenderTarget::KindColor});
                p.colorRows = drawnRows(pair, pair.colorArea, *fb);
                if (pair.depthRead != 0 || pair.depthWrite != 0) {
                    p.depth = manager.find(pair.depthAddress);
                    p.depthTarget = &targets.get({pair.depthAddress, pair.width, 2, RenderTarget::KindDepth});
                    // Without a framebuffer at the depth address the target still serves the pair,
                    // but nothing is loaded from RDRAM or returned to it.
                    if (p.depth != nullptr) {
                        p.depth->converter.reset();
                        p.depthRows = drawnRows(pair, pair.depthArea, *p.depth);
                    }
                } else {
                    // A pair that uses no depth is still given a depth target for its framebuffer,
                    // so one dummy is made on first need and shared.
                    if (dummyDepthTarget == nullptr) {
                        dummyDepthTarget = std::make_unique<RenderTarget>(0, RenderTarget::KindDepth,
                                                                          p.colorTarget->multisampling, library->usesHDR);
                    }
                    p.depthTarget = dummyDepthTarget.get();
                }
            }
            // A resize loses the contents, so `validRows` goes to 0 and bringUpToDate() loads the
            // framebuffer afresh.
            if (p.colorTarget != nullptr && p.colorTarget->resize(worker, fb->width, fb->height)) {
                fb->validRows = 0;
                resized.insert(p.colorTarget);
            }
            const uint32_t depthWidth = p.colorTarget != nullptr ? p.colorTarget->width : fb->width;
            const uint32_t depthHeight = p.colorTarget != nullptr ? p.colorTarget->height : fb->height;
            if (p.depthTarget->resize(worker, depthWidth, depthHeight)) {
                if (p.depth != nullptr) {
                    p.depth->validRows = 0;
                }
                resized.insert(p.depthTarget);
            }
        }
        manager.recordTileOperations(worker, pair.startOperations, scale, targets, resized);
        manager.recordTileOperations(worker, pair.endOperations, scale, targets, resized);
    }
    // Cached framebuffers may still refer to the old textures of resized targets, so they are
    // dropped before framebufferCache.get() can return one.
    for (RenderTarget *target : resized) {
        framebufferCache.invalidate(target);
    }

    if (cache != nullptr) {
        cache->waitForUploads();
        renderer.updateTextureCache(*cache);
    }
    // Pooled textures can be handed out again from here on, so a pool passed in must hold none
    // still in use.
    temporary.releaseAll();
    manager.resetReinterpretDescriptorSets();
    worker->commandList->begin();
    renderer.resetFramebuffers(worker, false, w.ditherNoiseStrength, {});

    // Each drawn pair's instructions, at the size of its target.
    batchPairs.clear();
    for (uint32_t i = begin; i < end; i++) {
        const FramebufferPair &pair = w.framebufferPairs[i];
        Prepared &p = prepared[i - begin];
        // The order of this loop defines the batch index used when recording: of pairs 4 to 6 with
        // 5 not drawn, 4 gets index 0 and 6 gets 1, while `prepared` has them at 0 and 2. The skip
        // test must agree with the one in the recording loop.
        if (p.depthTarget == nullptr) {
            continue;
        }
        RenderFramebufferCache::Description description;
        if (p.colorTarget != nullptr) {
            description.color = {pair.colorAddress, pair.width, pair.colorSiz, RenderTarget::KindColor};
        }
        // The address comes from the target and not from the pair, so a pair on the dummy is not
        // filed under a depth address it does not use.
        description.depth = {p.depthTarget->address, pair.width, 2, RenderTarget::KindDepth};
        RenderFramebufferCache::Entry &entry = framebufferCache.get(description, p.colorTarget, p.depthTarget);
        const RenderTarget &target = p.colorTarget != nullptr ? *p.colorTarget : *p.depthTarget;
        const Framebuffer &fb = p.color != nullptr ? *p.color : *p.depth;
        FramebufferRenderer::PairContext context;
        context.worker = worker;
        context.entry = &entry;
        context.workload = &w;
        context.pairIndex = i;
        context.fbWidth = fb.width;
        context.fbHeight = fb.height;
        context.targetWidth = target.width;
        context.targetHeight = target.height;
        context.pipelines = pipelines;
        renderer.processWidescreen(context);
        batchPairs.push_back(i);
    }

    // Call tiles to slots, then every upload and the vertex passes ahead of the pairs.
    gpuTiles.assign(w.drawData.callTiles.size(), GPUTile());
    const FramebufferRenderer::TextureLookup lookup =
        [cache, &w](uint64_t hash, uint32_t &slot, Float2 &scale, Float3 &dimensions, bool &replacement,
                    bool &mipmaps, bool &shifted) {
            return cache != nullptr &&
                   cache->useTexture(hash, w.workloadNumber, slot, scale, dimensions, replacement, mipmaps, shifted);
        };
    renderer.resolveCallTiles(w.drawData.callTiles.data(), static_cast<uint32_t>(gpuTiles.size()), gpuTiles.data(),
                              manager, lookup);
    BufferUpload tiles;
    tiles.data = gpuTiles.data();
    tiles.begin = 0;
    tiles.end = gpuTiles.size();
    tiles.stride = sizeof(GPUTile);
    tiles.bufferFlags = tarnel::RenderBufferFlag::STORAGE;
    tiles.pair = &w.drawBuffers[18];
    tileUploader.submit(worker, {tiles});
    renderer.uploadDrawData(worker, w);
    rings[ringCount++] = &tileUploader;
    renderer.commitUploads(worker, rings, ringCount, &rspSets, w);

    // The pairs in order, each between its operations, from targets brought up to date.
    const PaletteLookup palettes = [cache, &w](uint64_t hash) -> const tarnel::RenderTexture * {
        uint32_t slot = 0;
        if (cache == nullptr || !cache->useTexture(hash, w.workloadNumber, slot)) {
            return nullptr;
        }
        const Texture *texture = cache->getTexture(slot);
        return texture != nullptr ? texture->tmem.get() : nullptr;
    };
    uint32_t batchIndex = 0;
    for (uint32_t i = begin; i < end; i++) {
        const FramebufferPair &pair = w.framebufferPairs[i];
        Prepared &p = prepared[i - begin];
        manager.performOperations(worker, w.tempTargets, w.ramStorage, *library, palettes, pair.startOperations, targets,
                                  scale, i, w.workloadNumber);
        if (p.depthTarget != nullptr) {
            bool depthReceived = false;
            if (p.color != nullptr) {
                bringUpToDate(w, rdram, temporary, i, *p.color, *p.colorTarget, pair.colorChanged != 0);
            }
            if (p.depth != nullptr) {
                // A pair that draws into its own depth image reaches it through the colour
                // address, so the colour flag tells whether it changed.
                depthReceived = bringUpToDate(w, rdram, temporary, i, *p.depth, *p.depthTarget,
                                              (p.ownDepthImage ? pair.colorChanged : pair.depthChanged) != 0);
            }
            renderer.recordFramebufferPair(worker, batchIndex++);
            const uint64_t changeId = manager.nextChangeId();
            // Kind and rectangle tell bringUpToDate() what to convert when a later pair uses the
            // same framebuffer as depth.
            if (p.color != nullptr) {
                p.color->lastWrittenRect = pair.colorArea;
                p.color->lastWrittenKind = RenderTarget::KindColor;
                p.color->format = pair.colorFmt;
                p.color->changeId = changeId;
            }
            const FixedRect &depthArea = p.ownDepthImage ? pair.colorArea : pair.depthArea;
            // A pair that just tests depth leaves the record alone: with depthRead 1, depthWrite 0
            // and nothing received, the last written kind stays, and a later pair still sees the
            // real last writer.
            if (p.depth != nullptr && !depthArea.isNull() && (p.ownDepthImage || pair.depthWrite != 0 || depthReceived)) {
                p.depth->lastWrittenRect = depthArea;
                p.depth->lastWrittenKind = RenderTarget::KindDepth;
                p.depth->format = 5;
                p.depth->changeId = changeId;
            }
            // Recorded right after the pair, while the target holds its result and before the end
            // operations or later pairs can change it.
            if (p.color != nullptr && p.colorRows.end > p.colorRows.first) {
                p.color->copyTargetToReadback(worker, *p.colorTarget, p.colorRows.width, p.colorRows.first,
                                              p.colorRows.end, pair.colorFmt, ++readbackCounter, *library);
            }
            if (p.depth != nullptr && p.depthRows.end > p.depthRows.first) {
                p.depth->copyTargetToReadback(worker, *p.depthTarget, p.depthRows.width, p.depthRows.first,
                                              p.depthRows.end, 5, ++readbackCounter, *library);
            }
        }
        manager.performOperations(worker, w.tempTargets, w.ramStorage, *library, palettes, pair.endOperations, targets,
                                  scale, i, w.workloadNumber);
    }
    worker->commandList->end();
    renderer.resetUploads();
    // The copies into the upload buffers must be complete before the GPU starts, or it would draw
    // from half-filled lists.
    for (uint32_t r = 0; r < ringCount; r++) {
        rings[r]->waitForCopies();
    }
    worker->execute();
    // The readbacks below hold their rows once the GPU is done, and advanceFrame() likewise has to
    // come after this frame's work has ended.
    worker->wait();
    renderer.advanceFrame();

    // The drawn rows into RDRAM, colour and depth.
    for (uint32_t i = begin; i < end; i++) {
        const Prepared &p = prepared[i - begin];
        // The same test decided whether a readback was recorded, so no rows are copied that this
        // batch did not read back. Going through the pairs in draw order lets the later one win
        // where their memory overlaps.
        if (p.color != nullptr && p.colorRows.end > p.colorRows.first) {
            p.color->copyReadbackToRAM(rdram, p.colorRows.width, p.colorRows.first, p.colorRows.end);
        }
        if (p.depth != nullptr && p.depthRows.end > p.depthRows.first) {
            p.depth->copyReadbackToRAM(rdram, p.depthRows.width, p.depthRows.first, p.depthRows.end);
        }
    }
}

} // namespace Zaph
