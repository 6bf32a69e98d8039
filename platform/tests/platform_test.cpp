#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>
#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <vector>
#include <string>
#include <atomic>
#include <thread>

#include "platform/child_process.h"
#include "platform/clock.h"
#include "platform/dynlib.h"
#include "platform/env.h"
#include "platform/file_map.h"
#include "platform/paths.h"
#include "platform/private_file.h"
#include "platform/thread.h"
#include "platform/vmem.h"

namespace {

TEST(Vmem, ReservedRangeFaultsUntilMadeWritable) {
    const std::size_t size = 64 * platform::page_size();
    void* p = platform::reserve_address_space(size);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(platform::protect_memory(p, 16 * platform::page_size(), platform::Protection::ReadWrite));
    auto* bytes = static_cast<std::uint8_t*>(p);
    EXPECT_EQ(bytes[0], 0);  // zero at start
    bytes[16 * platform::page_size() - 1] = 0xAB;
    EXPECT_EQ(bytes[16 * platform::page_size() - 1], 0xAB);
    EXPECT_DEATH({ bytes[16 * platform::page_size()] = 1; }, "");
    EXPECT_TRUE(platform::release_address_space(p, size));
}

TEST(Thread, NamesAreCutToThePlatformLimitAtCharacterBoundaries) {
    struct Case { std::string name; std::string expected; };
    const Case cases[] = {
        {"Gfx Thread", "Gfx Thread"},
        {"Zaph Stream Worker", "Zaph Stream Wor"},
        {"Game Thread 123456", "Game Thread 123"},
        // 14 ASCII bytes followed by a 2-byte character: the character does not fit.
        {"abcdefghijklmn\xC3\xA9z", "abcdefghijklmn"},
    };
    for (const auto& c : cases) {
        std::string got;
        std::thread t([&] {
            platform::set_current_thread_name(c.name);
            char buf[32] = {};
            pthread_getname_np(pthread_self(), buf, sizeof buf);
            got = buf;
        });
        t.join();
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST(Thread, NamesAreListedByPrefix) {
    std::atomic<bool> named{false}, done{false};
    std::thread t([&] {
        platform::set_current_thread_name("Listed Worker");
        named = true;
        while (!done) std::this_thread::yield();
    });
    while (!named) std::this_thread::yield();
    const std::vector<std::string> listed = platform::thread_names("Listed");
    EXPECT_EQ(listed, std::vector<std::string>{"Listed Worker"});
    EXPECT_GE(platform::thread_names().size(), 2u);
    done = true;
    t.join();
    EXPECT_TRUE(platform::thread_names("Listed").empty());
}

TEST(Thread, LoweringPriorityWorks) {
    bool ok = false;
    std::thread t([&] { ok = platform::set_current_thread_priority(platform::ThreadPriority::Idle); });
    t.join();
    EXPECT_TRUE(ok);
}

TEST(Clock, SleepUntilReachesTheDeadline) {
    const std::uint64_t start = platform::monotonic_ns();
    platform::sleep_until_ns(start + 2'000'000);
    EXPECT_GE(platform::monotonic_ns(), start + 2'000'000);
    // A deadline in the past returns at once.
    platform::sleep_until_ns(start);
}

TEST(Paths, Utf8RoundTripAndExecutable) {
    const std::string name = "sa\xC3\xAD" "da/arquivo.json";
    EXPECT_EQ(platform::path_to_utf8(platform::path_from_utf8(name)), name);
    EXPECT_TRUE(std::filesystem::exists(platform::executable_path()));
    EXPECT_EQ(platform::executable_path().filename(), "platform_tests");
}

TEST(Paths, UserDataFollowsXdg) {
    const char* old = std::getenv("XDG_DATA_HOME");
    std::string saved = old ? old : "";
    setenv("XDG_DATA_HOME", "/tmp/xdg-test", 1);
    EXPECT_EQ(platform::user_data_dir(), std::filesystem::path("/tmp/xdg-test"));
    // A relative value is ignored, as the XDG rules say.
    setenv("XDG_DATA_HOME", "relative", 1);
    EXPECT_NE(platform::user_data_dir(), std::filesystem::path("relative"));
    if (old) setenv("XDG_DATA_HOME", saved.c_str(), 1); else unsetenv("XDG_DATA_HOME");
}

TEST(Env, SwitchesAndNumbers) {
    struct Case {
        const char* value;  // null: unset
        bool set, on;
        std::optional<std::uint32_t> number;
    };
    const Case cases[] = {
        {nullptr, false, false, std::nullopt}, {"", true, true, std::nullopt},   {"0", true, false, 0u},
        {"1", true, true, 1u},                 {"00", true, true, 0u},           {"12abc", true, true, 12u},
        {"  7", true, true, 7u},               {"x1", true, true, std::nullopt}, {"99999999999", true, true, 0xFFFFFFFFu},
    };
    const char* name = "ZOVI_PLATFORM_ENV_TEST";
    for (const Case& c : cases) {
        if (c.value != nullptr) setenv(name, c.value, 1); else unsetenv(name);
        const std::string what = c.value ? c.value : "(unset)";
        EXPECT_EQ(platform::env_is_set(name), c.set) << what;
        EXPECT_EQ(platform::env_is_on(name), c.on) << what;
        EXPECT_EQ(platform::env_unsigned(name), c.number) << what;
    }
    unsetenv(name);
}

TEST(ChildProcess, OutputExitCodeAndStartFailures) {
    // Arguments reach the program as they are: no shell sees them.
    platform::ChildResult echo = platform::run_child_for_output({"printf", "%s|", "a b", "$HOME;`x`"});
    EXPECT_EQ(echo.startError, 0);
    EXPECT_TRUE(echo.exited);
    EXPECT_EQ(echo.exitCode, 0);
    EXPECT_EQ(echo.output, "a b|$HOME;`x`|");

    std::atomic<int> running{-1};
    platform::ChildResult failed = platform::run_child_for_output({"sh", "-c", "read line; echo \"[$line]\"; exit 3"}, &running);
    EXPECT_EQ(failed.exitCode, 3);
    EXPECT_EQ(failed.output, "[]\n") << "standard input is the null device";
    EXPECT_EQ(running.load(), 0) << "cleared once the program ended";

    platform::ChildResult missing = platform::run_child_for_output({"zovi-no-such-program"});
    EXPECT_EQ(missing.startError, ENOENT);
    EXPECT_FALSE(missing.exited);
    EXPECT_EQ(platform::run_child_for_output({}).startError, EINVAL);
}

TEST(ChildProcess, InheritsNoDescriptorBeyondTheStandardOnes) {
    const int fd = open("/dev/null", O_RDONLY);  // inheritable
    ASSERT_GT(fd, 2);
    platform::ChildResult listing = platform::run_child_for_output({"sh", "-c", "ls /proc/$$/fd"});
    close(fd);
    EXPECT_EQ(listing.output, "0\n1\n2\n");
}

TEST(FileMap, MapsContentAndRefusesFolders) {
    auto dir = std::filesystem::temp_directory_path() / "zovi_filemap_test";
    std::filesystem::create_directories(dir);
    {
        std::ofstream(dir / "a.bin", std::ios::binary) << "hello";
        std::ofstream(dir / "empty.bin", std::ios::binary);
    }
    platform::MappedFile f;
    ASSERT_TRUE(f.open(dir / "a.bin"));
    ASSERT_EQ(f.size(), 5u);
    EXPECT_EQ(std::memcmp(f.data(), "hello", 5), 0);
    platform::MappedFile moved = std::move(f);
    EXPECT_FALSE(f.is_open());
    EXPECT_TRUE(moved.is_open());
    platform::MappedFile e;
    EXPECT_TRUE(e.open(dir / "empty.bin"));
    EXPECT_EQ(e.size(), 0u);
    EXPECT_FALSE(e.open(dir));
    EXPECT_FALSE(e.open(dir / "missing"));
    std::filesystem::remove_all(dir);
}

TEST(DynLib, OpensSystemLibraryAndReportsErrors) {
    platform::DynamicLibrary lib;
    ASSERT_TRUE(lib.open("libm.so.6")) << lib.error();
    EXPECT_NE(lib.symbol("cos"), nullptr);
    EXPECT_EQ(lib.symbol("no_such_symbol_here"), nullptr);
    platform::DynamicLibrary bad;
    EXPECT_FALSE(bad.open("/nonexistent/libnothing.so"));
    EXPECT_FALSE(bad.error().empty());
}

TEST(PrivateFile, CreatesOnlyNewOwnerOnlyFilesAndFollowsNoLinks) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("zovi_private_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    ASSERT_TRUE(platform::write_new_private_file(dir / "dump.bin", "abc", 3));
    EXPECT_EQ(fs::file_size(dir / "dump.bin"), 3u);
    EXPECT_EQ(fs::status(dir / "dump.bin").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // Something already there is left alone, a link is not followed.
    EXPECT_FALSE(platform::write_new_private_file(dir / "dump.bin", "xyz!", 4));
    EXPECT_EQ(fs::file_size(dir / "dump.bin"), 3u);
    fs::create_symlink(dir / "target", dir / "link");
    EXPECT_FALSE(platform::write_new_private_file(dir / "link", "x", 1));
    EXPECT_FALSE(fs::exists(dir / "target"));
    fs::remove_all(dir);
}

}  // namespace
