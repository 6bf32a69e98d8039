// A render device that creates objects without a GPU and records what its callers asked for:
// buffers and textures with their descriptions and their destruction, pipelines, and the commands
// of every command list. Tests of code above the render interface check their calls against it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rhi/render_interface.h"

namespace tarnel::testing {

struct RecordedCommand {
    std::string name;  // "draw", "drawIndexed", "viewport", "scissor", "pipeline", "framebuffer", ...
    std::vector<double> values;
    const void* object = nullptr;
};

struct RecordingLog {
    struct Buffer {
        int id;
        RenderBufferDesc desc;
        bool destroyed = false;
    };
    struct Texture {
        int id;
        RenderTextureDesc desc;
        bool destroyed = false;
    };
    std::vector<Buffer> buffers;
    std::vector<Texture> textures;
    std::vector<RenderGraphicsPipelineDesc> pipelines;
    std::vector<const void*> pipeline_objects;
    std::vector<RecordedCommand> commands;
    // Every event in order ("buffer+ 3", "buffer- 3", "texture+ 1", "list:begin" ...).
    std::vector<std::string> events;
    // Held by the device and its objects while they write here: callers use them from several
    // threads at once, as they may a real device (tests read the log once those threads are done).
    std::mutex mutex;
};

class RecordingInterface : public RenderInterface {
public:
    explicit RecordingInterface(RenderShaderFormat format = RenderShaderFormat::SPIRV) { caps_.shaderFormat = format; }
    std::unique_ptr<RenderDevice> createDevice(const std::string& = std::string()) override { return nullptr; }
    const std::vector<std::string>& getDeviceNames() const override { return names_; }
    const RenderInterfaceCapabilities& getCapabilities() const override { return caps_; }

private:
    RenderInterfaceCapabilities caps_;
    std::vector<std::string> names_;
};

class RecordingDevice : public RenderDevice {
public:
    // `sample_counts`: what getSampleCountsSupported reports for every format.
    explicit RecordingDevice(uint32_t sample_counts = RenderSampleCount::COUNT_1 | RenderSampleCount::COUNT_4);
    ~RecordingDevice() override;

    RecordingLog& log() { return *log_; }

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
    void setBottomLevelASBuildInfo(RenderBottomLevelASBuildInfo&, const RenderBottomLevelASMesh*, uint32_t, bool,
                                   bool) override {}
    void setTopLevelASBuildInfo(RenderTopLevelASBuildInfo&, const RenderTopLevelASInstance*, uint32_t, bool,
                                bool) override {}
    void setShaderBindingTableInfo(RenderShaderBindingTableInfo&, const RenderShaderBindingGroups&,
                                   const RenderPipeline*, RenderDescriptorSet**, uint32_t) override {}
    const RenderDeviceCapabilities& getCapabilities() const override { return caps_; }
    const RenderDeviceDescription& getDescription() const override { return description_; }
    uint32_t getSampleCountsSupported(RenderFormat) const override { return sample_counts_; }

private:
    std::shared_ptr<RecordingLog> log_;
    uint32_t sample_counts_;
    RenderDeviceCapabilities caps_;
    RenderDeviceDescription description_;
};

}  // namespace tarnel::testing
