// The program's data folder and ROM intake under the faults of a player's machine, each run of
// the real binary on files the test made: a second copy on one data folder, ROM files that are no
// regular file or far too large, a full disk, a data folder that cannot be made or written, and
// no HOME.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/file_faults.h"
#include "program_test_support.h"
#include "standin/standin_rom.h"

namespace zovi::shell::data_folder_run {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_text;
using testing::ScratchFolder;
using testing::shell_output;

std::uint64_t file_hash(const fs::path& path) {
    const std::string bytes = read_text(path);
    return testing::hash_bytes(bytes.data(), bytes.size());
}

// The names in a folder that a write aside leaves behind.
std::vector<std::string> temporary_files(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find(".temp") != std::string::npos) names.push_back(name);
    }
    return names;
}

constexpr const char* kStoredName = "vornak2.n64.us.1.0.z64";
constexpr const char* kLauncherLine = "[ui] Esc or F10 opens Graphics / Controls / General\n";

// One run of the program: its environment, its standard error in a file, its end.
struct ProgramProcess {
    pid_t pid = -1;
    fs::path err;

    // Starts `argv` (the program, or a tool that ends by running it) with the environment changed
    // by `env` ("NAME=value" sets, "NAME" alone unsets).
    void start(const fs::path& folder, const std::string& name, std::vector<std::string> argv,
               const std::vector<std::string>& env) {
        err = folder / (name + "-err.txt");
        const fs::path out = folder / (name + "-out.txt");
        pid = ::fork();
        if (pid != 0) return;
        ::setenv("SDL_AUDIODRIVER", "dummy", 1);
        ::unsetenv("SDL_VIDEODRIVER");
        for (const std::string& e : env) {
            const std::size_t eq = e.find('=');
            if (eq == std::string::npos) {
                ::unsetenv(e.c_str());
            } else {
                ::setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
            }
        }
        std::freopen(err.c_str(), "w", stderr);
        std::freopen(out.c_str(), "w", stdout);
        std::vector<char*> args;
        for (std::string& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        std::_Exit(127);
    }
    std::string text() const { return read_text(err); }
    // Waits until the text is on its standard error or it ended (bounded).
    bool wait_for(const std::string& text, std::chrono::seconds limit = 60s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (read_text(err).find(text) != std::string::npos) return true;
            if (ended()) return read_text(err).find(text) != std::string::npos;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    bool ended() {
        if (pid <= 0) return true;
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) != pid) return false;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        pid = -1;
        return true;
    }
    // Its exit status once it ends by itself (bounded; killed past the limit).
    int wait_end(std::chrono::seconds limit = 60s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!ended()) {
            if (std::chrono::steady_clock::now() > end) {
                ::kill(pid, SIGKILL);
                while (!ended()) std::this_thread::sleep_for(10ms);
                return -1;
            }
            std::this_thread::sleep_for(20ms);
        }
        return status_;
    }
    int terminate() {
        if (pid > 0) ::kill(pid, SIGTERM);
        return wait_end();
    }
    ~ProgramProcess() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

private:
    int status_ = -1;
};

class DataFolderRun : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
    }
    fs::path xdg() const { return folder_.path() / "xdg"; }
    fs::path app() const { return xdg() / "vornak2-ondrith"; }
    // The program on the test's data folder, with the ROM when one is given.
    void start(ProgramProcess& run, const std::string& name, const std::string& rom = "", std::vector<std::string> env = {}) {
        std::vector<std::string> argv = {VORNAK2_PROGRAM};
        if (!rom.empty()) argv.push_back(rom);
        env.insert(env.begin(), "XDG_DATA_HOME=" + xdg().string());
        run.start(folder_.path(), name, argv, env);
    }

    ScratchFolder folder_;
};

