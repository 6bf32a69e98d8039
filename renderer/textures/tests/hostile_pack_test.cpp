// Texture packs made to hurt the loader: each is skipped with one line on standard error and the
// packs beside it still work.
#include <gtest/gtest.h>

#include <pthread.h>

#include <fstream>
#include <functional>

#include "libzovi/src/zip/tests/tool_runner.h"
#include "renderer/textures/texture_cache.h"

namespace Zaph {
namespace {

namespace fs = std::filesystem;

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
    auto body = [](void *argument) -> void * {
        (*static_cast<const std::function<void()> *>(argument))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, body, const_cast<std::function<void()> *>(&work)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

struct Packs {
    zovi::zip::testing::TempDir dir;
    TextureCache cache{nullptr, nullptr, 0, nullptr};

    // A good pack that replaces hash 1 with good.png.
    fs::path good() {
        const fs::path folder = dir.path() / "good";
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
        std::lock_guard<std::mutex> lock(cache.cacheMutex());
        const auto &resolved = cache.textureMap().replacementMap.resolvedPaths;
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
    onSmallStack(1 << 20, [&] {
        testing::internal::CaptureStderr();
        loaded = p.cache.loadReplacements({{good, ""}, {bad, ""}});
        errors = testing::internal::GetCapturedStderr();
    });
    EXPECT_TRUE(loaded);
    EXPECT_EQ(errors, "JSON parsing error: the database nests deeper than 64 levels\n");
    EXPECT_TRUE(p.resolves(0, 1));
    EXPECT_FALSE(p.resolves(1, 2));

    // Nesting within the limit is read as before.
    ReplacementDatabase db;
    db.readText(R"({"textures": [{"hashes": {"zaph": "3"}, "deep": )" + std::string(60, '[') +
                std::string(60, ']') + "}]}");
    EXPECT_EQ(db.textures.size(), 1u);
}

} // namespace
} // namespace Zaph
