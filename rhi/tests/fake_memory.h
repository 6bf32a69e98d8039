// Device memory of host bytes and memory-type tables of typical devices, for allocator tests.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

#include "rhi/vulkan/memory_allocator.h"

namespace tarnel::vkmem::test {

// Device memory of host bytes, so that mapped pointers can be written and checked.
class FakeBackend : public MemoryBackend {
public:
    // The dedicated flag is true when a buffer or image handle came with the request. mapCount is
    // expected to be 0 or 1.
    struct Memory {
        uint32_t type;
        VkDeviceSize size;
        bool dedicated;
        std::vector<uint8_t> bytes;
        int mapCount = 0;
    };

    VkResult allocate(uint32_t memoryTypeIndex, VkDeviceSize size, VkBuffer dedicatedBuffer, VkImage dedicatedImage,
                      VkDeviceMemory* memory) override {
        // Simulates exhausted memory before anything changes: no handle is written and the counter
        // stays put. A size equal to sizeLimit still succeeds.
        if (failTypes.count(memoryTypeIndex) != 0 || size > sizeLimit) return VK_ERROR_OUT_OF_DEVICE_MEMORY;
        // Handles count upwards and are not reused, so one kept after its free is found to be
        // unknown.
        auto handle = reinterpret_cast<VkDeviceMemory>(nextHandle++);
        memories[handle] = Memory{memoryTypeIndex, size, dedicatedBuffer != VK_NULL_HANDLE || dedicatedImage != VK_NULL_HANDLE,
                                  std::vector<uint8_t>(static_cast<size_t>(size))};
        *memory = handle;
        allocations++;
        return VK_SUCCESS;
    }
    void free(VkDeviceMemory memory) override {
        // A failed ASSERT returns from this function, which keeps the indexing below from
        // inserting an entry for an unknown handle.
        ASSERT_EQ(memories.count(memory), 1u);
        EXPECT_EQ(memories[memory].mapCount, 0) << "memory freed while mapped";
        memories.erase(memory);
    }
    VkResult map(VkDeviceMemory memory, void** data) override {
        Memory& m = memories.at(memory);
        EXPECT_EQ(m.mapCount, 0) << "memory mapped twice";
        m.mapCount++;
        mapCalls++;
        *data = m.bytes.data();
        return VK_SUCCESS;
    }
    // An unmap without a map leaves the count at -1, which the next map or free of that memory
    // reports.
    void unmap(VkDeviceMemory memory) override { memories.at(memory).mapCount--; }

    // No lock guards these members, so calls must not overlap; threaded tests depend on the
    // allocator to serialise them.
    std::map<VkDeviceMemory, Memory> memories;
    std::set<uint32_t> failTypes;
    VkDeviceSize sizeLimit = ~0ull;
    uintptr_t nextHandle = 0x1000;
    // Counts successful allocations and does not fall on free; memories.size() gives the live
    // ones.
    int allocations = 0;
    int mapCalls = 0;
};

inline constexpr VkMemoryPropertyFlags DL = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
inline constexpr VkMemoryPropertyFlags HV = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
inline constexpr VkMemoryPropertyFlags HC = VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
inline constexpr VkMemoryPropertyFlags CA = VK_MEMORY_PROPERTY_HOST_CACHED_BIT;

// Position is meaning: a type's place in the list is its memory type index, and its second number
// is a place in the heap list. The lists must fit Vulkan's fixed arrays.
inline VkPhysicalDeviceMemoryProperties makeProperties(std::initializer_list<std::pair<VkMemoryPropertyFlags, uint32_t>> types,
                                                std::initializer_list<VkDeviceSize> heaps) {
    VkPhysicalDeviceMemoryProperties properties = {};
    for (auto [flags, heap] : types) {
        properties.memoryTypes[properties.memoryTypeCount++] = {flags, heap};
    }
    for (VkDeviceSize size : heaps) {
        // Heap flags stay 0, so device-local memory shows only in the type flags.
        properties.memoryHeaps[properties.memoryHeapCount++] = {size, 0};
    }
    return properties;
}

// A discrete card: device-local, host memory (coherent and cached) and a small
// device-local window the CPU can write.
inline VkPhysicalDeviceMemoryProperties discreteCard() {
    // Types 1 and 2 share the 16 GiB heap and differ by the cached flag; type 3 has the 256 MiB
    // heap to itself.
    return makeProperties({{DL, 0}, {HV | HC, 1}, {HV | HC | CA, 1}, {DL | HV | HC, 2}},
                          {8ull << 30, 16ull << 30, 256ull << 20});
}

// A CPU device: one heap, every type host-visible.
inline VkPhysicalDeviceMemoryProperties unifiedDevice() {
    return makeProperties({{DL | HV | HC, 0}, {DL | HV | HC | CA, 0}}, {4ull << 30});
}

// Bit i of typeBits permits memory type i, so 0b10 allows type 1 alone and the default allows
// every type.
inline ResourceRequirements bufferRequirements(VkDeviceSize size, VkDeviceSize alignment = 16, uint32_t typeBits = ~0u) {
    ResourceRequirements requirements;
    requirements.memory = {size, alignment, typeBits};
    requirements.kind = ResourceKind::LINEAR;
    return requirements;
}

inline ResourceRequirements imageRequirements(VkDeviceSize size, VkDeviceSize alignment = 16, uint32_t typeBits = ~0u) {
    ResourceRequirements requirements = bufferRequirements(size, alignment, typeBits);
    // Differs from a buffer only in kind, which lets tests place linear and optimal resources side
    // by side.
    requirements.kind = ResourceKind::OPTIMAL;
    return requirements;
}

inline AllocationCreateInfo preferDevice() { return AllocationCreateInfo{0, DL, HostAccess::NONE}; }
inline AllocationCreateInfo upload() { return AllocationCreateInfo{0, 0, HostAccess::SEQUENTIAL_WRITE}; }
inline AllocationCreateInfo readback() { return AllocationCreateInfo{0, 0, HostAccess::RANDOM}; }
inline AllocationCreateInfo gpuUpload() { return AllocationCreateInfo{DL | HV, 0, HostAccess::SEQUENTIAL_WRITE}; }

}  // namespace tarnel::vkmem::test
