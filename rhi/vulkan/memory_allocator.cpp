/*
 * Hands out device memory by cutting large blocks into segments, or by giving a resource memory of
 * its own. allocate() ranks the memory types, then searches the blocks of that type's list, makes
 * a new block if none fits, and goes to the next type when both sharing and dedicated memory fail.
 * free() returns the segment to its block and may release blocks left empty. Pools use the same
 * block code with one fixed type and their own limits. The public methods that touch lists or
 * counters hold mutex_, and the private helpers rely on the caller holding it.
 */
#include "rhi/vulkan/memory_allocator.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <limits>

namespace tarnel::vkmem {

namespace {

// Used when the constructor receives a preferred block size of 0.
constexpr VkDeviceSize DefaultBlockSize = 64ull << 20;
// Heaps up to this size get blocks of at most about an eighth of the heap, so that a few blocks do
// not use it up.
constexpr VkDeviceSize SmallHeapLimit = 1ull << 30;

// Division instead of bit masks makes this work for alignments that are not powers of two.
// Alignments 0 and 1 leave the value alone. For example 100 aligned to 64 gives 163 / 64 * 64 =
// 128.
VkDeviceSize alignUp(VkDeviceSize value, VkDeviceSize alignment) {
    return alignment <= 1 ? value : (value + alignment - 1) / alignment * alignment;
}

// What a stretch of a block holds. LINEAR and OPTIMAL are kept apart because Vulkan forbids them
// to share a page of bufferImageGranularity bytes.
enum class SegmentKind : uint8_t { FREE, LINEAR, OPTIMAL };

// Every resource kind other than OPTIMAL counts as linear.
SegmentKind segmentKind(ResourceKind kind) {
    return kind == ResourceKind::OPTIMAL ? SegmentKind::OPTIMAL : SegmentKind::LINEAR;
}

// Free space conflicts with nothing, and neither do two resources of the same kind.
bool conflicts(SegmentKind a, SegmentKind b) {
    return a != SegmentKind::FREE && b != SegmentKind::FREE && a != b;
}

}  // namespace

// One device-memory block cut into segments that cover it without gaps, in offset order.
class Block {
public:
    // A byte range of the block, either free or holding exactly one resource.
    struct Segment {
        VkDeviceSize offset;
        VkDeviceSize size;
        SegmentKind kind;
    };

    // The block does not free this handle in a destructor; the Allocator must do so before it
    // drops the block.
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkDeviceSize size = 0;
    // Address of the block's first byte, or null if the memory is not host-visible or could not be
    // mapped.
    void* mappedData = nullptr;
    // Counts the allocations that are mapped at present, not the calls to map().
    uint32_t mapCount = 0;
    // Equals the number of segments that are not free; at 0 the block may be given back.
    uint32_t allocationCount = 0;
    // Sorted by offset, never empty, and without two free neighbours, since release() merges them.
    // The binary search in release() and the neighbour checks in fitInSegment() depend on this.
    std::vector<Segment> segments;

    Block(VkDeviceMemory blockMemory, VkDeviceSize blockSize) : memory(blockMemory), size(blockSize) {
        segments.push_back({0, blockSize, SegmentKind::FREE});
    }

    // The offset at which `size` bytes of `kind` fit into free segment `index`, or false.
    bool fitInSegment(size_t index, VkDeviceSize allocSize, VkDeviceSize alignment, SegmentKind kind,
                      VkDeviceSize granularity, VkDeviceSize* placedOffset) const {
        // The caller must have checked that this segment is free.
        const Segment& segment = segments[index];
        VkDeviceSize offset = alignUp(segment.offset, alignment);
        // If the resource before is of the other kind and its last byte lies on the page where
        // this one would start, the start moves to the next page. With granularity 1024, a
        // neighbour ending at 1500 and an offset of 1536 both touch page 1, so the offset becomes
        // 2048. One neighbour on each side is enough: the segment beside a free one is occupied,
        // and was itself placed clear of conflicting resources beyond it.
        if (granularity > 1 && index > 0) {
            const Segment& previous = segments[index - 1];
            if (conflicts(previous.kind, kind) &&
                (previous.offset + previous.size - 1) / granularity == offset / granularity) {
                offset = alignUp(offset, granularity);
            }
        }
        // The end is exclusive. The second test below catches a sum that wraps around.
        const VkDeviceSize end = offset + allocSize;
        if (end > segment.offset + segment.size || end < offset) return false;
        if (granularity > 1 && index + 1 < segments.size()) {
            const Segment& next = segments[index + 1];
            // A conflict with the following resource is a refusal, because moving the start
            // forward would only bring the end closer to it.
            if (conflicts(next.kind, kind) && (end - 1) / granularity == next.offset / granularity) return false;
        }
        *placedOffset = offset;
        return true;
    }

