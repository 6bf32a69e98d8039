// What the workload thread does with each workload taken from the ring: its settings, the scene
// scan, the cadence, and the rendering of each display frame into the framebuffers' own targets
// or the interpolated ones, with the hand-over of each frame to the present thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <set>
#include <span>
#include <vector>

#include "renderer/core/profiling_timer.h"
#include "renderer/dl/draw_data.h"
#include "renderer/framebuffers/render_target.h"
#include "renderer/pipeline/frame_cadence.h"
#include "renderer/pipeline/frame_shared_resources.h"

namespace Zaph {

class RenderWorker;
class WorkloadQueue;

// The render targets of one framebuffer pair of the workload being rendered.
struct PairTargets {
    Framebuffer *colorFramebuffer = nullptr;
    Framebuffer *depthFramebuffer = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    Float4 resolutionScale{1.0f, 1.0f, 0.0f, 0.0f};
    uint32_t downsampleMultiplier = 1;
    RenderFramebufferCache::Description cacheKey;
    RenderTarget *colorTarget = nullptr;
    RenderTarget *depthTarget = nullptr;
    uint32_t targetWidth = 0;
    uint32_t targetHeight = 0;
    int32_t misalignX = 0;
};

// Finds or makes the framebuffers and targets of pair `index` and their scaled size; false when
// the pair drew nothing (or has no width). Framebuffers at least 1.5 times as tall as the view
// are rendered at half the scale.
bool preparePairTargets(FramebufferManager &framebuffers, RenderTargetManager &targets, const Workload &slot,
                        uint32_t index, const Float4 &resolutionScale, uint32_t downsampleMultiplier,
                        const RenderTarget *interpolatedTarget, uint32_t targetOrdinal, PairTargets &out);

// One display frame to render.
struct DisplayFrame {
    Workload *slot = nullptr;
    // The workloads the frame covers, in order (empty: the slot alone).
    std::span<Workload *const> workloads;
    const WorkloadParams *params = nullptr;
    FrameWeights weights;
    float frameTime = 0.0f;
    KeyFramebuffer key;
    int32_t keyPairIndex = -1;
    RenderTarget *interpolatedTarget = nullptr;
    uint32_t targetOrdinal = 0;
    // From the interpolation's matching: transforms were uploaded; two further kinds pending.
    bool transformsUploaded = false;
    bool pendingThird = false;
    bool pendingFourth = false;
};

// The interpolation's matching of the previous and the current workload (none: frames render
// unmoved at their weights).
struct FrameMatchFlags {
    bool transformsUploaded = false;
    bool pendingThird = false;
    bool pendingFourth = false;
};

class WorkloadFrames {
public:
    struct Links {
        FrameSharedResources *shared = nullptr;
        // Renders one display frame (the workload processing of the frame pipeline).
        std::function<void(const DisplayFrame &)> renderFrame;
        // Builds the workload's interpolation frame, for every workload, and with `match` (the
        // interpolation has a target rate) matches it with the previous workload's.
        std::function<FrameMatchFlags(Workload &, bool match)> matchFrames;
        // Empties the workload queue's framebuffer cache.
        std::function<void()> discardFramebufferCache;
        // Hands "idleWorkActive" to the idle thread.
        std::function<void(bool)> setIdleActive;
        // Publishes the workload id after the first display frame.
        std::function<void(uint64_t)> publishWorkloadId;
        // True while the workload queue runs; a frame wait ends when it stops.
        std::function<bool()> running;
        // Whether interpolation is allowed (tests); empty reads the switches.
        std::function<bool()> interpolationAllowed;
        // After every display frame of the workload (the interpolation keeps its frame).
        std::function<void(Workload &)> finishWorkload;
        // Appends the workloads the slot's display frames cover (the interpolation frame's);
        // none appended, or no link: the slot alone.
        std::function<void(Workload &, std::vector<Workload *> &)> frameWorkloads;
    };

    Links links;
    FrameCadence cadence;
    WorkloadParams params;
    uint64_t lastPresentId = 0;
    ProfilingTimer matchingTimer{120};
    // How long one wait for the present thread lasts before a stall line, and when it gives up.
    std::chrono::milliseconds stallPeriod{2000};
    std::chrono::milliseconds giveUpAfter{6000};
    // The workloads of the current slot's display frames, reused from workload to workload.
    std::vector<Workload *> coveredWorkloads;

    explicit WorkloadFrames(const Links &links) : links(links) {}

    // The cadence step for one workload: settings, scene scan, cadence, rendering and hand-over.
    void process(Workload &slot);

    // Process-wide diagnostic counters (tests).
    static void resetDiagnostics();

private:
    bool stopped();
};

} // namespace Zaph
