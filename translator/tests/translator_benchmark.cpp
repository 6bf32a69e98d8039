// Translation throughput, and translated kernels against the MIPS emulator running the same
// kernels (the emulator's time includes its start-up, a few milliseconds of a run of seconds).
#include <benchmark/benchmark.h>

#include "translator/tests/test_mod.h"

namespace {

zovi_test::KernelMod& kernel_mod() {
    static zovi_test::KernelMod mod;
    return mod;
}

void BM_TranslationThroughput(benchmark::State& state) {
    auto& mod = kernel_mod();
    if (!mod.ok()) {
        state.SkipWithError(mod.error().c_str());
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(mod.translate_again());
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(mod.instruction_count()));
    state.counters["guest_instructions"] = static_cast<double>(mod.instruction_count());
}
BENCHMARK(BM_TranslationThroughput)->Unit(benchmark::kMicrosecond);

std::uint32_t g_translated_result = 0;

void BM_TranslatedKernels(benchmark::State& state) {
    auto& mod = kernel_mod();
    if (!mod.ok()) {
        state.SkipWithError(mod.error().c_str());
        return;
    }
    for (auto _ : state) g_translated_result = mod.call("bench_all", ZOVI_BENCH_ITERATIONS);
    state.counters["kernel_rounds"] = ZOVI_BENCH_ITERATIONS;
}
BENCHMARK(BM_TranslatedKernels)->Unit(benchmark::kMillisecond);

void BM_EmulatedKernels(benchmark::State& state) {
    auto program = zovi_test::fixture_path("bench.elf");
    if (!program) {
        state.SkipWithError("MIPS fixtures not built");
        return;
    }
    for (auto _ : state) {
        auto out = zovi_test::run_emulator(*program);
        if (!out || out->size() != 4) {
            state.SkipWithError("the emulator did not run");
            return;
        }
        const std::uint32_t result = std::uint32_t{(*out)[0]} << 24 | std::uint32_t{(*out)[1]} << 16 |
                                     std::uint32_t{(*out)[2]} << 8 | (*out)[3];
        if (g_translated_result != 0 && result != g_translated_result) {
            state.SkipWithError("the emulator and the translated code disagree");
            return;
        }
    }
    state.counters["kernel_rounds"] = ZOVI_BENCH_ITERATIONS;
}
BENCHMARK(BM_EmulatedKernels)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