    // Best fit over every free segment, or only the last segment for linear placement.
    bool find(VkDeviceSize allocSize, VkDeviceSize alignment, SegmentKind kind, VkDeviceSize granularity,
              bool linear, size_t* segmentIndex, VkDeviceSize* offset) const {
        // The smallest free segment that fits wins, which leaves large ones whole for large
        // requests. On equal sizes the lower offset stays.
        bool found = false;
        VkDeviceSize bestSize = std::numeric_limits<VkDeviceSize>::max();
        // Linear placement looks at the tail alone, so space freed in the middle is not used again
        // until the segments after it are freed and merge with the tail.
        const size_t first = linear ? segments.size() - 1 : 0;
        for (size_t i = first; i < segments.size(); i++) {
            // A cheap filter by size. A segment that passes can still be refused once alignment
            // and granularity have moved the start.
            if (segments[i].kind != SegmentKind::FREE || segments[i].size < allocSize || segments[i].size >= bestSize)
                continue;
            VkDeviceSize placed;
            if (fitInSegment(i, allocSize, alignment, kind, granularity, &placed)) {
                found = true;
                bestSize = segments[i].size;
                *segmentIndex = i;
                *offset = placed;
            }
        }
        return found;
    }

    // Splits a free segment around the new resource; index and offset must come from a find() on
    // the unchanged list. Taking 100 bytes at 256 from a free range of 0 to 1000 leaves 0 to 256
    // free, 256 to 356 used and 356 to 1000 free.
    void take(size_t index, VkDeviceSize offset, VkDeviceSize allocSize, SegmentKind kind) {
        // A copy, because the element is erased below while its bounds are still needed.
        const Segment free = segments[index];
        std::vector<Segment> parts;
        // Bytes skipped for alignment remain a free segment, so a later small request can use them
        // and no gap appears.
        if (offset > free.offset) parts.push_back({free.offset, offset - free.offset, SegmentKind::FREE});
        parts.push_back({offset, allocSize, kind});
        const VkDeviceSize end = offset + allocSize;
        if (end < free.offset + free.size) parts.push_back({end, free.offset + free.size - end, SegmentKind::FREE});
        segments.erase(segments.begin() + static_cast<std::ptrdiff_t>(index));
        segments.insert(segments.begin() + static_cast<std::ptrdiff_t>(index), parts.begin(), parts.end());
        allocationCount++;
    }

