// The command list. Render passes begin lazily at the first draw or clear after a framebuffer is
// set, and end at anything that must run outside a pass.
#include <algorithm>

#include "rhi/vulkan/vulkan_backend.h"

namespace tarnel {

namespace {

// Converts edge coordinates to Vulkan's offset and extent. An inverted rectangle gives an empty
// extent: left 10 and right 4 make a difference of -6, which std::max turns into 0 where the bare
// cast to unsigned would give 4294967290. The corner is passed on unclamped.
VkRect2D toVkRect(const RenderRect& rect) {
    return {{rect.left, rect.top},
            {static_cast<uint32_t>(std::max(rect.right - rect.left, 0)),
             static_cast<uint32_t>(std::max(rect.bottom - rect.top, 0))}};
}

// Gives the back-end layout, or null when the pointer is null or holds no Vulkan handle, so
// callers need a single null test before they use the handle. The cast is unchecked: the object
// must have been made by this back end.
const VulkanPipelineLayout* usableLayout(const RenderPipelineLayout* layout) {
    const auto* vulkanLayout = static_cast<const VulkanPipelineLayout*>(layout);
    return vulkanLayout != nullptr && vulkanLayout->vk != VK_NULL_HANDLE ? vulkanLayout : nullptr;
}

// Same contract as usableLayout: a texture without a Vulkan handle is reported as null, and
// callers drop the command.
const VulkanTexture* usableTexture(const RenderTexture* texture) {
    const auto* vulkanTexture = static_cast<const VulkanTexture*>(texture);
    return vulkanTexture != nullptr && vulkanTexture->vk != VK_NULL_HANDLE ? vulkanTexture : nullptr;
}

// Same contract again for buffers. setVertexBuffers depends on the null result to choose a
// substitute for an empty slot.
const VulkanBuffer* usableBuffer(const RenderBuffer* buffer) {
    const auto* vulkanBuffer = static_cast<const VulkanBuffer*>(buffer);
    return vulkanBuffer != nullptr && vulkanBuffer->vk != VK_NULL_HANDLE ? vulkanBuffer : nullptr;
}

// The corner and size of a copy's source box.
void boxRegion(const RenderBox& box, VkOffset3D& offset, VkExtent3D& extent) {
    // The right, bottom and back edges are exclusive: left 16 and right 48 give offset 16 and
    // width 32. The differences are cast without clamping, so each far edge must be no smaller
    // than its near edge or the extent wraps to a huge value.
    offset = {box.left, box.top, box.front};
    extent = {static_cast<uint32_t>(box.right - box.left), static_cast<uint32_t>(box.bottom - box.top),
              static_cast<uint32_t>(box.back - box.front)};
}

// The stages that pushConstants lets through for the graphics layout; the compute and ray tracing
// setters pass masks of their own.
constexpr VkShaderStageFlags GraphicsStages = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT |
                                              VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT |
                                              VK_SHADER_STAGE_GEOMETRY_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
constexpr VkShaderStageFlags RaytracingStages = VK_SHADER_STAGE_RAYGEN_BIT_KHR | VK_SHADER_STAGE_ANY_HIT_BIT_KHR |
                                                VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR | VK_SHADER_STAGE_MISS_BIT_KHR |
                                                VK_SHADER_STAGE_INTERSECTION_BIT_KHR |
                                                VK_SHADER_STAGE_CALLABLE_BIT_KHR;

}  // namespace

// Each list owns a pool holding one primary command buffer. Vulkan requires a pool and its buffers
// to be used by one thread at a time, so separate pools let separate lists be recorded in
// parallel. On failure the handle concerned is set to null, which the destructor checks before it
// releases anything.
VulkanCommandList::VulkanCommandList(VulkanCommandQueue* commandQueue) : commandQueue(commandQueue) {
    VulkanDevice* dev = commandQueue->device;
    VkCommandPoolCreateInfo poolInfo = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    // Needed by begin, which resets the command buffer individually; without this flag only the
    // pool as a whole could be reset.
    poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    poolInfo.queueFamilyIndex = commandQueue->familyIndex;
    VkResult result = vkCreateCommandPool(dev->vk, &poolInfo, nullptr, &commandPool);
    if (result != VK_SUCCESS) {
        commandPool = VK_NULL_HANDLE;
        printVulkanError("vkCreateCommandPool", result);
        return;
    }
    VkCommandBufferAllocateInfo allocateInfo = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    allocateInfo.commandPool = commandPool;
    allocateInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    allocateInfo.commandBufferCount = 1;
    result = vkAllocateCommandBuffers(dev->vk, &allocateInfo, &vk);
    if (result != VK_SUCCESS) {
        vk = VK_NULL_HANDLE;
        printVulkanError("vkAllocateCommandBuffers", result);
    }
}

// Releases the buffer before the pool it came from. The device is reached through the queue, so
// the queue must outlive the list, and the GPU must have finished with the command buffer.
VulkanCommandList::~VulkanCommandList() {
    VulkanDevice* dev = device();
    if (vk != VK_NULL_HANDLE) vkFreeCommandBuffers(dev->vk, commandPool, 1, &vk);
    if (commandPool != VK_NULL_HANDLE) vkDestroyCommandPool(dev->vk, commandPool, nullptr);
}

// Discards the previous recording and starts a new one. Work submitted from the earlier recording
// must have completed, because Vulkan forbids resetting a command buffer that is still pending.
void VulkanCommandList::begin() {
    if (!recording()) return;
    vkResetCommandBuffer(vk, 0);
    VkCommandBufferBeginInfo beginInfo = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    // A recording is good for one submission, so the list has to be recorded again before it is
    // submitted again.
    beginInfo.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    VkResult result = vkBeginCommandBuffer(vk, &beginInfo);
    if (result != VK_SUCCESS) printVulkanError("vkBeginCommandBuffer", result);
    // A fresh command buffer inherits no bound pipelines. Clearing the flags makes draws and
    // dispatches wait for a new setPipeline instead of relying on a binding from the last
    // recording.
    computePipelineBound = graphicsPipelineBound = raytracingPipelineBound = false;
}

void VulkanCommandList::end() {
    if (!recording()) return;
    // A render pass must be closed before the command buffer can be ended, and the last draw or
    // clear may have left one open.
    endActiveRenderPass();
    VkResult result = vkEndCommandBuffer(vk);
    if (result != VK_SUCCESS) {
        printVulkanError("vkEndCommandBuffer", result);
        return;
    }
    // The framebuffer and the layouts do not carry over to the next recording; callers set them
    // again after begin, or draws, clears, push constants and descriptor sets are dropped.
    targetFramebuffer = nullptr;
    activeComputePipelineLayout = nullptr;
    activeGraphicsPipelineLayout = nullptr;
    activeRaytracingPipelineLayout = nullptr;
}

// Opens the pass for the current framebuffer unless one is already open, so consecutive draws and
// clears share one pass. It can return without opening anything, when the framebuffer is missing
// or has no handle, so callers test activeRenderPass afterwards before they record.
void VulkanCommandList::checkActiveRenderPass() {
    if (activeRenderPass != VK_NULL_HANDLE || targetFramebuffer == nullptr || targetFramebuffer->vk == VK_NULL_HANDLE)
        return;
    VkRenderPassBeginInfo beginInfo = {VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
    beginInfo.renderPass = targetFramebuffer->renderPass;
    beginInfo.framebuffer = targetFramebuffer->vk;
    // The area covers the whole framebuffer. No clear values are supplied, so the render pass must
    // not use clearing load operations; clears are recorded inside the pass by clearColor and
    // clearDepthStencil.
    beginInfo.renderArea = {{0, 0}, {targetFramebuffer->width, targetFramebuffer->height}};
    vkCmdBeginRenderPass(vk, &beginInfo, VK_SUBPASS_CONTENTS_INLINE);
    activeRenderPass = targetFramebuffer->renderPass;
}

// Does nothing when no pass is open, so callers need not check first. The framebuffer stays set,
// and the next draw or clear opens a new pass on it.
void VulkanCommandList::endActiveRenderPass() {
    if (activeRenderPass == VK_NULL_HANDLE) return;
    vkCmdEndRenderPass(vk);
    activeRenderPass = VK_NULL_HANDLE;
}

// Records one pipeline barrier for the whole batch. The source side comes from what each resource
// remembers of its last barrier, and the destination side from the arguments, which are then
// remembered in turn. That state changes while recording, not when the GPU runs, so lists that
// touch the same resource must be submitted in the order they were recorded.
void VulkanCommandList::barriers(uint32_t stages, const RenderBufferBarrier* bufferBarriers,
                                 uint32_t bufferBarriersCount, const RenderTextureBarrier* textureBarriers,
                                 uint32_t textureBarriersCount) {
    if (!recording() || (bufferBarriersCount == 0 && textureBarriersCount == 0)) return;
    endActiveRenderPass();
    VulkanDevice* dev = device();
    // The scratch vectors keep their capacity between calls, which saves an allocation per barrier
    // batch, and being per thread they need no lock. They hold the last call's entries until they
    // are cleared.
    thread_local std::vector<VkBufferMemoryBarrier> bufferScratch;
    thread_local std::vector<VkImageMemoryBarrier> imageScratch;
    bufferScratch.clear();
    imageScratch.clear();
    // The extra stage bits here and in srcStages keep both masks non-zero even when the translated
    // stages are empty; Vulkan's original barrier command rejects a zero stage mask unless the
    // synchronization2 feature is on.
    const VkPipelineStageFlags dstStages = dev->toStageFlags(stages) | VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT;
    VkPipelineStageFlags srcStages = VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT;
    constexpr VkAccessFlags access = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;

    for (uint32_t i = 0; i < bufferBarriersCount; i++) {
        auto* buffer = static_cast<VulkanBuffer*>(bufferBarriers[i].buffer);
        if (buffer == nullptr || buffer->vk == VK_NULL_HANDLE) continue;
        VkBufferMemoryBarrier barrier = {VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER};
        barrier.srcAccessMask = access;
        barrier.dstAccessMask = access;
        // Both families are ignored because the barrier transfers no ownership between queue
        // families.
        barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.buffer = buffer->vk;
        barrier.offset = 0;
        barrier.size = buffer->desc.size;
        bufferScratch.push_back(barrier);
        // The source mask gathers the stages of the whole batch. If one buffer was last prepared
        // for compute and another for copying, the single barrier waits for both. The old stages
        // must be read before the next line replaces them.
        srcStages |= dev->toStageFlags(buffer->barrierStages);
        buffer->barrierStages = stages;
    }
    for (uint32_t i = 0; i < textureBarriersCount; i++) {
        auto* texture = static_cast<VulkanTexture*>(textureBarriers[i].texture);
        if (texture == nullptr || texture->vk == VK_NULL_HANDLE) continue;
        VkImageMemoryBarrier barrier = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
        barrier.srcAccessMask = access;
        barrier.dstAccessMask = access;
        // The old layout is the one stored by the previous barrier on this texture. It must match
        // the image's real layout on the GPU, or the transition is invalid and the contents may be
        // lost.
        barrier.oldLayout = toVkImageLayout(texture->textureLayout);
        barrier.newLayout = toVkImageLayout(textureBarriers[i].layout);
        barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.image = texture->vk;
        // Covers each mip level and array layer, which is what allows one textureLayout value to
        // describe the entire texture.
        barrier.subresourceRange = {barrierAspect(texture->desc.flags, texture->desc.format), 0,
                                    texture->desc.mipLevels, 0, texture->desc.arraySize};
        imageScratch.push_back(barrier);
        srcStages |= dev->toStageFlags(texture->barrierStages);
        texture->textureLayout = textureBarriers[i].layout;
        texture->barrierStages = stages;
    }
    // Entries with null or handleless resources were skipped, so both lists can be empty although
    // the counts were not.
    if (bufferScratch.empty() && imageScratch.empty()) return;
    vkCmdPipelineBarrier(vk, srcStages, dstStages, 0, 0, nullptr, static_cast<uint32_t>(bufferScratch.size()),
                         bufferScratch.data(), static_cast<uint32_t>(imageScratch.size()), imageScratch.data());
}

// Without a usable compute pipeline the dispatch is dropped, since Vulkan requires a bound one.
void VulkanCommandList::dispatch(uint32_t x, uint32_t y, uint32_t z) {
    if (recording() && computePipelineBound) vkCmdDispatch(vk, x, y, z);
}

// The pass is opened here, at the first draw, and not in setFramebuffer, so a barrier or copy
// recorded in between does not produce an empty pass. The second test drops the draw when no
// framebuffer could supply a pass.
void VulkanCommandList::drawInstanced(uint32_t vertexCountPerInstance, uint32_t instanceCount,
                                      uint32_t startVertexLocation, uint32_t startInstanceLocation) {
    if (!recording() || !graphicsPipelineBound) return;
    checkActiveRenderPass();
    if (activeRenderPass == VK_NULL_HANDLE) return;
    vkCmdDraw(vk, vertexCountPerInstance, instanceCount, startVertexLocation, startInstanceLocation);
}

void VulkanCommandList::drawIndexedInstanced(uint32_t indexCountPerInstance, uint32_t instanceCount,
                                             uint32_t startIndexLocation, int32_t baseVertexLocation,
                                             uint32_t startInstanceLocation) {
    if (!recording() || !graphicsPipelineBound) return;
    checkActiveRenderPass();
    if (activeRenderPass == VK_NULL_HANDLE) return;
    vkCmdDrawIndexed(vk, indexCountPerInstance, instanceCount, startIndexLocation, baseVertexLocation,
                     startInstanceLocation);
}

// Compute, graphics and ray tracing have separate bind points, so binding one leaves the others in
// place. A null pipeline changes nothing, but a pipeline without a handle clears the flag for its
// type: later graphics draws or dispatches are then dropped instead of running with the pipeline
// bound before it.
void VulkanCommandList::setPipeline(const RenderPipeline* pipeline) {
    const auto* vulkanPipeline = static_cast<const VulkanPipeline*>(pipeline);
    if (!recording() || vulkanPipeline == nullptr) return;
    const bool usable = vulkanPipeline->vk != VK_NULL_HANDLE;
    switch (vulkanPipeline->type) {
    case VulkanPipeline::Type::COMPUTE:
        computePipelineBound = usable;
        if (usable) vkCmdBindPipeline(vk, VK_PIPELINE_BIND_POINT_COMPUTE, vulkanPipeline->vk);
        break;
    case VulkanPipeline::Type::GRAPHICS:
        graphicsPipelineBound = usable;
        if (usable) vkCmdBindPipeline(vk, VK_PIPELINE_BIND_POINT_GRAPHICS, vulkanPipeline->vk);
        break;
    case VulkanPipeline::Type::RAYTRACING:
        raytracingPipelineBound = usable;
        if (usable) vkCmdBindPipeline(vk, VK_PIPELINE_BIND_POINT_RAY_TRACING_KHR, vulkanPipeline->vk);
        break;
    default: break;
    }
}

// Shared by the three push constant setters. rangeIndex selects a range of the layout and offset
// counts from the start of that range: for a range at byte 16, offset 8 and size 4 write bytes 24
// to 27. A size of 0 stands for the size of the range. Vulkan requires offsets and sizes to be
// multiples of 4.
void VulkanCommandList::pushConstants(const VulkanPipelineLayout* layout, VkShaderStageFlags allowedStages,
                                      uint32_t rangeIndex, const void* data, uint32_t offset, uint32_t size) {
    if (!recording() || layout == nullptr || rangeIndex >= layout->pushConstantRanges.size()) return;
    const VkPushConstantRange& range = layout->pushConstantRanges[rangeIndex];
    const VkShaderStageFlags stages = range.stageFlags & allowedStages;
    // The range belongs to none of the stages of this bind point, and Vulkan does not accept an
    // empty stage mask.
    if (stages == 0) return;
    vkCmdPushConstants(vk, layout->vk, stages, range.offset + offset, size != 0 ? size : range.size, data);
}

// Binds a single set with no dynamic offsets. The layout comes from the matching set-layout call,
// which must come first: while it is null the bind is silently skipped.
void VulkanCommandList::bindDescriptorSet(const VulkanPipelineLayout* layout, VkPipelineBindPoint bindPoint,
                                          RenderDescriptorSet* descriptorSet, uint32_t setIndex) {
    const auto* set = static_cast<const VulkanDescriptorSet*>(descriptorSet);
    if (!recording() || layout == nullptr || set == nullptr || set->vk == VK_NULL_HANDLE) return;
    vkCmdBindDescriptorSets(vk, bindPoint, layout->vk, setIndex, 1, &set->vk, 0, nullptr);
}

// Only remembers the layout; no command is recorded until constants or sets are supplied. An
// unusable layout is stored as null, which turns those later calls into no-ops. The graphics and
// ray tracing versions work the same way.
void VulkanCommandList::setComputePipelineLayout(const RenderPipelineLayout* layout) {
    activeComputePipelineLayout = usableLayout(layout);
}

void VulkanCommandList::setComputePushConstants(uint32_t rangeIndex, const void* data, uint32_t offset,
                                                uint32_t size) {
    pushConstants(activeComputePipelineLayout, VK_SHADER_STAGE_COMPUTE_BIT, rangeIndex, data, offset, size);
}

void VulkanCommandList::setComputeDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) {
    bindDescriptorSet(activeComputePipelineLayout, VK_PIPELINE_BIND_POINT_COMPUTE, descriptorSet, setIndex);
}

void VulkanCommandList::setGraphicsPipelineLayout(const RenderPipelineLayout* layout) {
    activeGraphicsPipelineLayout = usableLayout(layout);
}

void VulkanCommandList::setGraphicsPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset,
                                                 uint32_t size) {
    pushConstants(activeGraphicsPipelineLayout, GraphicsStages, rangeIndex, data, offset, size);
}

