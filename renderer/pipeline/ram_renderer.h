// Rendering a workload's framebuffer pairs at once on the framebuffer worker and writing the
// results back into RDRAM, for flushes that render to RAM: targets, the renderer in the pair
// order, the uploads and vertex passes, and the readback of the drawn rows.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "renderer/dl/draw_data.h"
#include "renderer/dl/flush.h"
#include "renderer/framebuffers/buffer_uploader.h"
#include "renderer/framebuffers/render_target.h"
#include "renderer/guest/rdram.h"
#include "renderer/pipeline/draw_data_buffers.h"
#include "renderer/pipeline/framebuffer_renderer.h"

namespace Zaph {

class FramebufferManager;
class RasterShaderCache;
struct Framebuffer;
class RenderWorker;
class ShaderLibrary;
class TextureCache;

class RAMRenderer {
public:
    RAMRenderer(RenderWorker *worker, const ShaderLibrary *library);
    ~RAMRenderer();

    // Renders pairs [begin, end) of the workload between their framebuffer operations and writes
    // their drawn colour and depth rows into RDRAM. Each target starts from what its framebuffer
    // last held (the other kind converted) and from RDRAM for the rows it does not hold. The
    // texture cache (may be null) supplies the textures of the call tiles and the palettes of
    // reinterpretations; `pipelines` the raster pipelines (null draws only clears); `pool` the
    // scratch textures of its RDRAM uploads (null: the renderer's own). The pairs' operations name
    // textures of the workload's own pool.
    void render(Workload &workload, FramebufferManager &manager, const RDRAM &rdram, uint32_t begin, uint32_t end,
                TextureCache *cache, const RasterPipelines *pipelines, TemporaryTargetPool *pool = nullptr);

    // Makes the flush upload its draw lists through `lists` and `transforms` (the State's first two
    // uploaders), whose copies this renderer records when it renders the pairs, and the normal
    // flush record on the worker before waiting for the texture cache; the flush waits for the
    // shader cache's built-in pipelines and holds the texture cache's lock while it renders to RAM.
    void installFlushLinks(FlushLinks &links, BufferUploader *lists, BufferUploader *transforms, TextureCache *cache,
                           RasterShaderCache *shaders);

    struct PairRows {
        uint32_t width = 0;
        uint32_t first = 0;
        uint32_t end = 0;
    };

    RenderTargetManager targets;
    RenderFramebufferCache framebufferCache;
    FramebufferRenderer renderer;
    RSPDescriptorSets rspSets;
    BufferUploader listUploader;
    BufferUploader transformUploader;
    BufferUploader tileUploader;
    std::unique_ptr<RenderTarget> dummyDepthTarget;
    std::vector<GPUTile> gpuTiles;
    uint32_t readbackCounter = 0;
    TemporaryTargetPool temporaryPool;

private:
    // The framebuffers and targets of one pair of the pass.
    struct Prepared {
        Framebuffer *color = nullptr;
        Framebuffer *depth = nullptr;
        RenderTarget *colorTarget = nullptr;
        RenderTarget *depthTarget = nullptr; // the dummy when the pair uses no depth
        bool ownDepthImage = false;          // the pair's colour image is its depth image
        PairRows colorRows;
        PairRows depthRows;
    };
    // Brings a pair's target up to date before its draws; true when it received contents (copied
    // from the other kind or uploaded from RDRAM).
    bool bringUpToDate(Workload &workload, const RDRAM &rdram, TemporaryTargetPool &pool, uint32_t pairIndex,
                       Framebuffer &framebuffer, RenderTarget &target, bool changed);

    std::unique_ptr<FlushDrawDataUploads> flushUploads;
    std::vector<Prepared> prepared;
    std::set<RenderTarget *> resized;
    std::vector<uint32_t> batchPairs;
    RenderWorker *worker;
    const ShaderLibrary *library;
};

} // namespace Zaph
