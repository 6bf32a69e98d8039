// Allocation and freeing of descriptor runs with few and with many free runs in the heap.
#include <benchmark/benchmark.h>

#include "rhi/d3d12/d3d12_descriptor_runs.h"

namespace {

// Leaves `runs` free runs of 1 descriptor separated by used ones, then allocates and frees one
// run of 2 in a loop (it fits only the large tail run).
void allocateFree(benchmark::State &state) {
    const uint32_t runs = uint32_t(state.range(0));
    tarnel::DescriptorRunAllocator allocator(runs * 2 + 1024);
    for (uint32_t i = 0; i < runs * 2; i++) allocator.allocate(1);
    for (uint32_t i = 0; i < runs; i++) allocator.free(i * 2, 1);
    for (auto _ : state) {
        const uint32_t offset = allocator.allocate(2);
        benchmark::DoNotOptimize(offset);
        allocator.free(offset, 2);
    }
    state.counters["free_runs"] = double(allocator.freeRunCount());
}

} // namespace

BENCHMARK(allocateFree)->Arg(16)->Arg(16000);
