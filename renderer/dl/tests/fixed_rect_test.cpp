/*
 * Checks rectangles held in quarter pixels: rounding edges to whole pixels, intersection, merging,
 * scaling, and the conversion of viewport clip bounds to the screen.
 */
#include "renderer/guest/fixed_rect.h"

#include <gtest/gtest.h>

namespace Zaph {
namespace {

TEST(FixedRect, EdgeRounding) {
    struct Case {
        int32_t edge;
        bool ceil;
        int32_t pixels;
    } cases[] = {{-1, false, -1}, {-1, true, 0}, {5, true, 2}, {5, false, 1}, {8, false, 2}, {8, true, 2}, {-8, true, -2}};
    // Rounding goes by floor and ceiling for negative edges too: -1 gives -1 or 0, where plain
    // division would give 0 for both.
    for (const Case &c : cases) {
        FixedRect r(c.edge, c.edge, c.edge, c.edge);
        EXPECT_EQ(r.left(c.ceil), c.pixels) << c.edge << " " << c.ceil;
        EXPECT_EQ(r.right(c.ceil), c.pixels) << c.edge << " " << c.ceil;
    }
}

TEST(FixedRect, IntersectionAndMerge) {
    struct Case {
        FixedRect a, b, expected;
        bool null, empty;
    } cases[] = {
        {{0, 0, 8, 8}, {8, 0, 16, 8}, {8, 0, 8, 8}, false, true},
        {{0, 0, 4, 4}, {8, 8, 12, 12}, {8, 8, 4, 4}, true, true},
        {{0, 0, 8, 8}, FixedRect(), FixedRect(), true, true},
        {{0, 0, 8, 8}, {2, 2, 6, 6}, {2, 2, 6, 6}, false, false},
    };
    // Rectangles that share an edge meet in zero width, which is empty but not null. Separate ones
    // give crossed edges, such as left 8 and right 4, which is null as well.
    for (const Case &c : cases) {
        const FixedRect r = c.a.intersection(c.b);
        EXPECT_EQ(r, c.expected);
        EXPECT_EQ(r.isNull(), c.null);
        EXPECT_EQ(r.isEmpty(), c.empty);
    }
    // A null rectangle is neutral in a merge, on either side.
    FixedRect m(1, 2, 3, 4);
    m.merge(FixedRect());
    EXPECT_EQ(m, FixedRect(1, 2, 3, 4));
    FixedRect e;
    e.merge(FixedRect(1, 2, 3, 4));
    EXPECT_EQ(e, FixedRect(1, 2, 3, 4));
    EXPECT_FALSE(FixedRect().contains(0, 0));
    EXPECT_FALSE(FixedRect().contains(INT32_MAX, INT32_MIN));
    // The lower right edge counts as inside.
    EXPECT_TRUE(FixedRect(0, 0, 4, 4).contains(4, 4));
}

TEST(FixedRect, Scaled) {
    // The edges 17 and 19 round up to pixel 5 before scaling, and the scaled pixels 2, 3, 10, 8
    // are then stored times four.
    const FixedRect r = FixedRect(4, 8, 17, 19).scaled(2.0f, 1.5f);
    // Pixels (1, 2) to (5, 5) scaled: floor(2), floor(3), ceil(10), ceil(7.5).
    EXPECT_EQ(r, FixedRect(8, 12, 40, 32));
}

TEST(ViewportTransform, ClipBoundsToScreen) {
    // Centre plus or minus scale spans 0 to 320 and 0 to 240 pixels, times four. Swapping the
    // signs of the ratios must not invert the result.
    ViewportTransform v{{160, 120, 511}, {160, 120, 511}};
    const int16_t ratios[4] = {1, 1, -1, -1};
    EXPECT_EQ(v.transformRect(ratios), FixedRect(0, 0, 1280, 960));
    const int16_t flipped[4] = {-1, -1, 1, 1};
    EXPECT_EQ(v.transformRect(flipped), FixedRect(0, 0, 1280, 960));
}

} // namespace
} // namespace Zaph