void VulkanCommandList::setGraphicsDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) {
    bindDescriptorSet(activeGraphicsPipelineLayout, VK_PIPELINE_BIND_POINT_GRAPHICS, descriptorSet, setIndex);
}

void VulkanCommandList::setRaytracingPipelineLayout(const RenderPipelineLayout* layout) {
    activeRaytracingPipelineLayout = usableLayout(layout);
}

void VulkanCommandList::setRaytracingPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset,
                                                   uint32_t size) {
    pushConstants(activeRaytracingPipelineLayout, RaytracingStages, rangeIndex, data, offset, size);
}

void VulkanCommandList::setRaytracingDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) {
    bindDescriptorSet(activeRaytracingPipelineLayout, VK_PIPELINE_BIND_POINT_RAY_TRACING_KHR, descriptorSet,
                      setIndex);
}

// A null view or an unusable buffer leaves the earlier index buffer bound; it does not unbind it.
void VulkanCommandList::setIndexBuffer(const RenderIndexBufferView* view) {
    if (!recording() || view == nullptr) return;
    const VulkanBuffer* buffer = usableBuffer(view->buffer.ref);
    if (buffer == nullptr) return;
    vkCmdBindIndexBuffer(vk, buffer->vk, view->buffer.offset, toVkIndexType(view->format));
}

