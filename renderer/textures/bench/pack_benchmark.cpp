// Texture pack reading next to peers measured in the same run. Counters:
// - "vs_unzip": seconds of `unzip -p` extracting the same members over seconds of loading them
//   through the zip pack (goal: at least 1);
// - "vs_one_thread": seconds of loading the members on one thread over seconds of the same loads
//   shared by four threads, as the stream threads load them (goal: above 1 with cores to spare);
// - "vs_walk": seconds of resolving a 10 000-entry database over a 10 000-file folder over
//   seconds of a bare recursive walk of that folder (goal: at most 3); "vs_walk_cpu" the same in
//   processor time, which other work on the machine does not stretch.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "libzovi/src/zip/tests/tool_runner.h"
#include "renderer/textures/file_system.h"
#include "renderer/textures/replacement_database.h"

namespace {

using namespace Zaph;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Sixty-four members of 256 KiB, 16 MiB in all, are written and zipped once before the loop. Each
// iteration then times the pack's loads and the unzip run back to back, so a change in the
// machine's load tends to strain both sides alike.
void ZipMembersVersusUnzip(benchmark::State &state) {
    zovi::zip::testing::TempDir dir;
    const fs::path content = dir.path() / "content";
    fs::create_directories(content);
    // The fixed seed gives the same bytes, and so the same compression work, on every run.
    std::mt19937 random(3);
    std::vector<std::string> names;
    for (int i = 0; i < 64; i++) {
        const std::string name = "t" + std::to_string(i) + ".dds";
        std::vector<char> bytes(256 * 1024);
        // Each 64-byte run shares its upper six bits while the low two are random: at k = 130 the
        // byte is 2 ^ (0..3), so 0 to 3. Deflate can shrink this but still has work to do.
        for (size_t k = 0; k < bytes.size(); k++) bytes[k] = char((k / 64) ^ (random() & 3));
        // The temporary stream closes at the end of the statement, so the whole file is written
        // before zip reads it.
        std::ofstream(content / name, std::ios::binary).write(bytes.data(), bytes.size());
        names.push_back(name);
    }
    // Beside the content folder, not in it, so that zip does not meet its own output.
    const fs::path archive = dir.path() / "pack.qvz";
    if (!zovi::zip::testing::run_tool({"zip", "-q", "-r", "-6", archive.string(), "."}, content)) {
        state.SkipWithError("zip failed");
        return;
    }
    auto zip = FileSystemZip::create(archive, "");
    std::vector<uint8_t> buffer;
    double ours = 0, theirs = 0;
    // Output goes to /dev/null to keep disk writes out of the time; starting the shell and unzip
    // does count.
    const std::string command = "unzip -p " + archive.string() + " > /dev/null";
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (const std::string &name : names) {
            // The size lookup is timed too. With equal members, only the first resize has to
            // allocate.
            buffer.resize(zip->getSize(name));
            benchmark::DoNotOptimize(zip->load(name, buffer.data(), buffer.size()));
        }
        const auto t1 = Clock::now();
        if (std::system(command.c_str()) != 0) state.SkipWithError("unzip failed");
        const auto t2 = Clock::now();
        ours += seconds(t0, t1);
        theirs += seconds(t1, t2);
    }
    // A ratio of sums over all iterations: 0.30 s for unzip and 0.20 s for the pack give 1.5.
    state.counters["vs_unzip"] = ours > 0 ? theirs / ours : 0;
}

