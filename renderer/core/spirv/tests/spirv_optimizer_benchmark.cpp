// The optimizer next to the reference optimizer's specialisation pipeline on one large module.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "renderer/core/spirv/spirv_optimizer.h"

namespace {

// Loads the fixture on the first call and hands out the same vector afterwards, so the file is
// read before the timed loops. Dividing by 4 drops trailing bytes that do not fill a word. A file
// that cannot be opened gives an empty vector.
const std::vector<uint32_t> &largeModule() {
    static const std::vector<uint32_t> words = [] {
        std::ifstream file(std::filesystem::path(ZAPH_SPIRV_FIXTURE_DIR) / "large.spv", std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        std::vector<uint32_t> result(bytes.size() / 4);
        memcpy(result.data(), bytes.data(), result.size() * 4);
        return result;
    }();
    return words;
}

// Gives SpecIds 0 to 4 values from 0 to 7 that shift with the seed: seed 0 yields 0, 3, 6, 1, 4.
// The sets repeat after eight seeds.
std::vector<SpecConstant> constantsFor(int64_t seed) {
    std::vector<SpecConstant> constants;
    for (uint32_t id = 0; id < 5; id++) {
        constants.push_back({ id, { uint32_t((seed + id * 3) % 8) } });
    }

    return constants;
}

void BM_Parse(benchmark::State &state) {
    const std::vector<uint32_t> &words = largeModule();
    for (auto _ : state) {
        // Constructed inside the loop, so the time includes filling and destroying a new module's
        // tables.
        SpirvModule module;
        benchmark::DoNotOptimize(module.parse(words.data(), words.size() * 4));
    }

    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(words.size() * 4));
}

void BM_Optimize(benchmark::State &state) {
    const std::vector<uint32_t> &words = largeModule();
    SpirvModule module;
    if (!module.parse(words.data(), words.size() * 4)) {
        state.SkipWithError("the module did not parse");
        return;
    }

    // One buffer serves all iterations, while the constants change with each. Building those
    // constants is part of the measured time.
    std::vector<uint8_t> output;
    int64_t seed = 0;
    for (auto _ : state) {
        const std::vector<SpecConstant> constants = constantsFor(seed++);
        benchmark::DoNotOptimize(SpirvOptimizer::optimize(module, constants.data(), uint32_t(constants.size()), output, true));
    }

    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(words.size() * 4));
}

// The reference pipeline, including the start of its process: that is what a specialisation
// with it costs.
void BM_ReferencePipeline(benchmark::State &state) {
    const std::filesystem::path input = std::filesystem::path(ZAPH_SPIRV_FIXTURE_DIR) / "large.spv";
    // The process id keeps two benchmark runs at the same time from writing to one file.
    const std::filesystem::path output = std::filesystem::temp_directory_path() / ("zaph-spirv-bench-" + std::to_string(getpid()) + ".spv");
    int64_t seed = 0;
    for (auto _ : state) {
        // Builds the list of id and value pairs for the command line, for seed 0 "0:0 1:3 2:6 3:1
        // 4:4 ".
        std::string values;
        for (const SpecConstant &constant : constantsFor(seed++)) {
            values += std::to_string(constant.specId) + ":" + std::to_string(constant.values[0]) + " ";
        }

        const std::string command = std::string(ZAPH_SPIRV_OPT) + " --set-spec-const-default-value \"" + values +
            "\" --freeze-spec-const --ccp --eliminate-dead-branches --eliminate-dead-code-aggressive '" + input.string() + "' -o '" + output.string() + "'";
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("the reference optimizer failed");
            // SkipWithError does not leave the loop by itself.
            break;
        }
    }

    std::filesystem::remove(output);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(largeModule().size() * 4));
}

} // namespace

BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Optimize)->Unit(benchmark::kMillisecond);
// Each iteration starts a process, so a fixed count of five replaces the library's automatic
// choice.
BENCHMARK(BM_ReferencePipeline)->Unit(benchmark::kMillisecond)->Iterations(5);