// Entry i goes to binding startSlot + i, so an empty view cannot simply be left out without
// shifting those after it. Each iteration adds one buffer and one offset, or the whole call is
// abandoned.
void VulkanCommandList::setVertexBuffers(uint32_t startSlot, const RenderVertexBufferView* views, uint32_t viewCount,
                                         const RenderInputSlot* inputSlots) {
    if (!recording() || views == nullptr || viewCount == 0) return;
    VulkanDevice* dev = device();
    thread_local std::vector<VkBuffer> buffers;
    thread_local std::vector<VkDeviceSize> offsets;
    buffers.clear();
    offsets.clear();
    for (uint32_t i = 0; i < viewCount; i++) {
        const VulkanBuffer* buffer = usableBuffer(views[i].buffer.ref);
        if (buffer != nullptr) {
            buffers.push_back(buffer->vk);
            offsets.push_back(views[i].buffer.offset);
        } else if (!dev->nullDescriptorSupported && dev->nullBuffer != nullptr && dev->nullBuffer->vk != VK_NULL_HANDLE) {
            // Without null descriptor support a null handle may not be bound, so the device's own
            // placeholder buffer fills the slot, read from its start.
            buffers.push_back(dev->nullBuffer->vk);
            offsets.push_back(0);
        } else if (dev->nullDescriptorSupported) {
            // With the feature a null handle is allowed, but Vulkan then requires the offset to be
            // 0, so the view's offset is not used.
            buffers.push_back(VK_NULL_HANDLE);
            offsets.push_back(0);
        } else {
            // There is nothing valid to put in this slot, so no slot of this call is bound and the
            // earlier bindings remain.
            return;
        }
    }
    vkCmdBindVertexBuffers(vk, startSlot, viewCount, buffers.data(), offsets.data());
}

