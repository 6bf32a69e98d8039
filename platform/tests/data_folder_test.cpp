// The lock file held by one process at a time, and the data folder found without HOME.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/file_lock.h"
#include "platform/paths.h"
#include "platform/testing/child_process.h"

namespace {

namespace fs = std::filesystem;

int this_process_id() {
#ifdef _WIN32
    return static_cast<int>(GetCurrentProcessId());
#else
    return static_cast<int>(::getpid());
#endif
}

class DataFolderFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("zovi_data_folder_" + std::to_string(this_process_id()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path dir_;
};

TEST_F(DataFolderFiles, OneHolderOfTheLockFileAtATime) {
    const fs::path path = dir_ / "program.lock";
    std::error_code error;
    platform::FileLock first;
    ASSERT_EQ(first.lock(path, error), platform::FileLock::taken) << error.message();
    EXPECT_TRUE(first.is_locked());
    EXPECT_TRUE(fs::is_regular_file(path));

    // Another opening, as another copy of the program makes it, does not get it while it is held,
    // and gets it once it is let go.
    platform::FileLock second;
    EXPECT_EQ(second.lock(path, error), platform::FileLock::held_elsewhere);
    EXPECT_FALSE(second.is_locked());
    first.unlock();
    EXPECT_EQ(second.lock(path, error), platform::FileLock::taken) << error.message();
    second.unlock();

    // A folder in its place.
    fs::create_directory(dir_ / "folder.lock");
    EXPECT_EQ(second.lock(dir_ / "folder.lock", error), platform::FileLock::not_a_file);
    // A folder that does not exist: the system's reason.
    EXPECT_EQ(second.lock(dir_ / "missing" / "program.lock", error), platform::FileLock::failed);
    EXPECT_TRUE(error) << "no reason given";
}

#ifndef _WIN32
TEST_F(DataFolderFiles, TheLockIsHeldAgainstAnotherProcessUntilItsEnd) {
    const fs::path path = dir_ / "program.lock";
    std::error_code error;
    {
        platform::FileLock mine;
        ASSERT_EQ(mine.lock(path, error), platform::FileLock::taken);
        const auto other = platform::testing::run_in_child([&] {
            platform::FileLock theirs;
            std::error_code e;
            std::_Exit(theirs.lock(path, e) == platform::FileLock::held_elsewhere ? 0 : 1);
        });
        EXPECT_EQ(other.exit_code, 0);
    }
    // A process that ended while holding it (without letting go) leaves it free.
    const auto ended = platform::testing::run_in_child([&] {
        static platform::FileLock held;
        std::error_code e;
        if (held.lock(path, e) != platform::FileLock::taken) std::_Exit(1);
        std::_Exit(0);
    });
    ASSERT_EQ(ended.exit_code, 0);
    platform::FileLock again;
    EXPECT_EQ(again.lock(path, error), platform::FileLock::taken);

    // A FIFO in its place is refused without waiting for a writer.
    ASSERT_EQ(::mkfifo((dir_ / "fifo.lock").c_str(), 0644), 0);
    platform::FileLock fifo;
    EXPECT_EQ(fifo.lock(dir_ / "fifo.lock", error), platform::FileLock::not_a_file);
}
#endif

#ifndef _WIN32
TEST(DataFolderPaths, WithoutHomeTheUserDatabaseGivesTheFolderAndTheReason) {
    const auto r = platform::testing::run_in_child([] {
        ::unsetenv("XDG_DATA_HOME");
        ::setenv("HOME", "/somewhere", 1);
        std::printf("%s|%s\n", platform::user_data_dir().c_str(), platform::user_data_dir_fallback_reason().c_str());
        ::unsetenv("HOME");
        std::printf("%s|%s\n", platform::user_data_dir().c_str(), platform::user_data_dir_fallback_reason().c_str());
    });
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const struct passwd* user = ::getpwuid(::getuid());
    ASSERT_NE(user, nullptr);
    // Never the temporary folder.
    EXPECT_EQ(r.out, "/somewhere/.local/share|\n" + std::string(user->pw_dir) + "/.local/share|HOME is not set\n");
}
#endif

}  // namespace
