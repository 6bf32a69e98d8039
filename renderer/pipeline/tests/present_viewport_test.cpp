/*
 * Checks how an image is fitted into a window: the largest 4:3 rectangle that fits is centred, the
 * viewport gives it as position and size, and the scissor gives it as edges. Views are built by
 * viewOf or left empty, then handed to computePresentViewport, which fills both results through
 * reference parameters. The expected numbers depend on the window alone, since the sized views and
 * the fallback size are all 4:3.
 */
#include "renderer/pipeline/present_viewport.h"

#include <gtest/gtest.h>

namespace Zaph {
namespace {

// A VI snapshot whose view rectangle is width x height (height a multiple of 4, at most 508).
VI viewOf(uint32_t width, uint32_t height) {
    VI vi;
    vi.width = width;
    vi.xScale = 0x200;
    vi.yScale = 0x400; // a factor of 2 per field line
    // The subtraction is unsigned, so a height below 2 would wrap round. A height of 240 gives
    // (240 - 2) * 2 = 476 lines, and vStart then runs from 20 to 496.
    const uint32_t lines = (height - 2) * 2;
    vi.vStart = (20u << 16) | (20u + lines);
    vi.hStart = (108u << 16) | 748u;
    return vi;
}

struct Case {
    const char *name;
    uint32_t windowW, windowH, viewW, viewH;
    float scale;
    uint32_t factor;
    tarnel::RenderViewport viewport;
    tarnel::RenderRect scissor;
};

TEST(PresentViewport, FitsTheImageCentred) {
    // In 1280 x 720 the height limits the image: 720 * 4 / 3 = 960 wide, (1280 - 960) / 2 = 160 on
    // the left, right edge 160 + 960 = 1120. In 1000 x 1000 the width limits it: 750 high, 125
    // above, bottom edge 875.
    const Case cases[] = {
        {"pillarbox", 1280, 720, 320, 240, 2, 1, {160, 0, 960, 720, 0, 1}, {160, 0, 1120, 720}},
        {"full hd", 1920, 1080, 640, 480, 1, 1, {240, 0, 1440, 1080, 0, 1}, {240, 0, 1680, 1080}},
        {"letterbox", 1000, 1000, 320, 240, 1, 1, {0, 125, 1000, 750, 0, 1}, {0, 125, 1000, 875}},
        {"downsampled", 1280, 720, 320, 240, 2, 2, {160, 0, 960, 720, 0, 1}, {160, 0, 1120, 720}},
        {"no height", 1280, 720, 320, 0, 1, 1, {160, 0, 960, 720, 0, 1}, {160, 0, 1120, 720}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // viewOf cannot express height 0, so that row takes an empty VI and skips the checks of
        // the input below.
        const VI vi = c.viewH == 0 ? VI{} : viewOf(c.viewW, c.viewH);
        if (c.viewH != 0) {
            ASSERT_EQ(vi.viewRectangle()[0], c.viewW);
            ASSERT_EQ(vi.viewRectangle()[1], c.viewH);
        }
        tarnel::RenderViewport viewport;
        tarnel::RenderRect scissor;
        computePresentViewport(c.windowW, c.windowH, vi, {c.scale, c.scale, 0, 0}, c.factor, false, viewport,
                               scissor);
        EXPECT_FLOAT_EQ(viewport.x, c.viewport.x);
        EXPECT_FLOAT_EQ(viewport.y, c.viewport.y);
        EXPECT_FLOAT_EQ(viewport.width, c.viewport.width);
        EXPECT_FLOAT_EQ(viewport.height, c.viewport.height);
        EXPECT_EQ(viewport.minDepth, 0.0f);
        EXPECT_EQ(viewport.maxDepth, 1.0f);
        EXPECT_EQ(scissor.left, c.scissor.left);
        EXPECT_EQ(scissor.top, c.scissor.top);
        EXPECT_EQ(scissor.right, c.scissor.right);
        EXPECT_EQ(scissor.bottom, c.scissor.bottom);
    }
}

// A view without a positive size (no width, or no height while black borders are removed) takes
// the standard 480 x 360 instead of dividing by zero.
TEST(PresentViewport, ViewWithoutSizeUsesTheStandardSize) {
    VI zeroWidth = viewOf(320, 240);
    zeroWidth.width = 0;
    ASSERT_EQ(zeroWidth.viewRectangle()[0], 0u);
    // 480 x 360 grows by the smaller of 1280 / 480 and 720 / 360, which is 2, hence 960 x 720 at x
    // = 160.
    for (bool removeBorders : {false, true}) {
        for (const VI &vi : {zeroWidth, VI{}}) {
            tarnel::RenderViewport viewport;
            tarnel::RenderRect scissor;
            computePresentViewport(1280, 720, vi, {1, 1, 0, 0}, 1, removeBorders, viewport, scissor);
            EXPECT_FLOAT_EQ(viewport.x, 160);
            EXPECT_FLOAT_EQ(viewport.y, 0);
            EXPECT_FLOAT_EQ(viewport.width, 960);
            EXPECT_FLOAT_EQ(viewport.height, 720);
            EXPECT_EQ(scissor.right, 1120);
        }
    }
}

} // namespace
} // namespace Zaph