void VulkanCommandList::setViewports(const RenderViewport* viewports, uint32_t count) {
    if (!recording() || viewports == nullptr || count == 0) return;
    // Equal sizes say nothing about the order of the members, so the code below still copies them
    // by name and does not cast the array.
    static_assert(sizeof(RenderViewport) == sizeof(VkViewport));
    // A single viewport is built on the stack and skips the scratch vector. In both cases the
    // viewports are written from index 0 upwards.
    if (count == 1) {
        const VkViewport viewport = {viewports[0].x,     viewports[0].y,        viewports[0].width,
                                     viewports[0].height, viewports[0].minDepth, viewports[0].maxDepth};
        vkCmdSetViewport(vk, 0, 1, &viewport);
        return;
    }
    thread_local std::vector<VkViewport> scratch;
    scratch.clear();
    for (uint32_t i = 0; i < count; i++) {
        scratch.push_back({viewports[i].x, viewports[i].y, viewports[i].width, viewports[i].height,
                           viewports[i].minDepth, viewports[i].maxDepth});
    }
    vkCmdSetViewport(vk, 0, count, scratch.data());
}

// Passes through toVkRect, so an inverted rectangle becomes an empty scissor that rejects all
// pixels. As with viewports, index 0 is the first one set.
void VulkanCommandList::setScissors(const RenderRect* scissorRects, uint32_t count) {
    if (!recording() || scissorRects == nullptr || count == 0) return;
    if (count == 1) {
        const VkRect2D rect = toVkRect(scissorRects[0]);
        vkCmdSetScissor(vk, 0, 1, &rect);
        return;
    }
    thread_local std::vector<VkRect2D> scratch;
    scratch.clear();
    for (uint32_t i = 0; i < count; i++) scratch.push_back(toVkRect(scissorRects[i]));
    vkCmdSetScissor(vk, 0, count, scratch.data());
}

