#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "random_lists.h"
#include "renderer/dl/display_list_processor.h"

namespace {

// Arbitrary lists through every family. Commands are drawn mostly from the opcode ranges the
// families use, with random operands, so that handlers are reached with hostile fields.
TEST(RandomLists, EveryFamilySurvivesArbitraryLists) {
    Zaph::DisplayListProcessor::setDumpPathForTesting((testing::TempDir() + "zaph-random-dump.bin").c_str());
    std::mt19937 rng(0x5A7068);
    const bool quiet = std::getenv("ZAPH_RANDOM_LISTS_VERBOSE") == nullptr;
    if (quiet) {
        testing::internal::CaptureStderr();
    }
    for (uint32_t family = 0; family < 13; family++) {
        for (int round = 0; round < 40; round++) {
            std::vector<uint32_t> words(2 * (1 + rng() % 256));
            for (size_t i = 0; i < words.size(); i += 2) {
                const uint32_t pick = rng() % 4;
                uint32_t opcode = rng() & 0xFF;
                if (pick == 0) {
                    opcode = 0xD5 + rng() % 43; // F3DEX2 and RDP range
                } else if (pick == 1) {
                    opcode = 0xAF + rng() % 18; // F3D range
                } else if (pick == 2) {
                    opcode = rng() % 12;
                }
                words[i] = (opcode << 24) | (rng() & 0xFFFFFF);
                words[i + 1] = (rng() % 3 == 0) ? (rng() & 0x3FFF8) : rng();
            }
            ZaphTest::runArbitraryList(reinterpret_cast<const uint8_t *>(words.data()), words.size() * 4,
                                       family == 12 ? 1 : family);
        }
    }
    if (quiet) {
        testing::internal::GetCapturedStderr();
    }
    Zaph::DisplayListProcessor::setDumpPathForTesting(nullptr);
}

} // namespace
