// The swap chain on the platform's window surface.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "rhi/vulkan/vulkan_backend.h"
#include "rhi/vulkan/vulkan_surface.h"

namespace tarnel {

// Presents rendered images to a window. The constructor makes the surface, checks that the queue
// can present and picks an alpha mode and format, but creates no images. resize() builds the swap
// chain and its textures, so it must succeed before acquireTexture() or present() can. A frame
// then acquires an index, draws to that texture and presents it, while wait() can hold the caller
// back by the count of earlier presents. A null vk means there is no swap chain. If the
// constructor stops early, surfaceFormat stays undefined and resize() refuses to run.
VulkanSwapChain::VulkanSwapChain(VulkanCommandQueue* commandQueue, const RenderSwapChainDesc& desc)
    : desc(desc), commandQueue(commandQueue) {
    VulkanDevice* device = commandQueue->device;
    VkResult result = createVulkanSurface(device->renderInterface->instance, desc.window, &surface);
    if (result != VK_SUCCESS) {
        // The output handle can't be relied on after a failure, and both resize() and the
        // destructor test it against null.
        surface = VK_NULL_HANDLE;
        printVulkanError(VulkanSurfaceCall, result);
        return;
    }

    // Present support belongs to the pair of queue family and surface, so it can't be known before
    // the surface exists.
    VkBool32 presentSupported = VK_FALSE;
    result = vkGetPhysicalDeviceSurfaceSupportKHR(device->physicalDevice, commandQueue->familyIndex, surface,
                                                  &presentSupported);
    if (result != VK_SUCCESS) {
        printVulkanError("vkGetPhysicalDeviceSurfaceSupportKHR", result);
        return;
    }
    if (!presentSupported) {
        std::fprintf(stderr, "Command queue does not support present.\n");
        return;
    }

    VkSurfaceCapabilitiesKHR surfaceCapabilities = {};
    vkGetPhysicalDeviceSurfaceCapabilitiesKHR(device->physicalDevice, surface, &surfaceCapabilities);
    // Opaque comes first because it ignores the image's alpha. Inherit leaves the blending to the
    // window system.
    if (surfaceCapabilities.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR) {
        compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    } else if (surfaceCapabilities.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR) {
        compositeAlpha = VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR;
    } else {
        std::fprintf(stderr, "No known supported alpha compositing mode\n");
        return;
    }
    // Vulkan reports a maximum of 0 when there is no limit, so it can't be taken as a plain upper
    // bound. The parameter hides the member of the same name, hence this->.
    this->desc.textureCount = clampSwapChainImageCount(desc.textureCount, surfaceCapabilities.minImageCount,
                                                       surfaceCapabilities.maxImageCount);

    // Vulkan lists are read in two calls: the first, with a null array, gives the count, and the
    // second fills an array of that size.
    uint32_t formatCount = 0;
    vkGetPhysicalDeviceSurfaceFormatsKHR(device->physicalDevice, surface, &formatCount, nullptr);
    std::vector<VkSurfaceFormatKHR> formats(formatCount);
    vkGetPhysicalDeviceSurfaceFormatsKHR(device->physicalDevice, surface, &formatCount, formats.data());
    uint32_t modeCount = 0;
    vkGetPhysicalDeviceSurfacePresentModesKHR(device->physicalDevice, surface, &modeCount, nullptr);
    std::vector<VkPresentModeKHR> modes(modeCount);
    vkGetPhysicalDeviceSurfacePresentModesKHR(device->physicalDevice, surface, &modeCount, modes.data());
    for (uint32_t i = 0; i < modeCount; i++) {
        immediateSupported = immediateSupported || modes[i] == VK_PRESENT_MODE_IMMEDIATE_KHR;
        mailboxSupported = mailboxSupported || modes[i] == VK_PRESENT_MODE_MAILBOX_KHR;
    }

    const VkFormat wanted = toVkFormat(desc.format);
    bool found = false;
    // The first entry with the wanted format wins and brings its colour space with it.
    for (uint32_t i = 0; i < formatCount && !found; i++) {
        if (formats[i].format == wanted) {
            surfaceFormat = formats[i];
            found = true;
        }
    }
    if (!found) {
        std::fprintf(stderr, "No compatible surface formats were found.\n");
        return;
    }
    // FIFO is the one mode that Vulkan requires for presenting to a surface, so it needs no
    // support check.
    requestedPresentMode = VK_PRESENT_MODE_FIFO_KHR;
    // Reached only when all the checks passed. The destructor erases the entry in any case, which
    // does nothing if it was never added.
    commandQueue->swapChains.insert(this);
}

VulkanSwapChain::~VulkanSwapChain() {
    // The order matters: the textures hold views of the swap chain's images, and the swap chain
    // must be gone before its surface.
    textures.clear();
    destroySwapChain();
    if (surface != VK_NULL_HANDLE) vkDestroySurfaceKHR(commandQueue->device->renderInterface->instance, surface, nullptr);
    commandQueue->swapChains.erase(this);
}

void VulkanSwapChain::destroySwapChain() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroySwapchainKHR(commandQueue->device->vk, vk, nullptr);
        // Clearing the handle makes a second call harmless and marks the object as having no swap
        // chain.
        vk = VK_NULL_HANDLE;
    }
}

