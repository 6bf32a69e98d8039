// Formats, enumerations and description records of the render interface. The numeric values are
// stored by renderer code in its own tables, so they never change.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarnel {

// The records below refer to these by raw pointer, so declarations are enough here. Such a pointer
// carries no ownership: the object has to outlive the use of the record.
class RenderBuffer;
class RenderTexture;
class RenderTextureView;
class RenderSampler;
class RenderShader;
class RenderPipeline;
class RenderPipelineLayout;

// Each value follows from its position, so an entry added in the middle would renumber those after
// it. One added at the end keeps the numbers, but falls outside the range that
// RenderFormatIsBlockCompressed tests.
enum class RenderFormat : uint32_t {
    UNKNOWN = 0,
    R32G32B32A32_TYPELESS, R32G32B32A32_FLOAT, R32G32B32A32_UINT, R32G32B32A32_SINT,
    R32G32B32_TYPELESS, R32G32B32_FLOAT, R32G32B32_UINT, R32G32B32_SINT,
    R16G16B16A16_TYPELESS, R16G16B16A16_FLOAT, R16G16B16A16_UNORM, R16G16B16A16_UINT,
    R16G16B16A16_SNORM, R16G16B16A16_SINT,
    R32G32_TYPELESS, R32G32_FLOAT, R32G32_UINT, R32G32_SINT,
    R8G8B8A8_TYPELESS, R8G8B8A8_UNORM, R8G8B8A8_UINT, R8G8B8A8_SNORM, R8G8B8A8_SINT,
    B8G8R8A8_UNORM,
    R16G16_TYPELESS, R16G16_FLOAT, R16G16_UNORM, R16G16_UINT, R16G16_SNORM, R16G16_SINT,
    R32_TYPELESS, D32_FLOAT, D32_FLOAT_S8_UINT, R32_FLOAT, R32_UINT, R32_SINT,
    R8G8_TYPELESS, R8G8_UNORM, R8G8_UINT, R8G8_SNORM, R8G8_SINT,
    R16_TYPELESS, R16_FLOAT, D16_UNORM, R16_UNORM, R16_UINT, R16_SNORM, R16_SINT,
    R8_TYPELESS, R8_UNORM, R8_UINT, R8_SNORM, R8_SINT,
    BC1_TYPELESS, BC1_UNORM, BC1_UNORM_SRGB,
    BC2_TYPELESS, BC2_UNORM, BC2_UNORM_SRGB,
    BC3_TYPELESS, BC3_UNORM, BC3_UNORM_SRGB,
    BC4_TYPELESS, BC4_UNORM, BC4_SNORM,
    BC5_TYPELESS, BC5_UNORM, BC5_SNORM,
    BC6H_TYPELESS, BC6H_UF16, BC6H_SF16,
    BC7_TYPELESS, BC7_UNORM, BC7_UNORM_SRGB,
};

// Bytes per texel, or per 4x4 block for the block-compressed formats; never 0.
uint32_t RenderFormatSize(RenderFormat format);

// True for BC1_TYPELESS through BC7_UNORM_SRGB, whose rows are laid out in 4x4 blocks.
constexpr bool RenderFormatIsBlockCompressed(RenderFormat format) {
    // Compares enumerator numbers, so the BC formats have to stay contiguous. The run goes from 54
    // to 74: R8_SINT is 53 and gives false, BC1_TYPELESS is 54 and gives true.
    return format >= RenderFormat::BC1_TYPELESS && format <= RenderFormat::BC7_UNORM_SRGB;
}

enum class RenderTextureDimension : uint32_t { UNKNOWN = 0, TEXTURE_1D, TEXTURE_2D, TEXTURE_3D };
enum class RenderTextureViewDimension : uint32_t { UNKNOWN = 0, TEXTURE_1D, TEXTURE_2D, TEXTURE_3D, TEXTURE_CUBE };
enum class RenderTextureArrangement : uint32_t { UNKNOWN = 0, ROW_MAJOR };
enum class RenderHeapType : uint32_t { UNKNOWN = 0, DEFAULT, UPLOAD, READBACK, GPU_UPLOAD };

namespace RenderBufferFlag {
// Single bits to be joined with |, so VERTEX | STORAGE is 0x5. The enumeration is unscoped inside
// a namespace, which keeps the names qualified yet lets them go into a uint32_t without a cast.
enum : uint32_t {
    NONE = 0x0,
    VERTEX = 0x1,
    INDEX = 0x2,
    STORAGE = 0x4,
    CONSTANT = 0x8,
    FORMATTED = 0x10,
    ACCELERATION_STRUCTURE = 0x20,
    ACCELERATION_STRUCTURE_INPUT = 0x40,
    ACCELERATION_STRUCTURE_SCRATCH = 0x80,
    SHADER_BINDING_TABLE = 0x100,
    UNORDERED_ACCESS = 0x200,
};
}

