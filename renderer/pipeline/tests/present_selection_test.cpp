#include "renderer/pipeline/present_selection.h"

#include <gtest/gtest.h>

#include "renderer/dl/tests/vi_views.h"

namespace Zaph {
namespace {

TEST(PresentSelection, ByAddressCorrectedAddressAndContainment) {
    FramebufferManager fbs;
    const VI vi = ZaphTest::view16(0x100000);
    ASSERT_EQ(vi.fbAddress(), 0x100000u);
    struct Case {
        const char *name;
        uint32_t framebuffer;
        bool found;
    } cases[] = {
        {"at the VI address (origin one line past)", 0x100000, true},
        {"at the origin itself, through the corrected address", 0x100280, true},
        {"origin inside a framebuffer (scrolling)", 0x0F0000, true},
        {"elsewhere", 0x300000, false},
    };
    for (const Case &c : cases) {
        fbs.framebuffers.clear();
        Framebuffer &fb = fbs.get(c.framebuffer, 2, 320, 240);
        const PresentSelection s = selectPresentFramebuffer(fbs, {}, VIHistory{}, vi, {});
        EXPECT_EQ(s.corrected, 0x100280u) << c.name;
        EXPECT_TRUE(s.correctedValid);
        EXPECT_EQ(s.width, 320u);
        EXPECT_EQ(s.height, 240u);
        EXPECT_EQ(s.selected, c.found ? &fb : nullptr) << c.name;
        EXPECT_EQ(s.candidate, s.selected) << c.name;
    }
}

TEST(PresentSelection, DebugAddressAuxiliaryAndRAMSwitch) {
    FramebufferManager fbs;
    const VI vi = ZaphTest::view16(0x100000);
    Framebuffer &shown = fbs.get(0x100000, 2, 320, 240);
    Framebuffer &debug = fbs.get(0x200000, 2, 320, 240);
    Framebuffer &aux = fbs.get(AuxiliaryFramebufferAddress, 2, 320, 240);
    PresentSelectionInput input;
    input.debugFramebufferEnabled = true;
    input.debugFramebufferAddress = 0x200000;
    EXPECT_EQ(selectPresentFramebuffer(fbs, {}, {}, vi, input).selected, &debug);
    input.debugFramebufferAddress = 0x250000; // nothing there: the VI's
    EXPECT_EQ(selectPresentFramebuffer(fbs, {}, {}, vi, input).selected, &shown);
    input = {};
    input.presentAux = true;
    for (int32_t mode : {0, 1}) {
        input.presentationMode = mode;
        const PresentSelection s = selectPresentFramebuffer(fbs, {}, {}, vi, input);
        EXPECT_EQ(s.selected, &aux);
        // Shown in mode 0; skipped in mode 1 once swap-chain framebuffers exist.
        EXPECT_EQ(skipsPresent(*s.selected, {}, {}, input, true), mode == 1);
        EXPECT_FALSE(skipsPresent(*s.selected, {}, {}, input, false));
    }
    input = {};
    input.presentFromRAM = true;
    EXPECT_EQ(selectPresentFramebuffer(fbs, {}, {}, vi, input).selected, nullptr);
}

TEST(PresentSelection, SceneAndHistoryMatching) {
    FramebufferManager fbs;
    // The VI shows a framebuffer nothing was rendered at.
    const VI vi = ZaphTest::view16(0x300000);
    Framebuffer &a = fbs.get(0x100000, 2, 320, 240);
    Framebuffer &b = fbs.get(0x200000, 2, 320, 240);
    VIHistory history;
    history.push(ZaphTest::view16(0x200000), 320);
    const std::vector<uint32_t> scenes = {0x100000, 0x200000};
    // (A) b matches a snapshot of the history with the same view.
    EXPECT_EQ(selectPresentFramebuffer(fbs, scenes, history, vi, {}).selected, &b);
    // (B) without history, the first scene framebuffer of the view's width and size.
    EXPECT_EQ(selectPresentFramebuffer(fbs, scenes, VIHistory{}, vi, {}).selected, &a);
    // Only in skip-buffering mode and without the debugger's request.
    PresentSelectionInput console;
    console.presentationMode = 0;
    EXPECT_EQ(selectPresentFramebuffer(fbs, scenes, history, vi, console).selected, nullptr);
    // A width that differs from the view is not taken by (B); the auxiliary address never is.
    a.width = 640;
    fbs.get(AuxiliaryFramebufferAddress, 2, 320, 240);
    EXPECT_EQ(selectPresentFramebuffer(fbs, {AuxiliaryFramebufferAddress, 0x100000}, VIHistory{}, vi, {}).selected,
              nullptr);
}

TEST(PresentSelection, SkipRule) {
    FramebufferManager fbs;
    Framebuffer &fb = fbs.get(0x100000, 2, 320, 240);
    PresentSelectionInput input;
    // Seen in the workload but not a scene: a helper framebuffer.
    EXPECT_TRUE(skipsPresent(fb, {0x100000}, {}, input, true));
    EXPECT_FALSE(skipsPresent(fb, {0x100000}, {0x100000}, input, true));
    EXPECT_FALSE(skipsPresent(fb, {}, {}, input, true));
    input.debugFramebufferEnabled = true;
    EXPECT_FALSE(skipsPresent(fb, {0x100000}, {}, input, true));
}

TEST(PresentSelection, InterpolationMark) {
    FramebufferManager fbs;
    const VI vi = ZaphTest::view16(0x100000);
    Framebuffer &a = fbs.get(0x100000, 2, 320, 240);
    Framebuffer &b = fbs.get(0x200000, 2, 320, 240);
    const std::vector<uint32_t> scenes = {0x200000, 0x100000};
    // The candidate is usable (not drawn in this workload): it stays selected and is marked.
    Framebuffer *s = markInterpolatedFramebuffer(fbs, &a, &a, scenes, {}, {}, vi, {}, true);
    EXPECT_EQ(s, &a);
    EXPECT_TRUE(a.selectedForPresent);
    EXPECT_FALSE(b.selectedForPresent);
    // Without a target rate above the source rate nothing stays marked.
    s = markInterpolatedFramebuffer(fbs, &a, &a, scenes, {}, {}, vi, {}, false);
    EXPECT_FALSE(a.selectedForPresent);
    // The candidate was drawn this workload: the scene the VI history showed is taken instead.
    VIHistory history;
    history.push(ZaphTest::view16(0x200000), 320);
    s = markInterpolatedFramebuffer(fbs, &a, &a, scenes, {0x100000, 0x200000}, history, ZaphTest::view16(0x200000), {}, true);
    EXPECT_EQ(s, &b);
    EXPECT_TRUE(b.selectedForPresent);
}

TEST(RAMFallback, SixteenBitViewAtScaleOne) {
    std::vector<uint8_t> ram(320 * 240 * 2);
    for (size_t i = 0; i < ram.size(); i++) {
        ram[i] = static_cast<uint8_t>(i * 7);
    }
    RAMFallbackImage image;
    buildRAMFallbackImage(ram, 320, 240, 2, image);
    EXPECT_EQ(image.width, 320u);
    EXPECT_EQ(image.height, 240u);
    EXPECT_EQ(image.rows, 240u);
    ASSERT_EQ(image.bytes.size(), ram.size());
    // Each 32-bit word byte-swapped into console order.
    EXPECT_EQ(image.bytes[0], ram[3]);
    EXPECT_EQ(image.bytes[1], ram[2]);
    EXPECT_EQ(image.bytes[4], ram[7]);
}

TEST(RAMFallback, WideViewsAreCutWithTheirOwnStride) {
    const uint32_t w = 700, h = 600;
    std::vector<uint8_t> ram(size_t(w) * h * 2);
    // Console-order pixel (x, y) holds the 16-bit value y; written in host word order.
    for (uint32_t y = 0; y < h; y++) {
        for (uint32_t x = 0; x < w; x++) {
            const size_t o = (size_t(y) * w + x) * 2;
            ram[o ^ 3] = static_cast<uint8_t>(y >> 8);
            ram[(o + 1) ^ 3] = static_cast<uint8_t>(y);
        }
    }
    RAMFallbackImage image;
    buildRAMFallbackImage(ram, w, h, 2, image);
    EXPECT_EQ(image.width, 640u);
    EXPECT_EQ(image.height, 576u);
    EXPECT_EQ(image.rows, 576u);
    ASSERT_EQ(image.bytes.size(), 640u * 576 * 2);
    for (uint32_t y : {0u, 1u, 300u, 575u}) {
        for (uint32_t x : {0u, 1u, 639u}) {
            const size_t o = (size_t(y) * 640 + x) * 2;
            EXPECT_EQ((image.bytes[o] << 8) | image.bytes[o + 1], int(y)) << x << "," << y;
        }
    }
}

TEST(RAMFallback, ShortOrMissingBytesGiveOnlyTheRowsPresent) {
    RAMFallbackImage image;
    std::vector<uint8_t> ram(320 * 2 * 10 + 100);
    buildRAMFallbackImage(ram, 320, 240, 2, image);
    EXPECT_EQ(image.rows, 10u);
    EXPECT_EQ(image.bytes.size(), 320u * 2 * 10);
    buildRAMFallbackImage({}, 320, 240, 3, image);
    EXPECT_EQ(image.rows, 0u);
    EXPECT_TRUE(image.bytes.empty());
    // 4- and 8-bit pixels have no image bytes: black.
    buildRAMFallbackImage(ram, 320, 240, 1, image);
    EXPECT_EQ(image.rows, 0u);
    buildRAMFallbackImage(ram, 0, 240, 2, image);
    EXPECT_EQ(image.rows, 0u);
}

TEST(PresentSelection, BadVIRegistersReadNothingOutside) {
    FramebufferManager fbs;
    fbs.get(0x100000, 2, 320, 240);
    VI vi = ZaphTest::view16(0x100000);
    vi.width = 0;
    PresentSelection s = selectPresentFramebuffer(fbs, {}, {}, vi, {});
    EXPECT_FALSE(s.correctedValid);
    vi = ZaphTest::view16(0x100000);
    vi.width = 800;
    s = selectPresentFramebuffer(fbs, {}, {}, vi, {});
    EXPECT_FALSE(s.correctedValid);
    vi = ZaphTest::view16(0xFFFFFF00);
    vi.origin = 0xFFFFFFFF;
    s = selectPresentFramebuffer(fbs, {}, {}, vi, {});
    EXPECT_EQ(s.selected, nullptr);
}

} // namespace
} // namespace Zaph
