/*
 * Works out where the projections, rectangles and scissors of one framebuffer pair land on a
 * target whose aspect may differ from the game's. The constructor derives the aspect ratio and the
 * side margins once, and the const methods then read them. For a draw, projection() or rectangle()
 * comes first, because scissor() takes their results and must use the same factor to line up with
 * them; fillRect() stands alone. The transforms share one formula: an edge is scaled by the factor
 * around an anchor in game pixels and then multiplied by the target scale. The report methods
 * print to stderr under process-wide line caps and change no geometry.
 */
#include "renderer/pipeline/widescreen.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

#include "renderer/core/switches.h"

namespace Zaph {

namespace {

// Shared by all pairs and atomic, so lines counted on different threads still get distinct
// numbers.
std::atomic<uint64_t> projectionLines{0};
std::atomic<uint64_t> edgeLines{0};

constexpr uint64_t ProjectionLineCap = 400;
constexpr uint64_t EdgeLineCap = 240;

bool diagnosticsOn() { return rendererSwitches().widescreenDiagnostics; }

float usableScale(float s) {
    return std::isfinite(s) && s > 0.0f ? s : 1.0f;
}

// Taken in whole pixels rounded up from quarter pixels.
int32_t px(int32_t edge) {
    return FixedRect::toPixels(edge, true);
}

} // namespace

// The switches are otherwise read once, so they are read again here to let a changed setting take
// effect; both line caps start over as well.
void resetWidescreenDiagnostics() {
    rereadRendererSwitches();
    projectionLines = 0;
    edgeLines = 0;
}

WidescreenPair::WidescreenPair(const FramebufferPair &pair_, const DrawData &drawData_, const WidescreenInputs &inputs)
    : pair(pair_), drawData(drawData_), in(inputs), area(pair_.scissorArea) {
    // Both scales are made finite and positive first, since later code divides by width and by sx
    // and takes remainders by sy.
    sx = usableScale(in.scaleX);
    sy = usableScale(in.scaleY);
    const float areaWidth = static_cast<float>(area.width(false, true));
    const float areaHeight = static_cast<float>(area.height(false, true));
    ratio = 1.0f;
    if (!area.isNull() && areaHeight > 0.0f && in.sourceAspect > 0.0f) {
        const float shape = (areaWidth / areaHeight) / in.sourceAspect;
        // Only an area within 10 percent of the source shape is widened. A 320 by 240 area at 4:3
        // passes, and a 16:9 target then gives ratio 1.333; a 320 by 64 strip has a shape of 3.75
        // and keeps ratio 1.
        if (std::fabs(shape - 1.0f) < 0.1f && std::isfinite(in.targetAspect / in.sourceAspect)) {
            ratio = in.targetAspect / in.sourceAspect;
        }
    }
    // Written as a negated comparison so that NaN is caught along with zero and negative values; 1
    // / ratio is taken later.
    if (!(ratio > 0.0f)) {
        ratio = 1.0f;
    }
    const float fbWidth = static_cast<float>(in.fbWidth);
    width = fbWidth * sx;
    halfWidth = width / 2.0f;
    // The margin on each side, in target pixels, when the picture keeps its proportions. With
    // fbWidth 320, sx 4 and sy 3, width is 1280, halfWidth 640 and extra 640 - 480 = 160. kept is
    // the part of that margin the extended fraction does not open up: all 160 at fraction 0, none
    // at 1.
    extra = halfWidth - fbWidth * sy / 2.0f;
    kept = extra * (1.0f - in.extendedFraction);
}

// Blends between the centre and the origin's own place, in game pixels, with 1024 as the full
// width. For fbWidth 320, fraction 0 gives 160 for every origin, while fraction 1 gives 0, 160 and
// 320 for origins 0, 512 and 1024. The product is taken in 64 bits so that it cannot overflow.
float WidescreenPair::anchor(uint32_t origin) const {
    const float e = in.extendedFraction;
    return static_cast<float>(in.fbWidth / 2) * (1.0f - e) +
           static_cast<float>((uint64_t(in.fbWidth) * origin) / 1024) * e;
}

PixelRect WidescreenPair::transformScissorRect(const FixedRect &rect, uint32_t originLeft, uint32_t originRight,
                                               float factor, int32_t misalignment) const {
    if (rect.isNull()) {
        return {};
    }
    // An origin of 2048 or more means no alignment: the edge scales around the centre and skips
    // the snapping and misalignment below. Each edge has its own origin, so a rectangle can be
    // anchored differently on its two sides.
    const float anchorLeft = originLeft >= 2048 ? static_cast<float>(in.fbWidth / 2) : std::round(anchor(originLeft));
    const float anchorRight =
        originRight >= 2048 ? static_cast<float>(in.fbWidth / 2) : std::round(anchor(originRight));
    auto toInt = [](double v) {
        // Converting an out-of-range floating value to an integer is undefined, so it is clamped
        // first; half the integer range leaves room for the subtractions that follow.
        return static_cast<int32_t>(std::clamp(v, double(INT32_MIN / 2), double(INT32_MAX / 2)));
    };
    PixelRect r;
    // Left rounds down and right rounds up, so no partly covered column is lost. With sx 4, factor
    // 0.75 and the centre anchor 160, edges 0 and 320 become 160 and 1120, a width of 960 inside
    // 1280.
    r.left = toInt(std::floor(sx * ((px(rect.ulx) - anchorLeft) * factor + anchorLeft)));
    r.right = toInt(std::ceil(sx * ((px(rect.lrx) - anchorRight) * factor + anchorRight)));
    r.top = toInt(std::round(sy * px(rect.uly)));
    r.bottom = toInt(std::round(sy * px(rect.lry)));
    // Aligned edges snap to whole game pixels of the target; the modulus is at least 1.
    const int32_t snap = std::max<int32_t>(static_cast<int32_t>(std::lround(sy)), 1);
    if (originLeft < 2048) {
        r.left = r.left - (r.left % snap) - misalignment;
    }
    if (originRight < 2048) {
        r.right = r.right - (r.right % snap) - misalignment;
    }
    return r;
}

// The floating-point counterpart of transformScissorRect: the anchors stay unrounded, both edges
// go to the nearest pixel, and aligned edges snap to multiples of the exact sy instead of its
// rounded value.
ViewportRect WidescreenPair::transformViewportRect(const FixedRect &rect, uint32_t originLeft, uint32_t originRight,
                                                   float factor, float misalignment) const {
    const float half = static_cast<float>(in.fbWidth) * 0.5f;
    const float anchorLeft = originLeft >= 2048 ? half : anchor(originLeft);
    const float anchorRight = originRight >= 2048 ? half : anchor(originRight);
    float left = std::round(sx * ((px(rect.ulx) - anchorLeft) * factor + anchorLeft));
    float right = std::round(sx * ((px(rect.lrx) - anchorRight) * factor + anchorRight));
    const float top = std::round(sy * px(rect.uly));
    const float bottom = std::round(sy * px(rect.lry));
    if (originLeft < 2048) {
        left = left - std::fmod(left, sy) - misalignment;
    }
    if (originRight < 2048) {
        right = right - std::fmod(right, sy) - misalignment;
    }
    ViewportRect v;
    v.x = left;
    v.y = top;
    v.width = right - left;
    v.height = bottom - top;
    return v;
}

// Only the horizontal extent counts, and the comparison is made in the rectangle's own units
// without rounding.
bool WidescreenPair::spansArea(const FixedRect &rect) const {
    return rect.ulx <= area.ulx && rect.lrx >= area.lrx;
}

bool WidescreenPair::isBorderStrip(const FixedRect &rect) const {
    return rect.width(false, true) <= 4 && (rect.ulx <= area.ulx || rect.lrx >= area.lrx);
}

WidescreenPair::ProjectionValues WidescreenPair::projection(const Projection &projection) const {
    ProjectionValues v;
    const float H = static_cast<float>(in.targetHeight);
    // Half a target pixel in normalised units, since the range from -1 to 1 covers the full width;
    // y has the opposite sign because it points up.
    v.transform.offset[0] = 1.0f / width;
    v.transform.offset[1] = -1.0f / H;
    if (!projection.drawsTriangles()) {
        return v;
    }
    const uint32_t index = projection.transformIndex;
    static const int16_t defaultRatios[4] = {1, 1, -1, -1};
    // Each transform owns four ratios. An index past the end of any of these tables falls back to
    // a default, and the 64-bit arithmetic keeps a large index from wrapping past the check.
    const int16_t *ratios = uint64_t(index) * 4 + 4 <= drawData.clipRatios.size() ? &drawData.clipRatios[index * 4]
                                                                                   : defaultRatios;
    const ViewportTransform viewport =
        index < drawData.rspViewportVector.size() ? drawData.rspViewportVector[index] : ViewportTransform{};
    v.origin = index < drawData.viewportOrigins.size() ? drawData.viewportOrigins[index] : 2048;
    v.viewport = viewport.transformRect(ratios);
    v.intersection = projection.scissor.intersection(v.viewport);
    const FixedRect &inter = v.intersection;
    const bool spans = !inter.isEmpty() && inter.ulx <= area.ulx && inter.lrx >= area.lrx;
    // Stretching needs an unaligned viewport whose visible part covers the area from side to side
    // and is wider than it is tall; everything else keeps its proportions.
    v.wide = v.origin == 2048 && spans && inter.height(false, true) < inter.width(false, true);
    v.factor = v.wide ? 1.0f : 1.0f / ratio;
    if (!v.wide) {
        const float fbWidth = static_cast<float>(in.fbWidth);
        v.transform.scale[0] = (fbWidth * sy) / (fbWidth * sx);
        if (v.origin < 2048) {
            // Moves the narrowed picture towards its origin. With extra 160, halfWidth 640 and
            // fraction 1, origins 0, 512 and 1024 give -0.25, 0 and 0.25 before the half pixel; at
            // fraction 0 kept equals extra and the picture stays centred.
            v.transform.offset[0] =
                (static_cast<float>(v.origin) * extra * in.extendedFraction / 512.0f + kept - extra) / halfWidth +
                1.0f / width;
        }
    }
    v.clamp = transformViewportRect(v.viewport, v.origin, v.origin, v.factor, 0.0f);
    return v;
}

PixelRect WidescreenPair::fillRect(const DrawCall &call) const {
    const bool stretch = spansArea(call.rect) || isBorderStrip(call.rect);
    const float factor = stretch ? 1.0f : 1.0f / ratio;
    const int32_t misalignment = stretch ? 0 : static_cast<int32_t>(in.misalignment);
    return transformScissorRect(call.rect, call.rectOriginLeft, call.rectOriginRight, factor, misalignment);
}

WidescreenPair::RectangleValues WidescreenPair::rectangle(const DrawCall &call) const {
    bool samplesCopy = false;
    // Limited by the table size as well as the call's tile count; the 64-bit index keeps start
    // plus count from wrapping.
    for (uint64_t i = call.rdpTileIndex; i < uint64_t(call.rdpTileIndex) + call.rdpTileCount && i < drawData.callTiles.size();
         i++) {
        samplesCopy = samplesCopy || drawData.callTiles[i].usesTileCopy != 0;
    }
    const bool unaligned = call.rectOriginLeft == 2048 && call.rectOriginRight == 2048;
    RectangleValues v;
    // Mode 2 rules stretching out and mode 1 forces it. In other modes the rectangle stretches if
    // it samples a tile copy, or if both edges are unaligned and it spans the area or is a border
    // strip.
    v.stretched = call.rectMode != 2 &&
                  ((unaligned && (spansArea(call.rect) || isBorderStrip(call.rect))) || samplesCopy || call.rectMode == 1);
    v.factor = v.stretched ? 1.0f : 1.0f / ratio;
    v.misalignment = v.stretched ? 0.0f : in.misalignment;
    const ViewportRect rv =
        transformViewportRect(call.rect, call.rectOriginLeft, call.rectOriginRight, v.factor, v.misalignment);
    const float H = static_cast<float>(in.targetHeight);
    v.transform.scale[0] = rv.width / width;
    v.transform.scale[1] = rv.height / H;
    // The centre of the rectangle relative to the centre of the target. For x 160 and width 960 in
    // a 1280 target this is (160 + 480 - 640) / 640 = 0, with a scale of 0.75.
    v.transform.offset[0] = (rv.x + rv.width * 0.5f - halfWidth) / halfWidth + 1.0f / width;
    v.transform.offset[1] = (H / 2.0f - (rv.y + rv.height * 0.5f)) / (H / 2.0f) - 1.0f / H;
    return v;
}

PixelRect WidescreenPair::scissor(const DrawCall &call, const Projection &projection, const ProjectionValues &values,
                                  const RectangleValues &rect) const {
    float factor = 1.0f / ratio;
    int32_t misalignment = 0;
    if (projection.drawsTriangles()) {
        factor = values.factor;
    } else if (projection.kind == ProjectionRectangle) {
        factor = rect.factor;
        misalignment = static_cast<int32_t>(rect.misalignment);
    }
    PixelRect r = transformScissorRect(call.scissor, call.scissorOriginLeft, call.scissorOriginRight, factor,
                                       misalignment);
    if (projection.drawsTriangles()) {
        const ViewportRect &c = values.clamp;
        // Triangles are also confined to their transformed viewport, rounded outwards. If the two
        // do not overlap, right or bottom ends up at or below left or top; the result is not
        // normalised.
        r.left = std::max(r.left, static_cast<int32_t>(std::floor(c.x)));
        r.top = std::max(r.top, static_cast<int32_t>(std::floor(c.y)));
        r.right = std::min(r.right, static_cast<int32_t>(std::ceil(c.x + c.width)));
        r.bottom = std::min(r.bottom, static_cast<int32_t>(std::ceil(c.y + c.height)));
    }
    return r;
}

bool WidescreenPair::diagnosticsDue() const {
    return diagnosticsOn() && in.targetAspect > in.sourceAspect + 0.001f;
}

void WidescreenPair::reportProjection(const Projection &projection, const ProjectionValues &v) const {
    if (!diagnosticsDue() || !projection.drawsTriangles()) {
        return;
    }
    // The counter keeps rising past the cap, so later calls return here without printing.
    const uint64_t line = projectionLines.fetch_add(1) + 1;
    if (line > ProjectionLineCap) {
        return;
    }
    auto edges = [](const FixedRect &r, int32_t out[4]) {
        out[0] = r.left(false);
        out[1] = r.top(false);
        out[2] = r.right(true);
        out[3] = r.bottom(true);
    };
    int32_t a[4], s[4], p[4], i[4];
    edges(area, a);
    edges(projection.scissor, s);
    edges(v.viewport, p);
    edges(v.intersection, i);
    std::fprintf(stderr,
                 "[zaph:wide-proj] #%llu pair=%d,%d,%d,%d proj=%u calls=%u scissor=%d,%d,%d,%d viewport=%d,%d,%d,%d "
                 "intersection=%d,%d,%d,%d wide=%d origin=%u ratio=%.4f\n",
                 static_cast<unsigned long long>(line), a[0], a[1], a[2], a[3], projection.kind,
                 projection.drawCallCount, s[0], s[1], s[2], s[3], p[0], p[1], p[2], p[3], i[0], i[1], i[2], i[3],
                 v.wide ? 1 : 0, v.origin, ratio);
}

void WidescreenPair::reportEdge(const DrawCall &call, uint32_t callIndex, bool fill) const {
    if (!diagnosticsDue()) {
        return;
    }
    const FixedRect &r = call.rect;
    const int32_t widthPixels = r.width(false, true);
    const bool nearLeft = px(r.ulx) - area.left(false) <= 4;
    const bool nearRight = area.right(true) - px(r.lrx) <= 4;
    // Tested before the counter is raised, so that rectangles away from the border do not use up
    // the line allowance.
    if (widthPixels > 4 || !(nearLeft || nearRight)) {
        return;
    }
    const uint64_t line = edgeLines.fetch_add(1) + 1;
    if (line > EdgeLineCap) {
        return;
    }
    // The cycle value is masked but not shifted, so it prints as a multiple of 1048576.
    std::fprintf(stderr,
                 "[zaph:wide-edge] #%llu kind=%s call=%u cycle=%u rect=%d,%d,%d,%d px=%d,%d,%d,%d "
                 "scissor=%d,%d,%d,%d pair=%d,%d,%d,%d fill=%08X ratio=%.4f\n",
                 static_cast<unsigned long long>(line), fill ? "fill" : "texture", callIndex,
                 call.otherModeH & 0x300000u, r.ulx, r.uly, r.lrx, r.lry, r.left(false), r.top(false), r.right(true),
                 r.bottom(true), call.scissor.left(false), call.scissor.top(false), call.scissor.right(true),
                 call.scissor.bottom(true), area.left(false), area.top(false), area.right(true), area.bottom(true),
                 call.fillColor, ratio);
}

} // namespace Zaph
