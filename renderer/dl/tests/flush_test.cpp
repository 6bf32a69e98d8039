// The end-of-frame flush over recording links: blender and flags tables, tile checks,
// descriptions, hand-over, early present, materials and lights, texture replay and render-to-RAM.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "renderer/dl/tests/edit_ports.h"
#include "fake_present.h"
#include "harness.h"
#include "renderer/core/raster_shader.h"
#include "renderer/dl/flush.h"
#include "renderer/dl/state.h"
#include "renderer/textures/texture_cache.h"

namespace Zaph {
namespace {

using ZaphTest::Harness;
using ZaphTest::List;

// The colour image of the pairs that addCall opens. At 320 pixels of 16 bits, one row is 640
// bytes.
constexpr uint32_t ColorAddress = 0x40000;

// Appends a call of one triangle to a projection of the given kind in the current pair.
DrawCall &addCall(State &s, uint32_t kind, uint32_t omH = 0, uint32_t omL = 0x30) {
    Workload &w = *s.workload;
    // Opens a pair just when the workload has none, so a test that opened its own keeps it as the
    // target.
    if (w.framebufferPairCount == 0) {
        w.openFramebufferPair(ColorAddress, 0, 2, 320, 0x80000);
    }
    FramebufferPair &pair = w.currentPair();
    // Consecutive calls of one kind share a projection; a change of kind starts the next one.
    // Tests rely on this for the projection index they read after the flush.
    if (!pair.isCurrentProjection(0, kind)) {
        pair.addProjection(0, kind);
    }
    // Sets just these three fields. Whatever else a test put into s.drawCall before, such as the
    // combine words, goes along with the call.
    s.drawCall.otherModeH = omH;
    s.drawCall.otherModeL = omL;
    s.drawCall.triangleCount = 1;
    s.submitDrawCall();
    Projection &p = pair.lastProjection();
    // Takes the last call by drawCallCount, because the vector may hold spare entries beyond it.
    // The reference points into that vector, so use it before another call is added: growth can
    // move the storage.
    return p.drawCalls[p.drawCallCount - 1];
}

// The blender inputs of the first cycle start at bits 30 (P), 26 (A), 22 (M) and 18 (B), those of
// the second two bits lower. Bit 14 of the low word forces blending, and bit 20 of the high word
// selects two cycles. An M of 1 reads the framebuffer.
TEST(Flush, BlenderTable) {
    struct Case {
        const char *name;
        uint32_t omL, omH;
        uint32_t mode;
        bool unsupported;
    } cases[] = {
        {"one cycle without force-blend analyses nothing", (1u << 22) | (1u << 18), 0, 0, false},
        {"two cycles, both P0 A0 M1 B0", (1u << 22) | (1u << 20) | (1u << 14), 1u << 20, 1, false},
        {"the same with A1 = 1", (1u << 22) | (1u << 20) | (1u << 24) | (1u << 14), 1u << 20, 2, false},
        {"one cycle, non-standard B reading memory", (1u << 22) | (1u << 18) | (1u << 14), 0, 0, true},
        {"two cycles, pass-through first cycle", (3u << 26) | (1u << 14), 1u << 20, 0, false},
    };
    for (const Case &c : cases) {
        const BlenderFlags f = blenderFlags(c.omL, c.omH);
        EXPECT_EQ(f.mode, c.mode) << c.name;
        EXPECT_EQ(f.unsupported, c.unsupported) << c.name;
        DrawCall call;
        call.otherModeL = c.omL;
        call.otherModeH = c.omH;
        // Runs the same case through the full flag word, to see that the mode arrives in bits 5-6
        // and is not just returned by blenderFlags.
        const uint32_t flags = shaderFlags(call, ProjectionPerspective, {}, {}, ShaderFlagSettings{}, nullptr);
        EXPECT_EQ((flags >> 5) & 3, c.mode) << c.name;
    }
}

CallTile tileOf(uint8_t fmt, uint8_t siz, uint8_t cms, uint8_t masks, uint8_t cmt, uint8_t maskt) {
    CallTile t;
    t.tile.fmt = fmt;
    t.tile.siz = siz;
    t.tile.cms = cms;
    t.tile.masks = masks;
    t.tile.cmt = cmt;
    t.tile.maskt = maskt;
    // Four 64-bit words a row, which is 16 texels at 16 bits. The fields not set in this helper
    // keep the defaults of CallTile.
    t.tile.line = 4;
    return t;
}

// Each case starts from a default call, default settings and no tiles, and its setup changes what
// the case is about. The mask limits the comparison to the bits in question, so a case says
// nothing about the other flags.
TEST(Flush, FlagsForChosenCalls) {
    struct Case {
        const char *name;
        uint32_t kind;
        void (*setup)(DrawCall &, ShaderFlagSettings &, std::vector<CallTile> &, std::vector<RDPTile> &);
        uint32_t mask;
        uint32_t expected;
    } cases[] = {
        {"no-N copied for scenes", ProjectionPerspective, [](DrawCall &c, ShaderFlagSettings &, auto &, auto &) { c.noNearClipping = 1; }, 1u << 1, 1u << 1},
        {"no-N off for scenes", ProjectionPerspective, [](DrawCall &, ShaderFlagSettings &, auto &, auto &) {}, 1u << 1, 0},
        {"no-N always for rectangles", ProjectionRectangle, [](DrawCall &, ShaderFlagSettings &, auto &, auto &) {}, 0xF, 0xB},
        {"cull", ProjectionOrthographic,
         [](DrawCall &c, ShaderFlagSettings &, auto &, auto &) { c.geometryMode = 0x400; c.cullBothMask = 0x600; }, 1u << 2, 1u << 2},
        {"smooth", ProjectionPerspective,
         [](DrawCall &c, ShaderFlagSettings &, auto &, auto &) { c.geometryMode = 0x200000; c.shadingSmoothMask = 0x200000; }, 1u << 3, 1u << 3},
        {"flat", ProjectionPerspective,
         [](DrawCall &c, ShaderFlagSettings &, auto &, auto &) { c.shadingSmoothMask = 0x200000; }, 1u << 3, 0},
        {"three-point off for kind 4", ProjectionPerspective,
         [](DrawCall &c, ShaderFlagSettings &, auto &, auto &) { c.extendedFlags = 4; }, 1u << 4, 1u << 4},
        {"three-point off for kind 2 with bilinear", ProjectionPerspective,
         [](DrawCall &c, ShaderFlagSettings &, auto &, auto &) { c.extendedFlags = 2; c.otherModeH = 2u << 12; }, 1u << 4, 1u << 4},
        {"three-point on for kind 2 with point sampling", ProjectionPerspective,
         [](DrawCall &c, ShaderFlagSettings &, auto &, auto &) { c.extendedFlags = 2; }, 1u << 4, 0},
        {"three-point off by the user", ProjectionPerspective,
         [](DrawCall &, ShaderFlagSettings &s, auto &, auto &) { s.threePointFiltering = false; }, 1u << 4, 1u << 4},
        {"mask 0 forces clamp", ProjectionPerspective,
         [](DrawCall &c, ShaderFlagSettings &, auto &tiles, auto &rdp) {
             // The s mask is 0, so clamp (2) is added to its mode 1 and bits 9-10 read 3. The t
             // mask is 5, so its mode stays 1 in bits 11-12.
             tiles = {tileOf(0, 2, 1, 0, 1, 5)};
             rdp.resize(1);
             c.rdpTileCount = 1;
         },
         0xFu << 9, (3u << 9) | (1u << 11)},
        {"second tile slot repeats the first", ProjectionPerspective,
         [](DrawCall &c, ShaderFlagSettings &, auto &tiles, auto &rdp) {
             // With one tile, the second slot receives the same values: mode 1 at bits 9 and 13,
             // native sampling 4 at bits 19 and 23.
             tiles = {tileOf(0, 2, 1, 4, 0, 4)};
             rdp.resize(1);
             rdp[0].nativeSampling = 4;
             c.rdpTileCount = 1;
         },
         (0xFFu << 9) | (0xFFu << 19), (1u << 9) | (1u << 13) | (4u << 19) | (4u << 23)},
        {"dynamic tiles", ProjectionPerspective,
         [](DrawCall &c, ShaderFlagSettings &, auto &tiles, auto &rdp) {
             // The two tiles differ in format and size while the LOD bit is on, so one fixed
             // description cannot cover both. Bit 7 is set, and the address modes and native
             // sampling stay zero in the flags.
             tiles = {tileOf(0, 2, 1, 4, 0, 4), tileOf(2, 1, 1, 4, 0, 4)};
             rdp.resize(2);
             rdp[0].nativeSampling = 3;
             c.rdpTileCount = 2;
             c.otherModeH = 1u << 16;
         },
         (0xFFu << 7) | (0xFFu << 19), 1u << 7},
        {"equal LOD tiles take the first", ProjectionPerspective,
         [](DrawCall &c, ShaderFlagSettings &, auto &tiles, auto &rdp) {
             // Format, size and address modes agree here, and different masks do not make the
             // tiles dynamic. Both slots take the first tile's native sampling of 3; the second
             // tile's 7 is not used.
             tiles = {tileOf(0, 2, 1, 4, 0, 4), tileOf(0, 2, 1, 5, 0, 5)};
             rdp.resize(2);
             rdp[0].nativeSampling = 3;
             rdp[1].nativeSampling = 7;
             c.rdpTileCount = 2;
             c.otherModeH = 1u << 16;
         },
         (0xFFu << 7) | (0xFFu << 19), (1u << 9) | (1u << 13) | (3u << 19) | (3u << 23)},
        {"beyond TMEM", ProjectionPerspective,
         [](DrawCall &c, ShaderFlagSettings &, auto &tiles, auto &rdp) {
             tiles = {tileOf(0, 2, 0, 4, 0, 4)};
             tiles[0].samplesBeyondTMEMFlag = 1;
             rdp.resize(1);
             c.rdpTileCount = 1;
         },
         1u << 8, 1u << 8},
        {"no upscale for unit-step rectangles", ProjectionRectangle,
         [](DrawCall &c, ShaderFlagSettings &, auto &, auto &) { c.rectDsdx = 1024; c.rectDtdy = -1024; }, 1u << 27, 0},
        {"upscale for scaled rectangles", ProjectionRectangle,
         [](DrawCall &c, ShaderFlagSettings &, auto &, auto &) { c.rectDsdx = 2048; c.rectDtdy = 1024; }, 1u << 27, 1u << 27},
        {"upscale forced by the call", ProjectionRectangle,
         [](DrawCall &c, ShaderFlagSettings &, auto &, auto &) { c.rectDsdx = 1024; c.rectDtdy = 1024; c.extendedFlags = 1; }, 1u << 27, 1u << 27},
        {"upscale for scenes", ProjectionPerspective, [](DrawCall &, ShaderFlagSettings &, auto &, auto &) {}, 1u << 27, 1u << 27},
        {"scale LOD by the setting", ProjectionPerspective,
         [](DrawCall &c, ShaderFlagSettings &s, auto &, auto &) { c.otherModeH = 1u << 16; s.scaleLOD = true; }, 1u << 28, 1u << 28},
        {"scale LOD by the call", ProjectionPerspective,
         [](DrawCall &c, ShaderFlagSettings &, auto &, auto &) { c.otherModeH = 1u << 16; c.extendedFlags = 8; }, 1u << 28, 1u << 28},
        {"no scale LOD without the LOD bit", ProjectionPerspective,
         [](DrawCall &c, ShaderFlagSettings &s, auto &, auto &) { c.extendedFlags = 8; s.scaleLOD = true; }, 1u << 28, 0},
        {"HDR and multisampling", ProjectionPerspective,
         [](DrawCall &, ShaderFlagSettings &s, auto &, auto &) { s.usesHDR = true; s.msaaIndex = 2; }, 7u << 29, (1u << 29) | (2u << 30)},
    };
    for (const Case &c : cases) {
        DrawCall call;
        ShaderFlagSettings settings;
        std::vector<CallTile> tiles;
        std::vector<RDPTile> rdp;
        c.setup(call, settings, tiles, rdp);
        const uint32_t flags = shaderFlags(call, c.kind, tiles, rdp, settings, nullptr);
        EXPECT_EQ(flags & c.mask, c.expected) << c.name << " flags=" << std::hex << flags;
    }
}

TEST(Flush, TileDiagnostics) {
    Harness h;
    State &s = *h.state;
    s.settings.developerMode = true;
    // Clamps on both axes, with each upper left coordinate (40) beyond the lower right (20). That
    // gives one message an axis, which with the single message for the other tile makes three.
    CallTile inverted = tileOf(0, 2, 2, 4, 2, 4);
    inverted.tile.uls = 40;
    inverted.tile.lrs = 20;
    inverted.tile.ult = 40;
    inverted.tile.lrt = 20;
    CallTile beyond = tileOf(0, 2, 0, 0, 0, 0);
    beyond.samplesBeyondTMEMFlag = 1;
    // Sizes already at the 16-bit limit: one more step up would wrap them to small values.
    beyond.sampleWidth = 0xFFFF;
    beyond.sampleHeight = 0xFFFF;
    s.workload->drawData.callTiles = {inverted, beyond};
    s.validateCallTiles();
    const std::vector<WorkloadMessage> &m = s.workload->messages;
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0].kind, 1u);
    EXPECT_EQ(m[0].index, 0u);
    EXPECT_NE(m[0].text.find("Texture tile #0: The tile uses horizontal clamp"), std::string::npos);
    EXPECT_EQ(m[1].index, 0u);
    EXPECT_NE(m[1].text.find("vertical clamp"), std::string::npos);
    EXPECT_EQ(m[2].text,
              "Texture tile #1: The tile can sample more bytes than what TMEM can hold due to using a big mask or big "
              "clamp coordinates. Unable to provide a fast path for texture sampling.");
    // An unbounded tile keeps saturated sizes rather than wrapping its 16-bit fields.
    EXPECT_EQ(s.workload->drawData.callTiles[1].sampleWidth, 0xFFFF);
    EXPECT_EQ(s.workload->drawData.callTiles[1].samplesBeyondTMEMFlag, 1);
}

