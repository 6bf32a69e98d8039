// The frame stages of the application: the texture cache with its pool limit, the workload queue
// with its threads, the frame pipeline's frames on screen (the cadence step, each display frame
// rendered at the output scale, the present queue and its thread) and the flush's render-to-RAM,
// linked to the State (the hand-over of finished workloads, shader builds, the screen update, the
// replacement lookup, texture dumps). The present thread shows the display frame the VI names.
// The application's inspector part, when it has one, sits in their inspector slot. A host has
// its application build them by installing makePipelineStages.
#pragma once

#include <memory>
#include <mutex>

#include "renderer/app/frame_stages.h"
#include "renderer/app/inspector_part.h"
#include "renderer/dl/state_ports.h"

namespace Zaph {

class FramesOnScreen;
class PresentQueue;
struct RasterPipelines;
class RAMRenderer;
class TemporaryTargetPool;
class TextureCache;
class WorkloadQueue;

class PipelineStages : public FrameStages {
public:
    PipelineStages();
    ~PipelineStages() override;

    void setup(Application &application) override;
    void stop() override;
    void waitIdle() override;
    void toggleDebug(uint32_t kind) override;
    bool debugToggle(uint32_t kind) override;
    void requestTextureDump(const std::filesystem::path &folder) override;
    void requestTextureDumpStop() override;
    bool textureDumpActive() override;
    void beginDisplayList() override;
    void updateScreen(const VI &vi) override;
    // The packs go to the texture cache (and are recorded as the basic stages record them).
    void loadReplacements(const std::vector<TexturePackEntry> &packs) override;
    void clearReplacements() override;
    void withInspectorLock(const std::function<void()> &fn) override;
    // With an inspector part the slot's calls go to it, and trying the lock does not wait.
    bool tryWithInspectorLock(const std::function<void()> &fn) override;
    bool inspectorShown() override;
    bool hasInspector() override;
    void openInspector(Application &application) override;
    void closeInspector() override;
    bool inspectorConsumes(SDL_Event *event) override;
    bool inspectorConsumesMessage(uint32_t message, uint64_t wParam, int64_t lParam) override;
    bool inspectorDialogOpen() override;
    void resetMultisampling() override;
    // The workload thread renders each display frame's draws at the output scale, and the
    // present thread shows them.
    bool drawsFrames() const override { return true; }

    TextureCache *textureCache() const { return cache.get(); }
    WorkloadQueue *workloadQueue() const { return queue.get(); }
    PresentQueue *presentQueue() const;
    FramesOnScreen *framesOnScreen() const { return screen.get(); }

private:
    Application *app = nullptr;
    // The slots these stages keep as the basic stages keep them: the toggles, the inspector's
    // flag without a part, the packs and dump folder given.
    BasicFrameStages basic;
    // The application's, taken at set-up (it outlives these stages).
    InspectorPart *inspector = nullptr;
    std::unique_ptr<TextureCache> cache;
    std::unique_ptr<WorkloadQueue> queue;
    std::unique_ptr<FramesOnScreen> screen;
    std::unique_ptr<RAMRenderer> ramRenderer;
    std::unique_ptr<TemporaryTargetPool> temporaryPool;
    // Taken by the flushing thread (render-to-RAM) and the workload thread.
    std::mutex pipelinesMutex;
    std::unique_ptr<RasterPipelines> pipelines;

    // The raster pipelines the pairs draw with (made on first use, after the general ones are
    // built; again after a multisampling change).
    const RasterPipelines *rasterPipelines();
    // Everything the State asks of the floors above it, over the objects this set-up made.
    StatePorts statePorts();
};

// The stages' maker for ApplicationParts.
std::unique_ptr<FrameStages> makePipelineStages();

} // namespace Zaph