// Closes the pass of the old framebuffer before the target changes, because checkActiveRenderPass
// keeps whatever pass is open. The pointer is not owned and is read again at later draws and
// clears, so the framebuffer must stay alive until it is replaced or the list is ended. Null
// leaves no target, and draws are dropped.
void VulkanCommandList::setFramebuffer(const RenderFramebuffer* framebuffer) {
    if (!recording()) return;
    endActiveRenderPass();
    targetFramebuffer = static_cast<const VulkanFramebuffer*>(framebuffer);
}

void VulkanCommandList::setDepthBias(float depthBias, float depthBiasClamp, float slopeScaledDepthBias) {
    if (recording()) vkCmdSetDepthBias(vk, depthBias, depthBiasClamp, slopeScaledDepthBias);
}

namespace {

// A count of 0 means the whole framebuffer, so callers may pass a null array then. Otherwise each
// rectangle becomes one entry, addressing layer 0 and one layer. The output is emptied first
// because callers reuse it across calls.
void gatherClearRects(const VulkanFramebuffer* framebuffer, const RenderRect* clearRects, uint32_t clearRectsCount,
                      std::vector<VkClearRect>& out) {
    out.clear();
    if (clearRectsCount == 0) {
        out.push_back({{{0, 0}, {framebuffer->width, framebuffer->height}}, 0, 1});
        return;
    }
    for (uint32_t i = 0; i < clearRectsCount; i++) out.push_back({toVkRect(clearRects[i]), 0, 1});
}

}  // namespace

