/*
 * Checks the parts of the Direct3D 12 backend that turn descriptions into numbers: format, sampler
 * and barrier translation, descriptor and memory pool placement, set and root signature layouts,
 * ray tracing records and adapter ranking. Expected values are mostly written as literals or as
 * header constants, so a wrong table entry shows up without anything being drawn. The translation
 * tests mainly walk case tables, while the two allocator tests and the pool test are sequences in
 * which each step depends on the allocations and frees before it. The tests share no fixture or
 * mutable state; the layout tests and the pool test share only an unnamed namespace, which holds
 * the helper that builds set descriptions. The last test is the one that calls the backend's entry
 * point, and it expects different results on and off Windows.
 */
#include <gtest/gtest.h>

#include <set>

#include "rhi/d3d12/d3d12_adapters.h"
#include "rhi/d3d12/d3d12_descriptor_runs.h"
#include "rhi/d3d12/d3d12_interface.h"
#include "rhi/d3d12/d3d12_layouts.h"
#include "rhi/d3d12/d3d12_pool_blocks.h"
#include "rhi/d3d12/d3d12_raytracing_records.h"
#include "rhi/d3d12/d3d12_sampler.h"
#include "rhi/d3d12/d3d12_translate.h"

using namespace tarnel;

// Samples named formats first, then sweeps the whole numeric range. The samples catch a format
// mapped to the wrong neighbour, which the sweep alone would miss because it only asks for
// distinct, valid results.
TEST(D3D12Translate, EveryFormatMapsToTheDxgiFormatOfItsName) {
    // The interface's formats follow DXGI's order from R32G32B32A32_TYPELESS (1) on, except for
    // B8G8R8A8_UNORM and the depth formats; check the whole table against the headers' values.
    const std::pair<RenderFormat, DXGI_FORMAT> table[] = {
        {RenderFormat::UNKNOWN, DXGI_FORMAT_UNKNOWN},
        {RenderFormat::R32G32B32A32_TYPELESS, DXGI_FORMAT_R32G32B32A32_TYPELESS},
        {RenderFormat::R32G32B32A32_FLOAT, DXGI_FORMAT_R32G32B32A32_FLOAT},
        {RenderFormat::R16G16B16A16_SINT, DXGI_FORMAT_R16G16B16A16_SINT},
        {RenderFormat::R8G8B8A8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM},
        {RenderFormat::B8G8R8A8_UNORM, DXGI_FORMAT_B8G8R8A8_UNORM},
        {RenderFormat::D32_FLOAT, DXGI_FORMAT_D32_FLOAT},
        {RenderFormat::D32_FLOAT_S8_UINT, DXGI_FORMAT_R32G8X24_TYPELESS},
        {RenderFormat::D16_UNORM, DXGI_FORMAT_D16_UNORM},
        {RenderFormat::R8_SINT, DXGI_FORMAT_R8_SINT},
        {RenderFormat::BC1_TYPELESS, DXGI_FORMAT_BC1_TYPELESS},
        {RenderFormat::BC6H_SF16, DXGI_FORMAT_BC6H_SF16},
        {RenderFormat::BC7_UNORM_SRGB, DXGI_FORMAT_BC7_UNORM_SRGB},
    };
    // The format is streamed as a number so that a failure in the loop names the table row.
    for (const auto &[format, dxgi] : table) EXPECT_EQ(toDXGI(format), dxgi) << uint32_t(format);
    EXPECT_EQ(uint32_t(toDXGI(RenderFormat::B8G8R8A8_UNORM)), 87u);
    // 75 is the first value past the last format, so it pins the upper bound of the lookup, and
    // 1000 lies far beyond it. Both must give the all-ones marker rather than DXGI_FORMAT_UNKNOWN,
    // which is a legitimate result for UNKNOWN.
    EXPECT_EQ(uint32_t(toDXGI(static_cast<RenderFormat>(75))), 0xFFFFFFFFu);
    EXPECT_EQ(uint32_t(toDXGI(static_cast<RenderFormat>(1000))), 0xFFFFFFFFu);

    // All 75 values (UNKNOWN and 74 formats): distinct and valid.
    std::set<uint32_t> seen{uint32_t(DXGI_FORMAT_UNKNOWN)};
    // The sweep relies on the enum values being contiguous from 1 to 74. The set starts with
    // UNKNOWN in it, so a format that fell back to UNKNOWN would fail the insert as well as the
    // direct check.
    for (uint32_t f = 1; f <= 74; f++) {
        const DXGI_FORMAT d = toDXGI(static_cast<RenderFormat>(f));
        EXPECT_NE(uint32_t(d), 0xFFFFFFFFu) << f;
        EXPECT_NE(d, DXGI_FORMAT_UNKNOWN) << f;
        EXPECT_TRUE(seen.insert(uint32_t(d)).second) << f;
    }
    EXPECT_EQ(seen.size(), 75u);

    // A depth and stencil resource is stored as R32G8X24_TYPELESS, which cannot be used as a view
    // format itself. The depth view and the shader view therefore each need their own typed
    // variant, while a colour format passes through unchanged.
    EXPECT_EQ(toDepthStencilViewFormat(DXGI_FORMAT_R32G8X24_TYPELESS), DXGI_FORMAT_D32_FLOAT_S8X24_UINT);
    EXPECT_EQ(toDepthStencilViewFormat(DXGI_FORMAT_D32_FLOAT), DXGI_FORMAT_D32_FLOAT);
    EXPECT_EQ(toShaderResourceViewFormat(DXGI_FORMAT_D32_FLOAT), DXGI_FORMAT_R32_FLOAT);
    EXPECT_EQ(toShaderResourceViewFormat(DXGI_FORMAT_R32G8X24_TYPELESS), DXGI_FORMAT_R32_FLOAT_X8X24_TYPELESS);
    EXPECT_EQ(toShaderResourceViewFormat(DXGI_FORMAT_R8G8B8A8_UNORM), DXGI_FORMAT_R8G8B8A8_UNORM);
}

