/*
 * Tests saving a file through a temporary with a backup of the previous content, and reading it
 * back with fallback to that backup. Each fixture test works in its own temporary folder, mostly
 * through a helper that opens, writes, closes and finalizes. They cover ordinary writes, blocked
 * paths, pipes and folders, a full disk, competing writer processes and a writer killed midway.
 * After a failure they check the folder's entries as well as the content, since a leftover
 * temporary file would otherwise go unnoticed.
 */
#include "libzovi/src/base/safe_file.h"

#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <random>
#include <sstream>
#include <system_error>

#include "platform/paths.h"
#include "platform/temp_dir.h"
#include "platform/testing/file_faults.h"

namespace fs = std::filesystem;

namespace {

// Gives each test an empty folder, which is what lets tests count directory entries to find
// leftovers.
class SafeFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = platform::create_temp_dir("zovi_safe_file_");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override { fs::remove_all(dir); }

    static std::string read_all(std::istream& in) {
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // A file that is missing or cannot be opened reads as an empty string, so tests that care
    // about existence check it separately.
    static std::string read_file(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return read_all(in);
    }
    // Runs the full save sequence. The stream must be closed before finalizing, so that buffered
    // content has reached the temporary file by the time that file takes the place of p.
    static bool write(const fs::path& p, const std::string& content) {
        auto out = zovi::open_output_file_with_backup(p, std::ios::binary);
        if (!out.good()) return false;
        out << content;
        out.close();
        return zovi::finalize_output_file_with_backup(p);
    }

    fs::path dir;
};

TEST_F(SafeFileTest, FirstAndSecondWrite) {
    const fs::path p = dir / "mods.json";
    ASSERT_TRUE(write(p, "first"));
    EXPECT_EQ(read_file(p), "first");
    // A first write has no earlier content to keep, so there is no backup yet.
    EXPECT_FALSE(fs::exists(dir / "mods.json.bak"));
    EXPECT_FALSE(fs::exists(dir / "mods.json.temp"));
    ASSERT_TRUE(write(p, "second"));
    EXPECT_EQ(read_file(p), "second");
    EXPECT_EQ(read_file(dir / "mods.json.bak"), "first");
    EXPECT_FALSE(fs::exists(dir / "mods.json.temp"));
    // The backup is a file of its own: P changed in place afterwards leaves it as it was.
    EXPECT_FALSE(fs::equivalent(p, dir / "mods.json.bak"));
    // Truncates and rewrites p in place, bypassing the save functions. Were the backup a hard link
    // to p, it would now read "edited" too.
    std::ofstream(p, std::ios::binary | std::ios::trunc) << "edited";
    EXPECT_EQ(read_file(dir / "mods.json.bak"), "first");
    ASSERT_TRUE(write(p, "third"));
    // The backup holds whatever p contained just before the save, including changes made by other
    // means, and not the content of the last save.
    EXPECT_EQ(read_file(dir / "mods.json.bak"), "edited");
    // Nothing but the file and its backup is left.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
}

TEST_F(SafeFileTest, ReadersFallBackToTheBackup) {
    const fs::path p = dir / "save.bin";
    ASSERT_TRUE(write(p, "old"));
    ASSERT_TRUE(write(p, "new"));
    {
        auto in = zovi::open_input_file_with_backup(p, std::ios::binary);
        EXPECT_EQ(read_all(in), "new");
    }
    // With p gone, the normal reader must serve the backup by itself, while the backup reader
    // opens it directly.
    fs::remove(p);
    {
        auto in = zovi::open_input_file_with_backup(p, std::ios::binary);
        EXPECT_EQ(read_all(in), "old");
        auto bak = zovi::open_input_backup_file(p, std::ios::binary);
        EXPECT_EQ(read_all(bak), "old");
    }
    fs::remove(dir / "save.bin.bak");
    // With neither file present the returned stream is not good, which is how a caller learns that
    // there is nothing to read.
    EXPECT_FALSE(zovi::open_input_file_with_backup(p).good());
}

TEST_F(SafeFileTest, FailuresLeaveTheFilesAsTheyWere) {
    const fs::path p = dir / "settings.json";
    ASSERT_TRUE(write(p, "good"));
    // A folder where the backup would go: keeping the backup fails, P stays, P.temp holds the new content.
    fs::create_directory(dir / "settings.json.bak");
    // The stream opens and takes the content; it is finalizing that fails. The backup is made
    // before p is replaced, so p still has its old content.
    EXPECT_FALSE(write(p, "next"));
    EXPECT_EQ(read_file(p), "good");
    EXPECT_EQ(read_file(dir / "settings.json.temp"), "next");
    // Clears the obstacle, so that the next part can show that a failed open creates no backup
    // either.
    fs::remove(dir / "settings.json.bak");

    // A folder where the temporary file would go: the stream cannot open and nothing changes.
    fs::remove(dir / "settings.json.temp");
    fs::create_directory(dir / "settings.json.temp");
    auto out = zovi::open_output_file_with_backup(p);
    // The failure shows at opening, before any content is written or any file moved.
    EXPECT_FALSE(out.good());
    EXPECT_EQ(read_file(p), "good");
    EXPECT_FALSE(fs::exists(dir / "settings.json.bak"));

    // P itself a folder: the new content cannot replace it.
    const fs::path q = dir / "folder";
    fs::create_directory(q);
    // The folder is given something inside, so it is not empty and cannot be replaced as an empty
    // one might be.
    fs::create_directory(q / "inside");
    EXPECT_FALSE(write(q, "x"));
}

#if defined(_WIN32)
TEST_F(SafeFileTest, TwoWriterProcessesNeverLeaveAnUnreadableFile) {
    // The test is reported as skipped on Windows instead of being absent from the list.
    GTEST_SKIP() << "the writers are forked children, and Windows cannot fork";
}
#else
TEST_F(SafeFileTest, TwoWriterProcessesNeverLeaveAnUnreadableFile) {
    // Each writer saves its own complete document; after every round the file and its backup are
    // one of the two, whole.
    const fs::path p = dir / "shared.json";
    // The two documents differ in length and letter, so neither a truncated file nor a mix of both
    // can equal one of them.
    const std::string docs[2] = {"{\"writer\": \"" + std::string(200000, 'a') + "\"}",
                                 "{\"writer\": \"" + std::string(150000, 'b') + "\"}"};
    auto whole = [&](const fs::path& f) {
        const std::string text = read_file(f);
        return text == docs[0] || text == docs[1];
    };
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        pid_t children[2];
        for (int w = 0; w < 2; ++w) {
            children[w] = ::fork();
            ASSERT_GE(children[w], 0);
            if (children[w] == 0) {
                bool ok = true;
                // write comes first in the expression, so all four saves run even after one has
                // failed, and a failure still reaches the exit code.
                for (int i = 0; i < 4; ++i) ok = write(p, docs[w]) && ok;
                ::_exit(ok ? 0 : 1);
            }
        }
        // Both children are reaped before the files are read, so the checks see the settled result
        // of the round. A child killed by a signal counts as failed too.
        for (pid_t child : children) {
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        ASSERT_TRUE(whole(p));
        if (round > 0) {
            ASSERT_TRUE(whole(dir / "shared.json.bak"));
        }
    }
    // No writer's own file is left behind.
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        (void)entry;
        ++files;
    }
    // The file and its backup. A temporary left by either writer would be a third entry.
    EXPECT_EQ(files, 2u);
}
#endif