// Clears inside the render pass, opening it if needed, so the clear keeps its place among the
// draws and can be limited to rectangles. attachmentIndex counts the colour attachments of the
// subpass; it is not an index into the framebuffer's full attachment list.
void VulkanCommandList::clearColor(uint32_t attachmentIndex, RenderColor colorValue, const RenderRect* clearRects,
                                   uint32_t clearRectsCount) {
    if (!recording() || targetFramebuffer == nullptr) return;
    checkActiveRenderPass();
    if (activeRenderPass == VK_NULL_HANDLE) return;
    thread_local std::vector<VkClearRect> rects;
    gatherClearRects(targetFramebuffer, clearRects, clearRectsCount, rects);
    VkClearAttachment attachment = {};
    attachment.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
    attachment.colorAttachment = attachmentIndex;
    attachment.clearValue.color = {{colorValue.r, colorValue.g, colorValue.b, colorValue.a}};
    vkCmdClearAttachments(vk, 1, &attachment, static_cast<uint32_t>(rects.size()), rects.data());
}

void VulkanCommandList::clearDepthStencil(bool clearDepth, bool clearStencil, float depthValue,
                                          uint32_t stencilValue, const RenderRect* clearRects,
                                          uint32_t clearRectsCount) {
    // With neither aspect requested the mask would be empty, which Vulkan forbids; returning here
    // also avoids opening a pass for nothing.
    if (!recording() || targetFramebuffer == nullptr || (!clearDepth && !clearStencil)) return;
    checkActiveRenderPass();
    if (activeRenderPass == VK_NULL_HANDLE) return;
    thread_local std::vector<VkClearRect> rects;
    gatherClearRects(targetFramebuffer, clearRects, clearRectsCount, rects);
    VkClearAttachment attachment = {};
    // Only the aspects in the mask are written. Clearing depth alone leaves the stencil contents
    // as they were, and stencilValue is ignored.
    if (clearDepth) attachment.aspectMask |= VK_IMAGE_ASPECT_DEPTH_BIT;
    if (clearStencil) attachment.aspectMask |= VK_IMAGE_ASPECT_STENCIL_BIT;
    attachment.clearValue.depthStencil = {depthValue, stencilValue};
    vkCmdClearAttachments(vk, 1, &attachment, static_cast<uint32_t>(rects.size()), rects.data());
}

// Copies must be recorded outside a render pass. The pass is closed only after the arguments are
// accepted, so an ignored copy does not split it. Both ranges must lie within their buffers, as
// the size is passed on unchanged.
void VulkanCommandList::copyBufferRegion(RenderBufferReference dstBuffer, RenderBufferReference srcBuffer,
                                         uint64_t size) {
    if (!recording()) return;
    const VulkanBuffer* dst = usableBuffer(dstBuffer.ref);
    const VulkanBuffer* src = usableBuffer(srcBuffer.ref);
    if (dst == nullptr || src == nullptr || size == 0) return;
    endActiveRenderPass();
    const VkBufferCopy region = {srcBuffer.offset, dstBuffer.offset, size};
    vkCmdCopyBuffer(vk, src->vk, dst->vk, 1, &region);
}

void VulkanCommandList::copyBuffer(const RenderBuffer* dstBuffer, const RenderBuffer* srcBuffer) {
    if (!recording()) return;
    const VulkanBuffer* dst = usableBuffer(dstBuffer);
    const VulkanBuffer* src = usableBuffer(srcBuffer);
    if (dst == nullptr || src == nullptr) return;
    endActiveRenderPass();
    // Never read past the end of a smaller source.
    const VkBufferCopy region = {0, 0, std::min(dst->desc.size, src->desc.size)};
    // Vulkan does not allow a copy of zero bytes.
    if (region.size == 0) return;
    vkCmdCopyBuffer(vk, src->vk, dst->vk, 1, &region);
}

