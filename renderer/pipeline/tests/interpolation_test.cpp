// Camera grouping, scene cuts, element matching and the interpolators on small built workloads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <limits>

#include "renderer/framebuffers/render_worker.h"
#include "renderer/pipeline/element_matching.h"
#include "renderer/pipeline/frame_interpolation.h"
#include "renderer/pipeline/tests/fake_device.h"
#include "renderer/pipeline/tests/interpolation_fixtures.h"
#include "renderer/pipeline/tests/interpolation_scene.h"

namespace Zaph {
namespace {

using test::cameraAt;
using test::FakeDevice;
using test::InterpolationDriver;
using test::PairColor;
using test::WorkloadBuilder;

// A tolerance of 0 asks for exact equality. The tests pass it where a matrix must be a plain copy
// or the very same product, so that even a blend with a tiny error is noticed.
void expectNear(const Matrix4 &a, const Matrix4 &b, float tolerance = 1e-5f) {
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++) {
            EXPECT_NEAR(a[r][c], b[r][c], tolerance) << "element " << r << "," << c;
        }
    }
}

// One pair, one perspective projection per given camera.
void cameras(WorkloadBuilder &b, std::initializer_list<Matrix4> views, uint32_t colorAddress = PairColor) {
    // The cameras carry no transform group of their own. The first one added has index 1 in the
    // view and state arrays, so view n of the list is found at n + 1.
    const uint32_t pair = b.addPair(colorAddress);
    for (const Matrix4 &v : views) {
        b.addProjection(pair, ProjectionPerspective, b.addCamera(v, test::perspective()));
    }
}

// The driver is given the device's address, so the device has to be declared first: members are
// built in this order and destroyed in reverse, which keeps the device alive for as long as the
// driver.
class InterpolationTest : public ::testing::Test {
protected:
    FakeDevice device;
    InterpolationDriver driver{&device};
};

// The offset shifts the second camera along x against the first, secondColor is the colour address
// of the second projection's pair, and groups is the number of perspective groups expected.
struct GroupingCase {
    float offset;
    uint32_t secondColor;
    size_t groups;
};

TEST_F(InterpolationTest, GroupsProjectionsByCameraAndColourImage) {
    // The first two rows enclose the tolerance: a shift of 1e-6 still counts as the same camera,
    // 1.1e-6 does not. The third row has equal cameras but another colour address, which alone is
    // enough to split them.
    const GroupingCase cases[] = {
        {1e-6f, PairColor, 1}, {1.1e-6f, PairColor, 2}, {0.0f, PairColor + 0x40000, 2}, {0.0f, PairColor, 1}};
    for (const GroupingCase &c : cases) {
        WorkloadBuilder b(driver.slots[0]);
        const uint32_t pair = b.addPair(PairColor);
        Matrix4 v = Matrix4::identity();
        b.addProjection(pair, ProjectionPerspective, b.addCamera(v, test::perspective()));
        v[3].x += c.offset;
        // A second pair is added just for a different address. Otherwise both projections sit in
        // one pair, so the camera is the one thing that can separate them.
        const uint32_t second = c.secondColor == PairColor ? pair : b.addPair(c.secondColor);
        b.addProjection(second, ProjectionPerspective, b.addCamera(v, test::perspective()));
        // The rectangle projection must join neither list: the perspective count stays as the
        // table says and the orthographic list stays empty.
        b.addProjection(pair, ProjectionRectangle, 0);
        driver.process(0, false);
        EXPECT_EQ(driver.current().perspectiveGroups.size(), c.groups) << c.offset << " " << c.secondColor;
        EXPECT_TRUE(driver.current().orthographicGroups.empty());
        EXPECT_FALSE(driver.current().interpolated);
        EXPECT_EQ(driver.current().workloadStates.size(), 4u);
    }
}

TEST_F(InterpolationTest, ExtraLightsJoinPerspectiveProjectionsOnly) {
    WorkloadBuilder b(driver.slots[0]);
    const uint32_t pair = b.addPair(PairColor);
    b.addProjection(pair, ProjectionPerspective, b.addCamera(cameraAt(0), test::perspective()));
    b.addProjection(pair, ProjectionOrthographic, b.addCamera(cameraAt(1), Matrix4::identity()));
    ProjectionLight light;
    light.kind = 3;
    // Two copies of the light are set before processing, because process is where they are handed
    // out: the perspective projection ends with a count of 2 and its orthographic neighbour in the
    // same pair with 0.
    driver.slots[0].extraLights = {light, light};
    driver.process(0, false);
    EXPECT_EQ(driver.slots[0].framebufferPairs[0].projections[0].lightCount, 2u);
    EXPECT_EQ(driver.slots[0].framebufferPairs[0].projections[1].lightCount, 0u);
    EXPECT_EQ(driver.current().orthographicGroups.size(), 1u);
    EXPECT_FLOAT_EQ(driver.current().sceneDefaults.tonemapExposure, 0.35f);
}

// A frame without groups is still matched by group id and marked interpolated.
TEST_F(InterpolationTest, FrameWithoutGroupsMatchesByGroupId) {
    // The first workload has nothing before it and asks for no matching; the second does. Neither
    // adds a pair or a camera, so the transform can be paired through group id 9 alone.
    for (uint32_t slot : {0u, 1u}) {
        WorkloadBuilder b(driver.slots[slot]);
        const uint32_t g = b.addGroup(test::group(9));
        b.addWorld(test::translation(float(slot), 0, 0), g);
        driver.step(slot, slot != 0);
    }
    EXPECT_TRUE(driver.current().interpolated);
    EXPECT_TRUE(driver.states(1).worldStates[1].matched);
    EXPECT_EQ(driver.states(1).worldStates[1].previousIndex, 1u);
}

struct CutCase {
    float move;
    bool cameraMatched;
};

