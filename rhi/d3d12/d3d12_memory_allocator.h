// The back end's resource memory: a resource outside a pool (or asked to be committed) is a
// committed resource on the heap its type asks for (a custom heap for GPU upload); a pool places
// its resources in heaps of its own (blocks, see d3d12_pool_blocks.h) with its heap properties
// and flags, its placement algorithm and its block limits.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "rhi/d3d12/d3d12_com.h"
#include "rhi/d3d12/d3d12_pool_blocks.h"

namespace tarnel::d3d12mem {

// A pool's blocks and their heaps, shared with its allocations so that no heap goes before the
// resources placed in it.
struct PoolState {
    std::mutex mutex;
    PoolBlocks blocks;
    std::vector<ID3D12Heap *> heaps;
    PoolState(uint64_t blockSize, bool linear, uint32_t minBlockCount, uint32_t maxBlockCount)
        : blocks(blockSize, linear, minBlockCount, maxBlockCount) {}
    ~PoolState() {
        for (ID3D12Heap *&heap : heaps) releaseCom(heap);
    }
};

struct Pool {
    D3D12_HEAP_PROPERTIES heapProperties = {};
    D3D12_HEAP_FLAGS heapFlags = D3D12_HEAP_FLAG_NONE;
    bool linear = false;
    uint32_t minBlockCount = 0;
    uint32_t maxBlockCount = 0;
    // Made by Allocator::createPool.
    std::shared_ptr<PoolState> state;

    uint32_t blockCount() const;
    uint32_t allocationCount() const;
};

struct AllocationDesc {
    D3D12_HEAP_TYPE heapType = D3D12_HEAP_TYPE_DEFAULT;
    const Pool *pool = nullptr;
    bool committed = false;
};

// What a resource was placed in; owns a reference to the resource, and its place in a pool.
struct Allocation {
    ID3D12Resource *resource = nullptr;
    D3D12_HEAP_PROPERTIES heapProperties = {};
    std::shared_ptr<PoolState> pool;
    PoolBlocks::Placement placement;
    ~Allocation();
};

class Allocator {
public:
    // Blocks of pools are this large unless one resource needs more (the usual 64 MiB).
    static constexpr uint64_t BlockSize = 64ull << 20;

    explicit Allocator(ID3D12Device *device) : device_(device) {}

    // Makes the allocator of a device on its adapter: E_INVALIDARG without either, E_OUTOFMEMORY
    // when it cannot be allocated; `out` stays null on failure.
    static HRESULT create(ID3D12Device *device, IDXGIAdapter *adapter, std::unique_ptr<Allocator> &out);

    // The heap properties a heap type stands for on this device.
    D3D12_HEAP_PROPERTIES heapProperties(D3D12_HEAP_TYPE type) const;

    // Makes the pool's state and its minimum blocks (buffer heaps).
    HRESULT createPool(Pool &pool) const;

    // Creates the resource and its allocation; the resource returned carries its own reference.
    HRESULT createResource(const AllocationDesc &allocation, const D3D12_RESOURCE_DESC &desc,
                           D3D12_RESOURCE_STATES initialState, const D3D12_CLEAR_VALUE *clearValue,
                           Allocation **out, ID3D12Resource **resource) const;

private:
    HRESULT createHeap(const Pool &pool, const PoolBlocks::BlockShape &shape, ID3D12Heap **heap) const;

    ID3D12Device *device_;
};

} // namespace tarnel::d3d12mem
