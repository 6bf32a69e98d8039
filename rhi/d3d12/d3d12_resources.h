// Buffers, textures, views, samplers, pools, query pools and acceleration structures.
#pragma once

#include <vector>

#include "rhi/d3d12/d3d12_device.h"
#include "rhi/d3d12/d3d12_sampler.h"

namespace tarnel {

// A buffer resource with the allocation behind it. Creation can fail without an exception, so
// check d3d before using the object directly.
class D3D12Buffer : public RenderBuffer {
public:
    ID3D12Resource *d3d = nullptr;
    // The constructor sets this to the state the resource was created in, which depends on heap
    // type and flags.
    D3D12_RESOURCE_STATES resourceState = D3D12_RESOURCE_STATE_COMMON;
    D3D12Device *device = nullptr;
    // Deleted in the destructor, after the resource is released.
    d3d12mem::Allocation *allocation = nullptr;
    D3D12Pool *pool = nullptr;
    // Holds the requested size, not the padded size of a constant buffer.
    RenderBufferDesc desc;

    D3D12Buffer(D3D12Device *device, D3D12Pool *pool, const RenderBufferDesc &desc);
    ~D3D12Buffer() override;
    void *map(uint32_t subresource, const RenderRange *readRange) override;
    void unmap(uint32_t subresource, const RenderRange *writtenRange) override;
    std::unique_ptr<RenderBufferFormattedView> createBufferFormattedView(RenderFormat format) override;
    void setName(const std::string &name) override;
    uint64_t getDeviceAddress() const override;
};

// Pairs a buffer with the format to read it in; no D3D12 object is created here, and the buffer is
// not owned.
class D3D12BufferFormattedView : public RenderBufferFormattedView {
public:
    RenderFormat format = RenderFormat::UNKNOWN;
    D3D12Buffer *buffer = nullptr;
    D3D12BufferFormattedView(D3D12Buffer *buffer, RenderFormat format) : format(format), buffer(buffer) {}
};

// Either an owned texture or a swap-chain image, told apart by allocation: null means the
// destructor leaves d3d alone.
class D3D12Texture : public RenderTexture {
public:
    ID3D12Resource *d3d = nullptr;
    D3D12_RESOURCE_STATES resourceState = D3D12_RESOURCE_STATE_COMMON;
    // Tracked beside resourceState. It stays UNKNOWN after construction, except that the swap
    // chain sets its images to PRESENT.
    RenderTextureLayout layout = RenderTextureLayout::UNKNOWN;
    D3D12Device *device = nullptr;
    // Null for swap-chain images, and also the test the destructor uses to decide on ownership.
    d3d12mem::Allocation *allocation = nullptr;
    D3D12Pool *pool = nullptr;
    RenderTextureDesc desc;

    // A swap-chain image: the chain fills in its buffer.
    D3D12Texture(D3D12Device *device, const RenderTextureDesc &desc);
    D3D12Texture(D3D12Device *device, D3D12Pool *pool, const RenderTextureDesc &desc);
    ~D3D12Texture() override;
    // A copy would release the same resource and delete the same allocation a second time.
    D3D12Texture(const D3D12Texture &) = delete;
    D3D12Texture &operator=(const D3D12Texture &) = delete;
    std::unique_ptr<RenderTextureView> createTextureView(const RenderTextureViewDesc &desc) override;
    void setName(const std::string &name) override;
};

// A resolved range of mips and layers, with no descriptor of its own. It points to the texture
// without owning it, so the texture must live longer.
class D3D12TextureView : public RenderTextureView {
public:
    // Already converted for shader reading, so it can differ from the texture's own format.
    DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
    D3D12Texture *texture = nullptr;
    RenderTextureViewDesc desc;
    RenderTextureViewDimension dimension = RenderTextureViewDimension::UNKNOWN;
    // Clamped to what the texture has from mipSlice on, whereas desc keeps the request as it came.
    // arraySize is handled likewise.
    uint32_t mipLevels = 0;
    uint32_t mipSlice = 0;
    uint32_t arraySize = 0;
    uint32_t arrayIndex = 0;
    // Packed channel selection in the form D3D12 shader-resource views expect.
    uint32_t shader4ComponentMapping = 0;

    D3D12TextureView(D3D12Texture *texture, const RenderTextureViewDesc &desc);
};

// A heap configuration that buffers and textures are created from. They keep a raw pointer to the
// pool.
class D3D12Pool : public RenderPool {
public:
    std::unique_ptr<d3d12mem::Pool> d3d;
    D3D12Device *device = nullptr;
    RenderPoolDesc desc;

    D3D12Pool(D3D12Device *device, const RenderPoolDesc &desc);
    std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc &desc) override;
    std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc &desc) override;
};

// Timestamp queries with a CPU-readable copy. The results change only when queryResults runs, not
// when the GPU finishes.
class D3D12QueryPool : public RenderQueryPool {
public:
    D3D12Device *device = nullptr;
    // Null if heap creation failed; results is then empty too.
    ID3D12QueryHeap *d3d = nullptr;
    // Has its own resource, so it can fail on its own; mapping then returns null and results keeps
    // its values.
    std::unique_ptr<D3D12Buffer> readbackBuffer;
    std::vector<uint64_t> results;

    D3D12QueryPool(D3D12Device *device, uint32_t queryCount);
    ~D3D12QueryPool() override;
    void queryResults() override;
    // Points into the vector, which is not resized after construction, so the pointer lasts as
    // long as the pool while its contents change with each queryResults.
    const uint64_t *getResults() const override { return results.data(); }
    uint32_t getCount() const override { return uint32_t(results.size()); }
};

// Names a byte range inside a buffer that someone else owns; destroying this object frees nothing.
class D3D12AccelerationStructure : public RenderAccelerationStructure {
public:
    D3D12Device *device = nullptr;
    // May be null, since the reference is stored unchecked.
    const D3D12Buffer *buffer = nullptr;
    uint64_t offset = 0;
    uint64_t size = 0;
    RenderAccelerationStructureType type = RenderAccelerationStructureType::UNKNOWN;

    D3D12AccelerationStructure(D3D12Device *device, const RenderAccelerationStructureDesc &desc);
};

// The buffer of a reference when it has its resource, else null.
const D3D12Buffer *usableBuffer(const RenderBuffer *buffer);
// The texture counterpart of usableBuffer, with the same unchecked cast.
const D3D12Texture *usableTexture(const RenderTexture *texture);
// The GPU address of a reference (0 without a usable buffer).
D3D12_GPU_VIRTUAL_ADDRESS gpuAddressOf(const RenderBufferReference &reference);

} // namespace tarnel