// A group moved by exactly the limit is matched; past it, the camera, order-matched transforms,
// tiles and look-ats stay unmatched while transforms matched by group id still blend.
TEST_F(InterpolationTest, SceneCutAtTheLimit) {
    // Both distances are exact enough to tell apart: floats near 512 lie about 0.00006 from each
    // other, so 512.001 stays above the limit after rounding.
    const CutCase cases[] = {{512.0f, true}, {512.001f, false}};
    for (const CutCase &c : cases) {
        driver.restart();
        for (uint32_t slot : {0u, 1u}) {
            WorkloadBuilder b(driver.slots[slot]);
            const uint32_t pair = b.addPair(PairColor);
            // The camera stands at 0 in the first workload and at the tested distance in the
            // second, while everything else moves by at most a few units. The camera is thus the
            // sole reason for a failed match.
            const uint32_t cam = b.addCamera(cameraAt(slot == 0 ? 0.0f : c.move), test::perspective());
            const uint32_t proj = b.addProjection(pair, ProjectionPerspective, cam);
            const uint32_t byId = b.addGroup(test::group(5));
            // The second argument makes the group match by draw order instead of by id. Its
            // transform therefore needs the draw call added below, while the transform of group 5
            // is left without one.
            const uint32_t byOrder = b.addGroup(test::group(6, 1));
            b.addWorld(test::translation(float(slot), 0, 0), byId, 1);
            const uint32_t ordered = b.addWorld(test::translation(float(slot), 1, 0), byOrder, 1);
            b.addTile(float(slot) * 4.0f);
            b.addLookAt({1, 0, 0}, {0, 1, 0});
            DrawCall &call = b.addCall(pair, proj, uint16_t(ordered), uint16_t(ordered), 1, 0x60000);
            call.rdpTileIndex = 0;
            call.rdpTileCount = 1;
            // The builder has already stored its own copy of the group, so the tile setting is
            // written there, and before step, which runs the matching.
            driver.slots[slot].drawData.transformGroups[byOrder].tile = 1;
            driver.step(slot, slot != 0);
        }
        const WorkloadInterpolation &s = driver.states(1);
        EXPECT_EQ(s.viewProjStates[1].matched, c.cameraMatched) << c.move;
        EXPECT_EQ(s.worldStates[2].matched, c.cameraMatched) << c.move;
        EXPECT_EQ(s.tileStates[0].matched, c.cameraMatched) << c.move;
        EXPECT_EQ(s.lookAtStates[0].matched, c.cameraMatched) << c.move;
        // The driver's two flags must agree with the single states. The tile moves by 4 between
        // the workloads, so a match also counts as a movement.
        EXPECT_EQ(driver.tilesMoved, c.cameraMatched);
        EXPECT_EQ(driver.lookAtsMatched, c.cameraMatched);
        // The transform paired by id must be matched in both rows, which shows that a cut does not
        // switch off the whole frame.
        EXPECT_TRUE(s.worldStates[1].matched) << c.move;
        driver.finish();
    }
}

// Differences (0,0) = 5, (0,1) = 3, (1,0) = 3, (1,1) = 7: (0,1) first by generation order, then (1,0).
TEST_F(InterpolationTest, EqualDifferencesKeepGenerationOrder) {
    auto view = [](float x, float y) {
        Matrix4 m = Matrix4::identity();
        m[3].x = x;
        m[3].y = y;
        return m;
    };
    // The pairs in the comment above are (current, previous), and a difference is the sum of the
    // distances along the axes: (6, 2) against (5, 0) gives 1 + 2 = 3, and (6, 2) against (0, 3)
    // gives 6 + 1 = 7.
    WorkloadBuilder p(driver.slots[0]);
    cameras(p, {view(5, 0), view(0, 3)});
    driver.process(0);
    driver.finish();
    WorkloadBuilder c(driver.slots[1]);
    cameras(c, {view(0, 0), view(6, 2)});
    driver.process(1);
    const WorkloadInterpolation &s = driver.states(1);
    ASSERT_TRUE(s.viewProjStates[1].matched);
    ASSERT_TRUE(s.viewProjStates[2].matched);
    // The cameras pair crosswise, with a total difference of 3 + 3 = 6. Pairing them in the order
    // they were added would give 5 + 7 = 12. The state indices start at 1 for the first camera.
    EXPECT_EQ(s.viewProjStates[1].previousIndex, 2u);
    EXPECT_EQ(s.viewProjStates[2].previousIndex, 1u);
}

// A previous frame that was never matched hands no history on.
TEST_F(InterpolationTest, UnmatchedPreviousFrameGivesFreshStates) {
    for (bool previousMatched : {false, true}) {
        driver.restart();
        for (uint32_t slot : {0u, 1u, 2u}) {
            WorkloadBuilder b(driver.slots[slot]);
            const uint32_t g = b.addGroup(test::group(3));
            const uint32_t pair = b.addPair(PairColor);
            b.addProjection(pair, ProjectionPerspective, b.addCamera(cameraAt(float(slot) * 2.0f), test::perspective(), g));
            // The first and third workloads always ask for matching; the middle one does so in the
            // second round only. The third is therefore matched both times, and what differs is
            // whether the middle one has a history to pass on.
            driver.process(slot, slot != 1 || previousMatched);
            driver.finish();
        }
        driver.finish();
        const TransformState &s = driver.states(2).viewProjStates[1];
        ASSERT_TRUE(s.matched);
        // With history, the earlier step (2, 0, 0) predicts this one and passes the step test.
        EXPECT_EQ(s.interpolateTranslation, previousMatched);
        // A state keeps two decomposition slots and currentSlot names the newer one, so 1 -
        // currentSlot is the previous frame's. It can be valid only if that frame left its
        // decomposition behind.
        EXPECT_EQ(s.slots[1 - s.currentSlot].valid, previousMatched);
        driver.finish();
    }
}

// One row describes the same single draw call in two workloads: its group id and triangle count
// before and after, whether the second transform is mirrored, and whether the world transforms
// should pair.
struct CallCase {
    const char *name;
    uint32_t previousGroupId;
    uint32_t currentGroupId;
    uint32_t previousTriangles;
    uint32_t currentTriangles;
    bool mirrored;
    bool matched;
};

