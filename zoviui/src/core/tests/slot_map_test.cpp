/*
 * Pins down how SlotMap reuses ids: an id holds the slot index in its low 20 bits and a generation
 * above them, and freed slots queue up until more than 64 are waiting. Both tests first fill that
 * queue, then check which index and generation an allocation returns.
 */
#include <gtest/gtest.h>

#include <vector>

#include "zoviui/src/core/slot_map.h"

namespace zoviui {
namespace {

TEST(SlotMap, FreedSlotsWaitForSixtyFourOthers) {
    SlotMap<int> map;
    std::vector<std::uint32_t> ids;
    for (int i = 0; i < 70; ++i) ids.push_back(map.allocate(i));
    EXPECT_EQ(ids[0], (1u << 20) | 0u);
    EXPECT_EQ(ids[69], (1u << 20) | 69u);
    for (int i = 0; i < 64; ++i) ASSERT_TRUE(map.erase(ids[i]));
    // 64 freed: the next allocation appends a new slot.
    EXPECT_EQ(map.allocate(100), (1u << 20) | 70u);
    ASSERT_TRUE(map.erase(ids[64]));
    // 65 freed: the oldest comes back with its generation raised.
    const std::uint32_t reused = map.allocate(200);
    EXPECT_EQ(reused, (2u << 20) | 0u);
    EXPECT_EQ(map.get(ids[0]), nullptr);
    ASSERT_NE(map.get(reused), nullptr);
    EXPECT_EQ(*map.get(reused), 200);
    // Slot 0 is occupied again, so only the generation (1 against 2) can reject the old id.
    EXPECT_FALSE(map.erase(ids[0]));
    EXPECT_FALSE(map.erase(ids[1]));  // already erased
    EXPECT_FALSE(map.erase(ids[70 - 1] & slot_index_mask));  // generation 0 never validates
    EXPECT_EQ(map.size(), 70u - 65u + 2u);
}

TEST(SlotMap, OneSlotSurvivesManyReuseCycles) {
    SlotMap<int> map;
    // 65 freed ids in the queue: from then on every allocation reuses the oldest freed slot.
    std::vector<std::uint32_t> all;
    for (int i = 0; i < 131; ++i) all.push_back(map.allocate(i));
    for (int i = 0; i < 65; ++i) ASSERT_TRUE(map.erase(all[i]));
    std::vector<std::uint32_t> live(all.begin() + 65, all.end());
    int slot0_reuses = 0;
    bool wrapped = false;
    std::uint32_t previous_generation = 1;
    for (int cycle = 0; slot0_reuses < 1100; ++cycle) {
        // A reference, so that storing fresh below replaces the dead id. With 66 live and 65
        // queued slots, slot 0 comes back every 131 cycles: 0, 131, 262.
        std::uint32_t& id = live[static_cast<size_t>(cycle) % live.size()];
        ASSERT_NE(map.get(id), nullptr) << "cycle " << cycle;
        ASSERT_TRUE(map.erase(id)) << "cycle " << cycle;
        std::uint32_t fresh = map.allocate(cycle);
        ASSERT_LE(fresh & slot_index_mask, 130u) << "a new slot was appended";
        const std::uint32_t g = (fresh >> slot_generation_shift) & slot_generation_mask;
        ASSERT_NE(g, 0u) << "cycle " << cycle;
        if ((fresh & slot_index_mask) == 0) {
            ++slot0_reuses;
            // Slot 0 starts at generation 1 and climbs by one per reuse, so the 1023rd reuse goes
            // from 1023 back to 1, skipping 0.
            if (g < previous_generation) wrapped = true;
            previous_generation = g;
        }
        id = fresh;
    }
    EXPECT_TRUE(wrapped);
    EXPECT_EQ(next_slot_generation(1023), 1);
    EXPECT_EQ(next_slot_generation(1), 2);
    EXPECT_EQ(map.size(), 66u);
}

}  // namespace
}  // namespace zoviui
