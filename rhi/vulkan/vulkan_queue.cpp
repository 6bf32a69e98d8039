// Command queues, fences and semaphores.
#include "rhi/vulkan/vulkan_backend.h"

namespace tarnel {

// Creates the fence unsignaled, since no flags are set, so a wait on it blocks until a submission
// that was given this fence has finished. A failed creation leaves vk null, which the queue
// functions below check for or pass on as no fence.
VulkanCommandFence::VulkanCommandFence(VulkanDevice* device) : device(device) {
    VkFenceCreateInfo createInfo = {VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    VkResult result = vkCreateFence(device->vk, &createInfo, nullptr, &vk);
    if (result != VK_SUCCESS) {
        printVulkanError("vkCreateFence", result);
        vk = VK_NULL_HANDLE;
    }
}

VulkanCommandFence::~VulkanCommandFence() {
    if (vk != VK_NULL_HANDLE) vkDestroyFence(device->vk, vk, nullptr);
}

// Creates a binary semaphore, the default kind when no type is chained. If this fails, vk is null
// and executeCommandLists leaves the semaphore out.
VulkanCommandSemaphore::VulkanCommandSemaphore(VulkanDevice* device) : device(device) {
    VkSemaphoreCreateInfo createInfo = {VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    VkResult result = vkCreateSemaphore(device->vk, &createInfo, nullptr, &vk);
    if (result != VK_SUCCESS) {
        printVulkanError("vkCreateSemaphore", result);
        vk = VK_NULL_HANDLE;
    }
}

VulkanCommandSemaphore::~VulkanCommandSemaphore() {
    if (vk != VK_NULL_HANDLE) vkDestroySemaphore(device->vk, vk, nullptr);
}

// Picks the queue family for the type, then shares out its queues by choosing the one with the
// fewest users. On a tie the lower index wins: user counts of 2, 1 and 1 select queue 1.
VulkanCommandQueue::VulkanCommandQueue(VulkanDevice* device, RenderCommandListType type) : device(device), type(type) {
    switch (type) {
    case RenderCommandListType::COMPUTE: familyIndex = device->queueFamilyIndices[1]; break;
    case RenderCommandListType::COPY: familyIndex = device->queueFamilyIndices[2]; break;
    default: familyIndex = device->queueFamilyIndices[0]; break;
    }
    // The family must have at least one queue, because entry 0 is taken as the first candidate.
    std::vector<VulkanQueue>& family = device->queues[familyIndex];
    uint32_t best = 0;
    for (uint32_t i = 1; i < family.size(); i++) {
        if (family[i].users.size() < family[best].users.size()) best = i;
    }
    // Points into the device's vector, so that vector must not be resized while this object
    // exists.
    queue = &family[best];
    queueIndex = best;
    // Several command queue objects can share one Vulkan queue, so the mutex belongs to the shared
    // entry and is created by its first user.
    if (queue->mutex == nullptr) queue->mutex = std::make_unique<std::mutex>();
    queue->users.insert(this);
}

// Lowers the user count, so queues created later can be placed here again.
VulkanCommandQueue::~VulkanCommandQueue() { queue->users.erase(this); }

std::unique_ptr<RenderCommandList> VulkanCommandQueue::createCommandList() {
    return std::make_unique<VulkanCommandList>(this);
}

std::unique_ptr<RenderSwapChain> VulkanCommandQueue::createSwapChain(const RenderSwapChainDesc& desc) {
    return std::make_unique<VulkanSwapChain>(this, desc);
}

// Gathers the raw handles and sends them as one submission. Command lists and semaphores with null
// handles are left out, but the array entries themselves must be non-null pointers.
void VulkanCommandQueue::executeCommandLists(const RenderCommandList* const* commandLists, uint32_t commandListCount,
                                             RenderCommandSemaphore* const* waitSemaphores,
                                             uint32_t waitSemaphoreCount,
                                             RenderCommandSemaphore* const* signalSemaphores,
                                             uint32_t signalSemaphoreCount, RenderCommandFence* signalFence) {
    thread_local std::vector<VkCommandBuffer> commandBuffers;
    thread_local std::vector<VkSemaphore> waitHandles;
    thread_local std::vector<VkPipelineStageFlags> waitStages;
    thread_local std::vector<VkSemaphore> signalHandles;
    commandBuffers.clear();
    waitHandles.clear();
    waitStages.clear();
    signalHandles.clear();
    for (uint32_t i = 0; i < commandListCount; i++) {
        const auto* list = static_cast<const VulkanCommandList*>(commandLists[i]);
        if (list->vk != VK_NULL_HANDLE) commandBuffers.push_back(list->vk);
    }
    for (uint32_t i = 0; i < waitSemaphoreCount; i++) {
        const auto* semaphore = static_cast<const VulkanCommandSemaphore*>(waitSemaphores[i]);
        if (semaphore->vk == VK_NULL_HANDLE) continue;
        waitHandles.push_back(semaphore->vk);
        // Pushed together with the handle, because Vulkan pairs the arrays by index. Only colour
        // output and later work waits for the semaphore; earlier stages, such as vertex
        // processing, may start before it is signaled.
        waitStages.push_back(VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT);
    }
    for (uint32_t i = 0; i < signalSemaphoreCount; i++) {
        const auto* semaphore = static_cast<const VulkanCommandSemaphore*>(signalSemaphores[i]);
        if (semaphore->vk != VK_NULL_HANDLE) signalHandles.push_back(semaphore->vk);
    }

    VkSubmitInfo submitInfo = {VK_STRUCTURE_TYPE_SUBMIT_INFO};
    submitInfo.waitSemaphoreCount = static_cast<uint32_t>(waitHandles.size());
    submitInfo.pWaitSemaphores = waitHandles.empty() ? nullptr : waitHandles.data();
    submitInfo.pWaitDstStageMask = waitStages.empty() ? nullptr : waitStages.data();
    submitInfo.commandBufferCount = static_cast<uint32_t>(commandBuffers.size());
    submitInfo.pCommandBuffers = commandBuffers.data();
    submitInfo.signalSemaphoreCount = static_cast<uint32_t>(signalHandles.size());
    submitInfo.pSignalSemaphores = signalHandles.empty() ? nullptr : signalHandles.data();
    VkFence fence = signalFence != nullptr ? static_cast<VulkanCommandFence*>(signalFence)->vk : VK_NULL_HANDLE;

    VkResult result;
    {
        // Vulkan requires access to a queue to be synchronized by the caller. The lock covers just
        // the submit, since the vectors filled above belong to this thread.
        std::lock_guard lock(*queue->mutex);
        result = vkQueueSubmit(queue->vk, 1, &submitInfo, fence);
    }
    if (result != VK_SUCCESS) printVulkanError("vkQueueSubmit", result);
}

// Blocks without a practical time limit until the fence signals, then resets it. A null fence or
// handle returns at once.
void VulkanCommandQueue::waitForCommandFence(RenderCommandFence* fence) {
    auto* vulkanFence = static_cast<VulkanCommandFence*>(fence);
    if (vulkanFence == nullptr || vulkanFence->vk == VK_NULL_HANDLE) return;
    VkResult result = vkWaitForFences(device->vk, 1, &vulkanFence->vk, VK_TRUE, UINT64_MAX);
    if (result != VK_SUCCESS) {
        printVulkanError("vkWaitForFences", result);
        return;
    }
    // Resetting makes the fence ready for the next submission, which Vulkan requires to be given
    // an unsignaled one. It also means each successful wait uses up the signal, so a second wait
    // needs a new submission.
    vkResetFences(device->vk, 1, &vulkanFence->vk);
}

}  // namespace tarnel
