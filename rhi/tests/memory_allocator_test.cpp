/*
 * Drives the Vulkan memory allocator against a fake backend, so that placement, sharing and
 * failure can be checked by what reaches the driver. A test builds an Allocator from memory
 * properties, a granularity, a FakeBackend and, where it matters, a block size, mostly 1 MiB so
 * that a few hundred KiB already fill a block. It then allocates and frees resources and compares
 * offsets, statistics and the backend's record of live memories. The backend is declared before
 * the allocator that uses it, so it is destroyed after it.
 */
#include "rhi/vulkan/memory_allocator.h"

#include "fake_memory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <set>
#include <thread>
#include <vector>

namespace tarnel::vkmem {
namespace {

using namespace test;

// Runs the type choice alone, without allocating memory. Bit n of the mask stands for memory type
// n. The mask 0b0110 leaves types 1 and 2, so a default request that would take type 0 settles for
// type 1. The mask 0b1001 leaves types 0 and 3, and an upload must then take 3, because type 0 is
// not host-visible.
TEST(MemoryAllocatorTest, ChoosesMemoryTypeForEachHeapKind) {
    struct Case {
        const char* name;
        VkPhysicalDeviceMemoryProperties properties;
        AllocationCreateInfo info;
        uint32_t typeBits;
        VkResult result;
        // Compared only when the result is VK_SUCCESS; the failing rows hold 0 here as filler.
        uint32_t type;
    };
    // The last row shows which property is a demand and which a wish: type 0 is cached but not
    // coherent, type 1 is coherent but not cached, and a readback takes type 1.
    const Case cases[] = {
        {"default on discrete", discreteCard(), preferDevice(), ~0u, VK_SUCCESS, 0},
        {"upload on discrete avoids cached and device-local", discreteCard(), upload(), ~0u, VK_SUCCESS, 1},
        {"readback on discrete prefers cached", discreteCard(), readback(), ~0u, VK_SUCCESS, 2},
        {"gpu upload needs device-local host-visible", discreteCard(), gpuUpload(), ~0u, VK_SUCCESS, 3},
        {"resource type bits exclude the best type", discreteCard(), preferDevice(), 0b0110, VK_SUCCESS, 1},
        {"upload when only device-local host-visible is allowed", discreteCard(), upload(), 0b1001, VK_SUCCESS, 3},
        {"no host-visible type allowed", discreteCard(), upload(), 0b0001, VK_ERROR_FEATURE_NOT_PRESENT, 0},
        {"gpu upload without such memory", makeProperties({{DL, 0}, {HV | HC, 1}}, {1ull << 30, 1ull << 30}),
         gpuUpload(), ~0u, VK_ERROR_FEATURE_NOT_PRESENT, 0},
        {"unified default takes the first type", unifiedDevice(), preferDevice(), ~0u, VK_SUCCESS, 0},
        {"unified readback prefers cached", unifiedDevice(), readback(), ~0u, VK_SUCCESS, 1},
        {"unified upload avoids cached", unifiedDevice(), upload(), ~0u, VK_SUCCESS, 0},
        {"readback never takes non-coherent memory", makeProperties({{HV | CA, 0}, {HV | HC, 0}}, {1ull << 30}),
         readback(), ~0u, VK_SUCCESS, 1},
    };
    for (const Case& c : cases) {
        FakeBackend backend;
        Allocator allocator(c.properties, 1, backend);
        // No row expects 99, so a success that leaves the output unwritten fails the comparison
        // below.
        uint32_t type = 99;
        EXPECT_EQ(allocator.findMemoryTypeIndex(c.typeBits, c.info, &type), c.result) << c.name;
        if (c.result == VK_SUCCESS) {
            EXPECT_EQ(type, c.type) << c.name;
        }
    }
}

// Sixty-four buffers of 4 KiB need 256 KiB, a quarter of the 1 MiB block, so a single driver
// allocation has to serve them all. The test then frees one buffer, and later all of them, to see
// how the space comes back.
TEST(MemoryAllocatorTest, SmallResourcesShareOneBlockAndFreedSpaceIsReused) {
    FakeBackend backend;
    Allocator allocator(discreteCard(), 1, backend, 1 << 20);
    std::vector<Allocation*> allocations;
    for (int i = 0; i < 64; i++) {
        Allocation* allocation = nullptr;
        ASSERT_EQ(allocator.allocate(bufferRequirements(4096), preferDevice(), &allocation), VK_SUCCESS);
        allocations.push_back(allocation);
    }
    EXPECT_EQ(backend.allocations, 1);
    EXPECT_EQ(allocator.statistics().blockCount, 1u);
    EXPECT_EQ(allocator.statistics().allocationCount, 64u);
    // No two allocations overlap.
    std::set<VkDeviceSize> offsets;
    for (Allocation* a : allocations) {
        EXPECT_EQ(a->memory, allocations[0]->memory);
        // The second member of insert's result is false when the offset is already in the set, so
        // two resources placed at the same offset fail here.
        EXPECT_TRUE(offsets.insert(a->offset).second);
    }

    // Saved before the free, because the Allocation must not be read once it has been given back.
    const VkDeviceSize freedOffset = allocations[10]->offset;
    allocator.free(allocations[10]);
    Allocation* again = nullptr;
    ASSERT_EQ(allocator.allocate(bufferRequirements(4096), preferDevice(), &again), VK_SUCCESS);
    // The hole is exactly 4096 bytes, while the unused tail of the block is 768 KiB. Choosing the
    // smallest range that fits therefore gives the old offset back.
    EXPECT_EQ(again->offset, freedOffset) << "best fit takes the hole left by the freed resource";
    // The new pointer replaces the freed one, so the loop below frees every live allocation once
    // and no stale one.
    allocations[10] = again;

    // Freeing everything keeps one empty block for the next allocation.
    for (Allocation* a : allocations) allocator.free(a);
    EXPECT_EQ(allocator.statistics().allocationCount, 0u);
    EXPECT_EQ(allocator.statistics().blockCount, 1u);
    Allocation* reuse = nullptr;
    // The request is 256 KiB. That is under half a block, so it goes to the shared block and not
    // to memory of its own.
    ASSERT_EQ(allocator.allocate(bufferRequirements(64 * 4096), preferDevice(), &reuse), VK_SUCCESS);
    EXPECT_EQ(backend.allocations, 1) << "the kept block serves a request of the freed total";
    allocator.free(reuse);
}

// Three buffers of 300 KiB take 900 KiB of the 1024 KiB block, and a fourth would need 1200. Six
// buffers therefore fill two blocks with three each. A single buffer stays below half a block, so
// none of them gets dedicated memory.
TEST(MemoryAllocatorTest, FullBlockOpensAnotherAndEmptyBlocksAreReleased) {
    FakeBackend backend;
    Allocator allocator(discreteCard(), 1, backend, 1 << 20);
    std::vector<Allocation*> allocations;
    for (int i = 0; i < 6; i++) {
        Allocation* allocation = nullptr;
        ASSERT_EQ(allocator.allocate(bufferRequirements(300 << 10), preferDevice(), &allocation), VK_SUCCESS);
        allocations.push_back(allocation);
    }
    EXPECT_EQ(allocator.statistics().blockCount, 2u);
    // The first and the sixth buffer must lie in different blocks, whichever block the ones
    // between them went to.
    EXPECT_NE(allocations[0]->memory, allocations[5]->memory);
    for (Allocation* a : allocations) allocator.free(a);
    // Both blocks are empty now, but only one is kept as a reserve. The backend's count confirms
    // that the other was really given back and not merely dropped from the statistics.
    EXPECT_EQ(allocator.statistics().blockCount, 1u);
    EXPECT_EQ(backend.memories.size(), 1u);
}

// Places a mix of linear and optimal resources with awkward sizes and alignments, then checks them
// pair by pair. Vulkan forbids a linear and an optimal resource in the same memory from sharing a
// page of bufferImageGranularity bytes, so alignment alone is not enough when the two kinds are
// neighbours.
TEST(MemoryAllocatorTest, OffsetsHonourAlignmentAndGranularity) {
    struct Step {
        ResourceKind kind;
        VkDeviceSize size;
        VkDeviceSize alignment;
    };
    // The kinds alternate in places and repeat in others, so both mixed and equal neighbours
    // occur. Sizes such as 77 and 1 leave the next free byte unaligned.
    const std::vector<Step> steps = {
        {ResourceKind::LINEAR, 100, 4},      {ResourceKind::LINEAR, 24, 256},   {ResourceKind::OPTIMAL, 512, 16},
        {ResourceKind::LINEAR, 8, 8},        {ResourceKind::OPTIMAL, 77, 64},   {ResourceKind::OPTIMAL, 1000, 512},
        {ResourceKind::LINEAR, 3000, 16},    {ResourceKind::LINEAR, 1, 1},      {ResourceKind::OPTIMAL, 4096, 4096},
    };
    // With a granularity of 1 a page is a single byte, and the page rule asks no more than the
    // overlap rule. With 1024 the rule forces real gaps between the kinds.
    for (VkDeviceSize granularity : {VkDeviceSize(1), VkDeviceSize(1024)}) {
        FakeBackend backend;
        Allocator allocator(discreteCard(), granularity, backend, 1 << 20);
        std::vector<std::pair<Allocation*, ResourceKind>> placed;
        for (const Step& step : steps) {
            ResourceRequirements requirements = step.kind == ResourceKind::LINEAR
                                                    ? bufferRequirements(step.size, step.alignment)
                                                    : imageRequirements(step.size, step.alignment);
            Allocation* allocation = nullptr;
            ASSERT_EQ(allocator.allocate(requirements, preferDevice(), &allocation), VK_SUCCESS);
            EXPECT_EQ(allocation->offset % step.alignment, 0u);
            placed.emplace_back(allocation, step.kind);
        }
        for (size_t i = 0; i < placed.size(); i++) {
            // Both orders of a pair are visited, so the page check below looks only at the order
            // in which a lies first.
            for (size_t j = 0; j < placed.size(); j++) {
                if (i == j) continue;
                const Allocation* a = placed[i].first;
                const Allocation* b = placed[j].first;
                // Offsets can be compared only within one memory object.
                if (a->memory != b->memory) continue;
                EXPECT_TRUE(a->offset + a->size <= b->offset || b->offset + b->size <= a->offset) << "overlap";
                if (placed[i].second != placed[j].second && a->offset < b->offset) {
                    // Compares the page of the last byte of a with the page of the first byte of
                    // b. A linear buffer of 100 bytes at offset 0 ends at byte 99 in page 0, so
                    // with a granularity of 1024 an optimal image after it must start at 1024 or
                    // later. Without the minus one, a resource that ends exactly on a page border
                    // would count as reaching into the next page.
                    EXPECT_LT((a->offset + a->size - 1) / granularity, b->offset / granularity)
                        << "linear and optimal resources share a granularity page";
                }
            }
        }
        // Free every other one and place them again: holes are filled under the same rules.
        for (size_t i = 0; i < placed.size(); i += 2) allocator.free(placed[i].first);
        // Indices 0, 2, 4, 6 and 8 were freed, and the odd ones stay where they are. The new
        // resources must respect neighbours on both sides now, not just the one before them.
        for (size_t i = 0; i < placed.size(); i += 2) {
            const Step& step = steps[i];
            ResourceRequirements requirements = step.kind == ResourceKind::LINEAR
                                                    ? bufferRequirements(step.size, step.alignment)
                                                    : imageRequirements(step.size, step.alignment);
            // The new pointer goes into the old slot, so the kind stored beside it still matches.
            ASSERT_EQ(allocator.allocate(requirements, preferDevice(), &placed[i].first), VK_SUCCESS);
            EXPECT_EQ(placed[i].first->offset % step.alignment, 0u);
        }
        for (size_t i = 0; i < placed.size(); i++) {
            for (size_t j = i + 1; j < placed.size(); j++) {
                const Allocation* a = placed[i].first;
                const Allocation* b = placed[j].first;
                if (a->memory != b->memory) continue;
                EXPECT_TRUE(a->offset + a->size <= b->offset || b->offset + b->size <= a->offset) << "overlap";
                if (placed[i].second != placed[j].second) {
                    // Here a pair is visited once, so the two are sorted by offset before the page
                    // check.
                    const Allocation* low = a->offset < b->offset ? a : b;
                    const Allocation* high = a->offset < b->offset ? b : a;
                    EXPECT_LT((low->offset + low->size - 1) / granularity, high->offset / granularity);
                }
            }
        }
        for (auto& [allocation, kind] : placed) allocator.free(allocation);
    }
}

// A resource gets memory of its own when the caller asks for it, when the driver prefers or
// requires it, or when it is larger than half a block. With 1 MiB blocks the border is 524288
// bytes: that size is still shared, and one byte more is not.
TEST(MemoryAllocatorTest, DedicatedMemoryForRequestsLargeAndDriverPreferredResources) {
    struct Case {
        const char* name;
        ResourceRequirements requirements;
        bool committed;
        bool dedicated;
    };
    ResourceRequirements preferred = bufferRequirements(4096);
    preferred.prefersDedicated = true;
    // The handles are made-up values that only have to differ from VK_NULL_HANDLE, since the fake
    // backend stands in for the driver.
    preferred.buffer = reinterpret_cast<VkBuffer>(0x77);
    ResourceRequirements required = imageRequirements(4096);
    required.requiresDedicated = true;
    required.image = reinterpret_cast<VkImage>(0x78);
    ResourceRequirements committed = bufferRequirements(4096);
    committed.buffer = reinterpret_cast<VkBuffer>(0x79);
    const Case cases[] = {
        {"small shared", bufferRequirements(4096), false, false},
        {"half a block still shared", bufferRequirements(512 << 10), false, false},
        {"larger than half a block", bufferRequirements((512 << 10) + 1), false, true},
        {"committed", committed, true, true},
        {"driver prefers", preferred, false, true},
        {"driver requires", required, false, true},
    };
    for (const Case& c : cases) {
        FakeBackend backend;
        Allocator allocator(discreteCard(), 1, backend, 1 << 20);
        AllocationCreateInfo info = preferDevice();
        info.dedicated = c.committed;
        Allocation* allocation = nullptr;
        ASSERT_EQ(allocator.allocate(c.requirements, info, &allocation), VK_SUCCESS) << c.name;
        // An allocation with no block is the sign of dedicated memory.
        EXPECT_EQ(allocation->block == nullptr, c.dedicated) << c.name;
        EXPECT_EQ(allocator.statistics().dedicatedCount, c.dedicated ? 1u : 0u) << c.name;
        // This reference is used only before the free below, which removes the entry when the
        // memory is dedicated.
        const FakeBackend::Memory& memory = backend.memories.at(allocation->memory);
        if (c.dedicated) {
            EXPECT_EQ(allocation->offset, 0u);
            EXPECT_EQ(memory.size, c.requirements.memory.size) << c.name;
            // Dedicated memory can name its resource only if the requirements carry a handle. The
            // row for the large buffer has none, so it gets its own memory without a name.
            EXPECT_EQ(memory.dedicated, c.requirements.buffer != VK_NULL_HANDLE || c.requirements.image != VK_NULL_HANDLE)
                << c.name << ": the resource is named to the driver";
        }
        allocator.free(allocation);
        EXPECT_EQ(allocator.statistics().dedicatedCount, 0u);
        // A shared allocation leaves its empty block behind as a reserve, so the backend is
        // expected to be empty only in the dedicated case.
        if (c.dedicated) {
            EXPECT_EQ(backend.memories.size(), 0u) << c.name << ": dedicated memory goes back at once";
        }
    }
}

// Vulkan does not allow a memory object to be mapped twice at once, so resources in one block must
// share one mapping. Each gets a pointer to the block's start plus its own offset.
TEST(MemoryAllocatorTest, MappingSharesTheBlockMappingAndPointsAtTheOffset) {
    FakeBackend backend;
    Allocator allocator(discreteCard(), 1, backend, 1 << 20);
    Allocation* a = nullptr;
    Allocation* b = nullptr;
    ASSERT_EQ(allocator.allocate(bufferRequirements(256), upload(), &a), VK_SUCCESS);
    ASSERT_EQ(allocator.allocate(bufferRequirements(256), upload(), &b), VK_SUCCESS);
    ASSERT_EQ(a->memory, b->memory);
    void* pa = nullptr;
    void* pb = nullptr;
    ASSERT_EQ(allocator.map(a, &pa), VK_SUCCESS);
    ASSERT_EQ(allocator.map(b, &pb), VK_SUCCESS);
    FakeBackend::Memory& memory = backend.memories.at(a->memory);
    EXPECT_EQ(memory.mapCount, 1);
    EXPECT_EQ(pa, memory.bytes.data() + a->offset);
    EXPECT_EQ(pb, memory.bytes.data() + b->offset);
    allocator.unmap(a);
    EXPECT_EQ(memory.mapCount, 1) << "still mapped for the other allocation";
    allocator.unmap(b);
    EXPECT_EQ(memory.mapCount, 1) << "a shared block stays mapped while it lives";
    EXPECT_EQ(backend.mapCalls, 1) << "mapped once, when the block was made";

    Allocation* deviceOnly = nullptr;
    // The mask 0b0001 permits only type 0, which is device-local and not host-visible.
    ASSERT_EQ(allocator.allocate(bufferRequirements(256, 16, 0b0001), preferDevice(), &deviceOnly), VK_SUCCESS);
    // Starts as a non-null value to show that a failed map clears the output itself.
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(allocator.map(deviceOnly, &none), VK_ERROR_MEMORY_MAP_FAILED);
    EXPECT_EQ(none, nullptr);
    // Freeing a mapped allocation unmaps it first (the fake checks this).
    ASSERT_EQ(allocator.map(a, &pa), VK_SUCCESS);
    allocator.free(a);
    allocator.free(b);
    allocator.free(deviceOnly);
}

// Covers three ways to run out: one type fails, every type fails, and the request exceeds the
// heap.
TEST(MemoryAllocatorTest, FullHeapFallsBackToTheNextQualifyingType) {
    FakeBackend backend;
    backend.failTypes = {0};
    Allocator allocator(discreteCard(), 1, backend, 1 << 20);
    Allocation* allocation = nullptr;
    ASSERT_EQ(allocator.allocate(bufferRequirements(4096), preferDevice(), &allocation), VK_SUCCESS);
    EXPECT_NE(allocation->memoryTypeIndex, 0u);
    allocator.free(allocation);

    FakeBackend full;
    full.failTypes = {0, 1, 2, 3};
    Allocator fullAllocator(discreteCard(), 1, full, 1 << 20);
    // The variable still holds the pointer freed above, so the null check after this call proves
    // that a failure overwrites it.
    EXPECT_EQ(fullAllocator.allocate(bufferRequirements(4096), preferDevice(), &allocation), VK_ERROR_OUT_OF_DEVICE_MEMORY);
    EXPECT_EQ(allocation, nullptr);

    // A resource larger than every heap is refused without asking the driver.
    FakeBackend unused;
    // The only heap is 1 MiB and the request is 2 MiB. The backend count stays 0, because no
    // attempt could succeed.
    Allocator small(makeProperties({{DL, 0}}, {1ull << 20}), 1, unused);
    EXPECT_EQ(small.allocate(bufferRequirements(2ull << 20), preferDevice(), &allocation), VK_ERROR_OUT_OF_DEVICE_MEMORY);
    EXPECT_EQ(unused.allocations, 0);
}

// The pool uses memory type 1, blocks of 64 KiB, at least one block and at most two. A block holds
// two buffers of 32 KiB, so four buffers use up the pool.
TEST(MemoryAllocatorTest, PoolsKeepTheirBlocksAndLimits) {
    FakeBackend backend;
    Allocator allocator(discreteCard(), 1, backend, 1 << 20);
    Pool* pool = nullptr;
    ASSERT_EQ(allocator.createPool(PoolCreateInfo{1, 64 << 10, 1, 2, false}, &pool), VK_SUCCESS);
    EXPECT_EQ(allocator.statistics(pool).blockCount, 1u) << "the minimum block exists from the start";

    AllocationCreateInfo info = upload();
    info.pool = pool;
    std::vector<Allocation*> allocations;
    for (int i = 0; i < 4; i++) {
        Allocation* allocation = nullptr;
        ASSERT_EQ(allocator.allocate(bufferRequirements(32 << 10), info, &allocation), VK_SUCCESS);
        EXPECT_EQ(allocation->memoryTypeIndex, 1u);
        allocations.push_back(allocation);
    }
    EXPECT_EQ(allocator.statistics(pool).blockCount, 2u);
    Allocation* overflow = nullptr;
    EXPECT_EQ(allocator.allocate(bufferRequirements(32 << 10), info, &overflow), VK_ERROR_OUT_OF_DEVICE_MEMORY)
        << "the block limit holds";
    // The pool is still full here, yet the answer is that the feature is missing: the type
    // mismatch is reported in preference to the lack of space.
    EXPECT_EQ(allocator.allocate(bufferRequirements(4096, 16, 0b0001), info, &overflow), VK_ERROR_FEATURE_NOT_PRESENT)
        << "a resource that cannot live in the pool's type";
    for (Allocation* a : allocations) allocator.free(a);
    EXPECT_EQ(allocator.statistics(pool).blockCount, 1u) << "empty blocks above the minimum are released";
    allocator.destroyPool(pool);
    // Nothing was taken from the allocator's general blocks, so without the pool the backend holds
    // no memory. The resources have to be freed before the pool is destroyed.
    EXPECT_TRUE(backend.memories.empty());
}

// The buffers a and b take bytes 0 to 1023 and 1024 to 2047. After a is freed, the 512 bytes of c
// would fit into its hole, but c must still go behind b. Space comes back only when the block has
// no allocation left.
TEST(MemoryAllocatorTest, LinearPoolPlacesAfterTheLastAllocation) {
    FakeBackend backend;
    Allocator allocator(discreteCard(), 1, backend, 1 << 20);
    Pool* pool = nullptr;
    ASSERT_EQ(allocator.createPool(PoolCreateInfo{1, 64 << 10, 0, 0, true}, &pool), VK_SUCCESS);
    AllocationCreateInfo info = upload();
    info.pool = pool;
    Allocation* a = nullptr;
    Allocation* b = nullptr;
    Allocation* c = nullptr;
    ASSERT_EQ(allocator.allocate(bufferRequirements(1024), info, &a), VK_SUCCESS);
    ASSERT_EQ(allocator.allocate(bufferRequirements(1024), info, &b), VK_SUCCESS);
    allocator.free(a);
    ASSERT_EQ(allocator.allocate(bufferRequirements(512), info, &c), VK_SUCCESS);
    EXPECT_GT(c->offset, b->offset) << "a linear pool does not go back into holes";
    allocator.free(b);
    allocator.free(c);
    Allocation* d = nullptr;
    ASSERT_EQ(allocator.allocate(bufferRequirements(1024), info, &d), VK_SUCCESS);
    EXPECT_EQ(d->offset, 0u) << "an emptied block starts over";
    allocator.free(d);
    allocator.destroyPool(pool);
}

TEST(MemoryAllocatorTest, SmallHeapsGetSmallerBlocks) {
    FakeBackend backend;
    // No block size is passed here, so the allocator derives one for each memory type: 64 MiB for
    // type 0 and 32 MiB for type 3.
    Allocator allocator(discreteCard(), 1, backend);
    EXPECT_EQ(allocator.blockSizeForType(0), 64ull << 20);
    EXPECT_EQ(allocator.blockSizeForType(3), 32ull << 20);
}

}  // namespace
}  // namespace tarnel::vkmem
