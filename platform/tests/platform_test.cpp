#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#else
#include <pthread.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>
#endif

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <optional>
#include <vector>
#include <string>
#include <system_error>
#include <atomic>
#include <bitset>
#include <thread>

#include "platform/child_process.h"
#include "platform/clock.h"
#include "platform/dynlib.h"
#include "platform/env.h"
#include "platform/file_map.h"
#include "platform/paths.h"
#include "platform/private_file.h"
#include "platform/thread.h"
#include "platform/utf16.h"
#include "platform/vmem.h"
#include "platform/word_wait.h"

namespace {

#ifdef _WIN32
// The program started with ZOVI_PLATFORM_CHILD set is a child of the child-process tests: it prints
// what it read from standard input in brackets, each argument followed by '|', and whether the
// handle whose value its first argument gives names the marker file; then it exits with the
// variable's value. The arguments are the C runtime's own reading of the command line.
const bool child_ran = [] {
    // A fault a death test provokes ends its process quietly instead of starting a debugger or
    // showing a dialog that waits for a click (some hosts start one whatever the error mode says).
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter([](EXCEPTION_POINTERS*) -> LONG { return EXCEPTION_EXECUTE_HANDLER; });
    const char* exitCode = std::getenv("ZOVI_PLATFORM_CHILD");
    if (exitCode == nullptr) return false;
    char line[256] = {};
    if (std::fgets(line, sizeof line, stdin) == nullptr) line[0] = '\0';
    std::printf("[%s]", line);
    for (int i = 1; i < __argc; ++i) std::printf("%s|", __argv[i]);
    if (__argc > 1) {
        wchar_t name[MAX_PATH] = {};
        HANDLE h = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::strtoull(__argv[1], nullptr, 16)));
        DWORD flags = 0;
        if (h != nullptr && GetHandleInformation(h, &flags) && GetFinalPathNameByHandleW(h, name, MAX_PATH, 0) > 0 &&
            std::wcsstr(name, L"zovi_inherit_marker") != nullptr) {
            std::printf("inherited");
        }
    }
    std::fflush(stdout);
    std::_Exit(std::atoi(exitCode));
}();

void set_env(const char* name, const char* value) { _putenv_s(name, value != nullptr ? value : ""); }

std::string current_thread_name() {
    using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    const auto get = reinterpret_cast<GetDescription>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
    PWSTR text = nullptr;
    std::string name;
    if (get != nullptr && SUCCEEDED(get(GetCurrentThread(), &text)) && text != nullptr) {
        char buffer[1024] = {};
        WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, sizeof buffer, nullptr, nullptr);
        name = buffer;
    }
    LocalFree(text);
    return name;
}

int process_id() { return static_cast<int>(GetCurrentProcessId()); }
#else
void set_env(const char* name, const char* value) {
    if (value != nullptr) setenv(name, value, 1); else unsetenv(name);
}

std::string current_thread_name() {
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    return buf;
}

int process_id() { return static_cast<int>(::getpid()); }
#endif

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
#ifdef _WIN32
    ASSERT_EQ(platform::max_thread_name_length(), 255u);
    const std::string fill(254, 'a');
    const Case cases[] = {
        {"Gfx Thread", "Gfx Thread"},
        {"Zaph Stream Worker", "Zaph Stream Worker"},
        {std::string(300, 'b'), std::string(255, 'b')},
        // 254 ASCII bytes followed by a 2-byte character: the character does not fit.
        {fill + "\xC3\xA9z", fill},
    };
#else
    const Case cases[] = {
        {"Gfx Thread", "Gfx Thread"},
        {"Zaph Stream Worker", "Zaph Stream Wor"},
        {"Game Thread 123456", "Game Thread 123"},
        // 14 ASCII bytes followed by a 2-byte character: the character does not fit.
        {"abcdefghijklmn\xC3\xA9z", "abcdefghijklmn"},
    };
