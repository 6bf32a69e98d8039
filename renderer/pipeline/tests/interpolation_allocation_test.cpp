// Counts the heap allocations of the interpolation on the workload thread: after warm-up, a
// workload's build, matching and two display frames (uploads included) allocate nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "renderer/pipeline/tests/fake_device.h"
#include "renderer/pipeline/tests/interpolation_scene.h"

// The replaced operators pair malloc with free; the compiler cannot see that pairing through them.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

thread_local bool counting = false;
thread_local uint64_t allocations = 0;

void *allocate(std::size_t size, std::size_t alignment = 0) {
    if (counting) {
        allocations++;
    }
    if (size == 0) {
        size = 1;
    }
    void *p = nullptr;
    if (alignment > alignof(std::max_align_t)) {
        const std::size_t rounded = (size + alignment - 1) / alignment * alignment;
        p = std::aligned_alloc(alignment, rounded);
    } else {
        p = std::malloc(size);
    }
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

} // namespace

void *operator new(std::size_t size) { return allocate(size); }
void *operator new[](std::size_t size) { return allocate(size); }
void *operator new(std::size_t size, std::align_val_t a) { return allocate(size, static_cast<std::size_t>(a)); }
void *operator new[](std::size_t size, std::align_val_t a) { return allocate(size, static_cast<std::size_t>(a)); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace Zaph {
namespace {

// Runs `workloads` workloads of the scene over the slots in `order`; returns the allocations of
// each workload's build, matching and two display frames.
std::vector<uint64_t> countWorkloads(std::initializer_list<uint32_t> order, int workloads) {
    test::FakeDevice device;
    test::InterpolationDriver driver(&device);
    std::vector<uint64_t> counts;
    counts.reserve(static_cast<size_t>(workloads));
    const std::vector<uint32_t> slots(order);
    for (int i = 0; i < workloads; i++) {
        const uint32_t slot = slots[static_cast<size_t>(i) % slots.size()];
        // The flush's part, not counted: the scene alternates between its second and third step
        // so that every matching blends, wraps and uploads velocities.
        test::buildScene(driver.slots[slot], 1 + i % 2);
        allocations = 0;
        counting = true;
        driver.process(slot);
        driver.display(0.5f, 0.0f);
        driver.display(1.0f, 0.5f);
        counting = false;
        counts.push_back(allocations);
        EXPECT_TRUE(driver.current().interpolated);
        driver.finish();
    }
    return counts;
}

// Workload 0 meets the empty frame the thread starts with, so it matches nothing; the warm-up
// workloads are the first two that are matched against a previous workload.
TEST(InterpolationAllocations, NoneAfterTwoWarmUpWorkloads) {
    // Two slots in turn: the thread's scratch, both frames and both slots are warm.
    const std::vector<uint64_t> counts = countWorkloads({0, 1}, 8);
    EXPECT_GT(counts[1], 0u);
    for (size_t i = 3; i < counts.size(); i++) {
        EXPECT_EQ(counts[i], 0u) << "workload " << i;
    }
}

TEST(InterpolationAllocations, NoneOnceEverySlotOfTheRingWasUsed) {
    // The four-slot ring: each slot's own output lists and draw buffers grow at its first matched
    // use (slot 0's is workload 4).
    const std::vector<uint64_t> counts = countWorkloads({0, 1, 2, 3}, 12);
    for (size_t i = 5; i < counts.size(); i++) {
        EXPECT_EQ(counts[i], 0u) << "workload " << i;
    }
}

} // namespace
} // namespace Zaph
