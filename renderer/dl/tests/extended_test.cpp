/*
 * Runs short display lists through a harness and checks the resulting State, for the extended
 * commands and for several standard handlers. An extended list first sends a no-op that carries
 * the magic number and names the opcode to take over; from then on that opcode selects an extended
 * command by index. Some commands read the words of the commands after them as operands. Each test
 * selects the microcode family before running its list.
 */
#include <gtest/gtest.h>

#include <string>

#include "harness.h"
#include "renderer/dl/gbi_handlers.h"

namespace Zaph {
namespace {

using ZaphTest::Harness;
using ZaphTest::List;

// Turns the extended set on with opcode 0xDB (G_MOVEWORD of F3DEX2) and appends the commands.
List extended(std::initializer_list<ZaphTest::Cmd> commands) {
    List l;
    // The colour image and a 320 x 240 scissor come first, so the rectangles have a target and are
    // not clipped away.
    l.setColorImage(0, 2, 320, 0x100000).setScissor(0, 0, 0, 1280, 960).ex2NoOp(ExtendedGBIMagic, 0x100000DB);
    for (const ZaphTest::Cmd &c : commands) {
        l.add(c.w0, c.w1);
    }
    l.ex2EndDisplayList();
    return l;
}

// Forms the first word of an extended command: the taken-over opcode in the top byte, the command
// index below it.
uint32_t sub(uint32_t index) {
    return 0xDB000000 | index;
}

TEST(ExtendedCommands, TextureRectangleFlipAlsoShiftsOriginLeft) {
    Harness h;
    h.useFamily(GBIUCode::F3DEX2);
    // tile 1, origin left 0, origin right 0x800, and the flip bit, which is also bit 4 of origin left.
    const uint32_t w1 = 1 | (0x800u << 15) | (1u << 7);
    // The two entries after the header are its operands: the corners (0, 0) and (64, 32) as 16-bit
    // halves, then a zero texture origin and steps of 1024.
    h.run(extended({{sub(2), w1}, {(0u << 16) | 0, (64u << 16) | 32}, {0, (1024u << 16) | 1024}}));
    const DrawCall &call = h.state->drawCall;
    EXPECT_EQ(call.rectOriginLeft, 0x10);
    EXPECT_EQ(call.textureTile, 1);
    // Origin 0x10 moves the left edge by 320 x 16 x 4 / 1024 = 20 quarter pixels.
    EXPECT_EQ(call.rect, FixedRect(20, 0, 64, 32));
    // Flipped: the second vertex takes t1 (11 pixels wide) instead of s1.
    const auto &tc = h.state->workload->drawData.rectTexcoords;
    // Six vertices of two coordinates each, so entries 2 and 3 belong to the second vertex.
    ASSERT_EQ(tc.size(), 12u);
    EXPECT_FLOAT_EQ(tc[2], 0.0f);
    EXPECT_FLOAT_EQ(tc[3], 11.0f);
}

TEST(ExtendedCommands, FillRectangleInvertedDrawsNothing) {
    Harness h;
    h.useFamily(GBIUCode::F3DEX2);
    // The left edge of 100 lies beyond the right edge of 50, so no vertices are added. The second
    // run moves the left edge to 0 and adds six vertices of four values.
    h.run(extended({{sub(3), 0x800800}, {(100u << 16) | 0, (50u << 16) | 100}}));
    EXPECT_EQ(h.state->workload->drawData.rectPositions.size(), 0u);
    h.run(extended({{sub(3), 0x800800}, {(0u << 16) | 0, (50u << 16) | 100}}));
    EXPECT_EQ(h.state->workload->drawData.rectPositions.size(), 24u);
}

TEST(ExtendedCommands, PushesPopsAndPerFrameValues) {
    Harness h;
    h.useFamily(GBIUCode::F3DEX2);
    List l;
    l.ex2NoOp(ExtendedGBIMagic, 0x100000DB);
    // Pushes more often than the stack has room for. The surplus is dropped at 16 entries, which
    // is why one pop leaves 15.
    for (int i = 0; i < 30; i++) {
        l.add(sub(37), 0);
    }
    // The two wrap values are signed 16-bit halves in quarters, so 0xFFFC gives -1.0 and 8 gives
    // 2.0. The dither strength is in 1024ths, so 512 gives 0.5.
    l.add(sub(38), 0)
        .add(sub(50), (0xFFFCu << 16) | 8)
        .add(sub(43), 512)
        .add(sub(9), 30)
        .add(sub(14), 1)
        .add(sub(15), 3)
        .add(sub(51), 2)
        .add(sub(17), 1)
        .add(sub(44), 1)
        .add(sub(52), 0) // past the table: ignored
        .ex2EndDisplayList();
    h.run(l);
    State &s = *h.state;
    EXPECT_EQ(s.rdp->fillColor.count, 15);
    EXPECT_FLOAT_EQ(s.texcoordWrap[0], -1.0f);
    EXPECT_FLOAT_EQ(s.texcoordWrap[1], 2.0f);
    EXPECT_FLOAT_EQ(s.ditherNoiseStrength, 0.5f);
    EXPECT_EQ(s.sourceRateOverride, 30);
    // The 1 sent by command 14 sits in bit 0 and the 3 sent by command 15 in the two bits above: 1
    // | 3 << 1 = 7.
    EXPECT_EQ(s.rdp->extendedDrawFlags, 7u);
    EXPECT_EQ(s.rdp->rectMode, 2);
    EXPECT_TRUE(s.rsp->forceBranch);
    EXPECT_TRUE(s.extendedAddressing);
}

TEST(ExtendedCommands, TransformGroups) {
    Harness h;
    h.useFamily(GBIUCode::F3DEX2);
    // push, projection, mode, POS 1, EDIT 1; then a modelview group pushed and popped again.
    const uint32_t fields = 1 | 2 | 4 | (1u << 3) | (1u << 19);
    // Command 12 takes the group's id in its second word and the packed fields from the next
    // entry. The fields value 1 has the push bit but not the projection bit, so group 0x43 goes to
    // the modelview stack, and command 13 pops it.
    h.run(extended({{sub(12), 0x42}, {fields, 0}, {sub(12), 0x43}, {1, 0}, {sub(13), 1}}));
    RSP &rsp = *h.state->rsp;
    EXPECT_EQ(rsp.projectionGroups.count, 2);
    EXPECT_EQ(rsp.projectionGroups.top().id, 0x42u);
    EXPECT_EQ(rsp.projectionGroups.top().position, 1);
    EXPECT_EQ(rsp.projectionGroups.top().editable, 1);
    EXPECT_EQ(rsp.projectionGroups.top().mode, 1);
    EXPECT_EQ(rsp.modelViewGroups.count, 1);
    // A pop lowers the count and leaves the entry in place, so the pushed id can still be read
    // above the top.
    EXPECT_EQ(rsp.modelViewGroups.groups[1].id, 0x43u);
}

TEST(Handlers, OtherModeAndVertexDecodes) {
    struct Case {
        uint32_t w0;
        uint32_t expectedHigh;
    } cases[] = {
        {0xE3001301, 0x00080CFF & ~(3u << 11)}, // length 2 at shift 32 - 2 - 19 = 11
        {0xE3002801, 0x00080CFF & ~3u},         // shift would be negative: 0
    };
    for (const Case &c : cases) {
        // A new harness for each case starts the mode register from its default, so that bits
        // cleared by one case do not show in the next.
        Harness h;
        h.useFamily(GBIUCode::F3DEX2);
        List l;
        l.add(c.w0, 0).ex2EndDisplayList();
        h.run(l);
        EXPECT_EQ(h.state->rdp->otherModeHigh, c.expectedHigh) << std::hex << c.w0;
    }
    Harness h;
    h.useFamily(GBIUCode::F3DEX2);
    List l;
    l.add(0x01003014, 0x4000).ex2EndDisplayList(); // count 3, end slot 10
    h.run(l);
    // The command names the end slot, so the first one is 10 - 3 = 7 and slots 7 to 9 are loaded.
    EXPECT_EQ(h.state->rsp->vertexLoaded.count(), 3u);
    EXPECT_TRUE(h.state->rsp->vertexLoaded.test(7) && h.state->rsp->vertexLoaded.test(9));
}

TEST(Handlers, NonFinitePositionsAddNoBounds) {
    Harness h;
    h.useFamily(GBIUCode::F3DEX2);
    RSP &rsp = *h.state->rsp;
    h.state->rdp->setColorImage(0, 2, 320, 0x100000);
    h.state->rdp->setScissor(0, 0, 0, 1280, 960);
    // A zero modelview-projection puts every vertex at w = 0: screen positions are not finite.
    rsp.loadVertices(0x4000, 3, 0);
    rsp.drawIndexedTri(0, 1, 2);
    // The triangle is still recorded; it just leaves the pair's colour area null.
    EXPECT_EQ(h.state->workload->drawData.faceIndices.size(), 3u);
    EXPECT_TRUE(h.state->workload->currentPair().colorArea.isNull());
}

TEST(Handlers, TextureRectangleReport) {
    // The rectangle count lives outside the State, so it is cleared before the test to make the
    // report come at exactly 500, and again afterwards for the tests that follow.
    resetHandlerDiagnostics();
    Harness h;
    h.useFamily(GBIUCode::F3DEX2);
    List l;
    l.setColorImage(0, 2, 320, 0x100000);
    for (int i = 0; i < 500; i++) {
        l.texRect(8, 12, 40, 44, 3, 0, 0, 1024, 1024);
    }
    l.ex2EndDisplayList();
    testing::internal::CaptureStderr();
    h.run(l);
    // Corners are printed in whole pixels: 8, 12, 40, 44 in quarter pixels become 2, 3, 10, 11.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[zaph:texrect] 500 drawn, latest rect (2,3)-(10,11) tile 3\n");
    resetHandlerDiagnostics();
}

} // namespace
} // namespace Zaph
