/*
 * Checks that platform::quick_exit ends the process with the given code, running the registered
 * handlers last first and no static destructor, and that create_temp_dir makes separate, empty
 * folders. The exit check runs in the child process of a death test, which judges the order by
 * what the handlers write to stderr.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "platform/quick_exit.h"
#include "platform/temp_dir.h"

namespace {

void first_registered() {
    std::fputs("first\n", stderr);
    std::fflush(stderr);
}
void second_registered() {
    // Ends in a space rather than a newline, so that both handlers together write the one line the
    // test matches.
    std::fputs("second ", stderr);
    std::fflush(stderr);
}
struct LoudDestructor {
    ~LoudDestructor() {
        std::fputs("destructor\n", stderr);
        std::fflush(stderr);
    }
};

TEST(QuickExitDeathTest, RunsTheHandlersLastFirstAndNoDestructors) {
    // The pattern is anchored at both ends: a destructor that ran would add its own line and break
    // the match.
    EXPECT_EXIT(
        {
            static LoudDestructor loud;
            (void)loud;
            ASSERT_TRUE(platform::at_quick_exit(first_registered));
            ASSERT_TRUE(platform::at_quick_exit(second_registered));
            platform::quick_exit(3);
        },
        testing::ExitedWithCode(3), "^second first\n$");
}

TEST(TempDir, CreatesNewEmptyFoldersWithThePrefix) {
    namespace fs = std::filesystem;
    const fs::path a = platform::create_temp_dir("zovi-temp-test-");
    const fs::path b = platform::create_temp_dir("zovi-temp-test-");
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    EXPECT_NE(a, b);
    EXPECT_TRUE(fs::is_directory(a));
    EXPECT_TRUE(fs::is_empty(a));
    EXPECT_TRUE(fs::equivalent(a.parent_path(), fs::temp_directory_path()));
    // Searching backwards from position 0 can match only at the start, so this is a prefix check.
    EXPECT_EQ(a.filename().string().rfind("zovi-temp-test-", 0), 0u);
    EXPECT_GT(a.filename().string().size(), std::string("zovi-temp-test-").size());
    std::ofstream(a / "file") << "x";
    EXPECT_TRUE(fs::exists(a / "file"));
    std::error_code ec;
    fs::remove_all(a, ec);
    fs::remove_all(b, ec);
}

}  // namespace
