// The abstract render interface. Back ends derive one class from each interface below; objects are
// returned uniquely owned, and a child must be destroyed before the object that made it.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "rhi/render_types.h"

namespace tarnel {

// The default index of 0 is also a valid-looking first index, so a default object cannot serve as
// a "not found" mark.
struct RenderPipelineProgram {
    uint32_t programIndex = 0;
};

// A default range is empty, which is not the same as passing no range: to Direct3D 12 a null read
// range means the whole subresource may be read, while an empty one means that nothing will be.
struct RenderRange {
    uint64_t begin = 0;
    uint64_t end = 0;
};

class RenderShader {
public:
    // The virtual destructor is what lets a std::unique_ptr to this base destroy the back end's
    // object. The classes with no other member are plain handles: callers hold them and hand them
    // back to the interface that needs them.
    virtual ~RenderShader() = default;
};

class RenderPipelineLayout {
public:
    virtual ~RenderPipelineLayout() = default;
};

class RenderSampler {
public:
    virtual ~RenderSampler() = default;
};

class RenderTextureView {
public:
    virtual ~RenderTextureView() = default;
};

class RenderBufferFormattedView {
public:
    virtual ~RenderBufferFormattedView() = default;
};

class RenderAccelerationStructure {
public:
    virtual ~RenderAccelerationStructure() = default;
};

// Lets the CPU learn that submitted work is done: executeCommandLists takes it as the fence to
// signal, and waitForCommandFence waits for it.
class RenderCommandFence {
public:
    virtual ~RenderCommandFence() = default;
};

// Orders GPU work between submissions, image acquisition and presentation. Nothing in this
// interface makes the CPU wait on one; that is the fence's part.
class RenderCommandSemaphore {
public:
    virtual ~RenderCommandSemaphore() = default;
};

class RenderPipeline {
public:
    virtual ~RenderPipeline() = default;
    // Const, unlike the setName of buffers and textures, so a pipeline can be named through a
    // const pointer.
    virtual void setName(const std::string& name) const = 0;
    virtual RenderPipelineProgram getProgram(const std::string& name) const = 0;
};

class RenderBuffer {
public:
    virtual ~RenderBuffer() = default;
    // The returned pointer is for use up to the matching unmap. Data that the GPU writes is ready
    // to read only after the submission that writes it has finished.
    virtual void* map(uint32_t subresource = 0, const RenderRange* readRange = nullptr) = 0;
    virtual void unmap(uint32_t subresource = 0, const RenderRange* writtenRange = nullptr) = 0;
    virtual std::unique_ptr<RenderBufferFormattedView> createBufferFormattedView(RenderFormat format) = 0;
    virtual void setName(const std::string& name) = 0;
    virtual uint64_t getDeviceAddress() const = 0;
};

class RenderTexture {
public:
    virtual ~RenderTexture() = default;
    virtual std::unique_ptr<RenderTextureView> createTextureView(const RenderTextureViewDesc& desc) = 0;
    virtual void setName(const std::string& name) = 0;
};

// Descriptors are addressed by their flat index in the set, the number that the add calls of
// DescriptorSetBuilder return, and not by shader binding. With 2 descriptors at binding 5 followed
// by 1 at binding 9, the one at binding 9 has index 2.
class RenderDescriptorSet {
public:
    virtual ~RenderDescriptorSet() = default;
    virtual void setBuffer(uint32_t descriptorIndex, const RenderBuffer* buffer, uint64_t bufferSize = 0,
                           const RenderBufferStructuredView* bufferStructuredView = nullptr,
                           const RenderBufferFormattedView* bufferFormattedView = nullptr) = 0;
    virtual void setTexture(uint32_t descriptorIndex, const RenderTexture* texture, RenderTextureLayout textureLayout,
                            const RenderTextureView* textureView = nullptr) = 0;
    virtual void setSampler(uint32_t descriptorIndex, const RenderSampler* sampler) = 0;
    virtual void setAccelerationStructure(uint32_t descriptorIndex,
                                          const RenderAccelerationStructure* accelerationStructure) = 0;
};

class RenderFramebuffer {
public:
    virtual ~RenderFramebuffer() = default;
    virtual uint32_t getWidth() const = 0;
    virtual uint32_t getHeight() const = 0;
};

// Takes the same descriptions as the device's own createBuffer and createTexture. What it makes
// are children of the pool, so they have to be destroyed before it.
class RenderPool {
public:
    virtual ~RenderPool() = default;
    virtual std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc& desc) = 0;
    virtual std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc& desc) = 0;
};

