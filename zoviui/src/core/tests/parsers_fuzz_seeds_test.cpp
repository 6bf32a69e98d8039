// The fuzzing step over the UI's parsers, run over the seeds kept beside it (so the step and its
// seeds stay sound between fuzzing runs, under the sanitizers too), and over a few inputs the
// fuzzer would take long to grow.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "zoviui/src/core/fuzz/ui_parsers_fuzz.h"

namespace zoviui {
namespace {

void run(const std::string& input) {
    fuzz_ui_parsers(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

TEST(ParsersFuzz, SeedsAndDeepInputsRunThrough) {
    int seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(ZOVIUI_FUZZ_SEEDS)) {
        std::ifstream in(entry.path(), std::ios::binary);
        run(std::string(std::istreambuf_iterator<char>(in), {}));
        ++seeds;
    }
    EXPECT_GE(seeds, 5);
    std::string deep_markup(1, '\0');
    for (int i = 0; i < 20000; ++i) deep_markup += "<div>";
    run("div { display: flex; }" + deep_markup);
    std::string long_selector = "#1234567890abcdef1234567890\n";
    for (int i = 0; i < 40; ++i) long_selector += "div ";
    run(long_selector + "span { color: red; }" + std::string(1, '\0') + "<span>x</span>");
}

}  // namespace
}  // namespace zoviui
