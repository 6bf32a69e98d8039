// Command queues, fences and semaphores.
#pragma once

#include <unordered_set>

#include "rhi/vulkan/vulkan_device.h"

namespace tarnel {

// Declares the Vulkan side of work submission: wrappers for a fence and a semaphore, and a queue
// whose executeCommandLists takes command lists with the semaphores to wait on, the semaphores to
// signal and a fence. The swap chain type is only named, which is enough because the queue stores
// pointers to it.
class VulkanSwapChain;

class VulkanCommandFence : public RenderCommandFence {
public:
    VkFence vk = VK_NULL_HANDLE;
    VulkanDevice* device = nullptr;
    explicit VulkanCommandFence(VulkanDevice* device);
    ~VulkanCommandFence() override;
};

class VulkanCommandSemaphore : public RenderCommandSemaphore {
public:
    VkSemaphore vk = VK_NULL_HANDLE;
    VulkanDevice* device = nullptr;
    explicit VulkanCommandSemaphore(VulkanDevice* device);
    ~VulkanCommandSemaphore() override;
};

class VulkanCommandQueue : public RenderCommandQueue {
public:
    VulkanDevice* device = nullptr;
    RenderCommandListType type = RenderCommandListType::UNKNOWN;
    uint32_t familyIndex = 0;
    VulkanQueue* queue = nullptr;
    uint32_t queueIndex = 0;
    // Plain pointers, so the set does not own these swap chains; inserting the same one twice
    // leaves a single entry.
    std::unordered_set<VulkanSwapChain*> swapChains;

    VulkanCommandQueue(VulkanDevice* device, RenderCommandListType type);
    ~VulkanCommandQueue() override;
    std::unique_ptr<RenderCommandList> createCommandList() override;
    std::unique_ptr<RenderSwapChain> createSwapChain(const RenderSwapChainDesc& desc) override;
    // Overriding this overload hides the base class's others of the same name; the using line
    // below brings them back.
    void executeCommandLists(const RenderCommandList* const* commandLists, uint32_t commandListCount,
                             RenderCommandSemaphore* const* waitSemaphores, uint32_t waitSemaphoreCount,
                             RenderCommandSemaphore* const* signalSemaphores, uint32_t signalSemaphoreCount,
                             RenderCommandFence* signalFence) override;
    using RenderCommandQueue::executeCommandLists;
    void waitForCommandFence(RenderCommandFence* fence) override;
};

}  // namespace tarnel
