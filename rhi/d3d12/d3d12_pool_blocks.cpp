/*
 * Tracks which byte ranges of each block are taken, using one offset-ordered map per block that
 * the search, the recording and the release all share. A caller asks place first; if that returns
 * a shape instead of a place, it makes the block and calls addBlock, which puts the waiting
 * allocation at offset 0. Blocks are only appended, so a Placement's block index stays valid and
 * an emptied block is used again.
 */
#include "rhi/d3d12/d3d12_pool_blocks.h"

namespace tarnel::d3d12mem {

namespace {

// Works only for powers of two: 100 at alignment 64 gives 128.
uint64_t alignUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }

} // namespace

PoolBlocks::PoolBlocks(uint64_t blockSize, bool linear, uint32_t minBlockCount, uint32_t maxBlockCount)
    : blockSize_(blockSize), linear_(linear), minBlockCount_(minBlockCount), maxBlockCount_(maxBlockCount) {}

std::optional<uint64_t> PoolBlocks::fit(const Block &block, uint64_t size, uint64_t alignment) const {
    if (linear_) {
        // After the last live allocation, never in a gap before it.
        const uint64_t top = block.live.empty() ? 0 : block.live.rbegin()->first + block.live.rbegin()->second;
        const uint64_t offset = alignUp(top, alignment);
        if (offset <= block.shape.size && size <= block.shape.size - offset) return offset;
        return std::nullopt;
    }
    // Walks the gaps in offset order. With live ranges 0 to 100 and 256 to 320, 50 bytes at
    // alignment 64 go to 128.
    uint64_t start = 0;
    for (const auto &[offset, length] : block.live) {
        const uint64_t candidate = alignUp(start, alignment);
        if (candidate <= offset && size <= offset - candidate) return candidate;
        start = offset + length;
    }
    const uint64_t candidate = alignUp(start, alignment);
    // Comparing the offset first keeps the subtraction from wrapping below zero.
    if (candidate <= block.shape.size && size <= block.shape.size - candidate) return candidate;
    return std::nullopt;
}

std::optional<PoolBlocks::Placement> PoolBlocks::place(uint64_t size, uint64_t alignment, uint32_t kind,
                                                       std::optional<BlockShape> &newBlock) {
    newBlock.reset();
    for (uint32_t i = 0; i < blocks.size(); i++) {
        const Block &block = blocks[i];
        // Offsets count from the block's start, so they are only as aligned as the block itself.
        if (block.shape.kind != kind || block.shape.alignment < alignment) continue;
        if (std::optional<uint64_t> offset = fit(block, size, alignment)) {
            blocks[i].live.emplace(*offset, size);
            return Placement{i, *offset, size};
        }
    }
    if (maxBlockCount_ != 0 && blocks.size() >= maxBlockCount_) return std::nullopt;
    newBlock = BlockShape{size > blockSize_ ? alignUp(size, alignment) : blockSize_, alignment, kind};
    return std::nullopt;
}

PoolBlocks::Placement PoolBlocks::addBlock(const BlockShape &shape, uint64_t size) {
    blocks.push_back({shape, {{0, size}}});
    return Placement{uint32_t(blocks.size() - 1), 0, size};
}

void PoolBlocks::addEmptyBlock(const BlockShape &shape) { blocks.push_back({shape, {}}); }

void PoolBlocks::release(const Placement &placement) {
    if (placement.block < blocks.size()) blocks[placement.block].live.erase(placement.offset);
}

uint32_t PoolBlocks::allocationCount() const {
    size_t count = 0;
    for (const Block &block : blocks) count += block.live.size();
    return uint32_t(count);
}

} // namespace tarnel::d3d12mem