// The X windows named as the program's own (its game window and its message boxes).
std::vector<std::string> program_windows() {
    std::vector<std::string> ids;
    const std::string list = shell_output("xdotool search --name '^Vornak 2: Ondrith$' 2>/dev/null");
    std::size_t at = 0;
    while (at < list.size()) {
        const std::size_t end = list.find('\n', at);
        const std::string id = list.substr(at, end - at);
        if (!id.empty()) ids.push_back(id);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return ids;
}

// A second copy started on the data folder of a running one says so in a message box and on
// standard error and ends; the first goes on, and every file of its folder is as it was.
TEST_F(DataFolderRun, ASecondCopyOnOneDataFolderSaysItIsRunningAndLeavesTheFirstsFilesWhole) {
    ProgramProcess first;
    start(first, "first", standin::kRomPath);
    ASSERT_TRUE(first.wait_for("[cin:region] on")) << first.text();
    const fs::path stored = app() / kStoredName;
    ASSERT_EQ(file_hash(stored), standin::kRomHash);
    std::vector<std::pair<std::string, std::uint64_t>> before;
    for (const auto& entry : fs::recursive_directory_iterator(app())) {
        if (entry.is_regular_file()) before.emplace_back(entry.path().string(), fs::file_size(entry.path()));
    }
    const std::vector<std::string> windows = program_windows();
    ASSERT_EQ(windows.size(), 1u);

    ProgramProcess second;
    start(second, "second", standin::kRomPath);
    ASSERT_TRUE(second.wait_for("Vornak 2: Ondrith is already running.\n")) << second.text();
    EXPECT_EQ(second.text(), "Vornak 2: Ondrith is already running.\n");
    // Its message box: a new window of the program's name, with the text drawn dark on light.
    std::string box;
    for (int k = 0; k < 200 && box.empty(); ++k) {
        for (const std::string& id : program_windows()) {
            if (id != windows[0]) box = id;
        }
        if (box.empty()) std::this_thread::sleep_for(50ms);
    }
    ASSERT_FALSE(box.empty()) << "no message box";
    const fs::path shot = folder_.path() / "already-running.png";
    std::string dark;
    for (int k = 0; k < 40; ++k) {
        shell_output("import -window " + box + " " + shot.string() + " 2>/dev/null");
        dark = shell_output("convert " + shot.string() + " -colorspace Gray -threshold 50% -negate -format '%[fx:round(mean*w*h)]' info: 2>/dev/null");
        if (!dark.empty() && std::stol(dark) > 100) break;
        std::this_thread::sleep_for(100ms);
    }
    std::error_code ec;
    fs::copy_file(shot, fs::temp_directory_path() / "vornak2-already-running.png", fs::copy_options::overwrite_existing, ec);
    ASSERT_FALSE(dark.empty());
    EXPECT_GT(std::stol(dark), 100) << "no text in the box";
    // Return takes its button; the copy ends with status 1.
    for (int k = 0; k < 5 && !second.ended(); ++k) {
        shell_output("xdotool windowfocus --sync " + box + " 2>/dev/null; xdotool key Return");
        for (int i = 0; i < 40 && !second.ended(); ++i) std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(second.wait_end(), 1) << second.text();

    // The first is whole and goes on; so do its files.
    EXPECT_FALSE(first.ended()) << first.text();
    EXPECT_EQ(file_hash(stored), standin::kRomHash);
    for (const auto& [path, size] : before) {
        EXPECT_TRUE(fs::exists(path)) << path;
        if (fs::path(path).filename() == kStoredName) EXPECT_EQ(fs::file_size(path), size) << path;
    }
    EXPECT_TRUE(temporary_files(app()).empty());
    EXPECT_EQ(first.terminate(), 0) << first.text();
    EXPECT_EQ(file_hash(stored), standin::kRomHash);

    // With the first gone, the next copy starts (the lock went with its process).
    ProgramProcess third;
    start(third, "third");
    ASSERT_TRUE(third.wait_for(kLauncherLine)) << third.text();
    EXPECT_EQ(third.terminate(), 0) << third.text();
}

std::string peak_memory_kib(pid_t pid) {
    const std::string status = read_text("/proc/" + std::to_string(pid) + "/status");
    const std::size_t at = status.find("VmHWM:");
    if (at == std::string::npos) return "";
    return shell_output("printf '%s' '" + status.substr(at, status.find('\n', at) - at) + "' | awk '{printf \"%s\", $2}'");
}

// A ROM that is no regular file (a FIFO nobody writes, a folder) or far larger than any cartridge
// (a sparse file of 2 GiB) is refused with its reason, without waiting and without taking the
// memory; the launcher opens.
TEST_F(DataFolderRun, RomsThatAreNoRegularFileOrFarTooLargeAreRefusedWithTheirReason) {
    const fs::path fifo = folder_.path() / "pipe.z64", dir = folder_.path() / "folder.z64",
                   huge = folder_.path() / "huge.z64";
    ASSERT_EQ(std::system(("mkfifo '" + fifo.string() + "'").c_str()), 0);
    fs::create_directory(dir);
    ASSERT_EQ(std::system(("cp '" + std::string(standin::kRomPath) + "' '" + huge.string() + "' && truncate -s 2G '" +
                           huge.string() + "'")
                              .c_str()),
              0);
    const struct {
        fs::path rom;
        std::string line;
    } cases[] = {
        {fifo, "ROM da linha de comando recusada (erro 1): " + fifo.string() + " (not a regular file) \xE2\x80\x94 abrindo o launcher\n"},
        {dir, "ROM da linha de comando recusada (erro 1): " + dir.string() + " (not a regular file) \xE2\x80\x94 abrindo o launcher\n"},
        {huge, "ROM da linha de comando recusada (erro 7): " + huge.string() +
                   " (2147483648 bytes, more than any cartridge holds (67108864)) \xE2\x80\x94 abrindo o launcher\n"},
    };
    int k = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rom.string());
        ProgramProcess run;
        start(run, "rom" + std::to_string(k++), c.rom.string());
        ASSERT_TRUE(run.wait_for(c.line, 30s)) << run.text();
        ASSERT_TRUE(run.wait_for(kLauncherLine)) << run.text();
        // Far below the file's size at any time of the run.
        const std::string peak = peak_memory_kib(run.pid);
        ASSERT_FALSE(peak.empty());
        EXPECT_LT(std::stol(peak), 1024 * 1024) << peak << " KiB";
        EXPECT_EQ(run.terminate(), 0) << run.text();
        EXPECT_FALSE(fs::exists(app() / kStoredName));
    }
}

