// A render device that records what is asked of it, for the CPU-side tests of the frame pipeline.
// Buffers are plain byte vectors; command lists record copies and barriers and draw nothing.
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include "rhi/render_interface.h"

namespace Zaph::test {

// Holds only the requested format, so a test can cast a view back and check which format it was
// created with.
struct FakeBufferView : tarnel::RenderBufferFormattedView {
    tarnel::RenderFormat format;
    explicit FakeBufferView(tarnel::RenderFormat f) : format(f) {}
};

// Keeps its contents in ordinary memory, so a test can read what was written through map() without
// a GPU. Recorded copies never change these bytes.
struct FakeBuffer : tarnel::RenderBuffer {
    tarnel::RenderBufferDesc desc;
    std::vector<uint8_t> bytes;
    // The range given to the latest unmap() that had one; an unmap() with null leaves the older
    // range here.
    tarnel::RenderRange lastWritten;
    // Counts calls to map(), not open mappings: unmap() does not lower it.
    int mapCount = 0;

    // The vector is sized once and starts as zeros. Since it is not resized here, pointers handed
    // out by map() stay valid for the life of the buffer.
    explicit FakeBuffer(const tarnel::RenderBufferDesc &d) : desc(d), bytes(d.size) {}
    // The subresource and the read range are ignored: the pointer is to the start of the buffer,
    // so the caller adds its own offset.
    void *map(uint32_t, const tarnel::RenderRange *) override {
        mapCount++;
        return bytes.data();
    }
    void unmap(uint32_t, const tarnel::RenderRange *written) override {
        if (written != nullptr) {
            lastWritten = *written;
        }
    }
    std::unique_ptr<tarnel::RenderBufferFormattedView> createBufferFormattedView(tarnel::RenderFormat f) override {
        return std::make_unique<FakeBufferView>(f);
    }
    void setName(const std::string &) override {}
    uint64_t getDeviceAddress() const override { return 0; }
};

struct FakeTexture : tarnel::RenderTexture {
    tarnel::RenderTextureDesc desc;
    std::string name;
    // The description is copied, but its clear value is a pointer to something the caller owns,
    // perhaps a local that is gone by the time a test reads desc. Clearing it keeps the copy from
    // dangling.
    explicit FakeTexture(const tarnel::RenderTextureDesc &d) : desc(d) { desc.optimizedClearValue = nullptr; }
    std::unique_ptr<tarnel::RenderTextureView> createTextureView(const tarnel::RenderTextureViewDesc &) override {
        // An empty local type is enough, since callers hold the view only through its base class.
        struct View : tarnel::RenderTextureView {};
        return std::make_unique<View>();
    }
    void setName(const std::string &n) override { name = n; }
};

// Turns buffer region copies and barriers into plain records that tests compare in call order. The
// other commands have empty bodies and leave no trace, so a test cannot tell from this list
// whether they were called.
struct FakeList : tarnel::RenderCommandList {
    // The pointers do not own the buffers; they can be compared with the expected buffers, but
    // must not be followed after a buffer is freed.
    struct Copy {
        tarnel::RenderBuffer *dst;
        uint64_t dstOffset;
        tarnel::RenderBuffer *src;
        uint64_t srcOffset;
        uint64_t size;
    };
    // One record for each barriers() call, so a test can tell one batched call from several single
    // ones. Of the buffer barriers only the access bits are kept, not which buffer they were for.
    struct BarrierCall {
        uint32_t stages;
        std::vector<uint32_t> access;
        std::vector<tarnel::RenderTextureBarrier> textures;
    };
    std::vector<Copy> copies;
    std::vector<BarrierCall> barrierCalls;
    int begins = 0, ends = 0;

    // Starts a new stretch of recording; begins and ends keep counting across it.
    void clear() {
        copies.clear();
        barrierCalls.clear();
    }

