/*
 * Checks the bookkeeping that gathers draw calls into projections, framebuffer pairs and a
 * workload, along with light estimation and buffer growth. Most tests build these objects directly
 * and inspect their fields, without running a display list. A projection has to be added to a pair
 * before its draw calls. The light test borrows a harness for its RSP, because the estimator reads
 * light data from there.
 */
#include "renderer/dl/draw_call.h"

#include <gtest/gtest.h>

#include "harness.h"
#include "renderer/dl/draw_data.h"

namespace Zaph {
namespace {

// The value 3 in bits 20-21 selects the fill cycle type, and two triangles make one rectangle.
DrawCall fillCall() {
    DrawCall c;
    c.otherModeH = 3u << 20;
    c.triangleCount = 2;
    return c;
}

// Opening returns true when a new pair is added. The second call finds the current pair still
// without draw calls, so it rewrites that pair's address in place and the count stays at 1. Once a
// call has been added, the next opening has to start pair 2.
TEST(Workload, OpenFramebufferPairReusesEmptyPairs) {
    Workload w;
    EXPECT_TRUE(w.openFramebufferPair(0x100, 0, 2, 320, 0x200));
    EXPECT_EQ(w.framebufferPairCount, 1u);
    EXPECT_FALSE(w.openFramebufferPair(0x300, 0, 2, 320, 0x200));
    EXPECT_EQ(w.framebufferPairCount, 1u);
    EXPECT_EQ(w.currentPair().colorAddress, 0x300u);
    w.currentPair().addProjection(0, ProjectionRectangle);
    w.currentPair().addDrawCall(fillCall());
    EXPECT_TRUE(w.openFramebufferPair(0x400, 0, 2, 320, 0x200));
    EXPECT_EQ(w.framebufferPairCount, 2u);
    EXPECT_EQ(w.currentPairIndex(), 1u);
}

TEST(FramebufferPair, FillOnlyAndFullScreenFill) {
    struct Case {
        const char *name;
        FixedRect area;
        bool fullScreen;
    } cases[] = {
        {"316x200", FixedRect(0, 0, 316 * 4, 200 * 4), true},
        {"315x200", FixedRect(0, 0, 315 * 4, 200 * 4), false},
        {"316x199", FixedRect(0, 0, 316 * 4, 199 * 4), false},
    };
    // Rectangles are in quarter pixels. On a target 320 wide, an area of 316 x 200 still counts as
    // full screen, while one pixel less in either direction does not.
    for (const Case &c : cases) {
        FramebufferPair p;
        p.reset();
        p.width = 320;
        p.addProjection(0, ProjectionRectangle);
        p.addDrawCall(fillCall());
        p.colorArea = c.area;
        EXPECT_TRUE(p.fillOnly) << c.name;
        EXPECT_EQ(p.isFullScreenFill(), c.fullScreen) << c.name;
    }
    FramebufferPair p;
    p.reset();
    p.addProjection(0, ProjectionRectangle);
    p.addDrawCall(fillCall());
    p.addProjection(1, ProjectionPerspective);
    DrawCall tri;
    // These are the depth compare and depth update bits, which the pair reports as depthRead and
    // depthWrite.
    tri.otherModeL = 0x30;
    p.addDrawCall(tri);
    EXPECT_FALSE(p.fillOnly);
    EXPECT_TRUE(p.depthRead && p.depthWrite);
    EXPECT_TRUE(p.hasSceneProjections());
    // A later fill does not restore fillOnly: one other call is enough to clear it until the pair
    // is reset.
    p.addProjection(0, ProjectionRectangle);
    p.addDrawCall(fillCall());
    EXPECT_FALSE(p.fillOnly);
}

TEST(FramebufferPair, OverlayRectangle) {
    // One-cycle rectangle blending with A = 3, M = 2, B = 1 in cycle 0.
    const uint32_t blender = (3u << 26) | (2u << 22) | (1u << 18);
    struct Case {
        uint32_t low;
        bool early, scene;
    } cases[] = {{blender | (1u << 14), false, false}, {blender, true, true}};
    // Bit 14 forces blending. With it the rectangle counts as an overlay, so the pair is neither a
    // scene nor open to early present; the same blender inputs without the bit give the opposite
    // on both.
    for (const Case &c : cases) {
        FramebufferPair p;
        p.reset();
        p.addProjection(0, ProjectionRectangle);
        DrawCall call;
        call.otherModeL = c.low;
        p.addDrawCall(call);
        EXPECT_EQ(p.allowsEarlyPresent(), c.early);
        EXPECT_EQ(p.isScene(), c.scene);
    }
}

TEST(DrawCall, UnitTexelStepsAndChangeNames) {
    struct Case {
        int16_t dsdx, dtdy;
        bool unit;
    } cases[] = {{-1024, 1024, true}, {1024, 512, false}, {0, 0, false}};
    // The sign of a step does not matter, so a mirrored rectangle still has unit steps, but both
    // axes must be 1024 in size.
    for (const Case &c : cases) {
        DrawCall d;
        d.rectDsdx = c.dsdx;
        d.rectDtdy = c.dtdy;
        EXPECT_EQ(d.hasUnitTexelSteps(), c.unit);
    }
    // An index without a name gives a printable string rather than null.
    EXPECT_STREQ(DrawAttributeChanges::name(3), "Unknown");
    EXPECT_STREQ(DrawAttributeChanges::name(1), "UID");
    EXPECT_STREQ(DrawAttributeChanges::name(18), "Lights");
}

TEST(Projection, StorageGrowsToTwiceTheCount) {
    Projection p;
    for (int i = 0; i < 4; i++) {
        p.addDrawCall(DrawCall());
    }
    const size_t before = p.drawCalls.size();
    EXPECT_GE(before, 4u);
    // Cuts the storage to exactly the four calls in use, so that the next one must grow it
    // whatever spare room was there. The new size is twice the new count: 2 * (4 + 1) = 10.
    p.drawCalls.resize(4);
    p.addDrawCall(DrawCall());
    EXPECT_EQ(p.drawCalls.size(), 10u);
}

TEST(LightEstimator, DefaultAndWeightedEstimates) {
    LightEstimator e;
    // With no lights added the estimate lies at the given distance along (1, 2, 0): 25000 /
    // sqrt(5) = 11180.34 and twice that. The first argument scales the colour, so 1.5 yields 1.2
    // in red.
    ProjectionLight l = e.estimate(1.5f, 25000.0f);
    EXPECT_NEAR(l.values[0], 11180.34f, 0.05f);
    EXPECT_NEAR(l.values[1], 22360.68f, 0.05f);
    EXPECT_FLOAT_EQ(l.values[3], 0.5f);
    EXPECT_FLOAT_EQ(l.values[6], 1.2f);
    EXPECT_FLOAT_EQ(l.values[13], 0.6f);
    EXPECT_FLOAT_EQ(l.values[10], 250.0f);
    EXPECT_EQ(l.kind, 1u);

    ZaphTest::Harness h;
    RSP &rsp = *h.state->rsp;
    rsp.setLightColor(0, 0xFF000000);
    rsp.setLightColor(1, 0x00FF0000);
    rsp.lights[0][2] = rsp.lights[1][2] = 0x7F000000; // same direction (127, 0, 0)
    // Lights with the same direction merge into one candidate. Full red and full green then
    // average to 0.5 each, and the light sits 100 units along x.
    e.addLight(rsp, 0);
    e.addLight(rsp, 1);
    ASSERT_EQ(e.candidates.size(), 1u);
    l = e.estimate(1.0f, 100.0f);
    EXPECT_FLOAT_EQ(l.values[6], 0.5f);
    EXPECT_FLOAT_EQ(l.values[7], 0.5f);
    EXPECT_FLOAT_EQ(l.values[0], 100.0f);

    // A light without direction bytes falls back to the default direction.
    LightEstimator zero;
    // A zero vector cannot be normalised; dividing by its length would put NaN into the position,
    // which the finite checks would catch.
    rsp.lights[2][2] = 0;
    rsp.setLightColor(2, 0xFFFFFF00);
    zero.addLight(rsp, 2);
    l = zero.estimate(1.0f, 100.0f);
    for (int i = 0; i < 6; i++) {
        EXPECT_TRUE(std::isfinite(l.values[i])) << i;
    }
    EXPECT_FLOAT_EQ(l.values[4], 1.0f);
}

// Hands out dummy buffers and counts them, so that a test can tell reuse from a new allocation.
struct FakeAllocator : DrawBufferAllocator {
    int created = 0;
    std::shared_ptr<void> createBuffer(uint64_t, uint32_t, uint32_t) override {
        created++;
        return std::make_shared<int>(0);
    }
    bool supportsRaytracingInputs() const override { return false; }
};

TEST(Workload, VertexOutputsGrowWithSlack) {
    Workload w;
    FakeAllocator a;
    w.drawData.srcWorldIndices.assign(100, 0);
    ASSERT_TRUE(w.ensureVertexOutputs(a));
    // The figures agree with 16 bytes a vertex, half as much again, rounded up to a multiple of
    // 256: 100 vertices need 1600, then 2400, then 2560. For 1000 vertices it is 24000, then
    // 24064.
    EXPECT_EQ(w.rspOutputs[0].capacity, 2560u);
    w.drawData.srcWorldIndices.assign(1000, 0);
    ASSERT_TRUE(w.ensureVertexOutputs(a));
    EXPECT_EQ(w.rspOutputs[0].capacity, 24064u);
    const int created = a.created;
    // Fewer vertices keep the larger buffers, so no creation is counted.
    w.drawData.srcWorldIndices.assign(10, 0);
    ASSERT_TRUE(w.ensureVertexOutputs(a));
    EXPECT_EQ(a.created, created);
}

TEST(Workload, ResetWritesDefaultsAndUploadRangesCount) {
    Workload w;
    // A new workload already holds one default entry in its transform and group arrays, which
    // makes index 0 valid before anything is loaded.
    EXPECT_EQ(w.drawData.worldTransforms.size(), 1u);
    EXPECT_TRUE(isIdentityMatrix(w.drawData.viewProjTransforms[0]));
    EXPECT_EQ(w.drawData.transformGroups[0], TransformGroup());
    w.drawData.srcPos.insert(w.drawData.srcPos.end(), {1, 2, 3});
    w.drawData.srcCol.insert(w.drawData.srcCol.end(), {1, 2, 3, 4});
    w.updateUploadEnds();
    EXPECT_EQ(w.uploadRanges[0].end, 3u);
    EXPECT_EQ(w.uploadRanges[4].end, 4u);
    // Committing moves the start of a range up to its end, so the next upload begins after the
    // three values already covered.
    w.commitUploadRanges();
    EXPECT_EQ(w.uploadRanges[0].first, 3u);
}

} // namespace
} // namespace Zaph
