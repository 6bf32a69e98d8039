// GPU conversion of one framebuffer between RDRAM bytes (each 32-bit word byte-swapped, console
// pixel order) and texels: uploads that decode into pooled textures, optionally counting pixels
// that differ from the previous image, and readbacks that encode a render target back.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "renderer/core/descriptor_sets.h"
#include "renderer/framebuffers/render_target.h"
#include "renderer/guest/rdram.h"

namespace Zaph {

class RenderWorker;
class ShaderLibrary;

class FramebufferConverter {
public:
    struct UploadSlot {
        std::unique_ptr<tarnel::RenderBuffer> image;        // RDRAM-format image on the GPU
        std::unique_ptr<tarnel::RenderBuffer> uploadBuffer; // CPU-writable
        // Typed views of the image for 4/8-bit (R8 uint), 16-bit (R16 uint) and 32-bit (R32 uint)
        // pixels, with the capacity each was made for.
        std::unique_ptr<tarnel::RenderBufferFormattedView> views[3];
        uint64_t viewCapacity[3] = {0, 0, 0};
        std::unique_ptr<ConverterInputDescriptorSet> set;
        uint64_t capacity = 0;
    };
    struct ReadbackSlot {
        std::unique_ptr<ConverterOutputDescriptorSet> set;
        std::unique_ptr<tarnel::RenderBuffer> readback;
        uint64_t capacity = 0;
    };

    std::unique_ptr<tarnel::RenderBuffer> counter;
    std::unique_ptr<tarnel::RenderBuffer> counterReadback;
    std::unique_ptr<ConverterBufferDescriptorSet> counterSet;
    std::vector<UploadSlot> uploadSlots;
    std::vector<ReadbackSlot> readbackSlots;
    uint32_t slotsInUse = 0;
    uint32_t readbacksRecorded = 0;
    uint32_t nextReadback = 0;

    // Converts `rows` rows of byte-swapped bytes into the pooled texture. Compares with the previous
    // image unless `noCompare` or no slot was used since the reset; a comparing upload executes and
    // waits for the worker's list (begun again afterwards) and returns the count of differing
    // pixels, otherwise rows x width.
    uint32_t uploadRAM(RenderWorker *worker, TemporaryTargetPool::PooledTexture &texture, uint32_t width,
                       uint32_t rows, uint8_t siz, uint8_t format, const uint8_t *swappedBytes, bool noCompare,
                       const ShaderLibrary &library);
    // Encodes rows [firstRow, endRow) of the target into the newest image and copies them into the
    // next readback slot.
    void readTarget(RenderWorker *worker, RenderTarget &target, uint32_t width, uint32_t firstRow, uint32_t endRow,
                    uint8_t siz, uint8_t format, uint32_t ditherMode, uint32_t readbackCounter,
                    const ShaderLibrary &library);
    // Writes the next recorded readback into RDRAM at `address` (rows [firstRow, endRow)), restoring
    // the word order; nothing outside the image is written.
    void copyReadbackToRAM(const RDRAM &rdram, uint32_t address, uint32_t width, uint8_t siz, uint32_t firstRow,
                           uint32_t endRow);
    // Keeps the newest upload slot (as slot 0) and forgets the readbacks.
    void reset();

private:
    UploadSlot &slotFor(RenderWorker *worker, uint32_t index, uint64_t bytes);
    tarnel::RenderBufferFormattedView *viewFor(UploadSlot &slot, uint8_t siz);
};

} // namespace Zaph
