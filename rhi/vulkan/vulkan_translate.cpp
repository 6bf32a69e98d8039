/*
 * Translates the render interface's enums, flag words and small numeric settings into the values
 * Vulkan calls expect. The functions share no state and can be called in any order, because each
 * result depends on its arguments alone. Enum conversions go through a switch or, where the
 * numbering differs by one, through a shared range-checked subtraction. Flag conversions test bits
 * one at a time and build a mask. The last functions do the integer and float arithmetic for
 * timestamps, present pacing, swap chain size and sample positions. Bad input isn't reported by an
 * error: it comes back as a marker value that the caller has to test for.
 */
#include "rhi/vulkan/vulkan_translate.h"

#include <algorithm>
#include <cmath>

namespace tarnel {

// Typeless formats have no Vulkan counterpart, so each takes one concrete member of its family:
// the float one where the family has it, otherwise the unsigned normalized one, and for BC6H the
// unsigned float one. R32_TYPELESS thus gives the same result as R32_FLOAT, and the typeless
// origin can't be recovered from the result.
VkFormat toVkFormat(RenderFormat format) {
    switch (format) {
    case RenderFormat::R32G32B32A32_TYPELESS:
    case RenderFormat::R32G32B32A32_FLOAT: return VK_FORMAT_R32G32B32A32_SFLOAT;
    case RenderFormat::R32G32B32A32_UINT: return VK_FORMAT_R32G32B32A32_UINT;
    case RenderFormat::R32G32B32A32_SINT: return VK_FORMAT_R32G32B32A32_SINT;
    case RenderFormat::R32G32B32_TYPELESS:
    case RenderFormat::R32G32B32_FLOAT: return VK_FORMAT_R32G32B32_SFLOAT;
    case RenderFormat::R32G32B32_UINT: return VK_FORMAT_R32G32B32_UINT;
    case RenderFormat::R32G32B32_SINT: return VK_FORMAT_R32G32B32_SINT;
    case RenderFormat::R16G16B16A16_TYPELESS:
    case RenderFormat::R16G16B16A16_FLOAT: return VK_FORMAT_R16G16B16A16_SFLOAT;
    case RenderFormat::R16G16B16A16_UNORM: return VK_FORMAT_R16G16B16A16_UNORM;
    case RenderFormat::R16G16B16A16_UINT: return VK_FORMAT_R16G16B16A16_UINT;
    case RenderFormat::R16G16B16A16_SNORM: return VK_FORMAT_R16G16B16A16_SNORM;
    case RenderFormat::R16G16B16A16_SINT: return VK_FORMAT_R16G16B16A16_SINT;
    case RenderFormat::R32G32_TYPELESS:
    case RenderFormat::R32G32_FLOAT: return VK_FORMAT_R32G32_SFLOAT;
    // Every other integer format has its Vulkan counterpart; these two do as well.
    case RenderFormat::R32G32_UINT: return VK_FORMAT_R32G32_UINT;
    case RenderFormat::R32G32_SINT: return VK_FORMAT_R32G32_SINT;
    // With 8 bits a channel there is no float member to fall back on, so the typeless case joins
    // UNORM here, and likewise for R8G8 and R8 below.
    case RenderFormat::R8G8B8A8_TYPELESS:
    case RenderFormat::R8G8B8A8_UNORM: return VK_FORMAT_R8G8B8A8_UNORM;
    case RenderFormat::R8G8B8A8_UINT: return VK_FORMAT_R8G8B8A8_UINT;
    case RenderFormat::R8G8B8A8_SNORM: return VK_FORMAT_R8G8B8A8_SNORM;
    case RenderFormat::R8G8B8A8_SINT: return VK_FORMAT_R8G8B8A8_SINT;
    case RenderFormat::B8G8R8A8_UNORM: return VK_FORMAT_B8G8R8A8_UNORM;
    case RenderFormat::R16G16_TYPELESS:
    case RenderFormat::R16G16_FLOAT: return VK_FORMAT_R16G16_SFLOAT;
    case RenderFormat::R16G16_UNORM: return VK_FORMAT_R16G16_UNORM;
    case RenderFormat::R16G16_UINT: return VK_FORMAT_R16G16_UINT;
    case RenderFormat::R16G16_SNORM: return VK_FORMAT_R16G16_SNORM;
    case RenderFormat::R16G16_SINT: return VK_FORMAT_R16G16_SINT;
    case RenderFormat::R32_TYPELESS:
    case RenderFormat::R32_FLOAT: return VK_FORMAT_R32_SFLOAT;
    case RenderFormat::R32_UINT: return VK_FORMAT_R32_UINT;
    case RenderFormat::R32_SINT: return VK_FORMAT_R32_SINT;
    // Depth formats keep their own Vulkan formats instead of sharing the 32-bit color ones,
    // because a depth-stencil attachment needs a format with a depth or stencil part.
    case RenderFormat::D32_FLOAT: return VK_FORMAT_D32_SFLOAT;
    case RenderFormat::D32_FLOAT_S8_UINT: return VK_FORMAT_D32_SFLOAT_S8_UINT;
    case RenderFormat::R8G8_TYPELESS:
    case RenderFormat::R8G8_UNORM: return VK_FORMAT_R8G8_UNORM;
    case RenderFormat::R8G8_UINT: return VK_FORMAT_R8G8_UINT;
    case RenderFormat::R8G8_SNORM: return VK_FORMAT_R8G8_SNORM;
    case RenderFormat::R8G8_SINT: return VK_FORMAT_R8G8_SINT;
    // The 16-bit typeless case resolves to the color float format, not to D16_UNORM, so a texture
    // meant as a depth target has to name its depth format explicitly.
    case RenderFormat::R16_TYPELESS:
    case RenderFormat::R16_FLOAT: return VK_FORMAT_R16_SFLOAT;
    case RenderFormat::D16_UNORM: return VK_FORMAT_D16_UNORM;
    case RenderFormat::R16_UNORM: return VK_FORMAT_R16_UNORM;
    case RenderFormat::R16_UINT: return VK_FORMAT_R16_UINT;
    case RenderFormat::R16_SNORM: return VK_FORMAT_R16_SNORM;
    case RenderFormat::R16_SINT: return VK_FORMAT_R16_SINT;
    case RenderFormat::R8_TYPELESS:
    case RenderFormat::R8_UNORM: return VK_FORMAT_R8_UNORM;
    case RenderFormat::R8_UINT: return VK_FORMAT_R8_UINT;
    case RenderFormat::R8_SNORM: return VK_FORMAT_R8_SNORM;
    case RenderFormat::R8_SINT: return VK_FORMAT_R8_SINT;
    // BC1 uses the RGBA variant, which keeps the block's one-bit alpha; the RGB variant would read
    // those texels as opaque. Typeless picks the linear format, and sRGB decoding happens only
    // when the SRGB member is named.
    case RenderFormat::BC1_TYPELESS:
    case RenderFormat::BC1_UNORM: return VK_FORMAT_BC1_RGBA_UNORM_BLOCK;
    case RenderFormat::BC1_UNORM_SRGB: return VK_FORMAT_BC1_RGBA_SRGB_BLOCK;
    case RenderFormat::BC2_TYPELESS:
    case RenderFormat::BC2_UNORM: return VK_FORMAT_BC2_UNORM_BLOCK;
    case RenderFormat::BC2_UNORM_SRGB: return VK_FORMAT_BC2_SRGB_BLOCK;
    case RenderFormat::BC3_TYPELESS:
    case RenderFormat::BC3_UNORM: return VK_FORMAT_BC3_UNORM_BLOCK;
    case RenderFormat::BC3_UNORM_SRGB: return VK_FORMAT_BC3_SRGB_BLOCK;
    case RenderFormat::BC4_TYPELESS:
    case RenderFormat::BC4_UNORM: return VK_FORMAT_BC4_UNORM_BLOCK;
    case RenderFormat::BC4_SNORM: return VK_FORMAT_BC4_SNORM_BLOCK;
    case RenderFormat::BC5_TYPELESS:
    case RenderFormat::BC5_UNORM: return VK_FORMAT_BC5_UNORM_BLOCK;
    case RenderFormat::BC5_SNORM: return VK_FORMAT_BC5_SNORM_BLOCK;
    // Typeless BC6H is read as unsigned half floats. Data encoded with signed endpoints must be
    // requested as BC6H_SF16, because the two variants decode the same bits differently.
    case RenderFormat::BC6H_TYPELESS:
    case RenderFormat::BC6H_UF16: return VK_FORMAT_BC6H_UFLOAT_BLOCK;
    case RenderFormat::BC6H_SF16: return VK_FORMAT_BC6H_SFLOAT_BLOCK;
    case RenderFormat::BC7_TYPELESS:
    case RenderFormat::BC7_UNORM: return VK_FORMAT_BC7_UNORM_BLOCK;
    case RenderFormat::BC7_UNORM_SRGB: return VK_FORMAT_BC7_SRGB_BLOCK;
    // Unknown formats give VK_FORMAT_UNDEFINED, which is 0, and not VulkanInvalidValue as in most
    // enum tables here. A caller checking for failure must compare with the right one.
    default: return VK_FORMAT_UNDEFINED;
    }
}

// Several interface layouts may share one Vulkan layout, so the mapping can't be reversed. A
// barrier between two layouts that share one, such as COPY_SOURCE and RESOLVE_SOURCE, has equal
// old and new Vulkan layouts and only orders memory access.
VkImageLayout toVkImageLayout(RenderTextureLayout layout) {
    switch (layout) {
    case RenderTextureLayout::GENERAL: return VK_IMAGE_LAYOUT_GENERAL;
    case RenderTextureLayout::SHADER_READ: return VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    case RenderTextureLayout::COLOR_WRITE: return VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    case RenderTextureLayout::DEPTH_WRITE: return VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    case RenderTextureLayout::DEPTH_READ: return VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL;
    // Vulkan has no separate layout for resolves in this table's terms: resolve commands accept
    // the transfer layouts, so both uses share them.
    case RenderTextureLayout::COPY_SOURCE:
    case RenderTextureLayout::RESOLVE_SOURCE: return VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    case RenderTextureLayout::COPY_DEST:
    case RenderTextureLayout::RESOLVE_DEST: return VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    case RenderTextureLayout::PRESENT: return VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    // UNDEFINED is legal as the old layout of a transition, where it allows the image's contents
    // to be discarded, but not as the new one. An unknown value must therefore not reach a barrier
    // as its target.
    default: return VK_IMAGE_LAYOUT_UNDEFINED;
    }
}

namespace {
// Tables whose Vulkan values are the interface's value minus one.
template <typename Vk, typename Render>
Vk offsetByOne(Render value, uint32_t lastValue) {
    // The check for 0 must come before the subtraction, since 0 - 1 would wrap to 0xFFFFFFFF. With
    // a last value of 5, inputs 1 to 5 give 0 to 4, while 0 and 6 give VulkanInvalidValue.
    const uint32_t v = static_cast<uint32_t>(value);
    if (v == 0 || v > lastValue) return static_cast<Vk>(VulkanInvalidValue);
    return static_cast<Vk>(v - 1);
}
}  // namespace

// Works only while the interface lists the functions in Vulkan's order starting at 1: value 1
// gives 0, which is VK_COMPARE_OP_NEVER. Reordering the interface's enum would silently change
// depth tests.
VkCompareOp toVkCompareOp(RenderComparisonFunction function) {
    return offsetByOne<VkCompareOp>(function, static_cast<uint32_t>(RenderComparisonFunction::ALWAYS));
}

// DECREMENT_AND_WRAP is the upper bound, and Vulkan's operation of that name is 7, so the
// interface's value has to stay 8. An operation added after it would be rejected until this bound
// is moved.
VkStencilOp toVkStencilOp(RenderStencilOp op) {
    return offsetByOne<VkStencilOp>(op, static_cast<uint32_t>(RenderStencilOp::DECREMENT_AND_WRAP));
}

// The five basic Vulkan blend operations run from ADD at 0 to MAX at 4. Vulkan's advanced blend
// operations have far larger values and can't be reached by subtracting one.
VkBlendOp toVkBlendOp(RenderBlendOperation operation) {
    return offsetByOne<VkBlendOp>(operation, static_cast<uint32_t>(RenderBlendOperation::MAX));
}

// Written out by name, so this table doesn't depend on the numeric order of the interface's enum,
// unlike the three offset conversions above.
VkBlendFactor toVkBlendFactor(RenderBlend blend) {
    switch (blend) {
    case RenderBlend::ZERO: return VK_BLEND_FACTOR_ZERO;
    case RenderBlend::ONE: return VK_BLEND_FACTOR_ONE;
    case RenderBlend::SRC_COLOR: return VK_BLEND_FACTOR_SRC_COLOR;
    case RenderBlend::INV_SRC_COLOR: return VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR;
    case RenderBlend::SRC_ALPHA: return VK_BLEND_FACTOR_SRC_ALPHA;
    case RenderBlend::INV_SRC_ALPHA: return VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    case RenderBlend::DEST_ALPHA: return VK_BLEND_FACTOR_DST_ALPHA;
    case RenderBlend::INV_DEST_ALPHA: return VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA;
    case RenderBlend::DEST_COLOR: return VK_BLEND_FACTOR_DST_COLOR;
    case RenderBlend::INV_DEST_COLOR: return VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR;
    case RenderBlend::SRC_ALPHA_SAT: return VK_BLEND_FACTOR_SRC_ALPHA_SATURATE;
    // The constant color factor serves the alpha equation too: there Vulkan takes the alpha
    // component of the same blend constant, so no separate constant alpha factor is produced.
    case RenderBlend::BLEND_FACTOR: return VK_BLEND_FACTOR_CONSTANT_COLOR;
    case RenderBlend::INV_BLEND_FACTOR: return VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR;
    // The SRC1 factors read a second color output of the fragment shader and need the device's
    // dualSrcBlend feature, which this function doesn't check.
    case RenderBlend::SRC1_COLOR: return VK_BLEND_FACTOR_SRC1_COLOR;
    case RenderBlend::INV_SRC1_COLOR: return VK_BLEND_FACTOR_ONE_MINUS_SRC1_COLOR;
    case RenderBlend::SRC1_ALPHA: return VK_BLEND_FACTOR_SRC1_ALPHA;
    case RenderBlend::INV_SRC1_ALPHA: return VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA;
    default: return static_cast<VkBlendFactor>(VulkanInvalidValue);
    }
}

// An unknown operation gives VulkanInvalidValue rather than NO_OP, so that a wrong value can be
// told apart from a request to leave the target unchanged.
VkLogicOp toVkLogicOp(RenderLogicOperation operation) {
    switch (operation) {
    case RenderLogicOperation::CLEAR: return VK_LOGIC_OP_CLEAR;
    case RenderLogicOperation::SET: return VK_LOGIC_OP_SET;
    case RenderLogicOperation::COPY: return VK_LOGIC_OP_COPY;
    case RenderLogicOperation::COPY_INVERTED: return VK_LOGIC_OP_COPY_INVERTED;
    case RenderLogicOperation::NOOP: return VK_LOGIC_OP_NO_OP;
    case RenderLogicOperation::INVERT: return VK_LOGIC_OP_INVERT;
    case RenderLogicOperation::AND: return VK_LOGIC_OP_AND;
    case RenderLogicOperation::NAND: return VK_LOGIC_OP_NAND;
    case RenderLogicOperation::OR: return VK_LOGIC_OP_OR;
    case RenderLogicOperation::NOR: return VK_LOGIC_OP_NOR;
    case RenderLogicOperation::XOR: return VK_LOGIC_OP_XOR;
    case RenderLogicOperation::EQUIV: return VK_LOGIC_OP_EQUIVALENT;
    case RenderLogicOperation::AND_REVERSE: return VK_LOGIC_OP_AND_REVERSE;
    case RenderLogicOperation::AND_INVERTED: return VK_LOGIC_OP_AND_INVERTED;
    case RenderLogicOperation::OR_REVERSE: return VK_LOGIC_OP_OR_REVERSE;
    case RenderLogicOperation::OR_INVERTED: return VK_LOGIC_OP_OR_INVERTED;
    default: return static_cast<VkLogicOp>(VulkanInvalidValue);
    }
}

VkFilter toVkFilter(RenderFilter filter) {
    switch (filter) {
    case RenderFilter::NEAREST: return VK_FILTER_NEAREST;
    case RenderFilter::LINEAR: return VK_FILTER_LINEAR;
    default: return static_cast<VkFilter>(VulkanInvalidValue);
    }
}

// Vulkan keeps filtering between mip levels in its own enum, so this can't reuse toVkFilter even
// though both offer nearest and linear.
VkSamplerMipmapMode toVkMipmapMode(RenderMipmapMode mode) {
    switch (mode) {
    case RenderMipmapMode::NEAREST: return VK_SAMPLER_MIPMAP_MODE_NEAREST;
    case RenderMipmapMode::LINEAR: return VK_SAMPLER_MIPMAP_MODE_LINEAR;
    default: return static_cast<VkSamplerMipmapMode>(VulkanInvalidValue);
    }
}

VkSamplerAddressMode toVkAddressMode(RenderTextureAddressMode mode) {
    switch (mode) {
    case RenderTextureAddressMode::WRAP: return VK_SAMPLER_ADDRESS_MODE_REPEAT;
    case RenderTextureAddressMode::MIRROR: return VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
    case RenderTextureAddressMode::CLAMP: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    case RenderTextureAddressMode::BORDER: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
    // This mode needs the samplerMirrorClampToEdge feature or the matching extension; the other
    // four are available on any Vulkan device.
    case RenderTextureAddressMode::MIRROR_ONCE: return VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE;
    default: return static_cast<VkSamplerAddressMode>(VulkanInvalidValue);
    }
}

// Only the float border colors are produced. Vulkan has separate integer ones for samplers used
// with integer image views, and no input here selects them.
VkBorderColor toVkBorderColor(RenderBorderColor color) {
    switch (color) {
    case RenderBorderColor::TRANSPARENT_BLACK: return VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
    case RenderBorderColor::OPAQUE_BLACK: return VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK;
    case RenderBorderColor::OPAQUE_WHITE: return VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE;
    default: return static_cast<VkBorderColor>(VulkanInvalidValue);
    }
}

VkComponentSwizzle toVkSwizzle(RenderSwizzle swizzle) {
    switch (swizzle) {
    case RenderSwizzle::ZERO: return VK_COMPONENT_SWIZZLE_ZERO;
    case RenderSwizzle::ONE: return VK_COMPONENT_SWIZZLE_ONE;
    case RenderSwizzle::R: return VK_COMPONENT_SWIZZLE_R;
    case RenderSwizzle::G: return VK_COMPONENT_SWIZZLE_G;
    case RenderSwizzle::B: return VK_COMPONENT_SWIZZLE_B;
    case RenderSwizzle::A: return VK_COMPONENT_SWIZZLE_A;
    // IDENTITY makes a channel read itself, so an unknown swizzle leaves the channel as it is and
    // can't be detected from the result, in contrast to the neighboring tables.
    default: return VK_COMPONENT_SWIZZLE_IDENTITY;
    }
}

VkDescriptorType toVkDescriptorType(RenderDescriptorRangeType type) {
    switch (type) {
    case RenderDescriptorRangeType::CONSTANT_BUFFER: return VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    // Formatted buffers become texel buffers, which are bound through a VkBufferView. The buffer
    // itself needs the matching texel usage bit, which toVkBufferUsage adds for the FORMATTED
    // flag.
    case RenderDescriptorRangeType::FORMATTED_BUFFER: return VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER;
    case RenderDescriptorRangeType::READ_WRITE_FORMATTED_BUFFER: return VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER;
    case RenderDescriptorRangeType::TEXTURE: return VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    case RenderDescriptorRangeType::READ_WRITE_TEXTURE: return VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    case RenderDescriptorRangeType::SAMPLER: return VK_DESCRIPTOR_TYPE_SAMPLER;
    // Vulkan has one storage buffer type for structured and raw buffers, read-only or writable.
    // Whether a shader may write is declared in the shader, so the four kinds can't be told apart
    // after this point.
    case RenderDescriptorRangeType::STRUCTURED_BUFFER:
    case RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER:
    case RenderDescriptorRangeType::BYTE_ADDRESS_BUFFER:
    case RenderDescriptorRangeType::READ_WRITE_BYTE_ADDRESS_BUFFER: return VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    case RenderDescriptorRangeType::ACCELERATION_STRUCTURE: return VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR;
    default: return static_cast<VkDescriptorType>(VulkanInvalidValue);
    }
}

VkPrimitiveTopology toVkPrimitiveTopology(RenderPrimitiveTopology topology) {
    switch (topology) {
    case RenderPrimitiveTopology::POINT_LIST: return VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
    case RenderPrimitiveTopology::LINE_LIST: return VK_PRIMITIVE_TOPOLOGY_LINE_LIST;
    case RenderPrimitiveTopology::LINE_STRIP: return VK_PRIMITIVE_TOPOLOGY_LINE_STRIP;
    case RenderPrimitiveTopology::TRIANGLE_LIST: return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    case RenderPrimitiveTopology::TRIANGLE_STRIP: return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
    case RenderPrimitiveTopology::TRIANGLE_FAN: return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_FAN;
    // Topologies outside the six above, such as patch lists or lists with adjacency, end here as
    // invalid.
    default: return static_cast<VkPrimitiveTopology>(VulkanInvalidValue);
    }
}

VkCullModeFlags toVkCullMode(RenderCullMode mode) {
    switch (mode) {
    case RenderCullMode::NONE: return VK_CULL_MODE_NONE;
    case RenderCullMode::FRONT: return VK_CULL_MODE_FRONT_BIT;
    case RenderCullMode::BACK: return VK_CULL_MODE_BACK_BIT;
    // The return type is a plain 32-bit mask, so no cast is needed. The marker has both the front
    // and back bits set, so it has to be compared as a whole value; testing single bits would read
    // it as culling both faces.
    default: return VulkanInvalidValue;
    }
}

// Each stage bit is translated on its own: VERTEX together with PIXEL gives 0x1 | 0x10 = 0x11.
// Bits with no stage here are dropped without notice, and an input of 0 gives 0, which Vulkan
// doesn't accept where a stage is required.
VkShaderStageFlags toVkShaderStageFlags(uint32_t stageFlags) {
    VkShaderStageFlags flags = 0;
    if (stageFlags & RenderShaderStageFlag::VERTEX) flags |= VK_SHADER_STAGE_VERTEX_BIT;
    if (stageFlags & RenderShaderStageFlag::GEOMETRY) flags |= VK_SHADER_STAGE_GEOMETRY_BIT;
    if (stageFlags & RenderShaderStageFlag::PIXEL) flags |= VK_SHADER_STAGE_FRAGMENT_BIT;
    if (stageFlags & RenderShaderStageFlag::COMPUTE) flags |= VK_SHADER_STAGE_COMPUTE_BIT;
    if (stageFlags & RenderShaderStageFlag::RAYGEN) flags |= VK_SHADER_STAGE_RAYGEN_BIT_KHR;
    if (stageFlags & RenderShaderStageFlag::ANY_HIT) flags |= VK_SHADER_STAGE_ANY_HIT_BIT_KHR;
    if (stageFlags & RenderShaderStageFlag::CLOSEST_HIT) flags |= VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR;
    if (stageFlags & RenderShaderStageFlag::MISS) flags |= VK_SHADER_STAGE_MISS_BIT_KHR;
    if (stageFlags & RenderShaderStageFlag::INTERSECTION) flags |= VK_SHADER_STAGE_INTERSECTION_BIT_KHR;
    if (stageFlags & RenderShaderStageFlag::CALLABLE) flags |= VK_SHADER_STAGE_CALLABLE_BIT_KHR;
    return flags;
}

// Builds the usage from the interface's flags only and adds no transfer bits, in contrast to
// toVkImageUsage.
VkBufferUsageFlags toVkBufferUsage(uint32_t bufferFlags, bool bufferDeviceAddress) {
    VkBufferUsageFlags usage = 0;
    if (bufferFlags & RenderBufferFlag::VERTEX) usage |= VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
    if (bufferFlags & RenderBufferFlag::INDEX) usage |= VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
    if (bufferFlags & RenderBufferFlag::STORAGE) usage |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    if (bufferFlags & RenderBufferFlag::CONSTANT) usage |= VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
    if (bufferFlags & RenderBufferFlag::FORMATTED) {
        usage |= VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT;
        // A writable texel buffer takes both flags. FORMATTED with STORAGE yields the uniform
        // texel, storage texel and plain storage bits; FORMATTED alone yields just the uniform
        // texel bit.
        if (bufferFlags & RenderBufferFlag::STORAGE) usage |= VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT;
    }
    if (bufferFlags & RenderBufferFlag::ACCELERATION_STRUCTURE)
        usage |= VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_STORAGE_BIT_KHR;
    if (bufferFlags & RenderBufferFlag::ACCELERATION_STRUCTURE_INPUT)
        usage |= VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_BUILD_INPUT_READ_ONLY_BIT_KHR;
    // Vulkan has no usage bit of its own for build scratch memory: it is bound as a storage buffer
    // and named by its device address, which the mask below covers.
    if (bufferFlags & RenderBufferFlag::ACCELERATION_STRUCTURE_SCRATCH) usage |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    if (bufferFlags & RenderBufferFlag::SHADER_BINDING_TABLE) usage |= VK_BUFFER_USAGE_SHADER_BINDING_TABLE_BIT_KHR;
    // Buffers with one of these flags can be referred to by GPU address. The acceleration
    // structure and shader binding table commands take device addresses instead of buffer handles.
    constexpr uint32_t addressed = RenderBufferFlag::CONSTANT | RenderBufferFlag::ACCELERATION_STRUCTURE |
                                   RenderBufferFlag::ACCELERATION_STRUCTURE_INPUT |
                                   RenderBufferFlag::ACCELERATION_STRUCTURE_SCRATCH |
                                   RenderBufferFlag::SHADER_BINDING_TABLE;
    // The caller passes whether the device has the bufferDeviceAddress feature enabled, because
    // setting this bit without it is invalid. A buffer with only VERTEX or INDEX doesn't get the
    // bit either way.
    if (bufferDeviceAddress && (bufferFlags & addressed) != 0) usage |= VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT;
    return usage;
}

VkImageUsageFlags toVkImageUsage(uint32_t textureFlags) {
    // Copying and sampling are allowed for each image whatever its flags, so uploads, readbacks
    // and shader reads need no flag. The format therefore has to support sampling and transfers
    // too.
    VkImageUsageFlags usage =
        VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
    if (textureFlags & RenderTextureFlag::RENDER_TARGET) usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    if (textureFlags & RenderTextureFlag::DEPTH_TARGET) usage |= VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
    if (textureFlags & RenderTextureFlag::STORAGE) usage |= VK_IMAGE_USAGE_STORAGE_BIT;
    return usage;
}

VkIndexType toVkIndexType(RenderFormat format) {
    switch (format) {
    case RenderFormat::R32_UINT: return VK_INDEX_TYPE_UINT32;
    case RenderFormat::R16_UINT: return VK_INDEX_TYPE_UINT16;
    // 8-bit indices need the index type uint8 extension or its later core form; the caller has to
    // know that the device supports them. Formats other than these three are invalid as index
    // formats.
    case RenderFormat::R8_UINT: return VK_INDEX_TYPE_UINT8_EXT;
    default: return static_cast<VkIndexType>(VulkanInvalidValue);
    }
}

uint32_t blockEdge(RenderFormat format) { return RenderFormatIsBlockCompressed(format) ? 4 : 1; }

// Depth is chosen even for the combined depth-stencil format, since an image view that shaders
// read may name only one of the two aspects. Stencil can't be read through such a view.
VkImageAspectFlags viewAspect(uint32_t textureFlags) {
    return (textureFlags & RenderTextureFlag::DEPTH_TARGET) ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
}

// The flag is tested before the format, so an image without DEPTH_TARGET gets the color aspect
// whatever its format. A layout change of the combined format must name both aspects unless
// separate depth and stencil layouts are enabled, while a depth-only format must not name stencil.
VkImageAspectFlags barrierAspect(uint32_t textureFlags, RenderFormat format) {
    if ((textureFlags & RenderTextureFlag::DEPTH_TARGET) == 0) return VK_IMAGE_ASPECT_COLOR_BIT;
    if (format == RenderFormat::D32_FLOAT_S8_UINT) return VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
    return VK_IMAGE_ASPECT_DEPTH_BIT;
}

// The period is nanoseconds per tick. A period of 1.0 gives 65536 and 0.5 gives 32768; the
// fraction below 1/65536 ns is cut off, so long spans come out slightly short rather than long.
uint64_t timestampFactor(float timestampPeriod) {
    return static_cast<uint64_t>(static_cast<double>(timestampPeriod) * 65536.0);
}

uint64_t ticksToNanoseconds(uint64_t ticks, uint64_t factor) {
    // The product needs 128 bits: with a factor of 65536 a 64-bit one would overflow from 2^48
    // ticks, about 78 hours at 1 ns a tick. For 1000 ticks and a factor of 32768, 32768000 >> 16
    // gives 500 ns.
    return static_cast<uint64_t>((static_cast<unsigned __int128>(ticks) * factor) >> 16);
}

uint64_t presentWaitTarget(uint64_t presentCount, uint32_t maxFrameLatency) {
    const uint32_t latency = std::max<uint32_t>(maxFrameLatency, 1);
    // Checked first because the subtraction is unsigned and would wrap. With a latency of 3, a
    // count of 2 gives 0, 3 gives 1 and 10 gives 8. With a latency of 1 the result is the count
    // itself.
    if (presentCount < latency) return 0;
    return presentCount - (latency - 1);
}

uint32_t clampSwapChainImageCount(uint32_t requested, uint32_t minImageCount, uint32_t maxImageCount) {
    // std::clamp is undefined when its lower bound exceeds the upper one, so the upper bound is
    // raised to at least the minimum. A request of 5 with limits 2 and 3 gives 3; a request of 2
    // with a minimum of 3 and no maximum gives 3.
    const uint32_t upper = maxImageCount == 0 ? UINT32_MAX : std::max(minImageCount, maxImageCount);
    return std::clamp(requested, minImageCount, upper);
}

float sampleLocationCoordinate(int8_t value, float rangeMin, float rangeMax) {
    // The 16 steps span 15 intervals, so -8 lands exactly on rangeMin and 7 on rangeMax. For a
    // range of 0 to 0.9375 each step is 0.0625, and 0 gives 0.5, the pixel's center. Values
    // outside -8..7 aren't clamped and land outside the range.
    return static_cast<float>(value + 8) * (rangeMax - rangeMin) / 15.0f + rangeMin;
}

}  // namespace tarnel
