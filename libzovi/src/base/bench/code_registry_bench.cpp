// Indirect-call lookups over a registry of the game's size.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "libzovi/src/base/code_registry.h"

namespace {

// Shared by all entries, since the benchmark times only the lookup and never calls the result.
void noop(std::uint8_t*, GuestContext*) {}

// Must outlive the timed loop: the sections point into `tables`, and the code registry keeps a
// span over `sections` instead of a copy.
struct Registry {
    std::vector<std::vector<FunctionEntry>> tables;
    std::vector<CodeSection> sections;
    std::vector<std::uint32_t> addresses;

    Registry(int section_count, int function_count) {
        const int per_section = function_count / section_count;
        tables.resize(static_cast<std::size_t>(section_count));
        for (int s = 0; s < section_count; ++s) {
            // Sections sit 0x100000 apart and functions 0x40 apart. With 100000 functions in 30
            // sections, each gets 3333, spanning 0x34140 bytes, so neighbours never overlap.
            const std::uint32_t vram = 0x80000000u + static_cast<std::uint32_t>(s) * 0x100000u;
            for (int f = 0; f < per_section; ++f) {
                tables[static_cast<std::size_t>(s)].push_back({noop, static_cast<std::uint32_t>(f) * 0x40u, 0x40});
                addresses.push_back(vram + static_cast<std::uint32_t>(f) * 0x40u);
            }
            sections.push_back({static_cast<std::uint32_t>(s) * 0x100000u + 0x1000u, vram,
                                static_cast<std::uint32_t>(per_section) * 0x40u, tables[static_cast<std::size_t>(s)].data(),
                                static_cast<std::uint64_t>(per_section), nullptr, 0, static_cast<std::uint64_t>(s)});
        }
        zovi::reset_code_registry_for_tests();
        register_code_sections(sections, sections.size(), {});
        zovi::init_sections();
        // Each call covers exactly one section's rom range and so loads that section at its own
        // vram.
        for (const CodeSection& s : sections) zovi::load_overlays(s.rom, s.vram, s.size);
        // A fixed seed repeats the same order in every run, while shuffling avoids the
        // cache-friendly pattern of ascending addresses.
        std::shuffle(addresses.begin(), addresses.end(), std::mt19937(7));
    }
};

void BM_GetFunction(benchmark::State& state) {
    Registry r(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(get_function(r.addresses[i]));
        // Wraps by comparison to keep a division out of the timed loop.
        if (++i == r.addresses.size()) i = 0;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_GetFunction)->Args({30, 10000})->Args({30, 100000});

}  // namespace
