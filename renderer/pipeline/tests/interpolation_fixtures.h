// A small workload builder for the interpolation tests: framebuffer pairs, projections with their
// cameras, world transforms with their vertices, transform groups, draw calls, tiles and look-ats.
#pragma once

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "renderer/dl/draw_data.h"
#include "renderer/math/transform.h"
#include "renderer/pipeline/interpolation_frame.h"
#include "renderer/pipeline/interpolator.h"

namespace Zaph::test {

// The colour image of the tests' framebuffer pairs.
constexpr uint32_t PairColor = 0x100000;

inline Matrix4 translation(float x, float y, float z) { return translationMatrix({x, y, z, 1.0f}); }

// A camera 10 units back, moved along x and y.
inline Matrix4 cameraAt(float x, float y = 0.0f) { return translation(x, y, -10.0f); }

inline Matrix4 rotationY(float angle, float tx = 0.0f, float ty = 0.0f, float tz = 0.0f) {
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    Matrix4 m = Matrix4::identity();
    m[0] = {c, 0.0f, -s, 0.0f};
    m[2] = {s, 0.0f, c, 0.0f};
    m[3] = {tx, ty, tz, 1.0f};
    return m;
}

inline Matrix4 scaled(Matrix4 m, float sx, float sy, float sz) {
    for (int c = 0; c < 4; c++) {
        m[0][c] *= sx;
        m[1][c] *= sy;
        m[2][c] *= sz;
    }
    return m;
}

// A right-handed perspective projection.
inline Matrix4 perspective(float fovY = 1.0f, float aspect = 4.0f / 3.0f, float nearZ = 1.0f, float farZ = 1000.0f) {
    const float f = 1.0f / std::tan(fovY / 2.0f);
    Matrix4 m = Matrix4::zero();
    m[0][0] = f / aspect;
    m[1][1] = f;
    m[2][2] = farZ / (nearZ - farZ);
    m[2][3] = -1.0f;
    m[3][2] = nearZ * farZ / (nearZ - farZ);
    return m;
}

inline TransformGroup group(uint32_t id, uint8_t order = 0) {
    TransformGroup g;
    g.id = id;
    g.order = order;
    return g;
}

class WorkloadBuilder {
public:
    explicit WorkloadBuilder(Workload &workload, uint32_t number = 1) : w(workload) {
        w.prepare(number);
        w.drawData.srcLookAtIndices.clear();
    }

    Workload &w;

    uint32_t addGroup(const TransformGroup &g) {
        w.drawData.transformGroups.push_back(g);
        return static_cast<uint32_t>(w.drawData.transformGroups.size() - 1);
    }

    uint32_t addPair(uint32_t colorAddress, uint32_t depthAddress = 0, uint16_t width = 320, bool depth = false) {
        w.framebufferPairCount++;
        growFor(w.framebufferPairs, w.framebufferPairCount);
        FramebufferPair &p = w.framebufferPairs[w.framebufferPairCount - 1];
        p.reset();
        p.colorAddress = colorAddress;
        p.colorFmt = 0;
        p.colorSiz = 2;
        p.width = width;
        p.depthAddress = depthAddress;
        p.depthRead = depth ? 1 : 0;
        p.depthWrite = depth ? 1 : 0;
        p.scissorArea = FixedRect(0, 0, width * 4, 240 * 4);
        return w.framebufferPairCount - 1;
    }

    // A camera transform; returns its index into the view, projection and view-projection lists.
    uint32_t addCamera(const Matrix4 &view, const Matrix4 &proj, uint32_t groupIndex = 0) {
        DrawData &d = w.drawData;
        d.viewTransforms.push_back(view);
        d.projTransforms.push_back(proj);
        d.viewProjTransforms.push_back(view * proj);
        d.viewProjTransformGroupIndices.push_back(groupIndex);
        d.rspViewportVector.push_back({{160.0f, -120.0f, 511.0f}, {160.0f, 120.0f, 511.0f}});
        d.clipRatios.insert(d.clipRatios.end(), {1, 1, -1, -1});
        d.viewportOrigins.push_back(2048);
        return static_cast<uint32_t>(d.viewTransforms.size() - 1);
    }

    uint32_t addProjection(uint32_t pair, uint32_t kind, uint32_t transformIndex,
                           FixedRect scissor = FixedRect(0, 0, 320 * 4, 240 * 4)) {
        FramebufferPair &p = w.framebufferPairs[pair];
        const uint32_t j = p.addProjection(transformIndex, kind);
        p.projections[j].scissor = scissor;
        return j;
    }

    // A world transform with `vertices` vertices at (base + k, 0, 0), texture coordinates (tc + k, tc).
    uint32_t addWorld(const Matrix4 &m, uint32_t groupIndex, uint32_t vertices = 0, float base = 0.0f,
                      float tc = 0.0f, uint16_t lookAtWord = 0) {
        DrawData &d = w.drawData;
        d.worldTransforms.push_back(m);
        d.worldTransformGroupIndices.push_back(groupIndex);
        d.worldTransformVertexIndices.push_back(static_cast<uint32_t>(d.vertexCount()));
        const uint32_t index = static_cast<uint32_t>(d.worldTransforms.size() - 1);
        for (uint32_t k = 0; k < vertices; k++) {
            d.srcPos.insert(d.srcPos.end(), {base + float(k), 0.0f, 0.0f});
            d.srcVel.insert(d.srcVel.end(), {0.0f, 0.0f, 0.0f});
            d.srcTc.insert(d.srcTc.end(), {tc + float(k), tc});
            d.srcTcVel.insert(d.srcTcVel.end(), {0.0f, 0.0f});
            d.srcWorldIndices.push_back(static_cast<uint16_t>(index));
            d.srcLookAtIndices.push_back(lookAtWord);
            d.faceIndices.push_back(static_cast<uint32_t>(d.vertexCount() - 1));
        }
        return index;
    }