// Nothing here waits for the GPU, so work that uses the old images must have finished before the
// call.
bool VulkanSwapChain::resize() {
    // Construction stopped before a format was chosen: there is nothing to build on.
    if (surface == VK_NULL_HANDLE || surfaceFormat.format == VK_FORMAT_UNDEFINED) return false;
    VulkanDevice* device = commandQueue->device;
    // The size is stored even when the call then gives up. A window minimised from 1280 x 720
    // leaves 0 x 0 here, so isEmpty() turns true although the old swap chain still exists.
    vulkanWindowClientSize(desc.window, &width, &height);
    if (width == 0 || height == 0) return false;

    for (auto& texture : textures) texture->destroyImageView();

    VkSurfaceCapabilitiesKHR surfaceCapabilities = {};
    vkGetPhysicalDeviceSurfaceCapabilitiesKHR(device->physicalDevice, surface, &surfaceCapabilities);
    // Vulkan rejects an extent outside the surface's limits, and the window may have changed size
    // between the two queries.
    width = std::clamp(width, surfaceCapabilities.minImageExtent.width, surfaceCapabilities.maxImageExtent.width);
    height = std::clamp(height, surfaceCapabilities.minImageExtent.height, surfaceCapabilities.maxImageExtent.height);

    createInfo = {VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
    createInfo.surface = surface;
    createInfo.minImageCount = desc.textureCount;
    createInfo.imageFormat = surfaceFormat.format;
    createInfo.imageColorSpace = surfaceFormat.colorSpace;
    createInfo.imageExtent = {width, height};
    createInfo.imageArrayLayers = 1;
    createInfo.imageUsage =
        VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    createInfo.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    createInfo.preTransform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
    createInfo.compositeAlpha = compositeAlpha;
    createInfo.presentMode = requestedPresentMode;
    createInfo.clipped = VK_TRUE;
    // A window can't have two active swap chains, so the old one is handed over to be retired. It
    // is null on the first call.
    createInfo.oldSwapchain = vk;

    // Kept out of vk, which must still name the old swap chain until that is destroyed.
    VkSwapchainKHR created = VK_NULL_HANDLE;
    VkResult result = vkCreateSwapchainKHR(device->vk, &createInfo, nullptr, &created);
    // The old swap chain is retired whether or not the new one was made: it goes now, so that no
    // stale handle is left behind for a later resize or present.
    destroySwapChain();
    if (result != VK_SUCCESS) {
        printVulkanError("vkCreateSwapchainKHR", result);
        return false;
    }
    vk = created;
    // Updated only after success, so needsResize() goes on reporting a pending mode change if
    // creation fails.
    presentMode = requestedPresentMode;

    uint32_t imageCount = 0;
    vkGetSwapchainImagesKHR(device->vk, vk, &imageCount, nullptr);
    if (imageCount < desc.textureCount) {
        destroySwapChain();
        std::fprintf(stderr, "Image count differs from the texture count.\n");
        return false;
    }
    // The driver may make more images than the minimum asked for. If 2 were wanted and 3 arrive,
    // the count becomes 3, and the next resize asks for at least 3.
    desc.textureCount = imageCount;
    std::vector<VkImage> images(imageCount);
    result = vkGetSwapchainImagesKHR(device->vk, vk, &imageCount, images.data());
    if (result != VK_SUCCESS) {
        destroySwapChain();
        printVulkanError("vkGetSwapchainImagesKHR", result);
        return false;
    }

    textures.clear();
    RenderTextureDesc textureDesc;
    textureDesc.dimension = RenderTextureDimension::TEXTURE_2D;
    textureDesc.format = desc.format;
    textureDesc.width = width;
    textureDesc.height = height;
    textureDesc.depth = 1;
    textureDesc.mipLevels = 1;
    textureDesc.arraySize = 1;
    textureDesc.flags = RenderTextureFlag::RENDER_TARGET;
    // The order must stay that of the image list, because the index from acquireTexture() is used
    // directly to look up a texture.
    for (uint32_t i = 0; i < imageCount; i++) {
        textures.push_back(std::make_unique<VulkanTexture>(device, images[i], textureDesc, surfaceFormat.format));
    }
    return true;
}

// Also true when no swap chain was ever built or the last attempt to create one failed, so callers
// can use it to trigger the first resize().
bool VulkanSwapChain::needsResize() const {
    if (vk == VK_NULL_HANDLE) return true;
    uint32_t clientWidth = 0;
    uint32_t clientHeight = 0;
    vulkanWindowClientSize(desc.window, &clientWidth, &clientHeight);
    return clientWidth != width || clientHeight != height || presentMode != requestedPresentMode;
}

// Records the wish only; the next successful resize() applies it. Where immediate mode is not
// offered, turning vsync off keeps FIFO.
void VulkanSwapChain::setVsyncEnabled(bool vsyncEnabled) {
    requestedPresentMode =
        (vsyncEnabled || !immediateSupported) ? VK_PRESENT_MODE_FIFO_KHR : VK_PRESENT_MODE_IMMEDIATE_KHR;
}

// Reports the mode in use, so after setVsyncEnabled(false) it stays true until a resize has
// applied the change.
bool VulkanSwapChain::isVsyncEnabled() const {
    return presentMode == VK_PRESENT_MODE_MAILBOX_KHR || presentMode == VK_PRESENT_MODE_FIFO_KHR;
}

// The swap chain keeps ownership. The pointer is valid until a resize rebuilds the textures or the
// swap chain is destroyed.
RenderTexture* VulkanSwapChain::getTexture(uint32_t textureIndex) {
    return textureIndex < textures.size() ? textures[textureIndex].get() : nullptr;
}

bool VulkanSwapChain::isEmpty() const { return vk == VK_NULL_HANDLE || width == 0 || height == 0; }

bool VulkanSwapChain::acquireTexture(RenderCommandSemaphore* signalSemaphore, uint32_t* textureIndex) {
    if (vk == VK_NULL_HANDLE) return false;
    const auto* semaphore = static_cast<const VulkanCommandSemaphore*>(signalSemaphore);
    const VkSemaphore handle = semaphore != nullptr ? semaphore->vk : VK_NULL_HANDLE;
    // Waits without a time limit for an image. The semaphore is signalled when the image is ready,
    // which may be after this call returns.
    VkResult result = vkAcquireNextImageKHR(commandQueue->device->vk, vk, UINT64_MAX, handle, VK_NULL_HANDLE,
                                            textureIndex);
    // Suboptimal still delivers an image, so it counts as success. An out-of-date swap chain gives
    // false.
    return result == VK_SUCCESS || result == VK_SUBOPTIMAL_KHR;
}

bool VulkanSwapChain::present(uint32_t textureIndex, RenderCommandSemaphore** waitSemaphores,
                              uint32_t waitSemaphoreCount) {
    if (vk == VK_NULL_HANDLE) return false;
    // Kept per thread so that its storage is reused from one present to the next.
    thread_local std::vector<VkSemaphore> handles;
    handles.clear();
    for (uint32_t i = 0; i < waitSemaphoreCount; i++) {
        const auto* semaphore = static_cast<const VulkanCommandSemaphore*>(waitSemaphores[i]);
        // Null handles are not allowed in the wait list. The array's entries are dereferenced
        // unchecked and must not be null.
        if (semaphore->vk != VK_NULL_HANDLE) handles.push_back(semaphore->vk);
    }
    VkPresentInfoKHR presentInfo = {VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
    presentInfo.waitSemaphoreCount = static_cast<uint32_t>(handles.size());
    presentInfo.pWaitSemaphores = handles.data();
    presentInfo.swapchainCount = 1;
    presentInfo.pSwapchains = &vk;
    presentInfo.pImageIndices = &textureIndex;
    VkPresentIdKHR presentId = {VK_STRUCTURE_TYPE_PRESENT_ID_KHR};
    if (desc.presentWait && commandQueue->device->capabilities.presentWait) {
        // Counting before use makes the first id 1, since Vulkan reads 0 as no id. The ids must
        // rise with each present on a swap chain.
        presentCount++;
        presentId.swapchainCount = 1;
        presentId.pPresentIds = &presentCount;
        presentInfo.pNext = &presentId;
    }
    VkResult result;
    {
        // Vulkan requires calls on one queue to be serialised, so the lock is taken on the queue's
        // own mutex and held just for the present.
        std::lock_guard lock(*commandQueue->queue->mutex);
        result = vkQueuePresentKHR(commandQueue->queue->vk, &presentInfo);
    }
    return result == VK_SUCCESS || result == VK_SUBOPTIMAL_KHR;
}

void VulkanSwapChain::wait() {
    if (vk == VK_NULL_HANDLE || !desc.presentWait || !commandQueue->device->capabilities.presentWait) return;
    const uint64_t target = presentWaitTarget(presentCount, desc.maxFrameLatency);
    // A target of 0 means there is no present to wait for.
    if (target == 0) return;
    // The timeout is in nanoseconds, so this blocks for at most 100 ms. The result is ignored, and
    // the frame goes on even after a timeout.
    vkWaitForPresentKHR(commandQueue->device->vk, vk, target, 100000000);
}

uint32_t VulkanSwapChain::getRefreshRate() const {
    if (vk == VK_NULL_HANDLE || !commandQueue->device->capabilities.displayTiming) return 0;
    VkRefreshCycleDurationGOOGLE duration = {};
    VkResult result = vkGetRefreshCycleDurationGOOGLE(commandQueue->device->vk, vk, &duration);
    if (result != VK_SUCCESS) {
        printVulkanError("vkGetRefreshCycleDurationGOOGLE", result);
        return 0;
    }
    // Guards the division below.
    if (duration.refreshDuration == 0) return 0;
    // The duration is nanoseconds per refresh: 16666667 gives about 59.9999988, which rounds to 60
    // where a plain cast would give 59.
    return static_cast<uint32_t>(std::llround(1e9 / static_cast<double>(duration.refreshDuration)));
}

}  // namespace tarnel