// The stored ROM that cannot be written for a full disk says so; the copy stored before stays
// whole and nothing written aside is left.
TEST_F(DataFolderRun, AFullDiskIsNamedAndTheStoredRomStaysWhole) {
    // Room for the stored ROM (4 MiB) and the settings, not for a second copy of it.
    const platform::testing::SmallDisk disk(app(), "6m");
    if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs is not allowed here";
    fs::copy_file(standin::kRomPath, app() / kStoredName);
    ProgramProcess run;
    start(run, "full", standin::kRomPath);
    const std::string line = "ROM da linha de comando recusada (erro 8): " + std::string(standin::kRomPath) +
                             " (cannot write " + (app() / kStoredName).string() +
                             ": No space left on device) \xE2\x80\x94 abrindo o launcher\n";
    ASSERT_TRUE(run.wait_for(line)) << run.text();
    ASSERT_TRUE(run.wait_for(kLauncherLine)) << run.text();
    EXPECT_EQ(run.terminate(), 0) << run.text();
    EXPECT_EQ(file_hash(app() / kStoredName), standin::kRomHash);
    EXPECT_TRUE(temporary_files(app()).empty());
}

// A data folder that cannot be made (a file in its place) or written (no rights), or a folder of
// its own that cannot be made (a file named "mods"), ends the program with one line naming it.
TEST_F(DataFolderRun, ADataFolderThatCannotBeMadeOrWrittenEndsWithOneLineNamingIt) {
    const bool can_drop_rights = std::system("setpriv --bounding-set -dac_override,-dac_read_search true 2>/dev/null") == 0;
    const struct {
        const char* what;
        std::string prepare;  // shell commands on the folder APP
        bool drop_rights;
        // Found before the window opens: without a display the message box cannot wait for a
        // click, so the line and the end.
        bool before_the_window;
        std::string line;
    } cases[] = {
        {"a file in its place", "mkdir -p \"$(dirname \"$APP\")\" && echo x > \"$APP\"", false, true,
         "Vornak 2: Ondrith cannot create its data folder " + app().string() + ": a file of that name is in its place\n"},
        {"no rights to write", "mkdir -p \"$APP\" && chmod 555 \"$APP\"", true, true,
         "Vornak 2: Ondrith cannot write in its data folder " + app().string() +
             ": Permission denied (vornak2-ondrith.lock)\n"},
        {"a file named mods", "mkdir -p \"$APP\" && echo x > \"$APP/mods\"", false, false,
         "Cannot create the folder " + (app() / "mods").string() + ": a file of that name is in its place\n"},
    };
    int k = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        fs::remove_all(xdg(), ec);
        if (c.drop_rights && !can_drop_rights) {
            std::printf("skipped: %s (setpriv cannot drop the rights here)\n", c.what);
            continue;
        }
        ASSERT_EQ(std::system(("APP='" + app().string() + "'; " + c.prepare).c_str()), 0);
        ProgramProcess run;
        std::vector<std::string> argv = {VORNAK2_PROGRAM};
        if (c.drop_rights) {
            argv = {"/usr/bin/setpriv", "--bounding-set", "-dac_override,-dac_read_search", VORNAK2_PROGRAM};
        }
        std::vector<std::string> env = {"XDG_DATA_HOME=" + xdg().string()};
        if (c.before_the_window) env.push_back("DISPLAY");
        run.start(folder_.path(), "folder" + std::to_string(k++), argv, env);
        EXPECT_EQ(run.wait_end(), 1) << run.text();
        const std::string text = run.text();
        EXPECT_NE(text.find(c.line), std::string::npos) << text;
        EXPECT_EQ(text.find("terminate called"), std::string::npos) << text;
        EXPECT_EQ(text.find("Aborted"), std::string::npos) << text;
        std::system(("chmod -R u+w '" + xdg().string() + "' 2>/dev/null").c_str());
    }
}

