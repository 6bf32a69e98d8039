/*
 * Compares values derived from the video registers, and the rate derived from a history of
 * samples, with results worked out by hand. The register tests start from the ntsc() snapshot and
 * change a few fields, so each expectation shows the effect of those fields.
 */
#include "renderer/guest/vi.h"

#include <gtest/gtest.h>

namespace Zaph {
namespace {

VI ntsc() {
    VI vi;
    vi.status = 2;
    vi.width = 320;
    // Across, 0x2EC - 0x6C = 640, which an xScale of 0x200 / 0x400 halves to 320. Down, 0x1FF -
    // 0x25 = 474 half-lines.
    vi.hStart = 0x006C02EC;
    vi.vStart = 0x002501FF;
    vi.xScale = 0x200;
    vi.yScale = 0x400;
    return vi;
}

TEST(VI, ViewRectangles) {
    struct Case {
        const char *name;
        VI vi;
        std::array<uint32_t, 4> view;
    };
    VI serrate = ntsc();
    serrate.status |= 0x40;
    serrate.width = 640;
    VI d240 = ntsc();
    d240.vStart = 240 * 2; // start 0, end 480 half-lines
    VI d236 = ntsc();
    d236.vStart = 236 * 2;
    VI d235 = ntsc();
    d235.vStart = 235 * 2;
    VI noScale = ntsc();
    noScale.yScale = 0;
    VI noWidth = ntsc();
    noWidth.width = 0;
    // Heights go to the next multiple of 4 above the line count, even from an exact multiple: 237
    // and 236 both give 240, and 235 gives 236. Serrate counts all 474 half-lines, giving 476.
    const Case cases[] = {
        {"ntsc", ntsc(), {320, 240, 0, 0}},   {"serrate", serrate, {320, 476, 0, 0}},
        {"d240", d240, {320, 244, 0, 0}},     {"d236", d236, {320, 240, 0, 0}},
        {"d235", d235, {320, 236, 0, 0}},     {"no y scale", noScale, {0, 0, 0, 0}},
        {"no width", noWidth, {0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.vi.viewRectangle(), c.view) << c.name;
    }
}

TEST(VI, FramebufferAddress) {
    VI vi = ntsc();
    // One line is 320 * 2 = 640 bytes and is taken off the origin. An origin of 0x200 is smaller
    // than a line and stays as it is; with serrate and current at 1, two lines come off.
    vi.origin = 0x100000 + 640;
    EXPECT_EQ(vi.fbAddress(), 0x100000u);
    vi.origin = 0x200;
    EXPECT_EQ(vi.fbAddress(), 0x200u);
    vi.origin = 0x100000 + 1280;
    vi.status |= 0x40;
    vi.current = 1;
    EXPECT_EQ(vi.fbAddress(), 0x100000u);
    vi.status = 0;
    EXPECT_EQ(vi.fbAddress(), vi.origin);
    EXPECT_EQ(vi.fbSiz(), 0);
}

TEST(VI, ActivityGammaAndViews) {
    VI vi = ntsc();
    EXPECT_TRUE(vi.isVideoActive());
    EXPECT_FLOAT_EQ(vi.gamma(), 1.0f);
    VI other = vi;
    other.origin = 0x300000;
    other.status |= 0x8;
    EXPECT_TRUE(vi.sameView(other));
    EXPECT_TRUE(vi.differs(other));
    EXPECT_FLOAT_EQ(other.gamma(), 0.45454544f);
    vi.hStart = 0x000002EC;
    EXPECT_FALSE(vi.isVideoActive());
    EXPECT_FLOAT_EQ(ntsc().xScaleFactor(), 2.0f);
}

TEST(VIHistory, Rate) {
    struct Case {
        uint32_t samples[3];
        uint32_t rate;
    } cases[] = {{{2, 2, 2}, 30}, {{2, 2, 3}, 0}, {{0, 0, 0}, 0}, {{1, 1, 1}, 60}, {{3, 3, 3}, 20}};
    // The rate is 60 divided by the sample, but only when all three samples agree and are not
    // zero.
    for (const Case &c : cases) {
        VIHistory h;
        for (uint32_t s : c.samples) {
            h.pushRateSample(s);
        }
        EXPECT_EQ(h.rate(), c.rate);
    }
    VIHistory h;
    VI a = ntsc();
    h.push(a, 320);
    EXPECT_EQ(h.current().width, 320u);
}

} // namespace
} // namespace Zaph
