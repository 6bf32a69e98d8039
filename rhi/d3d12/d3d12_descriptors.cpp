// Descriptor heaps, descriptor sets and framebuffers.
#include <cstdio>

#include "rhi/d3d12/d3d12_backend.h"
#include "rhi/d3d12/d3d12_translate.h"

namespace tarnel {

namespace {

constexpr const char *NoSpaceMessage = "Allocator was unable to find free space for the set.";

// D3D12 allows the shader-visible flag on these two heap types only. Render-target and
// depth-stencil heaps must be created without it and are addressed by CPU handles alone.
bool shaderVisible(D3D12_DESCRIPTOR_HEAP_TYPE type) {
    return type == D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV || type == D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER;
}

// A zero-filled mapping is not the identity in D3D12, so each shader resource view description
// that is filled in by hand has to set this field.
uint32_t identityMapping() { return D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING; }

} // namespace

// Heap allocator.

D3D12DescriptorHeapAllocator::D3D12DescriptorHeapAllocator(D3D12Device *device, uint32_t capacity,
                                                           D3D12_DESCRIPTOR_HEAP_TYPE type)
    : device(device), runs(capacity) {
    // The distance between descriptors depends on the device and the heap type, so it is queried
    // instead of being a constant.
    incrementSize = device->d3d->GetDescriptorHandleIncrementSize(type);
    D3D12_DESCRIPTOR_HEAP_DESC desc{};
    desc.Type = type;
    desc.NumDescriptors = capacity;
    desc.Flags = shaderVisible(type) ? D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE : D3D12_DESCRIPTOR_HEAP_FLAG_NONE;
    const HRESULT res =
        device->d3d->CreateDescriptorHeap(&desc, __uuidof(ID3D12DescriptorHeap), reinterpret_cast<void **>(&heap));
    // A failed creation leaves the heap null, which allocate checks. Callers then see the same
    // NoRoom result as for a full heap.
    if (FAILED(res)) {
        heap = nullptr;
        reportD3D12Failure("CreateDescriptorHeap", uint32_t(res));
        return;
    }
    cpuStart = cpuHeapStart(heap);
    // D3D12 defines a GPU start handle for shader-visible heaps only, so for the other types
    // gpuStart keeps its initial value.
    if (shaderVisible(type)) {
        gpuStart = gpuHeapStart(heap);
    }
}

D3D12DescriptorHeapAllocator::~D3D12DescriptorHeapAllocator() { releaseCom(heap); }

// The heap test is needed because the run allocator is built with the full capacity before the
// heap exists, and would hand out offsets even without one.
uint32_t D3D12DescriptorHeapAllocator::allocate(uint32_t count) {
    return heap != nullptr ? runs.allocate(count) : DescriptorRunAllocator::NoRoom;
}

void D3D12DescriptorHeapAllocator::free(uint32_t offset, uint32_t count) { runs.free(offset, count); }

// With an increment of 32, index 5 lies 160 bytes past the start. The index is widened before
// multiplying so the product is not cut to 32 bits. It must lie in a run that allocate returned.
D3D12_CPU_DESCRIPTOR_HANDLE D3D12DescriptorHeapAllocator::cpuHandle(uint32_t index) const {
    return {cpuStart.ptr + SIZE_T(index) * incrementSize};
}

// Meaningful for the view and sampler heaps only, since gpuStart is filled in for shader-visible
// types alone.
D3D12_GPU_DESCRIPTOR_HANDLE D3D12DescriptorHeapAllocator::gpuHandle(uint32_t index) const {
    return {gpuStart.ptr + UINT64(index) * incrementSize};
}

// Descriptor set.

D3D12DescriptorSet::D3D12DescriptorSet(D3D12Device *device, const RenderDescriptorSetDesc &desc)
    : device(device), layout(buildDescriptorSetLayout(desc)) {
    // Views and samplers take separate runs because D3D12 keeps samplers in a heap type of their
    // own. Each run is contiguous so that a root table can reach it from one base handle.
    if (layout.viewCount > 0) {
        viewOffset = device->viewHeapAllocator->allocate(layout.viewCount);
        // Returning here means a set that gets no room for its views does not ask for samplers
        // either.
        if (viewOffset == NoRun) {
            std::fprintf(stderr, "%s", NoSpaceMessage);
            return;
        }
        // Stored only after the allocation succeeded, so the destructor hands back exactly the
        // length that was taken.
        viewCount = layout.viewCount;
    }
    if (layout.samplerCount > 0) {
        samplerOffset = device->samplerHeapAllocator->allocate(layout.samplerCount);
        if (samplerOffset == NoRun) {
            std::fprintf(stderr, "%s", NoSpaceMessage);
            return;
        }
        samplerCount = layout.samplerCount;
    }
}

// The slots become available to other sets at once, with no wait for the GPU. The set therefore
// has to outlive the execution of command lists whose tables point at it.
D3D12DescriptorSet::~D3D12DescriptorSet() {
    if (hasViews()) device->viewHeapAllocator->free(viewOffset, viewCount);
    if (hasSamplers()) device->samplerHeapAllocator->free(samplerOffset, samplerCount);
}

// Turns a binding index into a heap address: if the set's run starts at 100 and the slot's offset
// is 3, the handle is for heap index 103. Sampler slots are refused because they live in the other
// heap. The outputs are written only when it returns true.
bool D3D12DescriptorSet::viewSlot(uint32_t index, D3D12_CPU_DESCRIPTOR_HANDLE &handle,
                                  RenderDescriptorRangeType &type) const {
    const DescriptorSlot slot = descriptorSlot(layout, index);
    if (!slot.valid || slot.sampler || !hasViews()) {
        return false;
    }
    handle = device->viewHeapAllocator->cpuHandle(viewOffset + slot.offset);
    type = slot.type;
    return true;
}

// Writes the view straight into the shader-visible heap. The kind of view comes from the type the
// layout declares for the slot, not from which view arguments were passed. An unusable buffer or a
// slot that is not a view leaves the old descriptor in place. A descriptor that submitted work may
// still read must not be overwritten.
void D3D12DescriptorSet::setBuffer(uint32_t descriptorIndex, const RenderBuffer *buffer, uint64_t bufferSize,
                                   const RenderBufferStructuredView *bufferStructuredView,
                                   const RenderBufferFormattedView *bufferFormattedView) {
    const D3D12Buffer *d3d12Buffer = usableBuffer(buffer);
    D3D12_CPU_DESCRIPTOR_HANDLE handle{};
    RenderDescriptorRangeType type = RenderDescriptorRangeType::UNKNOWN;
    if (d3d12Buffer == nullptr || !viewSlot(descriptorIndex, handle, type)) {
        return;
    }
    // A size of 0 stands for the whole buffer.
    const uint64_t size = bufferSize != 0 ? bufferSize : d3d12Buffer->desc.size;
    ID3D12Device *d3d = device->d3d;
    ID3D12Resource *resource = d3d12Buffer->d3d;
    switch (type) {
    case RenderDescriptorRangeType::CONSTANT_BUFFER: {
        D3D12_CONSTANT_BUFFER_VIEW_DESC view{};
        view.BufferLocation = resource->GetGPUVirtualAddress();
        // D3D12 requires constant buffer views to be a multiple of 256 bytes, so the size is
        // rounded up: 300 becomes 512, while 256 stays 256.
        view.SizeInBytes = UINT((size + 255) / 256 * 256);
        d3d->CreateConstantBufferView(&view, handle);
        break;
    }
    case RenderDescriptorRangeType::FORMATTED_BUFFER:
    case RenderDescriptorRangeType::READ_WRITE_FORMATTED_BUFFER: {
        const auto *formatted = static_cast<const D3D12BufferFormattedView *>(bufferFormattedView);
        // The element format is known only from this view, so without one the slot is left as it
        // was.
        if (formatted == nullptr) return;
        const uint32_t elementSize = RenderFormatSize(formatted->format);
        // 1024 bytes of 16-byte elements give 64 elements, and a partial element at the end is
        // dropped. A format with size 0 gives an empty view instead of a division by zero.
        const UINT elements = elementSize > 0 ? UINT(size / elementSize) : 0;
        if (type == RenderDescriptorRangeType::FORMATTED_BUFFER) {
            D3D12_SHADER_RESOURCE_VIEW_DESC view{};
            view.Format = toDXGI(formatted->format);
            view.ViewDimension = D3D12_SRV_DIMENSION_BUFFER;
            view.Shader4ComponentMapping = identityMapping();
            view.Buffer.NumElements = elements;
            d3d->CreateShaderResourceView(resource, &view, handle);
        } else {
            D3D12_UNORDERED_ACCESS_VIEW_DESC view{};
            view.Format = toDXGI(formatted->format);
            view.ViewDimension = D3D12_UAV_DIMENSION_BUFFER;
            view.Buffer.NumElements = elements;
            d3d->CreateUnorderedAccessView(resource, nullptr, &view, handle);
        }
        break;
    }
    case RenderDescriptorRangeType::STRUCTURED_BUFFER:
    case RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER: {
        // The stride is the divisor for the element count below, so zero has to be turned away
        // first.
        if (bufferStructuredView == nullptr || bufferStructuredView->structureByteStride == 0) return;
        const UINT stride = bufferStructuredView->structureByteStride;
        if (type == RenderDescriptorRangeType::STRUCTURED_BUFFER) {
            D3D12_SHADER_RESOURCE_VIEW_DESC view{};
            // Structured views must have an unknown format, as the element size comes from
            // StructureByteStride.
            view.Format = DXGI_FORMAT_UNKNOWN;
            view.ViewDimension = D3D12_SRV_DIMENSION_BUFFER;
            view.Shader4ComponentMapping = identityMapping();
            view.Buffer.FirstElement = bufferStructuredView->firstElement;
            view.Buffer.NumElements = UINT(size / stride);
            view.Buffer.StructureByteStride = stride;
            d3d->CreateShaderResourceView(resource, &view, handle);
        } else {
            D3D12_UNORDERED_ACCESS_VIEW_DESC view{};
            view.Format = DXGI_FORMAT_UNKNOWN;
            view.ViewDimension = D3D12_UAV_DIMENSION_BUFFER;
            view.Buffer.FirstElement = bufferStructuredView->firstElement;
            view.Buffer.NumElements = UINT(size / stride);
            view.Buffer.StructureByteStride = stride;
            // The null second argument means no counter resource, so shaders cannot use this view
            // for append, consume or counter operations.
            d3d->CreateUnorderedAccessView(resource, nullptr, &view, handle);
        }
        break;
    }
    case RenderDescriptorRangeType::BYTE_ADDRESS_BUFFER: {
        D3D12_SHADER_RESOURCE_VIEW_DESC view{};
        // D3D12 raw views need this typeless format together with the raw flag, and they count
        // 4-byte words: 256 bytes become 64 elements.
        view.Format = DXGI_FORMAT_R32_TYPELESS;
        view.ViewDimension = D3D12_SRV_DIMENSION_BUFFER;
        view.Shader4ComponentMapping = identityMapping();
        view.Buffer.NumElements = UINT(size / 4);
        view.Buffer.Flags = D3D12_BUFFER_SRV_FLAG_RAW;
        d3d->CreateShaderResourceView(resource, &view, handle);
        break;
    }
    case RenderDescriptorRangeType::READ_WRITE_BYTE_ADDRESS_BUFFER: {
        D3D12_UNORDERED_ACCESS_VIEW_DESC view{};
        view.Format = DXGI_FORMAT_R32_TYPELESS;
        view.ViewDimension = D3D12_UAV_DIMENSION_BUFFER;
        view.Buffer.NumElements = UINT(size / 4);
        view.Buffer.Flags = D3D12_BUFFER_UAV_FLAG_RAW;
        d3d->CreateUnorderedAccessView(resource, nullptr, &view, handle);
        break;
    }
    // Slots declared as another type, such as a texture, keep their present descriptor.
    default: break;
    }
}

// Writes a shader resource view or an unordered access view depending on the slot's declared type,
// and nothing for other types. The layout argument is ignored because a D3D12 descriptor holds no
// resource state; barriers deal with that.
void D3D12DescriptorSet::setTexture(uint32_t descriptorIndex, const RenderTexture *texture, RenderTextureLayout,
                                    const RenderTextureView *textureView) {
    D3D12_CPU_DESCRIPTOR_HANDLE handle{};
    RenderDescriptorRangeType type = RenderDescriptorRangeType::UNKNOWN;
    if (!viewSlot(descriptorIndex, handle, type)) {
        return;
    }
    ID3D12Device *d3d = device->d3d;
    const D3D12Texture *d3d12Texture = static_cast<const D3D12Texture *>(texture);
    const auto *view = static_cast<const D3D12TextureView *>(textureView);
    if (type == RenderDescriptorRangeType::TEXTURE) {
        if (d3d12Texture == nullptr) {
            // Shaders read zeros.
            D3D12_SHADER_RESOURCE_VIEW_DESC nullView{};
            // With no resource to derive them from, D3D12 needs an explicit format and dimension
            // for a null view.
            nullView.Format = DXGI_FORMAT_R32_FLOAT;
            nullView.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
            nullView.Shader4ComponentMapping = identityMapping();
            d3d->CreateShaderResourceView(nullptr, &nullView, handle);
            return;
        }
        // The call below passes no description, and D3D12 does not accept a null resource and a
        // null description together.
        if (d3d12Texture->d3d == nullptr) return;
        if (view == nullptr) {
            // Without a description D3D12 builds the view from the resource itself, with its own
            // format and all its mips and layers.
            d3d->CreateShaderResourceView(d3d12Texture->d3d, nullptr, handle);
            return;
        }
        D3D12_SHADER_RESOURCE_VIEW_DESC srv{};
        srv.Format = view->format;
        srv.Shader4ComponentMapping = view->shader4ComponentMapping;
        // The sample count is read from the texture, as it decides between view dimensions that
        // the abstract view dimension does not tell apart.
        const bool multisampled = d3d12Texture->desc.multisampling.sampleCount > 1;
        switch (view->dimension) {
        case RenderTextureViewDimension::TEXTURE_1D:
            // The view dimension has to match the shader's declaration: a view of one layer binds
            // as Texture1D, and one of two or more as Texture1DArray. The 2D cases follow the same
            // rule.
            if (view->arraySize >= 2) {
                srv.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE1DARRAY;
                srv.Texture1DArray.MostDetailedMip = view->mipSlice;
                srv.Texture1DArray.MipLevels = view->mipLevels;
                srv.Texture1DArray.FirstArraySlice = view->arrayIndex;
                srv.Texture1DArray.ArraySize = view->arraySize;
            } else {
                srv.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE1D;
                srv.Texture1D.MostDetailedMip = view->mipSlice;
                srv.Texture1D.MipLevels = view->mipLevels;
            }
            break;
        case RenderTextureViewDimension::TEXTURE_2D:
            // Multisampled textures have a single mip level, so these records have no mip fields,
            // and the form without layers has nothing at all to fill in.
            if (multisampled) {
                if (view->arraySize >= 2) {
                    srv.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2DMSARRAY;
                    srv.Texture2DMSArray.FirstArraySlice = view->arrayIndex;
                    srv.Texture2DMSArray.ArraySize = view->arraySize;
                } else {
                    srv.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2DMS;
                }
            } else if (view->arraySize >= 2) {
                srv.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2DARRAY;
                srv.Texture2DArray.MostDetailedMip = view->mipSlice;
                srv.Texture2DArray.MipLevels = view->mipLevels;
                srv.Texture2DArray.FirstArraySlice = view->arrayIndex;
                srv.Texture2DArray.ArraySize = view->arraySize;
            } else {
                srv.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
                srv.Texture2D.MostDetailedMip = view->mipSlice;
                srv.Texture2D.MipLevels = view->mipLevels;
            }
            break;
        case RenderTextureViewDimension::TEXTURE_3D:
            srv.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE3D;
            srv.Texture3D.MostDetailedMip = view->mipSlice;
            srv.Texture3D.MipLevels = view->mipLevels;
            break;
        case RenderTextureViewDimension::TEXTURE_CUBE:
            // A cube takes six layers, so up to 6 make a single cube and 12 make an array with
            // NumCubes 2. First2DArrayFace counts faces, not cubes, so an arrayIndex of 6 starts
            // at the second cube.
            if (view->arraySize < 7) {
                srv.ViewDimension = D3D12_SRV_DIMENSION_TEXTURECUBE;
                srv.TextureCube.MostDetailedMip = view->mipSlice;
                srv.TextureCube.MipLevels = view->mipLevels;
            } else {
                srv.ViewDimension = D3D12_SRV_DIMENSION_TEXTURECUBEARRAY;
                srv.TextureCubeArray.MostDetailedMip = view->mipSlice;
                srv.TextureCubeArray.MipLevels = view->mipLevels;
                srv.TextureCubeArray.First2DArrayFace = view->arrayIndex;
                srv.TextureCubeArray.NumCubes = view->arraySize / 6;
            }
            break;
        // An unhandled dimension returns before the create call, which would otherwise get a
        // description without a valid dimension.
        default: return;
        }
        d3d->CreateShaderResourceView(d3d12Texture->d3d, &srv, handle);
        return;
    }
    if (type == RenderDescriptorRangeType::READ_WRITE_TEXTURE) {
        // Unlike a read-only slot, a read-write slot gets no null view when the texture is
        // missing; its old descriptor stays.
        if (d3d12Texture == nullptr || d3d12Texture->d3d == nullptr) return;
        if (view == nullptr) {
            d3d->CreateUnorderedAccessView(d3d12Texture->d3d, nullptr, nullptr, handle);
            return;
        }
        D3D12_UNORDERED_ACCESS_VIEW_DESC uav{};
        uav.Format = view->format;
        // An unordered access view covers one mip, so mipLevels plays no part here. D3D12 has no
        // cube form for these views either, so a cube view ends in the default case and writes
        // nothing.
        switch (view->dimension) {
        case RenderTextureViewDimension::TEXTURE_1D:
            if (view->arraySize >= 2) {
                uav.ViewDimension = D3D12_UAV_DIMENSION_TEXTURE1DARRAY;
                uav.Texture1DArray.MipSlice = view->mipSlice;
                uav.Texture1DArray.FirstArraySlice = view->arrayIndex;
                uav.Texture1DArray.ArraySize = view->arraySize;
            } else {
                uav.ViewDimension = D3D12_UAV_DIMENSION_TEXTURE1D;
                uav.Texture1D.MipSlice = view->mipSlice;
            }
            break;
        case RenderTextureViewDimension::TEXTURE_2D:
            if (view->arraySize >= 2) {
                uav.ViewDimension = D3D12_UAV_DIMENSION_TEXTURE2DARRAY;
                uav.Texture2DArray.MipSlice = view->mipSlice;
                uav.Texture2DArray.FirstArraySlice = view->arrayIndex;
                uav.Texture2DArray.ArraySize = view->arraySize;
            } else {
                uav.ViewDimension = D3D12_UAV_DIMENSION_TEXTURE2D;
                uav.Texture2D.MipSlice = view->mipSlice;
            }
            break;
        case RenderTextureViewDimension::TEXTURE_3D:
            uav.ViewDimension = D3D12_UAV_DIMENSION_TEXTURE3D;
            uav.Texture3D.MipSlice = view->mipSlice;
            // The value -1 asks for all depth slices from FirstWSlice, which zero initialization
            // leaves at 0, to the end of the mip.
            uav.Texture3D.WSize = UINT(-1);
            break;
        default: return;
        }
        d3d->CreateUnorderedAccessView(d3d12Texture->d3d, nullptr, &uav, handle);
    }
}

// The counterpart of viewSlot for the sampler heap: it accepts sampler slots only and adds the
// slot offset to samplerOffset. The description is written into the heap, so the descriptor does
// not depend on the sampler object afterwards.
void D3D12DescriptorSet::setSampler(uint32_t descriptorIndex, const RenderSampler *sampler) {
    if (sampler == nullptr || !hasSamplers()) return;
    const DescriptorSlot slot = descriptorSlot(layout, descriptorIndex);
    if (!slot.valid || !slot.sampler) return;
    const auto *d3d12Sampler = static_cast<const D3D12Sampler *>(sampler);
    device->d3d->CreateSampler(&d3d12Sampler->samplerDesc,
                               device->samplerHeapAllocator->cpuHandle(samplerOffset + slot.offset));
}

void D3D12DescriptorSet::setAccelerationStructure(uint32_t descriptorIndex,
                                                  const RenderAccelerationStructure *accelerationStructure) {
    const auto *structure = static_cast<const D3D12AccelerationStructure *>(accelerationStructure);
    D3D12_CPU_DESCRIPTOR_HANDLE handle{};
    RenderDescriptorRangeType type = RenderDescriptorRangeType::UNKNOWN;
    // The order matters: the structure is tested before its buffer is read through it, and the
    // slot is looked up last.
    if (structure == nullptr || usableBuffer(structure->buffer) == nullptr || !viewSlot(descriptorIndex, handle, type)) {
        return;
    }
    D3D12_SHADER_RESOURCE_VIEW_DESC srv{};
    srv.Format = DXGI_FORMAT_UNKNOWN;
    srv.ViewDimension = D3D12_SRV_DIMENSION_RAYTRACING_ACCELERATION_STRUCTURE;
    srv.Shader4ComponentMapping = identityMapping();
    // This kind of view names its memory by GPU address, and D3D12 requires the resource argument
    // below to be null. A buffer at 0x10000 with the structure at offset 0x400 gives 0x10400.
    srv.RaytracingAccelerationStructure.Location = structure->buffer->d3d->GetGPUVirtualAddress() + structure->offset;
    device->d3d->CreateShaderResourceView(nullptr, &srv, handle);
}

// Framebuffer.

namespace {

// The part of a texture that an attachment covers, in a form that serves both render-target and
// depth-stencil views.
struct TargetView {
    DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
    RenderTextureViewDimension dimension = RenderTextureViewDimension::TEXTURE_2D;
    uint32_t mipSlice = 0;
    uint32_t arrayIndex = 0;
    uint32_t arraySize = 1;
};

// A given view decides everything. Without one the target is mip 0 of the texture with all its
// layers. The format is converted from view->desc.format, whereas setTexture uses view->format
// directly, so a change to how views hold formats must consider both.
TargetView targetView(const D3D12Texture *texture, const D3D12TextureView *view) {
    TargetView target;
    if (view != nullptr) {
        target.format = toDXGI(view->desc.format);
        target.dimension = view->dimension;
        target.mipSlice = view->mipSlice;
        target.arrayIndex = view->arrayIndex;
        target.arraySize = view->arraySize;
    } else {
        target.format = toDXGI(texture->desc.format);
        switch (texture->desc.dimension) {
        case RenderTextureDimension::TEXTURE_1D: target.dimension = RenderTextureViewDimension::TEXTURE_1D; break;
        case RenderTextureDimension::TEXTURE_3D: target.dimension = RenderTextureViewDimension::TEXTURE_3D; break;
        default: target.dimension = RenderTextureViewDimension::TEXTURE_2D; break;
        }
        target.arraySize = texture->desc.arraySize;
    }
    return target;
}

// The dimension of a render-target or depth-stencil view other than 3D: the two records share
// their 1D and 2D members.
template <typename Dimension> struct TargetDimensions {
    // The tables below fill these by position. All six have the same type, so two swapped entries
    // would still compile and select the wrong view dimension.
    Dimension texture1D, texture1DArray, texture2D, texture2DMS, texture2DArray, texture2DMSArray;
};

// Here layers is the layer count of the whole texture, while target.arraySize is that of the view.
// For layer 3 of a 6-layer texture this picks the array form with FirstArraySlice 3 and ArraySize
// 1, since the plain 2D form has no field to name a layer. Whatever is not 1D takes the 2D path,
// cube views included.
template <typename Desc, typename Dimension>
void setTargetDimension(Desc &desc, const TargetView &target, uint32_t layers, bool multisampled,
                        const TargetDimensions<Dimension> &dimensions) {
    if (target.dimension == RenderTextureViewDimension::TEXTURE_1D) {
        if (layers >= 2) {
            desc.ViewDimension = dimensions.texture1DArray;
            desc.Texture1DArray.MipSlice = target.mipSlice;
            desc.Texture1DArray.FirstArraySlice = target.arrayIndex;
            desc.Texture1DArray.ArraySize = target.arraySize;
        } else {
            desc.ViewDimension = dimensions.texture1D;
            desc.Texture1D.MipSlice = target.mipSlice;
        }
    } else if (layers <= 1) {
        if (multisampled) {
            desc.ViewDimension = dimensions.texture2DMS;
        } else {
            desc.ViewDimension = dimensions.texture2D;
            desc.Texture2D.MipSlice = target.mipSlice;
        }
    } else if (multisampled) {
        desc.ViewDimension = dimensions.texture2DMSArray;
        desc.Texture2DMSArray.FirstArraySlice = target.arrayIndex;
        desc.Texture2DMSArray.ArraySize = target.arraySize;
    } else {
        desc.ViewDimension = dimensions.texture2DArray;
        desc.Texture2DArray.MipSlice = target.mipSlice;
        desc.Texture2DArray.FirstArraySlice = target.arrayIndex;
        desc.Texture2DArray.ArraySize = target.arraySize;
    }
}

constexpr TargetDimensions<D3D12_RTV_DIMENSION> RenderTargetDimensions = {
    D3D12_RTV_DIMENSION_TEXTURE1D,   D3D12_RTV_DIMENSION_TEXTURE1DARRAY, D3D12_RTV_DIMENSION_TEXTURE2D,
    D3D12_RTV_DIMENSION_TEXTURE2DMS, D3D12_RTV_DIMENSION_TEXTURE2DARRAY, D3D12_RTV_DIMENSION_TEXTURE2DMSARRAY};
constexpr TargetDimensions<D3D12_DSV_DIMENSION> DepthTargetDimensions = {
    D3D12_DSV_DIMENSION_TEXTURE1D,   D3D12_DSV_DIMENSION_TEXTURE1DARRAY, D3D12_DSV_DIMENSION_TEXTURE2D,
    D3D12_DSV_DIMENSION_TEXTURE2DMS, D3D12_DSV_DIMENSION_TEXTURE2DARRAY, D3D12_DSV_DIMENSION_TEXTURE2DMSARRAY};

} // namespace

// Creates one descriptor per usable attachment, colours first and depth after them. The
// constructor does not throw on a shortage of slots: the attachment concerned is reported and left
// out, and the framebuffer exists without it.
D3D12Framebuffer::D3D12Framebuffer(D3D12Device *device, const RenderFramebufferDesc &desc) : device(device) {
    for (uint32_t i = 0; i < desc.colorAttachmentsCount; i++) {
        const auto *view = desc.colorAttachmentViews != nullptr
                               ? static_cast<const D3D12TextureView *>(desc.colorAttachmentViews[i])
                               : nullptr;
        // A view at this index wins over a plain texture at the same index, and an index with
        // neither is skipped.
        const D3D12Texture *texture = view != nullptr ? view->texture
                                      : desc.colorAttachments != nullptr
                                          ? static_cast<const D3D12Texture *>(desc.colorAttachments[i])
                                          : nullptr;
        if (texture == nullptr) continue;
        // The size comes from the first colour texture that is accepted; later ones are not
        // compared with it.
        if (colorTargets.empty()) {
            width = texture->desc.width;
            height = texture->desc.height;
        }
        const uint32_t index = device->colorTargetHeapAllocator->allocate(1);
        if (index == DescriptorRunAllocator::NoRoom) {
            std::fprintf(stderr, "%s", NoSpaceMessage);
            continue;
        }
        const D3D12_CPU_DESCRIPTOR_HANDLE handle = device->colorTargetHeapAllocator->cpuHandle(index);
        const TargetView target = targetView(texture, view);
        const uint32_t layers = texture->desc.arraySize;
        const bool multisampled = texture->desc.multisampling.sampleCount > 1;
        D3D12_RENDER_TARGET_VIEW_DESC rtv{};
        rtv.Format = target.format;
        // 3D is handled apart because only render-target views have such a form in D3D12. The
        // values below select the first depth slice alone.
        if (target.dimension == RenderTextureViewDimension::TEXTURE_3D) {
            rtv.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE3D;
            rtv.Texture3D.MipSlice = target.mipSlice;
            rtv.Texture3D.FirstWSlice = 0;
            rtv.Texture3D.WSize = 1;
        } else {
            setTargetDimension(rtv, target, layers, multisampled, RenderTargetDimensions);
        }
        if (texture->d3d != nullptr) {
            device->d3d->CreateRenderTargetView(texture->d3d, &rtv, handle);
        }
        // The three lists grow together, so one index means the same attachment in each. Skipped
        // attachments leave no gap: if the first of three is skipped, the second is found at index
        // 0.
        colorTargets.push_back(texture);
        colorHandles.push_back(handle);
        colorDescriptorIndices.push_back(index);
    }

    const auto *depthView = static_cast<const D3D12TextureView *>(desc.depthAttachmentView);
    const D3D12Texture *depth =
        depthView != nullptr ? depthView->texture : static_cast<const D3D12Texture *>(desc.depthAttachment);
    if (depth == nullptr) return;
    // Depth sets the size only for a framebuffer that has no colour target.
    if (colorTargets.empty()) {
        width = depth->desc.width;
        height = depth->desc.height;
    }
    const uint32_t index = device->depthTargetHeapAllocator->allocate(1);
    if (index == DescriptorRunAllocator::NoRoom) {
        std::fprintf(stderr, "%s", NoSpaceMessage);
        return;
    }
    const TargetView target = targetView(depth, depthView);
    const uint32_t layers = depth->desc.arraySize;
    const bool multisampled = depth->desc.multisampling.sampleCount > 1;
    D3D12_DEPTH_STENCIL_VIEW_DESC dsv{};
    // D3D12 takes only depth-stencil formats here, so the format goes through a conversion that
    // the colour path does not need.
    dsv.Format = toDepthStencilViewFormat(target.format);
    // The read-only flag lets the depth texture be bound for testing while shaders also read it.
    // It covers depth alone; the flag for read-only stencil is not set.
    dsv.Flags = desc.depthWritesDisabled ? D3D12_DSV_FLAG_READ_ONLY_DEPTH : D3D12_DSV_FLAG_NONE;
    // Depth has no 3D form.
    setTargetDimension(dsv, target, layers, multisampled, DepthTargetDimensions);
    depthHandle = device->depthTargetHeapAllocator->cpuHandle(index);
    if (depth->d3d != nullptr) {
        device->d3d->CreateDepthStencilView(depth->d3d, &dsv, depthHandle);
    }
    depthTarget = depth;
    // Stored once the slot is really held, because the destructor frees whatever index differs
    // from NoDescriptor.
    depthDescriptorIndex = index;
}

// Returns each slot as a run of 1, matching how it was allocated. D3D12 captures render-target and
// depth-stencil descriptors while recording, so lists that have already bound them do not read
// these slots again.
D3D12Framebuffer::~D3D12Framebuffer() {
    for (uint32_t index : colorDescriptorIndices) device->colorTargetHeapAllocator->free(index, 1);
    if (depthDescriptorIndex != NoDescriptor) device->depthTargetHeapAllocator->free(depthDescriptorIndex, 1);
}

} // namespace tarnel