TEST_F(SafeFileTest, NonAsciiNamesKeepTheirCharacters) {
    const fs::path p = dir / fs::path(u8"configura\u00e7\u00e3o.json");
    // The first save creates the file and the second the backup, so the name passes through both
    // the replacing and the suffixing steps.
    ASSERT_TRUE(write(p, "1"));
    ASSERT_TRUE(write(p, "2"));
    EXPECT_TRUE(fs::exists(dir / fs::path(u8"configura\u00e7\u00e3o.json.bak")));
}

#if !defined(_WIN32)
// A reader of test files: "ok..." is whole, "part..." partial, anything else refused.
zovi::KeptFileReader test_reader() {
    // The tag, the text for missing content and the reasons given by check all appear word for
    // word in the messages expected below.
    zovi::KeptFileReader reader;
    reader.tag = "[test]";
    reader.limit = 1024;
    reader.without_content = "defaults are used";
    reader.check = [](const std::string& content, bool) -> zovi::ContentVerdict {
        // rfind with position 0 can match at the start only, so this is a prefix test.
        if (content.rfind("ok", 0) == 0) return {zovi::ContentFit::whole, {}};
        if (content.rfind("part", 0) == 0) return {zovi::ContentFit::partial, "partial"};
        // Empty content gets its own reason, because the cases below expect empty files to be
        // reported as such and not kept aside.
        return {zovi::ContentFit::refused, content.empty() ? "empty" : "damaged"};
    };
    return reader;
}

