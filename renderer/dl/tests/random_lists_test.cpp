/*
 * Feeds 520 random lists, 40 for each of 13 passes, to the interpreter and checks no results: the
 * test passes if all runs return.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "random_lists.h"
#include "renderer/dl/display_list_processor.h"

namespace {

// Arbitrary lists through every family, so that handlers are reached with hostile fields.
TEST(RandomLists, EveryFamilySurvivesArbitraryLists) {
    Zaph::DisplayListProcessor::setDumpPathForTesting((testing::TempDir() + "zaph-random-dump.bin").c_str());
    // The fixed seed makes the same lists on every run, so a failure can be repeated.
    std::mt19937 rng(0x5A7068);
    // Setting the variable to any value, even an empty one, leaves the reports visible.
    const bool quiet = std::getenv("ZAPH_RANDOM_LISTS_VERBOSE") == nullptr;
    if (quiet) {
        testing::internal::CaptureStderr();
    }
    for (uint32_t family = 0; family < 13; family++) {
        for (int round = 0; round < 40; round++) {
            const std::vector<uint32_t> words = ZaphTest::randomCommandWords(rng);
            // The last pass maps 12 to 1, the raw RDP path.
            ZaphTest::runArbitraryList(reinterpret_cast<const uint8_t *>(words.data()), words.size() * 4,
                                       family == 12 ? 1 : family);
        }
    }
    if (quiet) {
        // The text is dropped, but the call is needed to restore stderr.
        testing::internal::GetCapturedStderr();
    }
    Zaph::DisplayListProcessor::setDumpPathForTesting(nullptr);
}

} // namespace