void ZipMembersOnFourThreads(benchmark::State &state) {
    zovi::zip::testing::TempDir dir;
    const fs::path content = dir.path() / "content";
    fs::create_directories(content);
    std::mt19937 random(5);
    std::vector<std::string> names;
    for (int i = 0; i < 64; i++) {
        const std::string name = "t" + std::to_string(i) + ".dds";
        std::vector<char> bytes(256 * 1024);
        for (size_t k = 0; k < bytes.size(); k++) bytes[k] = char((k / 64) ^ (random() & 3));
        std::ofstream(content / name, std::ios::binary).write(bytes.data(), bytes.size());
        names.push_back(name);
    }
    const fs::path archive = dir.path() / "pack.qvz";
    if (!zovi::zip::testing::run_tool({"zip", "-q", "-r", "-6", archive.string(), "."}, content)) {
        state.SkipWithError("zip failed");
        return;
    }
    auto zip = FileSystemZip::create(archive, "");
    // Thread t loads every member whose index is t modulo the thread count.
    auto loads = [&](size_t t, size_t threads) {
        // Each call owns its buffer, so threads share the pack and the names but never a
        // destination.
        std::vector<uint8_t> buffer;
        // With four threads, t = 1 takes 1, 5, ... 61: 16 members each, with no overlap and no
        // locking.
        for (size_t i = t; i < names.size(); i += threads) {
            buffer.resize(zip->getSize(names[i]));
            benchmark::DoNotOptimize(zip->load(names[i], buffer.data(), buffer.size()));
        }
    };
    double one = 0, four = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        loads(0, 1);
        const auto t1 = Clock::now();
        // Starting and joining the threads is inside the timed span, so their cost lowers the
        // ratio.
        std::vector<std::thread> threads;
        for (size_t t = 0; t < 4; t++) threads.emplace_back(loads, t, 4);
        // Joining before the clock is read makes the slowest thread count.
        for (std::thread &thread : threads) thread.join();
        const auto t2 = Clock::now();
        one += seconds(t0, t1);
        four += seconds(t1, t2);
    }
    state.counters["vs_one_thread"] = four > 0 ? one / four : 0;
}

// Builds 10 000 small files over 100 folders and a database naming each by hash, then times
// resolving against walking the same tree.
void ResolveVersusWalk(benchmark::State &state) {
    zovi::zip::testing::TempDir dir;
    const int count = 10000;
    std::string json = "{\"textures\": [";
    for (int i = 0; i < count; i++) {
        const std::string hash = ReplacementDatabase::hashToString(0x1000 + uint64_t(i));
        const fs::path file = dir.path() / ("d" + std::to_string(i % 100)) / (hash + ".png");
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "x";
        // Odd entries carry an explicit path, such as "d3/<hash>.png" for i = 3; even ones give
        // only the hash, which is also the file's stem. Both kinds are thus measured.
        json += std::string(i ? ", " : "") + "{\"hashes\": {\"zaph\": \"" + hash + "\"}" +
                (i % 2 ? ", \"path\": \"d" + std::to_string(i % 100) + "/" + hash + ".png\"" : std::string()) + "}";
    }
    json += "]}";
    ReplacementDatabase db;
    db.readJson(nlohmann::json::parse(json));
    auto folder = FileSystemDirectory::create(dir.path());
    double resolve = 0, walk = 0, resolveCPU = 0, walkCPU = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const std::clock_t c0 = std::clock();
        // Fresh containers each time, so no iteration profits from the previous one's results.
        ReplacementResolvedMap resolved;
        std::unordered_set<std::string> preload;
        db.resolvePaths(*folder, 0, resolved, preload);
        const auto t1 = Clock::now();
        const std::clock_t c1 = std::clock();
        size_t files = 0;
        for (const auto &entry : fs::recursive_directory_iterator(dir.path())) files += entry.is_regular_file();
        const auto t2 = Clock::now();
        const std::clock_t c2 = std::clock();
        benchmark::DoNotOptimize(files);
        // Checked outside both timed spans; a resolve that missed entries would otherwise pass as
        // a fast one.
        if (resolved.size() != size_t(count)) state.SkipWithError("not every entry resolved");
        resolve += seconds(t0, t1);
        walk += seconds(t1, t2);
        // Left in clock ticks, since the unit cancels in the ratio.
        resolveCPU += double(c1 - c0);
        walkCPU += double(c2 - c1);
    }
    // Resolving is on top here, so lower is better, unlike the two zip counters.
    state.counters["vs_walk"] = walk > 0 ? resolve / walk : 0;
    state.counters["vs_walk_cpu"] = walkCPU > 0 ? resolveCPU / walkCPU : 0;
}

// A fixed count keeps the library from repeating the costly setup while it searches for one.
BENCHMARK(ZipMembersVersusUnzip)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(ZipMembersOnFourThreads)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(ResolveVersusWalk)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
