// Editing a single folder pack without a GPU: defaults re-resolve the entries, unused entries go,
// saving keeps the previous database, and a zaph.json that could not be read is never
// overwritten.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "libzovi/src/zip/tests/tool_runner.h"
#include "renderer/textures/texture_cache.h"

namespace Zaph {
namespace {

namespace fs = std::filesystem;

// Reads in binary so that comparisons are byte for byte. A file that cannot be opened gives an
// empty string, just like an empty file, so the tests check existence separately.
std::string readText(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeText(const fs::path &path, const std::string &text) {
    fs::create_directories(path.parent_path());
    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before the next call reads it. An existing file is truncated.
    std::ofstream(path, std::ios::binary) << text;
}

// The directory is declared before the cache and so is destroyed after it: the pack's folder
// outlives the cache that loaded it.
struct Pack {
    zovi::zip::testing::TempDir dir;
    TextureCache cache{nullptr, nullptr, 0, nullptr};
    fs::path folder() const { return dir.path() / "pack"; }

    // Returns a copy taken under the cache's mutex, so the result stays valid after later edits.
    // at() throws for a hash that has not been resolved, which fails the test instead of inserting
    // an empty entry.
    ReplacementResolvedPath resolved(uint64_t hash) {
        std::lock_guard<std::mutex> lock(cache.cacheMutex());
        return cache.textureMap().replacementMap.resolvedPaths.at(0).at(hash);
    }
    ReplacementDatabase database() {
        std::lock_guard<std::mutex> lock(cache.cacheMutex());
        return cache.textureMap().replacementMap.database;
    }
};

// Each entry covers one way to resolve: 1 has a path without an extension, 2 can only be found by
// a file named after its hash, 3 matches nothing, and 4 brings its own operation. No default
// operation is given, so the built-in one, Stream, applies first.
const char *const Database = R"({"configuration": {"configurationVersion": 3, "hashVersion": 5},
    "textures": [{"path": "a", "hashes": {"zaph": "0000000000000001"}},
                 {"hashes": {"zaph": "0000000000000002"}},
                 {"hashes": {"zaph": "0000000000000003"}},
                 {"path": "b", "hashes": {"zaph": "0000000000000004"}, "operation": "stall"}]})";

TEST(TexturePackEditing, DefaultsRemovalAndSaving) {
    Pack p;
    // The content is no image: loading a pack resolves entries by file name, and these tests never
    // decode the files.
    writeText(p.folder() / "a.png", "x");
    writeText(p.folder() / "b.dds", "x");
    writeText(p.folder() / "0000000000000002.png", "x");
    writeText(p.folder() / "zaph.json", Database);
    ASSERT_TRUE(p.cache.loadReplacementPack({p.folder(), ""}));
    EXPECT_EQ(p.resolved(1).resolvedOperation, ReplacementOperation::Stream);
    // Entries 1 and 2 name no operation, so their resolved values must follow the new default at
    // once, without reloading the pack.
    p.cache.setDefaultOperation(ReplacementOperation::Stall);
    EXPECT_EQ(p.resolved(1).resolvedOperation, ReplacementOperation::Stall);
    EXPECT_EQ(p.resolved(2).resolvedOperation, ReplacementOperation::Stall);
    // An entry's own operation wins over the default, which is Stall by now.
    p.cache.setReplacementOperation(4, ReplacementOperation::Preload);
    EXPECT_EQ(p.resolved(4).resolvedOperation, ReplacementOperation::Preload);
    p.cache.setReplacementShift(1, ReplacementShift::None);
    EXPECT_EQ(p.resolved(1).resolvedShift, ReplacementShift::None);
    p.cache.setReplacementShift(99, ReplacementShift::None); // not in the database: ignored
    EXPECT_EQ(p.database().textures.size(), 4u);

    // Entry 3 has no path and no file; entry 2 found its file by the automatic name.
    p.cache.removeUnusedReplacements();
    const ReplacementDatabase db = p.database();
    ASSERT_EQ(db.textures.size(), 3u);
    EXPECT_EQ(db.textures[1].hashes.zaph, "0000000000000002");
    // Removing entry 3 shifts the ones after it, so the hash index has to be brought in line with
    // the new positions as well as lose this hash.
    EXPECT_EQ(db.hashIndex.count(3), 0u);

    // Must be read before saving, because the save puts a new file under this name.
    const std::string original = readText(p.folder() / "zaph.json");
    ASSERT_TRUE(p.cache.saveReplacementDatabase());
    EXPECT_EQ(readText(p.folder() / "zaph.json.old"), original);
    const std::string first = readText(p.folder() / "zaph.json");
    EXPECT_NE(first.find("\"defaultOperation\": \"stall\""), std::string::npos);
    ASSERT_TRUE(p.cache.saveReplacementDatabase());
    // Only one older generation is kept: the second save replaces the original in the .old file
    // with the output of the first.
    EXPECT_EQ(readText(p.folder() / "zaph.json.old"), first);
    EXPECT_FALSE(fs::exists(p.folder() / "zaph.json.new"));
}

TEST(TexturePackEditing, SavingIntoAFolderWithoutADatabase) {
    Pack p;
    writeText(p.folder() / "a.png", "x");
    // A folder without a database still loads as a pack, and saving then creates the file. There
    // is no previous one to keep, so no .old file may appear.
    ASSERT_TRUE(p.cache.loadReplacementPack({p.folder(), ""}));
    ASSERT_TRUE(p.cache.saveReplacementDatabase());
    EXPECT_TRUE(fs::exists(p.folder() / "zaph.json"));
    EXPECT_FALSE(fs::exists(p.folder() / "zaph.json.old"));
}

TEST(TexturePackEditing, AnUnreadableDatabaseIsNeverOverwritten) {
    // The first text fails because comments are not accepted in the JSON, the second because of
    // its hash version, 6 where the database above has 5.
    for (const std::string &text : {std::string("{// a comment\n\"textures\": []}"),
                                    std::string(R"({"configuration": {"hashVersion": 6}})")}) {
        Pack p;
        writeText(p.folder() / "zaph.json", text);
        testing::internal::CaptureStderr();
        // Loading still succeeds although the database is rejected; it is the later edits and
        // saves that are refused. Its own messages are captured and dropped, so that the next
        // capture holds just one line from each of the two refused calls.
        ASSERT_TRUE(p.cache.loadReplacementPack({p.folder(), ""}));
        testing::internal::GetCapturedStderr();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(p.cache.saveReplacementDatabase());
        EXPECT_FALSE(p.cache.addReplacement(1, "a.png", ReplacementShift::Half));
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  std::string("The pack's zaph.json could not be read; it is not edited or saved.\n") +
                      "The pack's zaph.json could not be read; it is not edited or saved.\n");
        EXPECT_EQ(readText(p.folder() / "zaph.json"), text);
        EXPECT_FALSE(fs::exists(p.folder() / "zaph.json.old"));
        EXPECT_FALSE(fs::exists(p.folder() / "zaph.json.new"));
    }
}