TEST(Flush, SampledExtent) {
    struct Case {
        const char *name;
        CallTile tile;
        uint32_t width, height;
    };
    // The base case has no mask and no clamp, so the range of coordinates alone sets the extent.
    // The other tiles start from a copy of it and change one thing.
    CallTile ranged = tileOf(0, 2, 0, 0, 0, 0);
    ranged.minU = 0;
    ranged.maxU = 100;
    ranged.minT = 0;
    ranged.maxT = 50;
    CallTile shifted = ranged;
    // Shift values up to 10 divide by a power of two and those above multiply: 1 turns 100 into
    // 50, while 15 turns 50 into 100.
    shifted.tile.shifts = 1;   // half the coordinates
    shifted.tile.shiftt = 15;  // twice
    // The clamps cut the range short. Tile edges are in quarter texels, so s ends at 31 and t
    // spans (44 - 8) / 4 = 9.
    CallTile clamped = ranged;
    clamped.tile.cms = 2;
    clamped.tile.lrs = 31 << 2;
    clamped.tile.cmt = 2;
    clamped.tile.ult = 8;
    clamped.tile.lrt = 8 + (9 << 2);
    // A mask of n bits repeats every 2^n texels, so no more than 32 columns and 16 rows can be
    // read however far the range reaches, even when it starts below zero.
    CallTile masked = ranged;
    masked.tile.masks = 5;
    masked.minT = -3;
    masked.tile.maskt = 4;
    // Has neither a range, a mask nor a clamp, so nothing limits what it may sample.
    CallTile unbounded = tileOf(0, 2, 0, 0, 0, 0);
    CallTile huge = ranged;
    // Cut to its low 16 bits this would read as 37888, a plausible but wrong width; the expected
    // result is the limit, 65535.
    huge.maxU = 2000000000;
    const Case cases[] = {
        {"coordinate range", ranged, 100, 50},
        {"shifts", shifted, 50, 100},
        {"clamps", clamped, 31, 9},
        {"masks", masked, 32, 16},
        {"unbounded saturates", unbounded, 65535, 65535},
        {"beyond 16 bits saturates", huge, 65535, 50},
    };
    for (const Case &c : cases) {
        const TileExtent e = sampledTileExtent(c.tile);
        EXPECT_EQ(e.width, c.width) << c.name;
        EXPECT_EQ(e.height, c.height) << c.name;
    }
}