namespace RenderTextureFlag {
// The bits are numbered apart from RenderBufferFlag: UNORDERED_ACCESS is 0x8 here and 0x200 there.
// Both are plain integers, so the compiler does not notice when one set is used for the other.
enum : uint32_t {
    NONE = 0x0,
    RENDER_TARGET = 0x1,
    DEPTH_TARGET = 0x2,
    STORAGE = 0x4,
    UNORDERED_ACCESS = 0x8,
    CUBE = 0x10,
};
}

// Plain consecutive numbers, not bits, so layouts cannot be joined with |.
enum class RenderTextureLayout : uint32_t {
    UNKNOWN = 0, GENERAL, SHADER_READ, COLOR_WRITE, DEPTH_WRITE, DEPTH_READ,
    COPY_SOURCE, COPY_DEST, RESOLVE_SOURCE, RESOLVE_DEST, PRESENT,
};

namespace RenderBarrierStage {
// The combined names are sums of the single bits: GRAPHICS_AND_COMPUTE is 0x1 | 0x2 and ALL is 0x1
// | 0x2 | 0x4. A new stage bit would have to be added to ALL as well.
enum : uint32_t { NONE = 0x0, GRAPHICS = 0x1, COMPUTE = 0x2, GRAPHICS_AND_COMPUTE = 0x3, COPY = 0x4, ALL = 0x7 };
}

namespace RenderBufferAccess {
enum : uint32_t { NONE = 0x0, READ = 0x1, WRITE = 0x2 };
}

enum class RenderFilter : uint32_t { UNKNOWN = 0, NEAREST, LINEAR };
enum class RenderMipmapMode : uint32_t { UNKNOWN = 0, NEAREST, LINEAR };
enum class RenderTextureAddressMode : uint32_t { UNKNOWN = 0, WRAP, MIRROR, CLAMP, BORDER, MIRROR_ONCE };
enum class RenderBorderColor : uint32_t { UNKNOWN = 0, TRANSPARENT_BLACK, OPAQUE_BLACK, OPAQUE_WHITE };
enum class RenderShaderVisibility : uint32_t { UNKNOWN = 0, ALL, VERTEX, GEOMETRY, PIXEL };

namespace RenderShaderStageFlag {
// A mask that can name several stages at once, such as VERTEX | PIXEL for 0x5, whereas
// RenderShaderVisibility picks one graphics stage or ALL.
enum : uint32_t {
    NONE = 0x0,
    VERTEX = 0x1,
    GEOMETRY = 0x2,
    PIXEL = 0x4,
    COMPUTE = 0x8,
    RAYGEN = 0x10,
    ANY_HIT = 0x20,
    CLOSEST_HIT = 0x40,
    MISS = 0x80,
    INTERSECTION = 0x100,
    CALLABLE = 0x200,
};
}

enum class RenderComparisonFunction : uint32_t {
    UNKNOWN = 0, NEVER, LESS, EQUAL, LESS_EQUAL, GREATER, NOT_EQUAL, GREATER_EQUAL, ALWAYS,
};

// The clamp and wrap forms differ only at the ends of the range. With 8 stencil bits, incrementing
// 255 gives 255 when clamped and 0 when wrapped; decrementing 0 gives 0 or 255.
enum class RenderStencilOp : uint32_t {
    UNKNOWN = 0, KEEP, ZERO, REPLACE, INCREMENT_AND_CLAMP, DECREMENT_AND_CLAMP, INVERT,
    INCREMENT_AND_WRAP, DECREMENT_AND_WRAP,
};

// INV_ means one minus the factor. SRC_ALPHA with INV_SRC_ALPHA is ordinary transparency: at alpha
// 0.25, a source of 1.0 over a destination of 0.0 gives 0.25. The SRC1 factors read the pixel
// shader's second colour output, for dual-source blending.
enum class RenderBlend : uint32_t {
    UNKNOWN = 0, ZERO, ONE, SRC_COLOR, INV_SRC_COLOR, SRC_ALPHA, INV_SRC_ALPHA, DEST_ALPHA,
    INV_DEST_ALPHA, DEST_COLOR, INV_DEST_COLOR, SRC_ALPHA_SAT, BLEND_FACTOR, INV_BLEND_FACTOR,
    SRC1_COLOR, INV_SRC1_COLOR, SRC1_ALPHA, INV_SRC1_ALPHA,
};

// SUBTRACT is source minus destination, and REV_SUBTRACT is the other way round. MIN and MAX
// compare the raw colours and ignore the blend factors.
enum class RenderBlendOperation : uint32_t { UNKNOWN = 0, ADD, SUBTRACT, REV_SUBTRACT, MIN, MAX };

