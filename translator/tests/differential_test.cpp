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