// Draw calls pair by key; world transforms inside them pair by draw order.
TEST_F(InterpolationTest, DrawOrderMatching) {
    // Each failing row changes one thing from a matching one. Group id 0 is never paired, even
    // with itself; a different triangle count or group id gives the calls different keys;
    // mirroring leaves the keys equal, but the transform is still refused.
    const CallCase cases[] = {
        {"default group", 0xFFFFFFFF, 0xFFFFFFFF, 1, 1, false, true},
        {"group by order", 12, 12, 1, 1, false, true},
        {"group id 0", 0, 0, 1, 1, false, false},
        {"triangle count", 0xFFFFFFFF, 0xFFFFFFFF, 1, 2, false, false},
        {"different ids", 12, 13, 1, 1, false, false},
        {"mirrored", 0xFFFFFFFF, 0xFFFFFFFF, 1, 1, true, false},
    };
    for (const CallCase &c : cases) {
        driver.restart();
        for (uint32_t slot : {0u, 1u}) {
            WorkloadBuilder b(driver.slots[slot]);
            const uint32_t pair = b.addPair(PairColor);
            const uint32_t proj = b.addProjection(pair, ProjectionPerspective, b.addCamera(cameraAt(0), test::perspective()));
            const uint32_t g = b.addGroup(test::group(slot == 0 ? c.previousGroupId : c.currentGroupId, 1));
            // The transform moves by one unit in every row, so distance plays no part in which
            // rows match.
            Matrix4 m = test::translation(float(slot), 0, 0);
            if (slot == 1 && c.mirrored) {
                // Scaling x by -1 turns the handedness of the matrix around while its position
                // stays the same.
                m = test::scaled(m, -1, 1, 1);
            }
            const uint32_t world = b.addWorld(m, g, 3);
            b.addCall(pair, proj, uint16_t(world), uint16_t(world), slot == 0 ? c.previousTriangles : c.currentTriangles);
            driver.step(slot, slot != 0);
        }
        EXPECT_EQ(driver.states(1).worldStates[1].matched, c.matched) << c.name;
        driver.finish();
    }
}

// Two current transforms compete for one previous transform: the lower cost wins.
TEST_F(InterpolationTest, LowerCostWins) {
    // The previous transform stands at x = 10. The candidates lie 30 and 0.5 units away, and the
    // far one is added and drawn first, so a rule of first come, first served would give the wrong
    // partner.
    WorkloadBuilder p(driver.slots[0]);
    uint32_t pair = p.addPair(PairColor);
    uint32_t proj = p.addProjection(pair, ProjectionPerspective, p.addCamera(cameraAt(0), test::perspective()));
    uint32_t w = p.addWorld(test::translation(10, 0, 0), 0, 1);
    p.addCall(pair, proj, uint16_t(w), uint16_t(w));
    driver.process(0);
    driver.finish();
    WorkloadBuilder c(driver.slots[1]);
    pair = c.addPair(PairColor);
    proj = c.addProjection(pair, ProjectionPerspective, c.addCamera(cameraAt(0), test::perspective()));
    const uint32_t far = c.addWorld(test::translation(40, 0, 0), 0, 1);
    const uint32_t near = c.addWorld(test::translation(10.5f, 0, 0), 0, 1);
    c.addCall(pair, proj, uint16_t(far), uint16_t(far));
    c.addCall(pair, proj, uint16_t(near), uint16_t(near));
    driver.process(1);
    // A previous transform is handed out once. The loser is left unmatched rather than sharing it.
    EXPECT_FALSE(driver.states(1).worldStates[far].matched);
    EXPECT_TRUE(driver.states(1).worldStates[near].matched);
    EXPECT_EQ(driver.states(1).worldStates[near].previousIndex, w);
}

// The start is where the blend begins, on the same scale as the third coordinate. It is the third
// coordinate minus the step, and so may lie below zero after a wrap.
struct TileCase {
    const char *name;
    float coordinates[3];  // uls of three workloads in a row
    float step;            // step after the third
    float start;
};

TEST_F(InterpolationTest, TileSteps) {
    // In the first row 124 to 4 is read as 124 to 132 with a wrap at 128, so the step is 8 and the
    // start 4 - 8 = -4. In the second, 8 to 78 is too large a jump to be a scroll: the earlier
    // step of 8 is kept and the start is 78 - 8 = 70. The third simply gives 16 - 8 = 8.
    const TileCase cases[] = {
        {"wrap 124 to 4", {116, 124, 4}, 8, -4},
        {"jump of 70 keeps the step", {0, 8, 78}, 8, 70},
        {"plain scroll", {0, 8, 16}, 8, 8},
    };
    for (const TileCase &c : cases) {
        driver.restart();
        for (uint32_t slot : {0u, 1u, 2u}) {
            WorkloadBuilder b(driver.slots[slot]);
            const uint32_t pair = b.addPair(PairColor);
            const uint32_t proj = b.addProjection(pair, ProjectionPerspective, b.addCamera(cameraAt(0), test::perspective()));
            b.addTile(c.coordinates[slot]);
            DrawCall &call = b.addCall(pair, proj, 0, 0);
            call.rdpTileIndex = 0;
            call.rdpTileCount = 1;
            // Matching is asked for at the third workload only. The jump row still expects a step
            // of 8, which can come from nowhere but the move from 0 to 8 in the two workloads
            // before it.
            driver.step(slot, slot >= 2);
        }
        const TileState &t = driver.states(2).tileStates[0];
        ASSERT_TRUE(t.matched) << c.name;
        EXPECT_FLOAT_EQ(t.step[0], c.step) << c.name;
        EXPECT_FLOAT_EQ(t.start[0], c.start) << c.name;
        // The interpolated tile runs from the start to the current coordinate.
        for (float weight : {0.0f, 0.5f, 1.0f}) {
            // For the wrap row the weights 0, 0.5 and 1 give -4, 0 and 4: the tile scrolls on
            // steadily instead of running back from 124 to 4.
            driver.display(weight, 0.0f);
            EXPECT_FLOAT_EQ(driver.slots[2].drawData.interpolatedRDPTiles[0].uls,
                            c.start + (c.coordinates[2] - c.start) * weight)
                << c.name;
        }
        driver.finish();
    }
}

// The two flags say which of the velocity buffers is expected to be uploaded. They are kept apart
// from the velocity because a buffer can be uploaded with zeros in it.
struct TexcoordCase {
    const char *name;
    uint8_t vertices;
    uint8_t texcoords;
    float moveVertices;
    float previousTc;
    float currentTc;
    float period;
    bool positionsFlag;
    bool texcoordsFlag;
    float velocity;  // expected srcTcVel s of the first vertex
};