// REVERSE inverts the destination and INVERTED the source. With source bits 1100 and destination
// bits 1010, AND_REVERSE gives 0100 and AND_INVERTED gives 0010.
enum class RenderLogicOperation : uint32_t {
    UNKNOWN = 0, CLEAR, SET, COPY, COPY_INVERTED, NOOP, INVERT, AND, NAND, OR, NOR, XOR, EQUIV,
    AND_REVERSE, AND_INVERTED, OR_REVERSE, OR_INVERTED,
};

namespace RenderColorWriteEnable {
enum : uint8_t { NONE = 0x0, RED = 0x1, GREEN = 0x2, BLUE = 0x4, ALPHA = 0x8, ALL = 0xF };
}

// Lists use separate vertices for each primitive, while strips and fans share them: six vertices
// make two triangles as a list, but four as a strip or a fan.
enum class RenderPrimitiveTopology : uint32_t {
    UNKNOWN = 0, POINT_LIST, LINE_LIST, LINE_STRIP, TRIANGLE_LIST, TRIANGLE_STRIP, TRIANGLE_FAN,
};

enum class RenderCullMode : uint32_t { UNKNOWN = 0, NONE, FRONT, BACK };
enum class RenderFrontFace : uint32_t { UNKNOWN = 0, CLOCKWISE, COUNTER_CLOCKWISE };
enum class RenderInputSlotClassification : uint32_t { UNKNOWN = 0, PER_VERTEX_DATA, PER_INSTANCE_DATA };
enum class RenderCommandListType : uint32_t { UNKNOWN = 0, DIRECT, COMPUTE, COPY };

enum class RenderDescriptorRangeType : uint32_t {
    UNKNOWN = 0, CONSTANT_BUFFER, FORMATTED_BUFFER, READ_WRITE_FORMATTED_BUFFER, TEXTURE,
    READ_WRITE_TEXTURE, SAMPLER, STRUCTURED_BUFFER, READ_WRITE_STRUCTURED_BUFFER,
    BYTE_ADDRESS_BUFFER, READ_WRITE_BYTE_ADDRESS_BUFFER, ACCELERATION_STRUCTURE,
};

enum class RenderRootDescriptorType : uint32_t { UNKNOWN = 0, CONSTANT_BUFFER, SHADER_RESOURCE, UNORDERED_ACCESS };
enum class RenderShaderFormat : uint32_t { UNKNOWN = 0, DXIL, SPIRV };
// Zero is IDENTITY here rather than UNKNOWN, so a zeroed mapping leaves each channel as it is.
// ZERO and ONE are constants, not channels.
enum class RenderSwizzle : uint8_t { IDENTITY = 0, ZERO, ONE, R, G, B, A };
enum class RenderTextureCopyType : uint32_t { UNKNOWN = 0, SUBRESOURCE, PLACED_FOOTPRINT };
// There is no UNKNOWN entry, so a zero-initialized mode means MIN.
enum class RenderResolveMode : uint32_t { MIN = 0, MAX, AVERAGE };

namespace RenderSampleCount {
enum : uint32_t {
    // Each value is the sample count itself and also a single bit. The same constants can
    // therefore serve as a number or be joined into a mask, where COUNT_1 | COUNT_4 is 0x5.
    COUNT_1 = 0x1, COUNT_2 = 0x2, COUNT_4 = 0x4, COUNT_8 = 0x8, COUNT_16 = 0x10, COUNT_32 = 0x20, COUNT_64 = 0x40,
};
}

enum class RenderDeviceType : uint32_t { UNKNOWN = 0, INTEGRATED, DISCRETE, VIRTUAL, CPU };
enum class RenderAccelerationStructureType : uint32_t { UNKNOWN = 0, TOP_LEVEL, BOTTOM_LEVEL };

// Device and interface information.

struct RenderInterfaceCapabilities {
    RenderShaderFormat shaderFormat = RenderShaderFormat::UNKNOWN;
};

struct RenderDeviceDescription {
    std::string name = "Unknown";
    RenderDeviceType type = RenderDeviceType::UNKNOWN;
    uint32_t vendor = 0;
    uint64_t driverVersion = 0;
    uint64_t dedicatedVideoMemory = 0;
};

// Every feature starts as false and the size limit as 0, so anything not filled in reads as
// unsupported. A new field should keep that meaning for its default.
struct RenderDeviceCapabilities {
    bool geometryShader = false;
    bool raytracing = false;
    bool raytracingStateUpdate = false;
    bool sampleLocations = false;
    bool resolveModes = false;
    bool programmableSamplePositions = false;
    bool descriptorIndexing = false;
    bool scalarBlockLayout = false;
    bool bufferDeviceAddress = false;
    bool samplerMirrorClampToEdge = false;
    bool presentWait = false;
    bool displayTiming = false;
    uint64_t maxTextureSize = 0;
    bool preferHDR = false;
    bool triangleFan = false;
    bool dynamicDepthBias = false;
    bool uma = false;
    bool gpuUploadHeap = false;
    bool timestampQueries = false;
};

