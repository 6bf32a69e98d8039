// Where a memory pool of the Direct3D 12 back end places its resources: blocks of one size (a
// larger resource gets a block of its own size), each holding one kind of resource at one
// alignment, filled first-fit or, with the linear algorithm, each allocation after the last live
// one of a block; the pool's minimum blocks exist from the start and its maximum is never passed.
// Pure bookkeeping: the memory allocator makes the heaps.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace tarnel::d3d12mem {

class PoolBlocks {
public:
    // One allocation: the block it lies in and its range there.
    struct Placement {
        uint32_t block = 0;
        uint64_t offset = 0;
        uint64_t size = 0;
    };
    // What a new block must be made as (the heap the allocator creates for it).
    struct BlockShape {
        uint64_t size = 0;
        uint64_t alignment = 0;
        uint32_t kind = 0;
    };

    // `blockSize` for every block not made for one larger resource; `maxBlockCount` 0 is no limit.
    PoolBlocks(uint64_t blockSize, bool linear, uint32_t minBlockCount, uint32_t maxBlockCount);

    // The place for `size` bytes at `alignment` (a power of two) among the blocks of that kind and
    // at least that alignment. When none has room, `newBlock` says what block to make, and
    // addBlock then gives the place in it; none at all (nullopt and no shape) when the maximum
    // block count is reached.
    std::optional<Placement> place(uint64_t size, uint64_t alignment, uint32_t kind, std::optional<BlockShape> &newBlock);
    // Records a block made in the shape place asked for and places the allocation in it.
    Placement addBlock(const BlockShape &shape, uint64_t size);
    // Records one of the pool's minimum blocks, made empty at the start.
    void addEmptyBlock(const BlockShape &shape);
    void release(const Placement &placement);

    uint32_t blockCount() const { return uint32_t(blocks.size()); }
    uint32_t allocationCount() const;
    uint64_t blockSize() const { return blockSize_; }
    uint32_t minBlockCount() const { return minBlockCount_; }

private:
    struct Block {
        BlockShape shape;
        std::map<uint64_t, uint64_t> live;  // offset -> size
    };
    std::optional<uint64_t> fit(const Block &block, uint64_t size, uint64_t alignment) const;

    std::vector<Block> blocks;
    uint64_t blockSize_;
    bool linear_;
    uint32_t minBlockCount_;
    uint32_t maxBlockCount_;
};

} // namespace tarnel::d3d12mem
