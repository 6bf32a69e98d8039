// Shaders, pipeline layouts, compute and graphics pipelines, render passes and framebuffers.
#include "rhi/vulkan/vulkan_backend.h"

namespace tarnel {

namespace {

// One specialization record shared by every stage of a pipeline.
struct Specialization {
    // Entry i points at word i of data, so the two vectors must grow in step.
    std::vector<VkSpecializationMapEntry> entries;
    std::vector<uint32_t> data;
    // Holds raw pointers into entries and data, so it stays valid only until either vector changes
    // or the record is destroyed.
    VkSpecializationInfo info = {};

    // Refills the record and returns a pointer into it, or null when there are no constants, which
    // Vulkan reads as no specialization. Use the result before the next build on the same record,
    // because that call overwrites what it points to.
    const VkSpecializationInfo* build(const RenderSpecConstant* constants, uint32_t count) {
        entries.clear();
        data.clear();
        if (count == 0) return nullptr;
        for (uint32_t i = 0; i < count; i++) {
            // Each value takes one 32-bit word: three constants get offsets 0, 4 and 8, and
            // dataSize comes out as 12.
            entries.push_back({constants[i].index, 4 * i, 4});
            data.push_back(constants[i].value);
        }
        // The pointers are taken after the loop because push_back may reallocate the vectors and
        // leave earlier pointers dangling.
        info.mapEntryCount = count;
        info.pMapEntries = entries.data();
        info.dataSize = data.size() * sizeof(uint32_t);
        info.pData = data.data();
        return &info;
    }
};

// Fills one stage entry by borrowing: the entry point name and the specialization data are not
// copied, so the shader object and the record must outlive the pipeline creation call. The shader
// is dereferenced directly, so the pipeline constructors run shaderUsable first.
VkPipelineShaderStageCreateInfo shaderStage(VkShaderStageFlagBits stage, const RenderShader* shader,
                                            const VkSpecializationInfo* specialization) {
    const auto* vulkanShader = static_cast<const VulkanShader*>(shader);
    VkPipelineShaderStageCreateInfo info = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
    info.stage = stage;
    info.module = vulkanShader->vk;
    info.pName = vulkanShader->entryPointName.c_str();
    info.pSpecializationInfo = specialization;
    return info;
}

// A shader whose module failed to build still exists as an object with a null handle, so the
// pointer and the handle are both tested.
bool shaderUsable(const RenderShader* shader) {
    return shader != nullptr && static_cast<const VulkanShader*>(shader)->vk != VK_NULL_HANDLE;
}

// Makes the same two-part test for layouts, which catches a layout whose constructor returned
// early.
bool layoutUsable(const RenderPipelineLayout* layout) {
    return layout != nullptr && static_cast<const VulkanPipelineLayout*>(layout)->vk != VK_NULL_HANDLE;
}

}  // namespace

// Builds the module straight from the caller's words. Vulkan requires size to be in bytes and a
// multiple of 4, and data to be aligned for uint32_t. A null entry point name is replaced because
// std::string cannot be built from a null pointer.
VulkanShader::VulkanShader(VulkanDevice* device, const void* data, uint64_t size, const char* entryPointName,
                           RenderShaderFormat format)
    : entryPointName(entryPointName != nullptr ? entryPointName : ""), device(device), format(format) {
    VkShaderModuleCreateInfo createInfo = {VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    createInfo.codeSize = size;
    createInfo.pCode = static_cast<const uint32_t*>(data);
    VkResult result = vkCreateShaderModule(device->vk, &createInfo, nullptr, &vk);
    if (result != VK_SUCCESS) {
        // Null is the failure marker that the destructor and shaderUsable test, so it is set
        // explicitly instead of relying on what the failed call left behind.
        vk = VK_NULL_HANDLE;
        printVulkanError("vkCreateShaderModule", result);
    }
}

VulkanShader::~VulkanShader() {
    if (vk != VK_NULL_HANDLE) vkDestroyShaderModule(device->vk, vk, nullptr);
}

// Converts the push constant ranges, then creates one set layout per description, then combines
// them. The position of a description in descriptorSetDescs becomes its set number in the shaders,
// so the order must be kept.
VulkanPipelineLayout::VulkanPipelineLayout(VulkanDevice* device, const RenderPipelineLayoutDesc& desc)
    : device(device) {
    for (uint32_t i = 0; i < desc.pushConstantRangesCount; i++) {
        const RenderPushConstantRange& range = desc.pushConstantRanges[i];
        pushConstantRanges.push_back({toVkShaderStageFlags(range.stageFlags), range.offset, range.size});
    }
    // Bare handles for the create call; descriptorSetLayouts keeps the ownership.
    std::vector<VkDescriptorSetLayout> setLayouts;
    for (uint32_t i = 0; i < desc.descriptorSetDescsCount; i++) {
        descriptorSetLayouts.push_back(std::make_unique<VulkanDescriptorSetLayout>(device, desc.descriptorSetDescs[i]));
        // Leaves vk null, so pipelines built on this layout are refused by layoutUsable. Set
        // layouts made so far are released through their unique_ptrs.
        if (descriptorSetLayouts.back()->vk == VK_NULL_HANDLE) return;
        setLayouts.push_back(descriptorSetLayouts.back()->vk);
    }
    VkPipelineLayoutCreateInfo createInfo = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    createInfo.setLayoutCount = static_cast<uint32_t>(setLayouts.size());
    createInfo.pSetLayouts = setLayouts.data();
    createInfo.pushConstantRangeCount = static_cast<uint32_t>(pushConstantRanges.size());
    createInfo.pPushConstantRanges = pushConstantRanges.data();
    VkResult result = vkCreatePipelineLayout(device->vk, &createInfo, nullptr, &vk);
    if (result != VK_SUCCESS) {
        vk = VK_NULL_HANDLE;
        printVulkanError("vkCreatePipelineLayout", result);
    }
}

VulkanPipelineLayout::~VulkanPipelineLayout() {
    if (vk != VK_NULL_HANDLE) vkDestroyPipelineLayout(device->vk, vk, nullptr);
}

// The handle is null when a derived constructor returned early or creation failed, so there may be
// nothing to destroy.
VulkanPipeline::~VulkanPipeline() {
    if (vk != VK_NULL_HANDLE) vkDestroyPipeline(device->vk, vk, nullptr);
}

// Checks the inputs, then creates the pipeline in one call. Failure is reported through
// printVulkanError and leaves vk null.
VulkanComputePipeline::VulkanComputePipeline(VulkanDevice* device, const RenderComputePipelineDesc& desc)
    : VulkanPipeline(device, Type::COMPUTE) {
    if (!shaderUsable(desc.computeShader) || !layoutUsable(desc.pipelineLayout)) {
        // Vulkan has not been called at this point; the error code is chosen here so that bad
        // input is reported in the same way as a failed call.
        printVulkanError("vkCreateComputePipelines", VK_ERROR_INITIALIZATION_FAILED);
        return;
    }
    // Kept per thread so the vectors reuse their capacity from one pipeline to the next, while
    // threads creating pipelines in parallel each fill their own record.
    thread_local Specialization specialization;
    VkComputePipelineCreateInfo createInfo = {VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
    createInfo.stage = shaderStage(VK_SHADER_STAGE_COMPUTE_BIT, desc.computeShader,
                                   specialization.build(desc.specConstants, desc.specConstantsCount));
    createInfo.layout = static_cast<const VulkanPipelineLayout*>(desc.pipelineLayout)->vk;
    VkResult result = vkCreateComputePipelines(device->vk, VK_NULL_HANDLE, 1, &createInfo, nullptr, &vk);
    if (result != VK_SUCCESS) {
        vk = VK_NULL_HANDLE;
        printVulkanError("vkCreateComputePipelines", result);
    }
}

// Translates the description piece by piece into Vulkan state structures, builds a render pass
// from the same formats, and creates the pipeline in one call. The structures point at each other
// and into the thread_local vectors, so none may change or go out of scope before
// vkCreateGraphicsPipelines returns. Failure leaves vk null.
VulkanGraphicsPipeline::VulkanGraphicsPipeline(VulkanDevice* device, const RenderGraphicsPipelineDesc& desc)
    : VulkanPipeline(device, Type::GRAPHICS) {
    // The vertex shader is required. Geometry and pixel shaders may be absent, but one that is
    // given must have a valid module.
    const bool shadersUsable = shaderUsable(desc.vertexShader) &&
                               (desc.geometryShader == nullptr || shaderUsable(desc.geometryShader)) &&
                               (desc.pixelShader == nullptr || shaderUsable(desc.pixelShader));
    // The target count is checked before the loops below use it to index renderTargetBlend and
    // renderTargetFormat; 8 passes and 9 is refused.
    if (!shadersUsable || !layoutUsable(desc.pipelineLayout) || desc.renderTargetCount > 8) {
        printVulkanError("vkCreateGraphicsPipelines", VK_ERROR_INITIALIZATION_FAILED);
        return;
    }
    thread_local Specialization specialization;
    thread_local std::vector<VkPipelineShaderStageCreateInfo> stages;
    thread_local std::vector<VkVertexInputBindingDescription> bindings;
    thread_local std::vector<VkVertexInputAttributeDescription> attributes;
    thread_local std::vector<VkPipelineColorBlendAttachmentState> blendAttachments;
    thread_local std::vector<VkSampleLocationEXT> sampleLocations;
    thread_local std::vector<VkDynamicState> dynamicStates;
    thread_local std::vector<VkFormat> colorFormats;
    // The vectors survive from the previous pipeline built on this thread, so without clearing
    // them its stages and attachments would be carried into this one. Clearing keeps the capacity.
    stages.clear();
    bindings.clear();
    attributes.clear();
    blendAttachments.clear();
    sampleLocations.clear();
    dynamicStates.clear();
    colorFormats.clear();

    // Built once and shared by the stages, so a constant index has the same value in each of them.
    // Vulkan ignores entries whose index a stage does not declare.
    const VkSpecializationInfo* specInfo = specialization.build(desc.specConstants, desc.specConstantsCount);
    stages.push_back(shaderStage(VK_SHADER_STAGE_VERTEX_BIT, desc.vertexShader, specInfo));
    if (desc.geometryShader != nullptr)
        stages.push_back(shaderStage(VK_SHADER_STAGE_GEOMETRY_BIT, desc.geometryShader, specInfo));
    if (desc.pixelShader != nullptr)
        stages.push_back(shaderStage(VK_SHADER_STAGE_FRAGMENT_BIT, desc.pixelShader, specInfo));

    for (uint32_t i = 0; i < desc.inputSlotsCount; i++) {
        const RenderInputSlot& slot = desc.inputSlots[i];
        // Per-vertex stepping is the starting value. A classification that is neither of the two
        // known ones becomes VulkanInvalidValue instead of passing as per-vertex.
        VkVertexInputRate rate = VK_VERTEX_INPUT_RATE_VERTEX;
        if (slot.classification == RenderInputSlotClassification::PER_INSTANCE_DATA)
            rate = VK_VERTEX_INPUT_RATE_INSTANCE;
        else if (slot.classification != RenderInputSlotClassification::PER_VERTEX_DATA)
            rate = static_cast<VkVertexInputRate>(VulkanInvalidValue);
        // The binding number is slot.index, not the position in the array. Elements refer to it
        // through slotIndex, so the two must agree.
        bindings.push_back({slot.index, slot.stride, rate});
    }
    for (uint32_t i = 0; i < desc.inputElementsCount; i++) {
        const RenderInputElement& element = desc.inputElements[i];
        attributes.push_back({element.location, element.slotIndex, toVkFormat(element.format),
                              element.alignedByteOffset});
    }
    // Filled after both loops, when the vectors have stopped growing and data() stays put.
    VkPipelineVertexInputStateCreateInfo vertexInput = {VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
    vertexInput.vertexBindingDescriptionCount = static_cast<uint32_t>(bindings.size());
    vertexInput.pVertexBindingDescriptions = bindings.data();
    vertexInput.vertexAttributeDescriptionCount = static_cast<uint32_t>(attributes.size());
    vertexInput.pVertexAttributeDescriptions = attributes.data();

    VkPipelineInputAssemblyStateCreateInfo inputAssembly = {
        VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
    inputAssembly.topology = toVkPrimitiveTopology(desc.primitiveTopology);
    // Restart is enabled just for the two strip topologies, where an index with all bits set, such
    // as 0xFFFF for 16-bit indices, ends one strip and starts the next.
    inputAssembly.primitiveRestartEnable = desc.primitiveTopology == RenderPrimitiveTopology::LINE_STRIP ||
                                           desc.primitiveTopology == RenderPrimitiveTopology::TRIANGLE_STRIP;

    VkPipelineViewportStateCreateInfo viewportState = {VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
    // There is one viewport and one scissor per colour target, so three targets give three of
    // each. A depth-only pipeline has no colour targets but still rasterizes, so it gets one. The
    // rectangles themselves are dynamic state and are not set here.
    uint32_t viewportCount = desc.renderTargetCount;
    if (viewportCount == 0) viewportCount = desc.depthTargetFormat != RenderFormat::UNKNOWN ? 1 : 0;
    viewportState.viewportCount = viewportCount;
    viewportState.scissorCount = viewportCount;

    VkPipelineRasterizationStateCreateInfo rasterization = {
        VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
    // The two settings are opposites: in core Vulkan, turning on depth clamping also turns off
    // clipping against the near and far planes.
    rasterization.depthClampEnable = !desc.depthClipEnabled;
    rasterization.polygonMode = VK_POLYGON_MODE_FILL;
    rasterization.cullMode = toVkCullMode(desc.cullMode);
    rasterization.frontFace = desc.frontFace == RenderFrontFace::COUNTER_CLOCKWISE ? VK_FRONT_FACE_COUNTER_CLOCKWISE
                                                                                   : VK_FRONT_FACE_CLOCKWISE;
    rasterization.lineWidth = 1.0f;
    if (desc.dynamicDepthBiasEnabled) {
        // The factors stay zero here because the dynamic state added below makes Vulkan ignore
        // them in favour of values recorded in the command buffer.
        rasterization.depthBiasEnable = VK_TRUE;
    } else if (desc.depthBias != 0 || desc.depthBiasClamp != 0.0f || desc.slopeScaledDepthBias != 0.0f) {
        // Static bias is switched on as soon as one of the three values is nonzero; a clamp alone
        // is enough.
        rasterization.depthBiasEnable = VK_TRUE;
        rasterization.depthBiasConstantFactor = static_cast<float>(desc.depthBias);
        rasterization.depthBiasClamp = desc.depthBiasClamp;
        rasterization.depthBiasSlopeFactor = desc.slopeScaledDepthBias;
    }

    VkPipelineMultisampleStateCreateInfo multisample = {VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
    // The cast works because each VkSampleCountFlagBits value equals its sample count: 4 samples
    // is VK_SAMPLE_COUNT_4_BIT, whose value is 4.
    multisample.rasterizationSamples = static_cast<VkSampleCountFlagBits>(desc.multisampling.sampleCount);
    multisample.alphaToCoverageEnable = desc.alphaToCoverageEnabled;
    // Declared outside the branch because multisample.pNext may point to it until the pipeline is
    // created.
    VkPipelineSampleLocationsStateCreateInfoEXT sampleLocationsState = {
        VK_STRUCTURE_TYPE_PIPELINE_SAMPLE_LOCATIONS_STATE_CREATE_INFO_EXT};
    if (desc.multisampling.sampleLocationsEnabled) {
        const float* range = device->sampleLocationProperties.sampleLocationCoordinateRange;
        // At most 16 locations are read from the description.
        const uint32_t count = std::min<uint32_t>(desc.multisampling.sampleCount, 16);
        for (uint32_t i = 0; i < count; i++) {
            const RenderMultisamplingLocation& location = desc.multisampling.sampleLocations[i];
            // The device reports a single coordinate range that applies to both axes, so x and y
            // are converted with the same limits.
            sampleLocations.push_back({sampleLocationCoordinate(location.x, range[0], range[1]),
                                       sampleLocationCoordinate(location.y, range[0], range[1])});
        }
        sampleLocationsState.sampleLocationsEnable = VK_TRUE;
        sampleLocationsState.sampleLocationsInfo.sType = VK_STRUCTURE_TYPE_SAMPLE_LOCATIONS_INFO_EXT;
        sampleLocationsState.sampleLocationsInfo.sampleLocationsPerPixel = multisample.rasterizationSamples;
        // A 1 by 1 grid repeats the same pattern in every pixel, so the number of locations needed
        // is just the samples per pixel: 4 for 4x multisampling.
        sampleLocationsState.sampleLocationsInfo.sampleLocationGridSize = {1, 1};
        sampleLocationsState.sampleLocationsInfo.sampleLocationsCount = static_cast<uint32_t>(sampleLocations.size());
        sampleLocationsState.sampleLocationsInfo.pSampleLocations = sampleLocations.data();
        // Chained only when custom locations are enabled; otherwise the standard sample positions
        // apply.
        multisample.pNext = &sampleLocationsState;
    }

    VkPipelineDepthStencilStateCreateInfo depthStencil = {VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
    depthStencil.depthTestEnable = desc.depthEnabled;
    depthStencil.depthWriteEnable = desc.depthWriteEnabled;
    depthStencil.depthCompareOp = toVkCompareOp(desc.depthFunction);
    // The depth bounds test itself stays off, since its enable flag is left at zero, so these
    // limits do not reject fragments.
    depthStencil.minDepthBounds = 0.0f;
    depthStencil.maxDepthBounds = 1.0f;
    depthStencil.stencilTestEnable = desc.stencilEnabled;
    // The operations and the compare function differ per face, but the masks and the reference
    // come from the description and are the same for both. They are fixed in the pipeline, because
    // no stencil state is added to the dynamic list.
    auto stencilFace = [&](const RenderStencilFaceDesc& face) {
        VkStencilOpState state = {};
        state.failOp = toVkStencilOp(face.failOp);
        state.passOp = toVkStencilOp(face.passOp);
        state.depthFailOp = toVkStencilOp(face.depthFailOp);
        state.compareOp = toVkCompareOp(face.stencilFunction);
        state.compareMask = desc.stencilReadMask;
        state.writeMask = desc.stencilWriteMask;
        state.reference = desc.stencilReference;
        return state;
    };
    depthStencil.front = stencilFace(desc.stencilFrontFace);
    depthStencil.back = stencilFace(desc.stencilBackFace);

    // Blend states and formats are appended together, so entry i of both vectors describes colour
    // attachment i, the same index the render pass uses.
    for (uint32_t i = 0; i < desc.renderTargetCount; i++) {
        const RenderBlendDesc& blend = desc.renderTargetBlend[i];
        VkPipelineColorBlendAttachmentState state = {};
        state.blendEnable = blend.blendEnabled;
        state.srcColorBlendFactor = toVkBlendFactor(blend.srcBlend);
        state.dstColorBlendFactor = toVkBlendFactor(blend.dstBlend);
        state.colorBlendOp = toVkBlendOp(blend.blendOp);
        state.srcAlphaBlendFactor = toVkBlendFactor(blend.srcBlendAlpha);
        state.dstAlphaBlendFactor = toVkBlendFactor(blend.dstBlendAlpha);
        state.alphaBlendOp = toVkBlendOp(blend.blendOpAlpha);
        // The mask is passed through unconverted, so its bits must follow Vulkan's order: red 1,
        // green 2, blue 4, alpha 8. A value of 7 writes colour and leaves alpha alone.
        state.colorWriteMask = blend.renderTargetWriteMask;
        blendAttachments.push_back(state);
        colorFormats.push_back(toVkFormat(desc.renderTargetFormat[i]));
    }
    VkPipelineColorBlendStateCreateInfo colorBlend = {VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
    colorBlend.logicOpEnable = desc.logicOpEnabled;
    // The operation is converted only when it is used, so a description with logic operations off
    // need not hold a meaningful logicOp.
    colorBlend.logicOp = desc.logicOpEnabled ? toVkLogicOp(desc.logicOp) : VK_LOGIC_OP_COPY;
    colorBlend.attachmentCount = static_cast<uint32_t>(blendAttachments.size());
    colorBlend.pAttachments = blendAttachments.data();

    // Viewport and scissor must be set in the command buffer before drawing, because this pipeline
    // stores only how many there are.
    dynamicStates.push_back(VK_DYNAMIC_STATE_VIEWPORT);
    dynamicStates.push_back(VK_DYNAMIC_STATE_SCISSOR);
    // With this state present, the depth bias must also be recorded before a draw.
    if (desc.dynamicDepthBiasEnabled) dynamicStates.push_back(VK_DYNAMIC_STATE_DEPTH_BIAS);
    VkPipelineDynamicStateCreateInfo dynamicState = {VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
    dynamicState.dynamicStateCount = static_cast<uint32_t>(dynamicStates.size());
    dynamicState.pDynamicStates = dynamicStates.data();

    // VK_FORMAT_UNDEFINED tells createRenderPass to leave out the depth attachment.
    const VkFormat depthFormat =
        desc.depthTargetFormat != RenderFormat::UNKNOWN ? toVkFormat(desc.depthTargetFormat) : VK_FORMAT_UNDEFINED;
    // This pass serves to create the pipeline. A framebuffer brings its own pass, and Vulkan lets
    // the two work together when they are compatible: attachment formats and sample counts must
    // match, while load and store operations and layouts may differ.
    renderPass = device->createRenderPass(colorFormats.data(), static_cast<uint32_t>(colorFormats.size()), depthFormat,
                                          multisample.rasterizationSamples);
    // createRenderPass has already reported the error, and vk is still null.
    if (renderPass == VK_NULL_HANDLE) return;

    VkGraphicsPipelineCreateInfo createInfo = {VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
    createInfo.stageCount = static_cast<uint32_t>(stages.size());
    createInfo.pStages = stages.data();
    createInfo.pVertexInputState = &vertexInput;
    createInfo.pInputAssemblyState = &inputAssembly;
    createInfo.pViewportState = &viewportState;
    createInfo.pRasterizationState = &rasterization;
    createInfo.pMultisampleState = &multisample;
    createInfo.pDepthStencilState = &depthStencil;
    createInfo.pColorBlendState = &colorBlend;
    createInfo.pDynamicState = &dynamicState;
    createInfo.layout = static_cast<const VulkanPipelineLayout*>(desc.pipelineLayout)->vk;
    createInfo.renderPass = renderPass;
    createInfo.subpass = 0;
    VkResult result = vkCreateGraphicsPipelines(device->vk, VK_NULL_HANDLE, 1, &createInfo, nullptr, &vk);
    // The render pass is kept when creation fails; the destructor releases it.
    if (result != VK_SUCCESS) {
        vk = VK_NULL_HANDLE;
        printVulkanError("vkCreateGraphicsPipelines", result);
    }
}

// Runs before the base destructor, so the render pass is destroyed first and the pipeline after
// it. Vulkan allows this once no submitted work uses them.
VulkanGraphicsPipeline::~VulkanGraphicsPipeline() {
    if (renderPass != VK_NULL_HANDLE) vkDestroyRenderPass(device->vk, renderPass, nullptr);
}

// Builds a single-subpass render pass with the colour attachments at indices 0 to colorCount - 1
// and an optional depth attachment after them. The caller owns the returned handle and must
// destroy it; null means failure, already reported.
VkRenderPass VulkanDevice::createRenderPass(const VkFormat* colorFormats, uint32_t colorCount, VkFormat depthFormat,
                                            VkSampleCountFlagBits sampleCount) {
    thread_local std::vector<VkAttachmentDescription> attachments;
    thread_local std::vector<VkAttachmentReference> colorReferences;
    attachments.clear();
    colorReferences.clear();
    for (uint32_t i = 0; i < colorCount; i++) {
        VkAttachmentDescription attachment = {};
        attachment.format = colorFormats[i];
        attachment.samples = sampleCount;
        // Loading and storing keeps what the image already holds, so this pass does not clear
        // anything by itself.
        attachment.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
        attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
        // Initial and final layouts are equal, so the pass performs no layout transition. An image
        // must already be in this layout when a pass with this description begins.
        attachment.initialLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        attachment.finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        attachments.push_back(attachment);
        colorReferences.push_back({i, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL});
    }
    // Depth comes right after the colours: with two colour attachments at 0 and 1 its index is 2.
    // The reference is used only if a depth format was given.
    VkAttachmentReference depthReference = {colorCount, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
    if (depthFormat != VK_FORMAT_UNDEFINED) {
        VkAttachmentDescription attachment = {};
        attachment.format = depthFormat;
        attachment.samples = sampleCount;
        attachment.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
        attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        // Unlike the colour attachments, stencil contents are preserved here, which matters for
        // formats that combine depth and stencil.
        attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
        attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_STORE;
        attachment.initialLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
        attachment.finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
        attachments.push_back(attachment);
    }
    VkSubpassDescription subpass = {};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = colorCount;
    subpass.pColorAttachments = colorReferences.data();
    // Null means the subpass has no depth attachment, so the unused reference above is not read.
    subpass.pDepthStencilAttachment = depthFormat != VK_FORMAT_UNDEFINED ? &depthReference : nullptr;
    VkRenderPassCreateInfo createInfo = {VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
    createInfo.attachmentCount = static_cast<uint32_t>(attachments.size());
    createInfo.pAttachments = attachments.data();
    createInfo.subpassCount = 1;
    createInfo.pSubpasses = &subpass;
    VkRenderPass renderPass = VK_NULL_HANDLE;
    VkResult result = vkCreateRenderPass(vk, &createInfo, nullptr, &renderPass);
    if (result != VK_SUCCESS) {
        printVulkanError("vkCreateRenderPass", result);
        return VK_NULL_HANDLE;
    }
    return renderPass;
}

// Collects views and attachment descriptions in one pass over the inputs, then creates a render
// pass and, with it, the framebuffer. Missing views are noted along the way and reported once
// before Vulkan is called. On failure vk stays null, while the size and attachment lists may
// already be filled in.
VulkanFramebuffer::VulkanFramebuffer(VulkanDevice* device, const RenderFramebufferDesc& desc)
    : device(device), depthWritesDisabled(desc.depthWritesDisabled) {
    thread_local std::vector<VkAttachmentDescription> attachments;
    thread_local std::vector<VkAttachmentReference> colorReferences;
    thread_local std::vector<VkImageView> views;
    // The three vectors keep their contents between framebuffers on the same thread, so they must
    // start empty.
    attachments.clear();
    colorReferences.clear();
    views.clear();
    bool usable = true;

    for (uint32_t i = 0; i < desc.colorAttachmentsCount; i++) {
        const VulkanTexture* texture = nullptr;
        VkImageView view = VK_NULL_HANDLE;
        VkFormat format = VK_FORMAT_UNDEFINED;
        // The view array is optional, and so is each entry in it. Wherever there is no view, the
        // texture at the same index is used.
        const auto* textureView = desc.colorAttachmentViews != nullptr
                                      ? static_cast<const VulkanTextureView*>(desc.colorAttachmentViews[i])
                                      : nullptr;
        if (textureView != nullptr) {
            texture = textureView->texture;
            view = textureView->vk;
            // The format comes from the view, not the texture, because a view may reinterpret the
            // image in another format.
            format = toVkFormat(textureView->desc.format);
        } else {
            // Without a view the texture is dereferenced directly, so colorAttachments[i] must
            // then be non-null.
            texture = static_cast<const VulkanTexture*>(desc.colorAttachments[i]);
            view = texture->imageView;
            format = texture->imageFormat;
        }
        colorAttachments.push_back(texture);
        // The first colour attachment decides the framebuffer size; later ones do not change it.
        // Vulkan requires every attachment to be at least this large.
        if (i == 0) {
            width = texture->desc.width;
            height = texture->desc.height;
        }
        // A null view does not stop the loop; it is remembered and makes the constructor give up
        // further down.
        usable = usable && view != VK_NULL_HANDLE;
        VkAttachmentDescription attachment = {};
        attachment.format = format;
        attachment.samples = static_cast<VkSampleCountFlagBits>(texture->desc.multisampling.sampleCount);
        attachment.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
        attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
        attachment.initialLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        attachment.finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        attachments.push_back(attachment);
        colorReferences.push_back({i, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL});
        // Views are pushed in the same order as the descriptions, because Vulkan pairs the two
        // arrays by index.
        views.push_back(view);
    }

    VkAttachmentReference depthReference = {};
    const bool hasDepth = desc.depthAttachment != nullptr || desc.depthAttachmentView != nullptr;
    if (hasDepth) {
        VkImageView view = VK_NULL_HANDLE;
        RenderTextureViewDesc viewDesc;
        // If both a view and a texture are given, the view wins.
        if (desc.depthAttachmentView != nullptr) {
            const auto* textureView = static_cast<const VulkanTextureView*>(desc.depthAttachmentView);
            depthAttachment = textureView->texture;
            view = textureView->vk;
            viewDesc = textureView->desc;
        } else {
            depthAttachment = static_cast<const VulkanTexture*>(desc.depthAttachment);
            view = depthAttachment->imageView;
            // Describes the whole texture, so that a new view can be built below as if the caller
            // had supplied one.
            viewDesc.format = depthAttachment->desc.format;
            viewDesc.dimension = depthAttachment->desc.dimension == RenderTextureDimension::TEXTURE_1D
                                     ? RenderTextureViewDimension::TEXTURE_1D
                                     : RenderTextureViewDimension::TEXTURE_2D;
            viewDesc.mipLevels = depthAttachment->desc.mipLevels;
            viewDesc.arraySize = depthAttachment->desc.arraySize;
        }
        // This replaces the chosen view, even one supplied by the caller, with a new one of the
        // same description. A texture without an image is skipped, since there is nothing to
        // create a view on.
        if (viewDesc.format == RenderFormat::D32_FLOAT_S8_UINT && depthAttachment->vk != VK_NULL_HANDLE) {
            // The attachment view of a combined format covers stencil too, so that stencil can be
            // cleared and tested.
            depthAttachmentView = std::make_unique<VulkanTextureView>(
                const_cast<VulkanTexture*>(depthAttachment), viewDesc,
                VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT);
            // The handle is borrowed from depthAttachmentView, which must therefore live as long
            // as the framebuffer.
            view = depthAttachmentView->vk;
        }
        // Depth sets the size only when there is no colour attachment to do so.
        if (desc.colorAttachmentsCount == 0) {
            width = depthAttachment->desc.width;
            height = depthAttachment->desc.height;
        }
        usable = usable && view != VK_NULL_HANDLE;
        // The read-only layout matches a pass that does not write depth. As with colour, the image
        // must already be in the chosen layout when the pass begins.
        const VkImageLayout layout = depthWritesDisabled ? VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL
                                                         : VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
        // A store operation counts as a write even when no draw changes depth. Where the device
        // supports it, NONE avoids that access; otherwise the usual load and store are used.
        const bool noneOps = depthWritesDisabled && device->loadStoreOpNoneSupported;
        VkAttachmentDescription attachment = {};
        attachment.format = toVkFormat(viewDesc.format);
        attachment.samples = static_cast<VkSampleCountFlagBits>(depthAttachment->desc.multisampling.sampleCount);
        attachment.loadOp = noneOps ? VK_ATTACHMENT_LOAD_OP_NONE_EXT : VK_ATTACHMENT_LOAD_OP_LOAD;
        attachment.storeOp = noneOps ? VK_ATTACHMENT_STORE_OP_NONE : VK_ATTACHMENT_STORE_OP_STORE;
        // Stencil follows depth, so both aspects are kept or left untouched together.
        attachment.stencilLoadOp = attachment.loadOp;
        attachment.stencilStoreOp = attachment.storeOp;
        attachment.initialLayout = layout;
        attachment.finalLayout = layout;
        // The index is read before the push, so it equals the number of colour attachments: with
        // three colours, depth is attachment 3.
        depthReference = {static_cast<uint32_t>(attachments.size()), layout};
        attachments.push_back(attachment);
        views.push_back(view);
    }

    // Stops before Vulkan sees a null view; renderPass and vk both remain null.
    if (!usable) {
        printVulkanError("vkCreateFramebuffer", VK_ERROR_INITIALIZATION_FAILED);
        return;
    }

    VkSubpassDescription subpass = {};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = static_cast<uint32_t>(colorReferences.size());
    subpass.pColorAttachments = colorReferences.data();
    subpass.pDepthStencilAttachment = hasDepth ? &depthReference : nullptr;
    VkRenderPassCreateInfo passInfo = {VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
    passInfo.attachmentCount = static_cast<uint32_t>(attachments.size());
    passInfo.pAttachments = attachments.data();
    passInfo.subpassCount = 1;
    passInfo.pSubpasses = &subpass;
    // The pass is built here instead of through createRenderPass because the attachments can
    // differ in sample count, depth layout and load or store operations.
    VkResult result = vkCreateRenderPass(device->vk, &passInfo, nullptr, &renderPass);
    if (result != VK_SUCCESS) {
        renderPass = VK_NULL_HANDLE;
        printVulkanError("vkCreateRenderPass", result);
        return;
    }

    VkFramebufferCreateInfo createInfo = {VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
    createInfo.renderPass = renderPass;
    createInfo.attachmentCount = static_cast<uint32_t>(views.size());
    createInfo.pAttachments = views.data();
    createInfo.width = width;
    createInfo.height = height;
    // One layer is rendered, even if an attached view covers more.
    createInfo.layers = 1;
    result = vkCreateFramebuffer(device->vk, &createInfo, nullptr, &vk);
    // The render pass created above is kept and released by the destructor.
    if (result != VK_SUCCESS) {
        vk = VK_NULL_HANDLE;
        printVulkanError("vkCreateFramebuffer", result);
    }
}

// The framebuffer is destroyed before the pass it was made with. depthAttachmentView is a member,
// so it is released only after this body has run and the framebuffer no longer refers to its view.
VulkanFramebuffer::~VulkanFramebuffer() {
    if (vk != VK_NULL_HANDLE) vkDestroyFramebuffer(device->vk, vk, nullptr);
    if (renderPass != VK_NULL_HANDLE) vkDestroyRenderPass(device->vk, renderPass, nullptr);
}

}  // namespace tarnel