// Memory and resources.

struct RenderBufferDesc {
    uint64_t size = 0;
    // UNKNOWN and the zero size are placeholders: a buffer description is complete only when the
    // caller has chosen both.
    RenderHeapType heapType = RenderHeapType::UNKNOWN;
    uint32_t flags = RenderBufferFlag::NONE;
    bool committed = false;
};

struct RenderPoolDesc {
    RenderHeapType heapType = RenderHeapType::UNKNOWN;
    uint32_t minBlockCount = 0;
    uint32_t maxBlockCount = 0;
    bool useLinearAlgorithm = false;
    bool allowOnlyBuffers = false;
};

struct RenderMultisamplingLocation {
    int8_t x = 0;
    int8_t y = 0;
};

struct RenderMultisampling {
    uint32_t sampleCount = RenderSampleCount::COUNT_1;
    // Stored inline, so copying the record copies the positions too. Sixteen entries give one per
    // sample up to COUNT_16; code that loops over sampleCount must not run past them for COUNT_32
    // or COUNT_64.
    RenderMultisamplingLocation sampleLocations[16] = {};
    bool sampleLocationsEnabled = false;
};

struct RenderColor {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float a = 1.0f;
};

struct RenderClearValue {
    RenderFormat format = RenderFormat::UNKNOWN;
    // Both forms share the same bytes: depth lies over color.r and stencil over the first byte of
    // color.g. Writing one form overwrites the other, and there is no separate tag, so the format
    // has to tell which one is meant.
    union {
        RenderColor color;
        struct {
            float depth;
            uint8_t stencil;
        };
    };
    // RenderColor has member initializers, so its default constructor is not trivial and the union
    // cannot be default-constructed unless a member is named. The value starts as opaque black;
    // for a depth clear, set both depth and stencil.
    RenderClearValue() : color() {}
};

struct RenderTextureDesc {
    RenderTextureDimension dimension = RenderTextureDimension::UNKNOWN;
    // The extents and counts start at 0, not 1. A description filled in by hand has to set depth,
    // mipLevels and arraySize even for a plain 2D texture, as Texture2D does.
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t depth = 0;
    uint32_t mipLevels = 0;
    uint32_t arraySize = 0;
    RenderMultisampling multisampling;
    RenderFormat format = RenderFormat::UNKNOWN;
    RenderTextureArrangement textureArrangement = RenderTextureArrangement::UNKNOWN;
    // Borrowed from the caller, and null when there is none. Copying the description copies just
    // the pointer, so the clear value must live until the description has been used.
    const RenderClearValue* optimizedClearValue = nullptr;
    uint32_t flags = RenderTextureFlag::NONE;
    bool committed = false;

    // A two-dimensional texture of one mip level and one layer.
    static RenderTextureDesc Texture2D(uint32_t width, uint32_t height, RenderFormat format,
                                       uint32_t flags = RenderTextureFlag::NONE,
                                       const RenderMultisampling& multisampling = {}) {
        // Fields not assigned below keep their defaults: no arrangement, no clear value and not
        // committed. Callers can change these, or the mip and layer counts, on the returned copy.
        RenderTextureDesc desc;
        desc.dimension = RenderTextureDimension::TEXTURE_2D;
        desc.width = width;
        desc.height = height;
        desc.depth = 1;
        desc.mipLevels = 1;
        desc.arraySize = 1;
        desc.multisampling = multisampling;
        desc.format = format;
        desc.flags = flags;
        return desc;
    }
};

struct RenderComponentMapping {
    RenderSwizzle r = RenderSwizzle::IDENTITY;
    RenderSwizzle g = RenderSwizzle::IDENTITY;
    RenderSwizzle b = RenderSwizzle::IDENTITY;
    RenderSwizzle a = RenderSwizzle::IDENTITY;
};

struct RenderTextureViewDesc {
    RenderFormat format = RenderFormat::UNKNOWN;
    RenderTextureViewDimension dimension = RenderTextureViewDimension::UNKNOWN;
    uint32_t mipLevels = 0;
    uint32_t mipSlice = 0;
    uint32_t arraySize = 0;
    uint32_t arrayIndex = 0;
    RenderComponentMapping componentMapping;

    // A view of a two-dimensional texture's one mip level and one layer.
    static RenderTextureViewDesc Texture2D(RenderFormat format) {
        // mipSlice and arrayIndex keep their default of 0, so the view begins at the first mip
        // level and the first layer.
        RenderTextureViewDesc desc;
        desc.format = format;
        desc.dimension = RenderTextureViewDimension::TEXTURE_2D;
        desc.mipLevels = 1;
        desc.arraySize = 1;
        return desc;
    }
};

