// Builders shared by the frame pipeline's tests and benchmark: a framebuffer pair that draws a
// scene, and the Gfx Thread's part of a frame (a workload handed to the workload queue, then its
// present).
#pragma once

#include <cstdint>

#include "renderer/dl/draw_data.h"
#include "renderer/dl/tests/vi_views.h"
#include "renderer/pipeline/present_queue.h"
#include "renderer/pipeline/workload_frames.h"
#include "renderer/pipeline/workload_queue.h"

namespace ZaphTest {

// Appends a pair with one perspective call of four triangles.
inline Zaph::FramebufferPair &addScenePair(Zaph::Workload &w, uint32_t color, uint32_t depth, uint16_t width,
                                           Zaph::FixedRect rect, bool depthWrite = false) {
    if (w.framebufferPairs.size() <= w.framebufferPairCount) {
        w.framebufferPairs.resize(w.framebufferPairCount + 1);
    }
    Zaph::FramebufferPair &p = w.framebufferPairs[w.framebufferPairCount++];
    p.reset();
    p.colorAddress = color;
    p.depthAddress = depth;
    p.colorSiz = 2;
    p.width = width;
    p.colorArea = rect;
    p.depthWrite = depthWrite ? 1 : 0;
    p.addProjection(0, Zaph::ProjectionPerspective);
    Zaph::DrawCall call;
    call.triangleCount = 4;
    p.addDrawCall(call);
    p.fillOnly = 0;
    return p;
}

// Workload `id` (a 320 x 240 scene at 0x100000, source rate 30) and the present that follows it.
inline void queueFrame(Zaph::WorkloadQueue &workloads, Zaph::PresentQueue &present, uint64_t id) {
    Zaph::Workload &slot = workloads.writeSlot();
    slot.framebufferPairCount = 0;
    addScenePair(slot, 0x100000, 0x200000, 320, Zaph::FixedRect(0, 0, 1280, 960));
    slot.viewSize = {320, 240, 0, 0};
    slot.sourceRate = 30;
    slot.workloadId = id;
    slot.presentId = id - 1;
    slot.held = 0;
    workloads.advanceWriteCursor();
    Zaph::PresentEntry &entry = present.entryAt(present.writeIndex());
    entry.vi = view16(0x100000);
    entry.presentId = id;
    entry.workloadId = id;
    entry.rePresent = false;
    present.advanceWriteCursor();
}

// The workload queue, the present queue and the cadence step between them, linked as the renderer
// links them, with interpolation allowed; `renderFrame` stands for the workload processing and
// `link` may add links of its own.
struct FrameThreads {
    Zaph::WorkloadQueue workloads;
    Zaph::PresentQueue present;
    std::unique_ptr<Zaph::WorkloadFrames> frames;

    void start(Zaph::FrameSharedResources &shared, std::function<void(const Zaph::DisplayFrame &)> renderFrame,
               tarnel::RenderDevice *device, Zaph::RenderWorker *workloadWorker, tarnel::RenderSwapChain *swapChain,
               Zaph::RenderWorker *presentWorker, const Zaph::ShaderLibrary *library,
               const std::function<void(Zaph::WorkloadFrames::Links &)> &link = {}) {
        Zaph::WorkloadFrames::Links links;
        links.shared = &shared;
        links.interpolationAllowed = [] { return true; };
        links.publishWorkloadId = [this](uint64_t id) { workloads.publishProcessedId(id); };
        links.running = [this] { return workloads.isRunning(); };
        links.renderFrame = std::move(renderFrame);
        if (link) {
            link(links);
        }
        frames = std::make_unique<Zaph::WorkloadFrames>(links);
        Zaph::WorkloadQueue::External wx;
        wx.device = device;
        wx.worker = workloadWorker;
        wx.shaderLibrary = library;
        wx.waitForPresentId = [this](uint64_t id) { present.waitForPresentId(id); };
        wx.processWorkload = [this](Zaph::WorkloadQueue &, Zaph::Workload &slot) { frames->process(slot); };
        wx.idleDispatch = [] {};
        workloads.setup(wx);
        Zaph::PresentQueue::External px;
        px.device = device;
        px.swapChain = swapChain;
        px.worker = presentWorker;
        px.waitForWorkloadId = [this](uint64_t id) { workloads.waitForWorkloadId(id); };
        px.shared = &shared;
        px.library = library;
        present.setup(px);
    }
    // The application's order: the present queue's stop step, then the workload queue.
    void stop() {
        present.stop();
        workloads.stop();
    }
};

} // namespace ZaphTest
