#include "libzovi/src/base/safe_file.h"

#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <system_error>

#include "platform/paths.h"
#include "platform/temp_dir.h"

namespace fs = std::filesystem;

namespace {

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
    static std::string read_file(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return read_all(in);
    }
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
    EXPECT_FALSE(fs::exists(dir / "mods.json.bak"));
    EXPECT_FALSE(fs::exists(dir / "mods.json.temp"));
    ASSERT_TRUE(write(p, "second"));
    EXPECT_EQ(read_file(p), "second");
    EXPECT_EQ(read_file(dir / "mods.json.bak"), "first");
    EXPECT_FALSE(fs::exists(dir / "mods.json.temp"));
    // The backup is a file of its own: P changed in place afterwards leaves it as it was.
    EXPECT_FALSE(fs::equivalent(p, dir / "mods.json.bak"));
    std::ofstream(p, std::ios::binary | std::ios::trunc) << "edited";
    EXPECT_EQ(read_file(dir / "mods.json.bak"), "first");
    ASSERT_TRUE(write(p, "third"));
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
    fs::remove(p);
    {
        auto in = zovi::open_input_file_with_backup(p, std::ios::binary);
        EXPECT_EQ(read_all(in), "old");
        auto bak = zovi::open_input_backup_file(p, std::ios::binary);
        EXPECT_EQ(read_all(bak), "old");
    }
    fs::remove(dir / "save.bin.bak");
    EXPECT_FALSE(zovi::open_input_file_with_backup(p).good());
}

TEST_F(SafeFileTest, FailuresLeaveTheFilesAsTheyWere) {
    const fs::path p = dir / "settings.json";
    ASSERT_TRUE(write(p, "good"));
    // A folder where the backup would go: keeping the backup fails, P stays, P.temp holds the new content.
    fs::create_directory(dir / "settings.json.bak");
    EXPECT_FALSE(write(p, "next"));
    EXPECT_EQ(read_file(p), "good");
    EXPECT_EQ(read_file(dir / "settings.json.temp"), "next");
    fs::remove(dir / "settings.json.bak");

    // A folder where the temporary file would go: the stream cannot open and nothing changes.
    fs::remove(dir / "settings.json.temp");
    fs::create_directory(dir / "settings.json.temp");
    auto out = zovi::open_output_file_with_backup(p);
    EXPECT_FALSE(out.good());
    EXPECT_EQ(read_file(p), "good");
    EXPECT_FALSE(fs::exists(dir / "settings.json.bak"));

    // P itself a folder: the new content cannot replace it.
    const fs::path q = dir / "folder";
    fs::create_directory(q);
    fs::create_directory(q / "inside");
    EXPECT_FALSE(write(q, "x"));
}

#if defined(_WIN32)
TEST_F(SafeFileTest, TwoWriterProcessesNeverLeaveAnUnreadableFile) {
    GTEST_SKIP() << "the writers are forked children, and Windows cannot fork";
}
#else
TEST_F(SafeFileTest, TwoWriterProcessesNeverLeaveAnUnreadableFile) {
    // Each writer saves its own complete document; after every round the file and its backup are
    // one of the two, whole.
    const fs::path p = dir / "shared.json";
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
                for (int i = 0; i < 4; ++i) ok = write(p, docs[w]) && ok;
                ::_exit(ok ? 0 : 1);
            }
        }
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
    EXPECT_EQ(files, 2u);
}
#endif

TEST_F(SafeFileTest, NonAsciiNamesKeepTheirCharacters) {
    const fs::path p = dir / fs::path(u8"configura\u00e7\u00e3o.json");
    ASSERT_TRUE(write(p, "1"));
    ASSERT_TRUE(write(p, "2"));
    EXPECT_TRUE(fs::exists(dir / fs::path(u8"configura\u00e7\u00e3o.json.bak")));
}

TEST(AppendToPath, AppendsToTheLastComponentAndRejectsBadText) {
    EXPECT_EQ(zovi::append_to_path("a/b/mods.json", ".bak"), fs::path("a/b/mods.json.bak"));
    EXPECT_EQ(zovi::append_to_path("x", "\xC3\xA9"), platform::path_from_utf8("x\xC3\xA9"));
    for (const char* bad : {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF5\x80\x80\x80", "\x80"}) {
        EXPECT_THROW(zovi::append_to_path("x", bad), std::system_error) << bad;
    }
}

// Every version is a whole number of identical lines naming the version: a mix of two versions,
// or a cut-off file, is detectable.
std::string version_content(int v) {
    std::string line = "version " + std::to_string(v) + " of the file\n";
    std::string s;
    for (int i = 0; i < 2000 + (v % 7) * 300; ++i) s += line;
    return s;
}

[[maybe_unused]] bool is_whole_version(const std::string& s) {
    if (s.empty()) return false;
    const auto eol = s.find('\n');
    if (eol == std::string::npos) return false;
    const std::string line = s.substr(0, eol + 1);
    if (s.size() % line.size() != 0) return false;
    for (std::size_t i = 0; i < s.size(); i += line.size()) {
        if (s.compare(i, line.size(), line) != 0) return false;
    }
    const int v = std::stoi(line.substr(8));
    return s == version_content(v);
}

#if defined(_WIN32)
TEST_F(SafeFileTest, SurvivesInterruptionAtAnyPoint) {
    GTEST_SKIP() << "the writer is killed in a forked child, and Windows cannot fork";
}
#else
TEST_F(SafeFileTest, SurvivesInterruptionAtAnyPoint) {
    const fs::path p = dir / "interrupted.bin";
    ASSERT_TRUE(write(p, version_content(0)));
    std::mt19937 rng(12345);
    for (int round = 0; round < 40; ++round) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int v = 1;; ++v) write(p, version_content(round * 100000 + v));
        }
        ::usleep(static_cast<useconds_t>(rng() % 4000));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        std::string content;
        {
            auto in = zovi::open_input_file_with_backup(p, std::ios::binary);
            ASSERT_TRUE(in.good()) << "round " << round;
            content = read_all(in);
        }
        EXPECT_TRUE(is_whole_version(content)) << "round " << round << ": " << content.size() << " bytes";
    }
}
#endif

}  // namespace
