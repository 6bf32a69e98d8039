// The TMEM hash next to the XXH3-64 throughput that `xxhsum -b5 -B4K` reports in the same run,
// and slot lookups at 10 000 slots next to lookups at 100. Counters:
// - "vs_xxhsum": hashed texel bytes per second over xxhsum's bytes per second, both the fastest
//   of three one-second windows (goal for the one-piece tile: at least 0.8);
// - "rate_10000_vs_100": lookups per second at 10 000 slots over those at 100 (goal: at least 0.5).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "renderer/textures/texture_cache.h"

namespace {

using namespace Zaph;

// XXH3-64 bytes per second on 4 KiB samples as xxhsum measures them (its MB are 2^20 bytes).
double xxhsumBytesPerSecond() {
    static const double rate = [] {
        double mbps = 0;
        if (FILE *p = popen("xxhsum -b5 -B4K 2>&1", "r")) {
            std::string text;
            char buffer[4096];
            size_t n;
            while ((n = fread(buffer, 1, sizeof(buffer), p)) > 0) text.append(buffer, n);
            pclose(p);
            const size_t end = text.rfind(" MB/s)");
            if (end != std::string::npos) {
                const size_t start = text.rfind('(', end);
                if (start != std::string::npos) mbps = std::atof(text.c_str() + start + 1);
            }
        }
        return mbps * 1048576.0;
    }();
    return rate;
}

// TMEM as the RDP keeps it: 4096 bytes on a cache-line boundary.
struct AlignedTMEM {
    alignas(64) uint8_t bytes[4096];
    const uint8_t *data() const { return bytes; }
};

AlignedTMEM randomTMEM() {
    std::mt19937 random(1);
    AlignedTMEM tmem;
    for (uint8_t &b : tmem.bytes) b = uint8_t(random());
    return tmem;
}

// Timed the way xxhsum times itself: hashes per second of processor time (clock()) in three
// windows of about one second each, the fastest window counting.
void hashCase(benchmark::State &state, const LoadTile &tile, uint16_t width, uint16_t height, uint32_t tlut,
              double texelBytes) {
    const double reference = xxhsumBytesPerSecond();
    if (reference <= 0) {
        state.SkipWithError("xxhsum gave no throughput");
        return;
    }
    const AlignedTMEM tmem = randomTMEM();
    double fastest = 0;
    for (auto _ : state) {
        for (int window = 0; window < 3; window++) {
            uint64_t hashes = 0;
            const std::clock_t start = std::clock();
            double elapsed = 0;
            while (elapsed < 1.0) {
                for (int i = 0; i < 1024; i++) {
                    benchmark::DoNotOptimize(TextureCache::hashTMEM(tmem.data(), tile, width, height, tlut, 5));
                }
                hashes += 1024;
                elapsed = double(std::clock() - start) / CLOCKS_PER_SEC;
            }
            fastest = std::max(fastest, double(hashes) / elapsed);
        }
    }
    state.counters["vs_xxhsum"] = fastest * texelBytes / reference;
    state.counters["MiB_s"] = fastest * texelBytes / 1048576.0;
    state.counters["xxhsum_MiB_s"] = reference / 1048576.0;
}

// 64 rows of 64 bytes with a stride of 64: one 4096-byte piece.
void HashOnePiece(benchmark::State &state) {
    LoadTile tile;
    tile.siz = 2;
    tile.line = 8;
    hashCase(state, tile, 32, 64, 0, 4096);
}

// 64 rows of 32 bytes with a stride of 64 (odd rows by the odd-row rule): 2048 bytes in 64 pieces.
void HashRowForm(benchmark::State &state) {
    LoadTile tile;
    tile.siz = 2;
    tile.line = 8;
    hashCase(state, tile, 16, 64, 0, 2048);
}

// An 8-bit palette texture of 2048 bytes: marks the used entries and hashes them.
void HashPaletteVersion5(benchmark::State &state) {
    LoadTile tile;
    tile.fmt = 2;
    tile.siz = 1;
    tile.line = 8;
    hashCase(state, tile, 64, 32, 0x8000, 2048);
}

// Lookups of random held hashes at 100 and 10 000 slots, timed alternately in each iteration.
void UseTextureScaling(benchmark::State &state) {
    TextureCache small(nullptr, nullptr, 1, nullptr), large(nullptr, nullptr, 1, nullptr);
    auto fill = [](TextureCache &cache, uint32_t count) {
        std::lock_guard<std::mutex> lock(cache.cacheMutex());
        for (uint32_t i = 0; i < count; i++) {
            Texture *t = new Texture();
            t->width = t->height = 8;
            cache.textureMap().add(0x9E3779B97F4A7C15ull * (i + 1), 0, t);
        }
    };
    fill(small, 100);
    fill(large, 10000);
    std::mt19937 random(2);
    constexpr int Lookups = 4096;
    std::vector<uint64_t> smallKeys(Lookups), largeKeys(Lookups);
    for (int i = 0; i < Lookups; i++) {
        smallKeys[i] = 0x9E3779B97F4A7C15ull * (random() % 100 + 1);
        largeKeys[i] = 0x9E3779B97F4A7C15ull * (random() % 10000 + 1);
    }
    using Clock = std::chrono::steady_clock;
    double smallSeconds = 0, largeSeconds = 0;
    uint64_t workload = 1;
    for (auto _ : state) {
        uint32_t slot = 0;
        const auto t0 = Clock::now();
        for (uint64_t key : smallKeys) small.useTexture(key, workload, slot);
        const auto t1 = Clock::now();
        for (uint64_t key : largeKeys) large.useTexture(key, workload, slot);
        const auto t2 = Clock::now();
        benchmark::DoNotOptimize(slot);
        smallSeconds += std::chrono::duration<double>(t1 - t0).count();
        largeSeconds += std::chrono::duration<double>(t2 - t1).count();
        workload++;
    }
    const double lookups = double(state.iterations()) * Lookups;
    state.counters["lookups_per_s_100"] = smallSeconds > 0 ? lookups / smallSeconds : 0;
    state.counters["lookups_per_s_10000"] = largeSeconds > 0 ? lookups / largeSeconds : 0;
    state.counters["rate_10000_vs_100"] = largeSeconds > 0 ? smallSeconds / largeSeconds : 0;
}

BENCHMARK(HashOnePiece)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(HashRowForm)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(HashPaletteVersion5)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(UseTextureScaling)->Unit(benchmark::kMicrosecond);

} // namespace