// Filter values are built from bits: 0x1 for linear mip, 0x4 for linear mag, 0x10 for linear min,
// 0x40 for anisotropic and 0x80 for comparison. Three linear choices give 0x15, and comparison
// turns that into 0x95.
TEST(D3D12Translate, SamplerFilters) {
    struct Case {
        RenderFilter min, mag;
        RenderMipmapMode mip;
        bool anisotropy, comparison;
        uint32_t filter;
    };
    const auto N = RenderFilter::NEAREST, L = RenderFilter::LINEAR;
    const auto MN = RenderMipmapMode::NEAREST, ML = RenderMipmapMode::LINEAR;
    // Min and mag are varied separately so that swapping them fails: linear min alone is 0x10,
    // linear mag alone is 0x4. With anisotropy on, the min, mag and mip choices no longer matter:
    // the all-nearest case still gives 0x55, which is 0x40 plus 0x15.
    const Case cases[] = {
        {L, L, ML, false, false, 0x15}, {N, N, MN, false, false, 0x0},  {L, N, MN, false, false, 0x10},
        {N, L, MN, false, false, 0x4},  {N, N, ML, false, false, 0x1},  {L, L, ML, false, true, 0x95},
        {N, N, MN, true, false, 0x55},  {L, L, ML, true, true, 0xD5},
    };
    for (const Case &c : cases) {
        RenderSamplerDesc d;
        d.minFilter = c.min;
        d.magFilter = c.mag;
        d.mipmapMode = c.mip;
        d.anisotropyEnabled = c.anisotropy;
        d.comparisonEnabled = c.comparison;
        EXPECT_EQ(uint32_t(toFilter(d)), c.filter);
    }
    // Ties the literals in the table to the header's names, so the table cannot agree with
    // toFilter on a value that D3D12 defines differently.
    EXPECT_EQ(uint32_t(D3D12_FILTER_MIN_MAG_MIP_LINEAR), 0x15u);
    EXPECT_EQ(uint32_t(D3D12_FILTER_ANISOTROPIC), 0x55u);
    EXPECT_EQ(uint32_t(D3D12_FILTER_COMPARISON_ANISOTROPIC), 0xD5u);

    RenderSamplerDesc d;
    d.addressU = RenderTextureAddressMode::MIRROR_ONCE;
    d.addressV = RenderTextureAddressMode::UNKNOWN;
    d.addressW = RenderTextureAddressMode::BORDER;
    d.borderColor = RenderBorderColor::OPAQUE_WHITE;
    // Anisotropy is not enabled on this description, so the 8 must not come through: the converted
    // sampler carries 1. In the same way the comparison function is NEVER, as comparison was not
    // enabled either.
    d.maxAnisotropy = 8;
    const D3D12_SAMPLER_DESC s = toSamplerDesc(d);
    EXPECT_EQ(s.AddressU, D3D12_TEXTURE_ADDRESS_MODE_MIRROR_ONCE);
    EXPECT_EQ(s.AddressV, D3D12_TEXTURE_ADDRESS_MODE_WRAP);
    EXPECT_EQ(s.AddressW, D3D12_TEXTURE_ADDRESS_MODE_BORDER);
    EXPECT_EQ(s.MaxAnisotropy, 1u);
    EXPECT_EQ(s.ComparisonFunc, D3D12_COMPARISON_FUNC_NEVER);
    EXPECT_EQ(s.BorderColor[0], 1.0f);
    EXPECT_EQ(s.BorderColor[3], 1.0f);
    float black[4];
    toBorderColor(RenderBorderColor::OPAQUE_BLACK, black);
    EXPECT_EQ(black[0], 0.0f);
    EXPECT_EQ(black[3], 1.0f);
    // The array still holds the opaque black of the previous call, so an alpha of 0 shows that
    // UNKNOWN overwrites the output instead of leaving it alone.
    toBorderColor(RenderBorderColor::UNKNOWN, black);
    EXPECT_EQ(black[3], 0.0f);
    EXPECT_EQ(toComparisonFunc(RenderComparisonFunction::ALWAYS), D3D12_COMPARISON_FUNC_ALWAYS);
    EXPECT_EQ(toComparisonFunc(RenderComparisonFunction::UNKNOWN), D3D12_COMPARISON_FUNC_NEVER);
}

TEST(D3D12Translate, ComponentMapping) {
    // The identity mapping packs three bits per channel, 0 + (1 << 3) + (2 << 6) + (3 << 9), and
    // sets bit 12, which the D3D12 encoding always carries: 8 + 128 + 1536 + 4096 = 0x1688.
    EXPECT_EQ(toComponentMapping({}), 0x1688u);
    EXPECT_EQ(toComponentMapping({}), uint32_t(D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING));
    RenderComponentMapping m;
    m.r = RenderSwizzle::A;
    m.g = RenderSwizzle::ZERO;
    m.b = RenderSwizzle::ONE;
    m.a = RenderSwizzle::R;
    EXPECT_EQ(toComponentMapping(m), uint32_t(D3D12_ENCODE_SHADER_4_COMPONENT_MAPPING(3, 4, 5, 0)));
    // After the reset only green is redirected. The unset channels must resolve by their own
    // position, giving 0, 2, 2, 3, and not all to one fixed channel.
    m = {};
    m.g = RenderSwizzle::B;
    EXPECT_EQ(toComponentMapping(m), uint32_t(D3D12_ENCODE_SHADER_4_COMPONENT_MAPPING(0, 2, 2, 3)));
}

