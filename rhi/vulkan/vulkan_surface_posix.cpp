// The window surface on X11 (Xlib windows).
#define VK_USE_PLATFORM_XLIB_KHR
#include "rhi/vulkan/vulkan_surface.h"

#include <X11/Xlib.h>

namespace tarnel {

// Connects the swap chain to an Xlib window: the constructor makes one surface from the display
// and window id, and the size is read again whenever a resize is considered or carried out.
const char* const VulkanWindowSurfaceExtension = "VK_KHR_xlib_surface";
const char* const VulkanSurfaceCall = "vkCreateXlibSurfaceKHR";

VkResult createVulkanSurface(VkInstance instance, const RenderWindow& window, VkSurfaceKHR* surface) {
    // X uses 0 for no window. Failing here reaches the swap chain as an ordinary Vulkan error.
    if (window.display == nullptr || window.window == 0) return VK_ERROR_INITIALIZATION_FAILED;
    VkXlibSurfaceCreateInfoKHR createInfo = {VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR};
    createInfo.dpy = static_cast<Display*>(window.display);
    createInfo.window = static_cast<Window>(window.window);
    return vkCreateXlibSurfaceKHR(instance, &createInfo, nullptr, surface);
}

// A window that is not viewable (minimised or hidden) has no client area.
void vulkanWindowClientSize(const RenderWindow& window, uint32_t* width, uint32_t* height) {
    *width = 0;
    *height = 0;
    XWindowAttributes attributes = {};
    // The display is not checked, so it must be valid. A return of 0 means failure and leaves the
    // 0 x 0 set above.
    if (XGetWindowAttributes(static_cast<Display*>(window.display), static_cast<Window>(window.window),
                             &attributes) == 0)
        return;
    if (attributes.map_state != IsViewable) return;
    *width = static_cast<uint32_t>(attributes.width);
    *height = static_cast<uint32_t>(attributes.height);
}

}  // namespace tarnel
