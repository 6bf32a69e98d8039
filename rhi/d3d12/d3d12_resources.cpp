// Buffers, textures, views, pools, query pools and acceleration structures.
#include <algorithm>
#include <cstring>

#include "rhi/d3d12/d3d12_backend.h"
#include "rhi/d3d12/d3d12_translate.h"

namespace tarnel {

namespace {

// The null check lets setName be called on an object whose resource creation failed.
void setResourceName(ID3D12Resource *resource, const std::string &name) {
    if (resource != nullptr) resource->SetName(Utf8ToUtf16(name).c_str());
}

// The pool is optional: a null one is passed through as a null allocator pool, as D3D12QueryPool
// does for its readback buffer.
d3d12mem::AllocationDesc allocationDesc(RenderHeapType heapType, const D3D12Pool *pool, bool committed) {
    d3d12mem::AllocationDesc allocation;
    allocation.heapType = toHeapType(heapType);
    allocation.pool = pool != nullptr ? pool->d3d.get() : nullptr;
    allocation.committed = committed;
    return allocation;
}

} // namespace

// Constructors report a failed creation but still leave an object behind, so a non-null pointer
// does not prove there is a resource. This check covers both cases.
const D3D12Buffer *usableBuffer(const RenderBuffer *buffer) {
    // The cast is unchecked: the argument must be a D3D12 buffer or null.
    const auto *d3d12Buffer = static_cast<const D3D12Buffer *>(buffer);
    return d3d12Buffer != nullptr && d3d12Buffer->d3d != nullptr ? d3d12Buffer : nullptr;
}

const D3D12Texture *usableTexture(const RenderTexture *texture) {
    const auto *d3d12Texture = static_cast<const D3D12Texture *>(texture);
    return d3d12Texture != nullptr && d3d12Texture->d3d != nullptr ? d3d12Texture : nullptr;
}

// The offset is added in bytes and is not compared with the buffer's size.
D3D12_GPU_VIRTUAL_ADDRESS gpuAddressOf(const RenderBufferReference &reference) {
    const D3D12Buffer *buffer = usableBuffer(reference.ref);
    return buffer != nullptr ? buffer->d3d->GetGPUVirtualAddress() + reference.offset : 0;
}

// Buffer.

D3D12Buffer::D3D12Buffer(D3D12Device *device, D3D12Pool *pool, const RenderBufferDesc &desc)
    : device(device), pool(pool), desc(desc) {
    D3D12_RESOURCE_DESC resource{};
    resource.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
    // The resource may be larger than desc.size, since constant buffers are padded; desc keeps the
    // size that was asked for.
    resource.Width = bufferResourceSize(desc);
    resource.Height = 1;
    resource.DepthOrArraySize = 1;
    resource.MipLevels = 1;
    resource.Format = DXGI_FORMAT_UNKNOWN;
    resource.SampleDesc.Count = 1;
    // D3D12 requires row-major layout and an unknown format for buffers, along with height, depth
    // and mip count of 1.
    resource.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
    resource.Flags = bufferResourceFlags(desc);
    resourceState = bufferInitialState(desc);
    // Buffers may not have an optimized clear value, hence the null argument. On failure d3d stays
    // null, which the other methods and usableBuffer test for.
    const HRESULT res = device->allocator->createResource(allocationDesc(desc.heapType, pool, desc.committed), resource,
                                                          resourceState, nullptr, &allocation, &d3d);
    if (FAILED(res)) {
        reportD3D12Failure("CreateResource", uint32_t(res));
    }
}

// The resource goes first because it lives in the memory that the allocation stands for.
D3D12Buffer::~D3D12Buffer() {
    releaseCom(d3d);
    delete allocation;
}

// Returns null both when there is no resource and when Map fails, so callers have one case to
// check.
void *D3D12Buffer::map(uint32_t subresource, const RenderRange *readRange) {
    if (d3d == nullptr) return nullptr;
    D3D12_RANGE range{};
    if (readRange != nullptr) {
        range.Begin = SIZE_T(readRange->begin);
        range.End = SIZE_T(readRange->end);
    }
    void *data = nullptr;
    // A null range tells D3D12 that the CPU may read the whole subresource; an empty range, with
    // begin equal to end, says it will read nothing.
    if (FAILED(d3d->Map(subresource, readRange != nullptr ? &range : nullptr, &data))) {
        return nullptr;
    }
    return data;
}

// A null range here means the whole subresource may have been written, so a caller that only read
// should pass an empty range instead.
void D3D12Buffer::unmap(uint32_t subresource, const RenderRange *writtenRange) {
    if (d3d == nullptr) return;
    D3D12_RANGE range{};
    if (writtenRange != nullptr) {
        range.Begin = SIZE_T(writtenRange->begin);
        range.End = SIZE_T(writtenRange->end);
    }
    d3d->Unmap(subresource, writtenRange != nullptr ? &range : nullptr);
}

// The view keeps a plain pointer to this buffer, so the buffer must outlive it.
std::unique_ptr<RenderBufferFormattedView> D3D12Buffer::createBufferFormattedView(RenderFormat format) {
    return std::make_unique<D3D12BufferFormattedView>(this, format);
}

void D3D12Buffer::setName(const std::string &name) { setResourceName(d3d, name); }

uint64_t D3D12Buffer::getDeviceAddress() const { return d3d != nullptr ? d3d->GetGPUVirtualAddress() : 0; }

// Texture.

D3D12Texture::D3D12Texture(D3D12Device *device, const RenderTextureDesc &desc) : device(device), desc(desc) {}

// Creates a texture that owns its resource, in contrast to the swap-chain constructor above, which
// leaves d3d and allocation null.
D3D12Texture::D3D12Texture(D3D12Device *device, D3D12Pool *pool, const RenderTextureDesc &desc)
    : device(device), pool(pool), desc(desc) {
    D3D12_RESOURCE_DESC resource{};
    resource.Dimension = toResourceDimension(desc.dimension);
    resource.Alignment = 0;
    resource.Width = desc.width;
    resource.Height = desc.height;
    // D3D12 uses one field for both meanings: depth for 3D textures, layer count for the rest. The
    // cast to 16 bits keeps just the low bits of a larger value.
    resource.DepthOrArraySize =
        UINT16(desc.dimension == RenderTextureDimension::TEXTURE_3D ? desc.depth : desc.arraySize);
    resource.MipLevels = UINT16(desc.mipLevels);
    resource.Format = toDXGI(desc.format);
    resource.SampleDesc.Count = desc.multisampling.sampleCount;
    resource.SampleDesc.Quality = 0;
    resource.Layout = desc.textureArrangement == RenderTextureArrangement::ROW_MAJOR ? D3D12_TEXTURE_LAYOUT_ROW_MAJOR
                                                                                      : D3D12_TEXTURE_LAYOUT_UNKNOWN;
    resource.Flags = textureResourceFlags(desc.flags);
    // Filled and passed on only if the description has a clear value; otherwise the call gets
    // null. D3D12 accepts one just for render-target or depth-stencil resources.
    D3D12_CLEAR_VALUE clear{};
    if (desc.optimizedClearValue != nullptr) {
        clear.Format = toDXGI(desc.optimizedClearValue->format);
        static_assert(sizeof(clear.Color) == sizeof(desc.optimizedClearValue->color), "16 bytes of clear value");
        std::memcpy(clear.Color, &desc.optimizedClearValue->color, sizeof(clear.Color));
    }
    // Textures start in COMMON whatever their flags, so the first use in another state goes
    // through a barrier or an implicit promotion.
    resourceState = D3D12_RESOURCE_STATE_COMMON;
    const HRESULT res = device->allocator->createResource(
        allocationDesc(RenderHeapType::DEFAULT, pool, desc.committed), resource, resourceState,
        desc.optimizedClearValue != nullptr ? &clear : nullptr, &allocation, &d3d);
    if (FAILED(res)) {
        reportD3D12Failure("CreateResource", uint32_t(res));
    }
}

D3D12Texture::~D3D12Texture() {
    // A swap-chain image has no allocation: its buffer belongs to the chain.
    if (allocation != nullptr) {
        releaseCom(d3d);
        delete allocation;
    }
}

std::unique_ptr<RenderTextureView> D3D12Texture::createTextureView(const RenderTextureViewDesc &desc) {
    return std::make_unique<D3D12TextureView>(this, desc);
}

void D3D12Texture::setName(const std::string &name) { setResourceName(d3d, name); }

// Resolves the requested mip and layer ranges against the texture. The format is changed to one
// shaders can read, so a depth texture's view is ready for sampling.
D3D12TextureView::D3D12TextureView(D3D12Texture *texture, const RenderTextureViewDesc &desc)
    : format(toShaderResourceViewFormat(toDXGI(desc.format))), texture(texture), desc(desc),
      dimension(desc.dimension), mipSlice(desc.mipSlice), arrayIndex(desc.arrayIndex),
      shader4ComponentMapping(toComponentMapping(desc.componentMapping)) {
    // With 10 mips and a mipSlice of 7, 3 levels are left, so a larger request is cut to 3. A
    // slice at or past the end gives 0 instead of wrapping below zero.
    const uint32_t textureLevels = texture->desc.mipLevels;
    const uint32_t levelsLeft = textureLevels > desc.mipSlice ? textureLevels - desc.mipSlice : 0;
    mipLevels = std::min(desc.mipLevels, levelsLeft);
    // Layers follow the same rule: a request for 6 from layer 4 of a 6-layer texture yields 2.
    const uint32_t textureLayers = texture->desc.arraySize;
    const uint32_t layersLeft = textureLayers > desc.arrayIndex ? textureLayers - desc.arrayIndex : 0;
    arraySize = std::min(desc.arraySize, layersLeft);
}

// Pool.

D3D12Pool::D3D12Pool(D3D12Device *device, const RenderPoolDesc &desc) : device(device), desc(desc) {
    d3d = std::make_unique<d3d12mem::Pool>();
    // GPU upload: the custom heap the device describes for uploads where memory is unified, else
    // the GPU-upload heap type itself.
    d3d->heapProperties = device->allocator->heapProperties(toHeapType(desc.heapType));
    // This replaces what was just read from the allocator: D3D12 demands unknown page and
    // memory-pool properties for any heap type other than CUSTOM.
    if (desc.heapType == RenderHeapType::GPU_UPLOAD && !device->useGpuUploadPool) {
        d3d->heapProperties.Type = D3D12HeapTypeGpuUpload;
        d3d->heapProperties.CPUPageProperty = D3D12_CPU_PAGE_PROPERTY_UNKNOWN;
        d3d->heapProperties.MemoryPoolPreference = D3D12_MEMORY_POOL_UNKNOWN;
    }
    // Denying both kinds of texture leaves buffers as the sole permitted contents.
    d3d->heapFlags = desc.allowOnlyBuffers ? D3D12_HEAP_FLAGS(D3D12_HEAP_FLAG_DENY_RT_DS_TEXTURES |
                                                              D3D12_HEAP_FLAG_DENY_NON_RT_DS_TEXTURES)
                                           : D3D12_HEAP_FLAG_NONE;
    d3d->linear = desc.useLinearAlgorithm;
    d3d->minBlockCount = desc.minBlockCount;
    d3d->maxBlockCount = desc.maxBlockCount;
    // A failure is reported but the pool object remains, with d3d still non-null.
    const HRESULT res = device->allocator->createPool(*d3d);
    if (FAILED(res)) {
        reportD3D12Failure("CreatePool", uint32_t(res));
    }
}

// The constructor cannot return an error, so the missing resource is turned into a null result
// here. The half-built object is destroyed on return.
std::unique_ptr<RenderBuffer> D3D12Pool::createBuffer(const RenderBufferDesc &desc) {
    auto buffer = std::make_unique<D3D12Buffer>(device, this, desc);
    if (buffer->d3d == nullptr) return nullptr;
    return buffer;
}

// Same contract as createBuffer: null if the resource could not be created.
std::unique_ptr<RenderTexture> D3D12Pool::createTexture(const RenderTextureDesc &desc) {
    auto texture = std::make_unique<D3D12Texture>(device, this, desc);
    if (texture->d3d == nullptr) return nullptr;
    return texture;
}

// Query pool.

D3D12QueryPool::D3D12QueryPool(D3D12Device *device, uint32_t queryCount) : device(device) {
    D3D12_QUERY_HEAP_DESC heapDesc{};
    // The heap holds timestamps, one 64-bit tick count per query, which fixes the readback size
    // below.
    heapDesc.Type = D3D12_QUERY_HEAP_TYPE_TIMESTAMP;
    heapDesc.Count = queryCount;
    const HRESULT res =
        device->d3d->CreateQueryHeap(&heapDesc, __uuidof(ID3D12QueryHeap), reinterpret_cast<void **>(&d3d));
    if (FAILED(res)) {
        // Returning here leaves readbackBuffer null and results empty, so getCount is 0 and
        // queryResults does nothing.
        d3d = nullptr;
        reportD3D12Failure("CreateQueryHeap", uint32_t(res));
        return;
    }
    RenderBufferDesc bufferDesc;
    bufferDesc.size = uint64_t(queryCount) * sizeof(uint64_t);
    // READBACK memory is what the CPU can map; query data has to be resolved into this buffer
    // before it can be read.
    bufferDesc.heapType = RenderHeapType::READBACK;
    readbackBuffer = std::make_unique<D3D12Buffer>(device, nullptr, bufferDesc);
    // Until the first successful queryResults, each result reads as 0.
    results.resize(queryCount, 0);
}

D3D12QueryPool::~D3D12QueryPool() {
    readbackBuffer.reset();
    releaseCom(d3d);
}

// Copies the raw ticks out of the readback buffer and converts them in place to nanoseconds. The
// GPU must have finished writing that buffer. If mapping fails, the earlier results are kept.
void D3D12QueryPool::queryResults() {
    if (readbackBuffer == nullptr || results.empty()) return;
    const void *data = readbackBuffer->map(0, nullptr);
    if (data == nullptr) return;
    std::memcpy(results.data(), data, results.size() * sizeof(uint64_t));
    // Passing a range matters: with null, D3D12 would assume that the CPU may have written the
    // whole buffer.
    const RenderRange nothingWritten;
    readbackBuffer->unmap(0, &nothingWritten);
    // The conversion runs on the fresh copy after unmapping, so the ticks in the buffer are left
    // alone and a repeated call does not convert twice.
    for (uint64_t &value : results) {
        value = timestampToNanoseconds(value, device->timestampFrequency);
    }
}

// Acceleration structure.

D3D12AccelerationStructure::D3D12AccelerationStructure(D3D12Device *device,
                                                       const RenderAccelerationStructureDesc &desc)
    : device(device), buffer(static_cast<const D3D12Buffer *>(desc.buffer.ref)), offset(desc.buffer.offset),
      size(desc.size), type(desc.type) {}

} // namespace tarnel
