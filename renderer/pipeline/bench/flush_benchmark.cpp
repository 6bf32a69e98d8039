// The interpreter's synthetic frame of about 3 000 triangles: its interpretation, then in the same
// iteration its flush with the workload built and recorded by the framebuffer renderer on the
// software Vulkan device (uploads, vertex passes, every pair; nothing submitted). Counters:
// "flush_vs_interpretation" is flush-and-record time over interpretation time (target at most
// 1.5) and "share_of_60hz_frame" that time over 16.67 ms (target below 0.10).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "benchmark_gpu.h"
#include "renderer/core/builtin_pipelines.h"
#include "renderer/core/shader_library.h"
#include "renderer/dl/bench/synthetic_frame.h"
#include "renderer/dl/state.h"
#include "renderer/framebuffers/render_worker.h"
#include "renderer/pipeline/draw_data_buffers.h"
#include "renderer/pipeline/framebuffer_renderer.h"

namespace {

using namespace Zaph;
using Clock = std::chrono::steady_clock;

void FlushAndRecordVersusInterpretation(benchmark::State &state) {
    // Declared first so that it is destroyed last: the workers, buffers and caches below are built
    // on its device.
    ZaphBench::Gpu gpu;
    if (gpu.device == nullptr) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    tarnel::RenderDevice *device = gpu.device.get();
    ShaderLibrary library(false, false);
    library.setupCommonPipelines(gpu.renderInterface.get(), device);
    BuiltinPipelines builtin(device, tarnel::RenderShaderFormat::SPIRV, tarnel::RenderMultisampling(), &library, 2);
    // Waiting here keeps a build still in progress from overlapping the timed loop.
    builtin.waitForBuild();
    const RasterPipelines pipelines = RasterPipelines::fromBuiltins(builtin);
    RenderWorker worker(device, "Benchmark", tarnel::RenderCommandListType::DIRECT);
    FramebufferRenderer renderer(device, &library);
    RSPDescriptorSets rspSets(device);
    BufferUploader lists(device), transforms(device), tiles(device);
    DeviceBufferAllocator allocator(device);
    RenderTargetManager targets;
    RenderFramebufferCache cache(device);
    RenderTarget &color = targets.get({0x200000, 320, 2, RenderTarget::KindColor});
    RenderTarget &depth = targets.get({0x280000, 320, 2, RenderTarget::KindDepth});
    color.resize(&worker, 320, 240);
    depth.resize(&worker, 320, 240);
    RenderFramebufferCache::Entry &entry = cache.get({{0x200000, 320, 2, 1}, {0x280000, 320, 2, 2}, 0}, &color, &depth);
    FramebufferManager manager;
    // Kept outside the sink because the tile upload holds a pointer into it, which must stay valid
    // after submit returns; the storage is also reused between iterations.
    std::vector<GPUTile> gpuTiles;

    // Declared after what the sink captures by reference, so the frame and its sink are destroyed
    // before those objects.
    ZaphBench::Frame frame(false);
    State &s = *frame.h.state;
    s.flushSink = [&](Workload &w) {
        w.updateUploadEnds();
        w.ensureVertexOutputs(allocator);
        const DrawDataUploads uploads = drawDataUploads(w, false);
        lists.submit(&worker, uploads.lists);
        transforms.submit(&worker, uploads.transforms);
        worker.commandList->begin();
        renderer.resetFramebuffers(&worker, false, w.ditherNoiseStrength, {});
        // First pass over the pairs: it prepares them in the renderer, while their recording waits
        // for the second loop, after the uploads are committed. The same colour and depth entry
        // serves each pair.
        for (uint32_t i = 0; i < w.framebufferPairCount; i++) {
            FramebufferRenderer::PairContext context;
            context.worker = &worker;
            context.entry = &entry;
            context.workload = &w;
            context.pairIndex = i;
            context.pipelines = &pipelines;
            renderer.processWidescreen(context);
        }
        // Resets the entries to defaults and sizes the array to the call tiles, as
        // resolveCallTiles is given this size as its count.
        gpuTiles.assign(w.drawData.callTiles.size(), GPUTile());
        renderer.resolveCallTiles(w.drawData.callTiles.data(), uint32_t(gpuTiles.size()), gpuTiles.data(), manager,
                                  nullptr);
        BufferUpload tileUpload{gpuTiles.data(), 0, gpuTiles.size(), sizeof(GPUTile), tarnel::RenderBufferFlag::STORAGE,
                                {}, &w.drawBuffers[18]};
        tiles.submit(&worker, {tileUpload});
        renderer.uploadDrawData(&worker, w);
        BufferUploader *rings[3] = {&lists, &transforms, &tiles};
        renderer.commitUploads(&worker, rings, 3, &rspSets, w);
        // Bounded by the renderer's own count of pending pairs, not by the workload's pair count.
        for (uint32_t i = 0; i < renderer.pendingPairs; i++) {
            renderer.recordFramebufferPair(&worker, i);
        }
        worker.commandList->end();
        renderer.resetUploads();
        renderer.advanceFrame();
    };
    // Silences stderr from here on; it is not restored, so later output to it from this process is
    // dropped as well.
    std::FILE *quiet = std::freopen("/dev/null", "w", stderr);
    (void)quiet;
    double interpretation = 0.0, flushing = 0.0;
    for (auto _ : state) {
        // The middle reading ends one span and starts the next, so no time falls between them.
        // run() covers the interpretation, and flush() the work of the sink.
        const Clock::time_point t0 = Clock::now();
        frame.run();
        const Clock::time_point t1 = Clock::now();
        s.flush();
        const Clock::time_point t2 = Clock::now();
        interpretation += std::chrono::duration<double, std::micro>(t1 - t0).count();
        flushing += std::chrono::duration<double, std::micro>(t2 - t1).count();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["interpretation_us"] = interpretation / n;
    state.counters["flush_and_record_us"] = flushing / n;
    // A ratio of the two totals, so long iterations weigh more than in a mean of ratios; the test
    // avoids dividing by zero.
    state.counters["flush_vs_interpretation"] = interpretation > 0.0 ? flushing / interpretation : 0.0;
    // A 60 Hz frame lasts 1e6 / 60, about 16667 microseconds, so a flush of 1000 gives 0.06.
    state.counters["share_of_60hz_frame"] = flushing / n / (1e6 / 60.0);
}

// Real time makes the library choose its iteration count by wall time, the same measure as the
// steady clock readings above.
BENCHMARK(FlushAndRecordVersusInterpretation)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
