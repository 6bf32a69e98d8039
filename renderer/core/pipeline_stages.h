// The frame stages built of what the frame pipeline and the texture cache offer so far: the
// texture cache with its pool limit and the workload queue with its threads, linked to the State
// (the hand-over of finished workloads, shader builds, the background fast path's replacement
// lookup, texture dumps). Installed with installPipelineStages; frames are not drawn until the
// workload's rendering and the present queue join them.
#pragma once

#include <memory>

#include "renderer/core/frame_stages.h"

namespace Zaph {

class TextureCache;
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

    TextureCache *textureCache() const { return cache.get(); }
    WorkloadQueue *workloadQueue() const { return queue.get(); }

private:
    Application *app = nullptr;
    std::unique_ptr<TextureCache> cache;
    std::unique_ptr<WorkloadQueue> queue;
};

// Makes every later set-up build the pipeline stages.
void installPipelineStages();

} // namespace Zaph