TEST(Flush, MultisamplingIndexAndWhoHearsOfIt) {
    // The index is the base-2 logarithm of the sample count.
    const std::pair<uint32_t, uint32_t> counts[] = {{1, 0}, {2, 1}, {4, 2}, {8, 3}};
    for (const auto &[count, index] : counts) {
        EXPECT_EQ(State::msaaIndexFor(count, 7), index) << count;
    }
    // A count outside the table returns the second argument unchanged.
    EXPECT_EQ(State::msaaIndexFor(3, 2), 2u);
    EXPECT_EQ(State::msaaIndexFor(16, 1), 1u);
    Harness h;
    State &s = *h.state;
    s.updateMultisampling(4, true);
    EXPECT_EQ(s.msaaIndex, 2u);
    EXPECT_EQ(s.multisampling.sampleCount, 4u);
    int told = 0;
    // Connected after the first update, so the count of 1 comes from the second update alone.
    ZaphTest::editPorts(s, [&](StatePorts &ports) { ports.multisamplingChanged = [&] { told++; }; });
    s.updateMultisampling(1, false);
    EXPECT_EQ(s.msaaIndex, 0u);
    EXPECT_EQ(told, 1);
    // The index reaches bits 30-31 of every description.
    s.updateMultisampling(8, false);
    std::vector<ShaderDescription> submitted;
    ZaphTest::editPorts(s, [&](StatePorts &ports) { ports.flush.submitShader = [&](const ShaderDescription &d) { submitted.push_back(d); }; });
    addCall(s, ProjectionPerspective);
    s.flush();
    ASSERT_EQ(submitted.size(), 1u);
    EXPECT_EQ(submitted[0].flags >> 30, 3u);
}