TEST(D3D12Translate, BufferResources) {
    RenderBufferDesc c;
    c.size = 100;
    c.flags = RenderBufferFlag::CONSTANT;
    // D3D12 constant buffer views are sized in multiples of 256 bytes, so a constant buffer of 100
    // bytes gets a resource of 256. The vertex buffer below keeps its exact size.
    EXPECT_EQ(bufferResourceSize(c), 256u);
    RenderBufferDesc v;
    v.size = 100;
    v.flags = RenderBufferFlag::VERTEX;
    EXPECT_EQ(bufferResourceSize(v), 100u);

    struct Case {
        RenderHeapType heap;
        uint32_t flags;
        uint32_t state;
        bool unordered;
    };
    // D3D12 fixes the starting state of some resources: upload heaps begin in GENERIC_READ
    // (0xAC3), readback heaps in COPY_DEST (0x400) and acceleration structures in their own state
    // (0x400000), which they never leave. The other default heap buffers here start in COMMON,
    // which is 0. The last column says whether the resource must allow unordered access; STORAGE
    // alone does not ask for it.
    const Case cases[] = {
        {RenderHeapType::UPLOAD, 0, 0xAC3, false},
        {RenderHeapType::READBACK, 0, 0x400, false},
        {RenderHeapType::DEFAULT, RenderBufferFlag::ACCELERATION_STRUCTURE, 0x400000, true},
        {RenderHeapType::DEFAULT, RenderBufferFlag::ACCELERATION_STRUCTURE_SCRATCH, 0, true},
        {RenderHeapType::DEFAULT, RenderBufferFlag::UNORDERED_ACCESS, 0, true},
        {RenderHeapType::DEFAULT, RenderBufferFlag::STORAGE | RenderBufferFlag::VERTEX, 0, false},
    };
    for (const Case &k : cases) {
        RenderBufferDesc d;
        d.heapType = k.heap;
        d.flags = k.flags;
        EXPECT_EQ(uint32_t(bufferInitialState(d)), k.state) << k.flags;
        EXPECT_EQ(bufferResourceFlags(d) == D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS, k.unordered) << k.flags;
    }
    EXPECT_EQ(uint32_t(D3D12_RESOURCE_STATE_GENERIC_READ), 0xAC3u);
    // These three flags are the ones that make a buffer allow unordered access in the cases above.
    // Pinning their combined value catches a renumbering of the interface's flags.
    EXPECT_EQ(uint32_t(RenderBufferFlag::ACCELERATION_STRUCTURE | RenderBufferFlag::ACCELERATION_STRUCTURE_SCRATCH |
                       RenderBufferFlag::UNORDERED_ACCESS),
              0x2A0u);
    EXPECT_EQ(toHeapType(RenderHeapType::GPU_UPLOAD), D3D12HeapTypeGpuUpload);
    EXPECT_EQ(toHeapType(RenderHeapType::UNKNOWN), D3D12_HEAP_TYPE_DEFAULT);
}

// Checks two separate steps: which D3D12 state a stage, access and usage combination stands for,
// and then which barrier, if any, has to be recorded to get from the old state to the new one.
TEST(D3D12Translate, BarrierTable) {
    using S = uint32_t;
    const S G = RenderBarrierStage::GRAPHICS, C = RenderBarrierStage::COMPUTE, GC = RenderBarrierStage::GRAPHICS_AND_COMPUTE,
            CP = RenderBarrierStage::COPY;
    const S R = RenderBufferAccess::READ, W = RenderBufferAccess::WRITE, RW = R | W;
    struct Case {
        S stages, access, flags;
        uint32_t state;
    };
    // The rows show precedence. The acceleration structure flag wins even over a copy read, since
    // such a buffer may not change state. A copy that both reads and writes has no single copy
    // state, so it becomes UNORDERED_ACCESS if the buffer allows it and COMMON otherwise. For
    // graphics reads the usage flag chooses between the vertex and constant, index and pixel
    // shader states.
    const Case buffers[] = {
        {CP, R, RenderBufferFlag::ACCELERATION_STRUCTURE, D3D12_RESOURCE_STATE_RAYTRACING_ACCELERATION_STRUCTURE},
        {CP, W, 0, D3D12_RESOURCE_STATE_COPY_DEST},
        {CP, R, 0, D3D12_RESOURCE_STATE_COPY_SOURCE},
        {CP, RW, RenderBufferFlag::UNORDERED_ACCESS, D3D12_RESOURCE_STATE_UNORDERED_ACCESS},
        {CP, RW, 0, D3D12_RESOURCE_STATE_COMMON},
        {C, W, RenderBufferFlag::UNORDERED_ACCESS, D3D12_RESOURCE_STATE_UNORDERED_ACCESS},
        {GC, R, 0, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE | D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE},
        {GC, W, 0, D3D12_RESOURCE_STATE_COMMON},
        {G, R, RenderBufferFlag::VERTEX, D3D12_RESOURCE_STATE_VERTEX_AND_CONSTANT_BUFFER},
        {G, R, RenderBufferFlag::CONSTANT, D3D12_RESOURCE_STATE_VERTEX_AND_CONSTANT_BUFFER},
        {G, R, RenderBufferFlag::INDEX, D3D12_RESOURCE_STATE_INDEX_BUFFER},
        {G, R, RenderBufferFlag::STORAGE, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE},
        {C, R, 0, D3D12_RESOURCE_STATE_COMMON},
    };
    for (const Case &c : buffers) {
        EXPECT_EQ(uint32_t(bufferBarrierState(c.stages, c.access, c.flags)), c.state) << c.stages << " " << c.access;
    }
    struct TextureCase {
        RenderTextureLayout layout;
        S stages, flags;
        uint32_t state;
    };
    // Only some layouts depend on the other inputs: SHADER_READ follows the stages, and GENERAL
    // gives UNORDERED_ACCESS only if the texture was created for it. DEPTH_READ also carries both
    // shader read states, so that a depth buffer can be tested against and sampled at once.
    // PRESENT and COMMON are the same value in D3D12.
    const TextureCase textures[] = {
        {RenderTextureLayout::GENERAL, G, RenderTextureFlag::UNORDERED_ACCESS, D3D12_RESOURCE_STATE_UNORDERED_ACCESS},
        {RenderTextureLayout::GENERAL, G, 0, D3D12_RESOURCE_STATE_COMMON},
        {RenderTextureLayout::SHADER_READ, G, 0, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE},
        {RenderTextureLayout::SHADER_READ, C, 0, D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE},
        {RenderTextureLayout::SHADER_READ, GC, 0,
         D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE | D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE},
        {RenderTextureLayout::COLOR_WRITE, G, 0, D3D12_RESOURCE_STATE_RENDER_TARGET},
        {RenderTextureLayout::DEPTH_WRITE, G, 0, D3D12_RESOURCE_STATE_DEPTH_WRITE},
        {RenderTextureLayout::DEPTH_READ, G, 0,
         D3D12_RESOURCE_STATE_DEPTH_READ | D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE |
             D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE},
        {RenderTextureLayout::COPY_SOURCE, CP, 0, D3D12_RESOURCE_STATE_COPY_SOURCE},
        {RenderTextureLayout::COPY_DEST, CP, 0, D3D12_RESOURCE_STATE_COPY_DEST},
        {RenderTextureLayout::RESOLVE_SOURCE, G, 0, D3D12_RESOURCE_STATE_RESOLVE_SOURCE},
        {RenderTextureLayout::RESOLVE_DEST, G, 0, D3D12_RESOURCE_STATE_RESOLVE_DEST},
        {RenderTextureLayout::PRESENT, G, 0, D3D12_RESOURCE_STATE_COMMON},
        {RenderTextureLayout::UNKNOWN, G, 0, D3D12_RESOURCE_STATE_COMMON},
    };
    for (const TextureCase &c : textures) {
        EXPECT_EQ(uint32_t(textureBarrierState(c.layout, c.stages, c.flags)), c.state) << uint32_t(c.layout);
    }
    // What gets recorded; a copy queue records nothing at all.
    const auto rt = D3D12_RESOURCE_STATE_RENDER_TARGET, common = D3D12_RESOURCE_STATE_COMMON;
    // The last argument tells whether the list belongs to a copy queue. An equal before and after
    // state needs no transition, but a texture with unordered access still needs a barrier, since
    // earlier writes must finish before the next use.
    EXPECT_EQ(textureBarrierAction(common, rt, 0, false), BarrierAction::Transition);
    EXPECT_EQ(textureBarrierAction(rt, rt, 0, false), BarrierAction::None);
    EXPECT_EQ(textureBarrierAction(rt, rt, RenderTextureFlag::UNORDERED_ACCESS, false), BarrierAction::UnorderedAccess);
    EXPECT_EQ(textureBarrierAction(common, rt, 0, true), BarrierAction::None);
    // Acceleration structures keep one state for life, so a state change can never order a build
    // before its use; the unordered access barrier does that job instead.
    EXPECT_EQ(bufferBarrierAction(common, common, RenderBufferFlag::ACCELERATION_STRUCTURE, false),
              BarrierAction::UnorderedAccess);
    EXPECT_EQ(bufferBarrierAction(common, common, RenderBufferFlag::VERTEX, false), BarrierAction::None);
    EXPECT_EQ(bufferBarrierAction(common, D3D12_RESOURCE_STATE_COPY_DEST, 0, true), BarrierAction::None);
}

