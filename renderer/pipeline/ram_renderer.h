// Rendering a workload's framebuffer pairs at once on the framebuffer worker and writing the
// results back into RDRAM, for flushes that render to RAM: targets, the renderer in the pair
// order, the uploads and vertex passes, and the readback of the drawn rows.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "renderer/dl/draw_data.h"
#include "renderer/framebuffers/buffer_uploader.h"
#include "renderer/framebuffers/render_target.h"
#include "renderer/guest/rdram.h"
#include "renderer/pipeline/draw_data_buffers.h"
#include "renderer/pipeline/framebuffer_renderer.h"

namespace Zaph {

class FramebufferManager;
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

    // The flush's side of this pass. Its draw lists go up through `lists` and `transforms` (the
    // State's first two uploaders), whose copies this renderer records when it renders the pairs;
    // `cache` (may be null) is the texture cache the flush waits for and locks.
    void setFlushUploaders(BufferUploader *lists, BufferUploader *transforms, TextureCache *cache);
    // The flush's draw-data uploads of the workload (nothing before setFlushUploaders).
    void queueFlushUploads(Workload &workload);
    // A flush that does not render to RAM: records the uploads' copies on the worker, then waits
    // until the texture cache uploaded all.
    void finishTextureUploads();
    // Rendering to RAM holds the texture cache's lock from the replay to the end of the flush, so
    // that textures evicted meanwhile stay alive. A flush that rendered to RAM recorded the
    // uploads' copies with its pairs; the end records those of one that drew nothing.
    void beginRenderToRAM();
    void endRenderToRAM();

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

    // Records the flush's pending upload copies on the worker.
    void recordFlushCopies();

    std::unique_ptr<FlushDrawDataUploads> flushUploads;
    TextureCache *flushCache = nullptr;
    std::vector<Prepared> prepared;
    std::set<RenderTarget *> resized;
    std::vector<uint32_t> batchPairs;
    RenderWorker *worker;
    const ShaderLibrary *library;
};

} // namespace Zaph
