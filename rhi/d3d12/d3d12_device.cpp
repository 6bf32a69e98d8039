// The Direct3D 12 device: the adapter choice, the memory allocator, the four descriptor heaps,
// the capabilities and the factories of every other object.
#include <cstdio>

#include "rhi/d3d12/d3d12_adapters.h"
#include "rhi/d3d12/d3d12_backend.h"
#include "rhi/d3d12/d3d12_translate.h"

namespace tarnel {

namespace {

// Capacities are counts of descriptors, not bytes, and each goes to a heap allocator made in the
// D3D12Device constructor. TargetHeapSize is used twice, for the render-target heap and again for
// the depth-stencil heap.
constexpr uint32_t ViewHeapSize = 65536;
constexpr uint32_t SamplerHeapSize = 1024;
constexpr uint32_t TargetHeapSize = 16384;

// What makeCandidate learned about one adapter. When device8 is set, device is the same pointer
// and the two share one reference, so releasing device releases both.
struct DeviceCandidate {
    ID3D12Device *device = nullptr;
    ID3D12Device8 *device8 = nullptr;
    uint32_t shaderModel = 0;
    bool resolveModes = false;
    bool samplePositions = false;
    bool raytracing = false;
    bool raytracingStateUpdate = false;
    bool uma = false;
};

// Makes the device on an adapter and reads its features; false rejects the adapter.
bool makeCandidate(IDXGIAdapter1 *adapter, const D3D12DeviceRequirements &requirements, DeviceCandidate &out) {
    // The newer interface is tried first. On success its pointer is stored in both fields without
    // an AddRef. The plain ID3D12Device is asked for only when the requirements have been relaxed,
    // and then device8 stays null.
    if (SUCCEEDED(D3D12CreateDevice(adapter, D3D_FEATURE_LEVEL_11_0, __uuidof(ID3D12Device8),
                                    reinterpret_cast<void **>(&out.device8)))) {
        out.device = out.device8;
    } else if (requirements.requireDevice8 ||
               FAILED(D3D12CreateDevice(adapter, D3D_FEATURE_LEVEL_11_0, __uuidof(ID3D12Device),
                                        reinterpret_cast<void **>(&out.device)))) {
        return false;
    }
    // The structure is both input and output: it goes in with the highest model asked about and
    // comes back with what the device supports, so the result never exceeds 6.0.
    D3D12_FEATURE_DATA_SHADER_MODEL shaderModel{D3D_SHADER_MODEL_6_0};
    const HRESULT res = out.device->CheckFeatureSupport(D3D12_FEATURE_SHADER_MODEL, &shaderModel, sizeof(shaderModel));
    // E_INVALIDARG is how a runtime says that it does not know the model asked about. That is
    // recorded below as shader model 0 and the adapter stays in the running; other failures reject
    // it.
    if (FAILED(res) && res != E_INVALIDARG) {
        out.device->Release();
        return false;
    }
    out.shaderModel = SUCCEEDED(res) ? uint32_t(shaderModel.HighestShaderModel) : 0;
    D3D12_FEATURE_DATA_D3D12_OPTIONS2 options2{};
    if (SUCCEEDED(out.device->CheckFeatureSupport(D3D12_FEATURE_D3D12_OPTIONS2, &options2, sizeof(options2)))) {
        // An answer to the query is enough to turn resolveModes on, whatever tier it holds. The
        // tier inside decides samplePositions only.
        out.resolveModes = true;
        out.samplePositions = options2.ProgrammableSamplePositionsTier > D3D12_PROGRAMMABLE_SAMPLE_POSITIONS_TIER_NOT_SUPPORTED;
    }
    D3D12_FEATURE_DATA_D3D12_OPTIONS5 options5{};
    if (SUCCEEDED(out.device->CheckFeatureSupport(D3D12_FEATURE_D3D12_OPTIONS5, &options5, sizeof(options5)))) {
        // Tier 1.0 is enough for ray tracing itself, while state updates need a higher tier. A
        // device at exactly 1.0 ends with raytracing true and raytracingStateUpdate false.
        out.raytracing = options5.RaytracingTier >= D3D12_RAYTRACING_TIER_1_0;
        out.raytracingStateUpdate = options5.RaytracingTier > D3D12_RAYTRACING_TIER_1_0;
    }
    // Ray tracing goes through the newer device interface.
    if (out.device8 == nullptr) {
        out.raytracing = out.raytracingStateUpdate = false;
    }
    D3D12_FEATURE_DATA_ARCHITECTURE1 architecture{};
    // When the query fails uma stays false, and the device is then treated as one with separate
    // video memory.
    if (SUCCEEDED(out.device->CheckFeatureSupport(D3D12_FEATURE_ARCHITECTURE1, &architecture, sizeof(architecture)))) {
        out.uma = architecture.UMA != FALSE;
    }
    return true;
}

} // namespace

// Walks the adapters once, holding the best device found so far, then builds the allocator,
// capabilities, heaps and pools on it. A constructor has no result to return, so failure shows as
// a null d3d, which D3D12Interface::createDevice tests.
D3D12Device::D3D12Device(D3D12Interface *renderInterface, const std::string &preferredDeviceName)
    : renderInterface(renderInterface) {
    IDXGIFactory4 *factory = renderInterface->dxgiFactory;
    std::vector<AdapterRecord> records;
    DeviceCandidate taken;
    // With a null factory the loop does not run at all, and the check for a null d3d after it
    // reports the failure.
    for (UINT i = 0; factory != nullptr; i++) {
        IDXGIAdapter1 *candidateAdapter = nullptr;
        if (factory->EnumAdapters1(i, &candidateAdapter) == DXGI_ERROR_NOT_FOUND) {
            break;
        }
        DXGI_ADAPTER_DESC1 adapterDesc{};
        AdapterRecord record;
        if (FAILED(candidateAdapter->GetDesc1(&adapterDesc))) {
            record.usable = false;
        }
        record.flags = adapterDesc.Flags;
        record.dedicatedVideoMemory = adapterDesc.DedicatedVideoMemory;
        DeviceCandidate candidate;
        // Listing is decided from the flags alone and comes first, so no device is created on an
        // adapter that would not be offered.
        if (record.usable && adapterListed(record)) {
            record.usable = makeCandidate(candidateAdapter, renderInterface->requirements, candidate);
        } else {
            record.usable = false;
        }
        if (record.usable) {
            record.name = Utf16ToUtf8(adapterDesc.Description);
        }
        // Unusable adapters are recorded as well. This keeps positions in records equal to the
        // enumeration index, and the current adapter is always the last entry.
        records.push_back(record);
        // The choice is made again over all adapters seen so far, and this one is taken only if it
        // is the answer. If the answers for three adapters are 0, 0 and 2, the device of adapter 0
        // is held through the second round and replaced in the third.
        const bool take = record.usable && chooseAdapter(records, preferredDeviceName) == int(records.size() - 1);
        if (!take) {
            if (candidate.device != nullptr) candidate.device->Release();
            candidateAdapter->Release();
            continue;
        }
        // The previous choice gives up its references before the pointers are overwritten. The old
        // d3d8 needs no release of its own because it shares the reference of d3d.
        if (d3d != nullptr) d3d->Release();
        if (adapter != nullptr) adapter->Release();
        // The references held by the candidate and by the enumeration pass to the members here,
        // without an AddRef.
        d3d = candidate.device;
        d3d8 = candidate.device8;
        adapter = candidateAdapter;
        // The feature flags are kept past the loop, where the capabilities are filled from them.
        taken = candidate;
        shaderModel = candidate.shaderModel;
        description.name = record.name;
        description.vendor = adapterDesc.VendorId;
        description.dedicatedVideoMemory = adapterDesc.DedicatedVideoMemory;
        LARGE_INTEGER umdVersion{};
        if (SUCCEEDED(adapter->CheckInterfaceSupport(__uuidof(IDXGIDevice), &umdVersion))) {
            description.driverVersion = uint64_t(umdVersion.QuadPart);
        }
        // An exact match with the preferred name ends the search. Without one, or with an empty
        // preference, every remaining adapter is still examined, since a later one may be the
        // better choice.
        if (!preferredDeviceName.empty() && record.name == preferredDeviceName) {
            break;
        }
    }
    // Reached with a null device when there is no factory, no adapter, or none that met the
    // requirements.
    if (d3d == nullptr) {
        std::fprintf(stderr, "Unable to create a D3D12 device with the required features.\n");
        return;
    }

    const HRESULT allocatorResult = renderInterface->requirements.createAllocator(d3d, adapter, allocator);
    if (FAILED(allocatorResult)) {
        reportD3D12Failure("D3D12MA::CreateAllocator", uint32_t(allocatorResult));
        // Clearing d3d here is what turns a failed allocator into a null result from createDevice.
        // The heaps and pools do not exist yet at this point.
        release();
        return;
    }

    // The capabilities mix values fixed for this back end with values probed from the adapter. The
    // probed ones come from taken, apart from preferHDR, which comes from the description.
    capabilities.geometryShader = true;
    capabilities.raytracing = taken.raytracing;
    capabilities.raytracingStateUpdate = taken.raytracingStateUpdate;
    capabilities.sampleLocations = taken.samplePositions;
    capabilities.resolveModes = taken.resolveModes;
    capabilities.programmableSamplePositions = taken.samplePositions;
    capabilities.descriptorIndexing = true;
    capabilities.scalarBlockLayout = true;
    capabilities.bufferDeviceAddress = true;
    capabilities.samplerMirrorClampToEdge = true;
    capabilities.presentWait = true;
    capabilities.displayTiming = false;
    capabilities.maxTextureSize = 16384;
    // The limit is 512 MiB and the comparison is strict, so an adapter reporting exactly 536870912
    // bytes does not prefer HDR.
    capabilities.preferHDR = description.dedicatedVideoMemory > 0x20000000ull;
    capabilities.triangleFan = false;
    capabilities.dynamicDepthBias = false;
    capabilities.uma = taken.uma;
    // Unified memory alone decides this flag, and also useGpuUploadPool and so whether
    // customUploadPool is created.
    capabilities.gpuUploadHeap = taken.uma;
    capabilities.timestampQueries = true;
    useGpuUploadPool = capabilities.uma;

    // These layouts come from default descriptions and differ only in isLocal. Without ray tracing
    // both pointers stay null.
    if (capabilities.raytracing) {
        RenderPipelineLayoutDesc global;
        rtDummyGlobalPipelineLayout = std::make_unique<D3D12PipelineLayout>(this, global);
        RenderPipelineLayoutDesc local;
        local.isLocal = true;
        rtDummyLocalPipelineLayout = std::make_unique<D3D12PipelineLayout>(this, local);
    }

    // Each allocator receives this device, so d3d and the memory allocator are already in place by
    // now.
    viewHeapAllocator =
        std::make_unique<D3D12DescriptorHeapAllocator>(this, ViewHeapSize, D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
    samplerHeapAllocator =
        std::make_unique<D3D12DescriptorHeapAllocator>(this, SamplerHeapSize, D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER);
    colorTargetHeapAllocator =
        std::make_unique<D3D12DescriptorHeapAllocator>(this, TargetHeapSize, D3D12_DESCRIPTOR_HEAP_TYPE_RTV);
    depthTargetHeapAllocator =
        std::make_unique<D3D12DescriptorHeapAllocator>(this, TargetHeapSize, D3D12_DESCRIPTOR_HEAP_TYPE_DSV);

    // On a device without unified memory the pool stays null, and createBuffer then passes a null
    // pool even for GPU_UPLOAD buffers.
    if (useGpuUploadPool) {
        RenderPoolDesc poolDesc;
        poolDesc.heapType = RenderHeapType::GPU_UPLOAD;
        customUploadPool = std::make_unique<D3D12Pool>(this, poolDesc);
    }

    // The timestamp frequency can be read only from a queue, so a temporary one is made for it and
    // destroyed when the constructor ends.
    D3D12CommandQueue queue(this, RenderCommandListType::DIRECT);
    if (queue.d3d != nullptr) {
        UINT64 frequency = 0;
        const HRESULT res = queue.d3d->GetTimestampFrequency(&frequency);
        // On failure timestampFrequency keeps its default of 1 and the device remains usable.
        if (FAILED(res)) {
            std::fprintf(stderr, "GetTimestampFrequency failed with error code 0x%lX. Timestamps will be inaccurate.\n",
                         static_cast<unsigned long>(uint32_t(res)));
        } else {
            timestampFrequency = frequency;
        }
    }
}

D3D12Device::~D3D12Device() { release(); }

// Serves both the destructor and the constructor's failed allocator path, so it has to work on a
// partly built device. The objects made on the device go first, then the memory allocator, then
// the device. Leaving this to the member destructors would be too late, as they run after the
// destructor body has already released d3d.
void D3D12Device::release() {
    viewHeapAllocator.reset();
    samplerHeapAllocator.reset();
    rtDummyGlobalPipelineLayout.reset();
    rtDummyLocalPipelineLayout.reset();
    customUploadPool.reset();
    colorTargetHeapAllocator.reset();
    depthTargetHeapAllocator.reset();
    allocator.reset();
    if (d3d != nullptr) d3d->Release();
    d3d = nullptr;
    // Only cleared, not released: it shared the single reference that d3d has just given up.
    d3d8 = nullptr;
    releaseCom(adapter);
}

// Like the other factories that only call make_unique, this returns a non-null object whatever
// came of its construction. createBuffer and createTexture are the two that turn a failure into
// null.
std::unique_ptr<RenderDescriptorSet> D3D12Device::createDescriptorSet(const RenderDescriptorSetDesc &desc) {
    return std::make_unique<D3D12DescriptorSet>(this, desc);
}

std::unique_ptr<RenderShader> D3D12Device::createShader(const void *data, uint64_t size, const char *entryPointName,
                                                        RenderShaderFormat format) {
    return std::make_unique<D3D12Shader>(this, data, size, entryPointName, format);
}

std::unique_ptr<RenderSampler> D3D12Device::createSampler(const RenderSamplerDesc &desc) {
    return std::make_unique<D3D12Sampler>(this, desc);
}

std::unique_ptr<RenderPipeline> D3D12Device::createComputePipeline(const RenderComputePipelineDesc &desc) {
    return std::make_unique<D3D12ComputePipeline>(this, desc);
}

std::unique_ptr<RenderPipeline> D3D12Device::createGraphicsPipeline(const RenderGraphicsPipelineDesc &desc) {
    return std::make_unique<D3D12GraphicsPipeline>(this, desc);
}

std::unique_ptr<RenderPipeline> D3D12Device::createRaytracingPipeline(const RenderRaytracingPipelineDesc &desc,
                                                                      const RenderPipeline *previousPipeline) {
    return std::make_unique<D3D12RaytracingPipeline>(this, desc, previousPipeline);
}

std::unique_ptr<RenderCommandQueue> D3D12Device::createCommandQueue(RenderCommandListType type) {
    return std::make_unique<D3D12CommandQueue>(this, type);
}

// A buffer or texture whose resource could not be made is no buffer or texture: callers get null,
// never an object that maps to nothing.
std::unique_ptr<RenderBuffer> D3D12Device::createBuffer(const RenderBufferDesc &desc) {
    // Only GPU_UPLOAD buffers are placed in the custom pool. Other heap types pass a null pool.
    D3D12Pool *pool = desc.heapType == RenderHeapType::GPU_UPLOAD ? customUploadPool.get() : nullptr;
    auto buffer = std::make_unique<D3D12Buffer>(this, pool, desc);
    if (buffer->d3d == nullptr) return nullptr;
    return buffer;
}

std::unique_ptr<RenderTexture> D3D12Device::createTexture(const RenderTextureDesc &desc) {
    auto texture = std::make_unique<D3D12Texture>(this, nullptr, desc);
    if (texture->d3d == nullptr) return nullptr;
    return texture;
}

std::unique_ptr<RenderAccelerationStructure> D3D12Device::createAccelerationStructure(
    const RenderAccelerationStructureDesc &desc) {
    return std::make_unique<D3D12AccelerationStructure>(this, desc);
}

std::unique_ptr<RenderPool> D3D12Device::createPool(const RenderPoolDesc &desc) {
    return std::make_unique<D3D12Pool>(this, desc);
}

std::unique_ptr<RenderPipelineLayout> D3D12Device::createPipelineLayout(const RenderPipelineLayoutDesc &desc) {
    return std::make_unique<D3D12PipelineLayout>(this, desc);
}

std::unique_ptr<RenderCommandFence> D3D12Device::createCommandFence() {
    return std::make_unique<D3D12CommandFence>(this);
}

std::unique_ptr<RenderCommandSemaphore> D3D12Device::createCommandSemaphore() {
    return std::make_unique<D3D12CommandSemaphore>(this);
}

std::unique_ptr<RenderFramebuffer> D3D12Device::createFramebuffer(const RenderFramebufferDesc &desc) {
    return std::make_unique<D3D12Framebuffer>(this, desc);
}

std::unique_ptr<RenderQueryPool> D3D12Device::createQueryPool(uint32_t queryCount) {
    return std::make_unique<D3D12QueryPool>(this, queryCount);
}

// The result is a bit mask in which each bit's value is the sample count itself. Support for 1, 2
// and 4 samples gives 7, and adding 8 gives 15.
uint32_t D3D12Device::getSampleCountsSupported(RenderFormat format) const {
    const DXGI_FORMAT dxgi = toDXGI(format);
    // A format with no usable DXGI counterpart reports no sample counts, not even 1, and the
    // device is not asked.
    if (dxgi == DXGI_FORMAT_UNKNOWN || uint32_t(dxgi) == 0xFFFFFFFFu) {
        return 0;
    }
    uint32_t counts = 0;
    for (uint32_t count = 1; count <= 64; count *= 2) {
        D3D12_FEATURE_DATA_MULTISAMPLE_QUALITY_LEVELS levels{};
        levels.Format = dxgi;
        levels.SampleCount = count;
        levels.Flags = D3D12_MULTISAMPLE_QUALITY_LEVELS_FLAG_NONE;
        // Both tests are needed, because the query can succeed and still report zero quality
        // levels, which means that the count is not supported.
        if (SUCCEEDED(d3d->CheckFeatureSupport(D3D12_FEATURE_MULTISAMPLE_QUALITY_LEVELS, &levels, sizeof(levels))) &&
            levels.NumQualityLevels > 0) {
            counts |= count;
        }
    }
    return counts;
}

} // namespace tarnel
