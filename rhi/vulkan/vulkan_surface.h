// The platform's window surface for the Vulkan swap chain: its instance extension, its creation
// from a render window, and the window's client size.
#pragma once

#include <cstdint>

#include "rhi/vulkan/vulkan_interface.h"

namespace tarnel {

// The instance extension that creates surfaces on this platform's windows.
extern const char* const VulkanWindowSurfaceExtension;
// The Vulkan call that creates one, for error messages.
extern const char* const VulkanSurfaceCall;

VkResult createVulkanSurface(VkInstance instance, const RenderWindow& window, VkSurfaceKHR* surface);

// The window's client area; a window with none (minimised or hidden) has 0 x 0.
void vulkanWindowClientSize(const RenderWindow& window, uint32_t* width, uint32_t* height);

}  // namespace tarnel
