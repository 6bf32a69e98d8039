// The widescreen rules of one framebuffer pair: which projections, rectangles and scissors are
// stretched across a widened target and which keep their 4:3 proportions around an origin.
#pragma once

#include <cstdint>

#include "renderer/dl/draw_data.h"

namespace Zaph {

// Whole target pixels: left, top, right, bottom.
struct PixelRect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const PixelRect &o) const = default;
};

struct ViewportRect {
    float x = 0.0f, y = 0.0f, width = 0.0f, height = 0.0f, minDepth = 0.0f, maxDepth = 1.0f;
};

// Scale and offset of projected positions, in normalised device units.
struct ScreenTransform {
    float scale[2] = {1.0f, 1.0f};
    float offset[2] = {0.0f, 0.0f};
};

// What the rules read of the pair's target and the user's aspect settings.
struct WidescreenInputs {
    uint32_t fbWidth = 320;      // framebuffer width in game pixels
    uint32_t targetHeight = 240; // target pixels
    float scaleX = 1.0f;
    float scaleY = 1.0f;
    float sourceAspect = 4.0f / 3.0f;
    float targetAspect = 4.0f / 3.0f;
    float extendedFraction = 0.0f;
    float misalignment = 0.0f;   // the target's horizontal misalignment
};

class WidescreenPair {
public:
    struct ProjectionValues {
        bool wide = false;
        float factor = 1.0f;
        uint32_t origin = 2048;
        FixedRect viewport;
        FixedRect intersection;
        ScreenTransform transform;
        ViewportRect clamp;
    };
    struct RectangleValues {
        bool stretched = true;
        float factor = 1.0f;
        float misalignment = 0.0f;
        ScreenTransform transform;
    };

    // A scale that is not finite or not positive counts as 1.
    WidescreenPair(const FramebufferPair &pair, const DrawData &drawData, const WidescreenInputs &inputs);

    // Perspective and orthographic projections (others get the identity transform).
    ProjectionValues projection(const Projection &projection) const;
    // The clear rectangle of a fill call.
    PixelRect fillRect(const DrawCall &call) const;
    RectangleValues rectangle(const DrawCall &call) const;
    // The scissor of a draw (not a fill): `rect` is the call's rectangle values in a rectangle
    // projection, ignored elsewhere.
    PixelRect scissor(const DrawCall &call, const Projection &projection, const ProjectionValues &values,
                      const RectangleValues &rect) const;

    // Transforms of the rules, with a factor (1 stretches, 1 / ratio keeps proportions).
    PixelRect transformScissorRect(const FixedRect &rect, uint32_t originLeft, uint32_t originRight, float factor,
                                   int32_t misalignment) const;
    ViewportRect transformViewportRect(const FixedRect &rect, uint32_t originLeft, uint32_t originRight,
                                       float factor, float misalignment) const;

    // Whether a rectangle spans the area, or is a border strip at most 4 pixels wide touching it.
    bool spansArea(const FixedRect &rect) const;
    bool isBorderStrip(const FixedRect &rect) const;

    // The diagnostics lines (VORNAK2_WIDESCREEN_DIAGNOSTICS), printed when due.
    void reportProjection(const Projection &projection, const ProjectionValues &values) const;
    void reportEdge(const DrawCall &call, uint32_t callIndex, bool fill) const;
    bool diagnosticsDue() const;

    float ratio = 1.0f;
    float width = 0.0f;   // W
    float halfWidth = 0.0f;
    float extra = 0.0f;
    float kept = 0.0f;
    float sx = 1.0f;
    float sy = 1.0f;

private:
    float anchor(uint32_t origin) const;

    const FramebufferPair &pair;
    const DrawData &drawData;
    WidescreenInputs in;
    FixedRect area;
};

// Process-wide diagnostic counters and the once-read switch, for tests.
void resetWidescreenDiagnostics();

} // namespace Zaph
