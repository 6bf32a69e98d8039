/*
 * Keeps one process-wide copy of the renderer's switches, filled from the environment at the first
 * use. A request to reread merely sets a flag; the next access sees it, clears it and fills the
 * same object again. References handed out earlier therefore stay valid and show the new values.
 */
#include "renderer/core/switches.h"

#include <atomic>

#include "platform/env.h"

namespace Zaph {

namespace {

RendererSwitches readSwitches() {
    RendererSwitches s;
    s.stripTriangles = platform::env_is_on("VORNAK2_ZAPH_STRIP_TRIS");
    s.triangleScreen = platform::env_is_on("VORNAK2_TRI_SCREEN");
    // An unset variable becomes an empty string, the same as the member's default.
    s.lineZeroMode = platform::env_text("ZAPH_LINE0_MODE").value_or(std::string());
    s.interpolate = platform::env_is_on("VORNAK2_ZAPH_INTERPOLATE");
    s.authoredCadence = platform::env_is_on("VORNAK2_AUTHORED_CADENCE");
    s.disableInterpolation = platform::env_is_on("VORNAK2_DISABLE_INTERPOLATION");
    s.interpolationDiagnostics = platform::env_is_on("VORNAK2_INTERPOLATION_DIAGNOSTICS");
    s.pairTrace = platform::env_is_on("VORNAK2_PAIR_TRACE");
    s.triangleCount = platform::env_is_on("VORNAK2_TRI_COUNT");
    s.fpsDiagnostics = platform::env_is_on("VORNAK2_FPS_DIAGNOSTICS");
    s.presentTrace = platform::env_is_on("VORNAK2_PRESENT_TRACE");
    s.viewportDiagnostics = platform::env_is_on("VORNAK2_VIEWPORT_DIAGNOSTICS");
    s.widescreenDiagnostics = platform::env_is_on("VORNAK2_WIDESCREEN_DIAGNOSTICS");
    s.triangleHold = platform::env_is_on("VORNAK2_TRI_HOLD");
    s.presentAux = platform::env_is_on("VORNAK2_PRESENT_AUX");
    return s;
}

std::atomic<bool> stale{false};

RendererSwitches &switches() {
    static RendererSwitches value = readSwitches();
    return value;
}

} // namespace

const RendererSwitches &rendererSwitches() {
    RendererSwitches &value = switches();
    // The plain load keeps the usual call free of an atomic write. The exchange clears the flag,
    // so one request leads to one reread.
    if (stale.load(std::memory_order_relaxed) && stale.exchange(false)) {
        value = readSwitches();
    }
    return value;
}

void rereadRendererSwitches() { stale = true; }

} // namespace Zaph
