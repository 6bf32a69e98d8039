/*
 * Tests how a 4:3 game picture is placed in a wider target. WidescreenPair is built from a
 * framebuffer pair, its draw data and the aspect and scale inputs, and then answers for single
 * fills, rectangles, projections and scissors. What spans the screen or touches its edge is
 * stretched over the full width, while the rest keeps its proportions around the centre. The
 * numbers follow from a 320 pixel picture in a target 320 * 4 / 3 = 426.67 wide, which leaves
 * 53.33 on either side.
 */
#include "renderer/pipeline/widescreen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace Zaph {
namespace {

// FixedRect counts quarter pixels, so 320 pixels are stored as 1280.
FixedRect pixels(int32_t l, int32_t t, int32_t r, int32_t b) {
    return FixedRect(l * 4, t * 4, r * 4, b * 4);
}

// Holds the inputs of a WidescreenPair. Tests change them before building the pair, though
// viewports pushed into data afterwards are still found.
struct WideFixture : ::testing::Test {
    FramebufferPair pair;
    DrawData data;
    WidescreenInputs in;

    void SetUp() override {
        pair.reset();
        pair.scissorArea = pixels(0, 0, 320, 240);
        // After the clear, the viewport pushed next is the one projections name by transformIndex
        // 1, and the next one a test adds gets 2. Each viewport needs its four clip ratios and its
        // origin pushed along with it to keep the arrays in step.
        data.clear();
        // Viewport 1: the whole 320 x 240 screen.
        data.rspViewportVector.push_back({{160.0f, -120.0f, 511.0f}, {160.0f, 120.0f, 511.0f}});
        data.clipRatios.insert(data.clipRatios.end(), {1, 1, -1, -1});
        data.viewportOrigins.push_back(2048);
        // 16:9 from 4:3: the target is a third wider.
        in.sourceAspect = 4.0f / 3.0f;
        in.targetAspect = 16.0f / 9.0f;
        in.scaleX = 4.0f / 3.0f;
        in.scaleY = 1.0f;
    }
    // An origin of 2048 on both sides leaves the rectangle placed around the centre, while 0 ties
    // it to the left edge.
    DrawCall rectCall(FixedRect r, uint16_t left = 2048, uint16_t right = 2048) {
        DrawCall c;
        c.rect = r;
        c.rectOriginLeft = left;
        c.rectOriginRight = right;
        c.scissor = pixels(0, 0, 320, 240);
        return c;
    }
};

TEST_F(WideFixture, EqualAspectsOnlyScale) {
    in.targetAspect = in.sourceAspect;
    in.scaleX = in.scaleY = 2.0f;
    in.targetHeight = 480;
    WidescreenPair w(pair, data, in);
    EXPECT_EQ(w.ratio, 1.0f);
    EXPECT_EQ(w.fillRect(rectCall(pixels(10, 20, 100, 200))), (PixelRect{20, 40, 200, 400}));
    const WidescreenPair::RectangleValues r = w.rectangle(rectCall(pixels(10, 20, 100, 200)));
    // The transform is the rectangle's share of the target: 90 pixels at scale 2 are 180 of 640,
    // and 180 lines are 360 of 480. This is why targetHeight is set here.
    EXPECT_FLOAT_EQ(r.transform.scale[0], 180.0f / 640.0f);
    EXPECT_FLOAT_EQ(r.transform.scale[1], 360.0f / 480.0f);
}

TEST_F(WideFixture, SixteenByNineScreen) {
    WidescreenPair w(pair, data, in);
    EXPECT_NEAR(w.ratio, 1.3333, 1e-4);
    Projection p;
    p.reset();
    p.kind = ProjectionPerspective;
    p.transformIndex = 1;
    p.scissor = pixels(0, 0, 320, 240);
    // A projection through the full-screen viewport may use the whole 426.67 pixels, so its scale
    // stays 1.
    const WidescreenPair::ProjectionValues v = w.projection(p);
    EXPECT_TRUE(v.wide);
    EXPECT_EQ(v.transform.scale[0], 1.0f);
    EXPECT_NEAR(v.clamp.width, 426.67f, 0.5f);
    // A HUD rectangle that does not span the area keeps proportions around the centre.
    const WidescreenPair::RectangleValues hud = w.rectangle(rectCall(pixels(100, 10, 140, 30)));
    EXPECT_FALSE(hud.stretched);
    // The centre moves from 160 to 213.33, so 100 lands at 153.33 and 140 at 193.33. The left edge
    // is rounded down and the right edge up.
    EXPECT_EQ(w.fillRect(rectCall(pixels(100, 10, 140, 30))), (PixelRect{153, 10, 194, 30}));
    // A projection through a smaller viewport keeps proportions too.
    data.rspViewportVector.push_back({{80.0f, -60.0f, 511.0f}, {160.0f, 120.0f, 511.0f}});
    data.clipRatios.insert(data.clipRatios.end(), {1, 1, -1, -1});
    data.viewportOrigins.push_back(2048);
    p.transformIndex = 2;
    const WidescreenPair::ProjectionValues narrow = w.projection(p);
    EXPECT_FALSE(narrow.wide);
    // 0.75 is 1 / 1.3333, which undoes the widening so that the view is not stretched.
    EXPECT_FLOAT_EQ(narrow.transform.scale[0], 0.75f);
}

TEST_F(WideFixture, LeftOriginFollowsTheExtendedFraction) {
    // At fraction 1 the left origin is the edge of the wide target, so the rectangle stays 10
    // pixels from it.
    in.extendedFraction = 1.0f;
    EXPECT_EQ(WidescreenPair(pair, data, in).fillRect(rectCall(pixels(10, 10, 50, 20), 0, 0)).left, 10);
    in.extendedFraction = 0.0f;
    // Where a 4:3 picture centred in the wide target puts it: 53.33 + 10.
    EXPECT_EQ(WidescreenPair(pair, data, in).fillRect(rectCall(pixels(10, 10, 50, 20), 0, 0)).left, 63);
}

TEST_F(WideFixture, EdgeStripsAndDiagnostics) {
    // The reset restarts the line numbers at #1 and is repeated at the end, so neither earlier nor
    // later tests in this process disturb the exact text compared below.
    resetWidescreenDiagnostics();
    setenv("VORNAK2_WIDESCREEN_DIAGNOSTICS", "1", 1);
    WidescreenPair w(pair, data, in);
    DrawCall strip = rectCall(pixels(318, 0, 320, 240));
    // These bits come back in the output as cycle=3145728, which is 3 << 20.
    strip.otherModeH = 3u << 20;
    strip.fillColor = 0x00010001;
    DrawCall near = rectCall(pixels(315, 0, 318, 240));
    near.otherModeH = 3u << 20;
    testing::internal::CaptureStderr();
    // The strip reaches the right edge and is stretched: 318 * 4 / 3 = 424, and 426.67 is rounded
    // up to 427. Kept in proportion it would leave the border beside it unfilled.
    EXPECT_EQ(w.fillRect(strip), (PixelRect{424, 0, 427, 240}));
    w.reportEdge(strip, 0, true);
    // Three pixels ending two short of the edge keep proportions, though the diagnostic lists them.
    EXPECT_EQ(w.fillRect(near), (PixelRect{368, 0, 372, 240}));
    w.reportEdge(near, 1, true);
    Projection p;
    p.reset();
    p.kind = ProjectionPerspective;
    p.transformIndex = 1;
    p.scissor = pixels(0, 0, 320, 240);
    p.drawCallCount = 2;
    w.reportProjection(p, w.projection(p));
    const std::string text = testing::internal::GetCapturedStderr();
    unsetenv("VORNAK2_WIDESCREEN_DIAGNOSTICS");
    resetWidescreenDiagnostics();
    EXPECT_EQ(text,
              "[zaph:wide-edge] #1 kind=fill call=0 cycle=3145728 rect=1272,0,1280,960 px=318,0,320,240 "
              "scissor=0,0,320,240 pair=0,0,320,240 fill=00010001 ratio=1.3333\n"
              "[zaph:wide-edge] #2 kind=fill call=1 cycle=3145728 rect=1260,0,1272,960 px=315,0,318,240 "
              "scissor=0,0,320,240 pair=0,0,320,240 fill=00000000 ratio=1.3333\n"
              "[zaph:wide-proj] #1 pair=0,0,320,240 proj=1 calls=2 scissor=0,0,320,240 viewport=0,0,320,240 "
              "intersection=0,0,320,240 wide=1 origin=2048 ratio=1.3333\n");
}

TEST_F(WideFixture, DiagnosticsOffWithoutTheVariableOrWidening) {
    resetWidescreenDiagnostics();
    unsetenv("VORNAK2_WIDESCREEN_DIAGNOSTICS");
    WidescreenPair w(pair, data, in);
    testing::internal::CaptureStderr();
    // With the variable set, this same strip would be listed.
    w.reportEdge(rectCall(pixels(318, 0, 320, 240)), 0, true);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    resetWidescreenDiagnostics();
}

TEST_F(WideFixture, NonScreenShapedAreaIsNeverWidened) {
    // 256 x 240 is not the shape of a full screen, such as an offscreen image would be, so the
    // ratio stays 1 although the target is wider.
    pair.scissorArea = pixels(0, 0, 256, 240);
    WidescreenPair w(pair, data, in);
    EXPECT_EQ(w.ratio, 1.0f);
}

TEST_F(WideFixture, ScissorsAreClampedToTheProjection) {
    WidescreenPair w(pair, data, in);
    data.rspViewportVector.push_back({{80.0f, -60.0f, 511.0f}, {160.0f, 120.0f, 511.0f}});
    data.clipRatios.insert(data.clipRatios.end(), {1, 1, -1, -1});
    data.viewportOrigins.push_back(2048);
    Projection p;
    p.reset();
    p.kind = ProjectionPerspective;
    p.transformIndex = 2;
    p.scissor = pixels(0, 0, 320, 240);
    const WidescreenPair::ProjectionValues v = w.projection(p);
    DrawCall c = rectCall(pixels(0, 0, 0, 0));
    const PixelRect s = w.scissor(c, p, v, {});
    // The viewport covers 80..240 x 60..180 of the game picture, kept at 4:3 in the middle.
    EXPECT_EQ(s.top, 60);
    EXPECT_EQ(s.bottom, 180);
    // The edges are rounded outwards, so pixel columns that the clamp covers in part are kept.
    EXPECT_EQ(s.left, int32_t(std::floor(v.clamp.x)));
    EXPECT_EQ(s.right, int32_t(std::ceil(v.clamp.x + v.clamp.width)));
}

// Mend: a scale below one half once made the snap modulus 0; a non-finite scale made NaN viewports.
TEST_F(WideFixture, DegenerateScalesCountAsOne) {
    struct Case {
        const char *name;
        float sx, sy;
    } cases[] = {
        {"small", 0.25f, 0.25f},
        {"zero", 0.0f, 0.0f},
        {"infinite", INFINITY, INFINITY},
        {"not a number", NAN, NAN},
        {"negative", -2.0f, -2.0f},
    };
    for (const Case &c : cases) {
        in.scaleX = c.sx;
        in.scaleY = c.sy;
        in.targetAspect = in.sourceAspect;
        WidescreenPair w(pair, data, in);
        const PixelRect r = w.fillRect(rectCall(pixels(10, 10, 50, 20), 0, 100));
        const ViewportRect v = w.transformViewportRect(pixels(10, 10, 50, 20), 0, 100, 1.0f, 0.0f);
        EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.width)) << c.name;
        // The scale 0.25 is valid and really shrinks the rectangle, so it is held only to finite
        // results. The others count as 1 and must leave the pixels unchanged. The separate finite
        // test is needed because NaN <= 0 is false.
        if (c.sx <= 0.0f || !std::isfinite(c.sx)) {
            EXPECT_EQ(r, (PixelRect{10, 10, 50, 20})) << c.name;
        }
    }
}

} // namespace
} // namespace Zaph
