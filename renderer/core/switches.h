// The renderer's switches from the environment, all read here through the platform's reader
// (platform/env.h): each is read once, at the first use of any, and kept.
#pragma once

#include <string>

namespace Zaph {

struct RendererSwitches {
    // The display-list interpreter: skip the RSP's triangles ("VORNAK2_ZAPH_STRIP_TRIS"), report
    // each triangle batch's screen extent ("VORNAK2_TRI_SCREEN"), and the rule for tiles with a
    // line of 0 ("ZAPH_LINE0_MODE": "widen", "drop", anything else keeps them).
    bool stripTriangles = false;
    bool triangleScreen = false;
    std::string lineZeroMode;
    // Frame interpolation: asked for ("VORNAK2_ZAPH_INTERPOLATE", or the game's authored cadence
    // "VORNAK2_AUTHORED_CADENCE") and refused ("VORNAK2_DISABLE_INTERPOLATION").
    bool interpolate = false;
    bool authoredCadence = false;
    bool disableInterpolation = false;
    // Reports on standard error: interpolation ("VORNAK2_INTERPOLATION_DIAGNOSTICS"), framebuffer
    // pairs ("VORNAK2_PAIR_TRACE"), triangle counts ("VORNAK2_TRI_COUNT"), frame rate
    // ("VORNAK2_FPS_DIAGNOSTICS"), presents ("VORNAK2_PRESENT_TRACE"), the present viewport
    // ("VORNAK2_VIEWPORT_DIAGNOSTICS") and the widescreen rules ("VORNAK2_WIDESCREEN_DIAGNOSTICS").
    bool interpolationDiagnostics = false;
    bool pairTrace = false;
    bool triangleCount = false;
    bool fpsDiagnostics = false;
    bool presentTrace = false;
    bool viewportDiagnostics = false;
    bool widescreenDiagnostics = false;
    // Hold frames whose triangles did not change ("VORNAK2_TRI_HOLD") and let the present
    // selection show the auxiliary framebuffers ("VORNAK2_PRESENT_AUX").
    bool triangleHold = false;
    bool presentAux = false;
};

// The switches as read at the first call.
const RendererSwitches &rendererSwitches();
// Has the next use read the environment again, for tests that change it; no other thread may read
// the switches meanwhile.
void rereadRendererSwitches();

} // namespace Zaph
