// The cross-compiled kernels run under the MIPS emulator and through the translator must give
// the same words.
#include <gtest/gtest.h>

#include "translator/tests/test_mod.h"

namespace {

using zovi_test::KernelMod;

TEST(Differential, KernelsAgreeWithTheEmulator) {
    auto program = zovi_test::fixture_path("check.elf");
    if (!program) GTEST_SKIP() << "MIPS fixtures not built";
    auto reference = zovi_test::run_emulator(*program);
    if (!reference) GTEST_SKIP() << "no MIPS emulator";
    ASSERT_EQ(reference->size(), 256u * 4u);

    testing::internal::CaptureStdout();
    KernelMod mod;
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(mod.ok()) << mod.error();
    const std::uint32_t out = 0x81800000;
    mod.call("run_all", out);
    auto expected = [&](std::uint32_t i) {
        const std::uint8_t* be = reference->data() + 4 * i;
        return std::uint32_t{be[0]} << 24 | std::uint32_t{be[1]} << 16 | std::uint32_t{be[2]} << 8 | be[3];
    };
    for (std::uint32_t i = 0; i < 256; ++i) EXPECT_EQ(mod.read_word(out + 4 * i), expected(i)) << "result word " << i;
    // The last result is the number of results before it.
    std::uint32_t last = 255;
    while (last > 0 && expected(last) == 0) --last;
    EXPECT_EQ(expected(last), last);
    EXPECT_GT(last, 80u);
}

}  // namespace

#include <algorithm>
#include <set>

#include "translator/tests/recording_generator.h"
#include "translator/translate.h"

namespace {

TEST(Differential, CompiledSwitchBecomesAJumpTableSwitch) {
    testing::internal::CaptureStdout();
    KernelMod mod;
    testing::internal::GetCapturedStdout();
    if (!mod.ok()) GTEST_SKIP() << mod.error();
    const auto& functions = mod.context().functions;
    std::size_t index = 0;
    while (index < functions.size() && functions[index].name != "classify") ++index;
    ASSERT_LT(index, functions.size());
    zovi_test::RecordingGenerator g;
    g.keep_comments = false;
    std::ostringstream text;
    ASSERT_TRUE(Zovigen::translate_function(g, mod.context(), index, text, {}, true));
    // The log around the switch: the index added to the table base is announced, the table load
    // becomes the address computation (Add32 of rs and the immediate), then the switch over the
    // eight case labels and its out-of-range case.
    const auto& log = g.log;
    auto at = std::find_if(log.begin(), log.end(), [](const std::string& l) { return l.rfind("switch ", 0) == 0; });
    ASSERT_NE(at, log.end());
    const auto sw = static_cast<std::size_t>(at - log.begin());
    ASSERT_GE(sw, 3u);
    EXPECT_EQ(log[sw - 3].rfind("addend 0x", 0), 0u);
    EXPECT_EQ(log[sw - 2].rfind("binary 0 out 0 in 1,2", 0), 0u);  // addu of the scaled index
    EXPECT_EQ(log[sw - 1].rfind("binary 0 out 2 in 1,19", 0), 0u);  // lw replaced by its address
    EXPECT_NE(log[sw].find(" entries 8"), std::string::npos);
    std::set<std::string> case_labels;
    for (int c = 0; c < 8; ++c) {
        const std::string& line = log[sw + 1 + c];
        ASSERT_EQ(line.rfind("case " + std::to_string(c) + " L_", 0), 0u) << line;
        case_labels.insert(line.substr(line.find("L_")));
    }
    EXPECT_EQ(case_labels.size(), 8u);
    EXPECT_EQ(log[sw + 9].rfind("switch_error 0x", 0), 0u);
    EXPECT_EQ(log[sw + 10], "switch_close");
    for (const auto& label : case_labels)
        EXPECT_EQ(std::count(log.begin(), log.end(), "label " + label), 1) << label;
    EXPECT_EQ(log.back(), "end");
}

}  // namespace
