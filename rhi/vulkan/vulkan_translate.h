// Pure conversions of the render interface's values to Vulkan values.
#pragma once

#ifndef VK_NO_PROTOTYPES
#define VK_NO_PROTOTYPES
#endif
#include <vulkan/vulkan_core.h>

#include "rhi/render_types.h"

namespace tarnel {

// 0x7FFFFFFF is no valid Vulkan value; tables give it for values they do not know.
constexpr uint32_t VulkanInvalidValue = 0x7FFFFFFF;

VkFormat toVkFormat(RenderFormat format);
VkImageLayout toVkImageLayout(RenderTextureLayout layout);
VkCompareOp toVkCompareOp(RenderComparisonFunction function);
VkStencilOp toVkStencilOp(RenderStencilOp op);
VkBlendFactor toVkBlendFactor(RenderBlend blend);
VkBlendOp toVkBlendOp(RenderBlendOperation operation);
VkLogicOp toVkLogicOp(RenderLogicOperation operation);

VkFilter toVkFilter(RenderFilter filter);
VkSamplerMipmapMode toVkMipmapMode(RenderMipmapMode mode);
VkSamplerAddressMode toVkAddressMode(RenderTextureAddressMode mode);
VkBorderColor toVkBorderColor(RenderBorderColor color);
VkComponentSwizzle toVkSwizzle(RenderSwizzle swizzle);
VkDescriptorType toVkDescriptorType(RenderDescriptorRangeType type);
VkPrimitiveTopology toVkPrimitiveTopology(RenderPrimitiveTopology topology);
VkCullModeFlags toVkCullMode(RenderCullMode mode);
VkShaderStageFlags toVkShaderStageFlags(uint32_t stageFlags);
VkBufferUsageFlags toVkBufferUsage(uint32_t bufferFlags, bool bufferDeviceAddress);
VkImageUsageFlags toVkImageUsage(uint32_t textureFlags);
VkIndexType toVkIndexType(RenderFormat format);

// The edge of the texel blocks rows are laid out in: 4 for block-compressed formats, else 1.
uint32_t blockEdge(RenderFormat format);

// Depth targets are viewed through their depth aspect, with stencil for barriers of the
// combined depth-stencil format.
VkImageAspectFlags viewAspect(uint32_t textureFlags);
VkImageAspectFlags barrierAspect(uint32_t textureFlags, RenderFormat format);

// GPU ticks to nanoseconds in 16.16 fixed point, without division.
uint64_t timestampFactor(float timestampPeriod);
uint64_t ticksToNanoseconds(uint64_t ticks, uint64_t factor);

// The present id `wait` waits for: the one `maxFrameLatency` - 1 presents back, or none (0) when
// fewer presents were made. A latency of 0 waits for the latest present.
uint64_t presentWaitTarget(uint64_t presentCount, uint32_t maxFrameLatency);

// Image count of a swap chain: the request clamped to what the surface allows; a maximum of 0
// means the surface sets no upper limit.
uint32_t clampSwapChainImageCount(uint32_t requested, uint32_t minImageCount, uint32_t maxImageCount);

// Maps a sample offset in 1/16 pixel (-8..7) into the device's coordinate range.
float sampleLocationCoordinate(int8_t value, float rangeMin, float rangeMax);

}  // namespace tarnel
