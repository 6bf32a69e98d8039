// The buffer uploader's whole cycle (submit, record, wait for the CPU copies, execute, wait for the
// GPU) next to a plain memcpy of the same bytes, timed in the same iteration. The counter
// "vs_memcpy" is memcpy time over uploader time: 0.5 means half the speed of a memcpy.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "benchmark_gpu.h"
#include "renderer/framebuffers/buffer_uploader.h"
#include "renderer/framebuffers/render_worker.h"

namespace {

using namespace Zaph;
using Clock = std::chrono::steady_clock;

ZaphBench::Gpu &gpu() {
    static ZaphBench::Gpu instance;
    return instance;
}

void UploaderVersusMemcpy(benchmark::State &state) {
    if (gpu().device == nullptr) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    const uint64_t size = static_cast<uint64_t>(state.range(0)) << 20;
    std::vector<uint8_t> source(size), copy(size);
    for (uint64_t i = 0; i < size; i++) {
        source[i] = static_cast<uint8_t>(i * 31);
    }
    RenderWorker worker(gpu().device.get(), "Benchmark", tarnel::RenderCommandListType::DIRECT);
    BufferUploader uploader(gpu().device.get());
    BufferPair pair;
    std::vector<BufferUpload> uploads = {{source.data(), 0, size, 1, tarnel::RenderBufferFlag::STORAGE, {}, &pair}};
    auto cycle = [&]() {
        uploader.submit(&worker, uploads);
        worker.commandList->begin();
        uploader.recordBarriersBeforeCopy(&worker);
        uploader.recordCopies(&worker);
        uploader.recordBarriersAfterCopy(&worker);
        worker.commandList->end();
        uploader.waitForCopies();
        worker.execute();
        worker.wait();
    };
    cycle(); // creates the buffers and touches their memory once
    std::memcpy(copy.data(), source.data(), size);
    double uploaderSeconds = 0, memcpySeconds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        cycle();
        const auto t1 = Clock::now();
        std::memcpy(copy.data(), source.data(), size);
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
        const auto t2 = Clock::now();
        uploaderSeconds += std::chrono::duration<double>(t1 - t0).count();
        memcpySeconds += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    state.counters["vs_memcpy"] = uploaderSeconds > 0 ? memcpySeconds / uploaderSeconds : 0;
}

BENCHMARK(UploaderVersusMemcpy)->Arg(1)->Arg(16)->Arg(64)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
