/*
 * Checks the RDP state setters directly, without running a display list: each test builds its own
 * Harness and reads the public fields back. Change flags rise only for real changes, and stacks
 * and bit fields stay within their sizes. The flush test shows which state lasts and which returns
 * to defaults.
 */
#include "renderer/dl/rdp.h"

#include <gtest/gtest.h>

#include "harness.h"

namespace Zaph {
namespace {

using ZaphTest::Harness;

TEST(RDP, ColorImageChangesOnlyWhenDifferent) {
    Harness h;
    RDP &rdp = *h.state->rdp;
    rdp.setColorImage(0, 2, 320, 0x80100000);
    EXPECT_TRUE(rdp.colorImageChanged);
    EXPECT_EQ(rdp.colorImage.address, 0x100000u);
    // Cleared by hand so the next check can see a rise: 0x80100000 was masked to 0x100000, so the
    // second call sets the same image and must leave the flag down.
    rdp.colorImageChanged = false;
    rdp.setColorImage(0, 2, 320, 0x100000);
    EXPECT_FALSE(rdp.colorImageChanged);
    h.state->setExtendedAddressing(true);
    rdp.setDepthImage(0x81000000);
    EXPECT_EQ(rdp.depthAddress, 0x1000000u);
}

TEST(RDP, Scissor) {
    Harness h;
    RDP &rdp = *h.state->rdp;
    rdp.setColorImage(0, 2, 320, 0);
    rdp.setScissor(0, 0, 0, 1280, 960);
    EXPECT_EQ(rdp.scissor.top(), FixedRect(0, 0, 1280, 960));
    AlignmentRecord a;
    a.originLeft = 0x400;
    // Origin 0x400 moves x by the full colour image width, so that image must be set first: 320
    // pixels are 1280 quarter pixels, added to the 8.
    rdp.setScissorAligned(2, 8, 0, 100, 100, a);
    EXPECT_EQ(rdp.scissor.top().ulx, 8 + 1280);
    EXPECT_EQ(rdp.scissorMode[rdp.scissor.count - 1], 2);
    AlignmentRecord bounded;
    bounded.boundLeft = 0;
    bounded.boundRight = 100;
    bounded.boundTop = 50;
    bounded.boundBottom = 10; // an upper bound below the lower one wins
    // Left -20 rises to 0 and right 400 falls to 100. Top and bottom both go from 0 to 50 and then
    // down to 10.
    rdp.setScissorAligned(0, -20, 0, 400, 0, bounded);
    EXPECT_EQ(rdp.scissor.top(), FixedRect(0, 10, 100, 10));
}

TEST(RDP, ColoursAndDepth) {
    Harness h;
    RDP &rdp = *h.state->rdp;
    rdp.setPrimDepth(0x7FFF, 0xFFFF);
    EXPECT_NEAR(rdp.primDepth.top().x, 1.0f, 1e-6f);
    EXPECT_NEAR(rdp.primDepth.top().y, 1.0f, 1e-6f);
    rdp.setPrimColor(128, 16, 0xFF8000FF);
    EXPECT_FLOAT_EQ(rdp.primLod.top().x, 0.5f);
    EXPECT_FLOAT_EQ(rdp.primLod.top().y, 0.5f);
    EXPECT_FLOAT_EQ(rdp.primColor.top().y, 128 / 255.0f);
    h.state->changeMask = 0;
    rdp.setCombine(0x1122334455667788ull);
    EXPECT_EQ(h.state->changeMask, 1u << ChangeCombine);
    h.state->changeMask = 0;
    rdp.setCombine(0x1122334455667788ull);
    EXPECT_EQ(h.state->changeMask, 0u);
}

TEST(RDP, RegisterStacksStayInBounds) {
    Harness h;
    RDP &rdp = *h.state->rdp;
    rdp.setFillColor(1);
    for (int i = 0; i < 30; i++) {
        rdp.pushFillColor();
        rdp.pushScissor();
        rdp.pushPrimColor();
    }
    // Pushes stop at 16 entries, so the sets below overwrite entry 15. A push copies the top,
    // which is why the pop brings back 1.
    EXPECT_EQ(rdp.fillColor.count, 16);
    rdp.setFillColor(2);
    rdp.setScissor(0, 1, 2, 3, 4);
    EXPECT_EQ(rdp.fillColor.entries[15], 2u);
    EXPECT_EQ(rdp.scissor.entries[15], FixedRect(1, 2, 3, 4));
    rdp.popFillColor();
    EXPECT_EQ(rdp.fillColor.count, 15);
    EXPECT_EQ(rdp.fillColor.top(), 1u);
    for (int i = 0; i < 30; i++) {
        rdp.popFillColor();
    }
    EXPECT_EQ(rdp.fillColor.count, 1);
}

TEST(RDP, TileKeepsFourPaletteBits) {
    Harness h;
    RDP &rdp = *h.state->rdp;
    rdp.setTile(9, 2, 1, 4, 0x100, 0xFF, 1, 2, 3, 4, 5, 6);
    EXPECT_EQ(rdp.tiles[1].palette, 0xF);
    EXPECT_EQ(rdp.tiles[1].tmem, 0x100);
    EXPECT_EQ(rdp.alignX(100, 0x800), 100);
    rdp.setColorImage(0, 2, 320, 0);
    EXPECT_EQ(rdp.alignX(100, 0x400), 100 + 1280);
}

TEST(RDP, FlushRestoresExtendedStateButKeepsStacks) {
    Harness h;
    RDP &rdp = *h.state->rdp;
    rdp.rectAlignment.originLeft = 0x100;
    rdp.extendedDrawFlags = 7;
    rdp.rectMode = 2;
    rdp.pushEnvColor();
    h.state->flush();
    EXPECT_EQ(rdp.rectAlignment, AlignmentRecord());
    EXPECT_EQ(rdp.extendedDrawFlags, 0u);
    EXPECT_EQ(rdp.rectMode, 0);
    EXPECT_EQ(rdp.envColor.count, 2);
}

} // namespace
} // namespace Zaph