#endif
    for (const auto& c : cases) {
        std::string got;
        std::thread t([&] {
            platform::set_current_thread_name(c.name);
            got = current_thread_name();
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
    EXPECT_TRUE(platform::wait_threads_gone("Listed", std::chrono::seconds(10)));
}

TEST(Thread, LoweringPriorityWorks) {
    bool ok = false;
    std::thread t([&] { ok = platform::set_current_thread_priority(platform::ThreadPriority::Idle); });
    t.join();
    EXPECT_TRUE(ok);
}

// What the thread_local destructors of an ending thread see: the thread's other thread_local
// objects as the thread left them, not fresh ones made after its storage went.
std::atomic<int> marker_at_exit{-1};
std::atomic<std::size_t> values_at_exit{0};
thread_local int exit_marker = 0;
struct ExitWitness {
    std::vector<int> values;
    ~ExitWitness() {
        marker_at_exit = exit_marker;
        values_at_exit = values.size();
    }
};
thread_local ExitWitness exit_witness;

TEST(Thread, ThreadLocalsAreDestroyedBeforeTheirStorageGoes) {
    for (int round = 0; round < 3; ++round) {
        marker_at_exit = -1;
        values_at_exit = 0;
        std::thread t([round] {
            exit_marker = 40 + round;
            exit_witness.values.assign(static_cast<std::size_t>(100 + round), round);
        });
        t.join();
        EXPECT_EQ(marker_at_exit.load(), 40 + round);
        EXPECT_EQ(values_at_exit.load(), static_cast<std::size_t>(100 + round));
    }
}

// A process held to some of the machine's processors (as `taskset` or a job object does) counts
// those, whatever the machine has.
TEST(Thread, ProcessorCountFollowsTheProcessAffinity) {
    EXPECT_GE(platform::available_processor_count(), 1u);
#ifdef _WIN32
    DWORD_PTR own = 0;
    DWORD_PTR system = 0;
    ASSERT_NE(GetProcessAffinityMask(GetCurrentProcess(), &own, &system), 0);
    EXPECT_EQ(platform::available_processor_count(), unsigned(std::bitset<sizeof(DWORD_PTR) * 8>(own).count()));
    std::vector<DWORD_PTR> bits;
    for (DWORD_PTR bit = 1; bit != 0; bit <<= 1) {
        if ((own & bit) != 0) bits.push_back(bit);
    }
    for (const std::size_t allowed : {std::size_t(1), std::size_t(2)}) {
        if (allowed > bits.size()) continue;
        DWORD_PTR mask = 0;
        for (std::size_t i = 0; i < allowed; ++i) mask |= bits[i];
        ASSERT_NE(SetProcessAffinityMask(GetCurrentProcess(), mask), 0);
        EXPECT_EQ(platform::available_processor_count(), allowed);
    }
    ASSERT_NE(SetProcessAffinityMask(GetCurrentProcess(), own), 0);
#else
    cpu_set_t own;
    CPU_ZERO(&own);
    ASSERT_EQ(sched_getaffinity(0, sizeof own, &own), 0);
    EXPECT_EQ(platform::available_processor_count(), unsigned(CPU_COUNT(&own)));
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &own)) cpus.push_back(cpu);
    }
    // A child held to the first one or two of this process's processors reports its count as
    // its exit code.
    for (const std::size_t allowed : {std::size_t(1), std::size_t(2)}) {
        if (allowed > cpus.size()) continue;
        cpu_set_t held;
        CPU_ZERO(&held);
        for (std::size_t i = 0; i < allowed; ++i) CPU_SET(cpus[i], &held);
        const pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            if (sched_setaffinity(0, sizeof held, &held) != 0) _exit(100);
            _exit(int(platform::available_processor_count()));
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), int(allowed)) << allowed << " processor(s) allowed";
    }
#endif
}