TEST(D3D12Translate, PushConstantsFootprintsAndTimestamps) {
    // Root constants are addressed in 32-bit units. Byte offsets round up, so 2 and 4 both give 1.
    EXPECT_EQ(pushConstantDestOffset(2), 1u);
    EXPECT_EQ(pushConstantDestOffset(4), 1u);
    EXPECT_EQ(pushConstantDestOffset(0), 0u);
    // A size of 0 stands for the whole range, here 72 bytes or 18 values. A size that is not a
    // multiple of four rounds up: 6 bytes take 2 values.
    EXPECT_EQ(pushConstantValueCount(0, 72), 18u);
    EXPECT_EQ(pushConstantValueCount(6, 72), 2u);

    // Block-compressed footprints are counted in 4x4 blocks. The 5 by 6 extent grows to 8 by 8,
    // and a row of 17 texels takes 5 blocks of 8 bytes, 40 in all. The pitch comes back as
    // computed, without being raised to D3D12's 256-byte copy alignment.
    const FootprintLayout bc = footprintLayout(RenderFormat::BC1_UNORM, 5, 6, 1, 17);
    EXPECT_EQ(bc.width, 8u);
    EXPECT_EQ(bc.height, 8u);
    EXPECT_EQ(bc.rowPitch, 5u * 8u);
    const FootprintLayout bc7 = footprintLayout(RenderFormat::BC7_UNORM, 64, 64, 1, 64);
    EXPECT_EQ(bc7.rowPitch, 16u * 16u);
    const FootprintLayout rgba = footprintLayout(RenderFormat::R8G8B8A8_UNORM, 5, 6, 2, 64);
    EXPECT_EQ(rgba.width, 5u);
    EXPECT_EQ(rgba.depth, 2u);
    EXPECT_EQ(rgba.rowPitch, 256u);
    // 2 + 3 * 5 = 17: the mip level plus the array layer times the number of mip levels, the order
    // in which D3D12 numbers subresources.
    EXPECT_EQ(subresourceIndex(2, 3, 5), 17u);

    EXPECT_EQ(timestampToNanoseconds(10000000, 10000000), 1000000000u);
    EXPECT_EQ(timestampToNanoseconds(123, 1000000000), 123u);
    // Without a measured frequency the ticks stay raw, and nothing overflows.
    EXPECT_EQ(timestampToNanoseconds(0xFFFFFFFFFFFFull, 1), 0xFFFFFFFFFFFFull);
    // A frequency of 0 must not reach a division, so the ticks come back unchanged here too.
    EXPECT_EQ(timestampToNanoseconds(0xFFFFFFFFFFFFFFFFull, 0), 0xFFFFFFFFFFFFFFFFull);
    // At 10 ticks per second the true result is about 1.8e27 and does not fit in 64 bits. The
    // largest 64-bit value is expected in place of a wrapped product.
    EXPECT_EQ(timestampToNanoseconds(0xFFFFFFFFFFFFFFFFull, 10), 0xFFFFFFFFFFFFFFFFull);
}

TEST(D3D12Translate, PresentFlags) {
    struct Case {
        bool vsync, presentWait, tearing;
        uint32_t interval, flags;
    };
    // All eight combinations are listed. The interval is 1 only with vsync and without present
    // wait. The tearing flag 0x200 appears only when vsync is off and tearing is supported,
    // because DXGI accepts it only together with an interval of 0.
    const Case cases[] = {
        {true, false, false, 1, 0}, {true, false, true, 1, 0},   {true, true, false, 0, 0},
        {true, true, true, 0, 0},   {false, false, true, 0, 0x200}, {false, false, false, 0, 0},
        {false, true, true, 0, 0x200}, {false, true, false, 0, 0},
    };
    for (const Case &c : cases) {
        const PresentParameters p = presentParameters(c.vsync, c.presentWait, c.tearing);
        EXPECT_EQ(p.syncInterval, c.interval) << c.vsync << c.presentWait << c.tearing;
        EXPECT_EQ(p.flags, c.flags) << c.vsync << c.presentWait << c.tearing;
    }
    // 0x40 requests the frame latency waitable object and is set either way; tearing support adds
    // 0x800.
    EXPECT_EQ(swapChainFlags(true), 0x840u);
    EXPECT_EQ(swapChainFlags(false), 0x40u);
}

