// The State's screen update: decides per VI update whether a present is queued, and keeps the VI
// history the game's frame rate is derived from.
#include <algorithm>

#include <xxhash.h>

#include "renderer/dl/state.h"

namespace Zaph {

namespace {

constexpr uint32_t ImageWindowEnd = 0x800000;

// The id is raised before it is stored, so state.presentId names the entry stamped last, which is
// the one the paused path waits for. A negative framebuffer selection means none is selected.
void stampEntry(State &state, PresentEntry &entry, bool rePresent) {
    entry.presentId = ++state.presentId;
    entry.workloadId = state.workloadId;
    entry.rePresent = rePresent;
    entry.debugFramebufferAddress = state.debugFramebufferAddress;
    entry.debugFramebufferEnabled = state.debugFramebufferSelection >= 0;
}

} // namespace

bool State::earlyPresentActive() const {
    // While this holds, a plain VI update only records history in updateScreen; queued presents
    // then come from calls with fromFlush set.
    return linked.present != nullptr && !linked.present->presentFromRAM() && settings.presentationMode == 2;
}

void State::updateScreen(const VI &vi, bool fromFlush) {
    if (linked.present == nullptr) {
        return;
    }
    PresentLink &present = *linked.present;
    const WorkloadHoldLink &hold = linked.workloadHold;

    // The debugger holds the picture: render and present the last workload once more.
    if (debuggerPaused && !fromFlush) {
        if (settings.developerMode && linked.flush.drawInspector) {
            linked.flush.drawInspector(*this);
        }
        if (hold.waitForWorkloadId) {
            hold.waitForWorkloadId(workloadId);
        }
        // Both sides must be done with their last slots before these are stamped again below,
        // since the repeat reuses the slots in place.
        present.waitForPresentId(presentId);
        if (hold.waitForIdle) {
            hold.waitForIdle();
        }
        present.waitForIdle();
        if (hold.lastWrittenSlot) {
            if (Workload *slot = hold.lastWrittenSlot()) {
                // This comes before stampEntry because it raises workloadId, and the present entry
                // copies that new id.
                stampWorkload(*slot, true);
            }
        }
        stampEntry(*this, present.entryAt(present.lastWrittenIndex()), true);
        if (hold.repeatLastWorkload) {
            hold.repeatLastWorkload();
        }
        present.repeatLastPresent();
        // The flag is read again after the waits: if the pause ended meanwhile, the call goes on
        // as an ordinary update.
        if (debuggerPaused) {
            return;
        }
    }

    PresentEntry &entry = present.beginEntry();
    const bool earlyPresent = earlyPresentActive();

    const uint32_t address = vi.fbAddress();
    const std::array<uint32_t, 4> view = vi.viewRectangle();
    const uint8_t siz = vi.fbSiz();
    const bool active = vi.isVideoActive();

    bool viChanged = false;
    if (!fromFlush) {
        viChanged = vi.differs(previousVI);
        previousVI = vi;
        if (active) {
            if (viChanged) {
                viChangedTimer.logAndRestart();
                viHistory.push(vi, view[0]);
                // A sample is the number of VI updates one picture stayed up. A change, two equal
                // updates and another change give 2 + 1 = 3.
                viHistory.pushRateSample(sameFrameCount + 1);
                sameFrameCount = 0;
            } else {
                sameFrameCount++;
            }
        }
        // The write cursor has not moved, so the entry begun above is not queued.
        if (earlyPresent) {
            return;
        }
    }

    updateScreenTimer.start();
    bool ramRewritten = false;
    bool imageChanged = false;
    if (active) {
        Framebuffer *framebuffer = framebufferManager.find(address);
        if (framebuffer != nullptr && framebuffer->width == view[0] && framebuffer->siz == siz) {
            const uint64_t hash = hashRAM(rdram, framebuffer->address, framebuffer->ramBytes);
            if (hash != framebuffer->ramHash && linked.drawCPUWrites) {
                // The CPU wrote into the shown image after it was rendered: the present side draws
                // the writes into its targets and leaves the operations in the entry.
                std::vector<FramebufferOperation> &operations = entry.framebufferOperations;
                linked.drawCPUWrites(framebufferManager, rdram, *framebuffer, operations);
                // The new hash is kept only when the writes were drawn. Otherwise the old one
                // stays, and the next update that still finds a difference tries again.
                if (!operations.empty() && operations.front().type == FramebufferOperation::Type::WriteChanges) {
                    framebuffer->ramHash = hash;
                    ramRewritten = true;
                } else {
                    operations.clear();
                }
            }
        }

        if (siz == 2 || siz == 3) {
            // The visible image, cut at the end of the first 8 MiB and of RDRAM itself.
            const uint64_t bytes = uint64_t(view[0]) * view[1] * (siz == 2 ? 2u : 4u);
            const uint64_t windowEnd = std::min<uint64_t>(ImageWindowEnd, rdram.size());
            // The address test keeps the subtraction from wrapping. With 8 MiB of RDRAM, a 320x240
            // image of 2-byte pixels needs 153600 bytes, but from 0x7F0000 just 65536 are left and
            // taken.
            const uint64_t length = address < windowEnd ? std::min<uint64_t>(bytes, windowEnd - address) : 0;
            if (length > 0) {
                entry.ramBytes.assign(rdram.base() + address, rdram.base() + address + length);
            }
            const uint64_t hash = XXH3_64bits(entry.ramBytes.data(), entry.ramBytes.size());
            imageChanged = hash != lastImageHash;
            lastImageHash = hash;
        }
    }

    if (viChanged || ramRewritten || fromFlush || imageChanged) {
        entry.vi = vi;
        stampEntry(*this, entry, false);
        present.advanceWriteCursor();
        // A game that redraws one buffer in place never changes its VI, so the picture's hash
        // supplies the rate sample. This update has already been counted above, hence no + 1 here.
        if (imageChanged && !viChanged && !ramRewritten && !fromFlush) {
            viHistory.pushRateSample(sameFrameCount);
            sameFrameCount = 0;
        }
    }
    updateScreenTimer.end();
}

} // namespace Zaph