// Connects the State to recorders: shader descriptions go to submitted as the flush sends them,
// and the finished workload is copied into flushed. Tests add calls, flush, then compare the two.
// A test that needs more ports adds them through editPorts, which keeps the ones set here.
struct FlushFixture : ::testing::Test {
    Harness h;
    // Bound to the harness above, so h has to stay declared first.
    State &s = *h.state;
    std::vector<ShaderDescription> submitted;
    Workload flushed;

    void SetUp() override {
        ZaphTest::editPorts(s, [&](StatePorts &ports) { ports.flush.submitShader = [this](const ShaderDescription &d) { submitted.push_back(d); }; });
        // Copies instead of keeping a reference, because the workload is made ready for the next
        // frame once the flush has handed it over. Just these members are copied; a test that
        // needs another one must add it here, or it will read a default.
        s.flushSink = [this](Workload &w) {
            flushed.framebufferPairCount = w.framebufferPairCount;
            flushed.framebufferPairs = w.framebufferPairs;
            flushed.drawData.shaderDescriptions = w.drawData.shaderDescriptions;
            flushed.drawData.rdpParams = w.drawData.rdpParams;
            flushed.drawData.materialAttributes = w.drawData.materialAttributes;
            flushed.extraLights = w.extraLights;
            flushed.messages = w.messages;
        };
    }
    const DrawCall &flushedCall(uint32_t pair, uint32_t projection, uint32_t call) const {
        // The indices must exist in the last flushed workload. The next flush overwrites the copy,
        // so the reference should not be kept across it.
        return flushed.framebufferPairs[pair].projections[projection].drawCalls[call];
    }
};

TEST_F(FlushFixture, FillCallIsDescribedButNotSubmitted) {
    // Cycle type 3, a fill, which needs no shader. It still takes a description and a parameter
    // entry, so three calls give three entries but two submissions, and submitted[0] is the second
    // call.
    addCall(s, ProjectionRectangle, 3u << 20);
    s.drawCall.triangleCount = 0;
    // The first command word is in the low half and comes out as ccH, the second in the high half
    // and comes out as ccL.
    s.drawCall.combine = uint64_t(0x11223344) | (uint64_t(0x55667788) << 32);  // command words w0, w1
    addCall(s, ProjectionPerspective, 0);
    addCall(s, ProjectionPerspective, 1u << 20);
    s.flush();
    EXPECT_EQ(submitted[0].ccH, 0x11223344u);
    EXPECT_EQ(submitted[0].ccL, 0x55667788u);
    ASSERT_EQ(flushed.drawData.shaderDescriptions.size(), 3u);
    EXPECT_EQ(flushed.drawData.rdpParams.size(), 3u);
    ASSERT_EQ(submitted.size(), 2u);
    EXPECT_EQ(submitted[0].omH, 0u);
    EXPECT_EQ(submitted[1].omH, 1u << 20);
    // Descriptions are stored as plain words, and word 3 is the high other-mode word.
    EXPECT_EQ(flushed.drawData.shaderDescriptions[0][3], 3u << 20);
    // Index offsets: each stream advances by three per triangle.
    EXPECT_EQ(flushedCall(0, 0, 0).rectIndicesStart, 0u);
    // Rectangles and scene triangles use separate index streams, so the first scene call starts at
    // 0 even though a rectangle came before it.
    EXPECT_EQ(flushedCall(0, 1, 0).faceIndicesStart, 0u);
    EXPECT_EQ(flushedCall(0, 1, 1).faceIndicesStart, 3u);
    EXPECT_EQ(flushedCall(0, 1, 1).interpolationEnabled, 1);
}

