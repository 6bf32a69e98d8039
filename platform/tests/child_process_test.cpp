// The test support that runs a function in a child process: what it captures, and (where the
// child is the test program started again) that earlier calls are replayed, not run again.
#include "platform/testing/child_process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "platform/temp_dir.h"
#include "platform/testing/env.h"

namespace {

using platform::testing::ChildResult;
using platform::testing::run_in_child;

// The file where each run of a body leaves a line: in a folder made by the test's own process and
// named to its children through the environment, which they inherit.
std::filesystem::path runs_file() {
    static const std::filesystem::path path = [] {
        const char* named = std::getenv("ZOVI_CHILD_TEST_RUNS");
        if (named != nullptr && *named != '\0') return std::filesystem::path(named);
        const std::filesystem::path file = platform::create_temp_dir("zovi-child-runs-") / "runs.txt";
        platform::testing::set_env("ZOVI_CHILD_TEST_RUNS", file.string().c_str());
        return file;
    }();
    return path;
}

void count_run(const char* body) {
    std::ofstream(runs_file(), std::ios::app) << body << "\n";
}

TEST(ChildProcess, EachBodyRunsOnceAndLaterCallsSeeWhatEarlierOnesReturned) {
    const std::filesystem::path runs = runs_file();
    ASSERT_FALSE(runs.parent_path().empty());
    const ChildResult first = run_in_child([] {
        count_run("first");
        std::printf("out");
        std::fprintf(stderr, "err");
        std::exit(3);
    });
    EXPECT_EQ(first.exit_code, 3);
    EXPECT_EQ(first.out, "out");
    EXPECT_EQ(first.err, "err");
    // The second child reaches its call past the first, whose result it must see as the parent did.
    static std::string seen;
    seen = first.out + "|" + first.err + "|" + std::to_string(first.exit_code);
    const ChildResult second = run_in_child([] {
        count_run("second");
        std::printf("%s", seen.c_str());
    });
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_EQ(second.out, "out|err|3");
    const ChildResult third = run_in_child([] { count_run("third"); });
    EXPECT_EQ(third.exit_code, 0);
    std::ifstream in(runs);
    std::string lines, line;
    while (std::getline(in, line)) lines += line + " ";
    in.close();
    EXPECT_EQ(lines, "first second third ");
    std::error_code ignored;
    std::filesystem::remove_all(runs.parent_path(), ignored);
}

}  // namespace
