// The command list: barriers as resource-state transitions, descriptor sets as root tables and
// programmable sample positions around draws, clears, barriers and copies.
#pragma once

#include "rhi/d3d12/d3d12_descriptors.h"
#include "rhi/d3d12/d3d12_pipelines.h"
#include "rhi/d3d12/d3d12_queue.h"

namespace tarnel {

// Records draws, dispatches, ray dispatches, clears, barriers and copies onto one native D3D12
// list. Beside the native interfaces it remembers what is currently bound, such as layouts,
// pipeline, topology and stencil reference. That memory describes a single recording, because
// resetting a D3D12 list returns its native state to defaults, so a new binding field also needs
// its start-of-recording value.
class D3D12CommandList : public RenderCommandList {
public:
    ID3D12GraphicsCommandList *d3d = nullptr;
    // This interface level is where D3D12 adds SetSamplePositions and ResolveSubresourceRegion.
    ID3D12GraphicsCommandList1 *d3d1 = nullptr;
    // This interface level is where D3D12 adds DispatchRays and the acceleration structure builds.
    ID3D12GraphicsCommandList4 *d3d4 = nullptr;
    // D3D12 allows an allocator to be reset only after the GPU has finished the lists recorded
    // from it.
    ID3D12CommandAllocator *commandAllocator = nullptr;
    D3D12CommandQueue *queue = nullptr;
    // A plain pointer: once the framebuffer is destroyed its descriptor slots return to the heaps,
    // so handles read through it go stale.
    const D3D12Framebuffer *targetFramebuffer = nullptr;
    // D3D12 keeps separate compute and graphics root signatures on a list, so binding one layout
    // leaves the other in place.
    const D3D12PipelineLayout *activeComputePipelineLayout = nullptr;
    const D3D12PipelineLayout *activeGraphicsPipelineLayout = nullptr;
    const D3D12GraphicsPipeline *activeGraphicsPipeline = nullptr;
    // Dispatches and ray dispatches need a pipeline that was made.
    bool computePipelineSet = false;
    bool raytracingPipelineSet = false;
    // Undefined topology and a stencil reference of 0 are also what D3D12 gives a freshly reset
    // list, so the remembered and native values start out equal.
    D3D12_PRIMITIVE_TOPOLOGY activeTopology = D3D_PRIMITIVE_TOPOLOGY_UNDEFINED;
    uint32_t activeStencilRef = 0;
    bool descriptorHeapsSet = false;
    bool samplePositionsSet = false;
    bool samplePositionsApplied = false;
    // Between begin and end of a list that was made whole.
    bool open = false;