// Each waiter acknowledges every change of the word it waited for; the changes come as the waiters
// arrive, so a change and a waiter's start meet in every order. A wake-up that is lost leaves a
// waiter asleep, which the deadline turns into a failure.
TEST(WordWait, EveryChangeWithAWakeUpEndsEachWait) {
    constexpr std::uint32_t kRounds = 20000;
    struct Shared {
        std::atomic<std::uint32_t> word{0};
        std::atomic<std::uint32_t> acknowledged{0};
    };
    for (const std::uint32_t waiters : {1u, 3u}) {
        // Left to the waiters when one of them sleeps through its wake-up and cannot be joined.
        auto* shared = new Shared();
        std::vector<std::thread> threads;
        for (std::uint32_t w = 0; w < waiters; ++w) {
            threads.emplace_back([shared] {
                for (std::uint32_t k = 1; k <= kRounds; ++k) {
                    platform::wait_while_word_is(shared->word, k - 1);
                    shared->acknowledged.fetch_add(1);
                }
            });
        }
        std::uint32_t stuck_at = 0;
        for (std::uint32_t k = 1; k <= kRounds && stuck_at == 0; ++k) {
            shared->word.store(k);
            platform::wake_word_waiters(shared->word);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (shared->acknowledged.load() != k * waiters) {
                if (std::chrono::steady_clock::now() > deadline) {
                    stuck_at = k;
                    break;
                }
                std::this_thread::yield();
            }
        }
        EXPECT_EQ(stuck_at, 0u) << waiters << " waiter(s): a wake-up was lost at change " << stuck_at;
        for (std::thread& t : threads) {
            if (stuck_at == 0) {
                t.join();
            } else {
                t.detach();
            }
        }
        if (stuck_at == 0) delete shared;
    }
    // A word that already differs does not wait.
    std::atomic<std::uint32_t> word{5};
    platform::wait_while_word_is(word, 4);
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
#ifdef _WIN32
    EXPECT_EQ(platform::executable_path().filename(), "platform_tests.exe");
#else
    EXPECT_EQ(platform::executable_path().filename(), "platform_tests");
#endif
    EXPECT_EQ(platform::executable_dir(), platform::executable_path().parent_path());
}