    uint32_t addTile(float uls, float ult = 0.0f, uint32_t mask = 32, uint64_t hash = 1) {
        RDPTile t;
        t.maskS = mask;
        t.maskT = mask;
        t.uls = uls;
        t.ult = ult;
        t.lrs = uls + 124.0f;
        t.lrt = ult + 124.0f;
        w.drawData.rdpTiles.push_back(t);
        CallTile ct;
        ct.hash = hash;
        w.drawData.callTiles.push_back(ct);
        return static_cast<uint32_t>(w.drawData.rdpTiles.size() - 1);
    }

    uint32_t addLookAt(Float3 x, Float3 y) {
        w.drawData.rspLookAtVector.push_back({x, y});
        return static_cast<uint32_t>(w.drawData.rspLookAtVector.size() - 1);
    }

    DrawCall &addCall(uint32_t pair, uint32_t projection, uint16_t minWorld, uint16_t maxWorld,
                      uint32_t triangles = 1, uint32_t geometryMode = 0) {
        DrawCall call;
        call.minWorldIndex = minWorld;
        call.maxWorldIndex = maxWorld;
        call.triangleCount = triangles;
        call.geometryMode = geometryMode;
        call.combine = 0x1234;
        call.scissor = FixedRect(0, 0, 320 * 4, 240 * 4);
        if (minWorld < w.drawData.worldTransformVertexIndices.size()) {
            call.faceIndicesStart = w.drawData.worldTransformVertexIndices[minWorld];
        }
        FramebufferPair &p = w.framebufferPairs[pair];
        Projection &proj = p.projections[projection];
        proj.addDrawCall(call);
        p.drawCallCount++;
        w.drawCallCount++;
        return proj.drawCalls[proj.drawCallCount - 1];
    }
};

// Plays the workload thread's part: four slots, two interpolation frames, the velocity uploader
// and the four interpolators, on a given device.
struct InterpolationDriver {
    explicit InterpolationDriver(tarnel::RenderDevice *device) : velocityUploader(device) {
        for (Interpolator &i : interpolators) {
            i.setup(device);
        }
        restart();
    }

    std::vector<Workload> slots = std::vector<Workload>(4);
    InterpolationFrame frames[2];
    uint32_t currentIndex = 0;
    uint32_t previousIndex = 1;
    BufferUploader velocityUploader;
    Interpolator interpolators[4];
    RenderWorker *worker = nullptr;
    bool velocitiesUploaded = false;
    bool tilesMoved = false;
    bool lookAtsMatched = false;

    InterpolationFrame &current() { return frames[currentIndex]; }
    InterpolationFrame &previous() { return frames[previousIndex]; }
    WorkloadInterpolation &states(uint32_t slot) { return current().workloadStates[slot]; }

    // Builds the current frame over one slot and matches it against the previous frame.
    void process(uint32_t slot, bool match = true) {
        current().build(slots, &slot, 1);
        if (match) {
            matchInterpolationFrames(current(), worker, slots, previous(), &velocityUploader, velocitiesUploaded,
                                     tilesMoved, lookAtsMatched);
            velocityUploader.waitForCopies();
        }
    }

    // Processes the slot and, unless it is the last of a sequence, makes its frame the previous one.
    void step(uint32_t slot, bool last) {
        process(slot);
        if (!last) {
            finish();
        }
    }

    InterpolationContext context(float cur, float prev, float aspect = 1.0f) {
        InterpolationContext c;
        c.worker = worker;
        c.slots = slots;
        c.current = &current();
        c.previous = current().interpolated ? &previous() : nullptr;
        c.curFrameWeight = cur;
        c.prevFrameWeight = prev;
        c.aspectFactor = aspect;
        return c;
    }

    // One display frame: the four interpolators under the frame's conditions, then their uploads.
    void display(float cur, float prev, float aspect = 1.0f) {
        InterpolationSteps steps;
        steps.cameras = true;
        steps.worldTransforms = current().interpolated;
        steps.tiles = tilesMoved;
        steps.lookAts = lookAtsMatched;
        runInterpolators(context(cur, prev, aspect), interpolators, steps, nullptr);
        for (Interpolator &i : interpolators) {
            i.uploader()->waitForCopies();
        }
    }

    void finish() { std::swap(currentIndex, previousIndex); }

    // Forgets both frames, as if the thread had just started, then builds the previous frame
    // over an empty slot 3: a workload is only matched (and its groups collected) against a
    // frame that lists a workload.
    void restart() {
        frames[0] = InterpolationFrame();
        frames[1] = InterpolationFrame();
        currentIndex = 0;
        previousIndex = 1;
        slots[3].prepare(0);
        const uint32_t warmUp = 3;
        previous().build(slots, &warmUp, 1);
    }
};

} // namespace Zaph::test
