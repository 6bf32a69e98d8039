// Texture packs made to hurt the loader: each is skipped with one line on standard error and the
// packs beside it still work.
#include <gtest/gtest.h>

#include <pthread.h>

#include <fstream>
#include <functional>

#include "libzovi/src/zip/tests/tool_runner.h"
#include "libzovi/src/zip/tests/zip_builder.h"
#include "renderer/textures/texture_cache.h"

namespace Zaph {
namespace {

namespace fs = std::filesystem;

// Builds texture packs in a temporary directory, loads them through
// TextureCache::loadReplacements, and checks both the captured standard error and the paths the
// cache ends up with. Packs holds the directory and the cache and writes the good and bad packs. A
// pack's position in the list given to loadReplacements is its index in resolvedPaths, so where
// both are loaded the good pack is 0 and the bad one 1. Two tests also read a ReplacementDatabase
// directly, to show that input within the limits is still accepted.
void writeText(const fs::path &path, const std::string &text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Runs `work` on a thread with a stack of `bytes`, as small as a game thread's may be.
void onSmallStack(size_t bytes, const std::function<void()> &work) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, bytes);
    pthread_t thread;
    // A lambda without captures converts to the plain function pointer pthread_create takes, so
    // the work travels through the void pointer instead.
    auto body = [](void *argument) -> void * {
        (*static_cast<const std::function<void()> *>(argument))();
        return nullptr;
    };
    // ASSERT_EQ returns from this function on failure, so the join below never sees an unset
    // thread. The pointer to `work` stays valid because the join finishes before the caller's
    // object can go away.
    ASSERT_EQ(pthread_create(&thread, &attributes, body, const_cast<std::function<void()> *>(&work)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

// Members are destroyed in reverse order, so the cache goes before the directory its packs lie in.
struct Packs {
    zovi::zip::testing::TempDir dir;
    TextureCache cache{nullptr, nullptr, 0, nullptr};

    // A good pack that replaces hash 1 with good.png.
    fs::path good() {
        const fs::path folder = dir.path() / "good";
        // One byte is enough: the tests ask whether hash 1 resolves to a path, not whether the
        // image decodes.
        writeText(folder / "good.png", "x");
        writeText(folder / "zaph.json", R"({"textures": [{"path": "good", "hashes": {"zaph": "1"}}]})");
        return folder;
    }
    fs::path bad(const std::string &database) {
        const fs::path folder = dir.path() / "bad";
        writeText(folder / "zaph.json", database);
        return folder;
    }
    bool resolves(size_t pack, uint64_t hash) {
        // The mutex is not recursive, so a caller must not already hold it.
        std::lock_guard<std::mutex> lock(cache.cacheMutex());
        const auto &resolved = cache.textureMap().replacementMap.resolvedPaths;
        // The size is compared first, so a pack index past the end counts as unresolved instead of
        // being used as a subscript.
        return pack < resolved.size() && resolved[pack].count(hash) != 0;
    }
};

TEST(HostilePack, DeepNestingIsRefusedWithoutRunningOutOfStack) {
    Packs p;
    const size_t depth = 200000;
    const fs::path bad = p.bad(R"({"textures": [{"path": "x", "hashes": {"zaph": "2"}, "deep": )" +
                               std::string(depth, '[') + std::string(depth, ']') + "}]}");
    const fs::path good = p.good();
    bool loaded = false;
    std::string errors;
    // With 1 MiB of stack and 200000 levels, a parser that recursed once per level would have
    // about 5 bytes for each. The results leave through the captured references and are checked
    // after the thread has ended.
    onSmallStack(1 << 20, [&] {
        testing::internal::CaptureStderr();
        loaded = p.cache.loadReplacements({{good, ""}, {bad, ""}});
        errors = testing::internal::GetCapturedStderr();
    });
    // One refused pack does not make the whole load fail.
    EXPECT_TRUE(loaded);
    EXPECT_EQ(errors, "JSON parsing error: the database nests deeper than 64 levels\n");
    EXPECT_TRUE(p.resolves(0, 1));
    EXPECT_FALSE(p.resolves(1, 2));

    // Nesting within the limit is read as before.
    ReplacementDatabase db;
    // The outer object, the textures array and the entry add 3 levels to these 60, which gives 63,
    // just inside the limit of 64.
    db.readText(R"({"textures": [{"hashes": {"zaph": "3"}, "deep": )" + std::string(60, '[') +
                std::string(60, ']') + "}]}");
    EXPECT_EQ(db.textures.size(), 1u);
}


TEST(HostilePack, DatabasesThatWouldHangOrBalloonAreRefused) {
    auto repeated = [](const std::string &item, size_t count) {
        std::string list;
        // Room for each item and its comma, so the list of a million entries is built without
        // growing again and again.
        list.reserve((item.size() + 1) * count);
        for (size_t i = 0; i < count; i++) list.append(i ? "," : "").append(item);
        return list;
    };
    struct Case {
        const char *name;
        std::string database;
        const char *error;
    };
    // The entry limit also counts the elements of a top-level array. In the last case the textures
    // and the filters number 20000 each, far below 262144, so it is the filter limit that answers.
    const Case cases[] = {
        // A million entries: refused as the limit is passed, before the document holds them all.
        {"entries", R"({"textures": [)" + repeated("{}", 1000000) + "]}",
         "JSON parsing error: the database has more than 262144 entries\n"},
        {"a top-level array", "[" + repeated("0", 300000) + "]",
         "JSON parsing error: the database has more than 262144 entries\n"},
        // 20000 entries against 20000 wildcard filters would make 400 million matches.
        {"filters",
         R"({"textures": [)" + repeated(R"({"path": "t", "hashes": {"zaph": "2"}})", 20000) +
             R"(], "operationFilters": [)" + repeated(R"({"wildcard": "*a*b*c*", "operation": "stall"})", 20000) + "]}",
         "JSON parsing error: the database has more than 256 filters\n"},
    };
    for (const Case &c : cases) {
        Packs p;
        const fs::path bad = p.bad(c.database);
        // With t.png present, hash 2 of the last case would resolve if its database were accepted,
        // which gives the check that it does not resolve its meaning.
        writeText(bad / "t.png", "x");
        const fs::path good = p.good();
        testing::internal::CaptureStderr();
        EXPECT_TRUE(p.cache.loadReplacements({{good, ""}, {bad, ""}})) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.error) << c.name;
        EXPECT_TRUE(p.resolves(0, 1)) << c.name;
        EXPECT_FALSE(p.resolves(1, 2)) << c.name;
    }

    // A sparse 64 GiB database is refused by its size, before anything is read.
    Packs p;
    const fs::path bad = p.bad("{}");
    // Stretches the two bytes of "{}" to 2^36 bytes without writing them. The ull suffix matters,
    // as 64 << 30 does not fit a 32-bit int.
    fs::resize_file(bad / "zaph.json", 64ull << 30);
    const fs::path good = p.good();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(p.cache.loadReplacements({{good, ""}, {bad, ""}}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "JSON parsing error: the database is larger than 64 MiB\n");
    EXPECT_TRUE(p.resolves(0, 1));

    // At the limits a database still reads, and the last matching filter still wins.
    ReplacementDatabase db;
    // The 254 + 1 filters stay under the limit of 256, and together with the textures they come to
    // MaxEntries - 45.
    db.readText(R"({"textures": [)" + repeated("{}", ReplacementDatabase::MaxEntries - 300) +
                R"(], "operationFilters": [)" + repeated(R"({"wildcard": "x*", "operation": "stall"})", 254) +
                R"(, {"wildcard": "*.png", "operation": "preload"}])" + "}");
    EXPECT_EQ(db.textures.size(), ReplacementDatabase::MaxEntries - 300);
    // x.png matches the "x*" filters and the final "*.png", so the last one decides. x.dds matches
    // only "x*", and y.dds matches nothing and gets the default.
    EXPECT_EQ(db.resolveOperation("x.png", ReplacementOperation::Auto), ReplacementOperation::Preload);
    EXPECT_EQ(db.resolveOperation("x.dds", ReplacementOperation::Auto), ReplacementOperation::Stall);
    EXPECT_EQ(db.resolveOperation("y.dds", ReplacementOperation::Auto), ReplacementOperation::Stream);
}


TEST(HostilePack, VersionsBeyond32BitsAreRefused) {
    struct Case {
        const char *version;
        const char *error; // empty: read
        uint32_t read;
    };
    // 4294967296 is 2^32, one more than 32 bits hold. Fractions are cut, not rounded, so 4.9 reads
    // as 4, and true reads as 1.
    const Case cases[] = {
        {"4294967296", "JSON parsing error: \"hashVersion\" is 4294967296, outside 0 to 4294967295\n", 0},
        {"-1", "JSON parsing error: \"hashVersion\" is -1, outside 0 to 4294967295\n", 0},
        {"1e20", "JSON parsing error: \"hashVersion\" is 1e+20, outside 0 to 4294967295\n", 0},
        {"4.9", "", 4},
        {"true", "", 1},
        {"4294967295", "", 4294967295u},
    };
    for (const Case &c : cases) {
        Packs p;
        const fs::path bad = p.bad(std::string(R"({"configuration": {"hashVersion": )") + c.version +
                                   R"(}, "textures": [{"path": "t", "hashes": {"zaph": "2"}}]})");
        writeText(bad / "t.png", "x");
        testing::internal::CaptureStderr();
        // The call returns true even when the only pack given is refused.
        EXPECT_TRUE(p.cache.loadReplacements({{bad, ""}})) << c.version;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.error) << c.version;
        // Read as 0 the database would replace textures under the oldest hash rule.
        EXPECT_EQ(p.resolves(0, 2), c.read <= 5 && *c.error == 0) << c.version;
        if (*c.error == 0 && c.read <= 5) {
            // Taken only after resolves has returned, because resolves locks the same mutex.
            std::lock_guard<std::mutex> lock(p.cache.cacheMutex());
            EXPECT_EQ(p.cache.textureMap().replacementMap.database.configuration.hashVersion, c.read) << c.version;
        }
    }
}

TEST(HostilePack, ADatabaseNamedInOtherLetterCaseIsFound) {
    Packs p;
    const fs::path folder = p.dir.path() / "folder";
    writeText(folder / "t.png", "x");
    writeText(folder / "ZAPH.JSON", R"({"textures": [{"path": "t", "hashes": {"zaph": "2"}}]})");
    const std::string database = R"({"textures": [{"path": "u", "hashes": {"zaph": "3"}}]})";
    const fs::path archive = p.dir.path() / "pack.qvz";
    {
        // The inner scope closes the stream, so the whole archive is on disk before the cache
        // opens it.
        std::ofstream out(archive, std::ios::binary);
        const auto bytes = zovi::zip::testing::build_zip(
            {{"Zaph.Json", std::vector<uint8_t>(database.begin(), database.end())}, {"u.png", {'x'}}});
        out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    }
    // The folder and the archive use different hashes, 2 and 3, so each check shows that the
    // pack's own database was found.
    ASSERT_TRUE(p.cache.loadReplacements({{folder, ""}, {archive, ""}}));
    EXPECT_TRUE(p.resolves(0, 2));
    EXPECT_TRUE(p.resolves(1, 3));
}

} // namespace
} // namespace Zaph
