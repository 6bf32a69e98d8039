// The translator's test kernels compiled natively for the host (the benchmark's native peer).
#pragma once

#include <cstdint>

extern "C" {
std::uint32_t zovi_native_bench_all(std::uint32_t iterations);
void zovi_native_run_all(std::uint32_t* out);
}
