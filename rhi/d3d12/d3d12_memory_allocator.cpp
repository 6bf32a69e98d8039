/*
 * Turns resource requests into Direct3D 12 resources, either committed with a heap of their own or
 * placed in heap blocks owned by a pool. A pool places resources once createPool has given it a
 * state; until then its resources are committed with its heap properties. Block bookkeeping and
 * the heap list share that state and its mutex, and a block's index is also its heap's index, so
 * both lists grow together. Each placed allocation shares ownership of the state and returns its
 * range when destroyed.
 */
#include "rhi/d3d12/d3d12_memory_allocator.h"

#include <algorithm>
#include <new>

namespace tarnel::d3d12mem {

namespace {

// The kinds of resource a heap may hold on every device (resource heap tier 1 keeps them apart).
enum Kind : uint32_t { Buffers = 0, Textures = 1, TargetTextures = 2 };

// Buffers are told by dimension before flags are looked at; a texture with either the
// render-target or the depth-stencil flag counts as a target texture.
uint32_t kindOf(const D3D12_RESOURCE_DESC &desc) {
    if (desc.Dimension == D3D12_RESOURCE_DIMENSION_BUFFER) return Buffers;
    const D3D12_RESOURCE_FLAGS targets = D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET | D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL;
    return (desc.Flags & targets) != 0 ? TargetTextures : Textures;
}

D3D12_HEAP_FLAGS kindFlags(uint32_t kind) {
    switch (kind) {
    case Buffers: return D3D12_HEAP_FLAG_ALLOW_ONLY_BUFFERS;
    case Textures: return D3D12_HEAP_FLAG_ALLOW_ONLY_NON_RT_DS_TEXTURES;
    default: return D3D12_HEAP_FLAG_ALLOW_ONLY_RT_DS_TEXTURES;
    }
}

} // namespace

// Zero until createPool has run. The lock is needed because createResource and ~Allocation change
// the blocks from whichever thread they run on.
uint32_t Pool::blockCount() const {
    if (state == nullptr) return 0;
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->blocks.blockCount();
}

uint32_t Pool::allocationCount() const {
    if (state == nullptr) return 0;
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->blocks.allocationCount();
}

// The resource reference goes before the range, so the range is not offered for reuse while this
// object still holds the resource. The lock ends inside the body, before the `pool` member is
// destroyed; that member may be the last owner of the mutex. Committed allocations have no pool
// and skip this step.
Allocation::~Allocation() {
    releaseCom(resource);
    if (pool != nullptr) {
        std::lock_guard<std::mutex> lock(pool->mutex);
        pool->blocks.release(placement);
    }
}

// The adapter is checked but not kept. The device is stored without taking a reference, so it must
// outlive the allocator.
HRESULT Allocator::create(ID3D12Device *device, IDXGIAdapter *adapter, std::unique_ptr<Allocator> &out) {
    out.reset();
    if (device == nullptr || adapter == nullptr) return E_INVALIDARG;
    out.reset(new (std::nothrow) Allocator(device));
    return out != nullptr ? S_OK : E_OUTOFMEMORY;
}

D3D12_HEAP_PROPERTIES Allocator::heapProperties(D3D12_HEAP_TYPE type) const {
    if (type == D3D12HeapTypeGpuUpload) {
        // Memory the GPU reads at full speed that the CPU writes through: the device's own
        // description of an upload heap's CPU access over video memory.
        D3D12_HEAP_PROPERTIES properties = customHeapProperties(device_, D3D12_HEAP_TYPE_UPLOAD);
        // Direct3D 12 accepts an explicit CPU page property and memory pool only with the custom
        // type.
        properties.Type = D3D12_HEAP_TYPE_CUSTOM;
        return properties;
    }
    D3D12_HEAP_PROPERTIES properties{};
    properties.Type = type;
    // The built-in heap types require both of these to be unknown.
    properties.CPUPageProperty = D3D12_CPU_PAGE_PROPERTY_UNKNOWN;
    properties.MemoryPoolPreference = D3D12_MEMORY_POOL_UNKNOWN;
    properties.CreationNodeMask = 1;
    properties.VisibleNodeMask = 1;
    return properties;
}

HRESULT Allocator::createHeap(const Pool &pool, const PoolBlocks::BlockShape &shape, ID3D12Heap **heap) const {
    D3D12_HEAP_DESC desc{};
    desc.SizeInBytes = shape.size;
    desc.Properties = pool.heapProperties;
    desc.Alignment = shape.alignment;
    // A buffers-only pool's own flags; otherwise the kind the block holds.
    desc.Flags = pool.heapFlags != D3D12_HEAP_FLAG_NONE ? pool.heapFlags : kindFlags(shape.kind);
    return device_->CreateHeap(&desc, __uuidof(ID3D12Heap), reinterpret_cast<void **>(heap));
}

// If a heap fails, resetting the state releases those already made through ~PoolState: with a
// minimum of 3 and a failure on the third, the first two go. No lock is taken, as the new state
// has no allocations yet.
HRESULT Allocator::createPool(Pool &pool) const {
    pool.state = std::make_shared<PoolState>(BlockSize, pool.linear, pool.minBlockCount, pool.maxBlockCount);
    const PoolBlocks::BlockShape shape{BlockSize, D3D12_DEFAULT_RESOURCE_PLACEMENT_ALIGNMENT, Buffers};
    for (uint32_t i = 0; i < pool.minBlockCount; i++) {
        ID3D12Heap *heap = nullptr;
        const HRESULT res = createHeap(pool, shape, &heap);
        if (FAILED(res)) {
            pool.state.reset();
            return res;
        }
        pool.state->heaps.push_back(heap);
        pool.state->blocks.addEmptyBlock(shape);
    }
    return S_OK;
}

HRESULT Allocator::createResource(const AllocationDesc &allocation, const D3D12_RESOURCE_DESC &desc,
                                  D3D12_RESOURCE_STATES initialState, const D3D12_CLEAR_VALUE *clearValue,
                                  Allocation **out, ID3D12Resource **resource) const {
    *out = nullptr;
    *resource = nullptr;
    const Pool *pool = allocation.pool;
    // With a pool given, its heap properties win over `heapType`, even for a committed resource.
    D3D12_HEAP_PROPERTIES properties = pool != nullptr ? pool->heapProperties : heapProperties(allocation.heapType);
    ID3D12Resource *created = nullptr;
    // Made before the resource, so that running out of memory here leaves no resource to undo.
    auto record = std::make_unique<Allocation>();
    if (pool != nullptr && pool->state != nullptr && !allocation.committed) {
        // Placed in one of the pool's blocks.
        const D3D12_RESOURCE_ALLOCATION_INFO info = allocationInfo(device_, desc);
        // This size is how Direct3D 12 reports a description it cannot accept.
        if (info.SizeInBytes == UINT64_MAX) return E_INVALIDARG;
        const uint64_t alignment = std::max<uint64_t>(info.Alignment, D3D12_DEFAULT_RESOURCE_PLACEMENT_ALIGNMENT);
        const uint32_t kind = kindOf(desc);
        PoolState &state = *pool->state;
        // Held until the resource is placed, so no other thread can alter the blocks or the heap
        // list in between.
        std::lock_guard<std::mutex> lock(state.mutex);
        std::optional<PoolBlocks::BlockShape> shape;
        // Without a placement, `shape` describes the block to add, or is empty when no more may be
        // added.
        std::optional<PoolBlocks::Placement> placement = state.blocks.place(info.SizeInBytes, alignment, kind, shape);
        if (!placement) {
            if (!shape) return E_OUTOFMEMORY;  // the pool's maximum block count is reached
            ID3D12Heap *heap = nullptr;
            const HRESULT res = createHeap(*pool, *shape, &heap);
            if (FAILED(res)) return res;
            // Recorded only once the heap exists, and together with addBlock, to keep the indices
            // matched.
            state.heaps.push_back(heap);
            placement = state.blocks.addBlock(*shape, info.SizeInBytes);
        }
        const HRESULT res = device_->CreatePlacedResource(state.heaps[placement->block], placement->offset, &desc,
                                                          initialState, clearValue, __uuidof(ID3D12Resource),
                                                          reinterpret_cast<void **>(&created));
        if (FAILED(res)) {
            // Gives back the range but keeps a newly made heap in the pool. `record->pool` is
            // still null, so the record's destructor does not release the range a second time.
            state.blocks.release(*placement);
            return res;
        }
        record->pool = pool->state;
        record->placement = *placement;
    } else {
        // A committed resource's own heap needs no flags.
        const HRESULT res = device_->CreateCommittedResource(&properties, D3D12_HEAP_FLAG_NONE, &desc, initialState,
                                                             clearValue, __uuidof(ID3D12Resource),
                                                             reinterpret_cast<void **>(&created));
        if (FAILED(res)) return res;
    }
    record->resource = created;
    record->heapProperties = properties;
    // The creation reference belongs to the allocation; this second one is the caller's.
    created->AddRef();
    *out = record.release();
    *resource = created;
    return S_OK;
}

} // namespace tarnel::d3d12mem