TEST(D3D12Translate, RasterState) {
    EXPECT_EQ(toBlend(RenderBlend::SRC_ALPHA_SAT), D3D12_BLEND_SRC_ALPHA_SAT);
    // D3D12's blend values skip 12 and 13, so the factors after SRC_ALPHA_SAT (11) cannot be
    // reached by a constant offset. The values 14 and 19 check both ends of the part after the
    // gap.
    EXPECT_EQ(uint32_t(toBlend(RenderBlend::BLEND_FACTOR)), 14u);
    EXPECT_EQ(uint32_t(toBlend(RenderBlend::INV_SRC1_ALPHA)), 19u);
    EXPECT_EQ(toBlend(RenderBlend::UNKNOWN), D3D12_BLEND_ZERO);
    EXPECT_EQ(toBlendOp(RenderBlendOperation::MAX), D3D12_BLEND_OP_MAX);
    EXPECT_EQ(toBlendOp(RenderBlendOperation::UNKNOWN), D3D12_BLEND_OP_ADD);
    EXPECT_EQ(toLogicOp(RenderLogicOperation::CLEAR), D3D12_LOGIC_OP_CLEAR);
    EXPECT_EQ(toLogicOp(RenderLogicOperation::OR_INVERTED), D3D12_LOGIC_OP_OR_INVERTED);
    EXPECT_EQ(toLogicOp(RenderLogicOperation::EQUIV), D3D12_LOGIC_OP_EQUIV);
    // In D3D12 the plain DECR is the wrapping operation; the clamping one is DECR_SAT.
    EXPECT_EQ(toStencilOp(RenderStencilOp::DECREMENT_AND_WRAP), D3D12_STENCIL_OP_DECR);
    D3D12_CULL_MODE cull = D3D12_CULL_MODE_NONE;
    // The result comes back through the reference, and the return value says whether the mode was
    // recognised. A caller has to test it before using the mode.
    EXPECT_TRUE(toCullMode(RenderCullMode::BACK, cull));
    EXPECT_EQ(cull, D3D12_CULL_MODE_BACK);
    EXPECT_FALSE(toCullMode(RenderCullMode::UNKNOWN, cull));
    // A fan has no topology to set on a command list, so that conversion yields UNDEFINED, while
    // its pipeline topology type is still TRIANGLE.
    EXPECT_EQ(toPrimitiveTopology(RenderPrimitiveTopology::TRIANGLE_FAN), D3D_PRIMITIVE_TOPOLOGY_UNDEFINED);
    EXPECT_EQ(toPrimitiveTopologyType(RenderPrimitiveTopology::TRIANGLE_FAN), D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE);
    // The restart index applies to strips; for lists it is disabled, so that 0xFFFF stays an
    // ordinary index.
    EXPECT_EQ(toStripCutValue(RenderPrimitiveTopology::LINE_STRIP), D3D12_INDEX_BUFFER_STRIP_CUT_VALUE_0xFFFF);
    EXPECT_EQ(toStripCutValue(RenderPrimitiveTopology::TRIANGLE_LIST), D3D12_INDEX_BUFFER_STRIP_CUT_VALUE_DISABLED);
}

TEST(D3D12DescriptorRuns, AllocationAndMerging) {
    // Eleven descriptors are filled exactly by runs of 3, 5 and 3, so what happens next depends
    // only on what is freed. The caller passes the length again when freeing, since it has to
    // match the run that was handed out.
    DescriptorRunAllocator a(11);
    EXPECT_EQ(a.allocate(3), 0u);
    EXPECT_EQ(a.allocate(5), 3u);
    EXPECT_EQ(a.allocate(3), 8u);
    a.free(3, 5);
    // Taking 4 from the freed run of 5 at 3 leaves a single free descriptor at 7.
    EXPECT_EQ(a.allocate(4), 3u);
    EXPECT_EQ(a.freeRuns(), (std::map<uint32_t, uint32_t>{{7, 1}}));
    a.free(0, 3);
    // Freeing 3 to 6 touches the free run 0 to 2 on its left and descriptor 7 on its right, so all
    // three join into one run of 8. The last free extends it to 11, which is why the whole range
    // can be allocated again below.
    a.free(3, 4);
    a.free(8, 3);
    EXPECT_EQ(a.freeRuns(), (std::map<uint32_t, uint32_t>{{0, 11}}));
    EXPECT_EQ(a.freeCount(), 11u);
    EXPECT_EQ(a.allocate(12), DescriptorRunAllocator::NoRoom);
    EXPECT_EQ(a.allocate(11), 0u);
}

TEST(D3D12DescriptorRuns, BestFitPrefersTheExactRunAndTheEarliestFreed) {
    DescriptorRunAllocator a(20);
    ASSERT_EQ(a.allocate(6), 0u);
    // Descriptor 6 stays allocated for the whole test. It keeps the two freed runs apart;
    // otherwise they would merge into one run of 11 and there would be nothing to choose between.
    ASSERT_EQ(a.allocate(1), 6u);
    ASSERT_EQ(a.allocate(4), 7u);
    ASSERT_EQ(a.allocate(9), 11u);
    a.free(0, 6);
    a.free(7, 4);
    // Runs of 6 at 0 and of 4 at 7: a request for 4 takes the run of 4.
    EXPECT_EQ(a.allocate(4), 7u);
    // No run of 7: no room although 6 are free.
    EXPECT_EQ(a.allocate(7), DescriptorRunAllocator::NoRoom);
}