// The two location types choose the path: texture to buffer, buffer to texture, and otherwise
// texture to texture. Image layouts come from the tracked textureLayout, so barriers to layouts
// that permit copying must be recorded first.
void VulkanCommandList::copyTextureRegion(const RenderTextureCopyLocation& dstLocation,
                                          const RenderTextureCopyLocation& srcLocation, uint32_t dstX, uint32_t dstY,
                                          uint32_t dstZ, const RenderBox* srcBox) {
    if (!recording()) return;
    if (dstLocation.type == RenderTextureCopyType::PLACED_FOOTPRINT &&
        srcLocation.type == RenderTextureCopyType::SUBRESOURCE) {
        copyTextureToFootprint(dstLocation, srcLocation, dstX, dstY, dstZ, srcBox);
        return;
    }
    const VulkanTexture* dst = usableTexture(dstLocation.texture);
    if (dst == nullptr) return;
    const VkImageAspectFlags dstAspect = barrierAspect(dst->desc.flags, dst->desc.format);
    if (dstLocation.type == RenderTextureCopyType::SUBRESOURCE &&
        srcLocation.type == RenderTextureCopyType::PLACED_FOOTPRINT) {
        const VulkanBuffer* src = usableBuffer(srcLocation.buffer);
        if (src == nullptr) return;
        endActiveRenderPass();
        const uint32_t edge = blockEdge(dst->desc.format);
        const auto& footprint = srcLocation.placedFootprint;
        VkBufferImageCopy region = {};
        region.bufferOffset = footprint.offset;
        // Vulkan counts the row length in texels and wants whole blocks for compressed formats, so
        // it is rounded up: with an edge of 4, a rowWidth of 130 becomes 133 / 4 * 4 = 132. With
        // an edge of 1 the value is unchanged. The height is treated alike.
        region.bufferRowLength = (footprint.rowWidth + edge - 1) / edge * edge;
        region.bufferImageHeight = (footprint.height + edge - 1) / edge * edge;
        region.imageSubresource = {dstAspect, dstLocation.subresource.index, dstLocation.subresource.arrayIndex, 1};
        region.imageOffset = {static_cast<int32_t>(dstX), static_cast<int32_t>(dstY), static_cast<int32_t>(dstZ)};
        region.imageExtent = {footprint.width, footprint.height, footprint.depth};
        vkCmdCopyBufferToImage(vk, src->vk, dst->vk, toVkImageLayout(dst->textureLayout), 1, &region);
        return;
    }
    const VulkanTexture* src = usableTexture(srcLocation.texture);
    if (src == nullptr) return;
    endActiveRenderPass();
    VkImageCopy region = {};
    region.srcSubresource = {barrierAspect(src->desc.flags, src->desc.format), srcLocation.subresource.index,
                             srcLocation.subresource.arrayIndex, 1};
    region.dstSubresource = {dstAspect, dstLocation.subresource.index, dstLocation.subresource.arrayIndex, 1};
    region.dstOffset = {static_cast<int32_t>(dstX), static_cast<int32_t>(dstY), static_cast<int32_t>(dstZ)};
    if (srcBox != nullptr) {
        boxRegion(*srcBox, region.srcOffset, region.extent);
    } else {
        region.extent = {src->desc.width, src->desc.height, src->desc.depth};
    }
    vkCmdCopyImage(vk, src->vk, toVkImageLayout(src->textureLayout), dst->vk, toVkImageLayout(dst->textureLayout), 1,
                   &region);
}

// A texture subresource (or the box of it) into a buffer laid out as the footprint says, at texel
// (dstX, dstY, dstZ) of the footprint; block formats address whole blocks.
void VulkanCommandList::copyTextureToFootprint(const RenderTextureCopyLocation& dstLocation,
                                               const RenderTextureCopyLocation& srcLocation, uint32_t dstX,
                                               uint32_t dstY, uint32_t dstZ, const RenderBox* srcBox) {
    const VulkanBuffer* dst = usableBuffer(dstLocation.buffer);
    const VulkanTexture* src = usableTexture(srcLocation.texture);
    if (dst == nullptr || src == nullptr) return;
    const auto& footprint = dstLocation.placedFootprint;
    const uint32_t edge = blockEdge(footprint.format);
    const uint64_t blockBytes = RenderFormatSize(footprint.format);
    const uint32_t rowLength = (footprint.rowWidth + edge - 1) / edge * edge;
    const uint32_t imageHeight = (footprint.height + edge - 1) / edge * edge;
    // Pitches are in bytes and count blocks, not texels. With an edge of 4, 8 bytes a block and a
    // 256 by 256 footprint, a row takes 64 * 8 = 512 bytes and a slice 512 * 64 = 32768. The
    // arithmetic is 64-bit so that large footprints do not overflow.
    const uint64_t rowPitch = uint64_t(rowLength / edge) * blockBytes;
    const uint64_t slicePitch = rowPitch * (imageHeight / edge);
    // One aspect: the depth plane of a depth-stencil texture, as its first plane.
    VkImageAspectFlags aspect = barrierAspect(src->desc.flags, src->desc.format);
    // A copy between an image and a buffer must name exactly one aspect, so the stencil bit is
    // removed when depth is present.
    if ((aspect & VK_IMAGE_ASPECT_DEPTH_BIT) != 0) aspect = VK_IMAGE_ASPECT_DEPTH_BIT;
    const uint32_t level = srcLocation.subresource.index;
    VkBufferImageCopy region = {};
    // Vulkan has no texel position for the buffer side, so the destination corner is folded into
    // the byte offset. With the pitches above, (8, 4, 1) adds 32768 + 512 + 2 * 8 = 33296 bytes.
    // Coordinates inside a block round down to its start.
    region.bufferOffset = footprint.offset + uint64_t(dstZ) * slicePitch + uint64_t(dstY / edge) * rowPitch +
                          uint64_t(dstX / edge) * blockBytes;
    region.bufferRowLength = rowLength;
    region.bufferImageHeight = imageHeight;
    region.imageSubresource = {aspect, level, srcLocation.subresource.arrayIndex, 1};
    if (srcBox != nullptr) {
        boxRegion(*srcBox, region.imageOffset, region.imageExtent);
    } else {
        // Each level halves the size and stops at 1: a 256 by 64 texture at level 7 is 2 by 1,
        // where the shift alone would give a height of 0.
        region.imageExtent = {std::max(src->desc.width >> level, 1u), std::max(src->desc.height >> level, 1u),
                              std::max(src->desc.depth >> level, 1u)};
    }
    // An empty box is not a valid Vulkan copy. The test comes before the pass is closed, so such a
    // call leaves the recording untouched.
    if (region.imageExtent.width == 0 || region.imageExtent.height == 0 || region.imageExtent.depth == 0) return;
    endActiveRenderPass();
    vkCmdCopyImageToBuffer(vk, src->vk, toVkImageLayout(src->textureLayout), dst->vk, 1, &region);
}

