// The Direct3D 12 interface (the DXGI factory and its adapters) and device (the chosen adapter's
// device, its memory allocator, descriptor heaps and capabilities).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "rhi/d3d12/d3d12_com.h"
#include "rhi/d3d12/d3d12_interface.h"
#include "rhi/d3d12/d3d12_memory_allocator.h"

namespace tarnel {

// Declarations are enough here because D3D12Device holds these types only through unique_ptr. Its
// constructor and destructor must therefore be defined where the types are complete, as they are
// in the source file.
class D3D12DescriptorHeapAllocator;
class D3D12PipelineLayout;
class D3D12Pool;

// What a device must offer to be taken. The defaults are the back end's requirements; tests on a
// runtime that offers only the first device interface (no pipelines from DXIL) relax them.
struct D3D12DeviceRequirements {
    // When true, an adapter without ID3D12Device8 is rejected. When false, a plain ID3D12Device is
    // accepted, with d3d8 left null and ray tracing off.
    bool requireDevice8 = true;
    // How the device's memory allocator is made (tests give one that fails).
    HRESULT (*createAllocator)(ID3D12Device *, IDXGIAdapter *, std::unique_ptr<d3d12mem::Allocator> &) =
        d3d12mem::Allocator::create;
};

// Owns the DXGI factory and the list of adapter names. A device reads the factory and the
// requirements from here while it is constructed, and keeps a plain pointer back.
class D3D12Interface : public RenderInterface {
public:
    D3D12Interface();
    ~D3D12Interface() override;

    // Returns null when no adapter gave a device or its memory allocator could not be made.
    std::unique_ptr<RenderDevice> createDevice(const std::string &preferredDeviceName) override;
    const std::vector<std::string> &getDeviceNames() const override { return deviceNames; }
    const RenderInterfaceCapabilities &getCapabilities() const override { return capabilities; }

    // Null after construction when the factory could not be created, which CreateD3D12Interface
    // tests. The destructor releases it.
    IDXGIFactory4 *dxgiFactory = nullptr;
    RenderInterfaceCapabilities capabilities;
    // Names are in enumeration order, and equal names are not merged. No device is created to
    // build the list, so a name here does not promise that createDevice will succeed on it.
    std::vector<std::string> deviceNames;
    // Stays false when the factory does not offer IDXGIFactory5 or the tearing query fails.
    bool tearingSupported = false;
    // Read during createDevice, so a change has to be made before that call.
    D3D12DeviceRequirements requirements;
};

// The constructor does all the setup, and a null d3d afterwards means that the object is unusable.
// The owned objects depend on d3d and on the allocator, so release() takes them down in a set
// order.
class D3D12Device : public RenderDevice {
public:
    // The device every call goes through; the same object as `d3d8` unless requirements were relaxed.
    ID3D12Device *d3d = nullptr;
    // A second pointer to the same object without a reference of its own, so it must not be
    // released separately. Null when only the first device interface was available.
    ID3D12Device8 *d3d8 = nullptr;
    // Not owned; release() leaves it alone.
    D3D12Interface *renderInterface = nullptr;
    // Holds the reference obtained from the enumeration and gives it back in release().
    IDXGIAdapter1 *adapter = nullptr;
    std::unique_ptr<d3d12mem::Allocator> allocator;
    // The numeric D3D_SHADER_MODEL value, no higher than 6.0, or 0 when the runtime did not
    // recognise the query.
    uint32_t shaderModel = 0;
    // This layout and the local one below exist only when the device supports ray tracing.
    std::unique_ptr<D3D12PipelineLayout> rtDummyGlobalPipelineLayout;
    std::unique_ptr<D3D12PipelineLayout> rtDummyLocalPipelineLayout;
    std::unique_ptr<D3D12DescriptorHeapAllocator> viewHeapAllocator;
    std::unique_ptr<D3D12DescriptorHeapAllocator> samplerHeapAllocator;
    std::unique_ptr<D3D12DescriptorHeapAllocator> colorTargetHeapAllocator;
    std::unique_ptr<D3D12DescriptorHeapAllocator> depthTargetHeapAllocator;
    // Holds the buffers of the GPU_UPLOAD heap type. Null unless useGpuUploadPool is set.
    std::unique_ptr<D3D12Pool> customUploadPool;
    RenderDeviceCapabilities capabilities;
    RenderDeviceDescription description;
    // Ticks per second as reported by a direct queue. The default of 1 remains when the query
    // fails, which keeps a division by it defined.
    uint64_t timestampFrequency = 1;
    // Set from capabilities.uma before the pool is created.
    bool useGpuUploadPool = false;

    D3D12Device(D3D12Interface *renderInterface, const std::string &preferredDeviceName);
    ~D3D12Device() override;

    std::unique_ptr<RenderDescriptorSet> createDescriptorSet(const RenderDescriptorSetDesc &desc) override;
    std::unique_ptr<RenderShader> createShader(const void *data, uint64_t size, const char *entryPointName,
                                               RenderShaderFormat format) override;
    std::unique_ptr<RenderSampler> createSampler(const RenderSamplerDesc &desc) override;
    std::unique_ptr<RenderPipeline> createComputePipeline(const RenderComputePipelineDesc &desc) override;
    std::unique_ptr<RenderPipeline> createGraphicsPipeline(const RenderGraphicsPipelineDesc &desc) override;
    std::unique_ptr<RenderPipeline> createRaytracingPipeline(const RenderRaytracingPipelineDesc &desc,
                                                             const RenderPipeline *previousPipeline) override;
    std::unique_ptr<RenderCommandQueue> createCommandQueue(RenderCommandListType type) override;
    std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc &desc) override;
    std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc &desc) override;
    std::unique_ptr<RenderAccelerationStructure> createAccelerationStructure(
        const RenderAccelerationStructureDesc &desc) override;
    std::unique_ptr<RenderPool> createPool(const RenderPoolDesc &desc) override;
    std::unique_ptr<RenderPipelineLayout> createPipelineLayout(const RenderPipelineLayoutDesc &desc) override;
    std::unique_ptr<RenderCommandFence> createCommandFence() override;
    std::unique_ptr<RenderCommandSemaphore> createCommandSemaphore() override;
    std::unique_ptr<RenderFramebuffer> createFramebuffer(const RenderFramebufferDesc &desc) override;
    std::unique_ptr<RenderQueryPool> createQueryPool(uint32_t queryCount) override;
    void setBottomLevelASBuildInfo(RenderBottomLevelASBuildInfo &buildInfo, const RenderBottomLevelASMesh *meshes,
                                   uint32_t meshCount, bool preferFastBuild, bool preferFastTrace) override;
    void setTopLevelASBuildInfo(RenderTopLevelASBuildInfo &buildInfo, const RenderTopLevelASInstance *instances,
                                uint32_t instanceCount, bool preferFastBuild, bool preferFastTrace) override;
    void setShaderBindingTableInfo(RenderShaderBindingTableInfo &tableInfo, const RenderShaderBindingGroups &groups,
                                   const RenderPipeline *pipeline, RenderDescriptorSet **descriptorSets,
                                   uint32_t descriptorSetCount) override;
    const RenderDeviceCapabilities &getCapabilities() const override { return capabilities; }
    const RenderDeviceDescription &getDescription() const override { return description; }
    uint32_t getSampleCountsSupported(RenderFormat format) const override;

private:
    void release();
};

} // namespace tarnel