struct RenderSamplerDesc {
    RenderFilter minFilter = RenderFilter::LINEAR;
    RenderFilter magFilter = RenderFilter::LINEAR;
    RenderMipmapMode mipmapMode = RenderMipmapMode::LINEAR;
    RenderTextureAddressMode addressU = RenderTextureAddressMode::WRAP;
    RenderTextureAddressMode addressV = RenderTextureAddressMode::WRAP;
    RenderTextureAddressMode addressW = RenderTextureAddressMode::WRAP;
    float mipLODBias = 0.0f;
    // A limit that matters only when anisotropyEnabled is set. comparisonFunc depends on
    // comparisonEnabled in the same way, and borderColor on a BORDER address mode.
    uint32_t maxAnisotropy = 16;
    bool anisotropyEnabled = false;
    RenderComparisonFunction comparisonFunc = RenderComparisonFunction::LESS_EQUAL;
    bool comparisonEnabled = false;
    RenderBorderColor borderColor = RenderBorderColor::OPAQUE_BLACK;
    float minLOD = 0.0f;
    // Far above any real mip chain, so by default it does not clamp: a texture 16384 texels wide
    // has 15 levels, numbered 0 to 14.
    float maxLOD = 1000.0f;
    RenderShaderVisibility shaderVisibility = RenderShaderVisibility::ALL;
};

struct RenderBufferReference {
    RenderBuffer* ref = nullptr;
    uint64_t offset = 0;
    RenderBufferReference() = default;
    // Deliberately usable as an implicit conversion, so a bare buffer pointer can be given where a
    // reference is expected and then means offset 0. The buffer is not owned.
    RenderBufferReference(RenderBuffer* buffer, uint64_t byteOffset = 0) : ref(buffer), offset(byteOffset) {}
};

struct RenderBufferStructuredView {
    uint32_t structureByteStride = 0;
    // Counted in elements, not bytes: with a stride of 16, element 4 begins at byte 64.
    uint32_t firstElement = 0;
};

struct RenderAccelerationStructureDesc {
    RenderAccelerationStructureType type = RenderAccelerationStructureType::UNKNOWN;
    RenderBufferReference buffer;
    uint64_t size = 0;
};

// Descriptors and pipeline layouts.

struct RenderDescriptorRange {
    RenderDescriptorRangeType type = RenderDescriptorRangeType::UNKNOWN;
    uint32_t count = 0;
    uint32_t binding = 0;
    // Points to an array of sampler pointers held by the caller; null when the range has no
    // immutable samplers.
    const RenderSampler* const* immutableSampler = nullptr;
};

struct RenderDescriptorSetDesc {
    const RenderDescriptorRange* descriptorRanges = nullptr;
    uint32_t descriptorRangesCount = 0;
    // Only the last range can be open-ended, since a range placed after it would have no fixed
    // start. boundlessRangeSize belongs to this flag.
    bool lastRangeIsBoundless = false;
    uint32_t boundlessRangeSize = 0;
};

struct RenderPushConstantRange {
    uint32_t binding = 0;
    uint32_t set = 0;
    uint32_t offset = 0;
    uint32_t size = 0;
    uint32_t stageFlags = RenderShaderStageFlag::NONE;
};

struct RenderRootDescriptorDesc {
    uint32_t shaderRegister = 0;
    uint32_t registerSpace = 0;
    RenderRootDescriptorType type = RenderRootDescriptorType::UNKNOWN;
};

struct RenderPipelineLayoutDesc {
    // Each array here is a borrowed pointer with its count, and null with 0 is the empty case. The
    // set descriptions point on to ranges, and those to samplers, so every level has to stay alive
    // while the layout is being created.
    const RenderPushConstantRange* pushConstantRanges = nullptr;
    uint32_t pushConstantRangesCount = 0;
    const RenderDescriptorSetDesc* descriptorSetDescs = nullptr;
    uint32_t descriptorSetDescsCount = 0;
    const RenderRootDescriptorDesc* rootDescriptorDescs = nullptr;
    uint32_t rootDescriptorDescsCount = 0;
    bool isLocal = false;
    // Direct3D 12 requires this permission in the root signature of a pipeline that fetches
    // vertices through input elements.
    bool allowInputLayout = false;
};

// Pipelines.

struct RenderSpecConstant {
    uint32_t index = 0;
    // Raw 32 bits, whatever the shader's type. A float is passed as its bit pattern, so 1.0f is
    // 0x3F800000.
    uint32_t value = 0;
};

struct RenderComputePipelineDesc {
    const RenderPipelineLayout* pipelineLayout = nullptr;
    const RenderShader* computeShader = nullptr;
    const RenderSpecConstant* specConstants = nullptr;
    uint32_t specConstantsCount = 0;
};