// Timestamps are written by the GPU through resetQueryPool and writeTimestamp on a command list.
// The CPU then calls queryResults() before it reads the array from getResults(), and only after
// the list has finished, since the values do not exist earlier.
class RenderQueryPool {
public:
    virtual ~RenderQueryPool() = default;
    virtual void queryResults() = 0;
    virtual const uint64_t* getResults() const = 0;
    virtual uint32_t getCount() const = 0;
};

// A frame acquires an index, gets the texture at that index, renders to it, brings it to the
// PRESENT layout and presents the same index.
class RenderSwapChain {
public:
    virtual ~RenderSwapChain() = default;
    virtual bool present(uint32_t textureIndex, RenderCommandSemaphore** waitSemaphores,
                         uint32_t waitSemaphoreCount) = 0;
    virtual void wait() = 0;
    // Framebuffers made over the old images have to be made again afterwards, and the GPU must be
    // done with those images first.
    virtual bool resize() = 0;
    virtual bool needsResize() const = 0;
    virtual void setVsyncEnabled(bool vsyncEnabled) = 0;
    virtual bool isVsyncEnabled() const = 0;
    virtual uint32_t getWidth() const = 0;
    virtual uint32_t getHeight() const = 0;
    // The swap chain keeps ownership, so the pointer must not be deleted. Callers check it for
    // null.
    virtual RenderTexture* getTexture(uint32_t textureIndex) = 0;
    virtual uint32_t getTextureCount() const = 0;
    // The index is meant to be used only when this returns true. The semaphore may be null when no
    // GPU wait on the acquisition is wanted.
    virtual bool acquireTexture(RenderCommandSemaphore* signalSemaphore, uint32_t* textureIndex) = 0;
    virtual RenderWindow getWindow() const = 0;
    virtual bool isEmpty() const = 0;
    virtual uint32_t getRefreshRate() const = 0;
};