TEST_F(FlushFixture, OperationsAloneGiveOnePair) {
    // No draw call follows, so the pair made by the flush takes its address from this colour
    // image. Without such a pair the operation and the discarded address would have nothing to
    // carry them.
    s.rdp->setColorImage(0, 2, 320, ColorAddress);
    s.pendingOperations.push_back(FramebufferOperation::makeWriteChanges(ColorAddress, 7));
    s.discardedFramebuffers.push_back(0x90000);
    s.flush();
    ASSERT_EQ(flushed.framebufferPairCount, 1u);
    const FramebufferPair &pair = flushed.framebufferPairs[0];
    EXPECT_EQ(pair.colorAddress, ColorAddress);
    ASSERT_EQ(pair.startOperations.size(), 1u);
    EXPECT_EQ(pair.startOperations[0].writeChanges.id, 7u);
    EXPECT_EQ(pair.discardedFramebuffers, std::vector<uint32_t>{0x90000});
    // The queue is emptied, so the next frame does not repeat the operation.
    EXPECT_TRUE(s.pendingOperations.empty());
    // A pair holding only operations is never reused by the next opening.
    Workload w;
    w.openFramebufferPair(ColorAddress, 0, 2, 320, 0);
    // There is still no draw call here. The operation by itself must protect the pair, since
    // rewriting it for another address would attach the operation to the wrong image.
    w.framebufferPairs[0].startOperations.push_back(FramebufferOperation::makeWriteChanges(ColorAddress, 1));
    EXPECT_TRUE(w.openFramebufferPair(0x50000, 0, 2, 320, 0));
    EXPECT_EQ(w.framebufferPairCount, 2u);
}

// Builds a video state that shows the image at address. The origin is set one row further on, 640
// bytes at width 320, and fbAddress() takes that row off again.
VI viShowing(uint32_t address, uint32_t width) {
    VI vi;
    vi.status = 2;  // 16-bit pixels
    vi.width = width;
    vi.origin = address + 2 * width;
    return vi;
}

TEST_F(FlushFixture, EarlyPresentMatchesOneRowBefore) {
    struct Case {
        const char *name;
        uint32_t viAddress;
        bool presents;
    } cases[] = {
        {"same address", ColorAddress, true},
        {"one row before", ColorAddress - 640, true},
        {"one row after", ColorAddress + 640, false},
    };
    for (const Case &c : cases) {
        ZaphTest::FakePresent present;
        ZaphTest::editPorts(s, [&](StatePorts &ports) { ports.present = &present; });
        // Early present is tested in presentation mode 2: the frame goes out at the flush when the
        // address on screen matches a drawn pair.
        s.settings.presentationMode = 2;
        // Starts each case with an empty history, so an address from an earlier case cannot
        // produce the match.
        s.viHistory = VIHistory();
        s.viHistory.push(viShowing(c.viAddress, 320), 320);
        addCall(s, ProjectionPerspective);
        s.flush();
        // The queue is local to this pass of the loop, so the State has to let go of it before it
        // is destroyed.
        ZaphTest::editPorts(s, [&](StatePorts &ports) { ports.present = nullptr; });
        EXPECT_EQ(present.advances, c.presents ? 1u : 0u) << c.name;
        if (c.presents && present.advances > 0) {
            // The cursor starts at 0, so a single present fills entry 0. It must carry the address
            // being shown, which in the second case is one row before the drawn one.
            EXPECT_EQ(present.entries[0].vi.fbAddress(), c.viAddress) << c.name;
        }
    }
}

TEST_F(FlushFixture, MaterialsDefaultsPresetsAndTints) {
    // A call without depth and no preset.
    addCall(s, ProjectionPerspective, 0, 0);
    s.flush();
    ASSERT_EQ(flushed.drawData.materialAttributes.size(), 1u);
    MaterialAttributes m;
    // The attributes are stored as a raw block, so they are copied into the struct before being
    // read.
    std::memcpy(&m, flushed.drawData.materialAttributes[0].data(), sizeof(m));
    EXPECT_EQ(m.selfLight[0], 1.0f);
    EXPECT_EQ(m.selfLight[2], 1.0f);
    EXPECT_EQ(m.lightGroupMaskBits, 0u);
    EXPECT_EQ(m.specularExponent, 5.0f);

    // Two presets enabling the specular exponent: the later wins; its light preset follows the call.
    LightPreset preset;
    LightPreset::Light light;
    // The light at x = 1 has colour 0.5, a value 9 of 2 and a value 13 of 1. These make the
    // scaling, the translation and the tint visible separately in the results below.
    light.light.values[0] = 1.0f;
    light.light.values[6] = 0.5f;
    light.light.values[7] = 0.5f;
    light.light.values[8] = 0.5f;
    light.light.values[13] = 1.0f;
    light.light.values[9] = 2.0f;
    preset.lights["a"] = light;
    s.lightPresets["lamp"] = preset;
    // The matcher captures this by reference, so the loop can change the tint without connecting
    // the port again.
    float tint = 0.0f;
    ZaphTest::editPorts(s, [&](StatePorts &ports) { ports.flush.matchMaterials = [&](const DrawCall &, const CallTile *, uint32_t, std::vector<FlushMaterial> &out) {
        FlushMaterial first;
        // Bit 8 marks the specular exponent as set. An attribute without its bit would leave the
        // default of 5 in place.
        first.attributes.enabledAttributes = 1u << 8;
        first.attributes.specularExponent = 7.0f;
        FlushMaterial second = first;
        second.attributes.specularExponent = 9.0f;
        second.interpolationEnabled = false;
        second.lightPresetName = "lamp";
        second.lightScale = 2.0f;
        second.lightPrimColorTint = tint;
        // Names a preset that does not exist. It must add no light and raise no error, which the
        // count of one extra light confirms.
        FlushMaterial missing;
        missing.lightPresetName = "no such preset";
        missing.interpolationEnabled = false;
        out = {first, second, missing};
    }; });
    for (float t : {0.0f, 1.0f}) {
        tint = t;
        DrawCall &call = addCall(s, ProjectionPerspective);
        (void)call;
        // Give the call a prim colour of (0.5, 0.25, 0.125) and a world transform with a translation.
        Projection &p = s.workload->currentPair().lastProjection();
        // Changed after submission, directly in the stored call, because the flush takes the tint
        // colour from there.
        p.drawCalls[0].rdpParams.primColor = {0.5f, 0.25f, 0.125f, 1.0f};
        Matrix4 world = Matrix4::identity();
        world[3] = {10.0f, 20.0f, 30.0f, 1.0f};
        // A workload starts with one default transform, so this one gets index 1, which the call
        // then names.
        s.workload->drawData.worldTransforms.push_back(world);
        p.drawCalls[0].minWorldIndex = 1;
        s.flush();
        std::memcpy(&m, flushed.drawData.materialAttributes[0].data(), sizeof(m));
        EXPECT_EQ(m.specularExponent, 9.0f);
        EXPECT_EQ(flushedCall(0, 0, 0).interpolationEnabled, 0);
        ASSERT_EQ(flushed.extraLights.size(), 1u) << "tint " << t;
        const ProjectionLight &l = flushed.extraLights[0];
        // The preset light is scaled by 2 and then moved by the call's world transform: 1 * 2 + 10
        // = 12, and 0 * 2 + 20 = 20. Value 9 is scaled too, from 2 to 4, but not moved.
        EXPECT_FLOAT_EQ(l.values[0], 12.0f);
        EXPECT_FLOAT_EQ(l.values[1], 20.0f);
        EXPECT_FLOAT_EQ(l.values[9], 4.0f);
        if (t == 0.0f) {
            EXPECT_FLOAT_EQ(l.values[6], 0.5f);
            EXPECT_FLOAT_EQ(l.values[13], 1.0f);
        } else {
            // A full tint multiplies the light by the prim colour: 0.5 times 0.5, 0.25 and 0.125.
            // Value 13 is halved along with it.
            EXPECT_FLOAT_EQ(l.values[6], 0.25f);
            EXPECT_FLOAT_EQ(l.values[7], 0.125f);
            EXPECT_FLOAT_EQ(l.values[8], 0.0625f);
            EXPECT_FLOAT_EQ(l.values[13], 0.5f);
        }
    }
}