// The default factors compute source * 1 + destination * 0, which is the source unchanged, so
// turning blending on without setting factors still overwrites. The write mask applies whether or
// not blending is enabled.
struct RenderBlendDesc {
    bool blendEnabled = false;
    RenderBlend srcBlend = RenderBlend::ONE;
    RenderBlend dstBlend = RenderBlend::ZERO;
    RenderBlendOperation blendOp = RenderBlendOperation::ADD;
    RenderBlend srcBlendAlpha = RenderBlend::ONE;
    RenderBlend dstBlendAlpha = RenderBlend::ZERO;
    RenderBlendOperation blendOpAlpha = RenderBlendOperation::ADD;
    uint8_t renderTargetWriteMask = RenderColorWriteEnable::ALL;
};

// By default the test passes and no operation changes the stored value. depthFailOp is for samples
// that pass the stencil test but fail the depth test.
struct RenderStencilFaceDesc {
    RenderStencilOp passOp = RenderStencilOp::KEEP;
    RenderStencilOp failOp = RenderStencilOp::KEEP;
    RenderStencilOp depthFailOp = RenderStencilOp::KEEP;
    RenderComparisonFunction stencilFunction = RenderComparisonFunction::ALWAYS;
};

struct RenderInputSlot {
    uint32_t index = 0;
    uint32_t stride = 0;
    RenderInputSlotClassification classification = RenderInputSlotClassification::PER_VERTEX_DATA;
};

// Several elements can share one slot for interleaved data. With a stride of 32, a position at
// offset 0 (12 bytes), a normal at 12 (12 bytes) and a texture coordinate at 24 (8 bytes) fill the
// vertex exactly.
struct RenderInputElement {
    // Direct3D 12 matches shader inputs by semantic name and index, Vulkan by location. Filling in
    // both lets one element table serve either back end.
    const char* semanticName = nullptr;
    uint32_t semanticIndex = 0;
    uint32_t location = 0;
    RenderFormat format = RenderFormat::UNKNOWN;
    uint32_t slotIndex = 0;
    uint32_t alignedByteOffset = 0;
};

struct RenderGraphicsPipelineDesc {
    const RenderPipelineLayout* pipelineLayout = nullptr;
    const RenderShader* vertexShader = nullptr;
    const RenderShader* geometryShader = nullptr;
    const RenderShader* pixelShader = nullptr;
    RenderComparisonFunction depthFunction = RenderComparisonFunction::LESS;
    bool depthClipEnabled = true;
    // The constant part of the bias; slopeScaledDepthBias is multiplied by the polygon's depth
    // slope and added to it. A depthBiasClamp of 0 leaves the sum unclamped.
    int32_t depthBias = 0;
    float depthBiasClamp = 0.0f;
    float slopeScaledDepthBias = 0.0f;
    bool dynamicDepthBiasEnabled = false;
    // Off by default, so depthFunction has no effect until this is set. Depth writes need it too,
    // because both APIs skip them when the depth test is disabled.
    bool depthEnabled = false;
    bool depthWriteEnabled = false;
    bool stencilEnabled = false;
    uint32_t stencilReadMask = 0xFF;
    uint32_t stencilWriteMask = 0xFF;
    uint32_t stencilReference = 0;
    RenderStencilFaceDesc stencilFrontFace;
    RenderStencilFaceDesc stencilBackFace;
    RenderMultisampling multisampling;
    bool alphaToCoverageEnabled = false;
    RenderPrimitiveTopology primitiveTopology = RenderPrimitiveTopology::TRIANGLE_LIST;
    RenderCullMode cullMode = RenderCullMode::NONE;
    RenderFrontFace frontFace = RenderFrontFace::CLOCKWISE;
    // The empty braces give UNKNOWN in each slot because UNKNOWN is 0. In renderTargetBlend they
    // apply RenderBlendDesc's own defaults instead, so each target starts with a full write mask
    // and not with zeros.
    RenderFormat renderTargetFormat[8] = {};
    RenderBlendDesc renderTargetBlend[8] = {};
    // Says how many leading entries of the two arrays above are in use, so it may not exceed 8.
    uint32_t renderTargetCount = 0;
    bool logicOpEnabled = false;
    RenderLogicOperation logicOp = RenderLogicOperation::NOOP;
    RenderFormat depthTargetFormat = RenderFormat::UNKNOWN;
    const RenderInputSlot* inputSlots = nullptr;
    uint32_t inputSlotsCount = 0;
    const RenderInputElement* inputElements = nullptr;
    uint32_t inputElementsCount = 0;
    const RenderSpecConstant* specConstants = nullptr;
    uint32_t specConstantsCount = 0;
};

// Framebuffers and presentation.

struct RenderFramebufferDesc {
    // An array of texture pointers. The record has a single colour count, so entries with the same
    // index here and in colorAttachmentViews belong to the same attachment.
    const RenderTexture* const* colorAttachments = nullptr;
    const RenderTextureView* const* colorAttachmentViews = nullptr;
    uint32_t colorAttachmentsCount = 0;
    const RenderTexture* depthAttachment = nullptr;
    const RenderTextureView* depthAttachmentView = nullptr;
    bool depthWritesDisabled = false;
};