TEST(TexturePackEditing, EditsNeedASingleFolderPack) {
    Pack p;
    writeText(p.folder() / "zaph.json", Database);
    writeText(p.dir.path() / "other" / "x.png", "x");
    ASSERT_TRUE(p.cache.loadReplacements({{p.folder(), ""}, {p.dir.path() / "other", ""}}));
    EXPECT_FALSE(p.cache.saveReplacementDatabase());
    p.cache.setDefaultOperation(ReplacementOperation::Stall);
    // With two folders loaded, the setter has no return value to report the refusal, so the test
    // checks that the default is still Stream.
    EXPECT_EQ(p.database().configuration.defaultOperation, ReplacementOperation::Stream);
}


TEST(TexturePackEditing, SavingFollowsNoLinkAndReportsAFullDisk) {
    // A link left at the new file's name is replaced, not written through.
    Pack p;
    writeText(p.folder() / "a.png", "x");
    writeText(p.folder() / "zaph.json", Database);
    writeText(p.dir.path() / "outside.txt", "keep");
    fs::create_symlink(p.dir.path() / "outside.txt", p.folder() / "zaph.json.new");
    ASSERT_TRUE(p.cache.loadReplacementPack({p.folder(), ""}));
    ASSERT_TRUE(p.cache.saveReplacementDatabase());
    EXPECT_EQ(readText(p.dir.path() / "outside.txt"), "keep");
    EXPECT_NE(readText(p.folder() / "zaph.json").find("\"textures\""), std::string::npos);
    // symlink_status looks at the link itself. A plain exists() follows links and would also
    // report a dangling link as absent.
    EXPECT_FALSE(fs::exists(fs::symlink_status(p.folder() / "zaph.json.new")));

    // A disk that takes no more bytes: the save fails with a line and the database is untouched.
    const std::string before = readText(p.folder() / "zaph.json");
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default this signal ends the process when a write passes the size limit. Ignored, it lets
    // the write fail with an error that the save can report.
    void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered, so it can be raised again without privileges. It holds for
    // the whole process, including the file that captures stderr: the expected message is 15 bytes
    // long and just fits, so a longer one would be cut off.
    small.rlim_cur = 16;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    testing::internal::CaptureStderr();
    const bool saved_ = p.cache.saveReplacementDatabase();
    const std::string errors = testing::internal::GetCapturedStderr();
    // The limit and the signal handler are restored before the checks, so that the test program
    // can write its files normally again.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);
    EXPECT_FALSE(saved_);
    EXPECT_EQ(errors, "File too large\n");
    EXPECT_EQ(readText(p.folder() / "zaph.json"), before);
    EXPECT_FALSE(fs::exists(p.folder() / "zaph.json.new"));
}

} // namespace
} // namespace Zaph