// Records commands between begin() and end(); they run only once the list is given to a queue.
// Objects named by the commands must live until that run has finished. Textures do not change
// layout by themselves: the caller records a barrier before each new kind of use, such as
// COLOR_WRITE for a clear and COPY_SOURCE for a read.
class RenderCommandList {
public:
    virtual ~RenderCommandList() = default;
    virtual void begin() = 0;
    virtual void end() = 0;
    // The two arrays are independent: a caller with texture barriers only passes null and 0 for
    // the buffers.
    virtual void barriers(uint32_t stages, const RenderBufferBarrier* bufferBarriers, uint32_t bufferBarriersCount,
                          const RenderTextureBarrier* textureBarriers, uint32_t textureBarriersCount) = 0;
    // Counts thread groups, not threads: a shader with 8 x 8 threads per group covers 1920 x 1080
    // pixels with 240 x 135 groups.
    virtual void dispatch(uint32_t threadGroupCountX, uint32_t threadGroupCountY, uint32_t threadGroupCountZ) = 0;
    virtual void traceRays(uint32_t width, uint32_t height, uint32_t depth, RenderBufferReference shaderBindingTable,
                           const RenderShaderBindingGroupsInfo& shaderBindingGroupsInfo) = 0;
    virtual void drawInstanced(uint32_t vertexCountPerInstance, uint32_t instanceCount, uint32_t startVertexLocation,
                               uint32_t startInstanceLocation) = 0;
    // The signed base is added to each index before the vertex is fetched: index 5 with a base of
    // 100 reads vertex 105.
    virtual void drawIndexedInstanced(uint32_t indexCountPerInstance, uint32_t instanceCount,
                                      uint32_t startIndexLocation, int32_t baseVertexLocation,
                                      uint32_t startInstanceLocation) = 0;
    virtual void setPipeline(const RenderPipeline* pipeline) = 0;
    // Comes before the push constants and descriptor sets of the same kind of work: in Direct3D 12
    // changing the root signature makes the root arguments set earlier invalid. The graphics and
    // compute bindings are separate, so each needs its own calls.
    virtual void setComputePipelineLayout(const RenderPipelineLayout* pipelineLayout) = 0;
    // `rangeIndex` is the position of the range in the pipeline layout, as returned by
    // add_push_constant.
    virtual void setComputePushConstants(uint32_t rangeIndex, const void* data, uint32_t offset = 0,
                                         uint32_t size = 0) = 0;
    // `setIndex` is the position of the set in the pipeline layout, as returned by
    // add_descriptor_set.
    virtual void setComputeDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) = 0;
    virtual void setGraphicsPipelineLayout(const RenderPipelineLayout* pipelineLayout) = 0;
    virtual void setGraphicsPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset = 0,
                                          uint32_t size = 0) = 0;
    virtual void setGraphicsDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) = 0;
    virtual void setGraphicsRootDescriptor(RenderBufferReference bufferReference, uint32_t rootDescriptorIndex) = 0;
    virtual void setRaytracingPipelineLayout(const RenderPipelineLayout* pipelineLayout) = 0;
    virtual void setRaytracingPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset = 0,
                                            uint32_t size = 0) = 0;
    virtual void setRaytracingDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) = 0;
    virtual void setIndexBuffer(const RenderIndexBufferView* view) = 0;
    virtual void setVertexBuffers(uint32_t startSlot, const RenderVertexBufferView* views, uint32_t viewCount,
                                  const RenderInputSlot* inputSlots) = 0;
    virtual void setViewports(const RenderViewport* viewports, uint32_t count) = 0;
    virtual void setScissors(const RenderRect* scissorRects, uint32_t count) = 0;
    virtual void setFramebuffer(const RenderFramebuffer* framebuffer) = 0;
    virtual void setDepthBias(float depthBias, float depthBiasClamp, float slopeScaledDepthBias) = 0;
    // `attachmentIndex` counts the color attachments of the framebuffer in use, so setFramebuffer
    // comes first. Without rectangles the whole attachment is cleared.
    virtual void clearColor(uint32_t attachmentIndex, RenderColor colorValue, const RenderRect* clearRects = nullptr,
                            uint32_t clearRectsCount = 0) = 0;
    // The two flags choose depth and stencil separately, so one can be cleared while the other
    // keeps its contents.
    virtual void clearDepthStencil(bool clearDepth, bool clearStencil, float depthValue, uint32_t stencilValue,
                                   const RenderRect* clearRects = nullptr, uint32_t clearRectsCount = 0) = 0;
    // The destination comes before the source here and in the other copy and resolve calls;
    // swapped arguments of the same type still compile.
    virtual void copyBufferRegion(RenderBufferReference dstBuffer, RenderBufferReference srcBuffer,
                                  uint64_t size) = 0;
    // Either side can be a texture subresource or a placed footprint in a buffer, which is how
    // pixels are uploaded and read back. A null box copies the whole source.
    virtual void copyTextureRegion(const RenderTextureCopyLocation& dstLocation,
                                   const RenderTextureCopyLocation& srcLocation, uint32_t dstX = 0,
                                   uint32_t dstY = 0, uint32_t dstZ = 0, const RenderBox* srcBox = nullptr) = 0;
    virtual void copyBuffer(const RenderBuffer* dstBuffer, const RenderBuffer* srcBuffer) = 0;
    virtual void copyTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) = 0;
    virtual void resolveTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) = 0;
    virtual void resolveTextureRegion(const RenderTexture* dstTexture, uint32_t dstX, uint32_t dstY,
                                      const RenderTexture* srcTexture, const RenderRect* srcRect,
                                      RenderResolveMode resolveMode) = 0;
    // `buildInfo` is filled beforehand by the device's setBottomLevelASBuildInfo. A top-level
    // build that refers to this structure needs a barrier after this one, since it reads the
    // result.
    virtual void buildBottomLevelAS(const RenderAccelerationStructure* dstAccelerationStructure,
                                    RenderBufferReference scratchBuffer,
                                    const RenderBottomLevelASBuildInfo& buildInfo) = 0;
    // Reads the instances from a GPU buffer, so they must be written there before the list runs.
    virtual void buildTopLevelAS(const RenderAccelerationStructure* dstAccelerationStructure,
                                 RenderBufferReference scratchBuffer, RenderBufferReference instancesBuffer,
                                 const RenderTopLevelASBuildInfo& buildInfo) = 0;
    // The contents are undefined afterwards, so the texture has to be cleared or fully written
    // before it is read.
    virtual void discardTexture(const RenderTexture* texture) = 0;
    virtual void resetQueryPool(const RenderQueryPool* queryPool, uint32_t queryFirstIndex, uint32_t queryCount) = 0;
    virtual void writeTimestamp(const RenderQueryPool* queryPool, uint32_t queryIndex) = 0;
};