TEST_F(InterpolationTest, VertexAndTexcoordVelocities) {
    // A change larger than half the period is taken as a wrap: half of 8092 is 4046, so 8000
    // becomes 8000 - 8092 = -92, while 4000 stays. With period 0 nothing is wrapped. Mode 2 gives
    // up the texture velocity when the vertices move. The texture flag follows the group's mode,
    // even where the velocity is 0, but the position flag needs vertices that really moved.
    const TexcoordCase cases[] = {
        {"wrap 8000 to -92", 0, 1, 0, 0, 8000, 8092, false, true, -92},
        {"no wrap below half", 0, 1, 0, 0, 4000, 8092, false, true, 4000},
        {"period 0 leaves it", 0, 1, 0, 0, 8000, 0, false, true, 8000},
        {"mode 2 with moved vertices", 1, 2, 1, 0, 10, 8092, true, true, 0},
        {"mode 2 with still vertices", 1, 2, 0, 0, 10, 8092, false, true, 10},
        {"unchanged coordinates", 0, 1, 0, 5, 5, 8092, false, true, 0},
        {"vertices only", 1, 0, 2, 0, 0, 8092, true, false, 0},
    };
    for (const TexcoordCase &c : cases) {
        driver.restart();
        for (uint32_t slot : {0u, 1u}) {
            WorkloadBuilder b(driver.slots[slot]);
            TransformGroup g = test::group(4);
            g.vertices = c.vertices;
            g.texcoords = c.texcoords;
            const uint32_t gi = b.addGroup(g);
            // The first workload holds vertices at 0 and the previous coordinate, so the second
            // one's values minus these are the raw velocities before any wrapping.
            b.addWorld(Matrix4::identity(), gi, 2, slot == 0 ? 0.0f : c.moveVertices,
                       slot == 0 ? c.previousTc : c.currentTc);
            driver.slots[slot].texcoordWrap[0] = c.period;
            driver.slots[slot].texcoordWrap[1] = c.period;
            driver.step(slot, slot != 0);
        }
        const DrawData &d = driver.slots[1].drawData;
        EXPECT_FLOAT_EQ(d.srcTcVel[0], c.velocity) << c.name;
        EXPECT_FLOAT_EQ(d.srcVel[0], c.positionsFlag ? c.moveVertices : 0.0f) << c.name;
        EXPECT_EQ(driver.velocitiesUploaded, c.positionsFlag || c.texcoordsFlag) << c.name;
        if (driver.velocitiesUploaded) {
            const std::vector<BufferUpload> &u = driver.velocityUploader.lastUploads();
            bool pos = false;
            bool tc = false;
            for (const BufferUpload &r : u) {
                // An upload is told by its target buffer. Entries with null data may be in the
                // list but carry nothing, so they must not count as uploads.
                pos |= r.data != nullptr && r.pair == &driver.slots[1].drawBuffers[DrawBufferSrcVel];
                tc |= r.data != nullptr && r.pair == &driver.slots[1].drawBuffers[DrawBufferSrcTcVel];
            }
            EXPECT_EQ(pos, c.positionsFlag) << c.name;
            EXPECT_EQ(tc, c.texcoordsFlag) << c.name;
        }
        driver.finish();
    }
}

TEST_F(InterpolationTest, LookAtPairsNeedLightingAndTextureGeneration) {
    // Each row holds the geometry mode of the previous call and of the current one. Both bits,
    // 0x20000 and 0x40000, must be set in both workloads: losing one bit on either side, or having
    // none, is enough to prevent the match.
    const uint32_t modes[][2] = {{0x60000, 0x60000}, {0x20000, 0x60000}, {0x60000, 0x40000}, {0, 0}};
    for (const auto &mode : modes) {
        driver.restart();
        for (uint32_t slot : {0u, 1u}) {
            WorkloadBuilder b(driver.slots[slot]);
            const uint32_t pair = b.addPair(PairColor);
            const uint32_t proj = b.addProjection(pair, ProjectionPerspective, b.addCamera(cameraAt(0), test::perspective()));
            // The first look-at only takes up index 0. The transform then refers to index 1,
            // written as 1 << 2 because the index sits above the two lowest bits.
            b.addLookAt({0, 0, 0}, {0, 0, 0});
            b.addLookAt({1, float(slot), 0}, {0, 1, float(slot)});
            b.addWorld(Matrix4::identity(), 0, 1, 0, 0, uint16_t(1 << 2));
            b.addCall(pair, proj, 1, 1, 1, mode[slot]);
            driver.step(slot, slot != 0);
        }
        const bool both = mode[0] == 0x60000 && mode[1] == 0x60000;
        EXPECT_EQ(driver.states(1).lookAtStates[1].matched, both);
        EXPECT_EQ(driver.lookAtsMatched, both);
        if (both) {
            driver.display(0.5f, 0.0f);
            // Both values run from 0 to 1 between the workloads, so halfway each is 0.5. One lies
            // in x and the other in y, which shows that both vectors of the look-at are blended.
            const RSPLookAt &l = driver.slots[1].drawData.interpolatedLookAts[1];
            EXPECT_FLOAT_EQ(l.x.y, 0.5f);
            EXPECT_FLOAT_EQ(l.y.z, 0.5f);
        }
        driver.finish();
    }
}

// The move is the new translation along x, to be judged against the step the state remembers from
// the frame before.
struct StepCase {
    Float4 previousStep;
    float move;
    bool interpolated;
};

TEST(TransformStateTest, TranslationStepTest) {
    // With a remembered step of 2, moves of 3 and 15 are accepted, 25 is too far and -1 goes the
    // other way. With no remembered step there is nothing to predict from, so just a tiny move
    // passes: 4e-6 does and 6e-6 does not.
    const StepCase cases[] = {
        {{2, 0, 0, 0}, 3, true},  {{2, 0, 0, 0}, -1, false}, {{2, 0, 0, 0}, 15, true},
        {{2, 0, 0, 0}, 25, false}, {{0, 0, 0, 0}, 4e-6f, true}, {{0, 0, 0, 0}, 6e-6f, false},
    };
    for (const StepCase &c : cases) {
        TransformState s;
        s.previousStep = c.previousStep;
        s.updateTranslation(Matrix4::identity(), test::translation(c.move, 0, 0), 2);
        EXPECT_EQ(s.interpolateTranslation, c.interpolated) << c.move;
        // The new step is remembered even when the blend is refused, so the next frame is judged
        // by the latest movement and not by an outdated one.
        EXPECT_FLOAT_EQ(s.previousStep.x, c.move);
    }
    // Mode 1 skips the step test, so even a jump of 100 blends. It also clears the remembered step
    // instead of storing the new one.
    TransformState on;
    on.previousStep = {1, 1, 1, 0};
    on.updateTranslation(Matrix4::identity(), test::translation(100, 0, 0), 1);
    EXPECT_TRUE(on.interpolateTranslation);
    EXPECT_EQ(on.previousStep, Float4{});
}