TEST(Utf16, ConvertsBothWaysAndRefusesOrReplacesBadText) {
    struct Case {
        const char* what;
        std::string utf8;
        std::u16string utf16;
    };
    const Case valid[] = {
        {"empty", "", u""},
        {"ASCII", "mods.json", u"mods.json"},
        {"two-byte", "sa\xC3\xAD" "da", u"sa\u00EDda"},
        {"three-byte", "\xE2\x82\xAC", u"\u20AC"},
        {"surrogate pair", "\xF0\x9F\x8E\xAE", u"\U0001F3AE"},
        {"embedded zero", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    };
    for (const Case& c : valid) {
        EXPECT_EQ(platform::utf8_to_utf16(c.utf8), c.utf16) << c.what;
        EXPECT_EQ(platform::utf16_to_utf8(c.utf16), c.utf8) << c.what;
    }
    const std::string bad_utf8[] = {"\xC3\x28", "\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF"};
    for (const std::string& text : bad_utf8) {
        EXPECT_THROW(platform::utf8_to_utf16(text), std::system_error) << text.size();
    }
    const std::u16string bad_utf16[] = {std::u16string(1, char16_t(0xD800)), std::u16string(1, char16_t(0xDC00)) + u"x"};
    for (const std::u16string& text : bad_utf16) {
        EXPECT_THROW(platform::utf16_to_utf8(text), std::system_error);
    }
    EXPECT_EQ(platform::utf8_to_utf16("a\xFF" "b", platform::BadText::Replace), u"a\uFFFDb");
    EXPECT_EQ(platform::utf16_to_utf8(u"a" + std::u16string(1, char16_t(0xD800)) + u"b", platform::BadText::Replace),
              "a\xEF\xBF\xBD" "b");
}

TEST(Paths, BadUtf8IsRefusedAndArgumentsKeepTheirText) {
    EXPECT_EQ(platform::path_from_argument("roms/game.z64"), std::filesystem::path("roms/game.z64"));
    EXPECT_TRUE(platform::path_from_argument("").empty());
#ifdef _WIN32
    // Windows names are UTF-16: a UTF-8 text that is not valid names nothing.
    EXPECT_THROW(platform::path_from_utf8("sa\xC3(da"), std::system_error);
    // A narrow argument is in the system's code page, not UTF-8.
    if (GetACP() == 1252) {
        EXPECT_EQ(platform::path_from_argument("caf\xE9.z64").native(), L"caf\u00E9.z64");
    }
#else
    EXPECT_EQ(platform::path_from_argument("caf\xC3\xA9.z64"), platform::path_from_utf8("caf\xC3\xA9.z64"));
#endif
}

#ifdef _WIN32
TEST(Paths, UserFoldersAreTheKnownFolders) {
    const std::filesystem::path roaming = platform::user_data_dir();
    const std::filesystem::path local = platform::local_data_dir();
    EXPECT_TRUE(roaming.is_absolute()) << roaming;
    EXPECT_TRUE(std::filesystem::is_directory(roaming)) << roaming;
    EXPECT_TRUE(std::filesystem::is_directory(local)) << local;
    EXPECT_NE(roaming, local);
    EXPECT_EQ(roaming.filename(), "Roaming");
    EXPECT_EQ(local.filename(), "Local");
}
#else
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
#endif

TEST(Env, SwitchesAndNumbers) {
    // One meaning for every switch: unset, "" and "0" are off, anything else is on. The numbers:
    // env_unsigned from the leading digits; env_float from the start of the text ("" is nothing);
    // env_number as env_float, unset, empty or not finite giving the fallback, clamped to the range.
    const platform::EnvRange range{40.0f, 8.0f, 400.0f};
    struct Case {
        const char* value;  // null: unset
        bool set, on;
        std::optional<std::uint32_t> number;
        std::optional<float> real;
        float ranged;
    };
    const Case cases[] = {
#ifndef _WIN32
        // The C runtime on Windows removes a variable set to the empty text.
        {"", true, false, std::nullopt, std::nullopt, 40.0f},
#endif
        {nullptr, false, false, std::nullopt, std::nullopt, 40.0f},
        {"0", true, false, 0u, 0.0f, 8.0f},
        {"1", true, true, 1u, 1.0f, 8.0f},
        {"00", true, true, 0u, 0.0f, 8.0f},
        {" 0", true, true, 0u, 0.0f, 8.0f},
        {"12abc", true, true, 12u, 12.0f, 12.0f},
        {"  7", true, true, 7u, 7.0f, 8.0f},
        {"x1", true, true, std::nullopt, 0.0f, 8.0f},
        {"99999999999", true, true, 0xFFFFFFFFu, 99999999999.0f, 400.0f},
        {"55.5xyz", true, true, 55u, 55.5f, 55.5f},
        {"-3", true, true, 0xFFFFFFFFu, -3.0f, 8.0f},
        {"inf", true, true, std::nullopt, HUGE_VALF, 40.0f},
    };
    const char* name = "ZOVI_PLATFORM_ENV_TEST";
    for (const Case& c : cases) {
        set_env(name, c.value);
        const std::string what = c.value ? c.value : "(unset)";
        EXPECT_EQ(platform::env_is_set(name), c.set) << what;
        EXPECT_EQ(platform::env_is_on(name), c.on) << what;
        EXPECT_EQ(platform::env_unsigned(name), c.number) << what;
        EXPECT_EQ(platform::env_float(name), c.real) << what;
        EXPECT_EQ(platform::env_number(name, range), c.ranged) << what;
        EXPECT_EQ(platform::env_text(name), c.value ? std::optional<std::string>(c.value) : std::nullopt) << what;
    }
    set_env(name, "nan");
    EXPECT_TRUE(std::isnan(platform::env_float(name).value_or(0.0f)));
    EXPECT_EQ(platform::env_number(name, range), 40.0f);
    set_env(name, nullptr);
#ifdef _WIN32
    // Text beyond ASCII arrives as UTF-8, whatever the system's code page.
    ASSERT_EQ(_wputenv_s(L"ZOVI_PLATFORM_ENV_TEST", L"sa\u00edda \u20ac"), 0);
    EXPECT_EQ(platform::env_text(name), std::optional<std::string>("sa\xC3\xAD" "da \xE2\x82\xAC"));
    set_env(name, nullptr);
#endif
}

#ifdef _WIN32
TEST(ChildProcess, ArgumentsOutputExitCodeAndStartFailures) {
    // The test program itself is the child. Every argument comes back as it was given: quotes,
    // spaces, backslashes, empty words.
    const std::string self = platform::path_to_utf8(platform::executable_path());
    const std::vector<std::string> words = {"a b", "$HOME;`x`", "q\"uote", "back\\\\", "tr\\ail\\", "",
                                            "\\\"x", "tab\there", "%PATH%"};
    std::vector<std::string> args = {self, "0"};
    std::string expected = "[]0|";
    for (const std::string& w : words) {
        args.push_back(w);
        expected += w + "|";
    }
    set_env("ZOVI_PLATFORM_CHILD", "3");
    std::atomic<int> running{-1};
    const platform::ChildResult echo = platform::run_child_for_output(args, &running);
    EXPECT_EQ(echo.startError, 0);
    EXPECT_TRUE(echo.exited);
    EXPECT_EQ(echo.exitCode, 3);
    EXPECT_EQ(echo.output, expected) << "standard input is the null device";
    EXPECT_EQ(running.load(), 0) << "cleared once the program ended";

    // An inheritable handle of this process does not reach the child.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const std::filesystem::path marker = std::filesystem::temp_directory_path() /
                                         ("zovi_inherit_marker_" + std::to_string(process_id()));
    HANDLE h = CreateFileW(marker.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                           CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    char value[32];
    std::snprintf(value, sizeof value, "%llx", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(h)));
    set_env("ZOVI_PLATFORM_CHILD", "0");
    const platform::ChildResult handles = platform::run_child_for_output({self, value});
    CloseHandle(h);
    set_env("ZOVI_PLATFORM_CHILD", nullptr);
    EXPECT_EQ(handles.output, std::string("[]") + value + "|");

    const platform::ChildResult missing = platform::run_child_for_output({"zovi-no-such-program"});
    EXPECT_EQ(missing.startError, ENOENT);
    EXPECT_FALSE(missing.exited);
    EXPECT_EQ(platform::run_child_for_output({}).startError, EINVAL);
}
#else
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
#endif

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
    moved.close();  // a mapped file cannot be removed everywhere
    std::filesystem::remove_all(dir);
}

