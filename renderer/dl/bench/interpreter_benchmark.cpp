#include <benchmark/benchmark.h>

#include <time.h>

#include <cstdio>

#include "synthetic_frame.h"

namespace {

using ZaphBench::Frame;

// The most a synthetic frame may cost the interpreting thread, in microseconds of its CPU time.
constexpr double kTargetMicroseconds = 400.0;
double cpuMicrosecondsPerFrame = 0.0;

double threadCpuMicroseconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

void BM_SyntheticFrame(benchmark::State &state) {
    Frame frame;
    // Silence the interpreter's rate-limited diagnostics for the measurement.
    std::FILE *quiet = std::freopen("/dev/null", "w", stderr);
    (void)quiet;
    const double start = threadCpuMicroseconds();
    for (auto _ : state) {
        frame.run();
    }
    // The last run is the measured one: the earlier ones only size it.
    cpuMicrosecondsPerFrame = (threadCpuMicroseconds() - start) / static_cast<double>(state.iterations());
    state.counters["commands/s"] =
        benchmark::Counter(static_cast<double>(frame.commands) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["commands"] = static_cast<double>(frame.commands);
}

BENCHMARK(BM_SyntheticFrame)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (cpuMicrosecondsPerFrame > 0.0) {
        std::printf("synthetic frame: %.0f us of CPU, %.2f of the %.0f us target\n", cpuMicrosecondsPerFrame,
                    cpuMicrosecondsPerFrame / kTargetMicroseconds, kTargetMicroseconds);
    }
    return 0;
}
