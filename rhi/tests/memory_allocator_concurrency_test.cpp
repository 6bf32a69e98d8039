/*
 * Runs one allocator from four threads at a time over a fake backend that has no locking of its
 * own. The first test mixes resource kinds and access modes and checks that nothing is left
 * allocated; the second keeps one block in use and checks that the backend maps it a single time.
 * Results are compared after the threads are joined.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "fake_memory.h"

namespace tarnel::vkmem {
namespace {

using namespace test;

TEST(MemoryAllocatorTest, ThreadsAllocateAndFreeAtOnce) {
    FakeBackend backend;
    Allocator allocator(discreteCard(), 256, backend, 1 << 20);
    constexpr int Threads = 4;
    constexpr int Rounds = 300;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < Threads; t++) {
        // t is captured by value because the loop changes it while earlier threads run.
        threads.emplace_back([&, t] {
            std::vector<Allocation*> mine;
            for (int i = 0; i < Rounds; i++) {
                Allocation* allocation = nullptr;
                // Adding t shifts the pattern, so threads request images in different rounds:
                // thread 0 in rounds 0, 3, 6 and thread 1 in 2, 5, 8.
                ResourceRequirements requirements = (i + t) % 3 == 0 ? imageRequirements(4096 + 64 * i, 256)
                                                                     : bufferRequirements(512 + 16 * i, 64);
                if (allocator.allocate(requirements, (i % 2) ? upload() : preferDevice(), &allocation) != VK_SUCCESS) {
                    failures++;
                    continue;
                }
                // Odd rounds used upload(), which asks for host access; the even ones did not and
                // are not mapped.
                if (i % 2) {
                    void* data = nullptr;
                    if (allocator.map(allocation, &data) == VK_SUCCESS) {
                        std::memset(data, t, 16);
                        allocator.unmap(allocation);
                    }
                }
                mine.push_back(allocation);
                // Frees the oldest allocation every fourth round, so holes open up while others
                // allocate. If none fail, 75 are freed here and 225 remain for the loop below.
                if (i % 4 == 3) {
                    allocator.free(mine.front());
                    mine.erase(mine.begin());
                }
            }
            for (Allocation* allocation : mine) allocator.free(allocation);
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(allocator.statistics().allocationCount, 0u);
    EXPECT_EQ(allocator.statistics().dedicatedCount, 0u);
}

// Threads map, write and unmap their allocations in one shared upload block while others place
// and free resources in it: the block is mapped once, when it is made, and never again.
TEST(MemoryAllocatorTest, SharedBlocksAreMappedOnceWhateverTheThreads) {
    FakeBackend backend;
    Allocator allocator(discreteCard(), 256, backend, 1 << 20);
    // Stays allocated throughout, so the block never becomes empty, and its memory handle
    // identifies the block for the threads.
    Allocation* first = nullptr;
    ASSERT_EQ(allocator.allocate(bufferRequirements(256), upload(), &first), VK_SUCCESS);
    ASSERT_EQ(backend.mapCalls, 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; i++) {
                Allocation* allocation = nullptr;
                // Sizes run from 256 to 368 bytes and each thread holds one allocation at a time,
                // so little of the block is in use. A failed ASSERT ends only this thread's
                // lambda.
                ASSERT_EQ(allocator.allocate(bufferRequirements(256 + 16 * (i % 8)), upload(), &allocation), VK_SUCCESS);
                EXPECT_EQ(allocation->memory, first->memory);
                void* data = nullptr;
                ASSERT_EQ(allocator.map(allocation, &data), VK_SUCCESS);
                std::memset(data, t, 16);
                allocator.unmap(allocation);
                allocator.free(allocation);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(backend.mapCalls, 1);
    // Still 1 after 800 rounds of map and unmap: the allocator's unmap must not reach the backend
    // while the block lives.
    EXPECT_EQ(backend.memories.at(first->memory).mapCount, 1);
    allocator.free(first);
}

}  // namespace
}  // namespace tarnel::vkmem