// The native window a swap chain presents to: a window handle on Windows, an X11 display
// connection and window elsewhere.
struct RenderWindow {
#if defined(_WIN32)
    // A window handle is pointer-sized, so void* holds it without pulling in the Windows headers.
    void* window = nullptr;
#else
    // Untyped so that this header does not need the X11 headers. X11 window identifiers are
    // unsigned long, hence the type of the next field.
    void* display = nullptr;
    unsigned long window = 0;
#endif
};

struct RenderSwapChainDesc {
    RenderWindow window;
    RenderFormat format = RenderFormat::UNKNOWN;
    uint32_t textureCount = 0;
    // A request for this swap chain; whether the device can do it is reported by
    // RenderDeviceCapabilities::presentWait.
    bool presentWait = false;
    uint32_t maxFrameLatency = 0;
};

// Commands.

struct RenderBufferBarrier {
    RenderBuffer* buffer = nullptr;
    uint32_t accessBits = RenderBufferAccess::NONE;
};

// Names one layout and not a before-and-after pair, so the layout the texture is in now has to be
// known from elsewhere.
struct RenderTextureBarrier {
    RenderTexture* texture = nullptr;
    RenderTextureLayout layout = RenderTextureLayout::UNKNOWN;
};

struct RenderViewport {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
    float minDepth = 0.0f;
    float maxDepth = 1.0f;
};

// Edges rather than a size, with right and bottom exclusive: left 10 and right 110 span 100
// pixels. The default rectangle is empty.
struct RenderRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

// Like RenderRect with a depth range added. A box in a 2D texture needs front 0 and back 1, as the
// default back of 0 encloses nothing.
struct RenderBox {
    int32_t left = 0;
    int32_t top = 0;
    int32_t front = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    int32_t back = 0;
};

// The distance between vertices is not stored here; it comes from the stride of the pipeline's
// RenderInputSlot.
struct RenderVertexBufferView {
    RenderBufferReference buffer;
    uint32_t size = 0;
};

struct RenderIndexBufferView {
    RenderBufferReference buffer;
    // In bytes, not indices: 36 indices of R16_UINT take 72.
    uint32_t size = 0;
    RenderFormat format = RenderFormat::UNKNOWN;
};

struct RenderTextureCopyLocation {
    const RenderTexture* texture = nullptr;
    const RenderBuffer* buffer = nullptr;
    RenderTextureCopyType type = RenderTextureCopyType::UNKNOWN;
    // type tells which member is valid, so read it before touching either one. The two factory
    // functions below set the tag and the matching member together.
    union {
        struct {
            uint32_t index;
            uint32_t arrayIndex;
        } subresource;
        struct {
            RenderFormat format;
            uint32_t width;
            uint32_t height;
            uint32_t depth;
            uint32_t rowWidth;
            uint64_t offset;
        } placedFootprint;
    };

    // Value-initializes the larger member, which zeroes its fields; without it the union would
    // start with indeterminate contents.
    RenderTextureCopyLocation() : placedFootprint() {}

    // Leaves buffer null, as PlacedFootprint leaves texture null, so one pointer is set to match
    // the type. An upload pairs a footprint as its source with a subresource as its destination.
    static RenderTextureCopyLocation Subresource(const RenderTexture* texture, uint32_t index = 0, uint32_t arrayIndex = 0) {
        RenderTextureCopyLocation location;
        location.texture = texture;
        location.type = RenderTextureCopyType::SUBRESOURCE;
        location.subresource.index = index;
        location.subresource.arrayIndex = arrayIndex;
        return location;
    }

    static RenderTextureCopyLocation PlacedFootprint(const RenderBuffer* buffer, RenderFormat format, uint32_t width,
                                                     uint32_t height, uint32_t depth, uint32_t rowWidth,
                                                     uint64_t offset = 0) {
        RenderTextureCopyLocation location;
        location.buffer = buffer;
        location.type = RenderTextureCopyType::PLACED_FOOTPRINT;
        location.placedFootprint.format = format;
        location.placedFootprint.width = width;
        location.placedFootprint.height = height;
        location.placedFootprint.depth = depth;
        location.placedFootprint.rowWidth = rowWidth;
        location.placedFootprint.offset = offset;
        return location;
    }
};

// Ray tracing.

struct RenderBottomLevelASMesh {
    RenderBufferReference indexBuffer;
    RenderBufferReference vertexBuffer;
    RenderFormat indexFormat = RenderFormat::UNKNOWN;
    RenderFormat vertexFormat = RenderFormat::UNKNOWN;
    uint32_t indexCount = 0;
    uint32_t vertexCount = 0;
    uint32_t vertexStride = 0;
    // Rays skip any-hit shaders on opaque geometry, so alpha-tested meshes need this left false.
    bool isOpaque = false;
};

