// The frame stages built of what the frame pipeline and the texture cache offer so far: the
// texture cache with its pool limit, the workload queue with its threads and the cadence step,
// the present queue and its thread, and the flush's rendering of framebuffer pairs into RDRAM,
// linked to the State (the hand-over of finished workloads, shader builds, render-to-RAM, the
// screen update, the replacement lookup, texture dumps). The present thread shows the image the
// VI names from RDRAM, into which the flush renders its pairs with the raster pipelines and the
// texture cache's textures; each display frame at the output scale joins it when the frame
// pipeline offers it. Installed with installPipelineStages.
#pragma once

#include <memory>

#include "renderer/core/frame_stages.h"

namespace Zaph {

class PresentQueue;
struct RasterPipelines;
class RAMRenderer;
class TemporaryTargetPool;
class TextureCache;
class WorkloadFrames;
class WorkloadQueue;

class PipelineStages : public BasicFrameStages {
public:
    PipelineStages();
    ~PipelineStages() override;

    void setup(Application &application) override;
    void stop() override;
    void waitIdle() override;
    void toggleDebug(uint32_t kind) override;
    void requestTextureDump(const std::filesystem::path &folder) override;
    void requestTextureDumpStop() override;
    bool textureDumpActive() override;
    void beginDisplayList() override;
    void updateScreen(const uint32_t (&vi)[14]) override;
    void withInspectorLock(const std::function<void()> &fn) override;
    void resetMultisampling() override;
    // The flush renders its pairs' draws into RDRAM, which the present thread shows (the lit,
    // textured sphere and the HUD); the sphere's directional light does not reach the faces
    // turned to it yet, so the host's shading checks wait.
    bool drawsFrames() const override { return false; }

    TextureCache *textureCache() const { return cache.get(); }
    WorkloadQueue *workloadQueue() const { return queue.get(); }
    PresentQueue *presentQueue() const { return present.get(); }

private:
    Application *app = nullptr;
    std::unique_ptr<TextureCache> cache;
    std::unique_ptr<WorkloadQueue> queue;
    std::unique_ptr<WorkloadFrames> frames;
    std::unique_ptr<PresentQueue> present;
    std::unique_ptr<RAMRenderer> ramRenderer;
    std::unique_ptr<TemporaryTargetPool> temporaryPool;
    std::unique_ptr<RasterPipelines> pipelines;

    // The raster pipelines of the render-to-RAM (made on first use, after the general ones are built).
    const RasterPipelines *rasterPipelines();
};

// Makes every later set-up build the pipeline stages.
void installPipelineStages();

} // namespace Zaph
