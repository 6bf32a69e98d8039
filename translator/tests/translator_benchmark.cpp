// Translation throughput, and translated kernels against two peers measured in the same run: the
// same C kernels compiled natively for the host, and the MIPS emulator running them (its start-up,
// measured with a program that runs no rounds, is taken off). The peers are registered first; the
// translated kernels report their time as ratios to both.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>

#include "translator/tests/native/native_kernels.h"
#include "translator/tests/test_mod.h"

namespace {

// Built on first use and then shared by the throughput and the translated kernel benchmarks. Both
// fetch it before their timed part, so its construction is not counted.
zovi_test::KernelMod& kernel_mod() {
    static zovi_test::KernelMod mod;
    return mod;
}

// Mean times handed from the peer benchmarks to the translated one. Zero means not measured, for
// instance when a filter left the peer out, and the ratios that would divide by it or rest on it
// are then omitted.
std::atomic<double> native_ms{0.0};
std::atomic<double> emulator_ms{0.0};
std::atomic<double> emulator_start_ms{0.0};
// Set by the native benchmark and compared by the emulated one, which therefore needs the native
// run to come first.
std::uint32_t g_native_result = 0;

void BM_TranslationThroughput(benchmark::State& state) {
    auto& mod = kernel_mod();
    if (!mod.ok()) {
        state.SkipWithError(mod.error().c_str());
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(mod.translate_again());
    // Iterations times instructions per translation, so the reported item rate is guest
    // instructions translated per second.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(mod.instruction_count()));
    state.counters["guest_instructions"] = static_cast<double>(mod.instruction_count());
}
BENCHMARK(BM_TranslationThroughput)->Unit(benchmark::kMicrosecond);

// Mean wall-clock time of one iteration. Call it right after the timed loop, since the clock is
// read here. The library may run a benchmark function several times while it picks an iteration
// count, so the stored mean is that of the last run.
double elapsed_ms(std::chrono::steady_clock::time_point start, benchmark::IterationCount iterations) {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    return std::chrono::duration<double, std::milli>(elapsed).count() / static_cast<double>(iterations);
}

void BM_NativeKernels(benchmark::State& state) {
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        g_native_result = zovi_native_bench_all(ZOVI_BENCH_ITERATIONS);
        benchmark::DoNotOptimize(g_native_result);
    }
    native_ms = elapsed_ms(start, state.iterations());
    state.counters["kernel_rounds"] = ZOVI_BENCH_ITERATIONS;
}
BENCHMARK(BM_NativeKernels)->Unit(benchmark::kMillisecond);

std::optional<std::uint32_t> emulator_result(const std::string& program) {
    auto out = zovi_test::run_emulator(program);
    if (!out || out->size() != 4) return std::nullopt;
    // The four output bytes are a big-endian word: 00 00 01 02 gives 0x102, or 258. The leading
    // bytes are widened to unsigned first, because shifting a promoted int left by 24 could reach
    // the sign bit. Any other output length counts as a failed run.
    return std::uint32_t{(*out)[0]} << 24 | std::uint32_t{(*out)[1]} << 16 | std::uint32_t{(*out)[2]} << 8 |
           (*out)[3];
}

void BM_EmulatorStartUp(benchmark::State& state) {
    auto program = zovi_test::fixture_path("bench_start.elf");
    if (!program) {
        state.SkipWithError("MIPS fixtures not built");
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!emulator_result(*program)) {
            state.SkipWithError("the emulator did not run");
            return;
        }
    }
    emulator_start_ms = elapsed_ms(start, state.iterations());
}
// Real time decides the iteration count here, because the default of this thread's CPU time would
// leave out work done by another process.
BENCHMARK(BM_EmulatorStartUp)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EmulatedKernels(benchmark::State& state) {
    auto program = zovi_test::fixture_path("bench.elf");
    if (!program) {
        state.SkipWithError("MIPS fixtures not built");
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        auto result = emulator_result(*program);
        if (!result) {
            state.SkipWithError("the emulator did not run");
            return;
        }
        if (*result != g_native_result) {
            state.SkipWithError("the emulator and the native kernels disagree");
            return;
        }
    }
    emulator_ms = elapsed_ms(start, state.iterations());
    state.counters["kernel_rounds"] = ZOVI_BENCH_ITERATIONS;
}
BENCHMARK(BM_EmulatedKernels)->Unit(benchmark::kMillisecond)->UseRealTime();

// native_ratio: translated time / native time (lower is better). emulator_speedup: emulator time
// without its start-up / translated time (higher is better); with_start_up keeps it in.
void BM_TranslatedKernels(benchmark::State& state) {
    auto& mod = kernel_mod();
    if (!mod.ok()) {
        state.SkipWithError(mod.error().c_str());
        return;
    }
    std::uint32_t result = 0;
    const auto start = std::chrono::steady_clock::now();
    // The result of the last round is kept and checked after the time has been taken, so the
    // native comparison run does not count as translated time. That run is made afresh, so this
    // check does not depend on the native benchmark.
    for (auto _ : state) result = mod.call("bench_all", ZOVI_BENCH_ITERATIONS);
    const double translated = elapsed_ms(start, state.iterations());
    if (result != zovi_native_bench_all(ZOVI_BENCH_ITERATIONS)) {
        state.SkipWithError("the translated and the native kernels disagree");
        return;
    }
    state.counters["kernel_rounds"] = ZOVI_BENCH_ITERATIONS;
    if (native_ms > 0) state.counters["native_ratio"] = translated / native_ms;
    if (emulator_ms > 0) {
        // With 120 ms for the emulator, 20 ms of start-up and 5 ms translated, the speedup is (120
        // - 20) / 5 = 20, or 24 with start-up kept in. If start-up was not measured it is 0 and
        // both figures agree.
        state.counters["emulator_speedup"] = (emulator_ms - emulator_start_ms) / translated;
        state.counters["emulator_speedup_with_start_up"] = emulator_ms / translated;
    }
}
BENCHMARK(BM_TranslatedKernels)->Unit(benchmark::kMillisecond);

}  // namespace