class RenderCommandQueue {
public:
    virtual ~RenderCommandQueue() = default;
    virtual std::unique_ptr<RenderCommandList> createCommandList() = 0;
    virtual std::unique_ptr<RenderSwapChain> createSwapChain(const RenderSwapChainDesc& desc) = 0;
    // The fence is signaled after the lists have run, so their resources can be released or reused
    // once it has been waited for. Each array comes with its count; null with 0 stands for none.
    virtual void executeCommandLists(const RenderCommandList* const* commandLists, uint32_t commandListCount,
                                     RenderCommandSemaphore* const* waitSemaphores, uint32_t waitSemaphoreCount,
                                     RenderCommandSemaphore* const* signalSemaphores, uint32_t signalSemaphoreCount,
                                     RenderCommandFence* signalFence) = 0;
    virtual void waitForCommandFence(RenderCommandFence* fence) = 0;

    // Submits one list with no semaphores.
    void executeCommandLists(const RenderCommandList* commandList, RenderCommandFence* signalFence = nullptr) {
        // A null list becomes a null array with a count of 0, so the fence is still passed on.
        // Otherwise the address of the parameter serves as an array of one, valid only during this
        // call. A back end that overrides the virtual overload hides this one by name lookup, so
        // call it through the base class.
        executeCommandLists(commandList != nullptr ? &commandList : nullptr, commandList != nullptr ? 1 : 0, nullptr,
                            0, nullptr, 0, signalFence);
    }
};

// Makes the other objects and fills the build descriptions that the command list consumes.
class RenderDevice {
public:
    virtual ~RenderDevice() = default;
    virtual std::unique_ptr<RenderDescriptorSet> createDescriptorSet(const RenderDescriptorSetDesc& desc) = 0;
    virtual std::unique_ptr<RenderShader> createShader(const void* data, uint64_t size, const char* entryPointName,
                                                       RenderShaderFormat format) = 0;
    virtual std::unique_ptr<RenderSampler> createSampler(const RenderSamplerDesc& desc) = 0;
    virtual std::unique_ptr<RenderPipeline> createComputePipeline(const RenderComputePipelineDesc& desc) = 0;
    virtual std::unique_ptr<RenderPipeline> createGraphicsPipeline(const RenderGraphicsPipelineDesc& desc) = 0;
    virtual std::unique_ptr<RenderPipeline> createRaytracingPipeline(const RenderRaytracingPipelineDesc& desc,
                                                                     const RenderPipeline* previousPipeline) = 0;
    virtual std::unique_ptr<RenderCommandQueue> createCommandQueue(RenderCommandListType type) = 0;
    virtual std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc& desc) = 0;
    virtual std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc& desc) = 0;
    virtual std::unique_ptr<RenderAccelerationStructure> createAccelerationStructure(
        const RenderAccelerationStructureDesc& desc) = 0;
    virtual std::unique_ptr<RenderPool> createPool(const RenderPoolDesc& desc) = 0;
    virtual std::unique_ptr<RenderPipelineLayout> createPipelineLayout(const RenderPipelineLayoutDesc& desc) = 0;
    virtual std::unique_ptr<RenderCommandFence> createCommandFence() = 0;
    virtual std::unique_ptr<RenderCommandSemaphore> createCommandSemaphore() = 0;
    virtual std::unique_ptr<RenderFramebuffer> createFramebuffer(const RenderFramebufferDesc& desc) = 0;
    virtual std::unique_ptr<RenderQueryPool> createQueryPool(uint32_t queryCount) = 0;
    // Fills `buildInfo` for a later buildBottomLevelAS. The defaults favor a quick build, which
    // suits geometry rebuilt often; for geometry built once and traced many times, pass false and
    // true.
    virtual void setBottomLevelASBuildInfo(RenderBottomLevelASBuildInfo& buildInfo,
                                           const RenderBottomLevelASMesh* meshes, uint32_t meshCount,
                                           bool preferFastBuild = true, bool preferFastTrace = false) = 0;
    virtual void setTopLevelASBuildInfo(RenderTopLevelASBuildInfo& buildInfo,
                                        const RenderTopLevelASInstance* instances, uint32_t instanceCount,
                                        bool preferFastBuild = true, bool preferFastTrace = false) = 0;
    // The table belongs to the pipeline given here, because shader identifiers come from a
    // pipeline; another pipeline needs a table of its own.
    virtual void setShaderBindingTableInfo(RenderShaderBindingTableInfo& tableInfo,
                                           const RenderShaderBindingGroups& groups, const RenderPipeline* pipeline,
                                           RenderDescriptorSet** descriptorSets, uint32_t descriptorSetCount) = 0;
    virtual const RenderDeviceCapabilities& getCapabilities() const = 0;
    virtual const RenderDeviceDescription& getDescription() const = 0;
    virtual uint32_t getSampleCountsSupported(RenderFormat format) const = 0;
};