TEST_F(FlushFixture, LightEstimateIsAppendedWhenOn) {
    // First flush with the estimate off, its default: no light may appear.
    addCall(s, ProjectionPerspective);
    s.flush();
    EXPECT_EQ(flushed.framebufferPairs[0].projections[0].lightCount, 0u);
    s.lightEstimateOn = true;
    addCall(s, ProjectionPerspective);
    // The rectangle is a second projection in the same pair and must stay without lights, since
    // the estimate belongs to scenes.
    addCall(s, ProjectionRectangle);
    s.flush();
    const Projection &scene = flushed.framebufferPairs[0].projections[0];
    ASSERT_EQ(scene.lightCount, 1u);
    const ProjectionLight &l = scene.lights[0];
    // No light was loaded, so this is the default direction: 25000 / sqrt(5) = 11180.34 in x and
    // twice that in y.
    EXPECT_NEAR(l.values[0], 11180.34, 0.01);
    EXPECT_NEAR(l.values[1], 22360.68, 0.01);
    EXPECT_EQ(l.values[2], 0.0f);
    EXPECT_FLOAT_EQ(l.values[6], 1.2f);
    EXPECT_FLOAT_EQ(l.values[7], 1.05f);
    EXPECT_FLOAT_EQ(l.values[8], 0.9f);
    EXPECT_EQ(flushed.framebufferPairs[0].projections[1].lightCount, 0u);
}

// Texture replay into a texture cache without workers, which keeps what it is given: which TMEM
// bytes and ranges each call tile is hashed from.
struct ReplayFixture : FlushFixture {
    TextureCache cache{nullptr, nullptr, 1, nullptr};

    void SetUp() override {
        // The base comes first: it connects the recorders, and the edit below adds the cache to
        // those ports.
        FlushFixture::SetUp();
        ZaphTest::editPorts(s, [&](StatePorts &ports) {
            TextureCache *textures = &cache;
            ports.textures = textures;
            ports.replacementLookup = [textures](uint64_t hash) { return textures->containsHash(hash); };
        });
    }
    void TearDown() override {
        // The cache is a member of this derived fixture and is destroyed before the State in the
        // base, so both ports that point to it have to be emptied here.
        ZaphTest::editPorts(s, [&](StatePorts &ports) {
            ports.textures = nullptr;
            ports.replacementLookup = nullptr;
        });
    }
};