TEST(TransformStateTest, RotationScaleSkewAndPerspectiveModes) {
    struct Case {
        uint8_t rotation, scale, skew, perspective;
        bool r, s, k, p;
    };
    // Modes 1 and 0 switch a part on and off whatever the others say. Mode 2 blends in the first
    // row, where rotation, scale and skew all have it, but not in the second and third, where
    // another of the three is 0. Perspective differs: only mode 1 blends it.
    const Case cases[] = {{2, 2, 2, 2, true, true, true, false},
                          {0, 2, 2, 1, false, false, false, true},
                          {1, 2, 0, 0, true, false, false, false},
                          {0, 1, 1, 0, false, true, true, false}};
    for (const Case &c : cases) {
        TransformState s;
        s.updateRotation(Matrix4::identity(), Matrix4::identity(), c.rotation, c.scale, c.skew);
        s.updatePerspective(Matrix4::identity(), Matrix4::identity(), c.perspective);
        EXPECT_EQ(s.interpolateRotation, c.r);
        EXPECT_EQ(s.interpolateScale, c.s);
        EXPECT_EQ(s.interpolateSkew, c.k);
        EXPECT_EQ(s.interpolatePerspective, c.p);
    }
}

// A mirrored camera turned half a turn about Y blends without spinning.
TEST(TransformStateTest, HalfTurnRetryChoosesY) {
    // Each axis has a different scale, so a blend that mixes up or swaps axes cannot pass
    // unnoticed.
    const Matrix4 previous = test::scaled(Matrix4::identity(), 2, 3, 4);
    const Matrix4 current = test::scaled(Matrix4::identity(), 2, -3, 4);
    TransformState s;
    // The order follows a real frame change: the previous matrix fills one slot, the updates
    // decide which parts blend, and the current matrix fills the other slot. interpolate needs
    // both slots as well as the decisions.
    s.pushDecomposition(previous, true);
    s.updateTranslation(previous, current, 1);
    s.updateRotation(previous, current, 1, 1, 1);
    s.pushDecomposition(current, true);
    // One matrix is mirrored and the other is not, so the two decompositions must disagree here;
    // otherwise the rest of the test would not reach the case it is about.
    ASSERT_NE(s.slots[0].flipped, s.slots[1].flipped);
    Matrix4 out;
    expectNear(s.interpolate(out, 0.0f, previous, current, true), previous);
    expectNear(s.interpolate(out, 1.0f, previous, current, true), current);
    // Halfway the basis keeps its directions: only the y scale passes through 0.
    s.interpolate(out, 0.5f, previous, current, true);
    // The y scale goes from 3 to -3 and is 0 in the middle, while x and z stay at 2 and 4. Had the
    // mirroring been put on another axis, the basis would be turned on the way and x or z would
    // change.
    expectNear(out, test::scaled(Matrix4::identity(), 2, 0, 4));
}

TEST(TransformStateTest, DecomposeOffForcesComponentBlend) {
    const Matrix4 previous = test::rotationY(0.0f, 0, 0, 0);
    const Matrix4 current = test::rotationY(1.5f, 4, 0, 0);
    TransformState s;
    s.pushDecomposition(previous, true);
    s.updateTranslation(previous, current, 1);
    s.updateRotation(previous, current, 1, 1, 1);
    // Pushing with false still moves on to the next slot but leaves it invalid. One invalid slot
    // is enough to make interpolate blend the matrix component by component.
    s.pushDecomposition(current, false);
    EXPECT_TRUE(s.slots[1 - s.currentSlot].valid);
    EXPECT_FALSE(s.slots[s.currentSlot].valid);
    Matrix4 out;
    s.interpolate(out, 0.5f, previous, current, true);
    expectNear(out, lerpMatrixComponents(previous, current, true, true, false, 0.5f));
    // With decomposition the same pair turns along the arc instead.
    TransformState d = s;
    // The copy keeps the blending decisions, and the two pushes replace both slots, so the
    // decompositions are the only difference from the state above.
    d.pushDecomposition(previous, true);
    d.pushDecomposition(current, true);
    d.interpolate(out, 0.5f, previous, current, true);
    // Half of the turn of 1.5 and of the move of 4 gives 0.75 and 2. The component blend differs
    // clearly: it would shorten the turned axes to cos(0.75), about 0.73 of their length.
    expectNear(out, test::rotationY(0.75f, 2, 0, 0), 1e-4f);
}

TEST(TransformStateTest, PerspectiveModeTwoNeverBlendsThePerspectivePart) {
    Matrix4 previous = Matrix4::identity();
    Matrix4 current = Matrix4::identity();
    // Only the perspective column differs between the matrices. A blend at weight 0.25 would give
    // 0.125 there, so the expected 0.5 shows that the current value was taken unchanged.
    current[0][3] = 0.5f;
    TransformState s;
    s.updatePerspective(previous, current, 2);
    s.updateTranslation(previous, current, 1);
    s.updateRotation(previous, current, 1, 1, 1);
    s.pushDecomposition(previous, false);
    s.pushDecomposition(current, false);
    Matrix4 out;
    s.interpolate(out, 0.25f, previous, current, true);
    EXPECT_FLOAT_EQ(out[0][3], 0.5f);
}

TEST_F(InterpolationTest, NullScissorKeepsPlainCopies) {
    for (uint32_t slot : {0u, 1u}) {
        WorkloadBuilder b(driver.slots[slot]);
        const uint32_t pair = b.addPair(PairColor);
        const uint32_t proj = b.addProjection(pair, ProjectionPerspective, b.addCamera(cameraAt(float(slot)), test::perspective()));
        // The projection is otherwise an ordinary one with a camera that moved by one unit. It is
        // matched all the same, so the empty scissor alone must keep the camera from being
        // blended.
        driver.slots[slot].framebufferPairs[pair].projections[proj].scissor = FixedRect();
        driver.step(slot, slot != 0);
    }
    ASSERT_TRUE(driver.states(1).viewProjStates[1].matched);
    driver.display(0.5f, 0.25f);
    const DrawData &d = driver.slots[1].drawData;
    // Comparing with zero tolerance rules out a blend at either weight: 0.5 would put the camera
    // half a unit away and 0.25 three quarters of a unit.
    expectNear(d.interpolatedViewTransforms[1], d.viewTransforms[1], 0.0f);
    expectNear(d.prevInterpolatedViewTransforms[1], d.viewTransforms[1], 0.0f);
    expectNear(d.interpolatedViewProjTransforms[1], d.viewProjTransforms[1], 0.0f);
}

