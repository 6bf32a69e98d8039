/*
 * Scales the view size to the render size, fits that into the window and maps the crop rectangle
 * through the same transform to get both outputs. The overload for a swap chain passes its current
 * size to the one that does the work. The call counter is shared by all callers and serves just to
 * space out the diagnostic line.
 */
#include "renderer/pipeline/present_viewport.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "renderer/core/switches.h"
#include "rhi/render_interface.h"

namespace Zaph {

namespace {

std::atomic<uint64_t> callCounter{0};

bool diagnosticsEnabled() { return rendererSwitches().viewportDiagnostics; }

struct Pair {
    float x, y;
};

} // namespace


void computePresentViewport(uint32_t windowWidth, uint32_t windowHeight, const VI &vi, const Float4 &scale,
                            uint32_t factor, bool removeBlackBorders, tarnel::RenderViewport &viewport,
                            tarnel::RenderRect &scissor) {
    const uint64_t frame = ++callCounter;
    const std::array<uint32_t, 4> rect = vi.viewRectangle();
    Pair sd{static_cast<float>(rect[0]), static_cast<float>(rect[1])};
    // Without a positive view size the fit would divide by zero: use the standard size instead.
    if (!(sd.x > 0.0f) || !(sd.y > 0.0f)) {
        sd = {480.0f, 360.0f};
    }
    const float f = static_cast<float>(factor);
    // `factor` must not be zero. A scale that is equal in x and y cancels out in the fit below;
    // unequal values change the image's aspect.
    const Pair hd{sd.x * scale.x / f, sd.y * scale.y / f};
    const Pair window{static_cast<float>(windowWidth), static_cast<float>(windowHeight)};
    const Pair centre{window.x / 2.0f, window.y / 2.0f};
    const Pair half{hd.x / 2.0f, hd.y / 2.0f};
    const Pair d{hd.x / sd.x, hd.y / sd.y};

    const std::array<float, 4> v = vi.cropRect();
    const float view[4] = {v[0] * sd.x, v[1] * sd.y, v[2] * sd.x, v[3] * sd.y};
    const std::array<float, 4> c = vi.cropRect();
    const float crop[4] = {c[0] * sd.x, c[1] * sd.y, c[2] * sd.x, c[3] * sd.y};

    // The side that fills the window first sets the scale. A 320 x 240 view at scale 2 and factor
    // 1 is 640 x 480; in a 1920 x 1080 window 1.33 is below 1.78, so s = 1080 / 480 = 2.25 and the
    // image spans 1440 x 1080. A window side of zero gives s = 0, hence an empty rectangle at the
    // centre.
    const float s = (hd.x / hd.y < window.x / window.y) ? window.y / hd.y : window.x / hd.x;

    // `r` holds x, y, width and height in view pixels. They become render pixels, then offsets
    // from the image's middle, and are multiplied by s last, which keeps the image centred.
    auto place = [&](const float r[4], Pair &p0, Pair &p1) {
        p0 = {centre.x + s * (d.x * r[0] - half.x), centre.y + s * (d.y * r[1] - half.y)};
        p1 = {centre.x + s * (d.x * (r[0] + r[2]) - half.x), centre.y + s * (d.y * (r[1] + r[3]) - half.y)};
    };
    Pair p0, p1, q0, q1;
    place(view, p0, p1);
    place(crop, q0, q1);
    viewport = {p0.x, p0.y, p1.x - p0.x, p1.y - p0.y, 0.0f, 1.0f};
    // The edges are rounded, not the size, and the scissor takes right and bottom where the
    // viewport takes width and height.
    scissor = {static_cast<int32_t>(std::lroundf(q0.x)), static_cast<int32_t>(std::lroundf(q0.y)),
               static_cast<int32_t>(std::lroundf(q1.x)), static_cast<int32_t>(std::lroundf(q1.y))};

    if (diagnosticsEnabled() && frame % 120 == 0) {
        std::fprintf(stderr,
                     "[zaph:viewport] frame=%llu window=%.0fx%.0f fb=%ux%u sd=%.1fx%.1f scale=%.4fx%.4f hd=%.1fx%.1f "
                     "view=%.4f,%.4f,%.4f,%.4f crop=%.4f,%.4f,%.4f,%.4f viewport=%.1f,%.1f,%.1f,%.1f "
                     "scissor=%d,%d,%d,%d remove_borders=%d\n",
                     static_cast<unsigned long long>(frame), window.x, window.y, rect[0], rect[1], sd.x, sd.y,
                     scale.x, scale.y, hd.x, hd.y, view[0], view[1], view[2], view[3], crop[0], crop[1], crop[2],
                     crop[3], viewport.x, viewport.y, viewport.width, viewport.height, scissor.left, scissor.top,
                     scissor.right, scissor.bottom, removeBlackBorders ? 1 : 0);
    }
}

void computePresentViewport(const tarnel::RenderSwapChain &swapChain, const VI &vi, const Float4 &scale,
                            uint32_t factor, bool removeBlackBorders, tarnel::RenderViewport &viewport,
                            tarnel::RenderRect &scissor) {
    computePresentViewport(swapChain.getWidth(), swapChain.getHeight(), vi, scale, factor, removeBlackBorders,
                           viewport, scissor);
}

} // namespace Zaph