TEST_F(ReplayFixture, LoadsAreReplayedInOrderBeforeEachCall) {
    h.useFamily(GBIUCode::F3DEX2);
    // Two 16 x 16 16-bit textures whose rows hold one byte value each (row r of texture k: 16k + r).
    for (uint32_t k = 0; k < 2; k++) {
        for (uint32_t r = 0; r < 16; r++) {
            for (uint32_t x = 0; x < 32; x++) {
                // One is added so that the first row differs from untouched, zeroed TMEM. With one
                // value a row, the order of bytes inside the row cannot affect the result.
                h.ram.u8(0x20000 + k * 0x1000 + r * 32 + x, uint8_t(16 * k + r + 1));
            }
        }
    }
    List l;
    l.setColorImage(0, 2, 320, ColorAddress).setScissor(0, 0, 0, 1280, 960).setOtherMode(0, 0);
    // Puts texel 0 into the A colour input of both cycles, so that the rectangles use their tile.
    l.setCombine((1u << 20) | (1u << 5), 0);
    for (uint32_t k = 0; k < 2; k++) {
        // Tile 7 loads and tile 0 draws, both from TMEM address 0, so the second texture
        // overwrites the first. Had all loads been replayed before the first call, both calls
        // would hash texture 1.
        l.setTextureImage(0, 2, 16, 0x20000 + k * 0x1000)
            .setTile(0, 2, 4, 0, 7, 0, 0, 0, 0, 0, 0, 0)
            .loadTile(7, 0, 0, 15 << 2, 15 << 2)
            .setTile(0, 2, 4, 0, 0, 0, 2, 4, 0, 2, 4, 0)
            .setTileSize(0, 0, 0, 15 << 2, 15 << 2)
            .texRect(k * 64, 0, k * 64 + 64, 64, 0, 0, 0, 1024, 1024);
    }
    l.ex2EndDisplayList();
    h.run(l);
    s.flush();
    const std::vector<TextureUpload> uploads = cache.queuedUploads();
    ASSERT_EQ(uploads.size(), 2u);
    for (uint32_t k = 0; k < 2; k++) {
        EXPECT_TRUE(uploads[k].decodeTMEM) << "texture " << k;
        // The upload keeps the whole 4096 bytes of TMEM, not just the tile.
        ASSERT_EQ(uploads[k].bytes.size(), 4096u) << "texture " << k;
        for (uint32_t i = 0; i < 4096; i++) {
            // Sixteen rows of 32 bytes fill the first 512 bytes and the rest stays zero. Byte 40
            // of texture 1 is in row 1, so it is 16 + 1 + 1 = 18.
            const uint8_t expected = i < 16 * 32 ? uint8_t(16 * k + i / 32 + 1) : 0;
            ASSERT_EQ(uploads[k].bytes[i], expected) << "texture " << k << " byte " << i;
        }
    }
}

TEST_F(ReplayFixture, TileRangesAndReinterpretations) {
    // Opens the pair whose start operations receive the reinterpretations checked below.
    addCall(s, ProjectionRectangle);
    DrawData &d = s.workload->drawData;
    CallTile beyond = tileOf(0, 2, 0, 0, 0, 0);
    beyond.samplesBeyondTMEMFlag = 1;
    CallTile known = beyond;
    known.samplesBeyondTMEMFlag = 0;
    // A hash that is already set is kept, and no TMEM is read for this tile.
    known.hash = 0x1234;
    CallTile copy = tileOf(2, 0, 0, 4, 0, 4);  // 4-bit CI sampling a 16-bit copy through palette 3
    copy.usesTileCopy = 1;
    copy.needsReinterpretation = 1;
    copy.hash = 55;
    copy.sourceSiz = 2;
    copy.copyWidth = 32;
    copy.copyHeight = 8;
    copy.tlut = 2;
    copy.tile.palette = 3;
    CallTile last = copy;
    last.tile.palette = 15;
    // The copy appears twice on purpose, to show that equal tiles share their result; the last
    // differs from it in the palette alone.
    d.callTiles = {beyond, known, copy, copy, last};
    const DrawCall call;
    for (uint32_t i = 0; i < d.callTiles.size(); i++) {
        s.resolveCallTileTexture(0, i, call);
    }
    // Each new hash is queued once, in tile order: all of TMEM as a range for the tile sampled
    // beyond it, the known hash without bytes, and the palette areas of the two palettes (palette
    // 15 of a 4-bit tile stops at the end of TMEM; the second equal tile adds nothing).
    const uint8_t *tmem = s.rdp->tmem;
    const std::vector<TextureUpload> uploads = cache.queuedUploads();
    ASSERT_EQ(uploads.size(), 4u);
    EXPECT_EQ(uploads[0].hash, TextureCache::hashTMEMRange(tmem, 0, 4096));
    EXPECT_FALSE(uploads[0].decodeTMEM);
    EXPECT_EQ(d.callTiles[0].hash, uploads[0].hash);
    EXPECT_EQ(uploads[1].hash, 0x1234u);
    EXPECT_TRUE(uploads[1].bytes.empty());
    EXPECT_EQ(d.callTiles[1].hash, 0x1234u);
    // Palettes start at byte 2048, and a 4-bit palette takes 16 entries of 8 bytes, so palette 3
    // begins at 2048 + 3 * 128 = 2432. For palette 15 that is 3968, which leaves 128 bytes up to
    // 4096.
    EXPECT_EQ(uploads[2].hash, TextureCache::hashTMEMRange(tmem, 2432, 256));
    EXPECT_EQ(uploads[3].hash, TextureCache::hashTMEMRange(tmem, 3968, 128));
    // Equal reinterpretations share one operation and one destination.
    const std::vector<FramebufferOperation> &ops = s.workload->currentPair().startOperations;
    ASSERT_EQ(ops.size(), 2u);
    EXPECT_EQ(ops[0].type, FramebufferOperation::Type::ReinterpretTile);
    EXPECT_EQ(ops[0].reinterpretTile.srcId, 55u);
    EXPECT_EQ(ops[0].reinterpretTile.tlutHash, uploads[2].hash);
    EXPECT_EQ(ops[1].reinterpretTile.tlutHash, uploads[3].hash);
    // The tile's hash is replaced by the id of the operation's destination, so the draw samples
    // the converted image and no longer the source, 55.
    EXPECT_EQ(d.callTiles[2].hash, ops[0].reinterpretTile.dstId);
    EXPECT_EQ(d.callTiles[3].hash, ops[0].reinterpretTile.dstId);
    EXPECT_NE(d.callTiles[4].hash, d.callTiles[2].hash);
}

