// Rendering a workload's framebuffer pairs at once on the framebuffer worker and writing the
// results back into RDRAM, for flushes that render to RAM: targets, the renderer in the pair
// order, the uploads and vertex passes, and the readback of the drawn rows.
#pragma once

#include <cstdint>
#include <memory>

#include "renderer/dl/draw_data.h"
#include "renderer/dl/rdram.h"
#include "renderer/pipeline/buffer_uploader.h"
#include "renderer/pipeline/draw_data_buffers.h"
#include "renderer/pipeline/framebuffer_renderer.h"
#include "renderer/pipeline/render_target.h"

namespace Zaph {

class FramebufferManager;
class RenderWorker;
class ShaderLibrary;
class TextureCache;

class RAMRenderer {
public:
    RAMRenderer(RenderWorker *worker, const ShaderLibrary *library);
    ~RAMRenderer();

    // Renders pairs [begin, end) of the workload and writes their drawn rows into RDRAM. The
    // texture cache (may be null) supplies the textures of the call tiles; `pipelines` the raster
    // pipelines (null draws only clears).
    void render(Workload &workload, FramebufferManager &manager, const RDRAM &rdram, uint32_t begin, uint32_t end,
                TextureCache *cache, const RasterPipelines *pipelines);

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

private:
    RenderWorker *worker;
    const ShaderLibrary *library;
};

} // namespace Zaph
