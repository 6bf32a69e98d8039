// Allocation and freeing of descriptor runs with few and with many free runs in the heap.
#include <benchmark/benchmark.h>

#include <chrono>

#include "rhi/d3d12/d3d12_descriptor_runs.h"

namespace {

// Leaves `runs` free runs of 1 descriptor separated by used ones (and the large tail run).
void fragment(tarnel::DescriptorRunAllocator &allocator, uint32_t runs) {
    for (uint32_t i = 0; i < runs * 2; i++) allocator.allocate(1);
    for (uint32_t i = 0; i < runs; i++) allocator.free(i * 2, 1);
}

// Allocates and frees one run of 2 in a loop (it fits only the large tail run).
void allocateFree(benchmark::State &state) {
    const uint32_t runs = uint32_t(state.range(0));
    tarnel::DescriptorRunAllocator allocator(runs * 2 + 1024);
    fragment(allocator, runs);
    for (auto _ : state) {
        const uint32_t offset = allocator.allocate(2);
        benchmark::DoNotOptimize(offset);
        allocator.free(offset, 2);
    }
    state.counters["free_runs"] = double(allocator.freeRunCount());
}

} // namespace

// Both heaps in the same run, 1000 allocate-free pairs each per iteration. The counter
// "many_over_few" is the time with 16 000 free runs over the time with 16 (target: at most 3).
void manyRunsVersusFew(benchmark::State &state) {
    using Clock = std::chrono::steady_clock;
    tarnel::DescriptorRunAllocator few(16 * 2 + 1024), many(16000 * 2 + 1024);
    fragment(few, 16);
    fragment(many, 16000);
    double fewSeconds = 0, manySeconds = 0;
    auto cycle = [](tarnel::DescriptorRunAllocator &allocator) {
        for (int i = 0; i < 1000; i++) {
            const uint32_t offset = allocator.allocate(2);
            benchmark::DoNotOptimize(offset);
            allocator.free(offset, 2);
        }
    };
    for (auto _ : state) {
        const auto t0 = Clock::now();
        cycle(few);
        const auto t1 = Clock::now();
        cycle(many);
        const auto t2 = Clock::now();
        fewSeconds += std::chrono::duration<double>(t1 - t0).count();
        manySeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["many_over_few"] = fewSeconds > 0 ? manySeconds / fewSeconds : 0;
}

BENCHMARK(allocateFree)->Arg(16)->Arg(16000);
BENCHMARK(manyRunsVersusFew);