namespace {

// The description only points at the vector's elements, so the vector must outlive it and must not
// grow in the meantime. That is why the callers keep their ranges in named locals.
RenderDescriptorSetDesc setOf(const std::vector<RenderDescriptorRange> &ranges, bool boundless = false,
                              uint32_t boundlessSize = 0) {
    RenderDescriptorSetDesc d;
    d.descriptorRanges = ranges.data();
    d.descriptorRangesCount = uint32_t(ranges.size());
    d.lastRangeIsBoundless = boundless;
    d.boundlessRangeSize = boundlessSize;
    return d;
}

// A pool's placement: first-fit fills a freed gap, the linear algorithm only the space after the
// last live allocation of a block; the maximum block count is never passed; a larger resource has
// a block of its own; kinds and alignments keep to blocks of their own.
TEST(D3D12PoolBlocks, LinearFirstFitAndBlockLimits) {
    using tarnel::d3d12mem::PoolBlocks;
    constexpr uint64_t K = 65536;
    for (const bool linear : {false, true}) {
        SCOPED_TRACE(linear ? "linear" : "first fit");
        // The last two arguments are the minimum and maximum block counts. Here there may be one
        // block; for the second pool below, a maximum of 0 sets no limit.
        PoolBlocks blocks(4 * K, linear, 0, 1);
        std::optional<PoolBlocks::BlockShape> shape;
        // Placement takes two steps when nothing fits: place returns no value but describes the
        // block it needs in shape, and the caller then passes that shape to addBlock. An empty
        // result with an empty shape means the request is refused for good.
        EXPECT_FALSE(blocks.place(K, K, 0, shape).has_value());
        ASSERT_TRUE(shape.has_value());
        EXPECT_EQ(shape->size, 4 * K);
        // addBlock registers the block and places the first resource in it with the same call, so
        // no second place is needed and the offset is 0.
        const PoolBlocks::Placement a = blocks.addBlock(*shape, K);
        const auto b = blocks.place(K, K, 0, shape);
        const auto c = blocks.place(K, K, 0, shape);
        ASSERT_TRUE(b && c);
        EXPECT_EQ(a.offset, 0u);
        EXPECT_EQ(b->offset, K);
        EXPECT_EQ(c->offset, 2 * K);
        blocks.release(*b);
        // A gap at K: first fit takes it, linear goes after c.
        const auto d = blocks.place(K, K, 0, shape);
        ASSERT_TRUE(d.has_value());
        EXPECT_EQ(d->offset, linear ? 3 * K : K);
        // Full, and the only block there may be: refused without a new block.
        const auto e = blocks.place(linear ? K : 2 * K, K, 0, shape);
        EXPECT_FALSE(e.has_value());
        EXPECT_FALSE(shape.has_value());
        EXPECT_EQ(blocks.blockCount(), 1u);
        EXPECT_EQ(blocks.allocationCount(), 3u);
        // Emptied, the block is filled from its start again.
        for (const PoolBlocks::Placement &p : {a, *c, *d}) blocks.release(p);
        const auto f = blocks.place(2 * K, K, 0, shape);
        ASSERT_TRUE(f.has_value());
        EXPECT_EQ(f->offset, 0u);
    }

    PoolBlocks open(4 * K, false, 2, 0);
    std::optional<PoolBlocks::BlockShape> shape;
    // The fields of a shape are size, alignment and kind. Both blocks are for kind 0 at alignment
    // K, which the three refused requests below each break in one way.
    open.addEmptyBlock({4 * K, K, 0});
    open.addEmptyBlock({4 * K, K, 0});
    // Another kind or a larger alignment needs a block of its own; so does a resource larger
    // than the block size (the block is its size).
    EXPECT_FALSE(open.place(K, K, 1, shape).has_value());
    ASSERT_TRUE(shape.has_value());
    EXPECT_EQ(shape->kind, 1u);
    EXPECT_FALSE(open.place(K, 64 * K, 0, shape).has_value());
    ASSERT_TRUE(shape.has_value());
    EXPECT_EQ(shape->alignment, 64 * K);
    EXPECT_FALSE(open.place(9 * K, K, 0, shape).has_value());
    ASSERT_TRUE(shape.has_value());
    EXPECT_EQ(shape->size, 9 * K);
    // The refused requests above only described blocks and added none, so this one gets index 2,
    // right after the two empty blocks.
    const PoolBlocks::Placement big = open.addBlock(*shape, 9 * K);
    EXPECT_EQ(big.block, 2u);
    EXPECT_EQ(open.place(K, K, 0, shape)->block, 0u);  // the minimum blocks take what fits
    EXPECT_EQ(open.blockCount(), 3u);
}

} // namespace

