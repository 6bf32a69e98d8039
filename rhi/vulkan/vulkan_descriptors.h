// Descriptor sets and their layouts.
#pragma once

#include <memory>
#include <vector>

#include "rhi/vulkan/vulkan_resources.h"

namespace tarnel {

struct VulkanDescriptorSetLayout {
    VkDescriptorSetLayout vk = VK_NULL_HANDLE;
    std::vector<VkDescriptorSetLayoutBinding> setBindings;
    std::vector<uint32_t> descriptorIndexBases;
    std::vector<uint32_t> descriptorBindingIndices;
    std::vector<bool> immutableSamplerBindings;  // per binding: samplers built into the layout
    bool lastRangeIsBoundless = false;
    VulkanDevice* device = nullptr;

    // The binding (position in setBindings) and array element of a flat descriptor index; false
    // for an index beyond every range.
    bool locate(uint32_t descriptorIndex, uint32_t* bindingIndex, uint32_t* element) const;

    VulkanDescriptorSetLayout(VulkanDevice* device, const RenderDescriptorSetDesc& desc);
    ~VulkanDescriptorSetLayout();
    VulkanDescriptorSetLayout(const VulkanDescriptorSetLayout&) = delete;
    VulkanDescriptorSetLayout& operator=(const VulkanDescriptorSetLayout&) = delete;
};

// The descriptor count a boundless last range really holds.
uint32_t boundlessVariableCount(const RenderDescriptorSetDesc& desc);

class VulkanDescriptorSet : public RenderDescriptorSet {
public:
    VkDescriptorSet vk = VK_NULL_HANDLE;
    std::unique_ptr<VulkanDescriptorSetLayout> setLayout;
    VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
    VulkanDevice* device = nullptr;

    VulkanDescriptorSet(VulkanDevice* device, const RenderDescriptorSetDesc& desc);
    ~VulkanDescriptorSet() override;
    void setBuffer(uint32_t descriptorIndex, const RenderBuffer* buffer, uint64_t bufferSize,
                   const RenderBufferStructuredView* bufferStructuredView,
                   const RenderBufferFormattedView* bufferFormattedView) override;
    void setTexture(uint32_t descriptorIndex, const RenderTexture* texture, RenderTextureLayout textureLayout,
                    const RenderTextureView* textureView) override;
    void setSampler(uint32_t descriptorIndex, const RenderSampler* sampler) override;
    void setAccelerationStructure(uint32_t descriptorIndex,
                                  const RenderAccelerationStructure* accelerationStructure) override;

private:
    bool prepareWrite(uint32_t descriptorIndex, VkWriteDescriptorSet& write) const;
};

}  // namespace tarnel