// The scissor is the area the projection covers. Its factor applies to the horizontal scale alone,
// and the vertical one must stay as it was in every row.
struct AspectCase {
    const char *name;
    uint8_t aspect;
    FixedRect scissor;
    float factor;  // expected multiplier of the projection's first column
};

// The aspect byte of the camera's group: 2 always widens, 1 never, 0 when the projection covers
// the whole pair through an unaligned viewport and is wider than high.
TEST_F(InterpolationTest, AspectFactorOfProjections) {
    const float widen = 4.0f / 3.0f;
    // Widening by 4/3 multiplies the first column by 0.75, so more of the scene fits across. The
    // first row covers just half the pair and is widened all the same, because its aspect byte is
    // 2; the fourth covers the same half with byte 0 and is not.
    const AspectCase cases[] = {
        {"always", 2, FixedRect(0, 0, 640, 960), 1.0f / widen},
        {"never", 1, FixedRect(0, 0, 1280, 960), 1.0f},
        {"full screen", 0, FixedRect(0, 0, 1280, 960), 1.0f / widen},
        {"half screen", 0, FixedRect(0, 0, 640, 960), 1.0f},
        {"taller than wide", 0, FixedRect(0, 0, 1280, 960), 1.0f},
    };
    for (const AspectCase &c : cases) {
        driver.restart();
        WorkloadBuilder b(driver.slots[0]);
        TransformGroup g = test::group(30);
        g.aspect = c.aspect;
        const uint32_t pair = b.addPair(PairColor);
        const uint32_t camera = b.addCamera(cameraAt(0), test::perspective(), b.addGroup(g));
        // The name picks the set-up here, so this text and the table must stay equal. The case
        // needs a viewport 320 wide and 400 high, which a scissor alone cannot express, and the
        // scissor in its table row goes unread.
        if (std::string(c.name) == "taller than wide") {
            driver.slots[0].framebufferPairs[pair].scissorArea = FixedRect(0, 0, 1280, 960);
            driver.slots[0].drawData.rspViewportVector[camera] = {{160.0f, -200.0f, 511.0f}, {160.0f, 200.0f, 511.0f}};
            driver.slots[0].framebufferPairs[pair].width = 320;
            b.addProjection(pair, ProjectionPerspective, camera, FixedRect(0, 0, 1280, 1600));
        } else {
            b.addProjection(pair, ProjectionPerspective, camera, c.scissor);
        }
        driver.process(0);
        driver.display(1.0f, 1.0f, widen);
        const DrawData &d = driver.slots[0].drawData;
        const Matrix4 p = test::perspective();
        EXPECT_NEAR(d.interpolatedProjTransforms[camera][0][0], p[0][0] * c.factor, 1e-6f) << c.name;
        EXPECT_NEAR(d.interpolatedProjTransforms[camera][1][1], p[1][1], 1e-6f) << c.name;
        // The combined matrix must be built from the widened projection. Were it copied from the
        // workload, it would still hold the old horizontal scale.
        expectNear(d.interpolatedViewProjTransforms[camera],
                   d.interpolatedViewTransforms[camera] * d.interpolatedProjTransforms[camera], 0.0f);
    }
}

// The free camera replaces the view and projection of the perspective group its word names.
TEST_F(InterpolationTest, FreeCameraReplacesItsGroup) {
    for (uint32_t slot : {0u, 1u}) {
        WorkloadBuilder b(driver.slots[slot]);
        // The two cameras stand 100 units apart, which puts them in separate perspective groups.
        // Groups count from 0 and camera indices from 1, so group 1 is the camera at index 2.
        cameras(b, {cameraAt(float(slot)), cameraAt(100.0f + float(slot))});
        driver.step(slot, slot != 0);
    }
    Workload &w = driver.slots[1];
    const Matrix4 view = test::rotationY(0.5f, 1, 2, 3);
    const Matrix4 proj = test::perspective(0.7f);
    w.freeCamera = true;
    w.freeCameraGroup = 1;
    // The view is stored at the start of cameraData and the projection 128 bytes in. The bytes are
    // copied rather than assigned because the field is raw storage.
    std::memcpy(w.cameraData, &view, sizeof(Matrix4));
    std::memcpy(w.cameraData + 128, &proj, sizeof(Matrix4));
    ASSERT_TRUE(driver.current().usesFreeCamera(driver.slots));
    driver.display(0.5f, 0.25f);
    const DrawData &d = w.drawData;
    // Group 1 (the second camera) shows the free camera, unblended; group 0 blends as before.
    expectNear(d.interpolatedViewTransforms[2], view, 0.0f);
    expectNear(d.prevInterpolatedViewTransforms[2], view, 0.0f);
    expectNear(d.interpolatedProjTransforms[2], proj, 0.0f);
    expectNear(d.interpolatedViewProjTransforms[2], view * proj, 0.0f);
    // With the free camera on, no camera of the slot is blended.
    expectNear(d.interpolatedViewTransforms[1], cameraAt(1.0f), 0.0f);
}

