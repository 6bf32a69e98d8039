// The Windows side of the Direct3D 12 back end: the API headers, the calls whose MinGW form takes
// an out pointer for a returned record, and text conversion to and from UTF-16.
#pragma once

#include <string>

#include <windows.h>
#include <d3d12.h>
#include <dxgi1_6.h>
// The interface identifiers of the DirectX headers (MinGW knows only its own interfaces).
#include <dxguids.h>

#include "rhi/d3d12/d3d12_headers.h"

namespace tarnel {

std::string Utf16ToUtf8(const std::wstring &text);
std::wstring Utf8ToUtf16(const std::string &text);

// Releases a COM object and clears the pointer.
template <typename T> void releaseCom(T *&object) {
    if (object != nullptr) {
        object->Release();
        object = nullptr;
    }
}

#if defined(_MSC_VER)
inline D3D12_CPU_DESCRIPTOR_HANDLE cpuHeapStart(ID3D12DescriptorHeap *heap) {
    return heap->GetCPUDescriptorHandleForHeapStart();
}
inline D3D12_GPU_DESCRIPTOR_HANDLE gpuHeapStart(ID3D12DescriptorHeap *heap) {
    return heap->GetGPUDescriptorHandleForHeapStart();
}
inline D3D12_RESOURCE_DESC resourceDesc(ID3D12Resource *resource) { return resource->GetDesc(); }
inline D3D12_HEAP_PROPERTIES customHeapProperties(ID3D12Device *device, D3D12_HEAP_TYPE type) {
    return device->GetCustomHeapProperties(0, type);
}
inline D3D12_RESOURCE_ALLOCATION_INFO allocationInfo(ID3D12Device *device, const D3D12_RESOURCE_DESC &desc) {
    return device->GetResourceAllocationInfo(0, 1, &desc);
}
#else
inline D3D12_CPU_DESCRIPTOR_HANDLE cpuHeapStart(ID3D12DescriptorHeap *heap) {
    D3D12_CPU_DESCRIPTOR_HANDLE handle{};
    heap->GetCPUDescriptorHandleForHeapStart(&handle);
    return handle;
}
inline D3D12_GPU_DESCRIPTOR_HANDLE gpuHeapStart(ID3D12DescriptorHeap *heap) {
    D3D12_GPU_DESCRIPTOR_HANDLE handle{};
    heap->GetGPUDescriptorHandleForHeapStart(&handle);
    return handle;
}
inline D3D12_RESOURCE_DESC resourceDesc(ID3D12Resource *resource) {
    D3D12_RESOURCE_DESC desc{};
    resource->GetDesc(&desc);
    return desc;
}
inline D3D12_HEAP_PROPERTIES customHeapProperties(ID3D12Device *device, D3D12_HEAP_TYPE type) {
    D3D12_HEAP_PROPERTIES properties{};
    device->GetCustomHeapProperties(&properties, 0, type);
    return properties;
}
inline D3D12_RESOURCE_ALLOCATION_INFO allocationInfo(ID3D12Device *device, const D3D12_RESOURCE_DESC &desc) {
    D3D12_RESOURCE_ALLOCATION_INFO info{};
    device->GetResourceAllocationInfo(&info, 0, 1, &desc);
    return info;
}
#endif

} // namespace tarnel
