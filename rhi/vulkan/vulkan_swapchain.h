// The swap chain on the platform's window surface.
#pragma once

#include <memory>
#include <vector>

#include "rhi/vulkan/vulkan_queue.h"
#include "rhi/vulkan/vulkan_resources.h"

namespace tarnel {

// Keeps what a window's swap chain needs from one frame to the next. The surface and its format
// last as long as the object, while resize() replaces the swap chain, its size and its textures.
// The queue is a plain pointer that the destructor still uses, so it must outlive this object.
class VulkanSwapChain : public RenderSwapChain {
public:
    RenderSwapChainDesc desc;
    VkSwapchainKHR vk = VK_NULL_HANDLE;
    VulkanCommandQueue* commandQueue = nullptr;
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    uint32_t width = 0;
    uint32_t height = 0;
    VkSwapchainCreateInfoKHR createInfo = {};
    VkSurfaceFormatKHR surfaceFormat = {};
    VkPresentModeKHR presentMode = VK_PRESENT_MODE_FIFO_KHR;
    // Differs from presentMode while a vsync change waits for a resize.
    VkPresentModeKHR requestedPresentMode = VK_PRESENT_MODE_FIFO_KHR;
    VkCompositeAlphaFlagBitsKHR compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    std::vector<std::unique_ptr<VulkanTexture>> textures;
    // Stays 0 unless present wait is both requested and supported, so it is no general frame
    // counter.
    uint64_t presentCount = 0;
    bool immediateSupported = false;
    bool mailboxSupported = false;

    VulkanSwapChain(VulkanCommandQueue* commandQueue, const RenderSwapChainDesc& desc);
    ~VulkanSwapChain() override;
    bool present(uint32_t textureIndex, RenderCommandSemaphore** waitSemaphores, uint32_t waitSemaphoreCount) override;
    void wait() override;
    bool resize() override;
    bool needsResize() const override;
    void setVsyncEnabled(bool vsyncEnabled) override;
    bool isVsyncEnabled() const override;
    uint32_t getWidth() const override { return width; }
    uint32_t getHeight() const override { return height; }
    RenderTexture* getTexture(uint32_t textureIndex) override;
    // Before the first successful resize() this is the wanted count, while textures is still empty
    // and getTexture() returns null.
    uint32_t getTextureCount() const override { return desc.textureCount; }
    bool acquireTexture(RenderCommandSemaphore* signalSemaphore, uint32_t* textureIndex) override;
    RenderWindow getWindow() const override { return desc.window; }
    bool isEmpty() const override;
    uint32_t getRefreshRate() const override;

private:
    void destroySwapChain();
};

}  // namespace tarnel
