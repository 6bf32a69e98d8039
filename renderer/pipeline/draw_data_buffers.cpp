/*
 * Moves a workload's draw lists into GPU buffers and records the compute passes that turn those
 * buffers into per-vertex outputs. FlushDrawDataUploads grows the output buffers, builds the
 * upload requests and hands them to two uploaders, whose copies are recorded later, either by its
 * own recordPending or by whoever calls takePending. For a display frame, recordVertexPasses
 * resets the outputs, binds buffers through RSPDescriptorSets and optionally RSPWorldPass, then
 * records their dispatches. The stages share the workload's drawBuffers and rspOutputs, so the
 * fixed indices and strides used when uploading must match those used when binding.
 */
#include "renderer/pipeline/draw_data_buffers.h"

#include "renderer/core/shader_library.h"
#include "renderer/framebuffers/render_worker.h"

namespace Zaph {

namespace {

using tarnel::RenderFormat;
namespace Flag = tarnel::RenderBufferFlag;

// The request borrows the list's storage through a raw pointer and points at the target pair, so
// neither the vector may reallocate nor the workload move while an upload still uses them. The
// range counts list elements of `stride` bytes, not vertices: positions 10 and 11 are floats 30 to
// 36, which is bytes 120 to 144.
template <typename T>
BufferUpload upload(const std::vector<T> &list, const UploadRange &range, uint64_t stride, uint32_t flags,
                    std::vector<RenderFormat> formats, BufferPair &target) {
    BufferUpload u;
    u.data = list.data();
    u.begin = range.first;
    u.end = range.end;
    u.stride = stride;
    u.bufferFlags = flags;
    u.formats = std::move(formats);
    u.pair = &target;
    return u;
}

// The cast back from void is valid because DeviceBufferAllocator::createBuffer stores a
// RenderBuffer pointer under that type. An output without a buffer gives null, which callers test
// for.
tarnel::RenderBuffer *buffer(const VertexOutput &output) {
    return static_cast<tarnel::RenderBuffer *>(output.buffer.get());
}

} // namespace

// Range numbers and buffer numbers agree up to 13 and differ after that, so a new list needs both
// looked up separately. The strides of the structured buffers are repeated in the two update
// methods, and a changed element size has to be changed there too.
DrawDataUploads drawDataUploads(Workload &w, bool raytracingInputs) {
    DrawData &d = w.drawData;
    const UploadRange *r = w.uploadRanges;
    BufferPair *b = w.drawBuffers;
    // Element sizes follow the lists; the views are those the vertex passes read: three floats per
    // position, two per coordinate, four colour bytes (unsigned and signed), 16-bit indices.
    DrawDataUploads out;
    std::vector<BufferUpload> &l = out.lists;
    const uint32_t formatted = Flag::FORMATTED;
    const uint32_t formattedStorage = Flag::FORMATTED | Flag::STORAGE;
    l.push_back(upload(d.srcPos, r[0], 4, formatted, {RenderFormat::R32G32B32_FLOAT}, b[0]));
    l.push_back(upload(d.srcVel, r[1], 4, formatted, {RenderFormat::R32G32B32_FLOAT}, b[1]));
    l.push_back(upload(d.srcTc, r[2], 4, formatted, {RenderFormat::R32G32_FLOAT}, b[2]));
    l.push_back(upload(d.srcTcVel, r[3], 4, formatted, {RenderFormat::R32G32_FLOAT}, b[3]));
    // The order of the two views matters: view 0 is read as colours and view 1, the signed one, as
    // normals by both the processing and the world pass.
    l.push_back(upload(d.srcCol, r[4], 1, formattedStorage, {RenderFormat::R8G8B8A8_UINT, RenderFormat::R8G8B8A8_SINT},
                       b[4]));
    l.push_back(upload(d.srcViewProjIndices, r[5], 2, formattedStorage, {RenderFormat::R16_UINT}, b[5]));
    l.push_back(upload(d.srcWorldIndices, r[6], 2, formattedStorage, {RenderFormat::R16_UINT}, b[6]));
    l.push_back(upload(d.srcFogIndices, r[7], 2, formattedStorage, {RenderFormat::R16_UINT}, b[7]));
    l.push_back(upload(d.srcLightIndices, r[8], 2, formattedStorage, {RenderFormat::R16_UINT}, b[8]));
    l.push_back(upload(d.srcLightCounts, r[9], 1, formattedStorage, {RenderFormat::R8_UINT}, b[9]));
    l.push_back(upload(d.srcLookAtIndices, r[10], 2, formattedStorage, {RenderFormat::R16_UINT}, b[10]));
    // Has no formatted view. The acceleration structure flag is added only on request, which queue
    // makes when the device reports raytracing support.
    l.push_back(upload(d.faceIndices, r[11], 4,
                       Flag::INDEX | Flag::STORAGE | (raytracingInputs ? Flag::ACCELERATION_STRUCTURE_INPUT : 0u), {},
                       b[11]));
    l.push_back(upload(d.modifyPosUints, r[12], 4, formatted, {RenderFormat::R32_UINT}, b[12]));
    l.push_back(upload(d.rdpParams, r[13], 128, Flag::STORAGE, {}, b[13]));
    // From here the indices part: upload range 15 fills draw buffer 16, range 18 fills buffer 17,
    // and so on.
    l.push_back(upload(d.shaderDescriptions, r[15], 20, Flag::STORAGE, {}, b[16]));
    l.push_back(upload(d.rdpTiles, r[18], 64, Flag::STORAGE, {}, b[17]));
    l.push_back(upload(d.rspViewportVector, r[21], 24, Flag::STORAGE, {}, b[19]));
    l.push_back(upload(d.rspFogVector, r[22], 8, Flag::STORAGE, {}, b[20]));
    l.push_back(upload(d.rspLightVector, r[23], 48, Flag::STORAGE, {}, b[21]));
    l.push_back(upload(d.rspLookAtVector, r[24], 24, Flag::STORAGE, {}, b[22]));
    l.push_back(upload(d.rectPositions, r[26], 4, Flag::VERTEX, {}, b[27]));
    l.push_back(upload(d.rectTexcoords, r[27], 4, Flag::VERTEX, {}, b[28]));
    l.push_back(upload(d.rectColors, r[28], 4, Flag::VERTEX, {}, b[29]));
    // Kept apart from the lists because they go to the second uploader. The numbering crosses over
    // here: range 16 goes to buffer 24 and range 17 to buffer 23.
    out.transforms.push_back(upload(d.viewProjTransforms, r[16], 64, Flag::STORAGE, {}, b[24]));
    out.transforms.push_back(upload(d.worldTransforms, r[17], 64, Flag::STORAGE, {}, b[23]));
    return out;
}

// Heap kind 2 selects the upload heap and any other value the default heap. Without a device the
// result is null.
std::shared_ptr<void> DeviceBufferAllocator::createBuffer(uint64_t size, uint32_t heapKind, uint32_t usageFlags) {
    if (device == nullptr) {
        return nullptr;
    }
    tarnel::RenderBufferDesc desc;
    desc.size = size;
    desc.heapType = heapKind == 2 ? tarnel::RenderHeapType::UPLOAD : tarnel::RenderHeapType::DEFAULT;
    desc.flags = usageFlags;
    std::unique_ptr<tarnel::RenderBuffer> made = device->createBuffer(desc);
    // The shared pointer is made with the concrete type first, so it still destroys a RenderBuffer
    // after its conversion to void.
    return std::shared_ptr<tarnel::RenderBuffer>(std::move(made));
}

bool DeviceBufferAllocator::supportsRaytracingInputs() const {
    return device != nullptr && device->getCapabilities().raytracing;
}

RSPDescriptorSets::RSPDescriptorSets(tarnel::RenderDevice *device) : processSet(device), modifySet(device) {}

// Works out the vertex range from what output 0 already holds, at 16 bytes per position. With 1000
// source vertices and 0 bytes used, the range is 0 to 1000 and the outputs advance by 16000, 8000
// and 16000 bytes. If the sources then grow to 1200 with no reset between, the next call covers
// 200 vertices from 1000.
void RSPDescriptorSets::update(Workload &w, float previousWeight, float currentWeight) {
    DrawData &d = w.drawData;
    const uint64_t start = w.rspOutputs[0].bytesUsed / 16;
    const uint64_t vertices = d.srcWorldIndices.size();
    processConstants.vertexStart = static_cast<uint32_t>(start);
    // The comparison guards the unsigned subtraction, which would wrap to a huge count if the
    // outputs stood past the sources.
    processConstants.vertexCount = static_cast<uint32_t>(vertices > start ? vertices - start : 0);
    processConstants.prevFrameWeight = previousWeight;
    processConstants.curFrameWeight = currentWeight;
    w.rspOutputs[0].bytesUsed += 16ull * processConstants.vertexCount;
    w.rspOutputs[1].bytesUsed += 8ull * processConstants.vertexCount;
    w.rspOutputs[2].bytesUsed += 16ull * processConstants.vertexCount;
    // A modification takes two entries of the list, so 6 entries give a count of 3.
    modifyCount = static_cast<uint32_t>(d.modifyPosUints.size() / 2);

    tarnel::RenderDescriptorSet *set = processSet.get();
    if (set != nullptr) {
        // A missing buffer or view leaves the binding as it was, and the other bindings are still
        // made.
        auto formattedView = [&](uint32_t index, uint32_t binding, size_t view) {
            BufferPair &b = w.drawBuffers[index];
            if (b.gpuBuffer != nullptr && view < b.formattedViews.size()) {
                set->setBuffer(binding, b.gpuBuffer.get(), 0, nullptr, b.formattedViews[view].get());
            }
        };
        auto structured = [&](uint32_t index, uint32_t binding, uint32_t stride) {
            BufferPair &b = w.drawBuffers[index];
            if (b.gpuBuffer != nullptr) {
                const tarnel::RenderBufferStructuredView view{stride};
                set->setBuffer(binding, b.gpuBuffer.get(), 0, &view);
            }
        };
        auto output = [&](uint32_t index, uint32_t binding, uint32_t stride) {
            if (tarnel::RenderBuffer *out = buffer(w.rspOutputs[index])) {
                const tarnel::RenderBufferStructuredView view{stride};
                set->setBuffer(binding, out, 0, &view);
            }
        };
        formattedView(0, processSet.srcPos, 0);
        formattedView(1, processSet.srcVel, 0);
        formattedView(2, processSet.srcTc, 0);
        formattedView(3, processSet.srcTcVel, 0);
        formattedView(4, processSet.srcCol, 0);
        // Normals share the colour buffer and use its second view, falling back to the first when
        // that is the only one.
        formattedView(4, processSet.srcNorm, w.drawBuffers[4].formattedViews.size() > 1 ? 1 : 0);
        formattedView(5, processSet.srcViewProjIndices, 0);
        formattedView(6, processSet.srcWorldIndices, 0);
        formattedView(7, processSet.srcFogIndices, 0);
        formattedView(8, processSet.srcLightIndices, 0);
        formattedView(9, processSet.srcLightCounts, 0);
        formattedView(10, processSet.srcLookAtIndices, 0);
        structured(19, processSet.rspViewportVector, 24);
        structured(20, processSet.rspFogVector, 8);
        structured(21, processSet.rspLightVector, 48);
        structured(22, processSet.rspLookAtVector, 24);
        // The view-projection transforms are in buffer 24 and the world transforms in 23, as
        // drawDataUploads placed them.
        structured(24, processSet.viewProjTransforms, 64);
        structured(23, processSet.worldTransforms, 64);
        output(0, processSet.dstPos, 16);
        output(1, processSet.dstTc, 8);
        output(2, processSet.dstCol, 16);
    }
    // The modification pass writes into output 0, the same position buffer the processing pass
    // fills.
    if (tarnel::RenderDescriptorSet *modify = modifySet.get()) {
        BufferPair &b = w.drawBuffers[12];
        if (b.gpuBuffer != nullptr && !b.formattedViews.empty()) {
            modify->setBuffer(modifySet.srcModifyPos, b.gpuBuffer.get(), 0, nullptr, b.formattedViews[0].get());
        }
        if (tarnel::RenderBuffer *out = buffer(w.rspOutputs[0])) {
            const tarnel::RenderBufferStructuredView view{16};
            modify->setBuffer(modifySet.screenPos, out, 0, &view);
        }
    }
}

// Relies on the counts and bindings left by update, which must run first for the same workload.
// Processing is recorded before modification because both write the positions, and the modified
// values have to land last.
void RSPDescriptorSets::recordDispatches(RenderWorker *worker, const ShaderLibrary &library, Workload &w) {
    tarnel::RenderCommandList *list = worker != nullptr ? worker->commandList.get() : nullptr;
    if (list == nullptr) {
        return;
    }
    tarnel::RenderBuffer *outputs[3] = {buffer(w.rspOutputs[0]), buffer(w.rspOutputs[1]), buffer(w.rspOutputs[2])};
    // Covers the first `count` outputs and packs the existing ones to the front, so a missing
    // buffer leaves no empty entry in the array passed on.
    auto barrier = [&](uint32_t count, uint32_t access, uint32_t stage) {
        tarnel::RenderBufferBarrier barriers[3];
        uint32_t n = 0;
        for (uint32_t i = 0; i < count; i++) {
            if (outputs[i] != nullptr) {
                barriers[n++] = {outputs[i], access};
            }
        }
        list->barriers(stage, barriers, n, nullptr, 0);
    };
    const bool outputsReady = outputs[0] != nullptr && outputs[1] != nullptr && outputs[2] != nullptr;
    if (processConstants.vertexCount != 0 && outputsReady && library.rspProcessPipeline != nullptr &&
        processSet.get() != nullptr) {
        barrier(3, tarnel::RenderBufferAccess::WRITE, tarnel::RenderBarrierStage::COMPUTE);
        list->setPipeline(library.rspProcessPipeline.get());
        list->setComputePipelineLayout(library.rspProcessLayout.get());
        list->setComputePushConstants(0, &processConstants, 0, sizeof(processConstants));
        list->setComputeDescriptorSet(processSet.get(), 0);
        // Rounds up to one group per 64 vertices so a partial group still runs: 64 vertices give 1
        // group, 65 give 2.
        list->dispatch((processConstants.vertexCount + 63) / 64, 1, 1);
        // Makes the writes visible to the draws and to later compute work, including the
        // modification pass below.
        barrier(3, tarnel::RenderBufferAccess::READ, tarnel::RenderBarrierStage::GRAPHICS_AND_COMPUTE);
    }
    // Tested separately from the processing pass, so modifications can be recorded when no new
    // vertices were processed. Only output 0 is needed and only it gets barriers.
    if (modifyCount != 0 && outputs[0] != nullptr && library.rspModifyPipeline != nullptr && modifySet.get() != nullptr) {
        barrier(1, tarnel::RenderBufferAccess::WRITE, tarnel::RenderBarrierStage::COMPUTE);
        list->setPipeline(library.rspModifyPipeline.get());
        list->setComputePipelineLayout(library.rspModifyLayout.get());
        list->setComputePushConstants(0, &modifyCount, 0, sizeof(modifyCount));
        list->setComputeDescriptorSet(modifySet.get(), 0);
        list->dispatch((modifyCount + 63) / 64, 1, 1);
        barrier(1, tarnel::RenderBufferAccess::READ, tarnel::RenderBarrierStage::GRAPHICS_AND_COMPUTE);
    }
}

void recordVertexPasses(RenderWorker *worker, const ShaderLibrary &library, RSPDescriptorSets &sets, Workload &w,
                        float previousWeight, float currentWeight, RSPWorldPass *world) {
    // Each display frame writes the outputs [0, n) again: the vertex range follows the sources.
    w.resetVertexOutputs();
    // Must follow the reset, since the start vertex comes from the bytes used, and precede the
    // recording, which pushes the constants set here.
    sets.update(w, previousWeight, currentWeight);
    sets.recordDispatches(worker, library, w);
    if (world != nullptr) {
        w.resetWorldOutputs();
        // A false result means the bindings are incomplete or there are no vertices, so the
        // dispatch is left out.
        if (world->update(w, previousWeight, currentWeight)) {
            world->recordDispatch(worker, library, w);
        }
    }
}

RSPWorldPass::RSPWorldPass(tarnel::RenderDevice *device) : set(device) {}

// Tracks its own range through outputs 3 to 5, at 16 bytes per vertex in each, independently of
// the processing pass. Everything is checked before the first binding is written, so a false
// return leaves the descriptor set unchanged.
bool RSPWorldPass::update(Workload &w, float previousWeight, float currentWeight) {
    const uint64_t start = w.rspOutputs[3].bytesUsed / 16;
    const uint64_t vertices = w.drawData.srcWorldIndices.size();
    constants.vertexStart = static_cast<uint32_t>(start);
    constants.vertexCount = static_cast<uint32_t>(vertices > start ? vertices - start : 0);
    constants.prevFrameWeight = previousWeight;
    constants.curFrameWeight = currentWeight;
    for (uint32_t i = 3; i < 6; i++) {
        // Happens ahead of the checks, so the counters advance even when the method returns false;
        // resetWorldOutputs must run before the same vertices can be covered again.
        w.rspOutputs[i].bytesUsed += 16ull * constants.vertexCount;
    }
    tarnel::RenderDescriptorSet *descriptors = set.get();
    if (descriptors == nullptr || constants.vertexCount == 0) {
        return false;
    }
    // Every input and output must exist: an unbound one would be read by the pass. Positions are
    // draw buffer 0, the normals the second view of the colours (4), the world indices 6.
    const uint32_t formatted[4][3] = {{0, set.srcPos, 0},
                                      {DrawBufferSrcVel, set.srcVel, 0},
                                      {4, set.srcNorm, 1},
                                      {6, set.srcIndices, 0}};
    const uint32_t structured[3][2] = {{DrawBufferWorldTransforms, set.worldMats},
                                       {DrawBufferInvTWorldTransforms, set.invTWorldMats},
                                       {DrawBufferPrevWorldTransforms, set.prevWorldMats}};
    for (const auto &[index, binding, view] : formatted) {
        const BufferPair &b = w.drawBuffers[index];
        // The view is checked as well as the buffer, because the normals need a second view on the
        // colour buffer.
        if (b.gpuBuffer == nullptr || view >= b.formattedViews.size()) {
            return false;
        }
    }
    for (const auto &[index, binding] : structured) {
        if (w.drawBuffers[index].gpuBuffer == nullptr) {
            return false;
        }
    }
    for (uint32_t i = 3; i < 6; i++) {
        if (w.rspOutputs[i].buffer == nullptr) {
            return false;
        }
    }
    for (const auto &[index, binding, view] : formatted) {
        BufferPair &b = w.drawBuffers[index];
        descriptors->setBuffer(binding, b.gpuBuffer.get(), 0, nullptr, b.formattedViews[view].get());
    }
    for (const auto &[index, binding] : structured) {
        const tarnel::RenderBufferStructuredView view{64};
        descriptors->setBuffer(binding, w.drawBuffers[index].gpuBuffer.get(), 0, &view);
    }
    const uint32_t outputs[3] = {set.dstPos, set.dstNorm, set.dstVel};
    for (uint32_t i = 0; i < 3; i++) {
        const tarnel::RenderBufferStructuredView view{16};
        descriptors->setBuffer(outputs[i], static_cast<tarnel::RenderBuffer *>(w.rspOutputs[3 + i].buffer.get()), 0,
                               &view);
    }
    return true;
}

// Meant to follow an update that returned true. The output buffers are collected before anything
// is recorded, so a missing one leaves the command list untouched.
void RSPWorldPass::recordDispatch(RenderWorker *worker, const ShaderLibrary &library, Workload &w) {
    tarnel::RenderCommandList *list = worker != nullptr ? worker->commandList.get() : nullptr;
    if (list == nullptr || constants.vertexCount == 0 || library.rspWorldPipeline == nullptr || set.get() == nullptr) {
        return;
    }
    tarnel::RenderBufferBarrier barriers[3];
    for (uint32_t i = 0; i < 3; i++) {
        barriers[i].buffer = buffer(w.rspOutputs[3 + i]);
        if (barriers[i].buffer == nullptr) {
            return;
        }
        barriers[i].accessBits = tarnel::RenderBufferAccess::WRITE;
    }
    list->barriers(tarnel::RenderBarrierStage::COMPUTE, barriers, 3, nullptr, 0);
    list->setPipeline(library.rspWorldPipeline.get());
    list->setComputePipelineLayout(library.rspWorldLayout.get());
    list->setComputePushConstants(0, &constants, 0, sizeof(constants));
    list->setComputeDescriptorSet(set.get(), 0);
    list->dispatch((constants.vertexCount + 63) / 64, 1, 1);
    // Reuses the array with its buffers in place, changing only the access from write to read.
    for (tarnel::RenderBufferBarrier &b : barriers) {
        b.accessBits = tarnel::RenderBufferAccess::READ;
    }
    list->barriers(tarnel::RenderBarrierStage::GRAPHICS_AND_COMPUTE, barriers, 3, nullptr, 0);
}

// Keeps plain pointers and takes no ownership, so the worker and both uploaders must outlive this
// object.
FlushDrawDataUploads::FlushDrawDataUploads(RenderWorker *worker_, BufferUploader *lists, BufferUploader *transforms)
    : worker(worker_), uploaders{lists, transforms} {}

// Does nothing unless the worker is valid and both uploaders exist, which is why code that finds
// `pending` set can use them without testing again. The submitted requests point into the
// workload's lists, so those must stay in place until the uploaders' copies have finished.
void FlushDrawDataUploads::queue(Workload &w) {
    if (worker == nullptr || !worker->isValid() || uploaders[0] == nullptr || uploaders[1] == nullptr) {
        return;
    }
    DeviceBufferAllocator allocator(worker->device);
    w.ensureVertexOutputs(allocator);
    const DrawDataUploads uploads = drawDataUploads(w, allocator.supportsRaytracingInputs());
    uploaders[0]->submit(worker, uploads.lists);
    uploaders[1]->submit(worker, uploads.transforms);
    pending = true;
}

// Clearing the flag hands the duty to record over to the caller, and a second call returns 0
// without touching `rings`. The array needs room for two pointers; the draw lists' uploader comes
// first, then the transforms'.
uint32_t FlushDrawDataUploads::takePending(BufferUploader **rings) {
    if (!pending) {
        return 0;
    }
    pending = false;
    rings[0] = uploaders[0];
    rings[1] = uploaders[1];
    return 2;
}

// Returns without opening the command list when nothing is pending, for example when another
// recording has already taken the uploaders.
void FlushDrawDataUploads::recordPending() {
    BufferUploader *rings[2];
    const uint32_t count = takePending(rings);
    if (count == 0) {
        return;
    }
    tarnel::RenderCommandList *list = worker->commandList.get();
    list->begin();
    // Separate loops put the barriers of both uploaders ahead of the first copy, and the closing
    // barriers after the last one.
    for (uint32_t i = 0; i < count; i++) {
        rings[i]->recordBarriersBeforeCopy(worker);
    }
    for (uint32_t i = 0; i < count; i++) {
        rings[i]->recordCopies(worker);
    }
    for (uint32_t i = 0; i < count; i++) {
        rings[i]->recordBarriersAfterCopy(worker);
    }
    list->end();
    // The CPU copies must be complete before the list is executed, or the GPU could read source
    // memory that is still being written. Recording does not depend on them, so they can run
    // alongside it.
    for (uint32_t i = 0; i < count; i++) {
        rings[i]->waitForCopies();
    }
    worker->execute();
    // Blocks until the GPU is done, so on return the uploaded data is in the buffers and the
    // worker's command list can be recorded again.
    worker->wait();
}

} // namespace Zaph
