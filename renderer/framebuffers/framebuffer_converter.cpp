/*
 * Moves framebuffer images between console RAM and GPU textures with compute shaders. uploadRAM
 * copies RAM bytes into a slot's image and decodes them into a pooled texture, comparing them with
 * the previous slot when there is one. readTarget goes the other way: it encodes rows of a render
 * target into the latest slot's image and copies them to a readback buffer, which
 * copyReadbackToRAM writes to RAM once the GPU has run the list. Readbacks are consumed in the
 * order they were recorded, and reset carries the latest image over as the base of the next
 * comparison.
 */
#include "renderer/framebuffers/framebuffer_converter.h"

#include <algorithm>
#include <cstring>

#include "renderer/core/shader_library.h"
#include "renderer/core/shader_records.h"
#include "renderer/framebuffers/framebuffer_manager.h"
#include "renderer/framebuffers/render_worker.h"

namespace Zaph {

namespace {

// Gives the place of a size in a slot's view cache; sizes other than 2 and 3 share the 8-bit view.
uint32_t viewIndex(uint8_t siz) { return siz == 2 ? 1 : (siz == 3 ? 2 : 0); }

tarnel::RenderFormat viewFormat(uint8_t siz) {
    switch (viewIndex(siz)) {
    case 1:
        return tarnel::RenderFormat::R16_UINT;
    case 2:
        return tarnel::RenderFormat::R32_UINT;
    default:
        return tarnel::RenderFormat::R8_UINT;
    }
}

// Slot images are read by the upload shaders and written by the readback shaders, hence both kinds
// of access.
constexpr uint32_t ImageFlags =
    tarnel::RenderBufferFlag::FORMATTED | tarnel::RenderBufferFlag::STORAGE | tarnel::RenderBufferFlag::UNORDERED_ACCESS;

void bufferBarrier(tarnel::RenderCommandList *list, uint32_t stages, tarnel::RenderBuffer *buffer, uint32_t access) {
    const tarnel::RenderBufferBarrier barrier{buffer, access};
    list->barriers(stages, &barrier, 1, nullptr, 0);
}

} // namespace

// Gives the slot at this index with room for the bytes, keeping its buffers when they are large
// enough. Growing a slot loses its contents, and growing the list can move the slots, so pointers
// taken before a call may no longer hold.
FramebufferConverter::UploadSlot &FramebufferConverter::slotFor(RenderWorker *worker, uint32_t index, uint64_t bytes) {
    if (uploadSlots.size() <= index) {
        uploadSlots.resize(index + 1);
    }
    UploadSlot &slot = uploadSlots[index];
    // An empty image still needs a buffer to bind; 4 bytes are then rounded up to 256.
    bytes = std::max<uint64_t>(bytes, 4);
    if (slot.capacity < bytes) {
        slot.capacity = (bytes + 255) & ~uint64_t(255);
        // The views look into the image that is about to be replaced, so they are dropped first.
        for (auto &view : slot.views) {
            view.reset();
        }
        slot.image = worker->device->createBuffer({slot.capacity, tarnel::RenderHeapType::DEFAULT, ImageFlags});
        slot.uploadBuffer =
            worker->device->createBuffer({slot.capacity, tarnel::RenderHeapType::UPLOAD, tarnel::RenderBufferFlag::NONE});
    }
    if (slot.set == nullptr) {
        slot.set = std::make_unique<ConverterInputDescriptorSet>(worker->device);
    }
    return slot;
}

tarnel::RenderBufferFormattedView *FramebufferConverter::viewFor(UploadSlot &slot, uint8_t siz) {
    const uint32_t i = viewIndex(siz);
    // A view is made on first use and again when the slot's capacity has changed since. Without an
    // image the result is null.
    if ((slot.views[i] == nullptr || slot.viewCapacity[i] != slot.capacity) && slot.image != nullptr) {
        slot.views[i] = slot.image->createBufferFormattedView(viewFormat(siz));
        slot.viewCapacity[i] = slot.capacity;
    }
    return slot.views[i].get();
}

uint32_t FramebufferConverter::uploadRAM(RenderWorker *worker, TemporaryTargetPool::PooledTexture &texture,
                                         uint32_t width, uint32_t rows, uint8_t siz, uint8_t format,
                                         const uint8_t *swappedBytes, bool noCompare, const ShaderLibrary &library) {
    tarnel::RenderDevice *device = worker->device;
    tarnel::RenderCommandList *list = worker->commandList.get();
    // The counter, its readback buffer and its descriptor set are made on the first upload and
    // reused after that.
    if (counter == nullptr) {
        counter = device->createBuffer({4, tarnel::RenderHeapType::DEFAULT,
                                        tarnel::RenderBufferFlag::STORAGE | tarnel::RenderBufferFlag::UNORDERED_ACCESS});
        counterReadback = device->createBuffer({4, tarnel::RenderHeapType::READBACK, tarnel::RenderBufferFlag::NONE});
        counterSet = std::make_unique<ConverterBufferDescriptorSet>(device);
        if (counterSet->get() != nullptr && counter != nullptr) {
            counterSet->get()->setBuffer(counterSet->gOutputCount, counter.get(), 4);
        }
    }
    // The first upload with no slot in use has nothing to compare with and is treated as wholly
    // changed.
    const bool compare = !noCompare && slotsInUse > 0;
    const uint64_t bytes = uint64_t(rows) * Framebuffer::imageRowBytes(width, siz);
    UploadSlot &slot = slotFor(worker, slotsInUse, bytes);
    // Taken only after slotFor, which may have moved the slots.
    UploadSlot *previous = compare ? &uploadSlots[slotsInUse - 1] : nullptr;
    // The slot counts as used even if the check below gives up because a resource could not be
    // created.
    slotsInUse++;
    if (slot.image == nullptr || slot.uploadBuffer == nullptr || slot.set->get() == nullptr ||
        texture.writeSet == nullptr || texture.writeSet->get() == nullptr || counter == nullptr) {
        return 0;
    }
    tarnel::RenderBufferFormattedView *view = viewFor(slot, siz);
    tarnel::RenderDescriptorSet *set = slot.set->get();
    set->setBuffer(slot.set->gNewInput, slot.image.get(), slot.capacity, nullptr, view);
    // Without a comparison the previous-image binding holds the slot's own image.
    if (previous != nullptr) {
        // The previous image is viewed with this upload's siz, so both inputs are read in texels
        // of the same width.
        set->setBuffer(slot.set->gCurInput, previous->image.get(), previous->capacity, nullptr, viewFor(*previous, siz));
    } else {
        set->setBuffer(slot.set->gCurInput, slot.image.get(), slot.capacity, nullptr, view);
    }
    set->setBuffer(slot.set->gOutputCount, counter.get(), 4);

    if (bytes > 0) {
        if (void *mapped = slot.uploadBuffer->map()) {
            std::memcpy(mapped, swappedBytes, bytes);
            const tarnel::RenderRange written{0, bytes};
            slot.uploadBuffer->unmap(0, &written);
        }
    }
    // The count is cleared on the GPU, and the second barrier makes the cleared value visible
    // before the comparison adds to it.
    if (compare) {
        bufferBarrier(list, tarnel::RenderBarrierStage::COMPUTE, counter.get(), tarnel::RenderBufferAccess::WRITE);
        list->setPipeline(library.fbChangesClearPipeline.get());
        list->setComputePipelineLayout(library.fbChangesClearLayout.get());
        list->setComputeDescriptorSet(counterSet->get(), 0);
        list->dispatch(1, 1, 1);
        bufferBarrier(list, tarnel::RenderBarrierStage::COMPUTE, counter.get(),
                      tarnel::RenderBufferAccess::READ | tarnel::RenderBufferAccess::WRITE);
    }
    if (bytes > 0) {
        bufferBarrier(list, tarnel::RenderBarrierStage::COPY, slot.image.get(), tarnel::RenderBufferAccess::WRITE);
        list->copyBufferRegion({slot.image.get(), 0}, {slot.uploadBuffer.get(), 0}, bytes);
    }
    // Without a previous image the second entry only repeats the first, and the count passed below
    // leaves it out.
    tarnel::RenderBufferBarrier reads[2] = {{slot.image.get(), tarnel::RenderBufferAccess::READ},
                                            {previous != nullptr ? previous->image.get() : slot.image.get(),
                                             tarnel::RenderBufferAccess::READ}};
    list->barriers(tarnel::RenderBarrierStage::COMPUTE, reads, previous != nullptr ? 2 : 1, nullptr, 0);

    const tarnel::RenderTextureBarrier toWrite[] = {{texture.textureA.get(), tarnel::RenderTextureLayout::GENERAL},
                                                    {texture.textureB.get(), tarnel::RenderTextureLayout::GENERAL}};
    list->barriers(tarnel::RenderBarrierStage::COMPUTE, nullptr, 0, toWrite, 2);
    list->setPipeline(compare ? library.fbReadAnyChangesPipeline.get() : library.fbReadAllChangesPipeline.get());
    list->setComputePipelineLayout(compare ? library.fbReadAnyChangesLayout.get() : library.fbReadAllChangesLayout.get());
    // The two zeros stand where readTarget passes its dither mode and readback counter.
    const FbCommonCB constants{{0, 0}, {width, rows}, format, siz, 0, 0, library.usesHDR ? 1u : 0u};
    list->setComputePushConstants(0, &constants, 0, sizeof(constants));
    list->setComputeDescriptorSet(set, 0);
    list->setComputeDescriptorSet(texture.writeSet->get(), 1);
    // Rounded up so that a partial group at the edge still runs: a width of 320 gives 40 groups
    // and 321 gives 41.
    list->dispatch((width + 7) / 8, (rows + 7) / 8, 1);
    const tarnel::RenderTextureBarrier toRead[] = {{texture.textureA.get(), tarnel::RenderTextureLayout::SHADER_READ},
                                                   {texture.textureB.get(), tarnel::RenderTextureLayout::SHADER_READ}};
    list->barriers(tarnel::RenderBarrierStage::GRAPHICS_AND_COMPUTE, nullptr, 0, toRead, 2);

    // With no comparison every pixel is reported as changed, and the commands stay recorded in the
    // caller's list.
    if (!compare) {
        return rows * width;
    }
    bufferBarrier(list, tarnel::RenderBarrierStage::COPY, counter.get(), tarnel::RenderBufferAccess::READ);
    list->copyBufferRegion({counterReadback.get(), 0}, {counter.get(), 0}, 4);
    // The count can be read only after the GPU has finished, so the list is run and waited for
    // here, together with whatever the caller recorded before this call. It is open again on
    // return.
    list->end();
    worker->execute();
    worker->wait();
    list->begin();
    // Stays 0 if the readback buffer cannot be mapped.
    uint32_t value = 0;
    if (const void *mapped = counterReadback->map()) {
        std::memcpy(&value, mapped, 4);
        counterReadback->unmap();
    }
    return value;
}

void FramebufferConverter::readTarget(RenderWorker *worker, RenderTarget &target, uint32_t width, uint32_t firstRow,
                                      uint32_t endRow, uint8_t siz, uint8_t format, uint32_t ditherMode,
                                      uint32_t readbackCounter, const ShaderLibrary &library) {
    if (target.texture == nullptr || endRow <= firstRow) {
        return;
    }
    tarnel::RenderDevice *device = worker->device;
    tarnel::RenderCommandList *list = worker->commandList.get();
    // The resolve has to come before the shader reads the target, because the resolved texture is
    // the one bound when it exists.
    target.resolve(worker, library);
    if (target.readbackSet == nullptr) {
        target.readbackSet = std::make_unique<FbWriteInputDescriptorSet>(device);
        if (target.readbackSet->get() != nullptr) {
            target.readbackSet->get()->setTexture(target.readbackSet->gInput, target.resolvedOrMainTexture(),
                                                  tarnel::RenderTextureLayout::SHADER_READ, target.resolvedOrMainView());
        }
    }
    const uint64_t rowBytes = Framebuffer::imageRowBytes(width, siz);
    // Counted from row 0, not from firstRow, because the image covers the framebuffer from its top
    // and rows are written at their own offsets.
    const uint64_t needed = uint64_t(endRow) * rowBytes;
    // With nothing uploaded yet, slot 0 is created to receive the rows.
    if (slotsInUse == 0) {
        slotFor(worker, 0, needed);
        slotsInUse = 1;
    }
    UploadSlot *slot = &uploadSlots[slotsInUse - 1];
    if (slot->capacity < needed) {
        // A larger image that starts with the last known bytes of every row.
        UploadSlot &grown = slotFor(worker, slotsInUse, needed);
        // Fetched again because slotFor may have moved the slots. The grown reference stays valid,
        // as nothing below resizes the list.
        slot = &uploadSlots[slotsInUse - 1];
        if (slot->image != nullptr && grown.image != nullptr) {
            bufferBarrier(list, tarnel::RenderBarrierStage::COPY, slot->image.get(), tarnel::RenderBufferAccess::READ);
            bufferBarrier(list, tarnel::RenderBarrierStage::COPY, grown.image.get(), tarnel::RenderBufferAccess::WRITE);
            list->copyBufferRegion({grown.image.get(), 0}, {slot->image.get(), 0}, slot->capacity);
        }
        // The grown slot becomes the latest one, so the next upload is compared with it.
        slotsInUse++;
        slot = &grown;
    }
    if (readbackSlots.size() <= readbacksRecorded) {
        readbackSlots.resize(readbacksRecorded + 1);
    }
    // Each recorded readback takes its own entry, in call order, which copyReadbackToRAM later
    // follows.
    ReadbackSlot &readback = readbackSlots[readbacksRecorded++];
    // The readback buffer is as large as the image, so one byte offset serves for both.
    if (readback.capacity < slot->capacity) {
        readback.capacity = slot->capacity;
        readback.readback =
            device->createBuffer({readback.capacity, tarnel::RenderHeapType::READBACK, tarnel::RenderBufferFlag::NONE});
    }
    if (readback.set == nullptr) {
        readback.set = std::make_unique<ConverterOutputDescriptorSet>(device);
    }
    if (slot->image == nullptr || readback.readback == nullptr || readback.set->get() == nullptr ||
        target.readbackSet->get() == nullptr) {
        return;
    }
    // Bound anew on each call, since the latest slot's image may differ from the one used before.
    readback.set->get()->setBuffer(readback.set->gOutput, slot->image.get(), slot->capacity, nullptr,
                                   viewFor(*slot, siz));

    const tarnel::RenderTextureBarrier toRead{target.resolvedOrMainTexture(), tarnel::RenderTextureLayout::SHADER_READ};
    list->barriers(tarnel::RenderBarrierStage::COMPUTE, nullptr, 0, &toRead, 1);
    bufferBarrier(list, tarnel::RenderBarrierStage::COMPUTE, slot->image.get(),
                  tarnel::RenderBufferAccess::READ | tarnel::RenderBufferAccess::WRITE);
    const bool depth = format == 5;
    // A target that has been resolved is read as single-sampled whatever its sample count. Only
    // depth has separate multisampled pipelines.
    const bool multisampled = target.resolvedTexture == nullptr && target.multisampling.sampleCount >= 2;
    const tarnel::RenderPipeline *pipeline = library.fbWriteColorPipeline.get();
    const tarnel::RenderPipelineLayout *layout = library.fbWriteColorLayout.get();
    if (depth) {
        pipeline = multisampled ? library.fbWriteDepthMSPipeline.get() : library.fbWriteDepthPipeline.get();
        layout = multisampled ? library.fbWriteDepthMSLayout.get() : library.fbWriteDepthLayout.get();
    }
    list->setPipeline(pipeline);
    list->setComputePipelineLayout(layout);
    // The shader gets the first row as an offset and the row count as its size: rows 10 to 26 give
    // an offset of 10, 16 rows and so 2 groups down.
    const FbCommonCB constants{{0, firstRow}, {width, endRow - firstRow}, format, siz, ditherMode, readbackCounter,
                               library.usesHDR ? 1u : 0u};
    list->setComputePushConstants(0, &constants, 0, sizeof(constants));
    list->setComputeDescriptorSet(readback.set->get(), 0);
    list->setComputeDescriptorSet(target.readbackSet->get(), 1);
    list->dispatch((width + 7) / 8, (endRow - firstRow + 7) / 8, 1);

    bufferBarrier(list, tarnel::RenderBarrierStage::COPY, slot->image.get(), tarnel::RenderBufferAccess::READ);
    // Only the requested rows are copied. With 640 bytes a row, rows 10 to 12 start at 6400 and
    // take 1280 bytes.
    const uint64_t offset = uint64_t(firstRow) * rowBytes;
    const uint64_t length = uint64_t(endRow - firstRow) * rowBytes;
    if (length > 0) {
        list->copyBufferRegion({readback.readback.get(), offset}, {slot->image.get(), offset}, length);
    }
    bufferBarrier(list, tarnel::RenderBarrierStage::COPY, readback.readback.get(), tarnel::RenderBufferAccess::READ);
}

// Takes the next recorded readback and writes its rows to RAM at the address plus the row offset.
// Width, siz and rows must match those given to readTarget, because the offset is worked out again
// from them.
void FramebufferConverter::copyReadbackToRAM(const RDRAM &rdram, uint32_t address, uint32_t width, uint8_t siz,
                                             uint32_t firstRow, uint32_t endRow) {
    if (nextReadback >= readbacksRecorded || nextReadback >= readbackSlots.size()) {
        return;
    }
    // The position moves on before the checks below, so a skipped readback still uses its turn and
    // later calls stay in step.
    ReadbackSlot &readback = readbackSlots[nextReadback++];
    if (readback.readback == nullptr || endRow <= firstRow) {
        return;
    }
    const uint64_t rowBytes = Framebuffer::imageRowBytes(width, siz);
    const uint64_t offset = uint64_t(firstRow) * rowBytes;
    // Cut off at the end of the buffer: with a capacity of 1024 and an offset of 640, a request
    // for 640 bytes becomes 384. An offset past the end gives 0 instead of wrapping.
    const uint64_t length = std::min<uint64_t>(uint64_t(endRow - firstRow) * rowBytes, readback.capacity - std::min(offset, readback.capacity));
    const tarnel::RenderRange range{offset, offset + length};
    const auto *mapped = static_cast<const uint8_t *>(readback.readback->map(0, &range));
    if (mapped == nullptr) {
        return;
    }
    // The mapped pointer refers to the start of the buffer, not of the range, so the offset is
    // added on both sides.
    writeReadbackToRAM(rdram, uint64_t(address) + offset, mapped + offset, length);
    readback.readback->unmap();
}

void FramebufferConverter::reset() {
    if (slotsInUse > 1) {
        // The latest image moves to slot 0 and stays in use, so the next upload is compared with
        // it. The other slots keep their buffers for reuse.
        std::swap(uploadSlots[0], uploadSlots[slotsInUse - 1]);
        slotsInUse = 1;
    }
    // Readbacks not yet copied to RAM are given up here, so this belongs after the last
    // copyReadbackToRAM of a round.
    readbacksRecorded = 0;
    nextReadback = 0;
}

} // namespace Zaph