// Without HOME the player's data goes to the user's home from the user database, and the program
// says where; never to the temporary folder. The database is the test's own, in a mount namespace
// of the run.
TEST_F(DataFolderRun, WithoutHomeThePlayersDataGoesToTheUsersHomeAndTheProgramSaysWhere) {
    if (std::system("unshare -m true 2>/dev/null") != 0) GTEST_SKIP() << "no mount namespaces here";
    const fs::path home = folder_.path() / "home";
    fs::create_directories(home);
    const fs::path passwd = folder_.path() / "passwd";
    // The running user's entry with the test's home.
    ASSERT_EQ(std::system(("awk -F: -v OFS=: -v uid=" + std::to_string(::getuid()) + " -v home='" + home.string() +
                           "' '$3 == uid { $6 = home } { print }' /etc/passwd > '" + passwd.string() + "'")
                              .c_str()),
              0);
    const fs::path temp_data = fs::temp_directory_path() / "vornak2-ondrith";
    const bool temp_data_before = fs::exists(temp_data);
    ProgramProcess run;
    run.start(folder_.path(), "nohome",
              {"/usr/bin/unshare", "-m", "/bin/sh", "-c", "mount --bind \"$0\" /etc/passwd && exec \"$1\"", passwd.string(),
               VORNAK2_PROGRAM},
              {"HOME", "XDG_DATA_HOME"});
    const fs::path data = home / ".local" / "share" / "vornak2-ondrith";
    ASSERT_TRUE(run.wait_for("HOME is not set: the player's data is kept in " + data.string() + "\n")) << run.text();
    ASSERT_TRUE(run.wait_for(kLauncherLine)) << run.text();
    EXPECT_TRUE(fs::is_directory(data / "mods"));
    EXPECT_TRUE(fs::exists(data / "vornak2-ondrith.lock"));
    EXPECT_EQ(fs::exists(temp_data), temp_data_before);
    EXPECT_EQ(run.terminate(), 0) << run.text();
}

}  // namespace
}  // namespace zovi::shell::data_folder_run
