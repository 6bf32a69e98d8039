/*
 * Runs S2DEX2 display lists that draw sprite textures and backgrounds, then counts what reached
 * the workload. A background test writes a record into RAM at a fixed address, points a list at
 * it, runs the list and compares the draw calls or load operations with the bands expected. Bands
 * are needed because a full background does not fit in the 4 KiB of texture memory. Other tests
 * cover the replacement path, which swaps the bands for one draw, and the caps on what one
 * workload records.
 */
#include <gtest/gtest.h>
#include <algorithm>
#include <string>

#include "renderer/dl/tests/edit_ports.h"
#include "harness.h"

namespace Zaph {
namespace {

using ZaphTest::Harness;
using ZaphTest::List;

constexpr uint32_t RecordAddress = 0x7000;
constexpr uint32_t ImageAddress = 0x40000;

// Writes a background record field by field at explicit offsets, so the layout of this struct does
// not matter. Frame and image sizes are in quarter pixels (1280 is 320 pixels), image positions
// have five fraction bits, and a scale of 1024 is one.
struct BackgroundRecord {
    uint16_t imageX = 0, imageW = 0;
    int16_t frameX = 0;
    uint16_t frameW = 0, imageY = 0, imageH = 0;
    int16_t frameY = 0;
    uint16_t frameH = 0;
    uint32_t imagePtr = ImageAddress;
    uint16_t imageLoad = 0;
    uint8_t imageFmt = 0, imageSiz = 2;
    uint16_t imagePal = 0, imageFlip = 0;
    uint16_t scaleW = 1024, scaleH = 1024; // scaleH is tmemH in the unscaled record
    int32_t imageYorig = 0;