    explicit D3D12CommandList(D3D12CommandQueue *queue);
    ~D3D12CommandList() override;
    void begin() override;
    void end() override;
    void barriers(uint32_t stages, const RenderBufferBarrier *bufferBarriers, uint32_t bufferBarriersCount,
                  const RenderTextureBarrier *textureBarriers, uint32_t textureBarriersCount) override;
    void dispatch(uint32_t threadGroupCountX, uint32_t threadGroupCountY, uint32_t threadGroupCountZ) override;
    void traceRays(uint32_t width, uint32_t height, uint32_t depth, RenderBufferReference shaderBindingTable,
                   const RenderShaderBindingGroupsInfo &shaderBindingGroupsInfo) override;
    void drawInstanced(uint32_t vertexCountPerInstance, uint32_t instanceCount, uint32_t startVertexLocation,
                       uint32_t startInstanceLocation) override;
    void drawIndexedInstanced(uint32_t indexCountPerInstance, uint32_t instanceCount, uint32_t startIndexLocation,
                              int32_t baseVertexLocation, uint32_t startInstanceLocation) override;
    // The signature does not tell the kind of pipeline, so it has to be found from the object
    // itself.
    void setPipeline(const RenderPipeline *pipeline) override;
    // Changing the root signature in D3D12 invalidates its root arguments, so descriptor sets and
    // push constants have to follow the layout.
    void setComputePipelineLayout(const RenderPipelineLayout *pipelineLayout) override;
    void setComputePushConstants(uint32_t rangeIndex, const void *data, uint32_t offset, uint32_t size) override;
    // A root table points at the set's heap slots instead of copying them, so the set must live
    // until the GPU has finished the list.
    void setComputeDescriptorSet(RenderDescriptorSet *descriptorSet, uint32_t setIndex) override;
    void setGraphicsPipelineLayout(const RenderPipelineLayout *pipelineLayout) override;
    void setGraphicsPushConstants(uint32_t rangeIndex, const void *data, uint32_t offset, uint32_t size) override;
    void setGraphicsDescriptorSet(RenderDescriptorSet *descriptorSet, uint32_t setIndex) override;
    void setGraphicsRootDescriptor(RenderBufferReference bufferReference, uint32_t rootDescriptorIndex) override;
    // D3D12 ray dispatches read the compute root signature, so ray tracing and compute bindings
    // share the same root arguments.
    void setRaytracingPipelineLayout(const RenderPipelineLayout *pipelineLayout) override;
    void setRaytracingPushConstants(uint32_t rangeIndex, const void *data, uint32_t offset, uint32_t size) override;
    void setRaytracingDescriptorSet(RenderDescriptorSet *descriptorSet, uint32_t setIndex) override;
    void setIndexBuffer(const RenderIndexBufferView *view) override;
    // The input slots are needed here because a D3D12 vertex buffer view carries the stride.
    void setVertexBuffers(uint32_t startSlot, const RenderVertexBufferView *views, uint32_t viewCount,
                          const RenderInputSlot *inputSlots) override;
    void setViewports(const RenderViewport *viewports, uint32_t count) override;
    void setScissors(const RenderRect *scissorRects, uint32_t count) override;
    void setFramebuffer(const RenderFramebuffer *framebuffer) override;
    // Does nothing, so the values passed are dropped and a caller cannot vary depth bias between
    // draws here.
    void setDepthBias(float, float, float) override {}
    void clearColor(uint32_t attachmentIndex, RenderColor colorValue, const RenderRect *clearRects,
                    uint32_t clearRectsCount) override;
    void clearDepthStencil(bool clearDepth, bool clearStencil, float depthValue, uint32_t stencilValue,
                           const RenderRect *clearRects, uint32_t clearRectsCount) override;
    void copyBufferRegion(RenderBufferReference dstBuffer, RenderBufferReference srcBuffer, uint64_t size) override;
    void copyTextureRegion(const RenderTextureCopyLocation &dstLocation, const RenderTextureCopyLocation &srcLocation,
                           uint32_t dstX, uint32_t dstY, uint32_t dstZ, const RenderBox *srcBox) override;
    void copyBuffer(const RenderBuffer *dstBuffer, const RenderBuffer *srcBuffer) override;
    void copyTexture(const RenderTexture *dstTexture, const RenderTexture *srcTexture) override;
    void resolveTexture(const RenderTexture *dstTexture, const RenderTexture *srcTexture) override;
    void resolveTextureRegion(const RenderTexture *dstTexture, uint32_t dstX, uint32_t dstY,
                              const RenderTexture *srcTexture, const RenderRect *srcRect,
                              RenderResolveMode resolveMode) override;
    // D3D12 writes the scratch memory during the build, so reusing it for another build needs a
    // UAV barrier in between.
    void buildBottomLevelAS(const RenderAccelerationStructure *dstAccelerationStructure,
                            RenderBufferReference scratchBuffer,
                            const RenderBottomLevelASBuildInfo &buildInfo) override;
    void buildTopLevelAS(const RenderAccelerationStructure *dstAccelerationStructure,
                         RenderBufferReference scratchBuffer, RenderBufferReference instancesBuffer,
                         const RenderTopLevelASBuildInfo &buildInfo) override;
    void discardTexture(const RenderTexture *texture) override;
    // Empty because D3D12 query heaps need no reset before their queries are written again.
    void resetQueryPool(const RenderQueryPool *, uint32_t, uint32_t) override {}
    void writeTimestamp(const RenderQueryPool *queryPool, uint32_t queryIndex) override;

    // Binds the device's shader-visible view and sampler heaps, once per recording; false when
    // the list is not recording or the device has no such heaps.
    bool setDescriptorHeaps();

private:
    bool copyQueue() const;
    // One path for both bind points: the compute flag tells which of the two root signatures the
    // table belongs to.
    void setDescriptorSet(const D3D12PipelineLayout *layout, D3D12DescriptorSet *set, uint32_t setIndex,
                          bool compute);
    void setPushConstants(const D3D12PipelineLayout *layout, uint32_t rangeIndex, const void *data, uint32_t offset,
                          uint32_t size, bool compute);
    // Takes the texture because depth contents depend on the sample positions they were rendered
    // with, and D3D12 wants the same ones in force when that depth is transitioned.
    void setSamplePositions(const D3D12Texture *texture);
    void resetSamplePositions();
    void checkFramebufferSamplePositions();
    void checkTopology();
    void checkStencilRef();
};

} // namespace tarnel
