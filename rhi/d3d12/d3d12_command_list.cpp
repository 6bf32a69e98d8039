// The command list. Objects without their API object are skipped: binding, recording or copying
// with them records nothing.
#include <algorithm>
#include <vector>

#include "rhi/d3d12/d3d12_backend.h"
#include "rhi/d3d12/d3d12_translate.h"

namespace tarnel {

namespace {

// Covers all subresources, because barriers() tracks a single state per resource: mips and array
// slices change state together.
D3D12_RESOURCE_BARRIER transitionBarrier(ID3D12Resource *resource, D3D12_RESOURCE_STATES before,
                                         D3D12_RESOURCE_STATES after) {
    D3D12_RESOURCE_BARRIER barrier{};
    barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
    barrier.Transition.pResource = resource;
    barrier.Transition.Subresource = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
    barrier.Transition.StateBefore = before;
    barrier.Transition.StateAfter = after;
    return barrier;
}

// Changes no state. It makes later unordered accesses to the resource wait for the earlier ones,
// which a transition between equal states could not express.
D3D12_RESOURCE_BARRIER unorderedAccessBarrier(ID3D12Resource *resource) {
    D3D12_RESOURCE_BARRIER barrier{};
    barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_UAV;
    barrier.UAV.pResource = resource;
    return barrier;
}

// Tells barriers() which textures must change state under their own sample positions: multisampled
// depth targets with custom locations enabled. Null gives false.
bool hasSamplePositions(const D3D12Texture *texture) {
    return texture != nullptr && (texture->desc.flags & RenderTextureFlag::DEPTH_TARGET) != 0 &&
           texture->desc.multisampling.sampleCount > 1 && texture->desc.multisampling.sampleLocationsEnabled;
}

// Describes one end of a copy, either a texture subresource or texel data laid out in a buffer.
// The caller must test valid before using the result: an unusable object or another location type
// leaves it false and the record zeroed.
D3D12_TEXTURE_COPY_LOCATION toCopyLocation(const RenderTextureCopyLocation &location, bool &valid) {
    D3D12_TEXTURE_COPY_LOCATION out{};
    valid = false;
    if (location.type == RenderTextureCopyType::SUBRESOURCE) {
        const D3D12Texture *texture = usableTexture(location.texture);
        if (texture == nullptr) return out;
        out.pResource = texture->d3d;
        out.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
        // D3D12 numbers the mips of one array slice before those of the next, hence the mip count:
        // with 10 mips, mip 2 of slice 3 is subresource 32.
        out.SubresourceIndex =
            subresourceIndex(location.subresource.index, location.subresource.arrayIndex, texture->desc.mipLevels);
        valid = true;
    } else if (location.type == RenderTextureCopyType::PLACED_FOOTPRINT) {
        const D3D12Buffer *buffer = usableBuffer(location.buffer);
        if (buffer == nullptr) return out;
        const auto &f = location.placedFootprint;
        const FootprintLayout layout = footprintLayout(f.format, f.width, f.height, f.depth, f.rowWidth);
        out.pResource = buffer->d3d;
        out.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
        out.PlacedFootprint.Offset = f.offset;
        out.PlacedFootprint.Footprint.Format = toDXGI(f.format);
        out.PlacedFootprint.Footprint.Width = layout.width;
        out.PlacedFootprint.Footprint.Height = layout.height;
        out.PlacedFootprint.Footprint.Depth = layout.depth;
        out.PlacedFootprint.Footprint.RowPitch = layout.rowPitch;
        valid = true;
    }
    return out;
}

} // namespace

// Makes the allocator and the list for the type of the queue. A failure on the way leaves d3d
// null; begin() then never opens the list, and the recording methods, which test open, do nothing.
D3D12CommandList::D3D12CommandList(D3D12CommandQueue *queue) : queue(queue) {
    if (queue->d3d == nullptr) return;
    ID3D12Device *device = queue->device->d3d;
    const D3D12_COMMAND_LIST_TYPE type = toCommandListType(queue->type);
    HRESULT res = device->CreateCommandAllocator(type, __uuidof(ID3D12CommandAllocator),
                                                 reinterpret_cast<void **>(&commandAllocator));
    if (FAILED(res)) {
        commandAllocator = nullptr;
        reportD3D12Failure("CreateCommandAllocator", uint32_t(res));
        return;
    }
    res = device->CreateCommandList(0, type, commandAllocator, nullptr, __uuidof(ID3D12GraphicsCommandList),
                                    reinterpret_cast<void **>(&d3d));
    if (FAILED(res)) {
        d3d = nullptr;
        reportD3D12Failure("CreateCommandList", uint32_t(res));
        return;
    }
    // The newer interfaces are optional. Without ID3D12GraphicsCommandList1 there are no custom
    // sample positions or region resolves; without ID3D12GraphicsCommandList4 no ray tracing
    // pipeline can be set.
    if (FAILED(d3d->QueryInterface(__uuidof(ID3D12GraphicsCommandList1), reinterpret_cast<void **>(&d3d1)))) {
        d3d1 = nullptr;
    }
    if (FAILED(d3d->QueryInterface(__uuidof(ID3D12GraphicsCommandList4), reinterpret_cast<void **>(&d3d4)))) {
        d3d4 = nullptr;
    }
    // D3D12 creates a list in the recording state, while begin() starts with a Reset that needs a
    // closed one.
    d3d->Close();
}

// Each successful QueryInterface took a reference of its own, so the three list pointers are
// released separately, before the allocator that backs their commands.
D3D12CommandList::~D3D12CommandList() {
    releaseCom(d3d4);
    releaseCom(d3d1);
    releaseCom(d3d);
    releaseCom(commandAllocator);
}

// Copy queues accept fewer resource states, so barriers() passes this on when it chooses the
// barrier action.
bool D3D12CommandList::copyQueue() const { return queue->type == RenderCommandListType::COPY; }

// Resetting the allocator reuses the memory of the previous recording, so the GPU must have
// finished executing that recording before this is called.
void D3D12CommandList::begin() {
    if (d3d == nullptr) return;
    commandAllocator->Reset();
    d3d->Reset(commandAllocator, nullptr);
    open = true;
}

// Closes the list and forgets the tracked bindings. The next Reset drops them on the API side too,
// so anything kept here would make the next recording skip calls it needs.
void D3D12CommandList::end() {
    if (d3d == nullptr) return;
    // Must come before Close, since the reset is itself a recorded command.
    if (samplePositionsSet) {
        resetSamplePositions();
    }
    d3d->Close();
    open = false;
    targetFramebuffer = nullptr;
    activeComputePipelineLayout = nullptr;
    activeGraphicsPipelineLayout = nullptr;
    activeGraphicsPipeline = nullptr;
    computePipelineSet = raytracingPipelineSet = false;
    // These match what a list holds after a Reset: no topology, so the first draw sets one, and a
    // stencil reference of 0.
    activeTopology = D3D_PRIMITIVE_TOPOLOGY_UNDEFINED;
    activeStencilRef = 0;
    descriptorHeapsSet = false;
}

// Turns the requested accesses and layouts into D3D12 states and compares them with the state
// stored in each object. That state changes when the barrier is recorded, not when it runs, so
// lists that touch the same resource must execute in the order they were recorded.
void D3D12CommandList::barriers(uint32_t stages, const RenderBufferBarrier *bufferBarriers,
                                uint32_t bufferBarriersCount, const RenderTextureBarrier *textureBarriers,
                                uint32_t textureBarriersCount) {
    if (!open) return;
    // Kept per thread so that its capacity is reused between calls, while lists recorded on
    // different threads do not share it.
    thread_local std::vector<D3D12_RESOURCE_BARRIER> recorded;
    recorded.clear();
    const bool copy = copyQueue();
    for (uint32_t i = 0; i < bufferBarriersCount; i++) {
        auto *buffer = static_cast<D3D12Buffer *>(bufferBarriers[i].buffer);
        if (buffer == nullptr || buffer->d3d == nullptr) continue;
        const D3D12_RESOURCE_STATES target = bufferBarrierState(stages, bufferBarriers[i].accessBits, buffer->desc.flags);
        switch (bufferBarrierAction(buffer->resourceState, target, buffer->desc.flags, copy)) {
        case BarrierAction::Transition:
            recorded.push_back(transitionBarrier(buffer->d3d, buffer->resourceState, target));
            break;
        case BarrierAction::UnorderedAccess: recorded.push_back(unorderedAccessBarrier(buffer->d3d)); break;
        case BarrierAction::None: break;
        }
        // Stored even when no barrier was recorded, because the next call takes this as its state
        // before.
        buffer->resourceState = target;
    }
    bool positionsIssued = false;
    for (uint32_t i = 0; i < textureBarriersCount; i++) {
        auto *texture = static_cast<D3D12Texture *>(textureBarriers[i].texture);
        if (texture == nullptr || texture->d3d == nullptr) continue;
        const RenderTextureLayout layout = textureBarriers[i].layout;
        const D3D12_RESOURCE_STATES target = textureBarrierState(layout, stages, texture->desc.flags);
        const BarrierAction action = textureBarrierAction(texture->resourceState, target, texture->desc.flags, copy);
        D3D12_RESOURCE_BARRIER barrier{};
        // A transition goes from the tracked state to the target; an unordered access barrier
        // keeps the state and only orders the accesses.
        if (action == BarrierAction::Transition) {
            barrier = transitionBarrier(texture->d3d, texture->resourceState, target);
        } else if (action == BarrierAction::UnorderedAccess) {
            barrier = unorderedAccessBarrier(texture->d3d);
        }
        if (action != BarrierAction::None) {
            if (hasSamplePositions(texture)) {
                // Depth with custom positions changes state under those positions, at once.
                setSamplePositions(texture);
                d3d->ResourceBarrier(1, &barrier);
                positionsIssued = true;
            } else {
                recorded.push_back(barrier);
            }
        }
        texture->resourceState = target;
        texture->layout = layout;
    }
    // The positions set above belong to single textures and must not reach later commands. The
    // reset also clears samplePositionsApplied, so the next draw or clear puts back those of the
    // framebuffer.
    if (positionsIssued && samplePositionsSet) {
        resetSamplePositions();
    }
    // The gathered barriers go out in one call, after the depth barriers issued above, so the
    // order of the caller's array does not hold between the two groups.
    if (!recorded.empty()) {
        d3d->ResourceBarrier(UINT(recorded.size()), recorded.data());
    }
}

// Requires a compute pipeline set since the last end(), which clears the flag.
void D3D12CommandList::dispatch(uint32_t x, uint32_t y, uint32_t z) {
    if (!open || !computePipelineSet) return;
    d3d->Dispatch(x, y, z);
}

// The topology belongs to the pipeline here but is separate list state in D3D12. Comparing at draw
// time records it only on a change: two pipelines drawing triangle lists one after the other cost
// one call.
void D3D12CommandList::checkTopology() {
    if (activeGraphicsPipeline != nullptr && activeTopology != activeGraphicsPipeline->topology) {
        d3d->IASetPrimitiveTopology(activeGraphicsPipeline->topology);
        activeTopology = activeGraphicsPipeline->topology;
    }
}

// Works like checkTopology(). Tracking starts at 0, the API's own default, so references of 0, 5,
// 5 and 0 over four draws record two calls.
void D3D12CommandList::checkStencilRef() {
    if (activeGraphicsPipeline != nullptr && activeStencilRef != activeGraphicsPipeline->stencilReference) {
        d3d->OMSetStencilRef(activeGraphicsPipeline->stencilReference);
        activeStencilRef = activeGraphicsPipeline->stencilReference;
    }
}

// Brings the list to the sample positions of the given texture. Null or a texture without custom
// locations goes back to the standard pattern if another was set, so callers can pass any
// destination without testing it first.
void D3D12CommandList::setSamplePositions(const D3D12Texture *texture) {
    if (d3d1 == nullptr) return;
    if (texture != nullptr && texture->desc.multisampling.sampleLocationsEnabled) {
        const RenderMultisampling &ms = texture->desc.multisampling;
        thread_local std::vector<D3D12_SAMPLE_POSITION> positions;
        positions.clear();
        for (uint32_t i = 0; i < ms.sampleCount && i < 16; i++) {
            positions.push_back({ms.sampleLocations[i].x, ms.sampleLocations[i].y});
        }
        // One pixel's pattern is given and repeats over the whole target: a sample count of 4
        // passes 4 positions for 1 pixel.
        d3d1->SetSamplePositions(UINT(positions.size()), 1, positions.data());
        samplePositionsSet = true;
    } else if (samplePositionsSet) {
        resetSamplePositions();
    }
}

// Zero counts restore the standard pattern. Clearing samplePositionsApplied as well matters after
// copies and barriers: the framebuffer's pattern is gone by then and has to be set again before
// the next draw or clear.
void D3D12CommandList::resetSamplePositions() {
    if (d3d1 != nullptr) d3d1->SetSamplePositions(0, 0, nullptr);
    samplePositionsSet = false;
    samplePositionsApplied = false;
}

// Applies the depth target's positions when a draw or clear first needs them, then does nothing
// until setFramebuffer() or a reset clears the flag.
void D3D12CommandList::checkFramebufferSamplePositions() {
    if (!samplePositionsApplied && targetFramebuffer != nullptr) {
        if (targetFramebuffer->depthTarget != nullptr) {
            setSamplePositions(targetFramebuffer->depthTarget);
        }
        // Set last, because setSamplePositions() may go through resetSamplePositions(), which
        // clears this flag.
        samplePositionsApplied = true;
    }
}

// setFramebuffer() and setPipeline() only note the objects whose sample positions, topology and
// stencil reference are needed; the three checks record what has changed just before the draw.
void D3D12CommandList::drawInstanced(uint32_t vertexCountPerInstance, uint32_t instanceCount,
                                     uint32_t startVertexLocation, uint32_t startInstanceLocation) {
    if (!open || activeGraphicsPipeline == nullptr) return;
    checkFramebufferSamplePositions();
    checkTopology();
    checkStencilRef();
    d3d->DrawInstanced(vertexCountPerInstance, instanceCount, startVertexLocation, startInstanceLocation);
}

// Follows the same steps as drawInstanced(). The base vertex is signed and is added to each index
// read from the index buffer, so it may point backwards.
void D3D12CommandList::drawIndexedInstanced(uint32_t indexCountPerInstance, uint32_t instanceCount,
                                            uint32_t startIndexLocation, int32_t baseVertexLocation,
                                            uint32_t startInstanceLocation) {
    if (!open || activeGraphicsPipeline == nullptr) return;
    checkFramebufferSamplePositions();
    checkTopology();
    checkStencilRef();
    d3d->DrawIndexedInstanced(indexCountPerInstance, instanceCount, startIndexLocation, baseVertexLocation,
                              startInstanceLocation);
}

// The type field of the pipeline decides the cast, so it must match the object's real class. Null
// leaves the current pipeline in place.
void D3D12CommandList::setPipeline(const RenderPipeline *pipeline) {
    if (!open || pipeline == nullptr) return;
    const auto *d3d12Pipeline = static_cast<const D3D12Pipeline *>(pipeline);
    switch (d3d12Pipeline->type) {
    case D3D12Pipeline::Type::Compute: {
        const auto *compute = static_cast<const D3D12ComputePipeline *>(pipeline);
        // A pipeline without its API object clears the flag, so a following dispatch() is dropped
        // instead of running with the pipeline set before.
        computePipelineSet = compute->d3d != nullptr;
        if (computePipelineSet) d3d->SetPipelineState(compute->d3d);
        break;
    }
    case D3D12Pipeline::Type::Graphics: {
        const auto *graphics = static_cast<const D3D12GraphicsPipeline *>(pipeline);
        if (graphics->d3d == nullptr) {
            // Draws with a pipeline that was never made record nothing.
            activeGraphicsPipeline = nullptr;
            break;
        }
        d3d->SetPipelineState(graphics->d3d);
        // Topology and stencil reference are left to the checks at draw time, so a pipeline that
        // is replaced before any draw costs no extra calls.
        activeGraphicsPipeline = graphics;
        break;
    }
    case D3D12Pipeline::Type::Raytracing: {
        const auto *raytracing = static_cast<const D3D12RaytracingPipeline *>(pipeline);
        // State objects are set through ID3D12GraphicsCommandList4, so both the object and that
        // interface must exist.
        raytracingPipelineSet = raytracing->stateObject != nullptr && d3d4 != nullptr;
        if (raytracingPipelineSet) d3d4->SetPipelineState1(raytracing->stateObject);
        break;
    }
    default: break;
    }
}

// The layout kept here is what push constants and descriptor sets are later resolved against, so
// it has to be set before them. Changing to a different root signature also drops the root
// arguments bound earlier. An unusable layout is kept as null, which makes those calls record
// nothing.
void D3D12CommandList::setComputePipelineLayout(const RenderPipelineLayout *pipelineLayout) {
    if (!open) return;
    const D3D12PipelineLayout *layout = usableLayout(pipelineLayout);
    activeComputePipelineLayout = layout;
    if (layout != nullptr) d3d->SetComputeRootSignature(layout->rootSignature);
}

// D3D12 holds separate root signatures for graphics and compute, so the two layouts are tracked
// apart and setting one leaves the other's bindings alone.
void D3D12CommandList::setGraphicsPipelineLayout(const RenderPipelineLayout *pipelineLayout) {
    if (!open) return;
    const D3D12PipelineLayout *layout = usableLayout(pipelineLayout);
    activeGraphicsPipelineLayout = layout;
    if (layout != nullptr) d3d->SetGraphicsRootSignature(layout->rootSignature);
}

// Ray tracing reads its global root arguments from the compute root signature, so its layout,
// constants and sets all share the compute path.
void D3D12CommandList::setRaytracingPipelineLayout(const RenderPipelineLayout *pipelineLayout) {
    setComputePipelineLayout(pipelineLayout);
}

// The range index is used directly as the root parameter index, so a layout must place its push
// constant ranges first in its root signature, in the same order.
void D3D12CommandList::setPushConstants(const D3D12PipelineLayout *layout, uint32_t rangeIndex, const void *data,
                                        uint32_t offset, uint32_t size, bool compute) {
    if (!open || layout == nullptr || data == nullptr || rangeIndex >= layout->pushConstantRanges.size()) return;
    // The API takes both the count and the destination in 32-bit values, so size and offset are
    // converted before the call.
    const UINT count = pushConstantValueCount(size, layout->pushConstantRanges[rangeIndex].size);
    const UINT destination = pushConstantDestOffset(offset);
    if (compute) {
        d3d->SetComputeRoot32BitConstants(rangeIndex, count, data, destination);
    } else {
        d3d->SetGraphicsRoot32BitConstants(rangeIndex, count, data, destination);
    }
}

// Relies on a layout set earlier in the same recording; end() clears it, and without one nothing
// is recorded.
void D3D12CommandList::setComputePushConstants(uint32_t rangeIndex, const void *data, uint32_t offset,
                                               uint32_t size) {
    setPushConstants(activeComputePipelineLayout, rangeIndex, data, offset, size, true);
}

void D3D12CommandList::setGraphicsPushConstants(uint32_t rangeIndex, const void *data, uint32_t offset,
                                                uint32_t size) {
    setPushConstants(activeGraphicsPipelineLayout, rangeIndex, data, offset, size, false);
}

void D3D12CommandList::setRaytracingPushConstants(uint32_t rangeIndex, const void *data, uint32_t offset,
                                                  uint32_t size) {
    setComputePushConstants(rangeIndex, data, offset, size);
}

// Binds the device's view and sampler heaps once per recording. D3D12 allows one bound heap of
// each kind and replaces both with each call, so they are set together. Returns false when the
// list is not open or either heap is missing, and the caller must then bind no table.
bool D3D12CommandList::setDescriptorHeaps() {
    if (!open) return false;
    if (!descriptorHeapsSet) {
        D3D12Device *device = queue->device;
        ID3D12DescriptorHeap *heaps[] = {device->viewHeapAllocator->heap, device->samplerHeapAllocator->heap};
        if (heaps[0] == nullptr || heaps[1] == nullptr) return false;
        d3d->SetDescriptorHeaps(2, heaps);
        descriptorHeapsSet = true;
    }
    return true;
}

// A set is a range inside each shared heap, so binding it only points a root table at the start of
// that range; no descriptors are copied. Views and samplers take separate tables because D3D12
// keeps them in separate heaps.
void D3D12CommandList::setDescriptorSet(const D3D12PipelineLayout *layout, D3D12DescriptorSet *set,
                                        uint32_t setIndex, bool compute) {
    if (!open || layout == nullptr || set == nullptr || setIndex >= layout->setCount) return;
    D3D12Device *device = queue->device;
    // The heaps must be bound before any table, since the table handles point into them.
    if (!setDescriptorHeaps()) return;
    if (set->hasViews()) {
        const D3D12_GPU_DESCRIPTOR_HANDLE handle = device->viewHeapAllocator->gpuHandle(set->viewOffset);
        if (compute) {
            d3d->SetComputeRootDescriptorTable(layout->setViewRootIndex[setIndex], handle);
        } else {
            d3d->SetGraphicsRootDescriptorTable(layout->setViewRootIndex[setIndex], handle);
        }
    }
    if (set->hasSamplers()) {
        const D3D12_GPU_DESCRIPTOR_HANDLE handle = device->samplerHeapAllocator->gpuHandle(set->samplerOffset);
        if (compute) {
            d3d->SetComputeRootDescriptorTable(layout->setSamplerRootIndex[setIndex], handle);
        } else {
            d3d->SetGraphicsRootDescriptorTable(layout->setSamplerRootIndex[setIndex], handle);
        }
    }
}

void D3D12CommandList::setComputeDescriptorSet(RenderDescriptorSet *descriptorSet, uint32_t setIndex) {
    setDescriptorSet(activeComputePipelineLayout, static_cast<D3D12DescriptorSet *>(descriptorSet), setIndex, true);
}

void D3D12CommandList::setGraphicsDescriptorSet(RenderDescriptorSet *descriptorSet, uint32_t setIndex) {
    setDescriptorSet(activeGraphicsPipelineLayout, static_cast<D3D12DescriptorSet *>(descriptorSet), setIndex, false);
}

// Resolved against the compute layout, which setRaytracingPipelineLayout() sets too.
void D3D12CommandList::setRaytracingDescriptorSet(RenderDescriptorSet *descriptorSet, uint32_t setIndex) {
    setComputeDescriptorSet(descriptorSet, setIndex);
}

// Binds a buffer by its GPU address, with no descriptor and therefore no heap to set. The index
// counts only the layout's root descriptors; the entry found there gives the real root parameter
// and the kind of view it was declared with.
void D3D12CommandList::setGraphicsRootDescriptor(RenderBufferReference bufferReference,
                                                 uint32_t rootDescriptorIndex) {
    const D3D12PipelineLayout *layout = activeGraphicsPipelineLayout;
    if (!open || layout == nullptr || rootDescriptorIndex >= layout->rootDescriptors.size() ||
        usableBuffer(bufferReference.ref) == nullptr) {
        return;
    }
    const RootDescriptorEntry &entry = layout->rootDescriptors[rootDescriptorIndex];
    const D3D12_GPU_VIRTUAL_ADDRESS address = gpuAddressOf(bufferReference);
    switch (entry.type) {
    case RenderRootDescriptorType::CONSTANT_BUFFER: d3d->SetGraphicsRootConstantBufferView(entry.rootIndex, address); break;
    case RenderRootDescriptorType::SHADER_RESOURCE: d3d->SetGraphicsRootShaderResourceView(entry.rootIndex, address); break;
    case RenderRootDescriptorType::UNORDERED_ACCESS:
        d3d->SetGraphicsRootUnorderedAccessView(entry.rootIndex, address);
        break;
    default: break;
    }
}

// A null view unbinds the index buffer.
void D3D12CommandList::setIndexBuffer(const RenderIndexBufferView *view) {
    if (!open) return;
    if (view == nullptr) {
        d3d->IASetIndexBuffer(nullptr);
        return;
    }
    D3D12_INDEX_BUFFER_VIEW d3dView{};
    d3dView.BufferLocation = gpuAddressOf(view->buffer);
    d3dView.SizeInBytes = view->size;
    d3dView.Format = toDXGI(view->format);
    d3d->IASetIndexBuffer(&d3dView);
}

// The views carry no stride, so it is looked up in the input slots by slot number. Null views
// unbind viewCount slots from startSlot on.
void D3D12CommandList::setVertexBuffers(uint32_t startSlot, const RenderVertexBufferView *views, uint32_t viewCount,
                                        const RenderInputSlot *inputSlots) {
    if (!open) return;
    if (views == nullptr) {
        d3d->IASetVertexBuffers(startSlot, viewCount, nullptr);
        return;
    }
    thread_local std::vector<D3D12_VERTEX_BUFFER_VIEW> d3dViews;
    // Refilled with zeroed records, so a stride stays 0 when no input slot matches, rather than
    // keeping a value from an earlier call.
    d3dViews.assign(viewCount, D3D12_VERTEX_BUFFER_VIEW{});
    for (uint32_t i = 0; i < viewCount; i++) {
        d3dViews[i].BufferLocation = gpuAddressOf(views[i].buffer);
        d3dViews[i].SizeInBytes = views[i].size;
        // The slots may come in any order: with startSlot 2, view 1 takes the stride of the entry
        // whose index is 3. The search is bounded by viewCount, so inputSlots must hold at least
        // that many entries.
        for (uint32_t j = 0; inputSlots != nullptr && j < viewCount; j++) {
            if (inputSlots[j].index == startSlot + i) {
                d3dViews[i].StrideInBytes = inputSlots[j].stride;
                break;
            }
        }
    }
    d3d->IASetVertexBuffers(startSlot, viewCount, d3dViews.data());
}

void D3D12CommandList::setViewports(const RenderViewport *viewports, uint32_t count) {
    if (!open) return;
    // The array is passed on without conversion. The assertion compares sizes only, so a change to
    // the fields of RenderViewport must also keep their order and types equal to those of
    // D3D12_VIEWPORT.
    static_assert(sizeof(RenderViewport) == sizeof(D3D12_VIEWPORT), "the records have the same fields");
    d3d->RSSetViewports(count, reinterpret_cast<const D3D12_VIEWPORT *>(viewports));
}

// Rectangles are converted one by one, unlike the viewports, so RenderRect need not share the
// layout of D3D12_RECT.
void D3D12CommandList::setScissors(const RenderRect *scissorRects, uint32_t count) {
    if (!open) return;
    thread_local std::vector<D3D12_RECT> rects;
    rects.clear();
    for (uint32_t i = 0; i < count; i++) {
        rects.push_back({scissorRects[i].left, scissorRects[i].top, scissorRects[i].right, scissorRects[i].bottom});
    }
    d3d->RSSetScissorRects(count, rects.data());
}

// Null only forgets the target, after which clears record nothing; the render targets bound in the
// API list stay as they are.
void D3D12CommandList::setFramebuffer(const RenderFramebuffer *framebuffer) {
    if (!open) return;
    const auto *d3d12Framebuffer = static_cast<const D3D12Framebuffer *>(framebuffer);
    if (d3d12Framebuffer == nullptr) {
        targetFramebuffer = nullptr;
        return;
    }
    const bool depth = d3d12Framebuffer->depthTarget != nullptr;
    // FALSE says that the color handles are an array of separate handles, not the start of one
    // contiguous descriptor range.
    d3d->OMSetRenderTargets(UINT(d3d12Framebuffer->colorHandles.size()), d3d12Framebuffer->colorHandles.data(), FALSE,
                            depth ? &d3d12Framebuffer->depthHandle : nullptr);
    // Makes the next draw or clear apply the sample positions of the new depth target.
    samplePositionsApplied = false;
    targetFramebuffer = d3d12Framebuffer;
}

namespace {

// The result is a per-thread list that the next call on the same thread overwrites, so it must be
// used at once. It is empty for null or a count of 0, which both clears turn into a null pointer,
// meaning the whole view.
std::vector<D3D12_RECT> &clearRectangles(const RenderRect *clearRects, uint32_t count) {
    thread_local std::vector<D3D12_RECT> rects;
    rects.clear();
    for (uint32_t i = 0; clearRects != nullptr && i < count; i++) {
        rects.push_back({clearRects[i].left, clearRects[i].top, clearRects[i].right, clearRects[i].bottom});
    }
    return rects;
}

} // namespace

void D3D12CommandList::clearColor(uint32_t attachmentIndex, RenderColor colorValue, const RenderRect *clearRects,
                                  uint32_t clearRectsCount) {
    // The index is checked against the handles and then used on the targets too, so a framebuffer
    // must keep both lists parallel.
    if (!open || targetFramebuffer == nullptr || attachmentIndex >= targetFramebuffer->colorHandles.size() ||
        targetFramebuffer->colorTargets[attachmentIndex]->d3d == nullptr) {
        return;
    }
    checkFramebufferSamplePositions();
    const std::vector<D3D12_RECT> &rects = clearRectangles(clearRects, clearRectsCount);
    const FLOAT color[4] = {colorValue.r, colorValue.g, colorValue.b, colorValue.a};
    d3d->ClearRenderTargetView(targetFramebuffer->colorHandles[attachmentIndex], color, UINT(rects.size()),
                               rects.empty() ? nullptr : rects.data());
}

void D3D12CommandList::clearDepthStencil(bool clearDepth, bool clearStencil, float depthValue, uint32_t stencilValue,
                                         const RenderRect *clearRects, uint32_t clearRectsCount) {
    if (!open || targetFramebuffer == nullptr || targetFramebuffer->depthTarget == nullptr ||
        targetFramebuffer->depthTarget->d3d == nullptr) {
        return;
    }
    // The clear must run under the same sample positions as the draws into this depth target, and
    // it may be the first command after setFramebuffer().
    checkFramebufferSamplePositions();
    const std::vector<D3D12_RECT> &rects = clearRectangles(clearRects, clearRectsCount);
    uint32_t flags = 0;
    if (clearDepth) flags |= D3D12_CLEAR_FLAG_DEPTH;
    if (clearStencil) flags |= D3D12_CLEAR_FLAG_STENCIL;
    // Stencil values are 8 bits wide, so only the low byte is used: 257 clears to 1.
    d3d->ClearDepthStencilView(targetFramebuffer->depthHandle, D3D12_CLEAR_FLAGS(flags), depthValue,
                               UINT8(stencilValue), UINT(rects.size()), rects.empty() ? nullptr : rects.data());
}

// Offsets and size are passed on unchanged, so the caller must keep both ranges inside their
// buffers.
void D3D12CommandList::copyBufferRegion(RenderBufferReference dstBuffer, RenderBufferReference srcBuffer,
                                        uint64_t size) {
    const D3D12Buffer *dst = usableBuffer(dstBuffer.ref);
    const D3D12Buffer *src = usableBuffer(srcBuffer.ref);
    if (!open || dst == nullptr || src == nullptr) return;
    d3d->CopyBufferRegion(dst->d3d, dstBuffer.offset, src->d3d, srcBuffer.offset, size);
}

// Copies from the start of both buffers: with 256 bytes in one and 1024 in the other, the first
// 256 are copied, and a larger destination keeps the rest.
void D3D12CommandList::copyBuffer(const RenderBuffer *dstBuffer, const RenderBuffer *srcBuffer) {
    const D3D12Buffer *dst = usableBuffer(dstBuffer);
    const D3D12Buffer *src = usableBuffer(srcBuffer);
    if (!open || dst == nullptr || src == nullptr) return;
    // A whole-resource copy needs equal sizes: copy what both hold.
    const uint64_t size = std::min(dst->desc.size, src->desc.size);
    if (size == 0) return;
    d3d->CopyBufferRegion(dst->d3d, 0, src->d3d, 0, size);
}

// Either end may be a texture subresource or a buffer footprint, so this serves uploads, readbacks
// and copies between textures. Nothing is recorded unless both ends are valid.
void D3D12CommandList::copyTextureRegion(const RenderTextureCopyLocation &dstLocation,
                                         const RenderTextureCopyLocation &srcLocation, uint32_t dstX, uint32_t dstY,
                                         uint32_t dstZ, const RenderBox *srcBox) {
    if (!open) return;
    bool dstValid = false, srcValid = false;
    const D3D12_TEXTURE_COPY_LOCATION dst = toCopyLocation(dstLocation, dstValid);
    const D3D12_TEXTURE_COPY_LOCATION src = toCopyLocation(srcLocation, srcValid);
    if (!dstValid || !srcValid) return;
    // Only a texture destination can have sample positions; a buffer has none to set.
    if (dstLocation.type == RenderTextureCopyType::SUBRESOURCE) {
        setSamplePositions(usableTexture(dstLocation.texture));
    }
    D3D12_BOX box{};
    if (srcBox != nullptr) {
        box = {UINT(srcBox->left), UINT(srcBox->top), UINT(srcBox->front),
               UINT(srcBox->right), UINT(srcBox->bottom), UINT(srcBox->back)};
    }
    // A null box copies the whole source subresource. The right, bottom and back edges are
    // exclusive: left 0 and right 16 copy 16 texels.
    d3d->CopyTextureRegion(&dst, dstX, dstY, dstZ, &src, srcBox != nullptr ? &box : nullptr);
    // The destination's positions replaced those of the framebuffer, so they are reset here and
    // the next draw or clear applies the framebuffer's again.
    if (samplePositionsSet) resetSamplePositions();
}

// Copies every subresource, so both textures must have the same dimensions and mip and array
// counts, and compatible formats.
void D3D12CommandList::copyTexture(const RenderTexture *dstTexture, const RenderTexture *srcTexture) {
    const D3D12Texture *dst = usableTexture(dstTexture);
    const D3D12Texture *src = usableTexture(srcTexture);
    if (!open || dst == nullptr || src == nullptr) return;
    setSamplePositions(dst);
    d3d->CopyResource(dst->d3d, src->d3d);
    if (samplePositionsSet) resetSamplePositions();
}

void D3D12CommandList::resolveTexture(const RenderTexture *dstTexture, const RenderTexture *srcTexture) {
    const D3D12Texture *dst = usableTexture(dstTexture);
    const D3D12Texture *src = usableTexture(srcTexture);
    if (!open || dst == nullptr || src == nullptr) return;
    setSamplePositions(dst);
    // Only the first subresource of each texture takes part. The destination's format decides how
    // samples are interpreted, which matters when a resource is typeless.
    d3d->ResolveSubresource(dst->d3d, 0, src->d3d, 0, toDXGI(dst->desc.format));
    if (samplePositionsSet) resetSamplePositions();
}

void D3D12CommandList::resolveTextureRegion(const RenderTexture *dstTexture, uint32_t dstX, uint32_t dstY,
                                            const RenderTexture *srcTexture, const RenderRect *srcRect,
                                            RenderResolveMode resolveMode) {
    const D3D12Texture *dst = usableTexture(dstTexture);
    const D3D12Texture *src = usableTexture(srcTexture);
    // Region resolves exist only from ID3D12GraphicsCommandList1 on; without it the call records
    // nothing.
    if (!open || dst == nullptr || src == nullptr || d3d1 == nullptr) return;
    setSamplePositions(dst);
    D3D12_RECT rect{};
    if (srcRect != nullptr) rect = {srcRect->left, srcRect->top, srcRect->right, srcRect->bottom};
    D3D12_RESOLVE_MODE mode = D3D12_RESOLVE_MODE_AVERAGE;
    switch (resolveMode) {
    case RenderResolveMode::MIN: mode = D3D12_RESOLVE_MODE_MIN; break;
    case RenderResolveMode::MAX: mode = D3D12_RESOLVE_MODE_MAX; break;
    // Modes other than MIN and MAX resolve to the average of the samples.
    default: mode = D3D12_RESOLVE_MODE_AVERAGE; break;
    }
    // A null rectangle resolves the whole source, placed at dstX and dstY in the destination.
    d3d1->ResolveSubresourceRegion(dst->d3d, 0, dstX, dstY, src->d3d, 0, srcRect != nullptr ? &rect : nullptr,
                                   toDXGI(dst->desc.format), mode);
    if (samplePositionsSet) resetSamplePositions();
}

void D3D12CommandList::discardTexture(const RenderTexture *texture) {
    const D3D12Texture *d3d12Texture = usableTexture(texture);
    if (!open || d3d12Texture == nullptr) return;
    // With no region given, the whole resource is discarded. Its contents are undefined
    // afterwards, until it is cleared or fully written.
    d3d->DiscardResource(d3d12Texture->d3d, nullptr);
}

// Records the timestamp and its copy to the readback buffer together, so no separate resolve step
// is needed. The value can be read only after the GPU has executed this list.
void D3D12CommandList::writeTimestamp(const RenderQueryPool *queryPool, uint32_t queryIndex) {
    const auto *pool = static_cast<const D3D12QueryPool *>(queryPool);
    if (!open || pool == nullptr || pool->d3d == nullptr || pool->readbackBuffer == nullptr ||
        pool->readbackBuffer->d3d == nullptr || queryIndex >= pool->results.size()) {
        return;
    }
    // Timestamp queries have no matching BeginQuery; ending one takes the time.
    d3d->EndQuery(pool->d3d, D3D12_QUERY_TYPE_TIMESTAMP, queryIndex);
    // Each result is one 64-bit value at its index, so query 3 lands at byte 24.
    d3d->ResolveQueryData(pool->d3d, D3D12_QUERY_TYPE_TIMESTAMP, queryIndex, 1, pool->readbackBuffer->d3d,
                          uint64_t(queryIndex) * sizeof(uint64_t));
}

} // namespace tarnel