    void write(ZaphTest::Ram &ram) const {
        const uint16_t halves[8] = {imageX, imageW, uint16_t(frameX), frameW, imageY, imageH, uint16_t(frameY), frameH};
        for (uint32_t i = 0; i < 8; i++) {
            ram.u16(RecordAddress + i * 2, halves[i]);
        }
        ram.word(RecordAddress + 16, imagePtr);
        ram.u16(RecordAddress + 20, imageLoad);
        ram.u8(RecordAddress + 22, imageFmt);
        ram.u8(RecordAddress + 23, imageSiz);
        ram.u16(RecordAddress + 24, imagePal);
        ram.u16(RecordAddress + 26, imageFlip);
        ram.u16(RecordAddress + 28, scaleW);
        ram.u16(RecordAddress + 30, scaleH);
        ram.word(RecordAddress + 32, static_cast<uint32_t>(imageYorig));
    }
};

struct SpriteTest : testing::Test {
    Harness h{0x200000};
    void SetUp() override {
        h.useFamily(GBIUCode::S2DEX2);
        h.state->rdp->setColorImage(0, 2, 320, 0x100000);
        h.state->rdp->setScissor(0, 0, 0, 1280, 960);
    }
    // Submits the pending draw call first, since it is not counted until then. This changes the
    // state, so it is no plain getter.
    uint32_t drawCalls() {
        h.state->submitDrawCall();
        return h.state->workload->drawCallCount;
    }
    size_t loads() const { return h.state->workload->drawData.loadOperations.size(); }
};

TEST_F(SpriteTest, ObjectTextureLoadsOnce) {
    // uObjTxtr: block load (type 0x33), image, tmem, tsize, tline, sid, flag, mask.
    auto record = [&](uint32_t address, uint16_t sid, uint32_t flag) {
        h.ram.word(address, 0x00000033);
        h.ram.word(address + 4, ImageAddress);
        h.ram.u16(address + 8, 0);
        h.ram.u16(address + 10, 255);
        h.ram.u16(address + 12, 0x800);
        h.ram.u16(address + 14, sid);
        h.ram.word(address + 16, flag);
        h.ram.word(address + 20, 0xFFFFFFFF);
    };
    record(0x7100, 4, 0x1234);
    record(0x7200, 0xFFFF, 0x5678); // a 16-bit sid still selects one of the four words
    List l;
    l.add(0x05000017, 0x7100).add(0x05000017, 0x7100).add(0x05000017, 0x7200).add(0xDF000000, 0);
    h.run(l);
    // Three commands give two loads: the first stores its flag in the status word, and the repeat
    // finds 0x1234 already there and is skipped. The sid is a byte offset into the status words,
    // so 4 selects word 1.
    EXPECT_EQ(loads(), 2u);
    EXPECT_EQ(h.state->rsp->objectTextureStatus[1], 0x1234u);
    EXPECT_EQ(h.state->rsp->objectTextureStatus[3], 0x5678u);
    EXPECT_EQ(h.state->rsp->objectLoadStatus, 0x81);
}

TEST_F(SpriteTest, BackgroundCopyBands) {
    struct Case {
        const char *name;
        uint16_t tmemH;
        uint8_t fmt;
        uint32_t bands;
    } cases[] = {{"64-line bands", 64, 0, 15}, {"colour-indexed halves the band", 64, 2, 30}, {"no band height", 0, 0, 0},
                 {"colour-indexed band of one line rounds to none", 1, 2, 0}};
    // Heights are in quarter lines, so 960 / 64 gives 15 bands. A colour-indexed image has half
    // the texture memory, as the palette uses the rest: 64 becomes 32 and gives 30 bands, and 1
    // becomes 0. A band of no height could never advance down the image, so nothing is drawn. The
    // counts add up within a workload, so each case has its own Harness.
    for (const Case &c : cases) {
        Harness t(0x200000);
        t.useFamily(GBIUCode::S2DEX2);
        t.state->rdp->setColorImage(0, 2, 320, 0x100000);
        t.state->rdp->setScissor(0, 0, 0, 1280, 960);
        BackgroundRecord r;
        r.imageW = 1280;
        r.imageH = 960;
        r.frameW = 1280;
        r.frameH = 960;
        r.imageFmt = c.fmt;
        r.scaleH = c.tmemH;
        r.write(t.ram);
        List l;
        l.add(0x0A000000, RecordAddress).add(0xDF000000, 0);
        t.run(l);
        t.state->submitDrawCall();
        EXPECT_EQ(t.state->workload->drawCallCount, c.bands) << c.name;
        EXPECT_EQ(t.state->workload->drawData.loadOperations.size(), c.bands) << c.name;
    }
}

BackgroundRecord oneToOne() {
    BackgroundRecord r;
    r.imageW = 320 * 4;
    r.imageH = 240 * 4;
    r.frameW = 320 * 4;
    r.frameH = 240 * 4;
    return r;
}

TEST_F(SpriteTest, BackgroundOneCycleAtUnitScale) {
    struct Case {
        const char *name;
        uint32_t renderMode;
        uint32_t bands;
        uint16_t lrt;
    } cases[] = {{"point sampled", 0, 40, 6 * 4 - 1}, {"bilinear", 8, 48, 6 * 4 - 1}};
    // Texture memory has 512 words of eight bytes. A line of 320 16-bit texels is 80 words and
    // takes 81 here, so six lines fit (486 words) and seven do not (567). Point sampling draws all
    // six: 240 / 6 = 40 bands. Bilinear also reads the line below, so a band draws five of the six
    // it loads: 240 / 5 = 48.
    for (const Case &c : cases) {
        Harness t(0x200000);
        t.useFamily(GBIUCode::S2DEX2);
        t.state->rdp->setColorImage(0, 2, 320, 0x100000);
        t.state->rdp->setScissor(0, 0, 0, 1280, 960);
        t.state->rsp->objRenderMode = c.renderMode;
        oneToOne().write(t.ram);
        List l;
        l.add(0x09000000, RecordAddress).add(0xDF000000, 0);
        t.run(l);
        t.state->submitDrawCall();
        EXPECT_EQ(t.state->workload->drawCallCount, c.bands) << c.name;
        EXPECT_EQ(t.state->rdp->tiles[0].line, 81) << c.name;
        const auto &ops = t.state->workload->drawData.loadOperations;
        ASSERT_FALSE(ops.empty()) << c.name;
        EXPECT_EQ(ops[0].lrt, c.lrt) << c.name;
        EXPECT_EQ(ops[0].lrs, 80 << 4) << c.name;
    }
}

TEST_F(SpriteTest, BackgroundOneCycleClipping) {
    struct Case {
        const char *name;
        int16_t frameX;
        uint16_t imageW, scaleW, scaleH;
        bool drawn;
    } cases[] = {
        {"left of the scissor", -1400, 1280, 1024, 1024, false},
        {"on screen", 0, 1280, 1024, 1024, true},
        {"zero scales are taken as one", 0, 1280, 0, 0, true},
        {"no image width", 0, 0, 1024, 1024, false},
    };
    // A frame at -1400 that is 1280 wide ends at -120, left of the scissor. The check asks only
    // whether something was drawn, so band counts may change without breaking it.
    for (const Case &c : cases) {
        Harness t(0x200000);
        t.useFamily(GBIUCode::S2DEX2);
        t.state->rdp->setColorImage(0, 2, 320, 0x100000);
        t.state->rdp->setScissor(0, 0, 0, 1280, 960);
        BackgroundRecord r = oneToOne();
        r.frameX = c.frameX;
        r.imageW = c.imageW;
        r.scaleW = c.scaleW;
        r.scaleH = c.scaleH;
        r.write(t.ram);
        List l;
        l.add(0x09000000, RecordAddress).add(0xDF000000, 0);
        t.run(l);
        t.state->submitDrawCall();
        EXPECT_EQ(t.state->workload->drawCallCount > 0, c.drawn) << c.name;
    }
}

TEST_F(SpriteTest, FlipMovesTheImageRight) {
    BackgroundRecord r = oneToOne();
    r.frameW = 400 * 4; // 80 pixels wider than the image
    r.imageFlip = 1;
    h.state->rdp->setScissor(0, 0, 0, 4000, 960);
    r.write(h.ram);
    List l;
    l.add(0x09000000, RecordAddress).add(0xDF000000, 0);
    // No submit follows, because the left edge is read from the draw call still pending.
    h.run(l);
    // The frame is wider than the image by 1600 - ((1280 - 1) & ~3) quarter pixels.
    EXPECT_EQ(h.state->drawCall.rect.ulx, 1600 - 1276);
}

TEST_F(SpriteTest, BandAcrossTheImageBottomLoadsInParts) {
    // 16-bit image 320 wide; the first line lies 2 lines above the bottom.
    BackgroundRecord r = oneToOne();
    r.imageY = 238 * 32;
    r.imageYorig = 238 * 32;
    r.frameW = 319 * 4; // narrower than the image: the lines do not wrap
    r.frameH = 6 * 4;
    r.write(h.ram);
    List l;
    l.add(0x09000000, RecordAddress).add(0xDF000000, 0);
    h.run(l);
    const auto &ops = h.state->workload->drawData.loadOperations;
    ASSERT_EQ(ops.size(), 2u);
    // The lines from the top of the image are loaded first but lie second in texture memory, after
    // two lines of 81 words, at word 162.
    EXPECT_EQ(ops[0].tile.tmem, 81 * 2);
    EXPECT_EQ(ops[0].texture.address, ImageAddress);
    EXPECT_EQ(ops[0].lrt, 4 * 4 - 1);
    EXPECT_EQ(ops[1].tile.tmem, 0);
    // The two bottom lines go to word 0, so texture memory holds all six lines in drawing order.
    // Each image line is 640 bytes.
    EXPECT_EQ(ops[1].texture.address, ImageAddress + 640u * 238);
    EXPECT_EQ(ops[1].lrt, 2 * 4 - 1);
}

} // namespace
} // namespace Zaph

