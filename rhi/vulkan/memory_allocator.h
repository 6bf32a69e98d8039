// Device-memory allocator of the Vulkan back end: chooses memory types for the heap kinds, places
// resources in large shared blocks (honouring alignment and the buffer/image granularity), gives
// large or driver-preferred resources memory of their own, maps a host-visible block once when it
// makes it (it stays mapped while it lives) and own memory on demand.
//
// The allocator does not call Vulkan itself: a MemoryBackend makes and maps the device memory,
// so the placement logic runs without a GPU.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#ifndef VK_NO_PROTOTYPES
#define VK_NO_PROTOTYPES
#endif
#include <vulkan/vulkan_core.h>

namespace tarnel::vkmem {

// Makes, frees and maps device memory.
class MemoryBackend {
public:
    virtual ~MemoryBackend() = default;
    // `dedicatedBuffer`/`dedicatedImage` name the one resource the memory is for, or are null.
    virtual VkResult allocate(uint32_t memoryTypeIndex, VkDeviceSize size, VkBuffer dedicatedBuffer,
                              VkImage dedicatedImage, VkDeviceMemory* memory) = 0;
    virtual void free(VkDeviceMemory memory) = 0;
    virtual VkResult map(VkDeviceMemory memory, void** data) = 0;
    virtual void unmap(VkDeviceMemory memory) = 0;
};

// Memory the CPU touches is always host-coherent.
enum class HostAccess : uint8_t { NONE, SEQUENTIAL_WRITE, RANDOM };

// What a resource needs of its memory.
struct AllocationCreateInfo {
    VkMemoryPropertyFlags requiredFlags = 0;
    VkMemoryPropertyFlags preferredFlags = 0;
    HostAccess hostAccess = HostAccess::NONE;
    bool dedicated = false;
    class Pool* pool = nullptr;
};

// How a resource is laid out in memory; linear and optimal resources must not share a page of
// bufferImageGranularity bytes.
enum class ResourceKind : uint8_t { LINEAR, OPTIMAL };

struct ResourceRequirements {
    VkMemoryRequirements memory = {};
    ResourceKind kind = ResourceKind::LINEAR;
    bool prefersDedicated = false;
    bool requiresDedicated = false;
    VkBuffer buffer = VK_NULL_HANDLE;  // the resource the memory is for (for dedicated memory)
    VkImage image = VK_NULL_HANDLE;
};

class Block;

struct Allocation {
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkDeviceSize offset = 0;
    VkDeviceSize size = 0;
    uint32_t memoryTypeIndex = 0;
    Block* block = nullptr;  // null for dedicated memory
    class Pool* pool = nullptr;
    void* mappedData = nullptr;  // the dedicated memory's mapping
    uint32_t mapCount = 0;
};

struct PoolCreateInfo {
    uint32_t memoryTypeIndex = 0;
    VkDeviceSize blockSize = 0;  // 0 = the allocator's block size for that type
    uint32_t minBlockCount = 0;
    uint32_t maxBlockCount = 0;  // 0 = no limit
    bool linear = false;         // place every allocation after the last one of a block
};

struct AllocatorStatistics {
    uint32_t blockCount = 0;
    uint32_t dedicatedCount = 0;
    uint32_t allocationCount = 0;
    VkDeviceSize blockBytes = 0;
};

class Allocator {
public:
    // `preferredBlockSize` 0 picks 64 MiB (an eighth of the heap for heaps of 1 GiB or less).
    Allocator(const VkPhysicalDeviceMemoryProperties& memoryProperties, VkDeviceSize bufferImageGranularity,
              MemoryBackend& backend, VkDeviceSize preferredBlockSize = 0);
    ~Allocator();
    Allocator(const Allocator&) = delete;
    Allocator& operator=(const Allocator&) = delete;

    // The best memory type among `memoryTypeBits` for the request: it has every required flag, and
    // as few missing preferred and unwanted flags as possible (earlier types win ties).
    // VK_ERROR_FEATURE_NOT_PRESENT when no type qualifies.
    VkResult findMemoryTypeIndex(uint32_t memoryTypeBits, const AllocationCreateInfo& info,
                                 uint32_t* memoryTypeIndex) const;

    VkResult allocate(const ResourceRequirements& requirements, const AllocationCreateInfo& info,
                      Allocation** allocation);
    void free(Allocation* allocation);
    VkResult map(Allocation* allocation, void** data);
    void unmap(Allocation* allocation);
    // Runs `bind` (a buffer or image bind to the allocation's memory and offset) under the
    // allocator's lock: a block's memory is shared by its allocations, and the driver requires
    // its binds and maps never to overlap.
    VkResult bind(const Allocation* allocation, const std::function<VkResult(VkDeviceMemory, VkDeviceSize)>& bind);

    VkResult createPool(const PoolCreateInfo& info, Pool** pool);
    void destroyPool(Pool* pool);

    const VkPhysicalDeviceMemoryProperties& memoryProperties() const { return memoryProperties_; }
    VkDeviceSize blockSizeForType(uint32_t memoryTypeIndex) const;
    AllocatorStatistics statistics() const;
    AllocatorStatistics statistics(const Pool* pool) const;

private:
    struct BlockList;
    VkResult allocateFromList(BlockList& list, const ResourceRequirements& requirements, Allocation** allocation);
    VkResult allocateDedicated(uint32_t memoryTypeIndex, const ResourceRequirements& requirements,
                               Allocation** allocation);
    VkResult createBlock(BlockList& list, VkDeviceSize minimumSize, Block** block);
    void releaseEmptyBlocks(BlockList& list);
    VkDeviceSize heapSizeOfType(uint32_t memoryTypeIndex) const;

    VkPhysicalDeviceMemoryProperties memoryProperties_;
    VkDeviceSize granularity_;
    MemoryBackend& backend_;
    VkDeviceSize preferredBlockSize_;
    std::vector<std::unique_ptr<BlockList>> defaultLists_;
    std::vector<std::unique_ptr<Pool>> pools_;
    uint32_t dedicatedCount_ = 0;
    uint32_t allocationCount_ = 0;
    mutable std::mutex mutex_;

    friend class Pool;
};

}  // namespace tarnel::vkmem