    void begin() override { begins++; }
    void end() override { ends++; }
    void barriers(uint32_t stages, const tarnel::RenderBufferBarrier *b, uint32_t bc,
                  const tarnel::RenderTextureBarrier *t, uint32_t tc) override {
        // The arrays belong to the caller and may be temporaries, so their elements are copied.
        // Two buffer barriers and one texture barrier give one record with two access values and
        // one texture; a call with both counts at zero still adds an empty record.
        BarrierCall call{stages, {}, {}};
        for (uint32_t i = 0; i < bc; i++) {
            call.access.push_back(b[i].accessBits);
        }
        for (uint32_t i = 0; i < tc; i++) {
            call.textures.push_back(t[i]);
        }
        barrierCalls.push_back(call);
    }
    void dispatch(uint32_t, uint32_t, uint32_t) override {}
    void traceRays(uint32_t, uint32_t, uint32_t, tarnel::RenderBufferReference,
                   const tarnel::RenderShaderBindingGroupsInfo &) override {}
    void drawInstanced(uint32_t, uint32_t, uint32_t, uint32_t) override {}
    void drawIndexedInstanced(uint32_t, uint32_t, uint32_t, int32_t, uint32_t) override {}
    void setPipeline(const tarnel::RenderPipeline *) override {}
    void setComputePipelineLayout(const tarnel::RenderPipelineLayout *) override {}
    void setComputePushConstants(uint32_t, const void *, uint32_t, uint32_t) override {}
    void setComputeDescriptorSet(tarnel::RenderDescriptorSet *, uint32_t) override {}
    void setGraphicsPipelineLayout(const tarnel::RenderPipelineLayout *) override {}
    void setGraphicsPushConstants(uint32_t, const void *, uint32_t, uint32_t) override {}
    void setGraphicsDescriptorSet(tarnel::RenderDescriptorSet *, uint32_t) override {}
    void setGraphicsRootDescriptor(tarnel::RenderBufferReference, uint32_t) override {}
    void setRaytracingPipelineLayout(const tarnel::RenderPipelineLayout *) override {}
    void setRaytracingPushConstants(uint32_t, const void *, uint32_t, uint32_t) override {}
    void setRaytracingDescriptorSet(tarnel::RenderDescriptorSet *, uint32_t) override {}
    void setIndexBuffer(const tarnel::RenderIndexBufferView *) override {}
    void setVertexBuffers(uint32_t, const tarnel::RenderVertexBufferView *, uint32_t,
                          const tarnel::RenderInputSlot *) override {}
    void setViewports(const tarnel::RenderViewport *, uint32_t) override {}
    void setScissors(const tarnel::RenderRect *, uint32_t) override {}
    void setFramebuffer(const tarnel::RenderFramebuffer *) override {}
    void setDepthBias(float, float, float) override {}
    void clearColor(uint32_t, tarnel::RenderColor, const tarnel::RenderRect *, uint32_t) override {}
    void clearDepthStencil(bool, bool, float, uint32_t, const tarnel::RenderRect *, uint32_t) override {}
    void copyBufferRegion(tarnel::RenderBufferReference dst, tarnel::RenderBufferReference src,
                          uint64_t size) override {
        // Only the request is stored. The destination's bytes stay as they were, so tests check
        // offsets and sizes here and contents in the source buffer.
        copies.push_back({dst.ref, dst.offset, src.ref, src.offset, size});
    }
    void copyTextureRegion(const tarnel::RenderTextureCopyLocation &, const tarnel::RenderTextureCopyLocation &,
                           uint32_t, uint32_t, uint32_t, const tarnel::RenderBox *) override {}
    // Whole-buffer copies are not recorded; only copyBufferRegion adds to copies.
    void copyBuffer(const tarnel::RenderBuffer *, const tarnel::RenderBuffer *) override {}
    void copyTexture(const tarnel::RenderTexture *, const tarnel::RenderTexture *) override {}
    void resolveTexture(const tarnel::RenderTexture *, const tarnel::RenderTexture *) override {}
    void resolveTextureRegion(const tarnel::RenderTexture *, uint32_t, uint32_t, const tarnel::RenderTexture *,
                              const tarnel::RenderRect *, tarnel::RenderResolveMode) override {}
    void buildBottomLevelAS(const tarnel::RenderAccelerationStructure *, tarnel::RenderBufferReference,
                            const tarnel::RenderBottomLevelASBuildInfo &) override {}
    void buildTopLevelAS(const tarnel::RenderAccelerationStructure *, tarnel::RenderBufferReference,
                         tarnel::RenderBufferReference, const tarnel::RenderTopLevelASBuildInfo &) override {}
    void discardTexture(const tarnel::RenderTexture *) override {}
    void resetQueryPool(const tarnel::RenderQueryPool *, uint32_t, uint32_t) override {}
    void writeTimestamp(const tarnel::RenderQueryPool *, uint32_t) override {}
};

struct FakeFence : tarnel::RenderCommandFence {};

// Hands out recording lists and counts submissions. Nothing runs later, so work counts as finished
// as soon as it is submitted.
struct FakeQueue : tarnel::RenderCommandQueue {
    // Read at each createCommandList() call, so a test can make lists fail partway through.
    bool failList = false;
    int executions = 0, waits = 0;
    std::unique_ptr<tarnel::RenderCommandList> createCommandList() override {
        if (failList) {
            return nullptr;
        }
        return std::make_unique<FakeList>();
    }
    std::unique_ptr<tarnel::RenderSwapChain> createSwapChain(const tarnel::RenderSwapChainDesc &) override {
        return nullptr;
    }
    void executeCommandLists(const tarnel::RenderCommandList *const *, uint32_t,
                             tarnel::RenderCommandSemaphore *const *, uint32_t,
                             tarnel::RenderCommandSemaphore *const *, uint32_t, tarnel::RenderCommandFence *) override {
        // Counts calls, not lists: submitting three lists at once adds 1. Semaphores and the fence
        // are ignored.
        executions++;
    }
    // Returns at once whatever the fence; the count shows that the code under test did wait.
    void waitForCommandFence(tarnel::RenderCommandFence *) override { waits++; }
};

// Creates working fakes for queues, buffers, textures and fences, and returns null from its other
// create methods. The fail switches let a test take the error path of each setup step in turn.
struct FakeDevice : tarnel::RenderDevice {
    // failQueue and failFence are read at each creation. failList is copied into a queue when it
    // is made, so changing it later affects only new queues; for an existing one set the switch on
    // lastQueue.
    bool failQueue = false, failList = false, failFence = false;
    // Points at the newest queue without owning it. It is null before the first queue, keeps its
    // old value when a creation fails, and dangles once the owner frees that queue.
    FakeQueue *lastQueue = nullptr;
    // Returned by reference from getCapabilities(), so a test can change them after handing the
    // device over.
    tarnel::RenderDeviceCapabilities capabilities;
    tarnel::RenderDeviceDescription description;

