// Shaders, pipeline layouts, compute and graphics pipelines and framebuffers.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "rhi/vulkan/vulkan_descriptors.h"

namespace tarnel {

// Owns one shader module. As with the other wrappers in this header, construction does not report
// failure to the caller directly: vk stays null, and code that uses the object has to test it.
class VulkanShader : public RenderShader {
public:
    VkShaderModule vk = VK_NULL_HANDLE;
    // Pipeline creation passes a pointer to this string, so it must not change during that call.
    std::string entryPointName;
    VulkanDevice* device = nullptr;
    RenderShaderFormat format = RenderShaderFormat::UNKNOWN;
    VulkanShader(VulkanDevice* device, const void* data, uint64_t size, const char* entryPointName,
                 RenderShaderFormat format);
    ~VulkanShader() override;
};

class VulkanPipelineLayout : public RenderPipelineLayout {
public:
    VkPipelineLayout vk = VK_NULL_HANDLE;
    // The ranges in Vulkan form, kept after the layout has been created.
    std::vector<VkPushConstantRange> pushConstantRanges;
    // Owns the set layouts; the index is the set number.
    std::vector<std::unique_ptr<VulkanDescriptorSetLayout>> descriptorSetLayouts;
    VulkanDevice* device = nullptr;
    VulkanPipelineLayout(VulkanDevice* device, const RenderPipelineLayoutDesc& desc);
    ~VulkanPipelineLayout() override;
};

// Holds and destroys the handle, while the derived constructors create it. The type tag lets code
// holding a base pointer tell which kind it has.
class VulkanPipeline : public RenderPipeline {
public:
    enum class Type : uint32_t { UNKNOWN = 0, COMPUTE = 1, GRAPHICS = 2, RAYTRACING = 3 };
    VulkanDevice* device = nullptr;
    Type type = Type::UNKNOWN;
    VkPipeline vk = VK_NULL_HANDLE;

    VulkanPipeline(VulkanDevice* device, Type type) : device(device), type(type) {}
    ~VulkanPipeline() override;
    void setName(const std::string& name) const override {}
    RenderPipelineProgram getProgram(const std::string& name) const override { return {}; }
};

class VulkanComputePipeline : public VulkanPipeline {
public:
    VulkanComputePipeline(VulkanDevice* device, const RenderComputePipelineDesc& desc);
};

class VulkanGraphicsPipeline : public VulkanPipeline {
public:
    // Owned by the pipeline and separate from the pass of the framebuffer it draws into.
    VkRenderPass renderPass = VK_NULL_HANDLE;
    VulkanGraphicsPipeline(VulkanDevice* device, const RenderGraphicsPipelineDesc& desc);
    ~VulkanGraphicsPipeline() override;
};

class VulkanFramebuffer : public RenderFramebuffer {
public:
    VulkanDevice* device = nullptr;
    VkFramebuffer vk = VK_NULL_HANDLE;
    VkRenderPass renderPass = VK_NULL_HANDLE;
    // Borrowed textures in attachment order; the framebuffer does not keep them alive.
    std::vector<const VulkanTexture*> colorAttachments;
    const VulkanTexture* depthAttachment = nullptr;
    // Set only when the constructor had to make its own view covering depth and stencil; otherwise
    // null.
    std::unique_ptr<VulkanTextureView> depthAttachmentView;
    bool depthWritesDisabled = false;
    // Taken from the first colour attachment, or from depth when there is no colour.
    uint32_t width = 0;
    uint32_t height = 0;
    VulkanFramebuffer(VulkanDevice* device, const RenderFramebufferDesc& desc);
    ~VulkanFramebuffer() override;
    uint32_t getWidth() const override { return width; }
    uint32_t getHeight() const override { return height; }
};

}  // namespace tarnel
