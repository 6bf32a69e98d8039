/*
 * Groups draw calls into projections and projections into framebuffer pairs, keeping summaries up
 * to date as each call arrives: scissor union, depth use, dither counts and whether all drawing so
 * far is a fill. The queries on a pair combine these summaries with a look at the calls of its
 * rectangle projections. Storage is reused, so the counts, not the vector sizes, tell which
 * entries are valid, and a pair needs a projection before it can take a draw call.
 */
#include "renderer/dl/draw_call.h"

#include <cmath>


namespace Zaph {

const char *DrawAttributeChanges::name(uint32_t kind) {
    switch (kind) {
    case ChangeZero: return "Zero";
    case ChangeUID: return "UID";
    case ChangeTris: return "Tris";
    case ChangeScissor: return "Scissor";
    case ChangeCombine: return "Combine";
    case ChangeTexture: return "Texture";
    case ChangeOtherMode: return "OtherMode";
    case ChangeGeometryMode: return "GeometryMode";
    case ChangePrimColor: return "PrimColor";
    case ChangeEnvColor: return "EnvColor";
    case ChangeFogColor: return "FogColor";
    case ChangeFillColor: return "FillColor";
    case ChangeBlendColor: return "BlendColor";
    case ChangeLights: return "Lights";
    case ChangeExtended: return "Extended";
    default: return "Unknown";
    }
}

// Zeroing the counts is enough to empty the draw calls and lights: the vectors keep their old
// elements, which later additions overwrite.
void Projection::reset() {
    kind = 0;
    transformIndex = 0;
    drawCallCount = 0;
    lightCount = 0;
    scissor.reset();
    lightEstimator.reset();
}

void Projection::addDrawCall(const DrawCall &call) {
    drawCallCount++;
    growFor(drawCalls, drawCallCount);
    drawCalls[drawCallCount - 1] = call;
    if (!call.scissor.isNull()) {
        scissor.merge(call.scissor);
    }
}

void Projection::addLight(const ProjectionLight &light) {
    lightCount++;
    growFor(lights, lightCount);
    lights[lightCount - 1] = light;
}


void FramebufferPair::reset() {
    clearFlags = 0;
    flushReason = 0;
    displayListAddress = 0;
    displayListCounter = 0;
    projectionCount = 0;
    drawCallCount = 0;
    depthRead = 0;
    depthWrite = 0;
    barrier = 0;
    for (int32_t &c : ditherCounts) {
        c = 0;
    }
    // Starts true because addDrawCall() can only clear it. An empty pair therefore counts as
    // fill-only, which is why isFullScreenFill() also asks for exactly one draw call.
    fillOnly = 1;
    scissorArea.reset();
    colorArea.reset();
    depthArea.reset();
    discardedFramebuffers.clear();
    startOperations.clear();
    endOperations.clear();
}

// Slots are reused, so the projection is reset before it gets its identity. Growing the vector can
// move earlier projections; keep the returned index rather than a reference.
uint32_t FramebufferPair::addProjection(uint32_t transformIndex, uint32_t kind) {
    projectionCount++;
    growFor(projections, projectionCount);
    Projection &p = projections[projectionCount - 1];
    p.reset();
    p.kind = kind;
    p.transformIndex = transformIndex;
    return projectionCount - 1;
}

bool FramebufferPair::isCurrentProjection(uint32_t transformIndex, uint32_t kind) const {
    if (projectionCount == 0) {
        return false;
    }
    const Projection &p = projections[projectionCount - 1];
    return p.transformIndex == transformIndex && p.kind == kind;
}

// Requires at least one projection, as the call goes to the last one. The depth flags can only
// turn on here, while fillOnly is lost for good at the first call outside a rectangle projection
// or with a cycle type other than 3.
void FramebufferPair::addDrawCall(const DrawCall &call) {
    Projection &p = lastProjection();
    p.addDrawCall(call);
    depthRead = depthRead || (call.otherModeL & 0x10) != 0;
    depthWrite = depthWrite || (call.otherModeL & 0x20) != 0;
    fillOnly = fillOnly && p.kind == ProjectionRectangle && ((call.otherModeH >> 20) & 3) == 3;
    drawCallCount++;
    ditherCounts[(call.otherModeH >> 6) & 3]++;
}

bool FramebufferPair::hasSceneProjections() const {
    for (uint32_t i = 0; i < projectionCount; i++) {
        if (projections[i].kind == ProjectionPerspective || projections[i].kind == ProjectionTriangle) {
            return true;
        }
    }
    return false;
}

bool FramebufferPair::overlayTest() const {
    for (uint32_t i = 0; i < projectionCount; i++) {
        const Projection &p = projections[i];
        if (p.kind != ProjectionRectangle || p.drawCallCount == 0) {
            continue;
        }
        const DrawCall &c = p.drawCalls[0];
        const uint32_t L = c.otherModeL;
        const uint32_t cycleType = (c.otherModeH >> 20) & 3;
        // Counts the blender cycles to examine, dropping one when bit 14 is clear. Two-cycle mode
        // then tests just the first cycle and one-cycle mode none; for other modes the count
        // becomes -1, so it must stay signed for the loop to be skipped.
        int cycles = cycleType == 1 ? 2 : (cycleType == 0 ? 1 : 0);
        if ((L & (1u << 14)) == 0) {
            cycles--;
        }
        for (int j = 0; j < cycles; j++) {
            const uint32_t a = j == 0 ? (L >> 26) & 3 : (L >> 24) & 3;
            const uint32_t m = j == 0 ? (L >> 22) & 3 : (L >> 20) & 3;
            const uint32_t b = j == 0 ? (L >> 18) & 3 : (L >> 16) & 3;
            if (a == 3 && m == 2 && b == 1) {
                return true;
            }
        }
    }
    return false;
}

bool FramebufferPair::allowsEarlyPresent() const {
    return drawCallCount != 1 || !overlayTest();
}

bool FramebufferPair::isScene() const {
    if (drawCallCount == 1 && overlayTest()) {
        return false;
    }
    return !fillOnly;
}

// Allows a shortfall of 4 in width: a pair 320 wide accepts a colour area from 316 upwards. The
// height must be at least 200 whatever the pair's width.
bool FramebufferPair::isFullScreenFill() const {
    return fillOnly && drawCallCount == 1 && !colorArea.isEmpty() &&
           colorArea.width(false, true) >= static_cast<int32_t>(width) - 4 && colorArea.height(false, true) > 199;
}

} // namespace Zaph
