#include "rhi/d3d12/d3d12_memory_allocator.h"

namespace tarnel::d3d12mem {

D3D12_HEAP_PROPERTIES Allocator::heapProperties(D3D12_HEAP_TYPE type) const {
    if (type == D3D12HeapTypeGpuUpload) {
        // Memory the GPU reads at full speed that the CPU writes through: the device's own
        // description of an upload heap's CPU access over video memory.
        D3D12_HEAP_PROPERTIES properties = customHeapProperties(device_, D3D12_HEAP_TYPE_UPLOAD);
        properties.Type = D3D12_HEAP_TYPE_CUSTOM;
        return properties;
    }
    D3D12_HEAP_PROPERTIES properties{};
    properties.Type = type;
    properties.CPUPageProperty = D3D12_CPU_PAGE_PROPERTY_UNKNOWN;
    properties.MemoryPoolPreference = D3D12_MEMORY_POOL_UNKNOWN;
    properties.CreationNodeMask = 1;
    properties.VisibleNodeMask = 1;
    return properties;
}

HRESULT Allocator::createResource(const AllocationDesc &allocation, const D3D12_RESOURCE_DESC &desc,
                                  D3D12_RESOURCE_STATES initialState, const D3D12_CLEAR_VALUE *clearValue,
                                  Allocation **out, ID3D12Resource **resource) const {
    *out = nullptr;
    *resource = nullptr;
    D3D12_HEAP_PROPERTIES properties =
        allocation.pool != nullptr ? allocation.pool->heapProperties : heapProperties(allocation.heapType);
    // A pool's heap flags describe what it holds; a committed resource's own heap needs none.
    const D3D12_HEAP_FLAGS flags = D3D12_HEAP_FLAG_NONE;
    ID3D12Resource *created = nullptr;
    const HRESULT res = device_->CreateCommittedResource(&properties, flags, &desc, initialState, clearValue,
                                                         __uuidof(ID3D12Resource),
                                                         reinterpret_cast<void **>(&created));
    if (FAILED(res)) {
        return res;
    }
    auto *record = new Allocation;
    record->resource = created;
    record->heapProperties = properties;
    created->AddRef();
    *out = record;
    *resource = created;
    return S_OK;
}

} // namespace tarnel::d3d12mem
