// Pure translations from the render interface's records to Direct3D 12 and DXGI values: formats,
// samplers, views, blend and raster state, resource states and barriers, copy footprints,
// timestamps and presentation flags.
#pragma once

#include <cstdint>

#include "rhi/d3d12/d3d12_headers.h"
#include "rhi/render_types.h"

namespace tarnel {

// Formats. A value outside the table gives an invalid format (all bits set).
DXGI_FORMAT toDXGI(RenderFormat format);
// The typeless depth-stencil form replaced by its depth-stencil view form.
DXGI_FORMAT toDepthStencilViewFormat(DXGI_FORMAT format);
// Depth formats replaced by the colour forms a shader samples.
DXGI_FORMAT toShaderResourceViewFormat(DXGI_FORMAT format);

// Samplers.
D3D12_FILTER toFilter(const RenderSamplerDesc &desc);
D3D12_TEXTURE_ADDRESS_MODE toAddressMode(RenderTextureAddressMode mode);
D3D12_COMPARISON_FUNC toComparisonFunc(RenderComparisonFunction func);
void toBorderColor(RenderBorderColor color, float out[4]);
D3D12_STATIC_BORDER_COLOR toStaticBorderColor(RenderBorderColor color);
D3D12_SHADER_VISIBILITY toShaderVisibility(RenderShaderVisibility visibility);
D3D12_SAMPLER_DESC toSamplerDesc(const RenderSamplerDesc &desc);

// Views: four 3-bit channel sources plus the always-set bit; identity is 0x1688.
uint32_t toComponentMapping(const RenderComponentMapping &mapping);

// Blend, raster and depth-stencil state.
D3D12_BLEND toBlend(RenderBlend blend);
D3D12_BLEND_OP toBlendOp(RenderBlendOperation op);
D3D12_LOGIC_OP toLogicOp(RenderLogicOperation op);
D3D12_STENCIL_OP toStencilOp(RenderStencilOp op);
// False for a cull mode that has no Direct3D 12 form.
bool toCullMode(RenderCullMode mode, D3D12_CULL_MODE &out);
D3D_PRIMITIVE_TOPOLOGY toPrimitiveTopology(RenderPrimitiveTopology topology);
D3D12_PRIMITIVE_TOPOLOGY_TYPE toPrimitiveTopologyType(RenderPrimitiveTopology topology);
D3D12_INDEX_BUFFER_STRIP_CUT_VALUE toStripCutValue(RenderPrimitiveTopology topology);

// Resources.
uint64_t bufferResourceSize(const RenderBufferDesc &desc);
D3D12_RESOURCE_FLAGS bufferResourceFlags(const RenderBufferDesc &desc);
D3D12_RESOURCE_STATES bufferInitialState(const RenderBufferDesc &desc);
D3D12_HEAP_TYPE toHeapType(RenderHeapType type);
D3D12_RESOURCE_FLAGS textureResourceFlags(uint32_t textureFlags);
D3D12_RESOURCE_DIMENSION toResourceDimension(RenderTextureDimension dimension);

// Barriers. `bufferFlags` and `textureFlags` are the resource's creation flags.
D3D12_RESOURCE_STATES bufferBarrierState(uint32_t stages, uint32_t access, uint32_t bufferFlags);
D3D12_RESOURCE_STATES textureBarrierState(RenderTextureLayout layout, uint32_t stages, uint32_t textureFlags);

// What one barrier records: a transition, an unordered-access barrier or nothing.
enum class BarrierAction { None, Transition, UnorderedAccess };
// On a copy queue nothing is recorded (the resources still take their new states).
BarrierAction bufferBarrierAction(D3D12_RESOURCE_STATES current, D3D12_RESOURCE_STATES target, uint32_t bufferFlags,
                                  bool copyQueue);
BarrierAction textureBarrierAction(D3D12_RESOURCE_STATES current, D3D12_RESOURCE_STATES target, uint32_t textureFlags,
                                   bool copyQueue);

// Push constants: value count and destination offset in 32-bit values (the byte offset rounds up).
uint32_t pushConstantValueCount(uint32_t size, uint32_t rangeSize);
uint32_t pushConstantDestOffset(uint32_t offset);

// A placed footprint: size rounded to the format's block, row pitch from the row width.
struct FootprintLayout {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t depth = 0;
    uint32_t rowPitch = 0;
};
FootprintLayout footprintLayout(RenderFormat format, uint32_t width, uint32_t height, uint32_t depth,
                                uint32_t rowWidth);
// A subresource index: mip index plus array index times the texture's levels.
uint32_t subresourceIndex(uint32_t mipIndex, uint32_t arrayIndex, uint32_t mipLevels);

// Timestamps: ticks of a clock of `frequency` ticks per second to nanoseconds. Without a
// measured frequency (1 or 0) the ticks stay raw; the conversion saturates.
uint64_t timestampToNanoseconds(uint64_t ticks, uint64_t frequency);

// Presentation.
struct PresentParameters {
    uint32_t syncInterval = 0;
    uint32_t flags = 0;
};
PresentParameters presentParameters(bool vsyncEnabled, bool presentWait, bool tearingAllowed);
uint32_t swapChainFlags(bool tearingSupported);

} // namespace tarnel
