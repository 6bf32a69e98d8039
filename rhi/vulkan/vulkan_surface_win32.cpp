// The window surface on Windows (Win32 windows).
#define VK_USE_PLATFORM_WIN32_KHR
#include <windows.h>

#include "rhi/vulkan/vulkan_surface.h"

namespace tarnel {

// Connects the swap chain to a Win32 window, making the surface from its handle and measuring its
// client area, so borders and title bar are not counted.
const char* const VulkanWindowSurfaceExtension = "VK_KHR_win32_surface";
const char* const VulkanSurfaceCall = "vkCreateWin32SurfaceKHR";

VkResult createVulkanSurface(VkInstance instance, const RenderWindow& window, VkSurfaceKHR* surface) {
    if (window.window == nullptr) return VK_ERROR_INITIALIZATION_FAILED;
    VkWin32SurfaceCreateInfoKHR createInfo = {VK_STRUCTURE_TYPE_WIN32_SURFACE_CREATE_INFO_KHR};
    // A null name yields the module of the running executable.
    createInfo.hinstance = GetModuleHandleW(nullptr);
    createInfo.hwnd = static_cast<HWND>(window.window);
    return vkCreateWin32SurfaceKHR(instance, &createInfo, nullptr, surface);
}

// A minimised window has an empty client area.
void vulkanWindowClientSize(const RenderWindow& window, uint32_t* width, uint32_t* height) {
    RECT rect = {};
    // A failed query is reset to an empty rectangle and reads as 0 x 0. Otherwise left and top are
    // 0, so right 1280 and bottom 720 give 1280 x 720.
    if (window.window == nullptr || !GetClientRect(static_cast<HWND>(window.window), &rect)) rect = {};
    *width = static_cast<uint32_t>(rect.right - rect.left);
    *height = static_cast<uint32_t>(rect.bottom - rect.top);
}

}  // namespace tarnel
