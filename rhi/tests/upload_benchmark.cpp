// Upload throughput of a large buffer (CPU write into an upload buffer, GPU copy into a
// device-local buffer, wait) next to a plain memcpy of the same size.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "rhi/vulkan/vulkan_backend.h"

namespace {

using namespace tarnel;

// 64 MiB, used by both benchmarks so that their throughput can be compared directly.
constexpr uint64_t UploadSize = 64ull << 20;

// Members are destroyed in reverse order, so the buffers, fence, list and queue go before the
// device and the interface they came from.
struct Context {
    std::unique_ptr<RenderInterface> renderInterface;
    std::unique_ptr<RenderDevice> device;
    std::unique_ptr<RenderCommandQueue> queue;
    std::unique_ptr<RenderCommandList> list;
    std::unique_ptr<RenderCommandFence> fence;
    std::unique_ptr<RenderBuffer> upload;
    std::unique_ptr<RenderBuffer> destination;
    std::vector<uint8_t> source;

    // Stops early when there is no interface or device and leaves device null, which the upload
    // benchmark checks. The source is filled before that, so the plain copy runs without Vulkan
    // too.
    Context() : source(UploadSize) {
        for (size_t i = 0; i < source.size(); i++) source[i] = uint8_t(i * 31);
        renderInterface = CreateVulkanInterface();
        if (renderInterface == nullptr) return;
        device = renderInterface->createDevice("");
        if (device == nullptr) return;
        queue = device->createCommandQueue(RenderCommandListType::COPY);
        list = queue->createCommandList();
        fence = device->createCommandFence();
        upload = device->createBuffer(RenderBufferDesc{UploadSize, RenderHeapType::UPLOAD, RenderBufferFlag::NONE, false});
        destination = device->createBuffer(
            RenderBufferDesc{UploadSize, RenderHeapType::DEFAULT, RenderBufferFlag::STORAGE, false});
        // The first pass pays for the driver's first touch of the memory; keep it out of the timing.
        upload_once();
    }

    // Waiting on the fence ends the pass, so the next one can overwrite the upload buffer and
    // record the list again while the GPU uses neither.
    void upload_once() {
        void* mapped = upload->map();
        std::memcpy(mapped, source.data(), UploadSize);
        upload->unmap();
        list->begin();
        list->copyBufferRegion(destination.get(), upload.get(), UploadSize);
        list->end();
        queue->executeCommandLists(list.get(), fence.get());
        queue->waitForCommandFence(fence.get());
    }
};

// Built on first use, before the timed loop, and then shared by both benchmarks.
Context& context() {
    static Context instance;
    return instance;
}

void BM_BufferUpload(benchmark::State& state) {
    Context& c = context();
    if (c.device == nullptr) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    for (auto _ : state) c.upload_once();
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(UploadSize));
}
// Wall time is measured because CPU time would leave out the wait for the GPU.
BENCHMARK(BM_BufferUpload)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainMemcpy(benchmark::State& state) {
    Context& c = context();
    // The vector is zero-filled here, so its pages are touched before timing starts.
    std::vector<uint8_t> destination(UploadSize);
    for (auto _ : state) {
        std::memcpy(destination.data(), c.source.data(), UploadSize);
        // Together with the clobber below, this keeps the compiler from dropping a copy whose
        // result is never read.
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(UploadSize));
}
BENCHMARK(BM_PlainMemcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