class RenderInterface {
public:
    virtual ~RenderInterface() = default;
    // Can return null, so check the result before use; the Direct3D 12 test support does so and
    // tries again with a lower requirement.
    virtual std::unique_ptr<RenderDevice> createDevice(const std::string& preferredDeviceName = std::string()) = 0;
    virtual const std::vector<std::string>& getDeviceNames() const = 0;
    virtual const RenderInterfaceCapabilities& getCapabilities() const = 0;
};

// Gathers the ranges of a descriptor set. Descriptor indices run over all ranges in order; the
// builder must outlive every use of the description it fills.
class DescriptorSetBuilder {
public:
    // Starts afresh, so one builder can serve several sets in turn. It also drops the arrays that
    // an earlier description points to, so that description must no longer be in use.
    void begin();
    uint32_t add_range(RenderDescriptorRangeType type, uint32_t binding, uint32_t count);
    uint32_t add_immutable_sampler(uint32_t binding, const RenderSampler* const* samplers, uint32_t count);
    // Passing the address of the parameter is fine because the array form copies the pointer
    // before it returns.
    uint32_t add_immutable_sampler(uint32_t binding, const RenderSampler* sampler) {
        return add_immutable_sampler(binding, &sampler, 1);
    }
    // The boundless flag concerns the last range only, so the range without a fixed size has to be
    // added after all others.
    void end(bool lastRangeIsBoundless = false, uint32_t boundlessRangeSize = 0);

    // Complete only after end(). A copy of the description still points at this builder's arrays.
    const RenderDescriptorSetDesc& desc() const { return desc_; }
    bool is_open() const { return open_; }

private:
    // Can move its elements on each addition, which is why its address is taken only in end().
    std::vector<RenderDescriptorRange> ranges_;
    // One array per immutable-sampler call. A range stores the array's address at once, so earlier
    // arrays must stay put while more are added; a list does not move its elements.
    std::list<std::vector<const RenderSampler*>> samplerArrays_;
    // Holds raw pointers into the members above, so a copied builder would have a description that
    // points at the original's arrays until its own end() runs.
    RenderDescriptorSetDesc desc_;
    bool open_ = false;
    // The sum of the counts of the ranges added so far, and so the first index of the next range.
    uint32_t nextIndex_ = 0;
};

// Gathers push-constant ranges and descriptor sets of a pipeline layout; the sets' ranges and
// immutable-sampler arrays are copied, so the set builders may go away before this one.
class PipelineLayoutBuilder {
public:
    void begin(bool isLocal = false, bool allowInputLayout = false);
    uint32_t add_push_constant(const RenderPushConstantRange& range);
    // Sets the third field of the range to 0; use the struct overload for another value.
    uint32_t add_push_constant(uint32_t binding, uint32_t set, uint32_t size, uint32_t stageFlags) {
        return add_push_constant(RenderPushConstantRange{binding, set, 0, size, stageFlags});
    }
    uint32_t add_descriptor_set(const RenderDescriptorSetDesc& desc);
    // The set builder must have been ended first, since its description does not list the ranges
    // until then.
    uint32_t add_descriptor_set(const DescriptorSetBuilder& builder) { return add_descriptor_set(builder.desc()); }
    // Comes after the last addition: it stores pointers into the vectors, and a later addition can
    // move them, which calls for another end().
    void end();

    const RenderPipelineLayoutDesc& desc() const { return desc_; }

private:
    std::vector<RenderPushConstantRange> pushConstantRanges_;
    std::vector<RenderDescriptorSetDesc> setDescs_;
    // Runs parallel to `setDescs_`, with one vector per set in the same order; end() relies on
    // this to pair them.
    std::list<std::vector<RenderDescriptorRange>> setRanges_;
    std::list<std::vector<const RenderSampler*>> samplerArrays_;
    RenderPipelineLayoutDesc desc_;
};

}  // namespace tarnel
