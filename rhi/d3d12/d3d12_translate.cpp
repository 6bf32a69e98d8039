/*
 * Pure conversions from the renderer's enums and descriptions to their D3D12 and DXGI forms, plus
 * the small calculations the back end shares. Nothing here calls a device or keeps state, so each
 * result depends on the arguments alone. Most enum conversions have a fixed fallback for unmatched
 * values instead of an error. The barrier helpers work in two steps: one pair picks the target
 * state for an access, and the other pair compares it with the current state to decide which
 * barrier, if any, is needed.
 */
#include "rhi/d3d12/d3d12_translate.h"

#include <cmath>
#include <limits>

namespace tarnel {

// Two results need care: depth with stencil becomes a typeless format, so that depth and shader
// views can each pick their own typed form, and a value without a case gets an invalid format.
DXGI_FORMAT toDXGI(RenderFormat format) {
    switch (format) {
// Pastes the name into both enums, so it suits just those formats that are spelled the same in
// each.
#define ZOVI_SAME(name)                                                                                                \
    case RenderFormat::name: return DXGI_FORMAT_##name;
        ZOVI_SAME(UNKNOWN)
        ZOVI_SAME(R32G32B32A32_TYPELESS) ZOVI_SAME(R32G32B32A32_FLOAT) ZOVI_SAME(R32G32B32A32_UINT)
        ZOVI_SAME(R32G32B32A32_SINT) ZOVI_SAME(R32G32B32_TYPELESS) ZOVI_SAME(R32G32B32_FLOAT)
        ZOVI_SAME(R32G32B32_UINT) ZOVI_SAME(R32G32B32_SINT) ZOVI_SAME(R16G16B16A16_TYPELESS)
        ZOVI_SAME(R16G16B16A16_FLOAT) ZOVI_SAME(R16G16B16A16_UNORM) ZOVI_SAME(R16G16B16A16_UINT)
        ZOVI_SAME(R16G16B16A16_SNORM) ZOVI_SAME(R16G16B16A16_SINT) ZOVI_SAME(R32G32_TYPELESS)
        ZOVI_SAME(R32G32_FLOAT) ZOVI_SAME(R32G32_UINT) ZOVI_SAME(R32G32_SINT) ZOVI_SAME(R8G8B8A8_TYPELESS)
        ZOVI_SAME(R8G8B8A8_UNORM) ZOVI_SAME(R8G8B8A8_UINT) ZOVI_SAME(R8G8B8A8_SNORM) ZOVI_SAME(R8G8B8A8_SINT)
        ZOVI_SAME(B8G8R8A8_UNORM) ZOVI_SAME(R16G16_TYPELESS) ZOVI_SAME(R16G16_FLOAT) ZOVI_SAME(R16G16_UNORM)
        ZOVI_SAME(R16G16_UINT) ZOVI_SAME(R16G16_SNORM) ZOVI_SAME(R16G16_SINT) ZOVI_SAME(R32_TYPELESS)
        ZOVI_SAME(D32_FLOAT) ZOVI_SAME(R32_FLOAT) ZOVI_SAME(R32_UINT) ZOVI_SAME(R32_SINT)
        ZOVI_SAME(R8G8_TYPELESS) ZOVI_SAME(R8G8_UNORM) ZOVI_SAME(R8G8_UINT) ZOVI_SAME(R8G8_SNORM)
        ZOVI_SAME(R8G8_SINT) ZOVI_SAME(R16_TYPELESS) ZOVI_SAME(R16_FLOAT) ZOVI_SAME(D16_UNORM)
        ZOVI_SAME(R16_UNORM) ZOVI_SAME(R16_UINT) ZOVI_SAME(R16_SNORM) ZOVI_SAME(R16_SINT)
        ZOVI_SAME(R8_TYPELESS) ZOVI_SAME(R8_UNORM) ZOVI_SAME(R8_UINT) ZOVI_SAME(R8_SNORM) ZOVI_SAME(R8_SINT)
        ZOVI_SAME(BC1_TYPELESS) ZOVI_SAME(BC1_UNORM) ZOVI_SAME(BC1_UNORM_SRGB) ZOVI_SAME(BC2_TYPELESS)
        ZOVI_SAME(BC2_UNORM) ZOVI_SAME(BC2_UNORM_SRGB) ZOVI_SAME(BC3_TYPELESS) ZOVI_SAME(BC3_UNORM)
        ZOVI_SAME(BC3_UNORM_SRGB) ZOVI_SAME(BC4_TYPELESS) ZOVI_SAME(BC4_UNORM) ZOVI_SAME(BC4_SNORM)
        ZOVI_SAME(BC5_TYPELESS) ZOVI_SAME(BC5_UNORM) ZOVI_SAME(BC5_SNORM) ZOVI_SAME(BC6H_TYPELESS)
        ZOVI_SAME(BC6H_UF16) ZOVI_SAME(BC6H_SF16) ZOVI_SAME(BC7_TYPELESS) ZOVI_SAME(BC7_UNORM)
        ZOVI_SAME(BC7_UNORM_SRGB)
#undef ZOVI_SAME
    case RenderFormat::D32_FLOAT_S8_UINT: return DXGI_FORMAT_R32G8X24_TYPELESS;
    }
    // All bits set, so an unsupported format can be told from UNKNOWN, which maps to
    // DXGI_FORMAT_UNKNOWN.
    return static_cast<DXGI_FORMAT>(0xFFFFFFFFu);
}

// A depth view needs a typed format, so the typeless depth-stencil form is made concrete; others
// pass through.
DXGI_FORMAT toDepthStencilViewFormat(DXGI_FORMAT format) {
    return format == DXGI_FORMAT_R32G8X24_TYPELESS ? DXGI_FORMAT_D32_FLOAT_S8X24_UINT : format;
}

// Shaders cannot read depth formats directly. Depth is read as a red float channel, and for the
// combined format the stencil bits are left out of the view.
DXGI_FORMAT toShaderResourceViewFormat(DXGI_FORMAT format) {
    if (format == DXGI_FORMAT_D32_FLOAT) return DXGI_FORMAT_R32_FLOAT;
    if (format == DXGI_FORMAT_R32G8X24_TYPELESS) return DXGI_FORMAT_R32_FLOAT_X8X24_TYPELESS;
    return format;
}

// Builds the value by summing the bits of D3D12's filter encoding. Linear min and mag with point
// mips gives 0x10 + 0x4 = 0x14; all three linear with comparison gives 0x95.
D3D12_FILTER toFilter(const RenderSamplerDesc &desc) {
    // Anisotropic filtering replaces the three separate filters, so they are ignored here.
    if (desc.anisotropyEnabled) {
        return desc.comparisonEnabled ? D3D12_FILTER_COMPARISON_ANISOTROPIC : D3D12_FILTER_ANISOTROPIC;
    }
    uint32_t filter = 0;
    if (desc.minFilter == RenderFilter::LINEAR) filter += 0x10;
    if (desc.magFilter == RenderFilter::LINEAR) filter += 0x4;
    if (desc.mipmapMode == RenderMipmapMode::LINEAR) filter += 0x1;
    if (desc.comparisonEnabled) filter += 0x80;
    return static_cast<D3D12_FILTER>(filter);
}

// WRAP doubles as the fallback for unmatched modes.
D3D12_TEXTURE_ADDRESS_MODE toAddressMode(RenderTextureAddressMode mode) {
    switch (mode) {
    case RenderTextureAddressMode::MIRROR: return D3D12_TEXTURE_ADDRESS_MODE_MIRROR;
    case RenderTextureAddressMode::CLAMP: return D3D12_TEXTURE_ADDRESS_MODE_CLAMP;
    case RenderTextureAddressMode::BORDER: return D3D12_TEXTURE_ADDRESS_MODE_BORDER;
    case RenderTextureAddressMode::MIRROR_ONCE: return D3D12_TEXTURE_ADDRESS_MODE_MIRROR_ONCE;
    default: return D3D12_TEXTURE_ADDRESS_MODE_WRAP;
    }
}

// Relies on the renderer's enum using the same numbers as D3D12, 1 for NEVER up to 8 for ALWAYS.
// Reordering either range would silently change the comparison.
D3D12_COMPARISON_FUNC toComparisonFunc(RenderComparisonFunction func) {
    const uint32_t v = static_cast<uint32_t>(func);
    return v >= 1 && v <= 8 ? static_cast<D3D12_COMPARISON_FUNC>(v) : D3D12_COMPARISON_FUNC_NEVER;
}

// Transparent black is the result for every colour but the two opaque ones, including UNKNOWN.
void toBorderColor(RenderBorderColor color, float out[4]) {
    const float a = color == RenderBorderColor::OPAQUE_BLACK || color == RenderBorderColor::OPAQUE_WHITE ? 1.0f : 0.0f;
    const float c = color == RenderBorderColor::OPAQUE_WHITE ? 1.0f : 0.0f;
    out[0] = c;
    out[1] = c;
    out[2] = c;
    out[3] = a;
}

// Static samplers cannot hold arbitrary colours, just these presets. The fallback agrees with
// toBorderColor.
D3D12_STATIC_BORDER_COLOR toStaticBorderColor(RenderBorderColor color) {
    switch (color) {
    case RenderBorderColor::OPAQUE_BLACK: return D3D12_STATIC_BORDER_COLOR_OPAQUE_BLACK;
    case RenderBorderColor::OPAQUE_WHITE: return D3D12_STATIC_BORDER_COLOR_OPAQUE_WHITE;
    default: return D3D12_STATIC_BORDER_COLOR_TRANSPARENT_BLACK;
    }
}

// Stages without a case here become visible to all stages, the widest choice.
D3D12_SHADER_VISIBILITY toShaderVisibility(RenderShaderVisibility visibility) {
    switch (visibility) {
    case RenderShaderVisibility::VERTEX: return D3D12_SHADER_VISIBILITY_VERTEX;
    case RenderShaderVisibility::GEOMETRY: return D3D12_SHADER_VISIBILITY_GEOMETRY;
    case RenderShaderVisibility::PIXEL: return D3D12_SHADER_VISIBILITY_PIXEL;
    default: return D3D12_SHADER_VISIBILITY_ALL;
    }
}

D3D12_SAMPLER_DESC toSamplerDesc(const RenderSamplerDesc &desc) {
    D3D12_SAMPLER_DESC d{};
    d.Filter = toFilter(desc);
    d.AddressU = toAddressMode(desc.addressU);
    d.AddressV = toAddressMode(desc.addressV);
    d.AddressW = toAddressMode(desc.addressW);
    d.MipLODBias = desc.mipLODBias;
    // With anisotropy off, the requested value is replaced by 1.
    d.MaxAnisotropy = desc.anisotropyEnabled ? desc.maxAnisotropy : 1;
    // The function is set to NEVER unless comparison is enabled, so a leftover value in the
    // description has no effect.
    d.ComparisonFunc = desc.comparisonEnabled ? toComparisonFunc(desc.comparisonFunc) : D3D12_COMPARISON_FUNC_NEVER;
    toBorderColor(desc.borderColor, d.BorderColor);
    d.MinLOD = desc.minLOD;
    d.MaxLOD = desc.maxLOD;
    return d;
}

namespace {

// Returns D3D12's 3-bit source code: 0 to 3 pick a channel, 4 forces zero and 5 forces one.
uint32_t channelSource(RenderSwizzle swizzle, uint32_t self) {
    switch (swizzle) {
    case RenderSwizzle::R: return 0;
    case RenderSwizzle::G: return 1;
    case RenderSwizzle::B: return 2;
    case RenderSwizzle::A: return 3;
    case RenderSwizzle::ZERO: return 4;
    case RenderSwizzle::ONE: return 5;
    // The identity swizzle keeps the channel in its own place, which is why the caller passes the
    // channel's index.
    default: return self;
    }
}

} // namespace

// Packs four 3-bit codes, red lowest, and sets bit 12, which D3D12 expects in a valid mapping.
// Identity gives 0 + 8 + 128 + 1536 + 4096 = 0x1688.
uint32_t toComponentMapping(const RenderComponentMapping &m) {
    return channelSource(m.r, 0) | (channelSource(m.g, 1) << 3) | (channelSource(m.b, 2) << 6) |
           (channelSource(m.a, 3) << 9) | 0x1000u;
}

// Written as a switch because D3D12's blend values have a gap, so a range check with a cast would
// not do.
D3D12_BLEND toBlend(RenderBlend blend) {
    switch (blend) {
    case RenderBlend::ZERO: return D3D12_BLEND_ZERO;
    case RenderBlend::ONE: return D3D12_BLEND_ONE;
    case RenderBlend::SRC_COLOR: return D3D12_BLEND_SRC_COLOR;
    case RenderBlend::INV_SRC_COLOR: return D3D12_BLEND_INV_SRC_COLOR;
    case RenderBlend::SRC_ALPHA: return D3D12_BLEND_SRC_ALPHA;
    case RenderBlend::INV_SRC_ALPHA: return D3D12_BLEND_INV_SRC_ALPHA;
    case RenderBlend::DEST_ALPHA: return D3D12_BLEND_DEST_ALPHA;
    case RenderBlend::INV_DEST_ALPHA: return D3D12_BLEND_INV_DEST_ALPHA;
    case RenderBlend::DEST_COLOR: return D3D12_BLEND_DEST_COLOR;
    case RenderBlend::INV_DEST_COLOR: return D3D12_BLEND_INV_DEST_COLOR;
    case RenderBlend::SRC_ALPHA_SAT: return D3D12_BLEND_SRC_ALPHA_SAT;
    case RenderBlend::BLEND_FACTOR: return D3D12_BLEND_BLEND_FACTOR;
    case RenderBlend::INV_BLEND_FACTOR: return D3D12_BLEND_INV_BLEND_FACTOR;
    case RenderBlend::SRC1_COLOR: return D3D12_BLEND_SRC1_COLOR;
    case RenderBlend::INV_SRC1_COLOR: return D3D12_BLEND_INV_SRC1_COLOR;
    case RenderBlend::SRC1_ALPHA: return D3D12_BLEND_SRC1_ALPHA;
    case RenderBlend::INV_SRC1_ALPHA: return D3D12_BLEND_INV_SRC1_ALPHA;
    default: return D3D12_BLEND_ZERO;
    }
}

// The numbers 1 to 5 are shared with D3D12, ADD to MAX; anything else becomes ADD.
D3D12_BLEND_OP toBlendOp(RenderBlendOperation op) {
    const uint32_t v = static_cast<uint32_t>(op);
    return v >= 1 && v <= 5 ? static_cast<D3D12_BLEND_OP>(v) : D3D12_BLEND_OP_ADD;
}

// D3D12 counts these from 0 and the renderer from 1, hence the subtraction: 1 becomes CLEAR (0)
// and 16 becomes 15.
D3D12_LOGIC_OP toLogicOp(RenderLogicOperation op) {
    const uint32_t v = static_cast<uint32_t>(op);
    return v >= 1 && v <= 16 ? static_cast<D3D12_LOGIC_OP>(v - 1) : D3D12_LOGIC_OP_CLEAR;
}

// Values 1 to 8 match D3D12 directly; others fall back to KEEP, which leaves the stencil
// unchanged.
D3D12_STENCIL_OP toStencilOp(RenderStencilOp op) {
    const uint32_t v = static_cast<uint32_t>(op);
    return v >= 1 && v <= 8 ? static_cast<D3D12_STENCIL_OP>(v) : D3D12_STENCIL_OP_KEEP;
}

// Reports an unknown mode instead of choosing one. In that case out is not written, so the caller
// must check the result before using it.
bool toCullMode(RenderCullMode mode, D3D12_CULL_MODE &out) {
    switch (mode) {
    case RenderCullMode::NONE: out = D3D12_CULL_MODE_NONE; return true;
    case RenderCullMode::FRONT: out = D3D12_CULL_MODE_FRONT; return true;
    case RenderCullMode::BACK: out = D3D12_CULL_MODE_BACK; return true;
    default: return false;
    }
}

D3D_PRIMITIVE_TOPOLOGY toPrimitiveTopology(RenderPrimitiveTopology topology) {
    switch (topology) {
    case RenderPrimitiveTopology::POINT_LIST: return D3D_PRIMITIVE_TOPOLOGY_POINTLIST;
    case RenderPrimitiveTopology::LINE_LIST: return D3D_PRIMITIVE_TOPOLOGY_LINELIST;
    case RenderPrimitiveTopology::LINE_STRIP: return D3D_PRIMITIVE_TOPOLOGY_LINESTRIP;
    case RenderPrimitiveTopology::TRIANGLE_LIST: return D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST;
    case RenderPrimitiveTopology::TRIANGLE_STRIP: return D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP;
    default: return D3D_PRIMITIVE_TOPOLOGY_UNDEFINED;
    }
}

// Pipelines take only the broad primitive class, so lists and strips of one kind share a result;
// toPrimitiveTopology gives the exact order for drawing.
D3D12_PRIMITIVE_TOPOLOGY_TYPE toPrimitiveTopologyType(RenderPrimitiveTopology topology) {
    switch (topology) {
    case RenderPrimitiveTopology::POINT_LIST: return D3D12_PRIMITIVE_TOPOLOGY_TYPE_POINT;
    case RenderPrimitiveTopology::LINE_LIST:
    case RenderPrimitiveTopology::LINE_STRIP: return D3D12_PRIMITIVE_TOPOLOGY_TYPE_LINE;
    case RenderPrimitiveTopology::TRIANGLE_LIST:
    case RenderPrimitiveTopology::TRIANGLE_STRIP:
    case RenderPrimitiveTopology::TRIANGLE_FAN: return D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
    default: return D3D12_PRIMITIVE_TOPOLOGY_TYPE_UNDEFINED;
    }
}

// For strips, index 0xFFFF ends the current strip and starts another. Lists have it disabled, so
// 0xFFFF stays an ordinary index there.
D3D12_INDEX_BUFFER_STRIP_CUT_VALUE toStripCutValue(RenderPrimitiveTopology topology) {
    return topology == RenderPrimitiveTopology::LINE_STRIP || topology == RenderPrimitiveTopology::TRIANGLE_STRIP
               ? D3D12_INDEX_BUFFER_STRIP_CUT_VALUE_0xFFFF
               : D3D12_INDEX_BUFFER_STRIP_CUT_VALUE_DISABLED;
}

// D3D12 constant-buffer views must cover a multiple of 256 bytes, so the resource is padded to let
// a view reach the end: 100 becomes 256 and 257 becomes 512.
uint64_t bufferResourceSize(const RenderBufferDesc &desc) {
    if ((desc.flags & RenderBufferFlag::CONSTANT) != 0) {
        return (desc.size + 255) / 256 * 256;
    }
    return desc.size;
}

// Acceleration structures and their scratch memory are written by the GPU through unordered
// access, so D3D12 requires the flag for them too.
D3D12_RESOURCE_FLAGS bufferResourceFlags(const RenderBufferDesc &desc) {
    constexpr uint32_t unordered = RenderBufferFlag::ACCELERATION_STRUCTURE |
                                   RenderBufferFlag::ACCELERATION_STRUCTURE_SCRATCH | RenderBufferFlag::UNORDERED_ACCESS;
    return (desc.flags & unordered) != 0 ? D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS : D3D12_RESOURCE_FLAG_NONE;
}

// Some buffers must be created in a set state: acceleration structures in their own, upload heaps
// in GENERIC_READ and readback heaps in COPY_DEST.
D3D12_RESOURCE_STATES bufferInitialState(const RenderBufferDesc &desc) {
    uint32_t state = D3D12_RESOURCE_STATE_COMMON;
    if ((desc.flags & RenderBufferFlag::ACCELERATION_STRUCTURE) != 0) {
        state |= D3D12_RESOURCE_STATE_RAYTRACING_ACCELERATION_STRUCTURE;
    }
    if (desc.heapType == RenderHeapType::UPLOAD) {
        state |= D3D12_RESOURCE_STATE_GENERIC_READ;
    } else if (desc.heapType == RenderHeapType::READBACK) {
        state |= D3D12_RESOURCE_STATE_COPY_DEST;
    }
    // GPU_UPLOAD and default buffers add no heap state, so without the acceleration-structure flag
    // they start in COMMON.
    return static_cast<D3D12_RESOURCE_STATES>(state);
}

D3D12_HEAP_TYPE toHeapType(RenderHeapType type) {
    switch (type) {
    case RenderHeapType::UPLOAD: return D3D12_HEAP_TYPE_UPLOAD;
    case RenderHeapType::READBACK: return D3D12_HEAP_TYPE_READBACK;
    case RenderHeapType::GPU_UPLOAD: return D3D12HeapTypeGpuUpload;
    default: return D3D12_HEAP_TYPE_DEFAULT;
    }
}

// Flags combine freely, so a texture can be both a render target and open to unordered access.
// Sampling needs no flag of its own.
D3D12_RESOURCE_FLAGS textureResourceFlags(uint32_t textureFlags) {
    uint32_t flags = D3D12_RESOURCE_FLAG_NONE;
    if ((textureFlags & RenderTextureFlag::RENDER_TARGET) != 0) flags |= D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET;
    if ((textureFlags & RenderTextureFlag::DEPTH_TARGET) != 0) flags |= D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL;
    if ((textureFlags & RenderTextureFlag::UNORDERED_ACCESS) != 0) flags |= D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS;
    return static_cast<D3D12_RESOURCE_FLAGS>(flags);
}

D3D12_RESOURCE_DIMENSION toResourceDimension(RenderTextureDimension dimension) {
    switch (dimension) {
    case RenderTextureDimension::TEXTURE_1D: return D3D12_RESOURCE_DIMENSION_TEXTURE1D;
    case RenderTextureDimension::TEXTURE_2D: return D3D12_RESOURCE_DIMENSION_TEXTURE2D;
    case RenderTextureDimension::TEXTURE_3D: return D3D12_RESOURCE_DIMENSION_TEXTURE3D;
    default: return D3D12_RESOURCE_DIMENSION_UNKNOWN;
    }
}

// The order of the tests decides the result: acceleration structure first, then pure copies, then
// unordered writes, then shader and input reads.
D3D12_RESOURCE_STATES bufferBarrierState(uint32_t stages, uint32_t access, uint32_t bufferFlags) {
    // D3D12 does not let such a buffer leave this state, so stages and access are ignored.
    if ((bufferFlags & RenderBufferFlag::ACCELERATION_STRUCTURE) != 0) {
        return D3D12_RESOURCE_STATE_RAYTRACING_ACCELERATION_STRUCTURE;
    }
    // Matches a copy alone. Copy mixed with another stage, or with both kinds of access, falls
    // through to the later tests.
    if (stages == RenderBarrierStage::COPY) {
        if (access == RenderBufferAccess::WRITE) return D3D12_RESOURCE_STATE_COPY_DEST;
        if (access == RenderBufferAccess::READ) return D3D12_RESOURCE_STATE_COPY_SOURCE;
    }
    // Needs the buffer's flag as well as a write, because D3D12 rejects the state on a resource
    // created without unordered access.
    if ((access & RenderBufferAccess::WRITE) != 0 && (bufferFlags & RenderBufferFlag::UNORDERED_ACCESS) != 0) {
        return D3D12_RESOURCE_STATE_UNORDERED_ACCESS;
    }
    if (stages == RenderBarrierStage::GRAPHICS_AND_COMPUTE) {
        return access == RenderBufferAccess::READ
                   ? static_cast<D3D12_RESOURCE_STATES>(D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE |
                                                        D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE)
                   : D3D12_RESOURCE_STATE_COMMON;
    }
    // The flags tell how the graphics stage will read the buffer, with vertex and constant use
    // tested before index use.
    if (stages == RenderBarrierStage::GRAPHICS && access == RenderBufferAccess::READ) {
        if ((bufferFlags & (RenderBufferFlag::VERTEX | RenderBufferFlag::CONSTANT)) != 0) {
            return D3D12_RESOURCE_STATE_VERTEX_AND_CONSTANT_BUFFER;
        }
        if ((bufferFlags & RenderBufferFlag::INDEX) != 0) {
            return D3D12_RESOURCE_STATE_INDEX_BUFFER;
        }
        return D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE;
    }
    // Reached by combinations not matched above, such as a compute-only read. Buffers in COMMON
    // can be promoted implicitly by D3D12 on first use.
    return D3D12_RESOURCE_STATE_COMMON;
}

// The layout decides the state, except that SHADER_READ also looks at the stages and GENERAL at
// the texture's flags.
D3D12_RESOURCE_STATES textureBarrierState(RenderTextureLayout layout, uint32_t stages, uint32_t textureFlags) {
    const uint32_t bothShaders = D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE | D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE;
    switch (layout) {
    case RenderTextureLayout::GENERAL:
        // Without the flag, unordered access would be an illegal state, so COMMON is used.
        return (textureFlags & RenderTextureFlag::UNORDERED_ACCESS) != 0 ? D3D12_RESOURCE_STATE_UNORDERED_ACCESS
                                                                         : D3D12_RESOURCE_STATE_COMMON;
    case RenderTextureLayout::SHADER_READ:
        if (stages == RenderBarrierStage::GRAPHICS) return D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE;
        if (stages == RenderBarrierStage::COMPUTE) return D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE;
        // Mixed or other stages get both read states, which D3D12 allows to be combined because
        // neither one writes.
        return static_cast<D3D12_RESOURCE_STATES>(bothShaders);
    case RenderTextureLayout::COLOR_WRITE: return D3D12_RESOURCE_STATE_RENDER_TARGET;
    case RenderTextureLayout::DEPTH_WRITE: return D3D12_RESOURCE_STATE_DEPTH_WRITE;
    case RenderTextureLayout::DEPTH_READ:
        // Includes the shader states so that the same depth texture can be tested against and
        // sampled at once.
        return static_cast<D3D12_RESOURCE_STATES>(D3D12_RESOURCE_STATE_DEPTH_READ | bothShaders);
    case RenderTextureLayout::COPY_SOURCE: return D3D12_RESOURCE_STATE_COPY_SOURCE;
    case RenderTextureLayout::COPY_DEST: return D3D12_RESOURCE_STATE_COPY_DEST;
    case RenderTextureLayout::RESOLVE_SOURCE: return D3D12_RESOURCE_STATE_RESOLVE_SOURCE;
    case RenderTextureLayout::RESOLVE_DEST: return D3D12_RESOURCE_STATE_RESOLVE_DEST;
    default: return D3D12_RESOURCE_STATE_COMMON;
    }
}

// Decides between a state change, a wait for earlier unordered writes, and nothing.
BarrierAction bufferBarrierAction(D3D12_RESOURCE_STATES current, D3D12_RESOURCE_STATES target, uint32_t bufferFlags,
                                  bool copyQueue) {
    // Copy queues take no barriers from here, whatever the states are.
    if (copyQueue) return BarrierAction::None;
    if (current != target) return BarrierAction::Transition;
    // An unchanged state still needs ordering when the GPU may write in it; otherwise one dispatch
    // or build could read data that the previous one has not finished writing.
    if ((bufferFlags & (RenderBufferFlag::ACCELERATION_STRUCTURE | RenderBufferFlag::UNORDERED_ACCESS)) != 0) {
        return BarrierAction::UnorderedAccess;
    }
    return BarrierAction::None;
}

// Follows bufferBarrierAction, with unordered access as the one flag that calls for a barrier
// within the same state.
BarrierAction textureBarrierAction(D3D12_RESOURCE_STATES current, D3D12_RESOURCE_STATES target, uint32_t textureFlags,
                                   bool copyQueue) {
    if (copyQueue) return BarrierAction::None;
    if (current != target) return BarrierAction::Transition;
    if ((textureFlags & RenderTextureFlag::UNORDERED_ACCESS) != 0) return BarrierAction::UnorderedAccess;
    return BarrierAction::None;
}

// Counts 32-bit values, rounding up: 10 bytes take 3. A size of 0 stands for the whole range. The
// sum is done in 64 bits so that adding 3 cannot wrap.
uint32_t pushConstantValueCount(uint32_t size, uint32_t rangeSize) {
    const uint64_t bytes = size != 0 ? size : rangeSize;
    return uint32_t((bytes + 3) / 4);
}

// Turns bytes into an index of 32-bit values: offset 16 becomes 4.
uint32_t pushConstantDestOffset(uint32_t offset) { return uint32_t((uint64_t(offset) + 3) / 4); }

// Block-compressed data is addressed in whole 4x4 blocks, so a 10 by 10 copy gets a 12 by 12
// footprint. Other formats use a block of 1 and keep their size.
FootprintLayout footprintLayout(RenderFormat format, uint32_t width, uint32_t height, uint32_t depth,
                                uint32_t rowWidth) {
    const uint32_t block = RenderFormatIsBlockCompressed(format) ? 4 : 1;
    FootprintLayout f;
    f.width = (width + block - 1) / block * block;
    f.height = (height + block - 1) / block * block;
    f.depth = depth;
    // Based on rowWidth, which may exceed the copied width: 10 texels of a compressed format make
    // 3 blocks times the format's size. D3D12 wants a pitch that is a multiple of 256, and no
    // rounding to that happens here.
    f.rowPitch = (rowWidth + block - 1) / block * RenderFormatSize(format);
    return f;
}

// D3D12 numbers all mips of one layer before the next layer. Mip 2 of layer 3 with 10 mips is 2 +
// 3 * 10 = 32.
uint32_t subresourceIndex(uint32_t mipIndex, uint32_t arrayIndex, uint32_t mipLevels) {
    return mipIndex + arrayIndex * mipLevels;
}

// For example, 50,000,000 ticks at 25,000,000 per second are 2 seconds, or 2,000,000,000 ns.
uint64_t timestampToNanoseconds(uint64_t ticks, uint64_t frequency) {
    // Also keeps a frequency of 0 out of the division; the ticks come back unchanged.
    if (frequency <= 1) {
        return ticks;
    }
    // Floating point avoids overflow in ticks times a billion, at the cost of exactness for very
    // large counts.
    const double ns = double(ticks) / double(frequency) * 1000000000.0;
    // The constant is 2 to the power 64. Converting a double that large to uint64_t is undefined
    // in C++, so the result is capped; the negated test would catch a NaN as well.
    if (!(ns < 18446744073709551616.0)) {
        return std::numeric_limits<uint64_t>::max();
    }
    return uint64_t(ns);
}

// Vsync without present wait gives interval 1. Vsync with present wait gives interval 0 and no
// flags, leaving the pacing to the caller's wait.
PresentParameters presentParameters(bool vsyncEnabled, bool presentWait, bool tearingAllowed) {
    if (vsyncEnabled && !presentWait) {
        return {1, 0};
    }
    // DXGI accepts the tearing flag only with interval 0, and it is withheld when vsync was
    // requested.
    return {0, !vsyncEnabled && tearingAllowed ? DxgiPresentAllowTearing : 0u};
}

// Gives 0x840 with tearing and 0x40 without. The chain must use the same value at creation and on
// each resize, so it is stored once in D3D12SwapChain.
uint32_t swapChainFlags(bool tearingSupported) { return 0x40u | (tearingSupported ? 0x800u : 0u); }

} // namespace tarnel
