// The mod heap's allocate-and-free pair on an empty heap and on one 90 % full of small blocks;
// the full case reports its time as a ratio to the empty one measured in the same run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <vector>
#include <memory>
#include <random>

#include "libzovi/src/mods/mod_heap.h"

namespace {

constexpr std::uint32_t kHeapBytes = 0x400000;  // 4 MiB at the end of usable guest memory
std::atomic<double> empty_ns{0.0};

std::uint8_t* guest_memory() {
    static std::unique_ptr<std::uint8_t[]> memory{new std::uint8_t[zovi::kUsableGuestMemory]};
    return memory.get();
}

void fresh_heap(std::uint8_t* rdram) {
    zovi::init_heap(rdram, 0x80000000u + zovi::kUsableGuestMemory - kHeapBytes);
}

double run_pairs(benchmark::State& state, std::uint8_t* rdram) {
    std::mt19937 rng(5);
    std::uint32_t sizes[256];
    for (auto& s : sizes) s = 8 + rng() % 120;
    std::size_t i = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        std::uint8_t* p = zovi::heap_alloc(rdram, sizes[i++ & 255]);
        benchmark::DoNotOptimize(p);
        zovi::heap_free(rdram, p);
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    return std::chrono::duration<double, std::nano>(elapsed).count() / static_cast<double>(state.iterations());
}

void BM_HeapPairEmpty(benchmark::State& state) {
    std::uint8_t* rdram = guest_memory();
    fresh_heap(rdram);
    empty_ns = run_pairs(state, rdram);
}
BENCHMARK(BM_HeapPairEmpty);

void BM_HeapPairNinetyPercentFull(benchmark::State& state) {
    std::uint8_t* rdram = guest_memory();
    fresh_heap(rdram);
    // Fill with mixed small blocks until none fits, free every tenth: a fragmented heap about 90 % in use.
    std::mt19937 rng(9);
    std::vector<std::uint8_t*> blocks;
    const std::uint32_t total = zovi::heap_statistics(rdram).total_size;
    while (std::uint8_t* p = zovi::heap_alloc(rdram, 8 + rng() % 500)) blocks.push_back(p);
    for (std::size_t k = 0; k < blocks.size(); k += 10) zovi::heap_free(rdram, blocks[k]);
    state.counters["fill_percent"] = 100.0 * zovi::heap_statistics(rdram).bytes_in_use / total;
    const double full_ns = run_pairs(state, rdram);
    if (empty_ns > 0) state.counters["ratio_to_empty"] = full_ns / empty_ns;
}
BENCHMARK(BM_HeapPairNinetyPercentFull);

}  // namespace