    // The offset alone identifies the allocation, as each segment starts at a different one.
    void release(VkDeviceSize offset) {
        auto it = std::lower_bound(segments.begin(), segments.end(), offset,
                                   [](const Segment& s, VkDeviceSize o) { return s.offset < o; });
        assert(it != segments.end() && it->offset == offset && it->kind != SegmentKind::FREE);
        it->kind = SegmentKind::FREE;
        allocationCount--;
        // Merge with the following segment first, then with the one before, so that a resource
        // between two free ranges ends up in a single free segment.
        if (it + 1 != segments.end() && (it + 1)->kind == SegmentKind::FREE) {
            it->size += (it + 1)->size;
            // Erasing invalidates iterators from that point on, so the position is recovered from
            // the returned one, stepped back by one.
            it = segments.erase(it + 1) - 1;
        }
        if (it != segments.begin() && (it - 1)->kind == SegmentKind::FREE) {
            (it - 1)->size += it->size;
            segments.erase(it);
        }
    }
};

// The blocks of one memory type with the rules for growing and shrinking them. A maxBlockCount of
// 0 means no limit. The blockSize is a target: a larger request raises it, and outside pools a
// failing driver lowers it.
struct Allocator::BlockList {
    uint32_t memoryTypeIndex = 0;
    VkDeviceSize blockSize = 0;
    uint32_t minBlockCount = 0;
    uint32_t maxBlockCount = 0;
    bool linear = false;
    bool isPool = false;
    // Blocks are held by pointer so that their addresses stay valid when the vector grows or
    // shrinks; each shared Allocation keeps a raw pointer to its block.
    std::vector<std::unique_ptr<Block>> blocks;
};

// A block list set apart for its user. The Allocator owns it through pools_, and callers hold a
// plain pointer until destroyPool().
class Pool {
public:
    Allocator::BlockList list;
};

// Only prepares empty lists; the first device memory is requested by an allocation or a pool with
// a minimum block count.
Allocator::Allocator(const VkPhysicalDeviceMemoryProperties& memoryProperties, VkDeviceSize bufferImageGranularity,
                     MemoryBackend& backend, VkDeviceSize preferredBlockSize)
    : memoryProperties_(memoryProperties),
      granularity_(std::max<VkDeviceSize>(bufferImageGranularity, 1)),
      backend_(backend),
      preferredBlockSize_(preferredBlockSize != 0 ? preferredBlockSize : DefaultBlockSize) {
    // One list per memory type, in type order, so that defaultLists_ can be indexed by memory
    // type.
    for (uint32_t i = 0; i < memoryProperties_.memoryTypeCount; i++) {
        auto list = std::make_unique<BlockList>();
        list->memoryTypeIndex = i;
        list->blockSize = blockSizeForType(i);
        defaultLists_.push_back(std::move(list));
    }
}

// Returns the blocks of pools and default lists, even if allocations still point into them.
// Dedicated memory is in neither list, and Allocation objects are deleted only by free(), so
// callers have to free their allocations first.
Allocator::~Allocator() {
    for (auto& pool : pools_) {
        for (auto& block : pool->list.blocks) {
            if (block->mappedData != nullptr) backend_.unmap(block->memory);
            backend_.free(block->memory);
        }
    }
    for (auto& list : defaultLists_) {
        for (auto& block : list->blocks) {
            if (block->mappedData != nullptr) backend_.unmap(block->memory);
            backend_.free(block->memory);
        }
    }
}

// A 256 MiB heap gets 32 MiB blocks, and a heap above 1 GiB gets the preferred size. On a small
// heap the preferred size still acts as the upper bound.
VkDeviceSize Allocator::blockSizeForType(uint32_t memoryTypeIndex) const {
    const VkDeviceSize heapSize =
        memoryProperties_.memoryHeaps[memoryProperties_.memoryTypes[memoryTypeIndex].heapIndex].size;
    if (heapSize <= SmallHeapLimit) return std::min(preferredBlockSize_, alignUp(heapSize / 8, 32));
    return preferredBlockSize_;
}

// Filters the types by the allowed bits and required flags, then picks the one with the lowest
// cost. If none qualifies, the output is left untouched and VK_ERROR_FEATURE_NOT_PRESENT is
// returned.
VkResult Allocator::findMemoryTypeIndex(uint32_t memoryTypeBits, const AllocationCreateInfo& info,
                                        uint32_t* memoryTypeIndex) const {
    VkMemoryPropertyFlags required = info.requiredFlags;
    VkMemoryPropertyFlags preferred = info.preferredFlags;
    VkMemoryPropertyFlags unwanted = 0;
    switch (info.hostAccess) {
    // Host access always gets coherent memory, so that mapped writes and reads need no flushes.
    case HostAccess::SEQUENTIAL_WRITE:
        required |= VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
        // Sequential writes gain nothing from cached memory, so uncached types are favoured,
        // though a cached one remains acceptable.
        unwanted |= VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
        // Device-local host-visible memory is often scarce, so it counts against a type unless the
        // caller asked for it.
        if ((required & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT) == 0 && (preferred & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT) == 0)
            unwanted |= VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
        break;
    case HostAccess::RANDOM:
        required |= VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
        // Reads from uncached memory are slow, so a cached type is favoured, but coherence stays
        // the hard requirement.
        preferred |= VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
        if ((required & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT) == 0 && (preferred & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT) == 0)
            unwanted |= VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
        break;
    case HostAccess::NONE:
        // Keeps resources the host does not touch out of memory that is both device-local and
        // host-visible when a purely device-local type exists.
        if ((preferred & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT) != 0) unwanted |= VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
        break;
    }
    // Memory the back end never asks for.
    unwanted |= VK_MEMORY_PROPERTY_PROTECTED_BIT | VK_MEMORY_PROPERTY_LAZILY_ALLOCATED_BIT;
    preferred &= ~required;

    int bestCost = std::numeric_limits<int>::max();
    for (uint32_t i = 0; i < memoryProperties_.memoryTypeCount; i++) {
        if ((memoryTypeBits & (1u << i)) == 0) continue;
        const VkMemoryPropertyFlags flags = memoryProperties_.memoryTypes[i].propertyFlags;
        if ((flags & required) != required) continue;
        // These types are skipped outright instead of merely costing more, unless the caller
        // requires one of the flags.
        if ((flags & (VK_MEMORY_PROPERTY_PROTECTED_BIT | VK_MEMORY_PROPERTY_LAZILY_ALLOCATED_BIT)) != 0 &&
            (required & flags & (VK_MEMORY_PROPERTY_PROTECTED_BIT | VK_MEMORY_PROPERTY_LAZILY_ALLOCATED_BIT)) == 0)
            continue;
        // One point for each preferred flag the type lacks and each unwanted flag it has. For
        // sequential writes with no other wishes, a visible and coherent type costs 0, and one
        // that is also cached or device-local costs 1. On a tie the lower index stays.
        const int cost = std::popcount(preferred & ~flags) + std::popcount(unwanted & flags);
        if (cost < bestCost) {
            bestCost = cost;
            *memoryTypeIndex = i;
        }
    }
    return bestCost == std::numeric_limits<int>::max() ? VK_ERROR_FEATURE_NOT_PRESENT : VK_SUCCESS;
}

VkDeviceSize Allocator::heapSizeOfType(uint32_t memoryTypeIndex) const {
    return memoryProperties_.memoryHeaps[memoryProperties_.memoryTypes[memoryTypeIndex].heapIndex].size;
}

// Adds a block of at least minimumSize bytes to the list and returns a pointer that the list keeps
// owning.
VkResult Allocator::createBlock(BlockList& list, VkDeviceSize minimumSize, Block** block) {
    if (list.maxBlockCount != 0 && list.blocks.size() >= list.maxBlockCount) return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    // The driver is never asked for more than its heap holds.
    if (minimumSize > heapSizeOfType(list.memoryTypeIndex)) return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    // A smaller block is better than none when the heap is nearly full.
    VkDeviceSize size = std::min(std::max(list.blockSize, minimumSize), heapSizeOfType(list.memoryTypeIndex));
    VkResult result = VK_ERROR_OUT_OF_DEVICE_MEMORY;
    // Any failure leads to a retry at half the size, up to three tries in all. With 64 MiB blocks
    // and a request of 10 MiB the tries are 64, 32 and 16 MiB; with a request of 20 MiB they stop
    // after 32, since 16 would be too small.
    for (int attempt = 0; attempt < 3; attempt++) {
        VkDeviceMemory memory = VK_NULL_HANDLE;
        // No buffer or image is named, because the block will be shared by several resources.
        result = backend_.allocate(list.memoryTypeIndex, size, VK_NULL_HANDLE, VK_NULL_HANDLE, &memory);
        if (result == VK_SUCCESS) {
            auto made = std::make_unique<Block>(memory, size);
            // A host-visible block is mapped once, here, before any resource is bound to it, and
            // stays mapped while it lives: mapping a shared block later would meet other threads'
            // binds and maps of the same memory, which Vulkan has the caller synchronise.
            const VkMemoryPropertyFlags flags = memoryProperties_.memoryTypes[list.memoryTypeIndex].propertyFlags;
            // A failed mapping does not fail the block: the pointer stays null and map() tries
            // again when the memory is needed.
            if ((flags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) != 0 &&
                backend_.map(memory, &made->mappedData) != VK_SUCCESS) {
                made->mappedData = nullptr;
            }
            list.blocks.push_back(std::move(made));
            *block = list.blocks.back().get();
            return VK_SUCCESS;
        }
        // Pool blocks are not shrunk.
        if (list.isPool || size / 2 < minimumSize) break;
        size /= 2;
    }
    return result;
}

// Takes the first block with room, in list order; the best fit applies only within that block.
VkResult Allocator::allocateFromList(BlockList& list, const ResourceRequirements& requirements,
                                     Allocation** allocation) {
    const VkDeviceSize size = requirements.memory.size;
    const VkDeviceSize alignment = std::max<VkDeviceSize>(requirements.memory.alignment, 1);
    const SegmentKind kind = segmentKind(requirements.kind);
    Block* target = nullptr;
    size_t segmentIndex = 0;
    VkDeviceSize offset = 0;
    for (auto& block : list.blocks) {
        if (block->find(size, alignment, kind, granularity_, list.linear, &segmentIndex, &offset)) {
            target = block.get();
            break;
        }
    }
    if (target == nullptr) {
        VkResult result = createBlock(list, size, &target);
        if (result != VK_SUCCESS) return result;
        if (!target->find(size, alignment, kind, granularity_, list.linear, &segmentIndex, &offset))
            return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    // The index and offset are still valid here because the lock is held from the search to this
    // point.
    target->take(segmentIndex, offset, size, kind);
    auto* result = new Allocation();
    result->memory = target->memory;
    result->offset = offset;
    result->size = size;
    result->memoryTypeIndex = list.memoryTypeIndex;
    // A set block pointer marks a shared allocation. free(), map() and unmap() treat a null one as
    // dedicated memory.
    result->block = target;
    *allocation = result;
    return VK_SUCCESS;
}

// Requests exactly the resource's size and passes its buffer or image on to the back end. The
// block pointer is left unset, which is how the other methods recognise this case.
VkResult Allocator::allocateDedicated(uint32_t memoryTypeIndex, const ResourceRequirements& requirements,
                                      Allocation** allocation) {
    if (requirements.memory.size > heapSizeOfType(memoryTypeIndex)) return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkResult result = backend_.allocate(memoryTypeIndex, requirements.memory.size, requirements.buffer,
                                        requirements.image, &memory);
    if (result != VK_SUCCESS) return result;
    auto* dedicated = new Allocation();
    dedicated->memory = memory;
    dedicated->size = requirements.memory.size;
    dedicated->memoryTypeIndex = memoryTypeIndex;
    dedicatedCount_++;
    *allocation = dedicated;
    return VK_SUCCESS;
}

// On failure the output is null. On success the caller owns the Allocation and gives it back
// through free().
VkResult Allocator::allocate(const ResourceRequirements& requirements, const AllocationCreateInfo& info,
                             Allocation** allocation) {
    *allocation = nullptr;
    std::lock_guard lock(mutex_);
    if (info.pool != nullptr) {
        BlockList& list = info.pool->list;
        // A pool has a single memory type, so there is no other type to fall back to.
        if ((requirements.memory.memoryTypeBits & (1u << list.memoryTypeIndex)) == 0)
            return VK_ERROR_FEATURE_NOT_PRESENT;
        // Pool memory comes from shared blocks, so a resource that insists on its own memory is
        // refused. A mere preference for dedicated memory is ignored here.
        if (requirements.requiresDedicated) return VK_ERROR_FEATURE_NOT_PRESENT;
        VkResult result = allocateFromList(list, requirements, allocation);
        if (result == VK_SUCCESS) {
            (*allocation)->pool = info.pool;
            allocationCount_++;
        }
        return result;
    }

    // Try every qualifying type, best first, so that a full heap falls back to the next one.
    uint32_t typeBits = requirements.memory.memoryTypeBits;
    // Returned if no type qualifies at all; otherwise the caller sees the error of the last type
    // tried.
    VkResult result = VK_ERROR_FEATURE_NOT_PRESENT;
    uint32_t typeIndex = 0;
    while (findMemoryTypeIndex(typeBits, info, &typeIndex) == VK_SUCCESS) {
        BlockList& list = *defaultLists_[typeIndex];
        // A resource larger than half a block would leave much of it unusable, so it gets its own
        // memory. With 64 MiB blocks, 32 MiB is still shared and one byte more is not.
        const bool dedicated = info.dedicated || requirements.requiresDedicated || requirements.prefersDedicated ||
                               requirements.memory.size > list.blockSize / 2;
        if (dedicated) {
            result = allocateDedicated(typeIndex, requirements, allocation);
        } else {
            result = allocateFromList(list, requirements, allocation);
            // When no block has room and no new one can be made, a request for just this size may
            // still succeed.
            if (result != VK_SUCCESS) result = allocateDedicated(typeIndex, requirements, allocation);
        }
        if (result == VK_SUCCESS) {
            allocationCount_++;
            return VK_SUCCESS;
        }
        // Removing the failed type makes the next search return the next best one, and ends the
        // loop once no bits are left.
        typeBits &= ~(1u << typeIndex);
    }
    return result;
}

void Allocator::releaseEmptyBlocks(BlockList& list) {
    // Keep one empty block (or a pool's minimum) so that a free followed by an allocation of the
    // same size does not go back to the driver.
    size_t empty = 0;
    // Walking backwards lets a block be erased without shifting the indices still to be visited.
    for (size_t i = list.blocks.size(); i-- > 0;) {
        Block& block = *list.blocks[i];
        if (block.allocationCount != 0) continue;
        empty++;
        // The pool test reads the current block count, which drops with each erase: three empty
        // blocks with a minimum of 1 lose two and keep one. In a default list the empty block with
        // the highest index is the one kept.
        const bool keep = list.isPool ? list.blocks.size() <= list.minBlockCount : empty == 1;
        if (keep) continue;
        if (block.mappedData != nullptr) backend_.unmap(block.memory);
        backend_.free(block.memory);
        list.blocks.erase(list.blocks.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

// Accepts null and an allocation that is still mapped. The Allocation is deleted, so the pointer
// must not be used afterwards.
void Allocator::free(Allocation* allocation) {
    if (allocation == nullptr) return;
    std::lock_guard lock(mutex_);
    allocationCount_--;
    if (allocation->block == nullptr) {
        if (allocation->mappedData != nullptr) backend_.unmap(allocation->memory);
        backend_.free(allocation->memory);
        dedicatedCount_--;
    } else {
        // The list is found through the pool pointer, so a pool has to outlive the allocations
        // made from it.
        BlockList& list =
            allocation->pool != nullptr ? allocation->pool->list : *defaultLists_[allocation->memoryTypeIndex];
        Block* block = allocation->block;
        // The block counts a mapped allocation once, however often it was mapped, so a single
        // decrement settles it.
        if (allocation->mapCount > 0) {
            block->mapCount--;
        }
        block->release(allocation->offset);
        if (block->allocationCount == 0) releaseEmptyBlocks(list);
    }
    delete allocation;
}

// Calls nest: each successful map() needs its own unmap(). On failure the output is null and the
// count is unchanged.
VkResult Allocator::map(Allocation* allocation, void** data) {
    *data = nullptr;
    std::lock_guard lock(mutex_);
    const VkMemoryPropertyFlags flags = memoryProperties_.memoryTypes[allocation->memoryTypeIndex].propertyFlags;
    if ((flags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) == 0) return VK_ERROR_MEMORY_MAP_FAILED;
    // Dedicated memory is mapped on first use and shares that one mapping among nested calls.
    if (allocation->block == nullptr) {
        if (allocation->mappedData == nullptr) {
            VkResult result = backend_.map(allocation->memory, &allocation->mappedData);
            if (result != VK_SUCCESS) return result;
        }
        allocation->mapCount++;
        *data = allocation->mappedData;
        return VK_SUCCESS;
    }
    Block* block = allocation->block;
    // Reached only if mapping failed when the block was created.
    if (block->mappedData == nullptr) {
        VkResult result = backend_.map(block->memory, &block->mappedData);
        if (result != VK_SUCCESS) return result;
    }
    // Only the first of several nested maps raises the block's count. The address returned is the
    // block's base plus this allocation's offset.
    if (allocation->mapCount++ == 0) block->mapCount++;
    *data = static_cast<uint8_t*>(block->mappedData) + allocation->offset;
    return VK_SUCCESS;
}

// Runs the callback with the memory and offset while mutex_ is held, so that binds to one shared
// block cannot overlap each other or a mapping made in map().
VkResult Allocator::bind(const Allocation* allocation,
                         const std::function<VkResult(VkDeviceMemory, VkDeviceSize)>& bind) {
    std::lock_guard lock(mutex_);
    return bind(allocation->memory, allocation->offset);
}

// A call without a matching map() does nothing. Dedicated memory is really unmapped with the last
// call, and its pointer is cleared so that the next map() maps it anew.
void Allocator::unmap(Allocation* allocation) {
    std::lock_guard lock(mutex_);
    if (allocation->mapCount == 0) return;
    if (--allocation->mapCount > 0) return;
    if (allocation->block == nullptr) {
        backend_.unmap(allocation->memory);
        allocation->mappedData = nullptr;
        return;
    }
    // A block stays mapped until it is freed.
    allocation->block->mapCount--;
}

// Makes a pool with its minimum number of blocks already allocated, or none at all: the pool joins
// pools_ only once every block exists.
VkResult Allocator::createPool(const PoolCreateInfo& info, Pool** pool) {
    *pool = nullptr;
    if (info.memoryTypeIndex >= memoryProperties_.memoryTypeCount) return VK_ERROR_FEATURE_NOT_PRESENT;
    // A maximum of 0 means no limit, so it is not compared with the minimum.
    if (info.maxBlockCount != 0 && info.minBlockCount > info.maxBlockCount) return VK_ERROR_INITIALIZATION_FAILED;
    std::lock_guard lock(mutex_);
    auto created = std::make_unique<Pool>();
    BlockList& list = created->list;
    list.memoryTypeIndex = info.memoryTypeIndex;
    list.blockSize = info.blockSize != 0 ? info.blockSize : blockSizeForType(info.memoryTypeIndex);
    list.minBlockCount = info.minBlockCount;
    list.maxBlockCount = info.maxBlockCount;
    list.linear = info.linear;
    list.isPool = true;
    for (uint32_t i = 0; i < info.minBlockCount; i++) {
        Block* block = nullptr;
        // The block size is passed as the minimum too, so a size larger than the heap fails
        // instead of being cut down.
        VkResult result = createBlock(list, list.blockSize, &block);
        if (result != VK_SUCCESS) {
            for (auto& made : list.blocks) backend_.free(made->memory);
            return result;
        }
    }
    *pool = created.get();
    pools_.push_back(std::move(created));
    return VK_SUCCESS;
}

// Null and pointers that are not in pools_ are ignored. Allocations from the pool must be freed
// beforehand, since free() reads the pool and its blocks.
void Allocator::destroyPool(Pool* pool) {
    if (pool == nullptr) return;
    std::lock_guard lock(mutex_);
    auto it = std::find_if(pools_.begin(), pools_.end(), [pool](const auto& p) { return p.get() == pool; });
    if (it == pools_.end()) return;
    for (auto& block : pool->list.blocks) {
        if (block->mappedData != nullptr) backend_.unmap(block->memory);
        backend_.free(block->memory);
    }
    // Erasing the owning pointer deletes the Pool, so this has to follow the loop that reads its
    // blocks.
    pools_.erase(it);
}

// Block figures cover the default lists and the pools. Dedicated memory appears in dedicatedCount
// but not in blockBytes, while allocationCount includes both kinds.
AllocatorStatistics Allocator::statistics() const {
    std::lock_guard lock(mutex_);
    AllocatorStatistics stats;
    for (const auto& list : defaultLists_) {
        stats.blockCount += static_cast<uint32_t>(list->blocks.size());
        for (const auto& block : list->blocks) stats.blockBytes += block->size;
    }
    for (const auto& pool : pools_) {
        stats.blockCount += static_cast<uint32_t>(pool->list.blocks.size());
        for (const auto& block : pool->list.blocks) stats.blockBytes += block->size;
    }
    stats.dedicatedCount = dedicatedCount_;
    stats.allocationCount = allocationCount_;
    return stats;
}

// Figures for one pool, which must not be null. The allocations are summed from its blocks because
// allocationCount_ covers the whole allocator.
AllocatorStatistics Allocator::statistics(const Pool* pool) const {
    std::lock_guard lock(mutex_);
    AllocatorStatistics stats;
    stats.blockCount = static_cast<uint32_t>(pool->list.blocks.size());
    for (const auto& block : pool->list.blocks) {
        stats.blockBytes += block->size;
        stats.allocationCount += block->allocationCount;
    }
    return stats;
}

}  // namespace tarnel::vkmem
