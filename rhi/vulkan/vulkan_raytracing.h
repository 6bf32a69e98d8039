// Acceleration structures and ray-tracing pipelines.
#pragma once

#include <string>
#include <unordered_map>

#include "rhi/vulkan/vulkan_pipelines.h"

namespace tarnel {

// Holds what ray-tracing creation leaves behind: a pipeline with the name map that getProgram
// searches, and an acceleration structure whose handle stays null on failure.
class VulkanRaytracingPipeline : public VulkanPipeline {
public:
    // Values are positions in the pipeline's group array, the same numbering the binding table
    // uses to pick handles.
    std::unordered_map<std::string, uint32_t> nameProgramMap;
    // Stays 0 until the pipeline has been created.
    uint32_t groupCount = 0;
    uint32_t descriptorSetCount = 0;
    VulkanRaytracingPipeline(VulkanDevice* device, const RenderRaytracingPipelineDesc& desc);
    RenderPipelineProgram getProgram(const std::string& name) const override;
};

class VulkanAccelerationStructure : public RenderAccelerationStructure {
public:
    VkAccelerationStructureKHR vk = VK_NULL_HANDLE;
    VulkanDevice* device = nullptr;
    RenderAccelerationStructureType type = RenderAccelerationStructureType::UNKNOWN;
    VulkanAccelerationStructure(VulkanDevice* device, const RenderAccelerationStructureDesc& desc);
    ~VulkanAccelerationStructure() override;
};

}  // namespace tarnel
