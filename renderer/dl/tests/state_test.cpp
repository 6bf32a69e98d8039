/*
 * Drives the renderer's State through a Harness and checks the workload it fills: when draw calls
 * and framebuffer pairs open and close, how tiles with a line of 0 are treated, and what a flush
 * resets. Tests that build calls by hand set RDP state first, then use pendingCall to queue one
 * triangle, which submitDrawCall or the end of a fast path record turns into a counted call.
 * Others assemble a List and run it through the harness. The line-zero tests depend on an
 * environment variable and on static diagnostics shared by the whole process, so they reset these
 * around their runs.
 */
#include "renderer/dl/state.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "harness.h"

namespace Zaph {
namespace {

using ZaphTest::Harness;
using ZaphTest::List;
using ZaphTest::Ucode;

// Opens a pair and one projection by hand and queues a pending call of one triangle.
void pendingCall(State &s, uint32_t kind = ProjectionPerspective) {
    // The image check comes first because it can close the current pair; the projection has to go
    // into the pair that is current afterwards.
    s.checkImageChanges();
    FramebufferPair &pair = s.workload->currentPair();
    if (!pair.isCurrentProjection(0, kind)) {
        pair.addProjection(0, kind);
    }
    s.updateDrawState();
    // Only the count is set, with no vertices behind it. A nonzero count is what makes the next
    // submitDrawCall take effect.
    s.drawCall.triangleCount = 1;
}

TEST(State, SubmitWithoutTrianglesUsesNoId) {
    Harness h;
    State &s = *h.state;
    // With no triangles pending this must not use up a call index. The real submit further down
    // also puts the triangle count back to 0, so a repeated submit would again be empty.
    s.submitDrawCall();
    EXPECT_EQ(s.workload->drawCallCount, 0u);
    pendingCall(s);
    s.submitDrawCall();
    EXPECT_EQ(s.workload->drawCallCount, 1u);
    EXPECT_EQ(s.workload->currentPair().drawCallCount, 1u);
    EXPECT_EQ(s.drawCall.triangleCount, 0u);
}

TEST(State, ImageChangesClosePairs) {
    Harness h;
    h.install(Ucode::F3DEX2);
    State &s = *h.state;
    s.rdp->setColorImage(0, 2, 320, 0x100000);
    pendingCall(s);
    s.submitDrawCall();
    // Only the depth address changes, and a call is already in pair 0, so the check closes that
    // pair and opens pair 1 with the new address.
    s.rdp->setDepthImage(0x200000);
    s.checkImageChanges();
    Workload &w = *s.workload;
    ASSERT_EQ(w.framebufferPairCount, 2u);
    EXPECT_EQ(w.framebufferPairs[0].flushReason, 4u);
    EXPECT_EQ(w.framebufferPairs[1].depthAddress, 0x200000u);
    EXPECT_TRUE(s.changeMask & (1u << ChangeFramebufferPair));
}

// Pair 0 fills a rectangle in the colour image at 0x200000 and pair 1 then uses that same address
// as its depth image. The shared address is what ties the two together, so pair 0 is examined only
// after pair 1 has been drawn and closed.
TEST(State, DepthClearPairIsMarked) {
    Harness h;
    State &s = *h.state;
    s.rdp->setColorImage(0, 2, 320, 0x200000);
    s.rdp->setOtherMode(3u << 20, 0);
    pendingCall(s, ProjectionRectangle);
    s.submitDrawCall();
    s.rdp->setColorImage(0, 2, 320, 0x100000);
    s.rdp->setDepthImage(0x200000);
    s.rdp->setOtherMode(0, 0x30);
    pendingCall(s);
    s.submitDrawCall();
    s.closeFramebufferPair(5);
    EXPECT_EQ(s.workload->framebufferPairs[0].clearFlags, 1);
}

TEST(State, CombinerUsesTexel) {
    // Second cycle: a1 = TEXEL1 (code 2 in the first set), everything else combined/zero.
    const uint64_t secondSetTexel1 = uint64_t(2) << 5;
    // The cycle type is a two-bit value at bits 20-21 of the mode word.
    const uint32_t oneCycle = 0, twoCycle = 1u << 20, copy = 2u << 20, fill = 3u << 20;
    // In one-cycle mode the TEXEL1 code of the second set counts as a use of texel 0, and as a use
    // of texel 1 only with the rule on. Copy mode uses texel 0 even when the combine word is 0,
    // while fill uses none even when the word names a texel.
    struct Case {
        const char *name;
        uint64_t combine;
        uint32_t mode;
        int texel;
        bool rule, used;
    } cases[] = {
        {"one-cycle texel0 via second set", secondSetTexel1, oneCycle, 0, false, true},
        {"one-cycle texel1 rule off", secondSetTexel1, oneCycle, 1, false, false},
        {"one-cycle texel1 rule on", secondSetTexel1, oneCycle, 1, true, true},
        {"copy texel0", 0, copy, 0, false, true},
        {"copy texel1", 0, copy, 1, false, false},
        {"fill", secondSetTexel1, fill, 0, false, false},
        {"two-cycle texel0 in cycle 0", uint64_t(1) << 20, twoCycle, 0, false, true},
        {"two-cycle nothing", 0, twoCycle, 1, false, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(combinerUsesTexel(c.combine, c.mode, c.texel, c.rule), c.used) << c.name;
    }
}

// The match is exact: a trailing space, a capital letter, an empty string and a null pointer all
// end up as Keep.
TEST(State, LineZeroModeFromText) {
    struct Case {
        const char *text;
        LineZeroMode mode;
    } cases[] = {{nullptr, LineZeroMode::Keep}, {"widen", LineZeroMode::Widen}, {"drop", LineZeroMode::Drop},
                 {"widen ", LineZeroMode::Keep}, {"Drop", LineZeroMode::Keep}, {"", LineZeroMode::Keep}};
    for (const Case &c : cases) {
        EXPECT_EQ(lineZeroModeFromText(c.text), c.mode) << (c.text ? c.text : "(unset)");
    }
}

// Builds a textured call whose tile 0 has a line of 0 and returns its call tile.
CallTile lineZeroTile(Harness &h) {
    State &s = *h.state;
    s.rdp->setColorImage(0, 2, 320, 0x100000);
    s.rdp->setCombine(uint64_t(1) << 20 | (uint64_t(1) << 5)); // texel 0 in both cycles
    s.rdp->setTile(0, 0, 2, 0, 0, 0, 0, 0, 5, 5, 0, 0);
    // Tile corners carry two fraction bits, so 31 * 4 = 124 is the last texel of a 32-texel side.
    s.rdp->setTileSize(0, 0, 0, 31 * 4, 31 * 4);
    s.drawCall.textureOn = 1;
    s.drawCall.textureLevels = 1;
    pendingCall(s);
    // The tile is recorded by updateDrawState, inside pendingCall, so it can be read here before
    // any submit.
    return s.workload->drawData.callTiles.back();
}

TEST(State, LineZeroRuleUnderEachMode) {
    // Keep and widen both raise the line from 0 to 1, but keep also shrinks the tile to a single
    // row (lrt 0, maskt 0, reported as 32x1) while widen leaves lrt at 124 and maskt at 5. Drop
    // leaves the tile's fields as they were and disables it.
    struct Case {
        const char *env;
        uint8_t enabled;
        uint16_t line, lrt;
        uint8_t maskt;
    } cases[] = {{nullptr, 1, 1, 0, 0}, {"widen", 1, 1, 124, 5}, {"drop", 0, 0, 124, 5}};
    for (const Case &c : cases) {
        if (c.env) {
            ::setenv("ZAPH_LINE0_MODE", c.env, 1);
        } else {
            ::unsetenv("ZAPH_LINE0_MODE");
        }
        // The variable is set before the reset and before the new Harness, so each case runs under
        // its own mode and its report count starts again from zero.
        State::resetDiagnostics();
        Harness h;
        testing::internal::CaptureStderr();
        const CallTile t = lineZeroTile(h);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(t.enabled, c.enabled) << (c.env ? c.env : "keep");
        EXPECT_EQ(t.tile.line, c.line);
        EXPECT_EQ(t.tile.lrt, c.lrt);
        EXPECT_EQ(t.tile.maskt, c.maskt);
        // A tile that stays enabled is reported on stderr; a dropped one prints nothing.
        EXPECT_EQ(err.empty(), c.enabled == 0);
        if (c.env == nullptr) {
            EXPECT_EQ(err, "[zaph:tile] line=0 tile 0 kept (texel0, fmt=0 siz=2 tmem=000, 32x1), 1 so far\n");
        }
    }
    ::unsetenv("ZAPH_LINE0_MODE");
    State::resetDiagnostics();
}

TEST(State, LineZeroReportIsCapped) {
    ::unsetenv("ZAPH_LINE0_MODE");
    State::resetDiagnostics();
    Harness h;
    // This makes report 1 outside the capture, so the 4999 passes below are to bring the count to
    // 5000.
    lineZeroTile(h);
    testing::internal::CaptureStderr();
    for (int i = 1; i < 5000; i++) {
        // The texture is marked as changed so that updateDrawState looks at the tile again instead
        // of keeping its earlier result.
        h.state->markChanged(ChangeTexture);
        h.state->updateDrawState();
    }
    const std::string err = testing::internal::GetCapturedStderr();
    // The fourth report is printed, the fifth is counted silently, and the 5000th is printed
    // again. The leading comma and space keep a search for 5 from matching a longer number such as
    // 15.
    EXPECT_NE(err.find(", 4 so far\n"), std::string::npos);
    EXPECT_EQ(err.find(", 5 so far\n"), std::string::npos);
    EXPECT_NE(err.find(", 5000 so far\n"), std::string::npos);
    State::resetDiagnostics();
}

TEST(State, CallTileSampling) {
    Harness h;
    State &s = *h.state;
    s.rdp->setColorImage(0, 2, 320, 0x100000);
    s.rdp->setCombine(uint64_t(1) << 5);
    // 32-bit RGBA 32x32 with line 16 samples beyond the split TMEM; masks 0 with mirror clamps.
    s.rdp->setTile(0, 0, 3, 16, 0, 0, 0, 1, 5, 0, 0, 0);
    s.rdp->setTileSize(0, 0, 0, 31 * 4, 31 * 4);
    s.drawCall.textureOn = 1;
    pendingCall(s);
    const CallTile t = s.workload->drawData.callTiles.back();
    const RDPTile g = s.workload->drawData.rdpTiles.back();
    EXPECT_EQ(t.sampleWidth, 32);
    EXPECT_EQ(t.sampleHeight, 32);
    // 32 rows of 128 bytes need 4096 bytes, twice the 2048 in one half of TMEM.
    EXPECT_EQ(t.samplesBeyondTMEMFlag, 1);
    // A line of 16 is 16 * 8 = 128 bytes, and a 32-bit texel takes 2 bytes in each half, so a row
    // holds 128 / 2 = 64 texels.
    EXPECT_EQ(t.rowTexels, 64);
    // The mode arguments given to setTile were only 0 and 1, so this bit was added while the call
    // tile was built.
    EXPECT_EQ(g.cms & 2u, 2u);
    EXPECT_EQ(g.rowBytes, 128u);
}

TEST(State, PerFrameSettingsAfterFlush) {
    Harness h;
    h.install(Ucode::F3DEX2);
    State &s = *h.state;
    s.setTexcoordWrap(32, -64);
    // Wrap values arrive in quarters: 32 / 4 = 8 and -64 / 4 = -16.
    EXPECT_FLOAT_EQ(s.texcoordWrap[0], 8.0f);
    EXPECT_FLOAT_EQ(s.texcoordWrap[1], -16.0f);
    s.setSourceRate(0x1001E);
    // Only the low 16 bits are kept: 0x1001E becomes 0x1E.
    EXPECT_EQ(s.sourceRateOverride, 0x1E);
    s.setRenderToRAM(1);
    s.setDitherNoiseStrength(0.5f);
    s.setExtendedAddressing(true);
    s.enableExtendedGBI(0xDB);
    s.rsp->currentProjectionIndex = 3;
    Workload seen;
    int flushes = 0;
    s.flushSink = [&](Workload &w) {
        flushes++;
        seen.framebufferPairCount = w.framebufferPairCount;
    };
    List l;
    l.fullSync().ex2EndDisplayList();
    h.run(l);
    EXPECT_EQ(flushes, 1);
    EXPECT_EQ(h.interrupts & 0x20u, 0x20u);
    EXPECT_EQ(h.interruptChecks, 1);
    // One flush undoes the settings made above, so a list that wants them has to send them again
    // for the next frame.
    EXPECT_EQ(s.sourceRateOverride, 0xFFFF);
    EXPECT_EQ(s.renderToRAMOverride, 0xFF);
    EXPECT_FLOAT_EQ(s.ditherNoiseStrength, 1.0f);
    EXPECT_FLOAT_EQ(s.texcoordWrap[0], 8092.0f);
    EXPECT_FALSE(s.extendedAddressing);
    EXPECT_EQ(h.processor->extendedOpcode, 0);
    // Nothing of the previous slot is referenced by index any more.
    EXPECT_EQ(s.rsp->currentProjectionIndex, -1);
    // With the indices gone, the derived state is flagged as changed so that it is written afresh
    // for the next workload, and the loaded vertices are forgotten too.
    EXPECT_TRUE(s.rsp->projectionChanged && s.rsp->viewportChanged && s.rsp->modelViewProjectionChanged);
    EXPECT_TRUE(s.rsp->lightsChanged && s.rsp->fogChanged && s.rsp->lookAtChanged);
    EXPECT_TRUE(s.rsp->vertexLoaded.none());
}

TEST(State, FastPathRecord) {
    Harness h;
    State &s = *h.state;
    s.beginFastPathRecord(0xABC);
    pendingCall(s);
    s.beginFastPathRecord(0xABC); // same hash: the pending call stays open
    EXPECT_EQ(s.workload->drawCallCount, 0u);
    // Ending the record submits the pending call, which is how it counts one draw without a
    // submitDrawCall in this test.
    s.endFastPathRecord();
    ASSERT_EQ(s.workload->fastPaths.size(), 1u);
    EXPECT_EQ(s.workload->fastPaths[0].drawCount, 1u);
    EXPECT_EQ(s.workload->fastPaths[0].textureHash, 0xABCu);
}

TEST(State, ReturnStackAndInterrupts) {
    Harness h;
    State &s = *h.state;
    // Popping an empty stack gives null and leaves it empty instead of underflowing.
    EXPECT_EQ(s.popReturnAddress(), nullptr);
    EXPECT_TRUE(s.returnStack.empty());
    s.raiseSPInterrupt();
    EXPECT_EQ(h.interrupts, 1u);
}

TEST(RDRAM, BoundedAccess) {
    uint8_t bytes[16] = {};
    RDRAM r(bytes, sizeof(bytes));
    r.setWord(12, 0x11223344);
    // Four bytes from 13 would end at 17, past the 16 available, so the write is ignored. The next
    // address tests wrap-around: ~0ull + 4 is 3, which a bound check by plain addition would
    // accept.
    r.setWord(13, 0xFFFFFFFF);
    r.setWord(~0ull, 1);
    EXPECT_EQ(r.word(12), 0x11223344u);
    EXPECT_EQ(r.word(13), 0u);
    // Byte addresses follow the console's big-endian order: 12 ^ 3 = 15 is the last byte of the
    // word, 0x44. copyOut does not reorder, so the same byte comes first in its output.
    EXPECT_EQ(r.u8(12 ^ 3), 0x44);
    EXPECT_EQ(r.u16(16), 0u);
    EXPECT_EQ(r.pointer(8, 9), nullptr);
    // The array starts uninitialised, so the zero expected at index 4, beyond the end of the
    // memory, has to be written by copyOut itself.
    uint8_t out[8];
    r.copyOut(12, out, 8);
    EXPECT_EQ(out[0], 0x44);
    EXPECT_EQ(out[4], 0);
}

TEST(NoOpControl, ExtendedOpcodeAndProbe) {
    Harness h;
    h.install(Ucode::F3DEX2);
    List l;
    l.ex2Segment(6, 0x50000)
        .ex2NoOp(0x5A7068, 0x06000010)                 // control 0: probe word
        .ex2NoOp(0x5A7068, 0x100000DB)                 // control 1: extended opcode 0xDB
        .add(0xDB000025, 0x00000001)                   // sub-command 37: push fill colour
        .ex2NoOp(0x5A7068, 0x20000000)                 // control 2: off
        .ex2MoveWord(6, 7 * 4, 0x60000)                // an ordinary G_MOVEWORD again
        .ex2EndDisplayList();
    h.run(l);
    // The probe address goes through segment 6: 0x50000 + 0x10 = 0x50010.
    EXPECT_EQ(h.ram.word(0x50010), 1u);
    EXPECT_EQ(h.state->rdp->fillColor.count, 2);
    // In F3DEX2 G_MOVEWORD is itself opcode 0xDB, so segment 7 changes only if control 2 gave that
    // opcode back. The offset 7 * 4 selects entry 7.
    EXPECT_EQ(h.state->rsp->segments[7], 0x60000u);
    EXPECT_EQ(h.processor->extendedOpcode, 0);
}

// "Display List (CPU)" runs from each display list's start, and again from each hand-over, to the
// flush (one sample a flush, the first included) and to the list's end; ending a list that never
// started adds nothing.
TEST(StateProfiling, DisplayListTimerSpansListsAndFlushes) {
    Harness h;
    h.install(Ucode::F3DEX2);
    State &s = *h.state;
    s.endProfiling();
    EXPECT_EQ(s.displayListTimer.accumulatedMilliseconds(), 0.0);
    List l;
    l.fullSync().ex2EndDisplayList();
    h.run(l);
    EXPECT_EQ(s.displayListTimer.index(), 1u);
    EXPECT_FALSE(s.displayListTimerStarted);
    h.run(l);
    EXPECT_EQ(s.displayListTimer.index(), 2u);
    s.endProfiling();
    // Real durations vary, so only plausibility is checked: no sample is negative or as long as a
    // minute.
    for (double sample : s.displayListTimer.data()) {
        EXPECT_GE(sample, 0.0);
        EXPECT_LT(sample, 60000.0);
    }
    EXPECT_LT(s.displayListTimer.accumulatedMilliseconds(), 60000.0);
}

} // namespace
} // namespace Zaph
