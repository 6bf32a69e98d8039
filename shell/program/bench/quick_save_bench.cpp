// Quick save and quick load beside writing and reading the same 13 MiB with plain stdio, in the
// same run. Goal: each within 1.5 times its stdio peer (the "ratio" counters). A quick save also
// makes its file durable before it replaces the old one (the file's and the folder's fsync), which
// plain stdio does not: "durable_stdio_ms" is the stdio write followed by those two syncs, and
// "ratio_to_durable" the quick save against it.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_sync.h"
#include "quelvo/src/guest_registries.h"
#include "shell/program/debug_overlay.h"
#include "shell/program/quick_save.h"

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;
using zovi::shell::kHighBlockOffset;
using zovi::shell::kHighBlockSize;
using zovi::shell::kLowBlockSize;

struct Scratch {
    Scratch() {
        std::string pattern = (fs::temp_directory_path() / "quick-save-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path = pattern;
        previous = fs::current_path();
        fs::current_path(path);
        memory.assign(0x01000000, 0x5A);
        quelvo::record_guest_thread(0x80200000, 0x80100000);
        quelvo::record_guest_message_queue(0x80300000, 8);
        std::freopen("/dev/null", "w", stderr);
    }
    ~Scratch() {
        fs::current_path(previous);
        fs::remove_all(path);
    }
    fs::path path, previous;
    std::vector<std::uint8_t> memory;
};

double seconds_since(clock_type::time_point t0) {
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

void stdio_write(const std::vector<std::uint8_t>& memory) {
    std::FILE* f = std::fopen("plain.bin", "wb");
    std::uint8_t header[20] = {};
    std::fwrite(header, 1, sizeof header, f);
    std::fwrite(memory.data(), 1, kLowBlockSize, f);
    std::fwrite(memory.data() + kHighBlockOffset, 1, kHighBlockSize, f);
    std::fclose(f);
}

void stdio_read(std::vector<std::uint8_t>& memory) {
    std::FILE* f = std::fopen("plain.bin", "rb");
    std::uint8_t header[20];
    benchmark::DoNotOptimize(std::fread(header, 1, sizeof header, f));
    benchmark::DoNotOptimize(std::fread(memory.data(), 1, kLowBlockSize, f));
    benchmark::DoNotOptimize(std::fread(memory.data() + kHighBlockOffset, 1, kHighBlockSize, f));
    std::fclose(f);
}

void BM_QuickSaveAgainstStdio(benchmark::State& state) {
    Scratch s;
    double save = 0, plain = 0, durable = 0;
    for (auto _ : state) {
        auto t0 = clock_type::now();
        zovi::shell::quick_save(s.memory.data());
        save += seconds_since(t0);
        t0 = clock_type::now();
        stdio_write(s.memory);
        plain += seconds_since(t0);
        t0 = clock_type::now();
        stdio_write(s.memory);
        platform::sync_file("plain.bin");
        platform::sync_directory(".");
        durable += seconds_since(t0);
    }
    state.counters["quick_save_ms"] = 1000 * save / state.iterations();
    state.counters["stdio_ms"] = 1000 * plain / state.iterations();
    state.counters["durable_stdio_ms"] = 1000 * durable / state.iterations();
    state.counters["ratio"] = save / plain;
    state.counters["ratio_to_durable"] = save / durable;
}
BENCHMARK(BM_QuickSaveAgainstStdio)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_QuickLoadAgainstStdio(benchmark::State& state) {
    Scratch s;
    zovi::shell::quick_save(s.memory.data());
    stdio_write(s.memory);
    // The first load of a run also makes its staging buffer (13 MiB of fresh pages): timed on its
    // own, then each load against a read into memory that is already there.
    auto t_first = clock_type::now();
    zovi::shell::quick_load(s.memory.data());
    state.counters["first_quick_load_ms"] = 1000 * seconds_since(t_first);
    double load = 0, plain = 0;
    for (auto _ : state) {
        auto t0 = clock_type::now();
        zovi::shell::quick_load(s.memory.data());
        load += seconds_since(t0);
        t0 = clock_type::now();
        stdio_read(s.memory);
        plain += seconds_since(t0);
    }
    state.counters["quick_load_ms"] = 1000 * load / state.iterations();
    state.counters["stdio_ms"] = 1000 * plain / state.iterations();
    state.counters["ratio"] = load / plain;
}
BENCHMARK(BM_QuickLoadAgainstStdio)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
