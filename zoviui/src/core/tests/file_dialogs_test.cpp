/*
 * Runs the file dialogs against a shell script found through PATH, so that launching the tool,
 * passing arguments and parsing its output are exercised without a window. A test installs a
 * canned answer, calls a dialog, checks what the callback got, and may read back the arguments the
 * script saved. PATH and the dialog back end are process-wide, so they are set before a test and
 * put back afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "zoviui/src/core/file_dialogs.h"

namespace zoviui {
namespace {

namespace fs = std::filesystem;

// Puts a fake "zenity" first on PATH that prints `output` and exits with `status`.
class FakeZenity : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs running at the same time out of each other's
        // directory.
        dir_ = fs::path(testing::TempDir()) / ("zovi_fake_zenity_" + std::to_string(getpid()));
        fs::create_directories(dir_);
        // Copied before setenv, which may invalidate the pointer getenv returned. An unset PATH
        // becomes an empty string.
        saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        // The old entries stay behind the new one because the script itself needs cat.
        setenv("PATH", (dir_.string() + ":" + saved_path_).c_str(), 1);
        set_file_dialog_backend(nullptr);
    }
    void TearDown() override {
        setenv("PATH", saved_path_.c_str(), 1);
        fs::remove_all(dir_);
    }
    void install(const std::string& output, int status) {
        {
            // The answer goes into a file that the script prints with cat, so quotes, dollar signs
            // and backticks in it never pass through the shell's parser.
            std::ofstream(dir_ / "out.txt", std::ios::binary) << output;
            // The enclosing block closes both files before anyone runs the script; an open stream
            // could leave it unwritten or make it impossible to execute.
            std::ofstream script(dir_ / "zenity");
            script << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << (dir_ / "args.txt").string() << "\"\ncat \""
                   << (dir_ / "out.txt").string() << "\"\nexit " << status << "\n";
        }
        // A freshly written file is not executable, so the permission has to be added.
        fs::permissions(dir_ / "zenity", fs::perms::owner_all);
    }
    // Returns the arguments of the last run, each followed by a line feed.
    std::string args() {
        std::ifstream in(dir_ / "args.txt");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    fs::path dir_;
    std::string saved_path_;
};

TEST_F(FakeZenity, PathWithSpacesAndQuotesArrivesExactly) {
    const std::string chosen = "/tmp/a folder/it's \"quoted\" $HOME `x`.z64";
    install(chosen + "\n", 0);
    int calls = 0;
    open_file_dialog([&](bool ok, const fs::path& path) {
        ++calls;
        EXPECT_TRUE(ok);
        EXPECT_EQ(path.string(), chosen);
    });
    // The count is checked right after the call, so the callback must run exactly once and before
    // the dialog function returns.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(args(), "--file-selection\n");
}

TEST_F(FakeZenity, SeveralFilesAreSplitAtLineFeeds) {
    // The second name contains a pipe character, which must not be taken as a separator.
    install("/tmp/one file.zvk\n/tmp/two|pipe.qvz\n", 0);
    open_file_dialog_multiple([&](bool ok, const std::list<fs::path>& paths) {
        EXPECT_TRUE(ok);
        EXPECT_EQ(paths, (std::list<fs::path>{"/tmp/one file.zvk", "/tmp/two|pipe.qvz"}));
    });
    // The separator argument is itself a line feed and the script adds another after it, hence two
    // at the end.
    EXPECT_EQ(args(), "--file-selection\n--multiple\n--separator=\n\n");
}

TEST_F(FakeZenity, CancelOrNoToolGivesFalseAndNothing) {
    install("", 1);
    int calls = 0;
    auto expect_cancel = [&](bool ok, const fs::path& path) {
        ++calls;
        EXPECT_FALSE(ok);
        EXPECT_TRUE(path.empty());
    };
    open_file_dialog(expect_cancel);
    fs::remove(dir_ / "zenity");
    // With PATH reduced to the emptied directory, a real tool on the machine cannot be found
    // either.
    setenv("PATH", dir_.c_str(), 1);
    open_file_dialog(expect_cancel);
    open_file_dialog_multiple([&](bool ok, const std::list<fs::path>& paths) {
        ++calls;
        EXPECT_FALSE(ok);
        EXPECT_TRUE(paths.empty());
    });
    // One call from the cancelled dialog and two without a tool.
    EXPECT_EQ(calls, 3);
}

TEST_F(FakeZenity, ScriptedBackEndStandsIn) {
    set_file_dialog_backend([](bool multiple) -> std::optional<std::list<fs::path>> {
        if (multiple) return std::list<fs::path>{"/a", "/b"};
        // An empty optional means cancelled, so the callback receives false.
        return std::nullopt;
    });
    open_file_dialog([](bool ok, const fs::path&) { EXPECT_FALSE(ok); });
    open_file_dialog_multiple([](bool ok, const std::list<fs::path>& p) {
        EXPECT_TRUE(ok);
        EXPECT_EQ(p.size(), 2u);
    });
    set_file_dialog_backend(nullptr);
}

}  // namespace
}  // namespace zoviui
