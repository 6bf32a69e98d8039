// Everything between a flushed workload and the window: the cadence step the workload queue runs,
// the rendering of each display frame through the framebuffer renderer, and the present queue
// with its thread, which the State's screen update fills. The application builds one and runs its
// stop step before it deletes the workload queue.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "renderer/framebuffers/buffer_uploader.h"
#include "renderer/pipeline/draw_data_buffers.h"
#include "renderer/pipeline/frame_interpolation.h"
#include "renderer/pipeline/framebuffer_renderer.h"
#include "renderer/pipeline/present_queue.h"
#include "renderer/pipeline/workload_frames.h"
#include "renderer/pipeline/workload_queue.h"
#include "renderer/pipeline/workload_renderer.h"

namespace Zaph {

class TextureCache;

// The framebuffer renderer behind the workload renderer's recorder: draw data and vertex passes,
// texture slots, widescreen instructions, uploads and the recording of each pair.
class FramebufferRecorder : public FrameRecorder {
public:
    // The tile records go to `tiles`, or to an uploader of the recorder's own when none is given.
    FramebufferRecorder(RenderWorker *worker, const ShaderLibrary *library, FrameSharedResources *shared,
                        TextureCache *textureCache, std::function<const RasterPipelines *()> pipelines,
                        BufferUploader *tiles = nullptr);

    void interpolate(const DisplayFrame &frame) override;
    void bindDrawData(Workload &slot, const DisplayFrame &frame) override;
    void lockTextures() override;
    void unlockTextures() override;
    PaletteLookup palettes(const Workload &slot) override;
    void resetFramebuffers(Workload &slot) override;
    void processWidescreen(Workload &slot, uint32_t pairIndex, const PairTargets &targets,
                           RenderFramebufferCache::Entry &entry, uint32_t callBudget) override;
    void recordUploads(Workload &slot) override;
    void recordPair(uint32_t counter) override;
    void endRecording() override;
    void advanceFrame() override { renderer.advanceFrame(); }

    FramebufferRenderer renderer;
    RSPDescriptorSets rspSets;
    BufferUploader listUploader;
    BufferUploader transformUploader;
    std::unique_ptr<BufferUploader> ownTileUploader;
    BufferUploader *tileUploader = nullptr;
    std::vector<GPUTile> gpuTiles;
    // Extra uploaders whose copies the frame records (the interpolation's).
    std::vector<BufferUploader *> extraRings;
    // The interpolation and the workload slots it reads (none: frames render unmoved).
    FrameInterpolation *interpolation = nullptr;
    std::span<Workload> slots;
    RSPWorldPass worldPass;
    bool worldPassPending = false;
    // The inspector's switches on the workload queue, read at every frame (none: both off).
    const std::atomic<bool> *ubershadersOnly = nullptr;
    const std::atomic<bool> *ubershadersVisible = nullptr;

private:
    RenderWorker *worker;
    const ShaderLibrary *library;
    FrameSharedResources *shared;
    TextureCache *textureCache;
    std::function<const RasterPipelines *()> pipelines;
    const DisplayFrame *currentFrame = nullptr;
    uint64_t uploadedWorkloadId = ~0ull;
};

// Links the cadence step to the workload thread's interpolation: every workload builds its
// interpolation frame (and, with a target rate, matches it against the one before), and its
// display frames cover the workloads of that frame.
void linkFrameInterpolation(WorkloadFrames::Links &links, FrameInterpolation &interpolation, std::span<Workload> slots,
                            RenderWorker *worker);

class FramesOnScreen {
public:
    struct External {
        tarnel::RenderDevice *device = nullptr;
        tarnel::RenderSwapChain *swapChain = nullptr;
        RenderWorker *workloadWorker = nullptr; // "Workload Graphics"
        RenderWorker *presentWorker = nullptr;  // "Present Graphics"
        // "Framebuffer Graphics": where the CPU's writes into a shown framebuffer are drawn.
        RenderWorker *framebufferWorker = nullptr;
        const ShaderLibrary *library = nullptr;
        TextureCache *textureCache = nullptr;
        // The raster pipelines to draw with (none draws only clears and fills).
        std::function<const RasterPipelines *()> pipelines;
        PresentQueue::WindowLink window;
        uint32_t graphicsAPI = 1;
        // Whether interpolation is allowed (tests); empty reads the switches.
        std::function<bool()> interpolationAllowed;
        // The shared resources (the application's); none uses the bundle's own.
        FrameSharedResources *shared = nullptr;
    };

    FramesOnScreen();
    ~FramesOnScreen();

    // Links the workload queue (before its set-up) to the cadence step and starts the present
    // thread.
    void setup(const External &external, WorkloadQueue::External &workloadExternal, WorkloadQueue &workloads);
    // The present queue's stop step; the workload queue may be deleted afterwards.
    void stop();

    // The screen update's drawing of the CPU's writes into a shown framebuffer: under the renderer
    // mutex, which the workload thread renders and the present thread samples under (and a discard
    // of the shared targets takes), and the present queue's operations lock, compares the
    // framebuffer on the "Framebuffer Graphics" worker into the operations and draws them into the
    // shared targets at a scale of 1.
    void drawCPUWrites(FramebufferManager &framebuffers, const RDRAM &rdram, Framebuffer &framebuffer,
                       std::vector<FramebufferOperation> &operations);
    // Replaces the GPU comparison and drawing (tests): fills the operations for the framebuffer.
    std::function<void(Framebuffer &, std::vector<FramebufferOperation> &)> recordCPUWrites;

    FrameSharedResources ownShared;
    FrameSharedResources *shared = &ownShared;
    std::unique_ptr<FrameInterpolation> interpolation;
    std::unique_ptr<FramebufferRecorder> recorder;
    std::unique_ptr<WorkloadRenderer> renderer;
    std::unique_ptr<WorkloadFrames> frames;
    PresentQueue present;

private:
    RenderWorker *framebufferWorker = nullptr;
    const ShaderLibrary *library = nullptr;
};

} // namespace Zaph
