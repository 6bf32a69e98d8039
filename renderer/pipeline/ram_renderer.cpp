#include "renderer/pipeline/ram_renderer.h"

#include <algorithm>

#include "renderer/core/shader_library.h"
#include "renderer/pipeline/framebuffer_manager.h"
#include "renderer/pipeline/render_worker.h"
#include "renderer/textures/texture_cache.h"

namespace Zaph {

namespace {

// The rows a pair drew: from the top of its colour area to its bottom rounded up.
struct PairRows {
    uint32_t width = 0;
    uint32_t first = 0;
    uint32_t end = 0;
};

PairRows colorRows(const FramebufferPair &pair, const Framebuffer &fb) {
    PairRows r;
    r.width = pair.width;
    if (pair.colorArea.height(false, true) < 2) {
        r.width = std::min<uint32_t>(pair.width, static_cast<uint32_t>(std::max(0, pair.colorArea.right(true))));
    }
    r.first = static_cast<uint32_t>(std::max(0, pair.colorArea.top(false)));
    r.end = std::min<uint32_t>(fb.height, static_cast<uint32_t>(std::max(0, pair.colorArea.bottom(true))));
    return r;
}

} // namespace

RAMRenderer::RAMRenderer(RenderWorker *worker_, const ShaderLibrary *library_)
    : framebufferCache(worker_->device), renderer(worker_->device, library_), rspSets(worker_->device),
      listUploader(worker_->device), transformUploader(worker_->device), tileUploader(worker_->device),
      worker(worker_), library(library_) {}

RAMRenderer::~RAMRenderer() = default;

void RAMRenderer::render(Workload &w, FramebufferManager &manager, const RDRAM &rdram, uint32_t begin, uint32_t end,
                         TextureCache *cache, const RasterPipelines *pipelines) {
    end = std::min(end, w.framebufferPairCount);
    if (begin >= end || worker == nullptr || !worker->isValid() || library == nullptr) {
        return;
    }
    // Uploads and vertex outputs of the draw lists recorded so far.
    w.updateUploadEnds();
    DeviceBufferAllocator allocator(worker->device);
    w.ensureVertexOutputs(allocator);
    const DrawDataUploads uploads = drawDataUploads(w, allocator.supportsRaytracingInputs());
    listUploader.submit(worker, uploads.lists);
    transformUploader.submit(worker, uploads.transforms);

    if (cache != nullptr) {
        cache->waitForUploads();
        renderer.updateTextureCache(*cache);
    }
    worker->commandList->begin();
    renderer.resetFramebuffers(worker, false, w.ditherNoiseStrength, {});

    struct Drawn {
        uint32_t pair;
        Framebuffer *fb;
        RenderTarget *color;
        PairRows rows;
    };
    std::vector<Drawn> drawn;
    // The pair's draw instructions into the entry, at the size of its target.
    auto processPair = [&](uint32_t i, const Framebuffer &fb, RenderFramebufferCache::Entry &entry,
                           const RenderTarget &target) {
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
    };
    for (uint32_t i = begin; i < end; i++) {
        FramebufferPair &pair = w.framebufferPairs[i];
        Framebuffer *fb = manager.find(pair.colorAddress);
        if (pair.colorArea.isEmpty() || fb == nullptr || fb->siz < 2) {
            continue;
        }
        fb->converter.reset();
        if (pair.colorAddress == pair.depthAddress) {
            // A pair drawing into its own depth image (a depth clear by a fill) draws into the
            // depth target, which later pairs test against.
            RenderTarget &depth = targets.get({pair.depthAddress, pair.width, 2, RenderTarget::KindDepth});
            if (depth.resize(worker, fb->width, fb->height)) {
                framebufferCache.invalidate(&depth);
                depth.clearDepthTarget(worker);
            }
            RenderFramebufferCache::Description description;
            description.depth = {pair.depthAddress, pair.width, 2, RenderTarget::KindDepth};
            RenderFramebufferCache::Entry &entry = framebufferCache.get(description, nullptr, &depth);
            processPair(i, *fb, entry, depth);
            drawn.push_back({i, fb, nullptr, PairRows{}});
            continue;
        }
        RenderTarget &color = targets.get({pair.colorAddress, pair.width, pair.colorSiz, RenderTarget::KindColor});
        if (color.resize(worker, fb->width, fb->height)) {
            fb->validRows = 0;
            framebufferCache.invalidate(&color);
        }
        RenderTarget *depth = nullptr;
        if (pair.depthRead != 0 || pair.depthWrite != 0) {
            depth = &targets.get({pair.depthAddress, pair.width, 2, RenderTarget::KindDepth});
            if (depth->resize(worker, fb->width, fb->height)) {
                framebufferCache.invalidate(depth);
                depth->clearDepthTarget(worker);
            }
        } else {
            if (dummyDepthTarget == nullptr) {
                dummyDepthTarget = std::make_unique<RenderTarget>(0, RenderTarget::KindDepth, color.multisampling,
                                                                  library->usesHDR);
            }
            if (dummyDepthTarget->resize(worker, fb->width, fb->height)) {
                framebufferCache.invalidate(dummyDepthTarget.get());
            }
            depth = dummyDepthTarget.get();
        }
        if (fb->validRows == 0) {
            color.clearColorTarget(worker);
            fb->validRows = fb->height;
        }
        RenderFramebufferCache::Description description;
        description.color = {pair.colorAddress, pair.width, pair.colorSiz, RenderTarget::KindColor};
        description.depth = {depth->address, pair.width, 2, RenderTarget::KindDepth};
        RenderFramebufferCache::Entry &entry = framebufferCache.get(description, &color, depth);
        processPair(i, *fb, entry, color);
        drawn.push_back({i, fb, &color, colorRows(pair, *fb)});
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
    BufferUploader *rings[3] = {&listUploader, &transformUploader, &tileUploader};
    renderer.commitUploads(worker, rings, 3, &rspSets, w);

    for (const Drawn &d : drawn) {
        renderer.recordFramebufferPair(worker, static_cast<uint32_t>(&d - drawn.data()));
        if (d.rows.end > d.rows.first) {
            d.fb->copyTargetToReadback(worker, *d.color, d.rows.width, d.rows.first, d.rows.end,
                                       w.framebufferPairs[d.pair].colorFmt, ++readbackCounter, *library);
        }
    }
    worker->commandList->end();
    renderer.resetUploads();
    for (BufferUploader *ring : rings) {
        ring->waitForCopies();
    }
    worker->execute();
    worker->wait();
    renderer.advanceFrame();
    for (const Drawn &d : drawn) {
        if (d.rows.end > d.rows.first) {
            d.fb->copyReadbackToRAM(rdram, d.rows.width, d.rows.first, d.rows.end);
        }
    }
}

} // namespace Zaph