TEST(D3D12Layouts, DescriptorSetSlots) {
    // Built with nullptr as its first argument, since the layout code is only meant to take the
    // description from it.
    D3D12Sampler sampler(nullptr, RenderSamplerDesc{});
    const RenderSampler *samplers[] = {&sampler};
    {
        // The range with an immutable sampler still uses up descriptor index 0, so the constant
        // buffer is index 1. It takes no place in a heap, however, so samplerCount stays 0 and the
        // constant buffer has view offset 0.
        std::vector<RenderDescriptorRange> ranges{{RenderDescriptorRangeType::SAMPLER, 1, 1, samplers},
                                                  {RenderDescriptorRangeType::CONSTANT_BUFFER, 1, 3, nullptr}};
        const DescriptorSetLayout l = buildDescriptorSetLayout(setOf(ranges));
        EXPECT_EQ(l.viewCount, 1u);
        EXPECT_EQ(l.samplerCount, 0u);
        const DescriptorSlot cb = descriptorSlot(l, 1);
        EXPECT_TRUE(cb.valid);
        EXPECT_FALSE(cb.sampler);
        EXPECT_EQ(cb.offset, 0u);
        EXPECT_FALSE(descriptorSlot(l, 0).valid); // the immutable sampler is never written
        EXPECT_FALSE(descriptorSlot(l, 2).valid); // beyond the set
    }
    {
        std::vector<RenderDescriptorRange> ranges{{RenderDescriptorRangeType::CONSTANT_BUFFER, 2, 0, nullptr},
                                                  {RenderDescriptorRangeType::TEXTURE, 1000, 4, nullptr}};
        // The reserved size of 300 replaces the 1000 declared by the boundless range, so the set
        // takes 2 + 300 = 302 views. lastEntry is 2, the index at which that range begins, and
        // indices from there on are resolved by adding to its offset.
        const DescriptorSetLayout l = buildDescriptorSetLayout(setOf(ranges, true, 300));
        EXPECT_EQ(l.viewCount, 302u);
        EXPECT_EQ(l.lastEntry, 2u);
        EXPECT_EQ(descriptorSlot(l, 2 + 299).offset, 301u);
        EXPECT_TRUE(descriptorSlot(l, 2 + 299).valid);
        EXPECT_FALSE(descriptorSlot(l, 2 + 300).valid); // past the reserved size
    }
    {
        std::vector<RenderDescriptorRange> ranges{{RenderDescriptorRangeType::SAMPLER, 4, 0, nullptr}};
        const DescriptorSetLayout l = buildDescriptorSetLayout(setOf(ranges));
        EXPECT_EQ(l.viewCount, 0u);
        EXPECT_EQ(l.samplerCount, 4u);
        EXPECT_TRUE(descriptorSlot(l, 3).sampler);
        EXPECT_EQ(descriptorSlot(l, 3).offset, 3u);
    }
    {
        // Views and samplers interleaved take their own heap's offsets.
        std::vector<RenderDescriptorRange> ranges{{RenderDescriptorRangeType::TEXTURE, 2, 0, nullptr},
                                                  {RenderDescriptorRangeType::SAMPLER, 1, 0, nullptr},
                                                  {RenderDescriptorRangeType::STRUCTURED_BUFFER, 1, 2, nullptr}};
        // Indices 0 and 1 are textures, 2 is the sampler and 3 the structured buffer. The sampler
        // starts at 0 in its own heap, and the buffer continues the views at 2 as if the sampler
        // were not there.
        const DescriptorSetLayout l = buildDescriptorSetLayout(setOf(ranges));
        EXPECT_EQ(descriptorSlot(l, 2).offset, 0u);
        EXPECT_TRUE(descriptorSlot(l, 2).sampler);
        EXPECT_EQ(descriptorSlot(l, 3).offset, 2u);
        EXPECT_FALSE(descriptorSlot(l, 4).valid);
    }
}

TEST(D3D12Layouts, RootSignatureParameters) {
    D3D12Sampler sampler(nullptr, RenderSamplerDesc{});
    const RenderSampler *samplers[] = {&sampler};
    const RenderPushConstantRange push[] = {{0, 0, 0, 16, 0}, {1, 0, 0, 72, 0}};
    std::vector<RenderDescriptorRange> set0{{RenderDescriptorRangeType::TEXTURE, 2, 0, nullptr},
                                            {RenderDescriptorRangeType::SAMPLER, 1, 0, nullptr}};
    std::vector<RenderDescriptorRange> set1{{RenderDescriptorRangeType::SAMPLER, 1, 5, samplers}};
    std::vector<RenderDescriptorRange> set2{{RenderDescriptorRangeType::READ_WRITE_TEXTURE, 1, 0, nullptr},
                                            {RenderDescriptorRangeType::TEXTURE, 8192, 1, nullptr}};
    const RenderDescriptorSetDesc sets[] = {setOf(set0), setOf(set1), setOf(set2, true, 100)};
    const RenderRootDescriptorDesc roots[] = {{3, 1, RenderRootDescriptorType::SHADER_RESOURCE}};
    RenderPipelineLayoutDesc desc;
    desc.pushConstantRanges = push;
    desc.pushConstantRangesCount = 2;
    desc.descriptorSetDescs = sets;
    desc.descriptorSetDescsCount = 3;
    desc.rootDescriptorDescs = roots;
    desc.rootDescriptorDescsCount = 1;
    desc.allowInputLayout = true;
    desc.isLocal = true;
    // The parameters come in a fixed order: the two push constant ranges at 0 and 1, then the
    // tables of each set with views before samplers, then the root descriptors.
    const RootSignatureLayout l = buildRootSignatureLayout(desc);
    ASSERT_EQ(l.parameters.size(), 6u);
    EXPECT_EQ(l.parameters[0].ParameterType, D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS);
    EXPECT_EQ(l.parameters[1].Constants.Num32BitValues, 18u);
    // A set without a given table records the index the next parameter will take. Set 1 has only
    // an immutable sampler and adds no table, so both its entries are 4, the same as set 2's view
    // table. An index here therefore does not prove that the table exists.
    EXPECT_EQ(l.setViewRootIndex, (std::vector<uint32_t>{2, 4, 4}));
    EXPECT_EQ(l.setSamplerRootIndex, (std::vector<uint32_t>{3, 4, 5}));
    EXPECT_EQ(l.parameters[2].DescriptorTable.NumDescriptorRanges, 1u);
    EXPECT_EQ(l.parameters[2].DescriptorTable.pDescriptorRanges[0].RangeType, D3D12_DESCRIPTOR_RANGE_TYPE_SRV);
    EXPECT_EQ(l.parameters[3].DescriptorTable.pDescriptorRanges[0].RangeType, D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER);
    const D3D12_ROOT_PARAMETER &table2 = l.parameters[4];
    ASSERT_EQ(table2.DescriptorTable.NumDescriptorRanges, 2u);
    EXPECT_EQ(table2.DescriptorTable.pDescriptorRanges[0].RangeType, D3D12_DESCRIPTOR_RANGE_TYPE_UAV);
    // The root signature declares the boundless range as unbounded, ignoring both the 8192 of the
    // range and the 100 reserved for the set. It starts at offset 1, after the read-write texture,
    // and its register space is the set's index.
    EXPECT_EQ(table2.DescriptorTable.pDescriptorRanges[1].NumDescriptors, 0xFFFFFFFFu);
    EXPECT_EQ(table2.DescriptorTable.pDescriptorRanges[1].OffsetInDescriptorsFromTableStart, 1u);
    EXPECT_EQ(table2.DescriptorTable.pDescriptorRanges[1].RegisterSpace, 2u);
    EXPECT_EQ(l.parameters[5].ParameterType, D3D12_ROOT_PARAMETER_TYPE_SRV);
    ASSERT_EQ(l.rootDescriptors.size(), 1u);
    EXPECT_EQ(l.rootDescriptors[0].rootIndex, 5u);
    ASSERT_EQ(l.staticSamplers.size(), 1u);
    // The binding number becomes the register and the set index the space. A static sampler takes
    // its border colour from a short fixed list, not as four floats.
    EXPECT_EQ(l.staticSamplers[0].ShaderRegister, 5u);
    EXPECT_EQ(l.staticSamplers[0].RegisterSpace, 1u);
    EXPECT_EQ(l.staticSamplers[0].BorderColor, D3D12_STATIC_BORDER_COLOR_OPAQUE_BLACK);
    // 0x1 allows an input layout and 0x80 marks the signature as local.
    EXPECT_EQ(uint32_t(l.desc().Flags), 0x81u);
}

