#include "renderer/dl/draw_call.h"

#include <bit>
#include <cmath>

#include "renderer/dl/rsp.h"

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

void LightEstimator::addLight(const RSP &rsp, uint32_t lightIndex) {
    const float r = rsp.lightByte(lightIndex, 0) / 255.0f;
    const float g = rsp.lightByte(lightIndex, 1) / 255.0f;
    const float b = rsp.lightByte(lightIndex, 2) / 255.0f;
    const float e = r * r + g * g + b * b;
    const Float4 d = {static_cast<int8_t>(rsp.lightByte(lightIndex, 8)) / 127.0f,
                      static_cast<int8_t>(rsp.lightByte(lightIndex, 9)) / 127.0f,
                      static_cast<int8_t>(rsp.lightByte(lightIndex, 10)) / 127.0f, 0.0f};
    for (Candidate &c : candidates) {
        if (c.direction.x == d.x && c.direction.y == d.y && c.direction.z == d.z) {
            c.colorSum = c.colorSum + Float4{r, g, b, 0.0f} * e;
            c.weight += e;
            return;
        }
    }
    Candidate c;
    c.direction = d;
    c.colorSum = Float4{r, g, b, 0.0f} * e;
    c.weight = e;
    candidates.push_back(c);
}

void LightEstimator::addAmbient(const RSP &rsp, uint32_t lightIndex) {
    ambientSum = ambientSum + Float4{rsp.lightByte(lightIndex, 0) / 255.0f, rsp.lightByte(lightIndex, 1) / 255.0f,
                                     rsp.lightByte(lightIndex, 2) / 255.0f, 0.0f};
    ambientCount++;
}

void LightEstimator::reset() {
    candidates.clear();
    ambientSum = {};
    ambientCount = 0;
}

ProjectionLight LightEstimator::estimate(float intensity, float distance) const {
    const Candidate *best = nullptr;
    float bestWeight = 0.0f;
    for (const Candidate &c : candidates) {
        if (c.weight > bestWeight) {
            best = &c;
            bestWeight = c.weight;
        }
    }
    Float3 dir = {0.5f, 1.0f, 0.0f};
    Float3 color = {0.8f, 0.7f, 0.6f};
    if (best != nullptr) {
        const Float3 d = {best->direction.x, best->direction.y, best->direction.z};
        // A light without direction bytes has no usable direction: keep the default one.
        if (d.length() > 0.0f) {
            dir = d;
        }
        color = Float3{best->colorSum.x, best->colorSum.y, best->colorSum.z} / best->weight;
    }
    const float len = dir.length();
    ProjectionLight light;
    float *v = light.values;
    const Float3 pos = dir / len * distance;
    v[0] = pos.x;
    v[1] = pos.y;
    v[2] = pos.z;
    v[3] = dir.x;
    v[4] = dir.y;
    v[5] = dir.z;
    v[6] = color.x * intensity;
    v[7] = color.y * intensity;
    v[8] = color.z * intensity;
    v[9] = std::bit_cast<float>(0x51BA43B7u);
    v[10] = distance * 0.01f;
    v[11] = 1.0f;
    v[12] = 1.0f;
    v[13] = color.x * intensity * 0.5f;
    v[14] = color.y * intensity * 0.5f;
    v[15] = color.z * intensity * 0.5f;
    v[16] = 0.0f;
    v[17] = 1.0f;
    v[18] = 0.0f;
    light.kind = 1;
    return light;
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
    fillOnly = 1;
    scissorArea.reset();
    colorArea.reset();
    depthArea.reset();
    discardedFramebuffers.clear();
    startOperations.clear();
    endOperations.clear();
}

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

bool FramebufferPair::isFullScreenFill() const {
    return fillOnly && drawCallCount == 1 && !colorArea.isEmpty() &&
           colorArea.width(false, true) >= static_cast<int32_t>(width) - 4 && colorArea.height(false, true) > 199;
}

} // namespace Zaph