TEST_F(FlushFixture, RenderToRAMWithoutGPUCopiesSplitsAtEveryPair) {
    // Ranges are half open: {0, 1} is pair 0 alone.
    std::vector<std::pair<uint32_t, uint32_t>> rendered;
    int begun = 0, ended = 0;
    ZaphTest::editPorts(s, [&](StatePorts &ports) { ports.flush.beginRenderToRAM = [&](State &) { begun++; }; });
    ZaphTest::editPorts(s, [&](StatePorts &ports) { ports.flush.renderPairsToRAM = [&](State &, uint32_t begin, uint32_t end) { rendered.push_back({begin, end}); }; });
    ZaphTest::editPorts(s, [&](StatePorts &ports) { ports.flush.endRenderToRAM = [&](State &) { ended++; }; });
    s.settings.renderToRAM = true;
    s.settings.copyWithGPU = false;
    for (uint32_t i = 0; i < 3; i++) {
        s.workload->openFramebufferPair(ColorAddress + i * 0x10000, 0, 2, 320, 0);
        // Each pair needs a call of its own. An empty pair would be reused by the next opening,
        // and the loop would end with one pair instead of three.
        addCall(s, ProjectionPerspective);
    }
    s.flush();
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {{0, 1}, {1, 2}, {2, 3}};
    EXPECT_EQ(rendered, expected);
    // Begin and end enclose the whole frame, however many ranges are rendered in between.
    EXPECT_EQ(begun, 1);
    EXPECT_EQ(ended, 1);

    // With GPU copies only marked barriers split; an override of 0 turns rendering off.
    rendered.clear();
    s.settings.copyWithGPU = true;
    for (uint32_t i = 0; i < 3; i++) {
        s.workload->openFramebufferPair(ColorAddress + i * 0x10000, 0, 2, 320, 0);
        addCall(s, ProjectionPerspective);
    }
    // A barrier splits before its pair: pairs 0 and 1 are rendered together, then pair 2 on its
    // own.
    s.workload->framebufferPairs[2].barrier = 1;
    s.flush();
    EXPECT_EQ(rendered, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 2}, {2, 3}}));
    rendered.clear();
    // The user setting is still on here, so the empty result shows that the override wins over it.
    s.setRenderToRAM(0);
    addCall(s, ProjectionPerspective);
    s.flush();
    EXPECT_TRUE(rendered.empty());
}

TEST_F(FlushFixture, NextSlotIsPreparedAndSettingsRestored) {
    s.setSourceRate(30);
    s.setDitherNoiseStrength(0.25f);
    uint32_t rate = 0;
    float dither = 0.0f;
    // Replaces the fixture's recorder. The values are read at the hand-over, because the State is
    // back at its defaults once flush returns.
    s.flushSink = [&](Workload &w) {
        rate = w.sourceRate;
        dither = w.ditherNoiseStrength;
    };
    addCall(s, ProjectionPerspective);
    const uint64_t counter = s.flushCounter;
    s.flush();
    EXPECT_EQ(rate, 30u);
    EXPECT_EQ(dither, 0.25f);
    // Both values last for one frame: after the flush the rate override is 0xFFFF again and the
    // dither strength 1.
    EXPECT_EQ(s.sourceRateOverride, 0xFFFF);
    EXPECT_EQ(s.ditherNoiseStrength, 1.0f);
    // The next workload takes the counter's value from before the flush, and the counter then
    // moves on by one.
    EXPECT_EQ(s.workload->workloadNumber, counter);
    EXPECT_EQ(s.flushCounter, counter + 1);
    EXPECT_EQ(s.workload->framebufferPairCount, 0u);
    EXPECT_EQ(s.workload->viewSize[0], 480u);
}

// Steps 6, 7, 8, 14 and 16 in order: the uploads, the wait for the built-in pipelines, the
// texture uploads, the inspector (developer mode only), the hand-over; the timers of step 13 log
// once a flush, "Display List (CPU)" from the second flush on.
TEST_F(FlushFixture, LinksRunInStepOrderAndTimersLog) {
    std::vector<std::string> events;
    // Declared outside the loop because the hand-over below returns its address, which has to stay
    // valid after the flush that receives it.
    Workload next;
    ZaphTest::editPorts(s, [&](StatePorts &ports) { ports.flush.queueDrawDataUploads = [&](Workload &) { events.push_back("uploads"); }; });
    ZaphTest::editPorts(s, [&](StatePorts &ports) { ports.flush.waitForBuiltinPipelines = [&] { events.push_back("builtins"); }; });
    ZaphTest::editPorts(s, [&](StatePorts &ports) { ports.flush.finishTextureUploads = [&] { events.push_back("textures"); }; });
    ZaphTest::editPorts(s, [&](StatePorts &ports) { ports.flush.drawInspector = [&](State &) { events.push_back("inspector"); }; });
    ZaphTest::editPorts(s, [&](StatePorts &ports) { ports.flush.advanceWriteCursor = [&] {
        events.push_back("handover");
        return &next;
    }; });
    for (bool developer : {true, false}) {
        SCOPED_TRACE(developer);
        // Empties the record before each flush, so the expected list describes that flush alone.
        events.clear();
        s.settings.developerMode = developer;
        addCall(s, ProjectionPerspective);
        s.flush();
        const std::vector<std::string> expected =
            developer ? std::vector<std::string>{"uploads", "builtins", "textures", "inspector", "handover"}
                      : std::vector<std::string>{"uploads", "builtins", "textures", "handover"};
        EXPECT_EQ(events, expected);
    }
    EXPECT_EQ(s.updateScreenTimer.index(), 2u);
    EXPECT_EQ(s.displayListTimer.index(), 1u);
    EXPECT_GE(s.displayListTimer.data()[0], 0.0);
    // The upper bound of a minute would catch a raw clock reading logged in place of an elapsed
    // time.
    EXPECT_LT(s.displayListTimer.data()[0], 60000.0);
}

} // namespace
} // namespace Zaph