TEST(D3D12Raytracing, RecordsAndBindingTables) {
    // The GPU reads these structures directly from memory, so their sizes have to match the layout
    // that D3D12 defines.
    EXPECT_EQ(sizeof(D3D12_RAYTRACING_GEOMETRY_DESC), 56u);
    EXPECT_EQ(sizeof(D3D12_RAYTRACING_INSTANCE_DESC), 64u);
    RenderBottomLevelASMesh mesh;
    mesh.indexFormat = RenderFormat::R32_UINT;
    mesh.vertexFormat = RenderFormat::R32G32B32_FLOAT;
    mesh.indexCount = 6;
    mesh.vertexCount = 4;
    mesh.vertexStride = 12;
    mesh.isOpaque = true;
    const auto g = packGeometry(mesh, 0x1000, 0x2000);
    EXPECT_EQ(uint32_t(g.Flags), uint32_t(D3D12_RAYTRACING_GEOMETRY_FLAG_OPAQUE |
                                          D3D12_RAYTRACING_GEOMETRY_FLAG_NO_DUPLICATE_ANYHIT_INVOCATION));
    EXPECT_EQ(g.Triangles.VertexBuffer.StrideInBytes, 12u);
    EXPECT_EQ(g.Triangles.IndexFormat, DXGI_FORMAT_R32_UINT);

    RenderTopLevelASInstance instance;
    instance.instanceID = 0x12345678;
    instance.instanceMask = 0xAB;
    instance.instanceContributionToHitGroupIndex = 0xFF000001;
    instance.cullDisable = true;
    const auto i = packInstance(instance, 0x4000);
    const uint32_t *words = reinterpret_cast<const uint32_t *>(&i);
    // The transform fills words 0 to 11. Word 12 holds a 24-bit instance ID below the 8-bit mask,
    // so 0x12345678 loses its top byte and 0xAB takes its place.
    EXPECT_EQ(words[12], 0xAB345678u);
    // The hit group contribution is cut to 24 bits in the same way, 0xFF000001 becoming 1, and
    // must not leak into the flags above it, where the 1 is the flag that disables culling.
    EXPECT_EQ(words[13], 0x01000001u);
    EXPECT_EQ(i.AccelerationStructure, 0x4000u);
    EXPECT_EQ(uint32_t(buildFlags(true, true)), 0xCu);

    // A record is a 32-byte shader identifier plus 8 bytes per entry, rounded up to 64: 4 entries
    // fill 64 exactly, and a fifth makes 72, which becomes 128.
    EXPECT_EQ(bindingTableStride(0), 64u);
    EXPECT_EQ(bindingTableStride(4), 64u);
    EXPECT_EQ(bindingTableStride(5), 128u);
    const uint32_t programs[3] = {0, 1, 2};
    RenderShaderBindingGroups groups;
    groups.rayGen = {programs, 1};
    groups.miss = {programs, 2};
    groups.hitGroup = {programs, 3};
    RenderShaderBindingGroupsInfo info;
    // Two entries give a stride of 64, so the 1, 2 and 3 records start at 0, 64 and 192 and end at
    // 384. The returned size is 512, the next multiple of 256. The empty callable group gets size
    // 0.
    EXPECT_EQ(layoutBindingTable(groups, 2, info), 512u);
    EXPECT_EQ(info.miss.offset, 64u);
    EXPECT_EQ(info.hitGroup.offset, 192u);
    EXPECT_EQ(info.hitGroup.size, 192u);
    EXPECT_EQ(info.callable.size, 0u);
}

TEST(D3D12Adapters, Ranking) {
    // Each unsuitable record has more memory than the expected winner, so ranking by memory alone
    // would fail. The third is a software adapter by its flags value of 2, and D has false in its
    // last field.
    const std::vector<AdapterRecord> adapters{
        {"A", 100, 0, true}, {"B", 200, 0, true}, {"Basic Render Driver", 900, 2, true}, {"C", 200, 0, true},
        {"D", 300, 0, false}};
    EXPECT_EQ(chooseAdapter(adapters, ""), 1);        // most memory, first of equals; software skipped
    EXPECT_EQ(chooseAdapter(adapters, "A"), 0);       // preferred stops there
    EXPECT_EQ(chooseAdapter(adapters, "nothing"), 1); // no match keeps the ranking
    // Asking for the software adapter by name does not bring it back: the preference only chooses
    // among adapters that are eligible anyway.
    EXPECT_EQ(chooseAdapter(adapters, "Basic Render Driver"), 1);
    // With no adapters the result is -1, so a caller has to check it before using it as an index.
    EXPECT_EQ(chooseAdapter({}, ""), -1);
    EXPECT_FALSE(adapterListed(adapters[2]));
}

TEST(D3D12Interface, CreatingItFailsCleanlyOffWindows) {
#ifndef _WIN32
    // The capture has to start before the call, and reading it back ends it. The message is
    // compared in full, including the error code of DXGI_ERROR_UNSUPPORTED and the line break.
    testing::internal::CaptureStderr();
    EXPECT_EQ(CreateD3D12Interface(), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "CreateDXGIFactory2 failed with error code 0x887A0004.\n");
#else
    // A Windows system (or Wine with a display) with DXGI: the factory and its adapter list.
    // Devices are covered by the device tests.
    auto renderInterface = CreateD3D12Interface();
    // A missing factory is a property of the machine, not a failure of the code, so the test is
    // skipped; this also keeps the null pointer from being used below.
    if (renderInterface == nullptr) GTEST_SKIP() << "this system offers no DXGI factory";
    EXPECT_EQ(renderInterface->getCapabilities().shaderFormat, RenderShaderFormat::DXIL);
#endif
}
