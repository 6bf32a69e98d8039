/*
 * Drives the RSP state directly, with matrices, lights and viewports written into emulated RAM and
 * then loaded by address. The shared fixture installs F3DEX2 before each test. The checks cover
 * limits as well as results: full and empty stacks, out-of-range indices and shifts past a word.
 * The last two tests edit transform groups already recorded in the workload, found through a
 * matrix address.
 */
#include "renderer/dl/rsp.h"

#include <gtest/gtest.h>

#include <cstring>

#include <cmath>

#include "harness.h"

namespace Zaph {
namespace {

using ZaphTest::Harness;
using ZaphTest::Ucode;

struct RSPTest : testing::Test {
    Harness h;
    // Members initialise in declaration order, so h has to stay above this reference.
    RSP &rsp = *h.state->rsp;
    void SetUp() override { h.install(Ucode::F3DEX2); }
    void loadMatrix(uint32_t address, const float m[16]) { h.ram.fixedMatrix(address, m); }
};

const float Identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

TEST_F(RSPTest, ModelViewStackDepth) {
    const float translate[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 2, 3, 4, 1};
    loadMatrix(0x3000, Identity);
    loadMatrix(0x3040, translate);
    const uint8_t push = static_cast<uint8_t>(rsp.pushBit | rsp.loadBit);
    for (int i = 0; i < 40; i++) {
        rsp.matrix(0x3000, push);
    }
    EXPECT_EQ(rsp.modelViewCount, 32);
    // With the stack full, a push adds no entry but the load still goes through and replaces the
    // top, at index 31.
    rsp.matrix(0x3040, push);
    EXPECT_EQ(rsp.modelViewCount, 32);
    EXPECT_FLOAT_EQ(rsp.modelViewStack[31][3].y, 3.0f);
    rsp.popMatrix(100);
    EXPECT_EQ(rsp.modelViewCount, 1);
    rsp.matrix(0x3000, push);
    rsp.popMatrix(3);
    EXPECT_EQ(rsp.modelViewCount, 1);
}

TEST_F(RSPTest, ProjectionLoadAndMultiply) {
    struct Case {
        const char *name;
        float m33;
        bool split;
    } cases[] = {{"merged", 0.5f, true}, {"orthographic", 1.0f, false}, {"perspective", 0.0f, false}};
    // An m33 of 0 or 1 is taken as a plain projection and the view stays the identity; 0.5 is
    // split into a view and a projection part. The last case must be one that leaves the view as
    // the identity, since the translation check below expects exactly 5 in x.
    for (const Case &c : cases) {
        // A rotated camera folded into a perspective projection; m33 picks the kind.
        float m[16] = {1.5f, 0, 0.3f, -0.4f, 0, 2, 0, 0, 0.2f, 0, -1.25f, -0.9f, 0, 0, -3, c.m33};
        loadMatrix(0x3000, m);
        rsp.matrix(0x3000, static_cast<uint8_t>(rsp.projectionBit | rsp.loadBit));
        EXPECT_EQ(isIdentityMatrix(rsp.viewStack[0]), !c.split) << c.name;
        EXPECT_FLOAT_EQ(rsp.mergedStack[0][3][3], c.m33) << c.name;
        EXPECT_TRUE(rsp.projectionChanged);
    }
    // Multiply by a translation: goes to the view part; by the identity: to the projection part.
    const Matrix4 projectionBefore = rsp.projectionStack[0];
    const float translate[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 0, 0, 1};
    loadMatrix(0x3040, translate);
    rsp.matrix(0x3040, static_cast<uint8_t>(rsp.projectionBit));
    EXPECT_FLOAT_EQ(rsp.viewStack[0][3].x, 5.0f);
    EXPECT_EQ(rsp.projectionStack[0], projectionBefore);
    loadMatrix(0x3080, Identity);
    const Matrix4 viewBefore = rsp.viewStack[0];
    rsp.matrix(0x3080, static_cast<uint8_t>(rsp.projectionBit));
    EXPECT_EQ(rsp.viewStack[0], viewBefore);
}

TEST_F(RSPTest, ModifyMatrixElement) {
    rsp.modelViewProjection = Matrix4::identity();
    rsp.modelViewProjection[0][0] = 1.5f;
    // One word carries the integer halves of two neighbouring elements: 1 for [0][0] and 2 for
    // [0][1]. The fraction is stored apart from them, so 1.5 keeps its .5.
    rsp.modifyMatrixElement(0x0000, 0x00010002);
    EXPECT_TRUE(rsp.modelViewProjectionForced);
    EXPECT_FLOAT_EQ(rsp.modelViewProjection[0][0], 1.5f);
    EXPECT_FLOAT_EQ(rsp.modelViewProjection[0][1], 2.0f);
    const Matrix4 before = rsp.modelViewProjection;
    // A matrix takes 64 bytes, so offset 0x40 is the first one past it and the write is dropped.
    rsp.modifyMatrixElement(0x0040, 0x12345678);
    EXPECT_EQ(rsp.modelViewProjection, before);
}

TEST_F(RSPTest, LightsAndLookAt) {
    h.ram.u8(0x3008, 0);
    rsp.setLookAt(false, 0x3000);
    // A direction of length zero has to give zeros, not the NaN that dividing by its length would.
    EXPECT_EQ(rsp.lookAtX, (Float3{0, 0, 0}));
    h.ram.u8(0x3008, 127);
    rsp.setLookAt(true, 0x3000);
    EXPECT_FLOAT_EQ(rsp.lookAtY.x, 1.0f);
    // Out-of-range light numbers and counts stay inside the eight records.
    const uint32_t before = rsp.lights[7][0];
    rsp.setLight(8, 0x3000);
    rsp.setLightColor(255, 0xFFFFFFFF);
    EXPECT_EQ(rsp.lights[7][0], before);
    rsp.setLightCount(255);
    EXPECT_EQ(rsp.lightCount, 7u);
    rsp.setLightColor(2, 0x80402000);
    EXPECT_EQ(rsp.lightByte(2, 0), 0x80);
    // The colour is stored twice, four bytes apart, so byte 5 is the green of the second copy.
    EXPECT_EQ(rsp.lightByte(2, 5), 0x40);
}

TEST_F(RSPTest, ClipRatios) {
    rsp.setClipRatio(2);
    EXPECT_EQ(rsp.clipRatios[0], 2);
    EXPECT_EQ(rsp.clipRatios[3], -2);
    rsp.setClipRatioValue(255, 9);
    rsp.setClipRatioValue(1, 7);
    EXPECT_EQ(rsp.clipRatios[1], 7);
    EXPECT_EQ(rsp.clipRatios[3], -2);
}

TEST_F(RSPTest, OtherModeSetters) {
    struct Case {
        bool high;
        uint32_t start, length, shift, data, expected;
    } cases[] = {
        {true, 0x00080CFF, 2, 20, 0x100000, 0x00180CFF},
        {true, 0xFFFFFFFF, 0, 4, 0, 0xFFFFFFFF},     // empty mask
        {true, 0xFFFFFFFF, 8, 32, 0, 0xFFFFFFFF},    // shift past the word
        {true, 0xFFFFFFFF, 8, 200, 0, 0xFFFFFFFF},
        {false, 0xFFFFFFFF, 40, 28, 0, 0x0FFFFFFF},  // length clamped to the word
        {false, 0xFFFFFFFF, 255, 0, 5, 5},
    };
    // The field is length bits wide, starting at shift, and data takes its place. In the first row
    // the mask is 3 << 20, so 0x00080CFF becomes 0x00180CFF. Length 40 at shift 28 clears just the
    // top four bits. C++ leaves shifts of 32 or more on a 32-bit word undefined, so such values
    // must be caught before shifting.
    for (const Case &c : cases) {
        if (c.high) {
            rsp.setOtherMode(c.start, 0);
            rsp.setOtherModeH(c.length, c.shift, c.data);
            EXPECT_EQ(h.state->rdp->otherModeHigh, c.expected);
        } else {
            rsp.setOtherMode(0, c.start);
            rsp.setOtherModeL(c.length, c.shift, c.data);
            EXPECT_EQ(h.state->rdp->otherModeLow, c.expected);
        }
    }
}

TEST_F(RSPTest, SegmentsAndNoN) {
    rsp.setSegment(6, 0x123450);
    // Base 0x123450 plus offset 0x13 is 0x123463; the masked form also drops the low three bits.
    EXPECT_EQ(rsp.fromSegmented(0x06000013), 0x123460u);
    EXPECT_EQ(rsp.fromSegmentedUnmasked(0x06000013), 0x123463u);
    h.state->setExtendedAddressing(true);
    EXPECT_EQ(rsp.fromSegmented(0x80400000), 0x400000u);
    h.state->setExtendedAddressing(false);
    // A pending triangle makes the draw call non-empty, so a needless submission would raise the
    // count. Setting NoN to its present value must cause none.
    h.state->drawCall.triangleCount = 1;
    const uint32_t calls = h.state->workload->drawCallCount;
    rsp.setNoN(rsp.noNearClipping != 0);
    EXPECT_EQ(h.state->workload->drawCallCount, calls);
}

TEST_F(RSPTest, ViewportWithAlignment) {
    const int16_t scale[3] = {640, 480, 511};
    const int16_t translate[3] = {640, 480, 511};
    h.ram.viewport(0x3000, scale, translate);
    h.state->rdp->setColorImage(0, 2, 320, 0);
    rsp.setViewport(0x3000);
    EXPECT_FLOAT_EQ(rsp.viewportStack[0].scale.x, 160.0f);
    EXPECT_FLOAT_EQ(rsp.viewportStack[0].translate.x, 160.0f);
    // Origin 0x400 adds the colour image width of 1280 quarter pixels and the offset adds 4, so
    // the centre is 1924 / 4 = 481.
    rsp.setViewportExplicit(0x3000, 0x400, 4, 0);
    EXPECT_FLOAT_EQ(rsp.viewportStack[0].translate.x, (640 + 1280 + 4) / 4.0f);
    EXPECT_EQ(rsp.viewportStack[0].transformRect(rsp.clipRatios).isNull(), false);
}

TEST_F(RSPTest, EditByUnknownAddressChangesNothing) {
    uint8_t attributes[13] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    const auto groups = h.state->workload->drawData.transformGroups;
    // The last argument turns the call into an edit, and the first is then a matrix address. When
    // it is false, as in the call further down, the first is a group id to push.
    rsp.setTransformGroup(0x06000000, false, false, attributes, true);
    EXPECT_EQ(h.state->workload->drawData.transformGroups, groups);
    rsp.setTransformGroup(42, true, true, attributes, false);
    EXPECT_EQ(rsp.projectionGroups.count, 2);
    EXPECT_EQ(rsp.projectionGroups.top().id, 42u);
}

TEST_F(RSPTest, EditByAddressChangesTheEditableGroupsRecordedThere) {
    Workload &w = *h.state->workload;
    DrawData &d = w.drawData;
    TransformGroup editable;
    editable.id = 7;
    editable.editable = 1;
    TransformGroup fixed;
    fixed.id = 8;
    d.transformGroups = {editable, fixed, editable};
    // Lookup takes two steps: address to transform index, then index to group through one of these
    // two lists. World indices 0 and 1 reach groups 0 and 1, while projection index 0 reaches
    // group 2.
    d.worldTransformGroupIndices = {0, 1};
    d.viewProjTransformGroupIndices = {2};
    // Two world transforms recorded from one matrix address, one projection from another.
    w.transformAddressMap.emplace(rsp.fromSegmented(0x00001000), 0u);
    // The map keeps several entries per key, so one address can lead to more than one group.
    w.transformAddressMap.emplace(rsp.fromSegmented(0x00001000), 1u);
    w.transformAddressMap.emplace(rsp.fromSegmented(0x00002000), 0u);

    uint8_t world[13] = {0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 1};
    rsp.setTransformGroup(0x00001000, false, false, world, true);
    EXPECT_EQ(std::memcmp(d.transformGroups[0].attributes(), world, 13), 0);
    EXPECT_EQ(d.transformGroups[0].id, 7u);
    EXPECT_EQ(d.transformGroups[1], fixed);     // not editable
    EXPECT_EQ(d.transformGroups[2], editable);  // a projection's group is not a world edit's

    uint8_t projection[13] = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1};
    rsp.setTransformGroup(0x00002000, false, true, projection, true);
    EXPECT_EQ(std::memcmp(d.transformGroups[2].attributes(), projection, 13), 0);
    EXPECT_EQ(std::memcmp(d.transformGroups[0].attributes(), world, 13), 0);
    // The stacks are not touched by edits.
    EXPECT_EQ(rsp.projectionGroups.count, 1);
    EXPECT_EQ(rsp.modelViewGroups.count, 1);
}

} // namespace
} // namespace Zaph
