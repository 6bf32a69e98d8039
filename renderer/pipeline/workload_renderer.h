// One display frame of a workload on the "Workload Graphics" worker: the pairs' targets prepared,
// their framebuffer operations carried out before and after each pair, RDRAM contents drawn into
// targets not yet holding them, and every pair recorded and executed through the framebuffer
// renderer, which attaches through the recorder below.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "renderer/core/profiling_timer.h"
#include "renderer/framebuffers/render_target.h"
#include "renderer/pipeline/frame_shared_resources.h"
#include "renderer/pipeline/workload_frames.h"

namespace Zaph {

class RenderWorker;
class ShaderLibrary;

// What renderFrame drives of the framebuffer renderer, the texture cache and the interpolation.
class FrameRecorder {
public:
    virtual ~FrameRecorder() = default;
    // The interpolated cameras, transforms, tiles and look-ats of the frame.
    virtual void interpolate(const DisplayFrame &frame) {}
    // Binds the slot's draw data and vertex-pass outputs with the frame's weights.
    virtual void bindDrawData(Workload &slot, const DisplayFrame &frame) {}
    // Raises the texture cache's lock count and takes its slot table.
    virtual void lockTextures() {}
    virtual void unlockTextures() {}
    // The palettes of the slot's TLUT reinterpretations.
    virtual PaletteLookup palettes(const Workload &slot) { return {}; }
    virtual void resetFramebuffers(Workload &slot) {}
    // Builds the draw instructions of a prepared pair (at most `callBudget` calls) under the
    // widescreen rules.
    virtual void processWidescreen(Workload &slot, uint32_t pairIndex, const PairTargets &targets,
                                   RenderFramebufferCache::Entry &entry, uint32_t callBudget) {}
    // Resolves the call tiles and records the uploads (and vertex passes) ahead of the pairs.
    virtual void recordUploads(Workload &slot) {}
    // Records the `counter`-th pair built by processWidescreen.
    virtual void recordPair(uint32_t counter) {}
    // After the list ended, before it executes: waits for the uploaders' CPU copies.
    virtual void endRecording() {}
    virtual void advanceFrame() {}
};

class WorkloadRenderer {
public:
    struct External {
        RenderWorker *worker = nullptr;
        const ShaderLibrary *library = nullptr;
        FrameSharedResources *shared = nullptr;
        FrameRecorder *recorder = nullptr;
        // Serialises the worker with the idle thread.
        std::mutex *gpuMutex = nullptr;
    };

    explicit WorkloadRenderer(const External &external);
    ~WorkloadRenderer();

    // Renders one display frame (the workload queue's cadence step calls it per frame): each of
    // the workloads it covers, between the frame's interpolation and its end.
    void renderFrame(const DisplayFrame &frame);

    // Empties the framebuffer cache and drops the dummy depth target (multisampling changed).
    void resetRenderTargets();

    External external;
    RenderFramebufferCache framebufferCache;
    std::unique_ptr<RenderTarget> dummyDepthTarget;
    TemporaryTargetPool tempTargets;
    std::unique_ptr<tarnel::RenderQueryPool> timestamps;
    ProfilingTimer rendererCPUTimer{120};
    ProfilingTimer rendererGPUTimer{120};

    // Per-frame scratch, kept between frames.
    std::set<RenderTarget *> resized;
    std::vector<std::pair<RenderTarget *, RenderTarget *>> targetPairs;
    std::vector<PairTargets> prepared;
    std::vector<uint8_t> preparedOk;

private:
    // One workload of the frame: its draw data, targets, widescreen instructions, uploads and
    // pairs, recorded and executed.
    void renderWorkload(const DisplayFrame &frame, Workload &slot);
    // Its steps: every pair's targets prepared and grown (grown ones lose their framebuffers);
    // the pairs' draw instructions within the call limit; each pair recorded between its start
    // and end operations, its targets first loaded (cleared, converted from the other kind, or
    // filled from RDRAM) and afterwards made readable and marked as last written.
    void prepareTargets(const DisplayFrame &frame, Workload &slot, uint32_t pairCount);
    bool prepareAgain(const DisplayFrame &frame, Workload &slot, uint32_t pairIndex);
    void buildInstructions(const DisplayFrame &frame, Workload &slot, uint32_t pairCount, uint32_t calls);
    void recordPairs(const DisplayFrame &frame, Workload &slot, uint32_t pairCount);
    // Returns the depth rows filled from RDRAM.
    uint32_t loadPairTargets(Workload &slot, uint32_t pairIndex, PairTargets &targets);
    void copyOtherKind(Framebuffer &framebuffer, RenderTarget &into, RenderTarget &from);
    void finishPair(const DisplayFrame &frame, Workload &slot, uint32_t pairIndex, PairTargets &targets,
                    uint32_t uploadedDepthRows);
};

} // namespace Zaph
