// A bounded, seeded mutation run of the texture pack fuzzing step over the fuzzer's seeds, so that
// every sanitizer run of the unit tests also fuzzes the database reader and the file decoders a
// little.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

#include "renderer/textures/fuzz/texture_pack_fuzz.h"

namespace Zaph {
namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// Bit flips, boundary values over 1-, 2- and 4-byte fields, insertions, deletions, truncation and
// copies of one part over another.
void mutate(Bytes &data, std::mt19937 &rng) {
    static constexpr uint32_t interesting[] = {0, 1, 0x7F, 0x80, 0xFF, 0xFFFF, 0x7FFFFFFF, 0xFFFFFFFF, 0x10000, 4, 16};
    const int operations = 1 + int(rng() % 4);
    for (int op = 0; op < operations; ++op) {
        if (data.empty()) {
            data.push_back(uint8_t(rng()));
            continue;
        }
        const size_t at = rng() % data.size();
        switch (rng() % 7) {
        case 0: data[at] ^= uint8_t(1u << (rng() % 8)); break;
        case 1: data[at] = uint8_t(rng()); break;
        case 2: {
            const uint32_t v = interesting[rng() % std::size(interesting)];
            const size_t width = size_t(1) << (rng() % 3);
            for (size_t k = 0; k < width && at + k < data.size(); ++k) data[at + k] = uint8_t(v >> (8 * k));
            break;
        }
        case 3: data.insert(data.begin() + std::ptrdiff_t(at), uint8_t(rng())); break;
        case 4: data.erase(data.begin() + std::ptrdiff_t(at)); break;
        case 5: data.resize(at); break;
        case 6: {
            const size_t from = rng() % data.size();
            const size_t length = std::min<size_t>(rng() % 64, data.size() - std::max(at, from));
            std::copy_n(data.begin() + std::ptrdiff_t(from), length, data.begin() + std::ptrdiff_t(at));
            break;
        }
        }
    }
}

TEST(TexturePackFuzz, SeededMutationsRunCleanly) {
    std::vector<Bytes> seeds;
    for (const auto &entry : fs::directory_iterator(ZAPH_TEXTURE_FUZZ_SEEDS_DIR)) {
        std::ifstream in(entry.path(), std::ios::binary);
        seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ASSERT_GE(seeds.size(), 8u);
    std::mt19937 rng(20261217);
    testing::internal::CaptureStderr();
    for (const Bytes &seed : seeds) {
        fuzzTexturePack(seed.data(), seed.size());
        for (int i = 0; i < 1500; ++i) {
            Bytes input = seed;
            mutate(input, rng);
            fuzzTexturePack(input.data(), input.size());
        }
    }
    testing::internal::GetCapturedStderr();
}

} // namespace
} // namespace Zaph
