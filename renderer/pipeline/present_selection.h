// Which rendered framebuffer the present thread shows for a VI snapshot, the rule that skips
// presenting helper framebuffers, the interpolation mark, and the RDRAM image shown when no
// framebuffer matches.
#pragma once

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "renderer/framebuffers/framebuffer_manager.h"
#include "renderer/guest/vi.h"

namespace Zaph {

// The address the auxiliary framebuffer is drawn at.
constexpr uint32_t AuxiliaryFramebufferAddress = 0x700000;

// Whether the framebuffer is the one the VI snapshot shows, given the scene addresses.
bool framebufferMatchesVI(const Framebuffer &framebuffer, const VI &vi, const std::vector<uint32_t> &addresses);

// What the present thread looks at besides the framebuffers.
struct PresentSelectionInput {
    bool presentFromRAM = false;
    bool debugFramebufferEnabled = false;
    uint32_t debugFramebufferAddress = 0;
    bool presentAux = false; // VORNAK2_PRESENT_AUX exists
    int32_t presentationMode = 1;
};

struct PresentSelection {
    uint32_t address = 0;      // the VI framebuffer address (origin less one line)
    uint32_t corrected = 0;    // one line after it
    bool correctedValid = false;
    uint32_t width = 0;        // of the view
    uint32_t height = 0;
    uint8_t siz = 0;
    Framebuffer *candidate = nullptr;
    Framebuffer *selected = nullptr;
};

// Chooses the framebuffer by address, the debugger's request, the auxiliary switch and, when
// buffering is skipped, the scene list matched against the VI history. None: the RDRAM image.
PresentSelection selectPresentFramebuffer(FramebufferManager &framebuffers,
                                          const std::vector<uint32_t> &sceneAddresses, const VIHistory &history,
                                          const VI &vi, const PresentSelectionInput &input);

// Whether the selected framebuffer is a helper that is not presented (skip buffering only, with
// swap-chain framebuffers made).
bool skipsPresent(const Framebuffer &selected, const std::unordered_set<uint32_t> &seenAddresses,
                  const std::vector<uint32_t> &sceneAddresses, const PresentSelectionInput &input,
                  bool haveSwapChainFramebuffers);

// Marks the framebuffers to interpolate (`hold`: the target rate is above the source rate) and
// may choose a scene framebuffer that matches the VI history instead; returns the selection.
Framebuffer *markInterpolatedFramebuffer(FramebufferManager &framebuffers, Framebuffer *selected,
                                         Framebuffer *candidate, const std::vector<uint32_t> &sceneAddresses,
                                         const std::unordered_set<uint32_t> &seenAddresses, const VIHistory &history,
                                         const VI &vi, const PresentSelectionInput &input, bool hold);

// The RDRAM image of the fallback: at most 640 x 576 pixels of the view, the rows the entry holds.
struct RAMFallbackImage {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t rows = 0; // rows with bytes; 0 shows black
    // The rows in upload order (console byte order), `width` pixels each.
    std::vector<uint8_t> bytes;
};

// Cuts rows of `viewWidth` pixels of pixel size `siz`, as copied from RDRAM in host word order,
// to the fallback image; only whole rows present in `ramBytes` are taken.
void buildRAMFallbackImage(const std::vector<uint8_t> &ramBytes, uint32_t viewWidth, uint32_t viewHeight,
                           uint8_t siz, RAMFallbackImage &out);

} // namespace Zaph
