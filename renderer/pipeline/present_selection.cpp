/*
 * Picks the framebuffer to show for a VI snapshot, and cuts an image out of copied RDRAM for when
 * none fits. The VI address is looked up as it stands, then one image line further on, then as a
 * byte inside a framebuffer; the debugger, the auxiliary switch and the scene list with its VI
 * history can change the outcome. Results travel in PresentSelection, while the interpolation
 * marks are written into the framebuffers themselves.
 */
#include "renderer/pipeline/present_selection.h"

#include <algorithm>

namespace Zaph {

namespace {

bool listed(const std::vector<uint32_t> &list, uint32_t value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// One line of the image after the address, when the view allows it.
bool correctedAddress(uint32_t address, uint32_t width, uint8_t siz, uint32_t &out) {
    if (width < 1 || width > 640 || siz > 3) {
        return false;
    }
    // The bits of a line are rounded up to bytes: 320 pixels of size 2 take 16 * 320 = 5120 bits,
    // so 640 bytes; 5 pixels of size 0 take 20 bits, so 3 bytes. The 64-bit sum lets an address
    // near the top fail the next test instead of wrapping to a low one.
    const uint64_t c = uint64_t(address) + ((uint64_t(4) << siz) * width + 7) / 8;
    if (c > 0xFFFFFFFFull) {
        return false;
    }
    out = static_cast<uint32_t>(c);
    return true;
}

// The first scene framebuffer that one of the VI history's snapshots showed with this view.
bool matchesHistory(const Framebuffer &fb, const std::vector<uint32_t> &sceneAddresses, const VIHistory &history,
                    const VI &vi) {
    for (const VIHistory::Entry &e : history.entries) {
        if (framebufferMatchesVI(fb, e.vi, sceneAddresses) && fb.width == e.width && fb.siz == e.vi.fbSiz() &&
            e.vi.sameView(vi)) {
            return true;
        }
    }
    return false;
}

} // namespace

bool framebufferMatchesVI(const Framebuffer &framebuffer, const VI &vi, const std::vector<uint32_t> &addresses) {
    const uint32_t a = vi.fbAddress();
    // A listed address settles the matter: a framebuffer that merely contains it is refused.
    // Containment counts when neither this address nor the corrected one is listed.
    if (listed(addresses, a)) {
        return framebuffer.address == a;
    }
    uint32_t c = 0;
    if (correctedAddress(a, vi.viewRectangle()[0], vi.fbSiz(), c) && listed(addresses, c)) {
        return framebuffer.address == c;
    }
    // For the top address `a + 1` would wrap to 0 and give an inverted range.
    return a != 0xFFFFFFFFu && framebuffer.contains(a, a + 1);
}

PresentSelection selectPresentFramebuffer(FramebufferManager &framebuffers,
                                          const std::vector<uint32_t> &sceneAddresses, const VIHistory &history,
                                          const VI &vi, const PresentSelectionInput &input) {
    PresentSelection s;
    s.address = vi.fbAddress();
    const std::array<uint32_t, 4> view = vi.viewRectangle();
    s.width = view[0];
    s.height = view[1];
    s.siz = vi.fbSiz();
    s.correctedValid = correctedAddress(s.address, s.width, s.siz, s.corrected);

    if (!input.presentFromRAM) {
        s.candidate = framebuffers.find(s.address);
        if (s.candidate == nullptr && s.correctedValid) {
            s.candidate = framebuffers.find(s.corrected);
        }
        if (s.candidate == nullptr && s.address != 0xFFFFFFFFu) {
            s.candidate = framebuffers.findMostRecentContaining(s.address, s.address + 1);
        }
    }
    // `candidate` keeps the result of the address lookup while `selected` may be replaced below.
    // The auxiliary switch comes last and so wins over the debugger; a request whose address has
    // no framebuffer changes nothing.
    s.selected = s.candidate;
    if (input.debugFramebufferEnabled) {
        if (Framebuffer *debug = framebuffers.find(input.debugFramebufferAddress)) {
            s.selected = debug;
        }
    }
    if (input.presentAux) {
        if (Framebuffer *aux = framebuffers.find(AuxiliaryFramebufferAddress)) {
            s.selected = aux;
        }
    }
    // The scene list is a last resort in two passes: a framebuffer the VI history showed with this
    // view, else the first one of equal width and pixel size. A debugger request that found
    // nothing is not covered up by such a guess.
    if (s.selected == nullptr && !input.debugFramebufferEnabled && input.presentationMode == 1) {
        for (uint32_t address : sceneAddresses) {
            Framebuffer *fb = framebuffers.find(address);
            if (fb != nullptr && matchesHistory(*fb, sceneAddresses, history, vi)) {
                s.selected = fb;
                break;
            }
        }
        if (s.selected == nullptr) {
            for (uint32_t address : sceneAddresses) {
                if (address == AuxiliaryFramebufferAddress) {
                    continue;
                }
                Framebuffer *fb = framebuffers.find(address);
                if (fb != nullptr && fb->width == s.width && fb->siz == s.siz) {
                    s.selected = fb;
                    break;
                }
            }
        }
    }
    return s;
}

bool skipsPresent(const Framebuffer &selected, const std::unordered_set<uint32_t> &seenAddresses,
                  const std::vector<uint32_t> &sceneAddresses, const PresentSelectionInput &input,
                  bool haveSwapChainFramebuffers) {
    if (input.presentationMode != 1 || input.debugFramebufferEnabled || !haveSwapChainFramebuffers) {
        return false;
    }
    return selected.address == AuxiliaryFramebufferAddress ||
           (seenAddresses.count(selected.address) != 0 && !listed(sceneAddresses, selected.address));
}

Framebuffer *markInterpolatedFramebuffer(FramebufferManager &framebuffers, Framebuffer *selected,
                                         Framebuffer *candidate, const std::vector<uint32_t> &sceneAddresses,
                                         const std::unordered_set<uint32_t> &seenAddresses, const VIHistory &history,
                                         const VI &vi, const PresentSelectionInput &input, bool hold) {
    // `selected` is used without a test, so it must not be null. Clearing it here also covers a
    // selection outside the scene list, which the loop never meets.
    if (!hold) {
        selected->selectedForPresent = 0;
    }
    const bool skipBuffering = input.presentationMode == 1 && !input.debugFramebufferEnabled;
    const bool candidateUsable = candidate != nullptr && seenAddresses.count(candidate->address) == 0;
    for (uint32_t address : sceneAddresses) {
        Framebuffer *fb = framebuffers.find(address);
        if (fb == nullptr) {
            continue;
        }
        fb->selectedForPresent = 0;
        bool matched = false;
        if (skipBuffering && !candidateUsable) {
            if (address == AuxiliaryFramebufferAddress) {
                continue;
            }
            if (matchesHistory(*fb, sceneAddresses, history, vi)) {
                selected = fb;
                matched = true;
            }
        }
        // With `hold` the walk ends at the first framebuffer that is the selection or matches the
        // history, and later ones keep their marks. Without it the walk goes on, so the last match
        // is the one returned.
        if (hold && (matched || fb == selected)) {
            fb->selectedForPresent = 1;
            selected->selectedForPresent = 1;
            break;
        }
    }
    // A candidate outside the scene list is not reached by the loop, yet it has to carry the mark.
    if (hold && skipBuffering && selected == candidate) {
        selected->selectedForPresent = 1;
    }
    return selected;
}

void buildRAMFallbackImage(const std::vector<uint8_t> &ramBytes, uint32_t viewWidth, uint32_t viewHeight,
                           uint8_t siz, RAMFallbackImage &out) {
    out.width = std::min<uint32_t>(viewWidth, 640);
    out.height = std::min<uint32_t>(viewHeight, 576);
    out.rows = 0;
    out.bytes.clear();
    const uint32_t bpp = (siz == 2) ? 2 : (siz == 3 ? 4 : 0);
    if (bpp == 0 || out.width == 0 || out.height == 0) {
        return;
    }
    // Rows are spaced by the full view width even when the image is cut: 800 pixels of size 2 give
    // a stride of 1600 bytes, of which 1280 are kept, and 4000 bytes hold two rows. The zero test
    // above also keeps the stride from being zero.
    const uint64_t stride = uint64_t(viewWidth) * bpp;
    out.rows = static_cast<uint32_t>(std::min<uint64_t>(out.height, ramBytes.size() / stride));
    const uint64_t rowBytes = uint64_t(out.width) * bpp;
    out.bytes.resize(rowBytes * out.rows);
    for (uint32_t r = 0; r < out.rows; r++) {
        for (uint64_t i = 0; i < rowBytes; i++) {
            // Console byte o of the image lies at o ^ 3 in host word order.
            const uint64_t at = (r * stride + i) ^ 3;
            // When the length is not a multiple of 4 the flipped index can pass the end: in a
            // 2-byte buffer byte 0 would come from index 3, so it becomes 0.
            out.bytes[r * rowBytes + i] = at < ramBytes.size() ? ramBytes[at] : 0;
        }
    }
}

} // namespace Zaph