TEST_F(InterpolationTest, UnmatchedWorldTransforms) {
    for (uint32_t slot : {0u, 1u}) {
        WorkloadBuilder b(driver.slots[slot]);
        // The ids 20 and 21 differ, so the second workload has a previous frame to look at but no
        // partner in it. That is a different path from the first workload, which has no previous
        // frame at all.
        b.addWorld(test::rotationY(0.3f, 1, 2, 3), b.addGroup(test::group(slot == 0 ? 20 : 21)));
        driver.process(slot, slot == 1);
        if (slot == 0) {
            // No previous frame: only normals, and the uploads take the plain transforms.
            driver.display(1.0f, 1.0f);
            const DrawData &d = driver.slots[0].drawData;
            InterpolationContext c = driver.context(1.0f, 1.0f);
            // Called directly on a context of its own, so that the lists can be looked at before
            // the upload. The two blended lists stay empty, and the normals get one entry for each
            // of the two transforms, index 0 included.
            interpolateWorldTransforms(c);
            EXPECT_TRUE(d.interpolatedWorldTransforms.empty());
            EXPECT_TRUE(d.prevInterpolatedWorldTransforms.empty());
            ASSERT_EQ(d.invTInterpolatedWorldTransforms.size(), 2u);
            driver.interpolators[1].uploadWorldTransforms(c);
            // The copies must be finished before the requests are read.
            driver.interpolators[1].uploader()->waitForCopies();
            // The requests come in the order current, previous, normals. The first two point at
            // the plain transforms because the blended lists are empty.
            EXPECT_EQ(driver.interpolators[1].requests()[0].data, d.worldTransforms.data());
            EXPECT_EQ(driver.interpolators[1].requests()[1].data, d.worldTransforms.data());
            EXPECT_EQ(driver.interpolators[1].requests()[2].data, d.invTInterpolatedWorldTransforms.data());
            expectNear(d.invTInterpolatedWorldTransforms[1], inverseTranspose(d.worldTransforms[1]), 0.0f);
            driver.finish();
        }
    }
    driver.display(0.5f, 0.25f);
    const DrawData &d = driver.slots[1].drawData;
    EXPECT_FALSE(driver.states(1).worldStates[1].matched);
    // Now that a previous frame exists, the blended lists are filled, but an unmatched transform
    // enters them as an exact copy of the current one at both weights.
    expectNear(d.interpolatedWorldTransforms[1], d.worldTransforms[1], 0.0f);
    expectNear(d.prevInterpolatedWorldTransforms[1], d.worldTransforms[1], 0.0f);
    expectNear(d.invTInterpolatedWorldTransforms[1], inverseTranspose(d.worldTransforms[1]), 0.0f);
}

// The scene's last two workloads at weights 0, 0.5 and 1: the previous record, the blend and the
// current record.
TEST_F(InterpolationTest, EndToEndScene) {
    test::SceneIndices s;
    for (int step = 0; step < 3; step++) {
        s = test::buildScene(driver.slots[step], step);
        // Matching is asked for at the last workload only. The two before it supply the history,
        // such as the tile step of 8 from 116 to 124.
        driver.step(static_cast<uint32_t>(step), step >= 2);
    }
    // These flags show that tiles, look-ats and velocities really took part. Without them the
    // checks below would be comparing values that nobody had blended.
    ASSERT_TRUE(driver.tilesMoved);
    ASSERT_TRUE(driver.lookAtsMatched);
    ASSERT_TRUE(driver.velocitiesUploaded);
    const DrawData &d = driver.slots[2].drawData;
    const DrawData &p = driver.slots[1].drawData;
    for (float w : {0.0f, 0.5f, 1.0f}) {
        // Half the weight keeps the two results apart: at weight 1 the current camera stands at x
        // = 4 and the previous one at 3, so lists that were swapped would show.
        const float pw = w * 0.5f;
        driver.display(w, pw);
        SCOPED_TRACE(w);
        expectNear(d.interpolatedViewTransforms[s.cameraA], test::translation(2.0f + 2.0f * w, 0, -10));
        expectNear(d.prevInterpolatedViewTransforms[s.cameraA], test::translation(2.0f + 2.0f * pw, 0, -10));
        expectNear(d.interpolatedProjTransforms[s.cameraA], test::perspective());
        expectNear(d.interpolatedViewProjTransforms[s.cameraA],
                   test::translation(2.0f + 2.0f * w, 0, -10) * test::perspective(), 1e-4f);
        // The mirrored camera keeps its directions; only the y axis passes through 0.
        const Matrix4 mirrored = w == 0.0f   ? test::sceneCameraB(1)
                                 : w == 1.0f ? test::sceneCameraB(2)
                                             : test::scaled(test::translation(0, 0, -5), 1, 0, 1);
        expectNear(d.interpolatedViewTransforms[s.cameraB], mirrored);
        // The camera across the cut is copied.
        expectNear(d.interpolatedViewTransforms[s.cameraC], test::sceneCameraC(2), 0.0f);
        expectNear(d.prevInterpolatedViewTransforms[s.cameraC], test::sceneCameraC(2), 0.0f);
        expectNear(d.interpolatedWorldTransforms[s.object], test::rotationY(0.3f + 0.3f * w, 1, 2, 3));
        expectNear(d.prevInterpolatedWorldTransforms[s.object], test::rotationY(0.3f + 0.3f * pw, 1, 2, 3));
        expectNear(d.invTInterpolatedWorldTransforms[s.object], inverseTranspose(d.interpolatedWorldTransforms[s.object]));
        // The transform in group 0 is not blended although it moves by one unit, so both lists
        // hold the current matrix exactly.
        expectNear(d.interpolatedWorldTransforms[s.flat], test::sceneFlat(2), 0.0f);
        expectNear(d.prevInterpolatedWorldTransforms[s.flat], test::sceneFlat(2), 0.0f);
        // The tile passes through -4, 0 and 4, starting one step before its current coordinate of
        // 4.
        EXPECT_NEAR(d.interpolatedRDPTiles[s.tile].uls, -4.0f + 8.0f * w, 1e-5f);
        const Float3 cur = test::sceneLookAtX(2);
        const Float3 prev = test::sceneLookAtX(1);
        // Each component is blended in a straight line and the result is not brought back to unit
        // length: halfway along the turn of 0.4 the vector is cos(0.2), about 0.98 long.
        EXPECT_NEAR(d.interpolatedLookAts[s.lookAt].x.x, cur.x - (1.0f - w) * (cur.x - prev.x), 1e-5f);
        EXPECT_NEAR(d.interpolatedLookAts[s.lookAt].x.y, cur.y - (1.0f - w) * (cur.y - prev.y), 1e-5f);
    }
    // Normals are the inverse transpose: they stay perpendicular to transformed tangents.
    const Matrix4 &world = d.interpolatedWorldTransforms[s.object];
    const Matrix4 &normal = d.invTInterpolatedWorldTransforms[s.object];
    // The two axes are perpendicular before the transform. Their fourth component is 0, so the
    // translation does not move them and only the directions are compared. The matrices are those
    // of the last pass, at weight 1.
    const Float4 tangent = transformPoint({1, 0, 0, 0}, world);
    const Float4 n = transformPoint({0, 1, 0, 0}, normal);
    EXPECT_NEAR(tangent.x * n.x + tangent.y * n.y + tangent.z * n.z, 0.0f, 1e-5f);
    // The index counts vertices, while the velocity arrays are flat: three floats per vertex for
    // positions and two for texture coordinates.
    const size_t first = d.worldTransformVertexIndices[s.object];
    EXPECT_FLOAT_EQ(d.srcVel[first * 3], 1.0f);
    EXPECT_FLOAT_EQ(d.srcTcVel[first * 2], 10.0f);
    EXPECT_FLOAT_EQ(d.srcTcVel[first * 2 + 1], 10.0f);
    EXPECT_EQ(p.worldTransforms.size(), d.worldTransforms.size());
}

