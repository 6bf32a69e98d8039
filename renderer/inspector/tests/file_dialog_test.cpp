/*
 * Tests the file dialog front end against two back ends. The scripted one returns prepared answers
 * and records requests, which covers filter conversion and the open flag without a process. The
 * zenity one really starts a program, but finds a shell script placed first on PATH, so its
 * arguments, inherited descriptors, output and exit status can be checked. The back end and PATH
 * are shared by the whole process, so each fixture puts them back after a test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "renderer/core/utf8_to_utf16.h"
#include "renderer/inspector/file_dialog.h"
#include "renderer/inspector/file_dialog_scripted.h"
#include "renderer/inspector/file_dialog_zenity.h"

using namespace Zaph;
namespace fs = std::filesystem;

namespace {

// Keeps its own pointer to the installed back end, through which a test queues answers before a
// pick and reads the recorded requests after it.
class ScriptedDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        backend = std::make_shared<ScriptedFileDialogBackend>();
        FileDialog::setBackend(backend);
    }
    void TearDown() override { FileDialog::setBackend(nullptr); }

    std::shared_ptr<ScriptedFileDialogBackend> backend;
};

// A stand-in zenity first on PATH that records its arguments, one per line, and prints an answer.
class StubZenity : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's
        // folder.
        dir = fs::temp_directory_path() / ("zaph-zenity-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("PATH", (dir.string() + ":" + oldPath).c_str(), 1);
        FileDialog::setBackend(std::make_shared<ZenityFileDialogBackend>());
    }
    void TearDown() override {
        setenv("PATH", oldPath.c_str(), 1);
        FileDialog::setBackend(nullptr);
        fs::remove_all(dir);
    }
    // Writes the script, replacing an earlier one, so a test can change the answer between picks.
    // The answer is placed in single quotes and must not contain one itself. It is printed without
    // an added newline, so a test that wants one puts it in the answer.
    void writeStub(const std::string &answer, int status) {
        const fs::path stub = dir / "zenity";
        std::ofstream out(stub);
        out << "#!/bin/sh\n"
            << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << (dir / "args").string() << "'\n"
            << "ls -l /proc/$$/fd > '" << (dir / "fds").string() << "'\n"
            << "printf '%s' '" << answer << "'\n"
            << "exit " << status << "\n";
        // Closing flushes the script and ends the write access before it is run; Linux can refuse
        // to execute a file that is still open for writing.
        out.close();
        chmod(stub.c_str(), 0755);
    }
    // Gives the arguments of the latest run only, since the script overwrites the file. An
    // argument containing a newline would show up as two entries.
    std::vector<std::string> recordedArguments() const {
        std::ifstream in(dir / "args");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    fs::path dir;
    std::string oldPath;
};

} // namespace

TEST_F(ScriptedDialogs, CancelGivesEmptyPathAndClearsTheFlag) {
    // An empty path as the answer stands for a cancelled dialog.
    backend->pushAnswer({});
    EXPECT_TRUE(FileDialog::pickFolder().empty());
    EXPECT_FALSE(FileDialog::dialogOpen.load());
    // A second call opens a fresh dialog.
    backend->pushAnswer("/tmp/pack.qvz");
    EXPECT_EQ(FileDialog::pickOpenFile({FileFilter("QVZ Files", "qvz")}), fs::path("/tmp/pack.qvz"));
    EXPECT_EQ(backend->requests().size(), 2u);
    EXPECT_EQ(backend->requests()[0].kind, ScriptedFileDialogBackend::Kind::Folder);
    EXPECT_EQ(backend->requests()[1].kind, ScriptedFileDialogBackend::Kind::Open);
    ASSERT_EQ(backend->requests()[1].filters.size(), 1u);
    EXPECT_EQ(backend->requests()[1].filters[0].description, u"QVZ Files");
    EXPECT_EQ(backend->requests()[1].filters[0].extensions, u"qvz");
    // An empty filter list passes no filter.
    FileDialog::pickSaveFile({});
    EXPECT_TRUE(backend->requests()[2].filters.empty());
    EXPECT_EQ(backend->requests()[2].kind, ScriptedFileDialogBackend::Kind::Save);
}

TEST_F(ScriptedDialogs, FlagIsRaisedExactlyWhileTheDialogRuns) {
    std::atomic<bool> inside{false}, release{false}, sawOpen{false}, sawOpenOutside{false};
    // The hook keeps the dialog open until the watcher has sampled the flag. Without this
    // handshake the pick could finish first and the watcher would see the flag already lowered.
    backend->setWhileOpen([&] {
        inside = true;
        while (!release) std::this_thread::yield();
    });
    std::thread watcher([&] {
        while (!inside) {
            if (FileDialog::dialogOpen.load()) {
                // Raised before the back end runs: allowed only just before it.
            }
            std::this_thread::yield();
        }
        sawOpen = FileDialog::dialogOpen.load();
        // Released only after the sample above, which is thus taken while the back end is still
        // inside its hook.
        release = true;
    });
    EXPECT_FALSE(FileDialog::dialogOpen.load());
    FileDialog::pickFolder();
    watcher.join();
    sawOpenOutside = FileDialog::dialogOpen.load();
    EXPECT_TRUE(sawOpen.load());
    EXPECT_FALSE(sawOpenOutside.load());
}

TEST_F(ScriptedDialogs, FlagIsClearedWhenTheBackEndThrows) {
    // The exception must reach the caller and still leave the flag lowered, or the application
    // would go on believing a dialog is open.
    backend->setWhileOpen([] { throw std::runtime_error("dialog failed"); });
    EXPECT_THROW(FileDialog::pickFolder(), std::runtime_error);
    EXPECT_FALSE(FileDialog::dialogOpen.load());
}

TEST_F(ScriptedDialogs, InvalidFilterTextThrowsBeforeAnyDialog) {
    // 0xC3 begins a two-byte UTF-8 sequence that the string ends without completing. The empty
    // request list shows that the error comes before the back end is asked.
    EXPECT_THROW(FileDialog::pickOpenFile({FileFilter("bad \xC3", "qvz")}), win32::Utf8ConversionException);
    EXPECT_TRUE(backend->requests().empty());
    EXPECT_FALSE(FileDialog::dialogOpen.load());
}

TEST_F(StubZenity, ArgumentVectorsOfTheThreeDialogs) {
    writeStub("/chosen/folder", 0);
    EXPECT_EQ(FileDialog::pickFolder(), fs::path("/chosen/folder"));
    EXPECT_EQ(recordedArguments(), (std::vector<std::string>{"--file-selection", "--directory"}));

    // This answer ends in a newline, which must not become part of the path.
    writeStub("/chosen/pack.qvz\n", 0);
    EXPECT_EQ(FileDialog::pickOpenFile({FileFilter("QVZ Files", "qvz"), FileFilter("Images", "png,dds")}),
              fs::path("/chosen/pack.qvz"));
    EXPECT_EQ(recordedArguments(), (std::vector<std::string>{"--file-selection", "--file-filter=QVZ Files | *.qvz",
                                                             "--file-filter=Images | *.png *.dds"}));

    writeStub("/out/dump.bin", 0);
    EXPECT_EQ(FileDialog::pickSaveFile({}), fs::path("/out/dump.bin"));
    EXPECT_EQ(recordedArguments(),
              (std::vector<std::string>{"--file-selection", "--save", "--confirm-overwrite"}));
    EXPECT_FALSE(FileDialog::dialogOpen.load());
}

TEST_F(StubZenity, FilterTextIsOneLiteralArgument) {
    writeStub("/x", 0);
    // If a shell parsed this text, the touch command would create the file "owned" and the spaces
    // would split the argument. Exactly two arguments and no such file show that it was passed on
    // unparsed.
    const std::string hostile = "My \"packs\" $(touch " + (dir / "owned").string() + ") `id` ; rm";
    FileDialog::pickOpenFile({FileFilter(hostile, "qvz")});
    const auto args = recordedArguments();
    ASSERT_EQ(args.size(), 2u);
    EXPECT_EQ(args[1], "--file-filter=" + hostile + " | *.qvz");
    EXPECT_FALSE(fs::exists(dir / "owned"));
}

TEST_F(StubZenity, NoDescriptorsLeakIntoTheDialog) {
    writeStub("/x", 0);
    // A descriptor of this process without close-on-exec must not reach the dialog.
    const fs::path marker = dir / "leak-marker";
    const int extra = ::open(marker.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(extra, 0);
    FileDialog::pickFolder();
    ::close(extra);
    std::ifstream in(dir / "fds");
    std::string listing((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An empty listing would make the next check pass without proving anything.
    EXPECT_FALSE(listing.empty());
    EXPECT_EQ(listing.find("leak-marker"), std::string::npos) << listing;
}

TEST_F(StubZenity, PathBytesAreKeptAsPrinted) {
    // The two bytes after "na" are one UTF-8 character. They and the space must survive, and only
    // the final newline goes.
    writeStub("/dir/na\xC3\xAFve name.qvz\n", 0);
    EXPECT_EQ(FileDialog::pickOpenFile({}).native(), std::string("/dir/na\xC3\xAFve name.qvz"));
}

TEST_F(StubZenity, FailureOrNoOutputGivesAnEmptyPath) {
    // A nonzero exit status wins over a printed path; the second stub covers success with no
    // output.
    writeStub("/would/be/chosen", 1);
    EXPECT_TRUE(FileDialog::pickFolder().empty());
    writeStub("", 0);
    EXPECT_TRUE(FileDialog::pickFolder().empty());
    EXPECT_FALSE(FileDialog::dialogOpen.load());
}

TEST_F(StubZenity, MissingZenityGivesEmptyPathAndOneLine) {
    setenv("PATH", dir.string().c_str(), 1); // the stub is not written: nothing named zenity
    testing::internal::CaptureStderr();
    EXPECT_TRUE(FileDialog::pickFolder().empty());
    const std::string err = testing::internal::GetCapturedStderr();
    // Counting newlines holds the report to a single line, and the next check requires it to name
    // the program.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("zenity"), std::string::npos);
    EXPECT_FALSE(FileDialog::dialogOpen.load());
}