    // Null here, as for shaders, samplers and pipelines, so code that dereferences one of these
    // cannot be run on this device.
    std::unique_ptr<tarnel::RenderDescriptorSet> createDescriptorSet(const tarnel::RenderDescriptorSetDesc &) override {
        return nullptr;
    }
    std::unique_ptr<tarnel::RenderShader> createShader(const void *, uint64_t, const char *,
                                                       tarnel::RenderShaderFormat) override {
        return nullptr;
    }
    std::unique_ptr<tarnel::RenderSampler> createSampler(const tarnel::RenderSamplerDesc &) override { return nullptr; }
    std::unique_ptr<tarnel::RenderPipeline> createComputePipeline(const tarnel::RenderComputePipelineDesc &) override {
        return nullptr;
    }
    std::unique_ptr<tarnel::RenderPipeline> createGraphicsPipeline(const tarnel::RenderGraphicsPipelineDesc &) override {
        return nullptr;
    }
    std::unique_ptr<tarnel::RenderPipeline> createRaytracingPipeline(const tarnel::RenderRaytracingPipelineDesc &,
                                                                     const tarnel::RenderPipeline *) override {
        return nullptr;
    }
    std::unique_ptr<tarnel::RenderCommandQueue> createCommandQueue(tarnel::RenderCommandListType) override {
        if (failQueue) {
            return nullptr;
        }
        auto q = std::make_unique<FakeQueue>();
        q->failList = failList;
        // Taken before the return moves ownership to the caller, as the tests have no other way to
        // the concrete queue.
        lastQueue = q.get();
        return q;
    }
    std::unique_ptr<tarnel::RenderBuffer> createBuffer(const tarnel::RenderBufferDesc &desc) override {
        return std::make_unique<FakeBuffer>(desc);
    }
    std::unique_ptr<tarnel::RenderTexture> createTexture(const tarnel::RenderTextureDesc &desc) override {
        return std::make_unique<FakeTexture>(desc);
    }
    std::unique_ptr<tarnel::RenderAccelerationStructure> createAccelerationStructure(
        const tarnel::RenderAccelerationStructureDesc &) override {
        return nullptr;
    }
    std::unique_ptr<tarnel::RenderPool> createPool(const tarnel::RenderPoolDesc &) override { return nullptr; }
    std::unique_ptr<tarnel::RenderPipelineLayout> createPipelineLayout(const tarnel::RenderPipelineLayoutDesc &) override {
        return nullptr;
    }
    std::unique_ptr<tarnel::RenderCommandFence> createCommandFence() override {
        if (failFence) {
            return nullptr;
        }
        return std::make_unique<FakeFence>();
    }
    std::unique_ptr<tarnel::RenderCommandSemaphore> createCommandSemaphore() override { return nullptr; }
    std::unique_ptr<tarnel::RenderFramebuffer> createFramebuffer(const tarnel::RenderFramebufferDesc &) override {
        return nullptr;
    }
    std::unique_ptr<tarnel::RenderQueryPool> createQueryPool(uint32_t) override { return nullptr; }
    void setBottomLevelASBuildInfo(tarnel::RenderBottomLevelASBuildInfo &, const tarnel::RenderBottomLevelASMesh *,
                                   uint32_t, bool, bool) override {}
    void setTopLevelASBuildInfo(tarnel::RenderTopLevelASBuildInfo &, const tarnel::RenderTopLevelASInstance *,
                                uint32_t, bool, bool) override {}
    void setShaderBindingTableInfo(tarnel::RenderShaderBindingTableInfo &, const tarnel::RenderShaderBindingGroups &,
                                   const tarnel::RenderPipeline *, tarnel::RenderDescriptorSet **, uint32_t) override {}
    const tarnel::RenderDeviceCapabilities &getCapabilities() const override { return capabilities; }
    const tarnel::RenderDeviceDescription &getDescription() const override { return description; }
    // The same mask, 5, for any format: the bits 1 and 4 are set, and 2 and 8 are not.
    uint32_t getSampleCountsSupported(tarnel::RenderFormat) const override { return 1 | 4; }
};

// An unchecked cast: the buffer must come from FakeDevice. A null pointer stays null.
inline FakeBuffer *fakeBuffer(tarnel::RenderBuffer *b) { return static_cast<FakeBuffer *>(b); }
// Also unchecked, and it dereferences the pointer, so the list must be a FakeList and not null.
inline FakeList &fakeList(tarnel::RenderCommandList *l) { return *static_cast<FakeList *>(l); }

} // namespace Zaph::test