// The workload thread's connection: frames alternate, each display frame runs the interpolators
// under their conditions and lists the uploaders whose copies it records.
TEST(FrameInterpolationTest, ConditionsAndUploadRings) {
    FakeDevice device;
    FrameInterpolation interpolation;
    interpolation.setup(&device);
    std::vector<Workload> slots(4);
    std::vector<BufferUploader *> rings;
    auto ringHas = [&](BufferUploader *u) { return std::find(rings.begin(), rings.end(), u) != rings.end(); };
    // A display frame waits for its uploads before the next one writes the lists again.
    auto frame = [&](float cur, float prev, float aspectFactor, float aspectScale) {
        // The list is cleared here because the checks after each call look at that one display
        // frame alone.
        rings.clear();
        interpolation.interpolate(slots, nullptr, cur, prev, aspectFactor, aspectScale, rings);
        interpolation.velocityUploader()->waitForCopies();
        for (uint32_t i = 0; i < 4; i++) {
            interpolation.interpolator(i).uploader()->waitForCopies();
        }
    };

    // Not matched: nothing runs, unless the aspect scale widens the cameras.
    test::buildScene(slots[0], 0);
    interpolation.beginWorkload(slots, 0, false, nullptr);
    EXPECT_FALSE(interpolation.latest().interpolated);
    frame(1.0f, 1.0f, 1.0f, 1.0f);
    EXPECT_TRUE(rings.empty());
    // A wider aspect changes the projection even with no previous frame, so the camera
    // interpolator has work to do. The other interpolators still have none and stay out of the
    // list.
    frame(1.0f, 1.0f, 0.75f, 1.333f);
    ASSERT_EQ(rings.size(), 1u);
    EXPECT_EQ(rings[0], interpolation.interpolator(0).uploader());

    for (uint32_t step = 1; step < 3; step++) {
        test::buildScene(slots[step], static_cast<int>(step));
        interpolation.beginWorkload(slots, step, true, nullptr);
    }
    EXPECT_EQ(interpolation.latest().workloadIndices, std::vector<uint32_t>{2});
    EXPECT_EQ(interpolation.earlier().workloadIndices, std::vector<uint32_t>{1});
    ASSERT_TRUE(interpolation.flags().velocitiesUploaded && interpolation.flags().tilesMoved &&
                interpolation.flags().lookAtsMatched);
    for (int n = 0; n < 2; n++) {
        frame(0.5f, 0.0f, 1.0f, 1.0f);
        // All five take part: the velocity uploader, which comes first, and the uploaders of the
        // four interpolators.
        ASSERT_EQ(rings.size(), 5u) << n;
        EXPECT_EQ(rings[0], interpolation.velocityUploader());
        // Matched look-ats keep the tile flag set, so the tiles run in every frame.
        EXPECT_TRUE(ringHas(interpolation.interpolator(2).uploader()));
        EXPECT_TRUE(interpolation.flags().tilesMoved);
    }
    // At weight 0.5 the tile has gone from its start at -4 halfway to 4.
    EXPECT_FLOAT_EQ(slots[2].drawData.interpolatedRDPTiles[0].uls, 0.0f);

    // Without look-ats the tiles run in the first display frame only.
    for (uint32_t slot : {3u, 0u}) {
        test::buildScene(slots[slot], slot == 3 ? 1 : 2);
        // This is the tiled call. Clearing its mode takes away the look-at match, while its tile
        // still pairs and moves.
        slots[slot].framebufferPairs[0].projections[0].drawCalls[2].geometryMode = 0;
        interpolation.beginWorkload(slots, slot, true, nullptr);
    }
    ASSERT_TRUE(interpolation.flags().tilesMoved);
    ASSERT_FALSE(interpolation.flags().lookAtsMatched);
    frame(0.5f, 0.0f, 1.0f, 1.0f);
    EXPECT_TRUE(ringHas(interpolation.interpolator(2).uploader()));
    EXPECT_FALSE(ringHas(interpolation.interpolator(3).uploader()));
    // The tile interpolator has done its work in the first display frame and is skipped now,
    // whereas the world transforms blend again because the weight has changed.
    frame(1.0f, 0.5f, 1.0f, 1.0f);
    EXPECT_FALSE(ringHas(interpolation.interpolator(2).uploader()));
    EXPECT_TRUE(ringHas(interpolation.interpolator(1).uploader()));
}

TEST(ElementMatchingTest, GroupTransformsKeepIdOrderAndInsertionOrder) {
    Workload w;
    WorkloadBuilder b(w);
    const uint32_t g9 = b.addGroup(test::group(9));
    const uint32_t g2 = b.addGroup(test::group(2));
    const uint32_t g0 = b.addGroup(test::group(0));
    const uint32_t gOrder = b.addGroup(test::group(4, 1));
    // The largest id used here must still be treated as an ordinary one and sorted last.
    const uint32_t gMax = b.addGroup(test::group(0xFFFFFFFE));
    // The transforms get the indices 1 to 8 in this order, so ids 9 and 2 each occur twice with
    // other groups in between.
    for (uint32_t g : {g9, g2, g0, g9, gOrder, g2, gMax, g0}) {
        b.addWorld(Matrix4::identity(), g);
    }
    std::vector<GroupTransform> grouped;
    std::vector<uint32_t> ungrouped;
    collectGroupTransforms(w.drawData, grouped, ungrouped);
    // The entries are sorted by id, and equal ids keep the order in which they were added: id 2 at
    // 2 and 6, then id 9 at 1 and 4. Index 5 is in neither list, since its group matches by draw
    // order.
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {{2, 2}, {2, 6}, {9, 1}, {9, 4}, {0xFFFFFFFE, 7}};
    ASSERT_EQ(grouped.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++) {
        EXPECT_EQ(grouped[i].groupId, expected[i].first);
        EXPECT_EQ(grouped[i].index, expected[i].second);
    }
    // Transforms with group id 0 go to the second list, also in the order they were added.
    EXPECT_EQ(ungrouped, (std::vector<uint32_t>{3, 8}));
}

} // namespace
} // namespace Zaph
