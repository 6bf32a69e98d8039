// The debugger panel's record and its passes: pausing the picture, choosing what of the last
// workload is shown, the frame's statistics, the VI registers, the workload's warnings and
// records, the free camera, and the tree of framebuffer pairs with their projections and calls.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "renderer/dl/draw_data.h"
#include "renderer/dl/state.h"
#include "renderer/guest/vi.h"
#include "renderer/inspector/presets.h"
#include "renderer/math/matrix.h"

namespace Zaph {

struct DrawCallIndex {
    uint32_t pair = 0;
    uint32_t projection = 0;
    uint32_t call = 0;
};

// The view fields (depth view, draw-call limit, interpolation weight, free camera) are the
// State's record that every workload carries.
class Debugger : public DebuggerView {
public:
    int32_t targetLoadIndex = -1;
    int32_t targetTileIndex = -1;
    uint32_t targetPair = 0;
    uint32_t targetProjection = 0;
    uint32_t targetCall = 0;
    std::optional<DrawCallIndex> hovered;
    bool jumpRequest = false;
    std::vector<DrawCallIndex> pickedCalls;
    bool paused = false;
    int32_t viewFramebuffer = -1;
    uint32_t viewFramebufferAddress = 0;
    bool viewTransformGroups = false;
    bool viewNativeSamplers = false;
    // The texture cache's replacements the widget edits (null: no widget).
    class ReplacementSource *replacements = nullptr;
    // The TMEM bytes of a cached texture (hash, workload id), empty when the cache does not hold
    // it; "Dump TMEM" writes them.
    std::function<std::vector<uint8_t>(uint64_t hash, uint64_t workloadId)> tmemBytes;
    // The State's framebuffers, whose tile copies the framebuffer tiles name (null: none shown).
    const FramebufferManager *framebuffers = nullptr;
    // Filled when "Create draw call mod" was pressed in the last pass.
    DrawCallKey createKey;
    bool createRequest = false;

    // One pass of the panel over the last submitted workload (inside an ImGui window).
    void drawPanel(const VI &vi, Workload &workload);
    // A right click at the cursor in native pixels: the calls under it, nearest first, go to the
    // call-index popup, which opens (nothing changes without a hit).
    void pickDrawCalls(Workload &workload, float cursorX, float cursorY);
    // The popup of picked calls, every editor frame; returns jumpRequest.
    bool drawCallIndicesPopup(Workload &workload);
    // Tags an S2D command's calls with the hovered colour.
    void highlightCalls(Workload &workload, const FastPathEntry &command);
    // Takes the free camera from a projection's view and projection estimates.
    void enableFreeCamera(const Workload &workload, uint32_t pairIndex, uint32_t projectionIndex);
    // Hands the State what its screen updates and every workload it submits carry of the
    // debugger: the hold, the viewed framebuffer, the limits, the weight and the free camera.
    void publishTo(State &state) const;

private:
    void drawPairTree(Workload &workload);
    void drawTextureTiles(const Workload &workload, const DrawCall &call);
    void drawLoadOperations(const Workload &workload, const DrawCall &call);
    void drawViewportBlock(const Workload &workload, uint32_t transform);
    void tileCopyNode(uint64_t key);
    void jumpToCall(const DrawCallIndex &index);
    class TextureReplacementPanel *panel = nullptr;
    void drawCallDetails(const Workload &workload, const FramebufferPair &pair, const Projection &projection,
                         const DrawCall &call);
};

} // namespace Zaph
