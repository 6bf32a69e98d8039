// The replacement pool: the byte counters of each event, references from slots, idle eviction
// to the limit, clearing, and the path key against xxhsum.
#include <gtest/gtest.h>

#include <cstdio>

#include "renderer/textures/texture_cache.h"
#include "renderer/textures/texture_map.h"

namespace Zaph {
namespace {

Texture *sized(uint64_t bytes, uint32_t side = 16) {
    Texture *t = new Texture();
    t->memorySize = bytes;
    t->width = t->height = side;
    t->mipmaps = 1;
    return t;
}

TEST(ReplacementMap, CountersFollowLoadsReferencesAndEviction) {
    TextureMap map;
    ReplacementMap &pool = map.replacementMap;
    pool.maxBytes = 1000;
    pool.streamedPaths.resize(1);
    pool.streamedPaths[0] = {"a.png", "b.png"};
    Texture *a = sized(300), *b = sized(500), *preloaded = sized(400);
    pool.addLoadedTexture(a, 0, "a.png", true);
    pool.addLoadedTexture(b, 0, "b.png", true);
    pool.addLoadedTexture(preloaded, 0, "p.png", false);
    EXPECT_EQ(pool.cachedBytes, 1200u);
    EXPECT_EQ(pool.usedBytes, 0u);
    EXPECT_EQ(pool.getFromRelativePath(0, "a.png"), a);
    EXPECT_EQ(pool.getFromRelativePath(1, "a.png"), nullptr);

    // Two slots hold a; a is released only when both let go.
    map.add(1, 0, sized(0));
    map.add(2, 0, sized(0));
    map.replace(1, a, false, true);
    map.replace(2, a, false, true);
    EXPECT_EQ(pool.usedBytes, 300u);
    EXPECT_EQ(pool.loadedTextures.at(ReplacementMap::pathKey(0, "a.png")).references, 2u);
    std::vector<uint64_t> evictedHashes;
    uint32_t slot;
    Float2 scale;
    Float3 dimensions;
    bool replaced, mipmaps, half;
    map.get(2, 5, slot, scale, dimensions, replaced, mipmaps, half);
    ASSERT_TRUE(map.evict(8, evictedHashes)); // hash 1 goes, hash 2 was used at 5
    EXPECT_EQ(evictedHashes, std::vector<uint64_t>{1});
    EXPECT_EQ(pool.usedBytes, 300u);

    // Over the limit (1200 > 1000): b, idle longest, is evicted; a is in use; the preloaded one
    // never idles.
    pool.evictIdle(map.evictedTextures);
    EXPECT_EQ(pool.cachedBytes, 700u);
    EXPECT_EQ(pool.getFromRelativePath(0, "b.png"), nullptr);
    EXPECT_EQ(pool.streamedPaths[0], std::set<std::string>{"a.png"});
    EXPECT_EQ(map.evictedTextures.back(), b);

    // a loses its last reference and regains one before the next eviction: no reload.
    map.replace(2, nullptr, false, false);
    EXPECT_EQ(pool.usedBytes, 0u);
    EXPECT_EQ(pool.idleTextures.size(), 1u);
    map.replace(2, a, true, true);
    EXPECT_EQ(pool.usedBytes, 300u);
    EXPECT_TRUE(pool.idleTextures.empty());

    // With a limit of 0 every idle texture goes at the next eviction.
    map.replace(2, nullptr, false, false);
    pool.maxBytes = 0;
    pool.evictIdle(map.evictedTextures);
    EXPECT_EQ(pool.cachedBytes, 400u);
    EXPECT_EQ(pool.getFromRelativePath(0, "a.png"), nullptr);
    EXPECT_NE(pool.getFromRelativePath(0, "p.png"), nullptr);

    // Clearing gives everything to the evicted list and keeps the limit.
    pool.maxBytes = 77;
    pool.fileSystems.push_back(nullptr);
    pool.resolvedPaths.resize(1);
    pool.resolvedPaths[0][5] = {};
    pool.packHashVersions = {5};
    pool.singleDirectory = true;
    pool.database.textures.resize(3);
    const size_t before = map.evictedTextures.size();
    pool.clear(map.evictedTextures);
    EXPECT_EQ(map.evictedTextures.size(), before + 1);
    EXPECT_EQ(pool.cachedBytes, 0u);
    EXPECT_EQ(pool.usedBytes, 0u);
    EXPECT_EQ(pool.maxBytes, 77u);
    EXPECT_TRUE(pool.fileSystems.empty() && pool.resolvedPaths.empty() && pool.packHashVersions.empty() &&
                pool.streamedPaths.empty() && pool.database.textures.empty());
    EXPECT_FALSE(pool.singleDirectory);
}

// A preloaded file that slots show, one of them through a second, non-Preload entry naming the
// same file: its references come and go, it never goes idle, its bytes count once, and the
// eviction to a limit of 0 leaves it alive under the slots.
TEST(ReplacementMap, APreloadedTextureShownBySlotsNeverGoesIdle) {
    TextureMap map;
    ReplacementMap &pool = map.replacementMap;
    pool.streamedPaths.resize(1);
    Texture *preloaded = sized(400, 32);
    pool.addLoadedTexture(preloaded, 0, "p.png", false);
    pool.usedBytes += preloaded->memorySize;
    map.add(1, 0, sized(0));
    map.add(2, 0, sized(0));
    map.add(3, 0, sized(0));
    // Slot 1 shows it without a reference, slots 2 and 3 with one.
    map.replace(1, preloaded, false, false);
    map.replace(2, preloaded, false, true);
    map.replace(3, preloaded, false, true);
    EXPECT_EQ(pool.usedBytes, 400u);
    EXPECT_EQ(pool.loadedTextures.at(ReplacementMap::pathKey(0, "p.png")).references, 2u);
    map.replace(2, nullptr, false, false);
    map.replace(3, nullptr, false, false);
    map.replace(3, preloaded, false, true);
    map.replace(3, nullptr, false, false);
    EXPECT_EQ(pool.usedBytes, 400u);
    EXPECT_TRUE(pool.idleTextures.empty());
    pool.maxBytes = 0;
    pool.evictIdle(map.evictedTextures);
    map.deleteEvicted();
    EXPECT_EQ(pool.cachedBytes, 400u);
    EXPECT_EQ(pool.getFromRelativePath(0, "p.png"), preloaded);
    uint32_t slot;
    Float2 scale;
    Float3 dimensions;
    bool replaced = false, mipmaps, half;
    ASSERT_TRUE(map.get(1, 9, slot, scale, dimensions, replaced, mipmaps, half));
    EXPECT_TRUE(replaced);
    EXPECT_EQ(map.replacements[slot]->width, 32u);  // still the live texture
    std::vector<Texture *> cleared;
    pool.clear(cleared);
    for (Texture *t : cleared) delete t;
    map.replacements[slot] = nullptr;
}

TEST(ReplacementMap, PathKeyEqualsXxhsum) {
    FILE *p = popen("printf '\\0\\0\\0\\0a.png' | xxhsum -H3 2>/dev/null", "r");
    ASSERT_NE(p, nullptr);
    char line[256] = {};
    ASSERT_NE(fgets(line, sizeof(line), p), nullptr);
    pclose(p);
    const std::string text(line);
    const size_t eq = text.find("= ");
    ASSERT_NE(eq, std::string::npos);
    EXPECT_EQ(ReplacementMap::pathKey(0, "a.png"), std::strtoull(text.c_str() + eq + 2, nullptr, 16));
}

TEST(ReplacementMap, ContainsHashAnswersFromThePackTables) {
    TextureCache cache(nullptr, nullptr, 1, nullptr);
    EXPECT_FALSE(cache.containsHash(0x42));
    {
        std::lock_guard<std::mutex> lock(cache.cacheMutex());
        cache.textureMap().replacementMap.resolvedPaths.resize(2);
        cache.textureMap().replacementMap.resolvedPaths[0][0x42] = {};
    }
    EXPECT_TRUE(cache.containsHash(0x42));
    EXPECT_FALSE(cache.containsHash(0x43));
    {
        std::lock_guard<std::mutex> lock(cache.cacheMutex());
        std::vector<Texture *> evicted;
        cache.textureMap().replacementMap.clear(evicted);
    }
    EXPECT_FALSE(cache.containsHash(0x42));
}

} // namespace
} // namespace Zaph
