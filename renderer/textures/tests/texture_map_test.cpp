// The slot table without a device: eviction ages, slot reuse, the lock count, replacements and
// the lookup outputs, over fake textures (records without GPU objects).
#include <gtest/gtest.h>

#include "renderer/textures/texture_cache.h"
#include "renderer/textures/texture_map.h"

namespace Zaph {
namespace {

// The texture is allocated with new and not deleted by the tests: each one is handed to a map
// through add(). With mipmaps left at 0, a lookup reports one level.
Texture *fakeTexture(uint32_t width, uint32_t height, uint32_t mipmaps = 0) {
    Texture *t = new Texture();
    t->width = width;
    t->height = height;
    t->mipmaps = mipmaps;
    return t;
}

// A lookup is not a passive read: it counts as a use at the given workload, which moves the
// texture to the front and restarts its idle time. The tests rely on this to age textures, so
// adding or moving a call changes when evictions happen.
bool lookup(TextureMap &map, uint64_t hash, uint64_t workload, uint32_t &slot) {
    Float2 scale;
    Float3 dimensions;
    bool replacement, mipmaps, half;
    return map.get(hash, workload, slot, scale, dimensions, replacement, mipmaps, half);
}

// Workload at which a texture created at `created` and last used at `lastUse` is first evicted.
uint64_t evictionWorkload(uint64_t created, uint64_t lastUse) {
    TextureMap map;
    map.add(0xABC, created, fakeTexture(8, 8));
    uint32_t slot;
    // When both workloads are equal, add() alone has to set the time of last use, which is the
    // case of a texture never looked up.
    if (lastUse != created) {
        EXPECT_TRUE(lookup(map, 0xABC, lastUse, slot));
    }
    std::vector<uint64_t> evicted;
    // Steps one workload at a time so that the first success is the exact eviction point. If 1000
    // steps pass without one, the function returns 0, which no case expects.
    for (uint64_t w = lastUse; w < lastUse + 1000; w++) {
        if (map.evict(w, evicted)) {
            EXPECT_EQ(evicted, std::vector<uint64_t>{0xABC});
            EXPECT_FALSE(lookup(map, 0xABC, w, slot));
            return w;
        }
    }
    return 0;
}

TEST(TextureMap, EvictionWaitsForTheClampedLifetime) {
    struct Case {
        uint64_t created, lastUse, evictedAt;
    };
    // The threshold is lastUse - created, held between 8 and 128, and a texture goes once w -
    // lastUse reaches it. In the third case the threshold is 50 - 10 = 40: at 89 the idle time is
    // 39 and the texture stays, at 90 it is 40.
    const Case cases[] = {
        {100, 100, 108}, // lifetime 0 -> threshold 8
        {0, 500, 628},   // lifetime 500 -> threshold 128
        {10, 50, 90},    // lifetime 40: survives to 89
    };
    for (const Case &c : cases) {
        EXPECT_EQ(evictionWorkload(c.created, c.lastUse), c.evictedAt) << c.created << "/" << c.lastUse;
    }
}

TEST(TextureMap, EvictionStopsAtATextureUsedThisWorkload) {
    TextureMap map;
    map.add(1, 0, fakeTexture(4, 4));
    map.add(2, 0, fakeTexture(4, 4));
    uint32_t slot;
    // Hash 2 is used at 20 (front); hash 1 stays at 0, behind it.
    ASSERT_TRUE(lookup(map, 2, 20, slot));
    std::vector<uint64_t> evicted;
    EXPECT_TRUE(map.evict(20, evicted));
    EXPECT_EQ(evicted, std::vector<uint64_t>{1});
    EXPECT_TRUE(lookup(map, 2, 20, slot));
    // Hash 2 has lived 20 workloads and been idle for 1, so it stays. A call that evicts nothing
    // also empties the output vector, so results of the previous call do not linger.
    EXPECT_FALSE(map.evict(21, evicted));
    EXPECT_TRUE(evicted.empty());
}

TEST(TextureMap, FreedSlotsAreReusedLastInFirstOutWithARaisedVersion) {
    TextureMap map;
    for (uint64_t h = 1; h <= 3; h++) {
        map.add(h, 0, fakeTexture(4, 4));
    }
    EXPECT_EQ(map.slotCount(), 3u);
    uint32_t slot;
    // This use at 5 is what saves hash 2: at 8 it has been idle for only 3, below the minimum
    // threshold of 8.
    ASSERT_TRUE(lookup(map, 2, 5, slot));
    ASSERT_EQ(slot, 1u);
    std::vector<uint64_t> evicted;
    // At 8 hashes 1 and 3 (slots 0 and 2) are idle for 8; the walk starts at the back (hash 1).
    ASSERT_TRUE(map.evict(8, evicted));
    EXPECT_EQ(evicted, (std::vector<uint64_t>{1, 3}));
    // Slots are pushed in eviction order and taken from the end, so the next add gets slot 2 and
    // the one after it slot 0.
    EXPECT_EQ(map.freeSlots, (std::vector<uint32_t>{0, 2}));
    EXPECT_EQ(map.hashes[0], 0u);
    EXPECT_EQ(map.textures[2], nullptr);
    // Eviction itself leaves the version alone: the 1 comes from the first add, and the next add
    // to this slot makes it 2. A holder of slot 2 can thus tell the new texture from the old one.
    EXPECT_EQ(map.versions[2], 1u);

    const uint32_t before = map.globalVersion;
    map.add(10, 9, fakeTexture(4, 4));
    ASSERT_TRUE(lookup(map, 10, 9, slot));
    EXPECT_EQ(slot, 2u);
    EXPECT_EQ(map.versions[2], 2u);
    EXPECT_EQ(map.globalVersion, before + 1);
    map.add(11, 9, fakeTexture(4, 4));
    ASSERT_TRUE(lookup(map, 11, 9, slot));
    EXPECT_EQ(slot, 0u);
    EXPECT_EQ(map.slotCount(), 3u);
    // Reusing a slot does not release its former texture; both evicted textures still wait in this
    // list.
    EXPECT_EQ(map.evictedTextures.size(), 2u);
}

TEST(TextureMap, LockCountDefersDeletionUntilTheLastDecrement) {
    TextureCache cache(nullptr, nullptr, 1, nullptr);
    Texture *texture = fakeTexture(4, 4);
    {
        // Direct access to the map is made under the cache's mutex. The block ends the guard
        // before the cache's own methods are called.
        std::lock_guard<std::mutex> lock(cache.cacheMutex());
        cache.textureMap().add(7, 0, texture);
    }
    cache.incrementLock();
    cache.incrementLock();
    std::vector<uint64_t> evicted;
    ASSERT_TRUE(cache.evict(8, evicted));
    // The count goes from 2 to 1, so the evicted texture must still be held. Only the decrement to
    // 0 empties the list.
    cache.decrementLock();
    {
        std::lock_guard<std::mutex> lock(cache.cacheMutex());
        ASSERT_EQ(cache.textureMap().evictedTextures.size(), 1u);
        EXPECT_EQ(cache.textureMap().evictedTextures[0], texture);
    }
    cache.decrementLock();
    std::lock_guard<std::mutex> lock(cache.cacheMutex());
    EXPECT_TRUE(cache.textureMap().evictedTextures.empty());
}

TEST(TextureMap, ReplacementScalesAndTheEnabledSwitch) {
    TextureMap map;
    map.add(5, 0, fakeTexture(64, 32));
    Texture replacement;
    replacement.width = 256;
    replacement.height = 128;
    replacement.mipmaps = 9;
    const uint32_t version = map.versions[0];
    // The scale is the replacement's size over the original's: 256 / 64 and 128 / 32 both give 4.
    // Attaching it raises the slot's version as an add does.
    map.replace(5, &replacement, true, false);
    EXPECT_EQ(map.versions[0], version + 1);

    uint32_t slot;
    Float2 scale;
    Float3 dimensions;
    bool hasReplacement, hasMipmaps, half;
    ASSERT_TRUE(map.get(5, 1, slot, scale, dimensions, hasReplacement, hasMipmaps, half));
    EXPECT_TRUE(hasReplacement);
    EXPECT_EQ(scale.x, 4.0f);
    EXPECT_EQ(scale.y, 4.0f);
    EXPECT_EQ(dimensions, (Float3{256, 128, 9}));
    EXPECT_TRUE(hasMipmaps);
    EXPECT_TRUE(half);

    // The switch acts at lookup and leaves the replacement attached. All outputs fall back to the
    // original together, including the half-texel flag, although the slot's stored bit is still
    // set.
    map.replacementsEnabled = false;
    ASSERT_TRUE(map.get(5, 2, slot, scale, dimensions, hasReplacement, hasMipmaps, half));
    EXPECT_FALSE(hasReplacement);
    EXPECT_EQ(scale.x, 1.0f);
    EXPECT_EQ(scale.y, 1.0f);
    EXPECT_EQ(dimensions, (Float3{64, 32, 1}));
    EXPECT_FALSE(hasMipmaps);
    EXPECT_FALSE(half);

    // The same replacement again only changes the half-texel bit.
    const uint32_t global = map.globalVersion;
    map.replace(5, &replacement, false, false);
    EXPECT_FALSE(map.shiftedByHalf[0]);
    EXPECT_EQ(map.globalVersion, global);
    // A hash without a slot is ignored.
    map.replace(99, &replacement, false, false);
    EXPECT_EQ(map.globalVersion, global);
    // The replacement lives on the stack and is destroyed before the map, which was declared
    // first. Detaching it here keeps the map from holding a dangling pointer.
    map.replace(5, nullptr, false, false);
}

TEST(TextureMap, ZeroSidedTextureKeepsUnitScale) {
    TextureMap map;
    map.add(5, 0, fakeTexture(0, 16));
    Texture replacement;
    replacement.width = 64;
    replacement.height = 64;
    replacement.mipmaps = 1;
    // A width of 0 would mean dividing by zero. Both axes then stay at 1, even the height, where
    // 64 / 16 would have given 4.
    map.replace(5, &replacement, false, false);
    EXPECT_EQ(map.textureScales[0].x, 1.0f);
    EXPECT_EQ(map.textureScales[0].y, 1.0f);
    map.replace(5, nullptr, false, false);
}

TEST(TextureMap, ReAddingAHeldHashKeepsItsSlot) {
    TextureMap map;
    Texture *first = fakeTexture(4, 4);
    map.add(42, 0, first);
    map.add(43, 0, fakeTexture(4, 4));
    Texture *second = fakeTexture(8, 8);
    // Adding a held hash swaps the texture in place: the slot stays 0, its version rises to 2, the
    // old texture moves to the evicted list, and the use list gets no second node for the hash.
    map.add(42, 3, second);
    EXPECT_EQ(map.slotCount(), 2u);
    EXPECT_EQ(map.textures[0], second);
    EXPECT_EQ(map.versions[0], 2u);
    EXPECT_EQ(map.evictedTextures, std::vector<Texture *>{first});
    EXPECT_EQ(map.lruList.size(), 2u);

    // Evicting hash 43 leaves 42 findable; 42 then goes at its own time.
    std::vector<uint64_t> evicted;
    // Hash 43 has been idle for 8 since workload 0, while 42 was re-added at 3 and has been idle
    // for 5. The lookup at 8 then moves 42's eviction to 8 + 8 = 16.
    ASSERT_TRUE(map.evict(8, evicted));
    EXPECT_EQ(evicted, std::vector<uint64_t>{43});
    uint32_t slot;
    EXPECT_TRUE(lookup(map, 42, 8, slot));
    EXPECT_EQ(slot, 0u);
    ASSERT_TRUE(map.evict(16, evicted));
    EXPECT_EQ(evicted, std::vector<uint64_t>{42});
    EXPECT_TRUE(map.hashMap.empty());
}

TEST(TextureMap, MissingHashGivesSlotZero) {
    TextureMap map;
    // Starting from 9 proves that a miss writes the slot. Since 0 is also a valid slot, callers
    // must go by the return value.
    uint32_t slot = 9;
    EXPECT_FALSE(lookup(map, 1, 0, slot));
    EXPECT_EQ(slot, 0u);
    TextureCache cache(nullptr, nullptr, 1, nullptr);
    EXPECT_FALSE(cache.useTexture(1, 0, slot));
    EXPECT_EQ(cache.getTexture(3), nullptr);
    EXPECT_FALSE(cache.containsHash(1));
    // With nothing queued, the wait must return at once instead of blocking.
    cache.waitForUploads();
}

} // namespace
} // namespace Zaph