namespace Zaph {
namespace {

TEST(SpriteFastPath, ReplacedBackgroundDrawsOnce) {
    struct Case {
        const char *name;
        bool option;
        bool replaced;
        uint32_t calls;
        size_t fastPaths;
    } cases[] = {{"replaced", true, true, 1, 1}, {"not replaced", true, false, 15, 1}, {"option off", false, true, 15, 0}};
    // A replaced image needs no bands, so one draw does the work of 960 / 64 = 15. When the lookup
    // finds nothing, the fast path is still recorded but the bands are drawn. With the option off
    // the lookup is not called.
    for (const Case &c : cases) {
        Harness h(0x200000);
        h.useFamily(GBIUCode::S2DEX2);
        h.state->rdp->setColorImage(0, 2, 320, 0x100000);
        h.state->rdp->setScissor(0, 0, 0, 1280, 960);
        h.state->settings.framebufferFastPath = c.option;
        uint64_t asked = 0;
        ZaphTest::editPorts(*h.state, [&](StatePorts &ports) { ports.replacementLookup = [&](uint64_t hash) {
            // Also serves as the sign that the lookup ran, so the hash of this image must not be
            // 0.
            asked = hash;
            return c.replaced;
        }; });
        h.ram.u8(ImageAddress + 5, 0x42);
        BackgroundRecord r;
        r.imageW = 1280;
        r.imageH = 960;
        r.frameW = 1280;
        r.frameH = 960;
        r.scaleH = 64;
        r.write(h.ram);
        List l;
        l.add(0x0A000000, RecordAddress).add(0xDF000000, 0);
        h.run(l);
        h.state->submitDrawCall();
        h.state->endFastPathRecord();
        EXPECT_EQ(h.state->workload->drawCallCount, c.calls) << c.name;
        EXPECT_EQ(h.state->workload->fastPaths.size(), c.fastPaths) << c.name;
        EXPECT_EQ(asked != 0, c.option) << c.name;
        EXPECT_EQ(h.state->rdp->tileOverrides[0], 0u) << c.name;
    }
}

} // namespace
} // namespace Zaph

