// The Vulkan device: the chosen adapter, its queues, memory allocator and factories.
#pragma once

#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "rhi/vulkan/vulkan_interface.h"
#include "rhi/vulkan/memory_allocator.h"

namespace tarnel {

class VulkanBuffer;
class VulkanCommandQueue;

// The queue family for a list type: among the families with every required flag, the one with
// the fewest flags; on a tie more queues win, or an unused family over a used one. Marks it used;
// family 0 when none qualifies.
uint32_t pickQueueFamily(const std::vector<VkQueueFamilyProperties>& families, VkQueueFlags required,
                         std::vector<bool>& used);

struct VulkanQueue {
    VkQueue vk = VK_NULL_HANDLE;
    std::unique_ptr<std::mutex> mutex;
    std::unordered_set<VulkanCommandQueue*> users;
};

// Device memory through the device's allocator.
class VulkanMemoryBackend : public vkmem::MemoryBackend {
public:
    VulkanMemoryBackend(VkDevice device, bool deviceAddress) : device_(device), deviceAddress_(deviceAddress) {}
    VkResult allocate(uint32_t memoryTypeIndex, VkDeviceSize size, VkBuffer dedicatedBuffer, VkImage dedicatedImage,
                      VkDeviceMemory* memory) override;
    void free(VkDeviceMemory memory) override;
    VkResult map(VkDeviceMemory memory, void** data) override;
    void unmap(VkDeviceMemory memory) override;

private:
    VkDevice device_;
    bool deviceAddress_;
};

class VulkanDevice : public RenderDevice {
public:
    VkDevice vk = VK_NULL_HANDLE;
    VulkanInterface* renderInterface = nullptr;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    VkPhysicalDeviceProperties physicalDeviceProperties = {};
    std::unique_ptr<VulkanMemoryBackend> memoryBackend;
    std::unique_ptr<vkmem::Allocator> allocator;
    uint32_t queueFamilyIndices[3] = {};
    std::vector<std::vector<VulkanQueue>> queues;
    RenderDeviceCapabilities capabilities;
    RenderDeviceDescription description;
    VkPhysicalDeviceRayTracingPipelinePropertiesKHR rtPipelineProperties = {};
    VkPhysicalDeviceSampleLocationsPropertiesEXT sampleLocationProperties = {};
    bool loadStoreOpNoneSupported = false;
    bool nullDescriptorSupported = false;
    std::unique_ptr<VulkanBuffer> nullBuffer;

    VulkanDevice(VulkanInterface* renderInterface, const std::string& preferredDeviceName);
    ~VulkanDevice() override;

    std::unique_ptr<RenderDescriptorSet> createDescriptorSet(const RenderDescriptorSetDesc& desc) override;
    std::unique_ptr<RenderShader> createShader(const void* data, uint64_t size, const char* entryPointName,
                                               RenderShaderFormat format) override;
    std::unique_ptr<RenderSampler> createSampler(const RenderSamplerDesc& desc) override;
    std::unique_ptr<RenderPipeline> createComputePipeline(const RenderComputePipelineDesc& desc) override;
    std::unique_ptr<RenderPipeline> createGraphicsPipeline(const RenderGraphicsPipelineDesc& desc) override;
    std::unique_ptr<RenderPipeline> createRaytracingPipeline(const RenderRaytracingPipelineDesc& desc,
                                                             const RenderPipeline* previousPipeline) override;
    std::unique_ptr<RenderCommandQueue> createCommandQueue(RenderCommandListType type) override;
    std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc& desc) override;
    std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc& desc) override;
    std::unique_ptr<RenderAccelerationStructure> createAccelerationStructure(
        const RenderAccelerationStructureDesc& desc) override;
    std::unique_ptr<RenderPool> createPool(const RenderPoolDesc& desc) override;
    std::unique_ptr<RenderPipelineLayout> createPipelineLayout(const RenderPipelineLayoutDesc& desc) override;
    std::unique_ptr<RenderCommandFence> createCommandFence() override;
    std::unique_ptr<RenderCommandSemaphore> createCommandSemaphore() override;
    std::unique_ptr<RenderFramebuffer> createFramebuffer(const RenderFramebufferDesc& desc) override;
    std::unique_ptr<RenderQueryPool> createQueryPool(uint32_t queryCount) override;
    void setBottomLevelASBuildInfo(RenderBottomLevelASBuildInfo& buildInfo, const RenderBottomLevelASMesh* meshes,
                                   uint32_t meshCount, bool preferFastBuild, bool preferFastTrace) override;
    void setTopLevelASBuildInfo(RenderTopLevelASBuildInfo& buildInfo, const RenderTopLevelASInstance* instances,
                                uint32_t instanceCount, bool preferFastBuild, bool preferFastTrace) override;
    void setShaderBindingTableInfo(RenderShaderBindingTableInfo& tableInfo, const RenderShaderBindingGroups& groups,
                                   const RenderPipeline* pipeline, RenderDescriptorSet** descriptorSets,
                                   uint32_t descriptorSetCount) override;
    const RenderDeviceCapabilities& getCapabilities() const override { return capabilities; }
    const RenderDeviceDescription& getDescription() const override { return description; }
    uint32_t getSampleCountsSupported(RenderFormat format) const override;

    VkDescriptorPool createDescriptorPool(const std::unordered_map<VkDescriptorType, uint32_t>& typeCounts,
                                          bool updateAfterBind);
    VkRenderPass createRenderPass(const VkFormat* colorFormats, uint32_t colorCount, VkFormat depthFormat,
                                  VkSampleCountFlagBits sampleCount);

    // The pipeline stages a set of barrier stage bits stands for on this device.
    VkPipelineStageFlags toStageFlags(uint32_t barrierStages) const;
};

// The native objects another renderer records with on this device: a render pass with one
// subpass over the given attachments (depth format VK_FORMAT_UNDEFINED for none), and a pool for
// one descriptor set with the given counts. Both print the failed call and return null.
VkRenderPass CreateVulkanRenderPass(VulkanDevice* device, const VkFormat* colorFormats, uint32_t colorCount,
                                    VkFormat depthFormat, VkSampleCountFlagBits sampleCount);
VkDescriptorPool CreateVulkanDescriptorPool(VulkanDevice* device,
                                            const std::unordered_map<VkDescriptorType, uint32_t>& typeCounts,
                                            bool updateAfterBind);

}  // namespace tarnel