TEST(DynLib, OpensSystemLibraryAndReportsErrors) {
    platform::DynamicLibrary lib;
#ifdef _WIN32
    ASSERT_TRUE(lib.open("kernel32.dll")) << lib.error();
    EXPECT_NE(lib.symbol("GetTickCount"), nullptr);
    EXPECT_STREQ(platform::DynamicLibrary::extension(), ".dll");
    // By its full path, its imports found in its own folder and the system's.
    wchar_t system[MAX_PATH] = {};
    ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
    platform::DynamicLibrary byPath;
    ASSERT_TRUE(byPath.open(std::filesystem::path(system) / "version.dll")) << byPath.error();
    EXPECT_NE(byPath.symbol("GetFileVersionInfoSizeW"), nullptr);
#else
    ASSERT_TRUE(lib.open("libm.so.6")) << lib.error();
    EXPECT_NE(lib.symbol("cos"), nullptr);
#endif
    EXPECT_EQ(lib.symbol("no_such_symbol_here"), nullptr);
    platform::DynamicLibrary bad;
    EXPECT_FALSE(bad.open(std::filesystem::temp_directory_path() / "nonexistent" / "libnothing.dll"));
    EXPECT_FALSE(bad.error().empty());
}

TEST(PrivateFile, CreatesOnlyNewOwnerOnlyFilesAndFollowsNoLinks) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("zovi_private_" + std::to_string(process_id()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    ASSERT_TRUE(platform::write_new_private_file(dir / "dump.bin", "abc", 3));
    EXPECT_EQ(fs::file_size(dir / "dump.bin"), 3u);
#ifdef _WIN32
    // Access for this user, none for everyone, users or authenticated users. (The access list is
    // protected with this user's entry alone; a host that keeps no access lists shows its default.)
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    LPWSTR text = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoW((dir / "dump.bin").c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                    nullptr, nullptr, nullptr, &descriptor), ERROR_SUCCESS);
    ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                                     &text, nullptr));
    const std::wstring dacl = text;
    LocalFree(text);
    LocalFree(descriptor);
    const std::string shown(dacl.begin(), dacl.end());
    EXPECT_NE(dacl.find(L"(A;;FA;;;S-"), std::wstring::npos) << shown;
    for (const wchar_t* group : {L";WD)", L";BU)", L";AU)", L";BG)"}) EXPECT_EQ(dacl.find(group), std::wstring::npos) << shown;
#else
    EXPECT_EQ(fs::status(dir / "dump.bin").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
#endif
    // Something already there is left alone, a link is not followed.
    EXPECT_FALSE(platform::write_new_private_file(dir / "dump.bin", "xyz!", 4));
    EXPECT_EQ(fs::file_size(dir / "dump.bin"), 3u);
#ifdef _WIN32
    // Where links cannot be made (the test host may only pretend to make them) that case is left out.
    if (CreateSymbolicLinkW((dir / "link").c_str(), (dir / "target").c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
        fs::is_symlink(fs::symlink_status(dir / "link"))) {
        EXPECT_FALSE(platform::write_new_private_file(dir / "link", "x", 1));
        EXPECT_FALSE(fs::exists(dir / "target"));
    }
#else
    fs::create_symlink(dir / "target", dir / "link");
    EXPECT_FALSE(platform::write_new_private_file(dir / "link", "x", 1));
    EXPECT_FALSE(fs::exists(dir / "target"));
#endif
    fs::remove_all(dir);
}

}  // namespace
