// Descriptor heaps handing out runs of descriptors, descriptor sets over a run of the view heap
// and one of the sampler heap, and framebuffers of render-target and depth-stencil descriptors.
#pragma once

#include <vector>

#include "rhi/d3d12/d3d12_descriptor_runs.h"
#include "rhi/d3d12/d3d12_layouts.h"
#include "rhi/d3d12/d3d12_resources.h"

namespace tarnel {

class D3D12DescriptorHeapAllocator {
public:
    ID3D12DescriptorHeap *heap = nullptr;
    D3D12Device *device = nullptr;
    D3D12_CPU_DESCRIPTOR_HANDLE cpuStart = {};
    D3D12_GPU_DESCRIPTOR_HANDLE gpuStart = {};
    uint32_t incrementSize = 0;
    DescriptorRunAllocator runs;

    D3D12DescriptorHeapAllocator(D3D12Device *device, uint32_t capacity, D3D12_DESCRIPTOR_HEAP_TYPE type);
    ~D3D12DescriptorHeapAllocator();
    D3D12DescriptorHeapAllocator(const D3D12DescriptorHeapAllocator &) = delete;
    D3D12DescriptorHeapAllocator &operator=(const D3D12DescriptorHeapAllocator &) = delete;

    // NoRoom when the heap is missing or full.
    uint32_t allocate(uint32_t count);
    void free(uint32_t offset, uint32_t count);
    D3D12_CPU_DESCRIPTOR_HANDLE cpuHandle(uint32_t index) const;
    D3D12_GPU_DESCRIPTOR_HANDLE gpuHandle(uint32_t index) const;
};

class D3D12DescriptorSet : public RenderDescriptorSet {
public:
    static constexpr uint32_t NoRun = DescriptorRunAllocator::NoRoom;

    D3D12Device *device = nullptr;
    // Offsets are NoRun when the set got no run of that heap.
    uint32_t viewOffset = NoRun;
    uint32_t viewCount = 0;
    uint32_t samplerOffset = NoRun;
    uint32_t samplerCount = 0;
    DescriptorSetLayout layout;

    D3D12DescriptorSet(D3D12Device *device, const RenderDescriptorSetDesc &desc);
    ~D3D12DescriptorSet() override;
    void setBuffer(uint32_t descriptorIndex, const RenderBuffer *buffer, uint64_t bufferSize,
                   const RenderBufferStructuredView *bufferStructuredView,
                   const RenderBufferFormattedView *bufferFormattedView) override;
    void setTexture(uint32_t descriptorIndex, const RenderTexture *texture, RenderTextureLayout textureLayout,
                    const RenderTextureView *textureView) override;
    void setSampler(uint32_t descriptorIndex, const RenderSampler *sampler) override;
    void setAccelerationStructure(uint32_t descriptorIndex,
                                  const RenderAccelerationStructure *accelerationStructure) override;

    bool hasViews() const { return viewCount > 0 && viewOffset != NoRun; }
    bool hasSamplers() const { return samplerCount > 0 && samplerOffset != NoRun; }

private:
    // The CPU handle of descriptor `index` in its heap, or false when the write has no slot.
    bool viewSlot(uint32_t index, D3D12_CPU_DESCRIPTOR_HANDLE &handle, RenderDescriptorRangeType &type) const;
};

class D3D12Framebuffer : public RenderFramebuffer {
public:
    static constexpr uint32_t NoDescriptor = 0xFFFFFFFFu;

    D3D12Device *device = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<const D3D12Texture *> colorTargets;
    const D3D12Texture *depthTarget = nullptr;
    std::vector<D3D12_CPU_DESCRIPTOR_HANDLE> colorHandles;
    std::vector<uint32_t> colorDescriptorIndices;
    D3D12_CPU_DESCRIPTOR_HANDLE depthHandle = {};
    uint32_t depthDescriptorIndex = NoDescriptor;

    D3D12Framebuffer(D3D12Device *device, const RenderFramebufferDesc &desc);
    ~D3D12Framebuffer() override;
    uint32_t getWidth() const override { return width; }
    uint32_t getHeight() const override { return height; }
};

} // namespace tarnel