namespace Zaph {
namespace {

TEST_F(SpriteTest, BackgroundCopyDrawsOnlyBandsTheRDPCanAddress) {
    // Two-line bands of a 16383-line image: only those within the 1024 lines of 10.2
    // coordinates are drawn.
    struct Case {
        const char *name;
        int16_t frameY;
        uint32_t bands;
    } cases[] = {{"from the top", 0, 512}, {"below every line", 0x7FFF, 0}, {"from far above", -32768, 512}};
    for (const Case &c : cases) {
        Harness t(0x200000);
        t.useFamily(GBIUCode::S2DEX2);
        t.state->rdp->setColorImage(0, 2, 320, 0x100000);
        t.state->rdp->setScissor(0, 0, 0, 1280, 960);
        BackgroundRecord r;
        r.imageW = 64;
        r.imageH = 0xFFFF;
        r.frameW = 64;
        r.frameH = 0xFFFF;
        r.frameY = c.frameY;
        r.scaleH = 8;
        r.write(t.ram);
        List l;
        l.add(0x0A000000, RecordAddress).add(0xDF000000, 0);
        t.run(l);
        t.state->submitDrawCall();
        EXPECT_EQ(t.state->workload->drawCallCount, c.bands) << c.name;
        EXPECT_EQ(t.state->workload->drawData.loadOperations.size(), c.bands) << c.name;
    }
}

// Offers one workload 140 * 512 = 71680 bands, more than its draw call cap, and checks that
// recording stops while commands that only set state still take effect.
TEST_F(SpriteTest, AWorkloadStopsRecordingAtItsCapsAndTheListGoesOn) {
    BackgroundRecord r;
    r.imageW = 64;
    r.imageH = 0xFFFF;
    r.frameW = 64;
    r.frameH = 0xFFFF;
    r.scaleH = 8;
    r.write(h.ram);
    // 140 lists of one background of 512 bands each (each list well inside its own work budget)
    // into one workload, then a fill colour.
    List one;
    one.add(0x0A000000, RecordAddress).add(0xDF000000, 0);
    List l;
    for (int i = 0; i < 140; i++) {
        l.add(0x0A000000, RecordAddress);
    }
    l.add(0xF7000000, 0x12345678).add(0xDF000000, 0);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 140; i++) {
        h.run(one);
        // Staying within a quarter of the list budget shows that the workload's cap, not the
        // list's, is what stops the recording.
        EXPECT_LE(h.state->listWork(), State::ListWorkBudget / 4) << i;
    }
    h.run(List().add(0xF7000000, 0x12345678).add(0xDF000000, 0));
    const std::string err = testing::internal::GetCapturedStderr();
    // drawCalls() submits the pending draw, which may add one call beyond the cap. The next check
    // reads the count after that, so the order matters.
    EXPECT_LE(drawCalls(), State::MaxDrawCallsPerWorkload + 1);
    EXPECT_GE(h.state->workload->drawCallCount, State::MaxDrawCallsPerWorkload);
    EXPECT_TRUE(h.state->overWorkCap());
    EXPECT_LE(loads(), size_t{State::MaxDrawCallsPerWorkload} + 2);
    EXPECT_LE(h.state->workload->rectangleCount, State::MaxRectanglesPerWorkload);
    EXPECT_EQ(h.state->rdp->fillColor.top(), 0x12345678u);
    EXPECT_EQ(err.find("[zaph:bad-dl] reason=too-much-work"), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;

    // Quiet while fuzzing (the one list of 140 backgrounds passes its work budget); a new workload
    // starts with room again.
    setBadListReports(false);
    // Flushed before the capture starts, so that only the output of the run itself is compared.
    h.state->flush();
    testing::internal::CaptureStderr();
    h.run(l);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(h.state->overWorkCap());
    // This switch is not part of the Harness, so it has to be put back for the tests that follow.
    // The checks above are EXPECTs, which do not return early and skip it.
    setBadListReports(true);
    h.state->flush();
    EXPECT_FALSE(h.state->overWorkCap());
}

} // namespace
} // namespace Zaph