// The destination decides how many levels are copied and how large each is, so the source needs at
// least as many levels, each at least as large. The levels go into one command, one region per
// level.
void VulkanCommandList::copyTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) {
    if (!recording()) return;
    const VulkanTexture* dst = usableTexture(dstTexture);
    const VulkanTexture* src = usableTexture(srcTexture);
    if (dst == nullptr || src == nullptr) return;
    endActiveRenderPass();
    thread_local std::vector<VkImageCopy> regions;
    regions.clear();
    for (uint32_t level = 0; level < dst->desc.mipLevels; level++) {
        VkImageCopy region = {};
        region.srcSubresource = {barrierAspect(src->desc.flags, src->desc.format), level, 0, 1};
        region.dstSubresource = {barrierAspect(dst->desc.flags, dst->desc.format), level, 0, 1};
        // Small levels are held at 1 texel: an 8 by 2 texture at level 2 copies 2 by 1.
        region.extent = {std::max(dst->desc.width >> level, 1u), std::max(dst->desc.height >> level, 1u),
                         std::max(dst->desc.depth >> level, 1u)};
        regions.push_back(region);
    }
    vkCmdCopyImage(vk, src->vk, toVkImageLayout(src->textureLayout), dst->vk, toVkImageLayout(dst->textureLayout),
                   static_cast<uint32_t>(regions.size()), regions.data());
}

// The null rectangle selects the full-size path of resolveTextureRegion, placed at the
// destination's origin.
void VulkanCommandList::resolveTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) {
    resolveTextureRegion(dstTexture, 0, 0, srcTexture, nullptr, RenderResolveMode::AVERAGE);
}

void VulkanCommandList::resolveTextureRegion(const RenderTexture* dstTexture, uint32_t dstX, uint32_t dstY,
                                             const RenderTexture* srcTexture, const RenderRect* srcRect,
                                             RenderResolveMode resolveMode) {
    if (!recording()) return;
    const VulkanTexture* dst = usableTexture(dstTexture);
    const VulkanTexture* src = usableTexture(srcTexture);
    if (dst == nullptr || src == nullptr) return;
    thread_local std::vector<VkImageResolve> regions;
    regions.clear();
    for (uint32_t level = 0; level < dst->desc.mipLevels; level++) {
        VkImageResolve region = {};
        region.srcSubresource = {barrierAspect(src->desc.flags, src->desc.format), level, 0, 1};
        region.dstSubresource = {barrierAspect(dst->desc.flags, dst->desc.format), level, 0, 1};
        region.dstOffset = {static_cast<int32_t>(dstX), static_cast<int32_t>(dstY), 0};
        if (srcRect != nullptr) {
            // Right and bottom are exclusive: a rectangle from (16, 0) to (48, 32) resolves 32 by
            // 32 texels, written at (dstX, dstY). The edges must not be inverted, because the
            // differences are cast to unsigned without clamping.
            region.srcOffset = {srcRect->left, srcRect->top, 0};
            region.extent = {static_cast<uint32_t>(srcRect->right - srcRect->left),
                             static_cast<uint32_t>(srcRect->bottom - srcRect->top), dst->desc.depth};
        } else {
            region.extent = {dst->desc.width, dst->desc.height, dst->desc.depth};
        }
        regions.push_back(region);
    }
    vkCmdResolveImage(vk, src->vk, toVkImageLayout(src->textureLayout), dst->vk, toVkImageLayout(dst->textureLayout),
                      static_cast<uint32_t>(regions.size()), regions.data());
}

// Vulkan requires a query to be reset before it is written again, so this must be recorded ahead
// of writeTimestamp for the same indices.
void VulkanCommandList::resetQueryPool(const RenderQueryPool* queryPool, uint32_t queryFirstIndex,
                                       uint32_t queryCount) {
    const auto* pool = static_cast<const VulkanQueryPool*>(queryPool);
    if (!recording() || pool == nullptr || pool->vk == VK_NULL_HANDLE) return;
    vkCmdResetQueryPool(vk, pool->vk, queryFirstIndex, queryCount);
}

void VulkanCommandList::writeTimestamp(const RenderQueryPool* queryPool, uint32_t queryIndex) {
    const auto* pool = static_cast<const VulkanQueryPool*>(queryPool);
    if (!recording() || pool == nullptr || pool->vk == VK_NULL_HANDLE) return;
    // The bottom-of-pipe stage makes the GPU write the time once the commands recorded before it
    // have completed, so the difference between two timestamps covers the work between them.
    vkCmdWriteTimestamp(vk, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, pool->vk, queryIndex);
}

}  // namespace tarnel
