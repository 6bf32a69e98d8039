// The back end's resource memory: every resource is a committed resource on the heap its type
// asks for (a custom heap for GPU upload); a pool is a record of heap properties and flags.
#pragma once

#include "rhi/d3d12/d3d12_com.h"

namespace tarnel::d3d12mem {

struct Pool {
    D3D12_HEAP_PROPERTIES heapProperties = {};
    D3D12_HEAP_FLAGS heapFlags = D3D12_HEAP_FLAG_NONE;
    bool linear = false;
    uint32_t minBlockCount = 0;
    uint32_t maxBlockCount = 0;
};

struct AllocationDesc {
    D3D12_HEAP_TYPE heapType = D3D12_HEAP_TYPE_DEFAULT;
    const Pool *pool = nullptr;
    bool committed = false;
};

// What a resource was placed in; owns a reference to the resource.
struct Allocation {
    ID3D12Resource *resource = nullptr;
    D3D12_HEAP_PROPERTIES heapProperties = {};
    ~Allocation() { releaseCom(resource); }
};

class Allocator {
public:
    explicit Allocator(ID3D12Device *device) : device_(device) {}

    // The heap properties a heap type stands for on this device.
    D3D12_HEAP_PROPERTIES heapProperties(D3D12_HEAP_TYPE type) const;

    // Creates the resource and its allocation; the resource returned carries its own reference.
    HRESULT createResource(const AllocationDesc &allocation, const D3D12_RESOURCE_DESC &desc,
                           D3D12_RESOURCE_STATES initialState, const D3D12_CLEAR_VALUE *clearValue,
                           Allocation **out, ID3D12Resource **resource) const;

private:
    ID3D12Device *device_;
};

} // namespace tarnel::d3d12mem