// What a test puts at a path: nullptr for nothing, "<dir>" a folder, "<fifo>" a pipe, else a file.
void place(const fs::path& path, const char* what) {
    // nullptr leaves the path absent, while "" creates an empty file. The reader treats the two
    // differently, so the cases need both.
    if (what == nullptr) return;
    if (std::string(what) == "<dir>") {
        fs::create_directories(path / "inside");
    } else if (std::string(what) == "<fifo>") {
        // An ASSERT leaves this function only; the calling test carries on after a failed mkfifo.
        ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    } else {
        std::ofstream(path, std::ios::binary) << what;
    }
}

// The folder emptied, with `what` placed as its x.bin; the path of x.bin.
fs::path fresh_file(const fs::path& dir, const char* what) {
    // Wipes what the previous case left, so entry counts start from zero for each case.
    fs::remove_all(dir);
    fs::create_directories(dir);
    place(dir / "x.bin", what);
    return dir / "x.bin";
}

TEST_F(SafeFileTest, KeptFilesAreTakenWholeOrFromTheBackupAndWhatTheNextWriteWouldReplaceIsKeptAside) {
    using Source = zovi::KeptFileRead::Source;
    // A case gives what lies at x.bin and x.bin.bak, then the expected source, content, message
    // and files kept aside. A refused file that still has content is kept aside when the next save
    // would overwrite it: with both damaged, both are moved. A damaged x.bin with a whole backup
    // stays in place, as does a damaged backup beside a whole file.
    const struct {
        const char* what;
        const char* file;
        const char* backup;
        Source source;
        const char* content;
        const char* line;  // "" for none
        std::vector<std::pair<const char*, const char*>> kept;  // name and content kept aside
    } cases[] = {
        {"first start", nullptr, nullptr, Source::none, "", "", {}},
        {"a whole file", "ok1", "bad2", Source::file, "ok1", "", {}},
        {"only its backup", nullptr, "ok2", Source::backup, "ok2", "", {}},
        {"emptied, backup whole", "", "ok2", Source::backup, "ok2", "x.bin could not be read (empty): its backup is used\n", {}},
        {"damaged, backup whole", "bad1", "ok2", Source::backup, "ok2",
         "x.bin could not be read (damaged): its backup is used\n", {}},
        {"a folder, backup whole", "<dir>", "ok2", Source::backup, "ok2",
         "x.bin could not be read (a folder, not a file): its backup is used\n", {}},
        {"a pipe, backup whole", "<fifo>", "ok2", Source::backup, "ok2",
         "x.bin could not be read (not a regular file): its backup is used\n", {}},
        {"partial, backup damaged", "part1", "bad2", Source::file, "part1",
         "x.bin could not be read (partial): it is used as it is; x.bin.bak is kept as x.bin.bak.kept-1\n",
         {{"x.bin.bak.kept-1", "bad2"}}},
        {"empty, backup partial", "", "part2", Source::backup, "part2",
         "x.bin could not be read (empty): its backup is used as it is (partial)\n", {}},
        {"both damaged", "bad1", "bad2", Source::none, "",
         "x.bin could not be read (damaged), nor its backup (damaged): defaults are used; x.bin is kept as "
         "x.bin.kept-1; x.bin.bak is kept as x.bin.bak.kept-1\n",
         {{"x.bin.kept-1", "bad1"}, {"x.bin.bak.kept-1", "bad2"}}},
        {"only a damaged backup", nullptr, "bad2", Source::none, "",
         "x.bin.bak could not be read (damaged): defaults are used; x.bin.bak is kept as x.bin.bak.kept-1\n",
         {{"x.bin.bak.kept-1", "bad2"}}},
        {"both empty: nothing to keep", "", "", Source::none, "",
         "x.bin could not be read (empty), nor its backup (empty): defaults are used\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path p = fresh_file(dir, c.file);
        place(dir / "x.bin.bak", c.backup);
        ::testing::internal::CaptureStderr();
        zovi::KeptFileRead result;
        // Opening a pipe that has no writer can block forever. The helper turns that into a false
        // return, so the test fails instead of hanging.
        const bool returned = platform::testing::returns_without_waiting_on(
            p, [&] { result = zovi::read_file_with_backup(p, test_reader()); });
        const std::string err = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(returned) << "the read waited on a pipe";
        EXPECT_EQ(result.source, c.source);
        EXPECT_EQ(result.content, c.content);
        // dir / "" ends in a separator, so the expected line begins with the full path of x.bin.
        // An empty line in the table means that nothing may be printed at all.
        EXPECT_EQ(err, *c.line ? "[test] " + (dir / "").string() + c.line : std::string());
        for (const auto& [name, content] : c.kept) EXPECT_EQ(read_file(dir / name), content) << name;
        // Nothing else moved: the files not kept aside are where they were.
        std::size_t entries = std::distance(fs::directory_iterator(dir), fs::directory_iterator());
        // Keeping aside renames and does not copy, so the count stays at what was placed: two for
        // "both damaged", even though both names changed. Adding 0u makes the sum unsigned, to
        // match entries.
        EXPECT_EQ(entries, (c.file != nullptr) + (c.backup != nullptr) + 0u) << "entries";
        if (c.what == std::string("both damaged")) {
            // The next writes start afresh and leave what was kept aside alone.
            ASSERT_TRUE(write(p, "ok3"));
            ASSERT_TRUE(write(p, "ok4"));
            EXPECT_EQ(read_file(dir / "x.bin.bak"), "ok3");
            EXPECT_EQ(read_file(dir / "x.bin.kept-1"), "bad1");
            EXPECT_EQ(read_file(dir / "x.bin.bak.kept-1"), "bad2");
        }
    }
}

TEST_F(SafeFileTest, TheStreamReadersNeverOpenAPipeOrFolder) {
    for (const char* what : {"<fifo>", "<dir>"}) {
        SCOPED_TRACE(what);
        const fs::path p = fresh_file(dir, what);
        // The backup is an ordinary file, so the reader has something to fall back to once it has
        // turned down the pipe or folder.
        std::ofstream(dir / "x.bin.bak", std::ios::binary) << "old";
        std::string content;
        ASSERT_TRUE(platform::testing::returns_without_waiting_on(p, [&] {
            auto in = zovi::open_input_file_with_backup(p, std::ios::binary);
            content = read_all(in);
        })) << "the open waited on a pipe";
        EXPECT_EQ(content, "old");
        fs::remove(dir / "x.bin.bak");
        // The same obstacle now stands at the backup's own path, where there is no further
        // fallback and the open must fail.
        place(dir / "x.bin.bak", what);
        // Starts as true so that the check below passes only if the open really ran and was
        // refused.
        bool opened = true;
        ASSERT_TRUE(platform::testing::returns_without_waiting_on(
            dir / "x.bin.bak", [&] { opened = zovi::open_input_backup_file(p).good(); }))
            << "the open waited on a pipe";
        EXPECT_FALSE(opened);
    }
}

TEST_F(SafeFileTest, KeepingAsideNeverReplacesAFile) {
    const fs::path p = dir / "s.json";
    std::ofstream(p) << "third";
    std::ofstream(dir / "s.json.kept-1") << "first";
    std::ofstream(dir / "s.json.kept-2") << "second";
    std::error_code ec;
    // Numbers 1 and 2 are taken, so the next free one is used and the earlier copies keep their
    // content.
    EXPECT_EQ(zovi::keep_file_aside(p, ec), dir / "s.json.kept-3");
    EXPECT_FALSE(fs::exists(p));
    EXPECT_EQ(read_file(dir / "s.json.kept-1"), "first");
    EXPECT_EQ(read_file(dir / "s.json.kept-2"), "second");
    EXPECT_EQ(read_file(dir / "s.json.kept-3"), "third");
    // p was moved by the first call. With nothing left to move, the function returns an empty path
    // and reports the reason in ec.
    EXPECT_TRUE(zovi::keep_file_aside(p, ec).empty());
    EXPECT_TRUE(ec);
}

TEST_F(SafeFileTest, AFileThatCannotBeReadIsKeptAsideAndNeverOpened) {
    const fs::path p = dir / "x.bin";
    std::ofstream(p) << "ok, but locked";
    // Takes away permission to read the file. Renaming it depends on the folder's permissions, so
    // it can still be kept aside.
    fs::permissions(p, fs::perms::none);
    zovi::KeptFileRead result;
    std::string err;
    bool refused = false;
    ASSERT_TRUE(platform::testing::run_obeying_file_permissions([&] {
        // Probes whether permission bits are enforced here. If this open succeeds, the read below
        // proves nothing and the test is skipped.
        refused = ::open(p.c_str(), O_RDONLY) < 0;
        ::testing::internal::CaptureStderr();
        result = zovi::read_file_with_backup(p, test_reader());
        err = ::testing::internal::GetCapturedStderr();
    }));
    if (!refused) GTEST_SKIP() << "permission bits cannot refuse a read here";
    EXPECT_EQ(result.source, zovi::KeptFileRead::Source::none);
    // The message carries the system's reason for p and names the backup as missing, since none
    // was ever made.
    EXPECT_EQ(err, "[test] " + p.string() +
                       " could not be read (Permission denied), nor its backup (missing): defaults are used; x.bin is "
                       "kept as x.bin.kept-1\n");
    EXPECT_FALSE(fs::exists(p));
    // The rename kept the permission bits, so reading has to be allowed again before the content
    // can be compared.
    fs::permissions(dir / "x.bin.kept-1", fs::perms::owner_read);
    EXPECT_EQ(read_file(dir / "x.bin.kept-1"), "ok, but locked");
}

TEST_F(SafeFileTest, AWriteOverAPipeOrFolderFailsWithoutOpeningItAndLeavesNothingBehind) {
    for (const char* what : {"<fifo>", "<dir>"}) {
        SCOPED_TRACE(what);
        const fs::path p = fresh_file(dir, what);
        // Starts as true, so a write that never ran cannot pass for a refused one.
        bool written = true;
        ASSERT_TRUE(platform::testing::returns_without_waiting_on(p, [&] { written = zovi::write_file_with_backup(p, "new"); }))
            << "the write waited on a pipe";
        EXPECT_FALSE(written);
        // The one entry is the pipe or folder itself: no temporary and no backup may remain.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    }
}

TEST_F(SafeFileTest, AWriteThatFillsTheDiskKeepsTheOldFileAndRemovesWhatItWrote) {
    const fs::path disk = dir / "disk";
    // A disk of 256 KiB is enough for the two small saves but holds just half of the 512 KiB
    // written below.
    platform::testing::SmallDisk small(disk, "256k");
    if (!small.mounted()) GTEST_SKIP() << "mounting a tmpfs is not allowed here";
    const fs::path p = disk / "settings.json";
    ASSERT_TRUE(write(p, "old"));
    ASSERT_TRUE(write(p, "older"));
    const std::string big(512 * 1024, 'x');
    EXPECT_FALSE(zovi::write_file_with_backup(p, big));
    // The failed write must leave both generations alone: the current file stays "older" and the
    // backup stays "old", not shifted by one.
    EXPECT_EQ(read_file(p), "older");
    EXPECT_EQ(read_file(disk / "settings.json.bak"), "old");
    // Two entries mean that the partly written temporary was removed, which also gives its space
    // back on the full disk.
    EXPECT_EQ(std::distance(fs::directory_iterator(disk), fs::directory_iterator()), 2);
}
#endif

TEST(AppendToPath, AppendsToTheLastComponentAndRejectsBadText) {
    EXPECT_EQ(zovi::append_to_path("a/b/mods.json", ".bak"), fs::path("a/b/mods.json.bak"));
    EXPECT_EQ(zovi::append_to_path("x", "\xC3\xA9"), platform::path_from_utf8("x\xC3\xA9"));
    // None of these strings is well-formed UTF-8. Each must raise an error, not yield a path with
    // altered characters.
    for (const char* bad : {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF5\x80\x80\x80", "\x80"}) {
        EXPECT_THROW(zovi::append_to_path("x", bad), std::system_error) << bad;
    }
}

// Every version is a whole number of identical lines naming the version: a mix of two versions,
// or a cut-off file, is detectable.
std::string version_content(int v) {
    std::string line = "version " + std::to_string(v) + " of the file\n";
    std::string s;
    // The line count depends on the version, from 2000 up to 3800, so neighbouring versions differ
    // in length; version 3 has 2900 lines.
    for (int i = 0; i < 2000 + (v % 7) * 300; ++i) s += line;
    return s;
}

// Takes the first line as the pattern, requires the whole text to repeat it, then rebuilds that
// version and compares. An empty file or one without a line end is not whole.
[[maybe_unused]] bool is_whole_version(const std::string& s) {
    if (s.empty()) return false;
    const auto eol = s.find('\n');
    if (eol == std::string::npos) return false;
    const std::string line = s.substr(0, eol + 1);
    // A file cut in the middle of a line fails here, before the comparison line by line.
    if (s.size() % line.size() != 0) return false;
    for (std::size_t i = 0; i < s.size(); i += line.size()) {
        if (s.compare(i, line.size(), line) != 0) return false;
    }
    // "version " is eight characters long, so the number starts at index 8, and stoi stops at the
    // space after it.
    const int v = std::stoi(line.substr(8));
    // Catches a file cut exactly at a line end: its lines all match, but there are too few of them
    // for the version.
    return s == version_content(v);
}

#if defined(_WIN32)
TEST_F(SafeFileTest, SurvivesInterruptionAtAnyPoint) {
    GTEST_SKIP() << "the writer is killed in a forked child, and Windows cannot fork";
}
#else
TEST_F(SafeFileTest, SurvivesInterruptionAtAnyPoint) {
    const fs::path p = dir / "interrupted.bin";
    // Puts a complete version in place first, so a reader must find one even if the first child is
    // killed before it has saved anything.
    ASSERT_TRUE(write(p, version_content(0)));
    std::mt19937 rng(12345);
    for (int round = 0; round < 40; ++round) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The loop has no exit; the child runs until it is killed. Numbering from round *
            // 100000 keeps the versions of different rounds apart.
            for (int v = 1;; ++v) write(p, version_content(round * 100000 + v));
        }
        ::usleep(static_cast<useconds_t>(rng() % 4000));
        ::kill(pid, SIGKILL);
        // The child is reaped before anything is read, so no writer is still active. SIGKILL
        // cannot be caught, so it had no chance to tidy up either.
        int status = 0;
        ::waitpid(pid, &status, 0);
        std::string content;
        {
            // Reads as a program would after a crash. If the kill left p missing, the backup has
            // to serve, and whichever is read must be one complete version.
            auto in = zovi::open_input_file_with_backup(p, std::ios::binary);
            ASSERT_TRUE(in.good()) << "round " << round;
            content = read_all(in);
        }
        EXPECT_TRUE(is_whole_version(content)) << "round " << round << ": " << content.size() << " bytes";
    }
}
#endif

}  // namespace
