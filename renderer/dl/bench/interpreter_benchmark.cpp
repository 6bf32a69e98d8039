#include <benchmark/benchmark.h>

#include <cstdio>

#include "synthetic_frame.h"

namespace {

using ZaphBench::Frame;

void BM_SyntheticFrame(benchmark::State &state) {
    Frame frame;
    // Silence the interpreter's rate-limited diagnostics for the measurement.
    std::FILE *quiet = std::freopen("/dev/null", "w", stderr);
    (void)quiet;
    for (auto _ : state) {
        frame.run();
    }
    state.counters["commands/s"] =
        benchmark::Counter(static_cast<double>(frame.commands) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["commands"] = static_cast<double>(frame.commands);
}

BENCHMARK(BM_SyntheticFrame)->Unit(benchmark::kMicrosecond);

} // namespace