struct RenderBottomLevelASBuildInfo {
    uint32_t meshCount = 0;
    uint32_t primitiveCount = 0;
    // Direct3D 12 and Vulkan do not accept fast build and fast trace together, so set at most one
    // of the two.
    bool preferFastBuild = false;
    bool preferFastTrace = false;
    // Scratch memory is needed only while the build runs; accelerationStructureSize is the room
    // for the result, which stays in use afterwards.
    uint64_t scratchSize = 0;
    uint64_t accelerationStructureSize = 0;
    std::vector<uint8_t> buildData;
    // One primitive count per mesh, so that each geometry of a build gets its own range.
    std::vector<uint32_t> meshPrimitiveCounts;
};

struct RenderTopLevelASInstance {
    RenderBufferReference bottomLevelAS;
    // Both APIs keep just 24 bits of this and of instanceContributionToHitGroupIndex, so the
    // largest usable value is 16777215.
    uint32_t instanceID = 0;
    // Combined by AND with the mask of each ray, and the instance is skipped when the result is 0.
    // 0xFF therefore accepts any ray with a nonzero 8-bit mask, while 0 hides the instance.
    uint8_t instanceMask = 0xFF;
    uint32_t instanceContributionToHitGroupIndex = 0;
    bool cullDisable = false;
    // Three rows of four, with the translation in the last column: setting transform[0][3] to 5
    // moves the instance by 5 along x. The default is the identity.
    float transform[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
};

struct RenderTopLevelASBuildInfo {
    std::vector<uint8_t> instancesBufferData;
    uint32_t instanceCount = 0;
    bool preferFastBuild = false;
    bool preferFastTrace = false;
    uint64_t scratchSize = 0;
    uint64_t accelerationStructureSize = 0;
};

struct RenderRaytracingPipelineLibrarySymbol {
    const char* importName = nullptr;
    uint32_t type = 0;
    // Names are borrowed C strings and have to last until the pipeline has been created.
    const char* exportName = nullptr;
    const RenderSpecConstant* specConstants = nullptr;
    uint32_t specConstantsCount = 0;
};

struct RenderRaytracingPipelineLibrary {
    const RenderShader* shader = nullptr;
    const RenderRaytracingPipelineLibrarySymbol* symbols = nullptr;
    uint32_t symbolsCount = 0;
};

// Refers to shaders by name. Triangle geometry uses the built-in intersection test, so
// intersectionName is needed only for procedural geometry.
struct RenderRaytracingPipelineHitGroup {
    const char* hitGroupName = nullptr;
    const char* closestHitName = nullptr;
    const char* anyHitName = nullptr;
    const char* intersectionName = nullptr;
};

struct RenderRaytracingPipelineDesc {
    const RenderRaytracingPipelineLibrary* libraries = nullptr;
    uint32_t librariesCount = 0;
    const RenderRaytracingPipelineHitGroup* hitGroups = nullptr;
    uint32_t hitGroupsCount = 0;
    const RenderPipelineLayout* pipelineLayout = nullptr;
    // This and the two limits below start at 0 and have to be set. The built-in triangle
    // attributes are two floats, 8 bytes, and a recursion depth of 1 lets only ray generation
    // shaders trace.
    uint32_t maxPayloadSize = 0;
    uint32_t maxAttributeSize = 0;
    uint32_t maxRecursionDepth = 0;
    bool stateUpdateEnabled = false;
};

// Records in a group are evenly spaced: with offset 256 and stride 64, the third one begins at 256
// + 2 * 64 = 384.
struct RenderShaderBindingGroupInfo {
    uint64_t offset = 0;
    uint64_t size = 0;
    uint32_t stride = 0;
    uint32_t startIndex = 0;
};

struct RenderShaderBindingGroupsInfo {
    RenderShaderBindingGroupInfo rayGen;
    RenderShaderBindingGroupInfo miss;
    RenderShaderBindingGroupInfo hitGroup;
    RenderShaderBindingGroupInfo callable;
};

struct RenderShaderBindingGroup {
    const uint32_t* pipelineProgramIndices = nullptr;
    uint32_t pipelineProgramsCount = 0;
};

// The programs wanted in each group, in the same four kinds as RenderShaderBindingGroupsInfo,
// which holds the resulting placement. A new kind would have to be added to both.
struct RenderShaderBindingGroups {
    RenderShaderBindingGroup rayGen;
    RenderShaderBindingGroup miss;
    RenderShaderBindingGroup hitGroup;
    RenderShaderBindingGroup callable;
};

// Keeps the table's bytes together with the placement of its groups; the offsets are meaningful
// only for these bytes, so the two should be replaced together.
struct RenderShaderBindingTableInfo {
    std::vector<uint8_t> tableBufferData;
    RenderShaderBindingGroupsInfo groups;
};

}  // namespace tarnel
