/*
 * Implements a render device whose objects do no GPU work and report to one shared log. The device
 * hands that log, by shared pointer, to the buffers, textures and queues it creates, and a queue
 * passes it on to its command lists, so those objects can still write after the device is gone.
 * Creation and destruction of buffers and textures become events, while list calls become entries
 * in a single command sequence at the moment they are made, not at submission. Writers lock the
 * log's mutex, which is not recursive, so code that holds it must not call another method that
 * records.
 */
#include "rhi/testing/recording_device.h"

namespace tarnel::testing {

namespace {

using Log = std::shared_ptr<RecordingLog>;

// Empty types that matter by identity alone: a pipeline layout, for instance, appears in the log
// only as its address.
class Shader : public RenderShader {};
class Sampler : public RenderSampler {};
class Layout : public RenderPipelineLayout {};
class Fence : public RenderCommandFence {};
class Semaphore : public RenderCommandSemaphore {};

class Pipeline : public RenderPipeline {
public:
    void setName(const std::string&) const override {}
    RenderPipelineProgram getProgram(const std::string&) const override { return {}; }
};

// Backed by host bytes, zeroed at creation, so callers can write through a mapped pointer and read
// the same data back later.
class Buffer : public RenderBuffer {
public:
    Buffer(Log log, int id, const RenderBufferDesc& desc) : log_(std::move(log)), id_(id), bytes_(desc.size) {}
    ~Buffer() override {
        // The guard is released at the end of the destructor body, before the log_ member is
        // destroyed, so the mutex still exists at unlock even when this buffer holds the last
        // reference to the log.
        std::lock_guard lock(log_->mutex);
        // The id doubles as the index into the log's vector. This holds because entries are
        // flagged as destroyed and not erased.
        log_->buffers[static_cast<size_t>(id_)].destroyed = true;
        log_->events.push_back("buffer- " + std::to_string(id_));
    }
    // The subresource and range are ignored: the pointer is the start of the buffer even when a
    // range begins further in. It stays valid until the buffer is destroyed, since bytes_ is not
    // resized.
    void* map(uint32_t, const RenderRange*) override { return bytes_.data(); }
    void unmap(uint32_t, const RenderRange*) override {}
    std::unique_ptr<RenderBufferFormattedView> createBufferFormattedView(RenderFormat) override { return nullptr; }
    void setName(const std::string&) override {}
    uint64_t getDeviceAddress() const override { return 0; }
    int id() const { return id_; }

private:
    Log log_;
    int id_;
    std::vector<uint8_t> bytes_;
};

class Texture : public RenderTexture {
public:
    Texture(Log log, int id, const RenderTextureDesc& desc) : desc(desc), log_(std::move(log)), id_(id) {}
    // Public because createFramebuffer reads the width and height from it. It is a copy, so the
    // caller's description may go away after creation.
    const RenderTextureDesc desc;
    ~Texture() override {
        std::lock_guard lock(log_->mutex);
        log_->textures[static_cast<size_t>(id_)].destroyed = true;
        log_->events.push_back("texture- " + std::to_string(id_));
    }
    std::unique_ptr<RenderTextureView> createTextureView(const RenderTextureViewDesc&) override { return nullptr; }
    void setName(const std::string&) override {}

private:
    Log log_;
    int id_;
};

class DescriptorSet : public RenderDescriptorSet {
public:
    void setBuffer(uint32_t, const RenderBuffer*, uint64_t, const RenderBufferStructuredView*,
                   const RenderBufferFormattedView*) override {}
    void setTexture(uint32_t, const RenderTexture*, RenderTextureLayout, const RenderTextureView*) override {}
    void setSampler(uint32_t, const RenderSampler*) override {}
    void setAccelerationStructure(uint32_t, const RenderAccelerationStructure*) override {}
};

class Framebuffer : public RenderFramebuffer {
public:
    // Takes its size ready-made; createFramebuffer works it out from the attachments.
    Framebuffer(uint32_t w, uint32_t h) : w_(w), h_(h) {}
    uint32_t getWidth() const override { return w_; }
    uint32_t getHeight() const override { return h_; }

private:
    uint32_t w_, h_;
};

class CommandList : public RenderCommandList {
public:
    explicit CommandList(Log log) : log_(std::move(log)) {}
    // Appends one entry under the lock, so lists recorded on different threads interleave in the
    // log, and an entry does not say which list it came from. Numbers are stored as double, which
    // holds any 32-bit integer exactly and 64-bit offsets up to 2^53. The object is kept as a bare
    // address: compare it, but do not dereference it, as the log does not keep the object alive.
    void record(const char* name, std::vector<double> values = {}, const void* object = nullptr) {
        std::lock_guard lock(log_->mutex);
        log_->commands.push_back({name, std::move(values), object});
    }
    void begin() override { record("begin"); }
    void end() override { record("end"); }
    void barriers(uint32_t stages, const RenderBufferBarrier*, uint32_t, const RenderTextureBarrier* t,
                  uint32_t n) override {
        // One entry for each texture barrier, so a call with three of them logs three "barrier"
        // commands with the same stages, and a call with buffer barriers alone logs nothing.
        for (uint32_t i = 0; i < n; ++i) record("barrier", {double(stages), double(t[i].layout)}, t[i].texture);
    }
    void dispatch(uint32_t x, uint32_t y, uint32_t z) override { record("dispatch", {double(x), double(y), double(z)}); }
    void traceRays(uint32_t, uint32_t, uint32_t, RenderBufferReference, const RenderShaderBindingGroupsInfo&) override {
        record("traceRays");
    }
    void drawInstanced(uint32_t v, uint32_t i, uint32_t fv, uint32_t fi) override {
        record("draw", {double(v), double(i), double(fv), double(fi)});
    }
    void drawIndexedInstanced(uint32_t n, uint32_t i, uint32_t fi, int32_t bv, uint32_t fin) override {
        record("drawIndexed", {double(n), double(i), double(fi), double(bv), double(fin)});
    }
    // Called for compute and graphics pipelines alike; the address is what tells them apart.
    void setPipeline(const RenderPipeline* p) override { record("pipeline", {}, p); }
    void setComputePipelineLayout(const RenderPipelineLayout*) override {}
    void setComputePushConstants(uint32_t, const void*, uint32_t, uint32_t) override {}
    void setComputeDescriptorSet(RenderDescriptorSet*, uint32_t) override {}
    void setGraphicsPipelineLayout(const RenderPipelineLayout* l) override { record("layout", {}, l); }
    void setGraphicsPushConstants(uint32_t range, const void*, uint32_t offset, uint32_t size) override {
        // The pushed bytes are not kept, only where they go: range 0, offset 16 and size 64 give
        // {0, 16, 64}.
        record("push", {double(range), double(offset), double(size)});
    }
    void setGraphicsDescriptorSet(RenderDescriptorSet* s, uint32_t index) override { record("set", {double(index)}, s); }
    void setGraphicsRootDescriptor(RenderBufferReference, uint32_t) override {}
    void setRaytracingPipelineLayout(const RenderPipelineLayout*) override {}
    void setRaytracingPushConstants(uint32_t, const void*, uint32_t, uint32_t) override {}
    void setRaytracingDescriptorSet(RenderDescriptorSet*, uint32_t) override {}
    void setIndexBuffer(const RenderIndexBufferView* v) override {
        // Reads the buffer's id, so the view and its buffer must be non-null and the buffer must
        // come from this device. The cast is unchecked.
        record("indexBuffer", {double(static_cast<const Buffer*>(v->buffer.ref)->id()), double(v->buffer.offset),
                               double(v->size)});
    }
    // The first slot, then buffer id (-1 for none), offset and size of each view in order.
    void setVertexBuffers(uint32_t slot, const RenderVertexBufferView* v, uint32_t count, const RenderInputSlot*) override {
        std::vector<double> values = {double(slot)};
        for (uint32_t i = 0; i < count; i++) {
            const Buffer* buffer = static_cast<const Buffer*>(v[i].buffer.ref);
            // A null buffer is allowed here, unlike in setIndexBuffer, and still takes its three
            // values so that later views keep their positions. Slot 2 with buffer 5 (offset 0,
            // size 64) and then an empty view (offset 0, size 0) gives {2, 5, 0, 64, -1, 0, 0}.
            values.insert(values.end(), {buffer != nullptr ? double(buffer->id()) : -1.0, double(v[i].buffer.offset),
                                         double(v[i].size)});
        }
        record("vertexBuffer", std::move(values));
    }
    void setViewports(const RenderViewport* v, uint32_t) override {
        // Only the first viewport is logged and the count is ignored, so the array must hold at
        // least one. Scissors work the same way.
        record("viewport", {v->x, v->y, v->width, v->height, v->minDepth, v->maxDepth});
    }
    void setScissors(const RenderRect* r, uint32_t) override {
        record("scissor", {double(r->left), double(r->top), double(r->right), double(r->bottom)});
    }
    void setFramebuffer(const RenderFramebuffer* f) override { record("framebuffer", {}, f); }
    void setDepthBias(float, float, float) override {}
    void clearColor(uint32_t a, RenderColor c, const RenderRect*, uint32_t n) override {
        // The last value is the number of rectangles, not their contents; 0 means none were
        // passed.
        record("clear", {double(a), c.r, c.g, c.b, c.a, double(n)});
    }
    void clearDepthStencil(bool depth, bool stencil, float d, uint32_t, const RenderRect*, uint32_t n) override {
        // The depth is widened from float, so a clear to 0.1f is logged as the nearest float and
        // does not equal the double 0.1. Values such as 0, 0.5 and 1 compare exactly.
        record("clearDepth", {double(depth), double(stencil), d, double(n)});
    }
    void copyBufferRegion(RenderBufferReference, RenderBufferReference, uint64_t) override {}
    // Values: destination subresource, then the source footprint's offset, width, height and row width.
    void copyTextureRegion(const RenderTextureCopyLocation& dst, const RenderTextureCopyLocation& src, uint32_t, uint32_t,
                           uint32_t, const RenderBox*) override {
        // Details are logged only for an upload from a buffer footprint to a texture subresource.
        // Other combinations leave a bare name, since the footprint and subresource fields would
        // not both apply.
        if (dst.type == RenderTextureCopyType::SUBRESOURCE && src.type == RenderTextureCopyType::PLACED_FOOTPRINT) {
            record("copyTexture",
                   {double(dst.subresource.index), double(src.placedFootprint.offset), double(src.placedFootprint.width),
                    double(src.placedFootprint.height), double(src.placedFootprint.rowWidth)},
                   dst.texture);
        } else {
            record("copyTexture");
        }
    }
    void copyBuffer(const RenderBuffer*, const RenderBuffer*) override {}
    void copyTexture(const RenderTexture*, const RenderTexture*) override {}
    // The logged object is the source; the destination is not recorded.
    void resolveTexture(const RenderTexture*, const RenderTexture* s) override { record("resolve", {}, s); }
    void resolveTextureRegion(const RenderTexture*, uint32_t, uint32_t, const RenderTexture*, const RenderRect*,
                              RenderResolveMode) override {}
    void buildBottomLevelAS(const RenderAccelerationStructure*, RenderBufferReference,
                            const RenderBottomLevelASBuildInfo&) override {}
    void buildTopLevelAS(const RenderAccelerationStructure*, RenderBufferReference, RenderBufferReference,
                         const RenderTopLevelASBuildInfo&) override {}
    void discardTexture(const RenderTexture*) override {}
    void resetQueryPool(const RenderQueryPool*, uint32_t, uint32_t) override {}
    void writeTimestamp(const RenderQueryPool*, uint32_t) override {}

private:
    Log log_;
};

class Queue : public RenderCommandQueue {
public:
    explicit Queue(Log log) : log_(std::move(log)) {}
    // Each list shares the queue's log and writes to it directly, with no buffer of its own to
    // hand over at submission.
    std::unique_ptr<RenderCommandList> createCommandList() override { return std::make_unique<CommandList>(log_); }
    std::unique_ptr<RenderSwapChain> createSwapChain(const RenderSwapChainDesc&) override { return nullptr; }
    void executeCommandLists(const RenderCommandList* const*, uint32_t, RenderCommandSemaphore* const*, uint32_t,
                             RenderCommandSemaphore* const*, uint32_t, RenderCommandFence*) override {
        std::lock_guard lock(log_->mutex);
        // Marks the submission among the creation and destruction events, which shows whether a
        // resource was destroyed before or after it. The lists, semaphores and fence are not
        // recorded.
        log_->events.push_back("execute");
    }
    // Returns at once, as no work is ever pending.
    void waitForCommandFence(RenderCommandFence*) override {}

private:
    Log log_;
};

}  // namespace

RecordingDevice::RecordingDevice(uint32_t sample_counts)
    : log_(std::make_shared<RecordingLog>()), sample_counts_(sample_counts) {
    description_.name = "recording device";
}

RecordingDevice::~RecordingDevice() = default;

std::unique_ptr<RenderDescriptorSet> RecordingDevice::createDescriptorSet(const RenderDescriptorSetDesc&) {
    return std::make_unique<DescriptorSet>();
}
std::unique_ptr<RenderShader> RecordingDevice::createShader(const void*, uint64_t, const char*, RenderShaderFormat) {
    return std::make_unique<Shader>();
}
std::unique_ptr<RenderSampler> RecordingDevice::createSampler(const RenderSamplerDesc&) {
    return std::make_unique<Sampler>();
}
std::unique_ptr<RenderPipeline> RecordingDevice::createComputePipeline(const RenderComputePipelineDesc&) {
    return std::make_unique<Pipeline>();
}
std::unique_ptr<RenderPipeline> RecordingDevice::createGraphicsPipeline(const RenderGraphicsPipelineDesc& desc) {
    // Made before the lock is taken, which keeps the allocation out of the locked section.
    auto p = std::make_unique<Pipeline>();
    std::lock_guard lock(log_->mutex);
    // Both vectors grow under one lock, so index i in pipelines and in pipeline_objects is the
    // same pipeline even when threads create them together. A "pipeline" command's object can thus
    // be traced to its description.
    log_->pipelines.push_back(desc);
    log_->pipeline_objects.push_back(p.get());
    return p;
}
std::unique_ptr<RenderPipeline> RecordingDevice::createRaytracingPipeline(const RenderRaytracingPipelineDesc&,
                                                                          const RenderPipeline*) {
    return nullptr;
}
std::unique_ptr<RenderCommandQueue> RecordingDevice::createCommandQueue(RenderCommandListType) {
    return std::make_unique<Queue>(log_);
}
std::unique_ptr<RenderBuffer> RecordingDevice::createBuffer(const RenderBufferDesc& desc) {
    std::lock_guard lock(log_->mutex);
    // The size before the push is the new entry's index, so ids start at 0 and follow creation
    // order. The lock must cover both steps, or two threads could take the same id. Buffers and
    // textures count separately, so "buffer+ 0" and "texture+ 0" can both occur.
    const int id = static_cast<int>(log_->buffers.size());
    log_->buffers.push_back({id, desc});
    log_->events.push_back("buffer+ " + std::to_string(id));
    // Constructed with the log's mutex held, so the Buffer constructor must not lock it; only the
    // destructor does.
    return std::make_unique<Buffer>(log_, id, desc);
}
std::unique_ptr<RenderTexture> RecordingDevice::createTexture(const RenderTextureDesc& desc) {
    std::lock_guard lock(log_->mutex);
    const int id = static_cast<int>(log_->textures.size());
    log_->textures.push_back({id, desc});
    log_->events.push_back("texture+ " + std::to_string(id));
    // As with buffers, the mutex is still held here and the Texture constructor must not record
    // anything.
    return std::make_unique<Texture>(log_, id, desc);
}
std::unique_ptr<RenderAccelerationStructure> RecordingDevice::createAccelerationStructure(
    const RenderAccelerationStructureDesc&) {
    return nullptr;
}
std::unique_ptr<RenderPool> RecordingDevice::createPool(const RenderPoolDesc&) { return nullptr; }
std::unique_ptr<RenderPipelineLayout> RecordingDevice::createPipelineLayout(const RenderPipelineLayoutDesc&) {
    return std::make_unique<Layout>();
}
std::unique_ptr<RenderCommandFence> RecordingDevice::createCommandFence() { return std::make_unique<Fence>(); }
std::unique_ptr<RenderCommandSemaphore> RecordingDevice::createCommandSemaphore() {
    return std::make_unique<Semaphore>();
}
std::unique_ptr<RenderFramebuffer> RecordingDevice::createFramebuffer(const RenderFramebufferDesc& desc) {
    // Without a colour attachment the size is 0 by 0, including when only a depth attachment is
    // given.
    if (desc.colorAttachmentsCount == 0) return std::make_unique<Framebuffer>(0, 0);
    // The first attachment alone decides the size; others are not compared with it. It must be a
    // non-null texture created by this device.
    const auto* t = static_cast<const Texture*>(desc.colorAttachments[0]);
    return std::make_unique<Framebuffer>(t->desc.width, t->desc.height);
}
std::unique_ptr<RenderQueryPool> RecordingDevice::createQueryPool(uint32_t) { return nullptr; }

}  // namespace tarnel::testing
