// One queued present (the VI registers, the shown image's RDRAM bytes and the framebuffer
// operations to carry out first), and the narrow view of the present queue that the State's screen
// update writes through; the present queue above implements it.
#pragma once

#include <cstdint>
#include <vector>

#include "renderer/framebuffers/framebuffer_operation.h"
#include "renderer/framebuffers/render_target.h"
#include "renderer/guest/vi.h"

namespace Zaph {

struct PresentEntry {
    VI vi;
    // RDRAM bytes of the shown image as they lie in memory (host word order).
    std::vector<uint8_t> ramBytes;
    // When not empty the first operation is a WriteChanges.
    std::vector<FramebufferOperation> framebufferOperations;
    uint32_t debugFramebufferAddress = 0;
    bool debugFramebufferEnabled = false;
    bool rePresent = false;
    uint64_t presentId = 0;
    uint64_t workloadId = 0;
};

// What the screen update needs of the present queue.
class PresentLink {
public:
    virtual ~PresentLink() = default;
    virtual PresentEntry &entryAt(uint32_t index) = 0;
    // The entry being filled (at the write cursor), and that entry emptied of its framebuffer
    // operations and image bytes.
    virtual uint32_t writeIndex() = 0;
    virtual PresentEntry &beginEntry() = 0;
    virtual uint32_t lastWrittenIndex() = 0;
    virtual void advanceWriteCursor() = 0;
    virtual void repeatLastPresent() = 0;
    virtual void waitForPresentId(uint64_t id) = 0;
    virtual void waitForIdle() = 0;
    virtual bool presentFromRAM() const = 0;
};

} // namespace Zaph
