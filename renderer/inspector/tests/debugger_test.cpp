// The debugger panel headless: an ImGui context with its font atlas built and a display size, no
// renderer; workloads made by running assembled display lists through the interpreter, texts
// captured with ImGui's log, clicks given as activations of item ids.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "renderer/dl/tests/edit_ports.h"
#include "renderer/core/raster_shader.h"
#include "renderer/dl/tests/harness.h"
#include "renderer/dl/tests/vi_views.h"
#include "renderer/framebuffers/color_conversions.h"
#include "renderer/inspector/debugger.h"
#include "renderer/inspector/draw_call_texts.h"
#include "renderer/inspector/file_dialog_scripted.h"
#include "renderer/inspector/game_editor.h"
#include "renderer/inspector/preset_matching.h"
#include "renderer/inspector/texture_replacement_panel.h"
#include "renderer/pipeline/present_viewport.h"
#include "renderer/textures/texture_cache.h"

namespace Zaph {
namespace {

using ZaphTest::Harness;
using ZaphTest::List;

// The workload of a list run through the interpreter, its last call submitted.
Workload &record(Harness &harness, const List &list) {
    harness.run(list);
    harness.state->submitDrawCall();
    // Refers to the State's own workload, not to a copy, so edits that a test makes through the
    // reference are what the panel then draws.
    return *harness.state->workload;
}

// The common pattern is pass, press, pass: the first pass creates the panel's windows so that ids
// can be derived from them, press activates one item by its id, and a further pass shows the
// settled result. Ids are rebuilt by hand from the panel's id stack, so a changed label or nesting
// in the panel breaks the tests that press it.
class DebuggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ImGui::CreateContext();
        ImGuiIO &io = ImGui::GetIO();
        // Keeps ImGui from loading and saving window settings on disk, which would carry open or
        // collapsed windows from one run to the next.
        io.IniFilename = nullptr;
        // NewFrame requires a valid display size, which a platform backend would otherwise set.
        // pass() gives the whole of it to the window.
        io.DisplaySize = ImVec2(1200, 4000);
        unsigned char *pixels = nullptr;
        int width = 0, height = 0;
        // Asking for the pixels makes ImGui build the font atlas, which NewFrame needs without a
        // renderer; the pixels themselves are not used.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        // Needed before any list runs, as the lists below use the ex2 commands of this family.
        harness.useFamily(GBIUCode::F3DEX2);
    }
    // Destroying the context drops all window and header state, so each test starts with
    // everything closed.
    void TearDown() override { ImGui::DestroyContext(); }

    // Two pairs of rectangles: a fill in the first, two textured rectangles (one stepping
    // backwards) in the second.
    Workload &twoPairs() {
        // Coordinates are in quarter pixels: the scissor of 1280 by 960 is 320 by 240 pixels, and
        // the textured rectangles start at 16 / 4 = 4 and 40 / 4 = 10 pixels. The second
        // setColorImage, with its new address, is what begins the second pair.
        List l;
        l.setColorImage(0, 2, 320, 0x100000)
            .setScissor(0, 0, 0, 1280, 960)
            .setOtherMode(0x00300000, 0)
            .fillRect(0, 0, 64, 64)
            .setColorImage(0, 2, 320, 0x200000)
            .setOtherMode(0x00200000, 0)
            .texRect(16, 16, 128, 64, 0, 0, 0, -2048, 1024)
            .setPrimColor(0, 0, 0xFF0000FF)
            .texRect(40, 40, 200, 100, 0, 0, 0, 1024, 1024)
            .ex2EndDisplayList();
        return record(harness, l);
    }

    // A rectangle textured from a framebuffer the workload filled before, sampled through a tile
    // copy as the interpreter records it with GPU copies on.
    Workload &tileCopyDraw() {
        // Has to be on before the lists run, because the tile copy is recorded while the drawing
        // list is interpreted.
        harness.state->settings.copyWithGPU = true;
        constexpr uint32_t Framebuffer = 0x80000;
        List fill;
        // Covers pixels 0 to 1276 / 4 = 319 across and 0 to 956 / 4 = 239 down, the whole 320 by
        // 240 buffer.
        fill.setColorImage(0, 2, 320, Framebuffer)
            .setScissor(0, 0, 0, 1280, 960)
            .setOtherMode(3u << 20, 0)
            .fillRect(0, 0, 1276, 956)
            .fullSync()
            .ex2EndDisplayList();
        // Run as a list of its own before the draw, so the framebuffer is known when the next list
        // loads a texture from the same address. The draw therefore lands in the workload's last
        // pair, which the tests find with framebufferPairCount - 1.
        harness.run(fill);
        List draw;
        // Loads texels 0 to 31 across and 0 to 7 down from the filled buffer, which is why the
        // copy's used width is later expected to be 32.
        draw.setTextureImage(0, 2, 320, Framebuffer)
            .setTile(0, 2, 8, 0, 7, 0, 0, 0, 0, 0, 0, 0)
            .loadTile(7, 0, 0, 31 << 2, 7 << 2)
            .setColorImage(0, 2, 320, 0x40000)
            .setScissor(0, 0, 0, 1280, 960)
            .setOtherMode(0, 0)
            .setCombine((1u << 20) | (1u << 5), 0)
            .setTile(0, 2, 8, 0, 0, 0, 2, 0, 0, 2, 0, 0)
            .setTileSize(0, 0, 0, 31 << 2, 7 << 2)
            .texRect(0, 0, 32 << 2, 8 << 2, 0, 0, 0, 1024, 1024)
            .ex2EndDisplayList();
        return record(harness, draw);
    }

    // One textured rectangle whose texture was loaded with a block load.
    Workload &texturedRectangle() {
        // The block load takes texels 0 to 255, which is 32 by 8. A line of 32 texels at 2 bytes
        // is 64 bytes or 8 words, so its DXT is 2048 / 8 = 256. The rectangle is 128 / 4 = 32
        // pixels wide and 32 / 4 = 8 high.
        List l;
        l.setColorImage(0, 2, 320, 0x100000)
            .setScissor(0, 0, 0, 1280, 960)
            .setOtherMode(0x00200000, 0)
            .setTextureImage(0, 2, 32, 0x3000)
            .setTile(0, 2, 8, 0, 7, 0, 0, 0, 0, 0, 0, 0)
            .loadBlock(7, 0, 0, 255, 256)
            .setTile(0, 2, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0)
            .setTileSize(0, 0, 0, 31 << 2, 7 << 2)
            .texRect(0, 0, 128, 32, 0, 0, 0, 4096, 1024)
            .ex2EndDisplayList();
        return record(harness, l);
    }

    // One pass of the panel inside a window; returns its logged texts.
    std::string pass(Workload &workload) {
        std::string text;
        ImGui::NewFrame();
        // Position and size apply to the next Begin only, so they are set again in every frame.
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("Game editor");
        // Logging starts inside the window and before the panel is drawn; only what is drawn after
        // this call reaches the buffer.
        ImGui::LogToBuffer();
        debugger.drawPanel(vi, workload);
        // Copied before End: ending a window that is not a child finishes the log and clears its
        // buffer.
        text = ImGui::GetCurrentContext()->LogBuffer.c_str();
        ImGui::End();
        // Closes the frame even though nothing is shown; ImGui asserts in the next NewFrame
        // otherwise.
        ImGui::Render();
        return text;
    }
    std::string press(Workload &workload, ImGuiID id) {
        // The request is taken up by the next NewFrame, which pass() calls, so one press costs
        // exactly one frame.
        ImGui::ActivateItem(id);
        return pass(workload);
    }
    // The panel's child region, whose id stack the panel's items hang from.
    ImGuiID childWindowId() {
        // ImGui builds a child's name from its parent's name, its label and an id, so the label is
        // searched for as a part. Before the first pass the window does not exist and the result
        // is 0.
        for (ImGuiWindow *window : ImGui::GetCurrentContext()->Windows) {
            if (std::string(window->Name).find("##debugger") != std::string::npos) return window->ID;
        }
        return 0;
    }
    // The search is for exact text, so a line with "\n" in it also checks that the panel prints
    // those lines directly after one another.
    static bool has(const std::string &text, const std::string &line) { return text.find(line) != std::string::npos; }

    Harness harness;
    Debugger debugger;
    VI vi;
};

TEST_F(DebuggerTest, StatsAndThePairTree) {
    Workload &workload = twoPairs();
    ASSERT_EQ(workload.framebufferPairCount, 2u);
    pass(workload);
    const std::string text = pass(workload);
    // One fill and two textured rectangles make the three calls.
    EXPECT_TRUE(has(text, "Frame stats\nDraw calls: 3\nTriangles: "));
    EXPECT_TRUE(has(text, "Framebuffer Pairs: 2\nRDRAM Synchronizations: 2")) << text;
    EXPECT_TRUE(has(text, "[ ] Free Camera Enabled"));
    EXPECT_TRUE(has(text, "Framebuffers #0"));
    EXPECT_TRUE(has(text, "Framebuffers #1"));
    EXPECT_TRUE(has(text, "Pause (F4)"));
    // The workload has no messages and no framebuffer operations, and the panel must leave out the
    // headers for both.
    EXPECT_FALSE(has(text, "Warnings"));
    EXPECT_FALSE(has(text, "Framebuffer Operations"));
}

TEST_F(DebuggerTest, RectangleCallsShowTheirStepsAndTriangleContents) {
    Workload &workload = twoPairs();
    pass(workload);
    const ImGuiID child = childWindowId();
    ASSERT_NE(child, 0u);
    const int one = 1, zero = 0;
    // ImGui's PushID(int) hashes the bytes of the int with the enclosing id as seed. Hashing the
    // pair index with the child's id therefore gives the scope in which the header of pair 1
    // lives.
    const ImGuiID pair = ImHashData(&one, sizeof(one), child);
    press(workload, ImHashStr("Framebuffers #1", 0, pair));
    pass(workload);
    const ImGuiID projection = ImHashData(&zero, sizeof(zero), pair);
    // The header's text comes from the same projectionLabel the panel uses, so the id follows if
    // the wording of the label changes.
    std::string text = press(workload, ImHashStr(projectionLabel(workload, 1, 0).c_str(), 0, projection));
    text = pass(workload);
    EXPECT_TRUE(has(text, "Address: 2097152 / 0x200000")) << text;
    EXPECT_TRUE(has(text, "Call #0"));
    EXPECT_TRUE(has(text, "Call #1"));
    // Call indices are scoped under the projection's index, not under its header, so the chain is
    // child, pair, projection, call.
    const ImGuiID call = ImHashData(&zero, sizeof(zero), projection);
    press(workload, ImHashStr("Call #0", 0, call));
    text = pass(workload);
    // Quarter pixels; in copy mode the interpreter keeps a quarter of the step.
    EXPECT_TRUE(has(text, "Rect: 16 16 131 67 (4.00 4.00 32.75 16.75)")) << text;
    // A step of -2048 is kept as -512 and printed unsigned: 2^32 - 512 = 4294966784. Divided by
    // 1024 it gives the -0.5 in brackets. In the rectangle above, 131 / 4 gives 32.75.
    EXPECT_TRUE(has(text, "Dsdx: 4294966784 (-0.500000)"));
    EXPECT_TRUE(has(text, "Dtdy: 1024 (1.000000)"));
    EXPECT_TRUE(has(text, "Triangle contents"));
}

TEST_F(DebuggerTest, PauseFromTheButtonAndFromF4) {
    Workload &workload = twoPairs();
    pass(workload);
    const ImGuiID child = childWindowId();
    press(workload, ImHashStr("Pause (F4)", 0, child));
    EXPECT_TRUE(debugger.paused);
    EXPECT_TRUE(has(pass(workload), "Resume (F4)"));
    ImGuiIO &io = ImGui::GetIO();
    // Writes ImGui's key state directly in place of a platform event. The panel is paused at this
    // point, so one pass with the key down must resume it.
    io.KeysDown[61] = true;
    pass(workload);
    EXPECT_FALSE(debugger.paused);
    // Held past the repeat delay, the key repeats.
    io.DeltaTime = 0.3f;
    // Each of the four frames now lasts 0.3 seconds. Only a lower bound of two flips is checked,
    // so the test does not depend on the exact repeat timing.
    int flips = 0;
    for (int i = 0; i < 4; i++) {
        const bool before = debugger.paused;
        pass(workload);
        flips += debugger.paused != before;
    }
    EXPECT_GE(flips, 2);
    // After release the state must hold still, whichever way the repeats left it.
    io.KeysDown[61] = false;
    io.DeltaTime = 1.0f / 60.0f;
    const bool settled = debugger.paused;
    pass(workload);
    EXPECT_EQ(debugger.paused, settled);
}

TEST_F(DebuggerTest, VIRegistersAndRecords) {
    Workload &workload = twoPairs();
    // Bits 0-1 are 2 (16-bit), bit 2 is the gamma dither, bits 8-9 are 2 (RESAMP_ONLY) and bits
    // 12-15 are 3, the pixel advance, as the expected texts below spell out.
    vi.status = 0x0000320E;
    vi.origin = 0x1000;
    // The low byte 0x39 is the horizontal sync width of 57, and the bits from 20 up hold 0x3E, the
    // colour start of 62.
    vi.burst = 0x03E52239;
    // The shown scale is 1024 divided by the register: 0x200 gives 2.0, and 0x400 in the next line
    // gives 1.0.
    vi.xScale = 0x00000200;
    vi.yScale = 0x00000400;
    workload.drawData.rspFogVector.push_back({2.0f, -1.0f});
    RSPLight light;
    light.kc = 7;
    workload.drawData.rspLightVector.push_back(light);
    workload.drawData.rspLookAtVector.push_back({});
    // Entries come as pairs of words. The first holds the vertex number shifted left by one with
    // the low bit set for Z, so (5 << 1) | 1 is shown as "Modify Z #5"; the second is the raw
    // value.
    workload.drawData.modifyPosUints = {(5u << 1) | 1u, 77u};
    pass(workload);
    const ImGuiID child = childWindowId();
    // Each header is opened by a press in a frame of its own, and the single pass after the loop
    // reads them all.
    for (const char *header : {"VI", "Fog", "Lights", "LookAt", "Modify"}) {
        press(workload, ImHashStr(header, 0, child));
    }
    const std::string text = pass(workload);
    EXPECT_TRUE(has(text, "Type: 16_BIT")) << text;
    EXPECT_TRUE(has(text, "Gamma Dither Enable: 1"));
    EXPECT_TRUE(has(text, "Anti-Aliasing Mode: RESAMP_ONLY"));
    EXPECT_TRUE(has(text, "Pixel Advance: 3"));
    EXPECT_TRUE(has(text, "Origin: 4096 / 0x1000"));
    EXPECT_TRUE(has(text, "H Sync Width: 57"));
    EXPECT_TRUE(has(text, "Color Start: 62"));
    EXPECT_TRUE(has(text, "X Scale: 2.000000"));
    EXPECT_TRUE(has(text, "Y Scale: 1.000000"));
    EXPECT_TRUE(has(text, "Fog #0: Mul 2.000000 Offset -1.000000"));
    EXPECT_TRUE(has(text, "KC 7 KL 0 KQ 0"));
    EXPECT_TRUE(has(text, "LookAt #0: X 0.000000 0.000000 0.000000 Y 0.000000 0.000000 0.000000"));
    EXPECT_TRUE(has(text, "Modify Z #5: 77 (Raw value)"));
}

TEST_F(DebuggerTest, WarningsJumpToTheirCallOrNowhere) {
    Workload &workload = twoPairs();
    // With a first field of 2 the last three numbers are read as pair, projection and call. With
    // 0, as in the next message, the first of them is a load index, and 999 matches no load in
    // this workload.
    workload.messages.push_back({2, "blender warning", 1, 0, 1});
    workload.messages.push_back({0, "load warning", 999, 0, 0});
    pass(workload);
    const ImGuiID child = childWindowId();
    press(workload, ImHashStr("Warnings", 0, child));
    const ImGuiID warnings = ImHashStr("Warnings", 0, child);
    (void)warnings;
    const int first = 0, second = 1;
    // Messages are scoped by their position in the list, so the seed is the index 1 hashed with
    // the child's id.
    press(workload, ImHashStr("load warning", 0, ImHashData(&second, sizeof(second), child)));
    EXPECT_FALSE(debugger.jumpRequest);
    EXPECT_EQ(debugger.targetLoadIndex, -1);
    std::string text = press(workload, ImHashStr("blender warning", 0, ImHashData(&first, sizeof(first), child)));
    EXPECT_EQ(debugger.targetPair, 1u);
    EXPECT_EQ(debugger.targetCall, 1u);
    text = pass(workload);
    // The jump opened the target call only.
    EXPECT_TRUE(has(text, "Dsdx: 256 (0.250000)")) << text;
    // The step of -512 belongs to call 0, so its absence shows that the neighbouring call stayed
    // closed. The 256 above is call 1's 1024 / 4.
    EXPECT_FALSE(has(text, "Dsdx: 4294966784"));
}

TEST_F(DebuggerTest, FreeCameraFromAKnownPerspective) {
    Workload &workload = twoPairs();
    // A perspective projection with near 1, far 100 and a vertical field of view of 1 radian.
    const float n = 1.0f, f = 100.0f, fov = 1.0f;
    // Vectors are rows here, so the -1 that copies -z into w sits in p[2].w and the depth offset
    // in p[3].z. With near 1 and far 100, p[2].z is -101 / 99 and p[3].z is -200 / 99; near is
    // then p[3].z / (p[2].z - 1) = 1 and far is p[3].z / (p[2].z + 1) = 100.
    Matrix4 p = Matrix4::zero();
    const float y = 1.0f / std::tan(fov / 2.0f);
    p[0].x = y;
    p[1].y = y;
    p[2].z = -(f + n) / (f - n);
    p[2].w = -1.0f;
    p[3].z = -2.0f * f * n / (f - n);
    workload.drawData.viewTransforms.assign(1, Matrix4::identity());
    workload.drawData.projTransforms.assign(1, p);
    // twoPairs records rectangles only, so the first projection is turned into a perspective one
    // that points at the matrices placed at index 0.
    workload.framebufferPairs[0].projections[0].kind = ProjectionPerspective;
    workload.framebufferPairs[0].projections[0].transformIndex = 0;
    debugger.enableFreeCamera(workload, 0, 0);
    EXPECT_TRUE(debugger.freeCamera);
    EXPECT_NEAR(debugger.nearPlane, n, 1e-4);
    // The far plane gets a wider tolerance than the near one: it comes from a division by p[2].z +
    // 1, about -0.02, which magnifies float rounding.
    EXPECT_NEAR(debugger.farPlane, f, 1e-2);
    EXPECT_NEAR(debugger.fieldOfView, fov, 1e-5);
    EXPECT_EQ(debugger.inverseViewMatrix, Matrix4::identity());
}

TEST_F(DebuggerTest, HighlightColoursComeFromNativeSamplersAndStayStable) {
    Workload &workload = twoPairs();
    debugger.viewNativeSamplers = true;
    pass(workload);
    // The panel writes the colour into the workload's own calls, so this reference shows the
    // result of each later pass.
    const DrawCall &fill = workload.framebufferPairs[0].projections[0].drawCalls[0];
    EXPECT_EQ(fill.highlightColor, packRGBA32(Float4{0.25f, 0.25f, 0.25f, 0.5f}));
    const uint32_t before = fill.highlightColor;
    pass(workload);
    EXPECT_EQ(fill.highlightColor, before);
    debugger.viewNativeSamplers = false;
    pass(workload);
    // Switching the view off must also clear the colours written by earlier passes, not merely
    // stop updating them.
    EXPECT_EQ(fill.highlightColor, 0u);
}

TEST_F(DebuggerTest, OverlappingRectanglesListTheLaterFirstAndAMissChangesNothing) {
    Workload &workload = twoPairs();
    // Picking works on ImGui's popup state, so it is done between NewFrame and Render even though
    // no window is drawn.
    ImGui::NewFrame();
    // (12, 12) native pixels lies inside all three rectangles: the latest first.
    debugger.pickDrawCalls(workload, 12.0f, 12.0f);
    ASSERT_EQ(debugger.pickedCalls.size(), 3u);
    EXPECT_EQ(debugger.pickedCalls[0].pair, 1u);
    EXPECT_EQ(debugger.pickedCalls[0].call, 1u);
    EXPECT_EQ(debugger.pickedCalls[1].pair, 1u);
    EXPECT_EQ(debugger.pickedCalls[1].call, 0u);
    EXPECT_EQ(debugger.pickedCalls[2].pair, 0u);
    // (5, 5) only in the fill and the first textured rectangle (from 4, 4).
    debugger.pickDrawCalls(workload, 5.0f, 5.0f);
    // The second textured rectangle begins at 40 / 4 = 10 pixels, so (5, 5) falls outside it, and
    // the new pick replaces the three earlier entries.
    ASSERT_EQ(debugger.pickedCalls.size(), 2u);
    EXPECT_EQ(debugger.pickedCalls[0].call, 0u);
    EXPECT_EQ(debugger.pickedCalls[0].pair, 1u);
    // A miss leaves the list.
    debugger.pickDrawCalls(workload, 300.0f, 230.0f);
    EXPECT_EQ(debugger.pickedCalls.size(), 2u);
    ImGui::Render();
}

TEST_F(DebuggerTest, ARightClickInAWideWindowMapsThroughTheViewport) {
    // A 4:3 game in a 16:9 window: the image is presented in the middle 960 x 720.
    tarnel::RenderViewport viewport;
    tarnel::RenderRect scissor;
    const VI view = ZaphTest::view16(0x100000, 320);
    // At a height of 720 a 4:3 image is 960 wide, which leaves (1280 - 960) / 2 = 160 pixels on
    // either side.
    computePresentViewport(1280, 720, view, Float4{1.0f, 1.0f, 0.0f, 0.0f}, 1, true, viewport, scissor);
    ASSERT_EQ(viewport.x, 160.0f);
    ASSERT_EQ(viewport.width, 960.0f);
    // The cursor is taken relative to the image and not the window: (640 - 160) / 960 * 320 = 160
    // and 360 / 720 * 240 = 120.
    const Float2 centre = pickingCursor(640.0f, 360.0f, viewport, 320, 240);
    EXPECT_FLOAT_EQ(centre.x, 160.0f);
    EXPECT_FLOAT_EQ(centre.y, 120.0f);
    // Three quarters across the image and down it: three quarters of the game's view, whatever
    // the window's shape.
    const Float2 right = pickingCursor(880.0f, 540.0f, viewport, 320, 240);
    EXPECT_NEAR(right.x, 240.0f, 1e-3);
    EXPECT_FLOAT_EQ(right.y, 180.0f);
    // An image widened to the whole window: the game's 4:3 view is its middle 960 pixels.
    const tarnel::RenderViewport wide{0.0f, 0.0f, 1280.0f, 720.0f, 0.0f, 1.0f};
    // The same cursor as before gives the same x: the middle 960 pixels of the wide image also
    // begin at 160, so (880 - 160) / 960 * 320 = 240. The left edge at 160 maps to 0.
    EXPECT_NEAR(pickingCursor(880.0f, 540.0f, wide, 320, 240).x, 240.0f, 1e-3);
    EXPECT_NEAR(pickingCursor(160.0f, 540.0f, wide, 320, 240).x, 0.0f, 1e-3);
    // (12, 12) in native pixels, inside all three rectangles of the workload.
    const float mouseX = 640.0f + (12.0f / 160.0f - 1.0f) * 480.0f;
    // mouseX is 640 - 0.925 * 480 = 196, which is 36 pixels into the image. One native pixel is 3
    // window pixels, so both coordinates come to 36 / 3 = 12.
    const Float2 cursor = pickingCursor(mouseX, 36.0f, viewport, 320, 240);
    EXPECT_NEAR(cursor.x, 12.0f, 1e-3);
    EXPECT_NEAR(cursor.y, 12.0f, 1e-3);
    Workload &workload = twoPairs();
    ImGui::NewFrame();
    debugger.pickDrawCalls(workload, cursor.x, cursor.y);
    EXPECT_EQ(debugger.pickedCalls.size(), 3u);
    ImGui::Render();
}

TEST_F(DebuggerTest, APopupChoiceSetsTheTargetsAndAJump) {
    Workload &workload = twoPairs();
    ImGui::NewFrame();
    debugger.pickDrawCalls(workload, 12.0f, 12.0f);
    // Nothing has been chosen yet, so the popup returns false. This first drawing also creates the
    // popup's window, whose id is needed below.
    EXPECT_FALSE(debugger.drawCallIndicesPopup(workload));
    ImGui::Render();
    ImGui::NewFrame();
    // Rebuilds the text of the entry for pair 1, projection 0, call 0 from the label helpers; the
    // entry's id is the hash of this text with the popup window's id as seed.
    const std::string label = framebufferPairLabel(1) + " - " + projectionLabel(workload, 1, 0) + " - Call #0";
    ImGuiWindow *popup = ImGui::GetCurrentContext()->OpenPopupStack[0].Window;
    ASSERT_NE(popup, nullptr);
    // Asked for after NewFrame, so it takes effect in the following frame. This is why the popup
    // is drawn once more without a check and reports the choice in the third frame.
    ImGui::ActivateItem(ImHashStr(label.c_str(), 0, popup->ID));
    debugger.drawCallIndicesPopup(workload);
    ImGui::Render();
    ImGui::NewFrame();
    EXPECT_TRUE(debugger.drawCallIndicesPopup(workload));
    ImGui::Render();
    EXPECT_EQ(debugger.targetPair, 1u);
    EXPECT_EQ(debugger.targetProjection, 0u);
    EXPECT_EQ(debugger.targetCall, 0u);
    // The next panel pass opens the path to the call and clears the request.
    const std::string text = pass(workload);
    // The negative step identifies call 0 of pair 1, so the popup's targets really led to the
    // chosen call and not just to its projection.
    EXPECT_TRUE(has(text, "Dsdx: 4294966784 (-0.500000)")) << text;
    EXPECT_FALSE(debugger.jumpRequest);
}

TEST_F(DebuggerTest, CallDetailsAndTheDrawCallKey) {
    Workload &workload = twoPairs();
    debugger.targetPair = 0;
    debugger.targetProjection = 0;
    debugger.targetCall = 0;
    // Setting the targets and this flag by hand opens the path to the call without pressing each
    // header; the first pass carries out the jump and the second one is read.
    debugger.jumpRequest = true;
    pass(workload);
    const std::string text = pass(workload);
    EXPECT_TRUE(has(text, "Create draw call mod")) << text;
    EXPECT_TRUE(has(text, "> Combine: "));
    EXPECT_TRUE(has(text, "> Other mode low: 0"));
    // 3145728 is 0x00300000, the high word that twoPairs sets for its fill.
    EXPECT_TRUE(has(text, "> Other mode high: 3145728"));
    EXPECT_TRUE(has(text, "Scissor: 0 0 1280 960"));
    EXPECT_TRUE(has(text, "Fill color: "));
}

TEST_F(DebuggerTest, TriangleProjectionsShowTheirViewportAndEstimates) {
    Workload &workload = twoPairs();
    Projection &projection = workload.framebufferPairs[0].projections[0];
    // The recorded rectangle projection is relabelled so that the panel shows the texts of a
    // triangle projection. Index 0 must then exist in each of the transform lists filled below.
    projection.kind = ProjectionPerspective;
    projection.transformIndex = 0;
    auto &data = workload.drawData;
    data.rspViewportVector.assign(1, ViewportTransform{Float3{160.0f, 120.0f, 511.0f}, Float3{160.0f, 120.0f, 511.0f}});
    data.clipRatios = {-2, -2, 2, 2};
    data.viewTransforms.assign(1, Matrix4::identity());
    data.projTransforms.assign(1, Matrix4::identity());
    data.viewProjTransforms.assign(1, Matrix4::identity());
    debugger.jumpRequest = true;
    pass(workload);
    const std::string text = pass(workload);
    EXPECT_TRUE(has(text, "Viewport Scale: 160.000000 120.000000 511.000000")) << text;
    EXPECT_TRUE(has(text, "Viewport Clip Ratios: -2 -2 2 2"));
    EXPECT_TRUE(has(text, "Viewport Rect: "));
    EXPECT_TRUE(has(text, "View (estimate):"));
    EXPECT_TRUE(has(text, "Projection (estimate):"));
    EXPECT_TRUE(has(text, "Merged projection (RSP):"));
    EXPECT_TRUE(has(text, "Face Indices Start: "));
    // These contents belong to rectangle calls, as the earlier rectangle test shows; a perspective
    // projection must not list them.
    EXPECT_FALSE(has(text, "Triangle contents"));
}

TEST_F(DebuggerTest, ALoadWarningOpensItsLoadOperation) {
    Workload &workload = texturedRectangle();
    const DrawCall &call = workload.framebufferPairs[0].projections[0].drawCalls[0];
    ASSERT_GE(call.loadCount, 1u);
    // Uses the load index of a real call, in contrast to the 999 of the earlier warnings test, so
    // this message has somewhere to jump.
    workload.messages.push_back({0, "load warning", call.loadIndex, 0, 0});
    pass(workload);
    const ImGuiID child = childWindowId();
    press(workload, ImHashStr("Warnings", 0, child));
    const int first = 0;
    press(workload, ImHashStr("load warning", 0, ImHashData(&first, sizeof(first), child)));
    EXPECT_EQ(debugger.targetLoadIndex, int32_t(call.loadIndex));
    const std::string text = pass(workload);
    EXPECT_TRUE(has(text, "Load operation #0:")) << text;
    // The address is the one given to setTextureImage, and the DXT below is the last argument of
    // loadBlock.
    EXPECT_TRUE(has(text, "Address: 0x00003000"));
    EXPECT_TRUE(has(text, "Type: Block"));
    EXPECT_TRUE(has(text, "DXT 256"));
}

// Two triangles through an orthographic projection onto a 320x240 screen with an identity
// modelview, the second vertex's texture coordinates and colour set.
Workload &triangles(Harness &harness) {
    constexpr uint32_t Vertices = 0x4000, Matrices = 0x3000, Viewport = 0x3800;
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // Scales x and y by 1 / 128, so the square's corners at -128 and 128 land exactly on -1 and 1.
    const float ortho[16] = {1 / 128.0f, 0, 0, 0, 0, 1 / 128.0f, 0, 0, 0, 0, 1 / 1024.0f, 0, 0, 0, 0, 1};
    harness.ram.fixedMatrix(Matrices, identity);
    harness.ram.fixedMatrix(Matrices + 0x40, ortho);
    // Viewport values are in quarter pixels: 640 / 4 = 160 and 480 / 4 = 120 are the half sizes of
    // the 320 by 240 screen. The depth of 511 comes out as 511 / 1024 = 0.4990.
    const int16_t scale[3] = {640, 480, 511}, translate[3] = {640, 480, 511};
    harness.ram.viewport(Viewport, scale, translate);
    harness.ram.vertex(Vertices + 0, -128, 128, 0, 0, 0, 0x000000FF);
    // A coordinate of 32 * 32 is 32 texels in units of 1 / 32. The texture scale of 0x8000 set in
    // the list halves it to the 16.00 that the panel shows.
    harness.ram.vertex(Vertices + 16, 128, 128, 0, 32 * 32, 0, 0x00FF00FF);
    harness.ram.vertex(Vertices + 32, -128, -128, 0, 0, 32 * 32, 0x0000FFFF);
    harness.ram.vertex(Vertices + 48, 128, -128, 0, 32 * 32, 32 * 32, 0xFFFFFFFF);
    List l;
    // The two triangles list vertices 0 1 2 and 1 3 2, and this order is what the index entries #0
    // to #5 follow.
    l.setColorImage(0, 2, 320, 0x100000)
        .setScissor(0, 0, 0, 1280, 960)
        .ex2Viewport(Viewport)
        .ex2Matrix(Matrices + 0x40, true, true, false)
        .ex2Matrix(Matrices, false, true, false)
        .ex2Texture(0x8000, 0x8000, 0, 0, 1)
        .ex2GeometryMode(0x600, 0)
        .ex2Vertex(Vertices, 4, 0)
        .ex2Tri2(0, 1, 2, 1, 3, 2)
        .ex2EndDisplayList();
    return record(harness, l);
}

TEST_F(DebuggerTest, TrianglesListTheirVertexContentsAndModelMatrices) {
    Workload &workload = triangles(harness);
    ASSERT_EQ(workload.framebufferPairCount, 1u);
    const Projection &projection = workload.framebufferPairs[0].projections[0];
    ASSERT_EQ(projection.kind, uint32_t(ProjectionOrthographic));
    ASSERT_EQ(projection.drawCalls[0].triangleCount, 2u);
    debugger.jumpRequest = true;
    pass(workload);
    const int zero = 0;
    // Pair, projection and call are all index 0, so the same zero is hashed three times, each time
    // with the enclosing id as seed.
    const ImGuiID call = ImHashData(&zero, sizeof(zero),
                                    ImHashData(&zero, sizeof(zero), ImHashData(&zero, sizeof(zero), childWindowId())));
    press(workload, ImHashStr("Vertex contents", 0, call));
    press(workload, ImHashStr("Min/Max model matrix", 0, call));
    const std::string text = pass(workload);
    // Six index entries of vertices 0 to 3; the model matrix is the workload's second (the first
    // is its identity).
    EXPECT_TRUE(has(text, "#0: INDEX 0 POS -128.00 128.00 0.00 TC 0.00 0.00 NORM/COL 0 0 0 255 VIEWPROJ 1 WORLD 1 FOG 0 "
                          "LIGHT 0/0 LOOKAT 0 POS_TF -1.00 1.00 0.00 1.00 POS_SCR 0.00 0.00 0.4990"))
        << text;
    EXPECT_TRUE(has(text, "#1: INDEX 1 POS 128.00 128.00 0.00 TC 16.00 0.00 NORM/COL 0 255 0 255"));
    // Vertex 3 at (128, -128) becomes (1, -1). The screen's y runs downward, so it ends up at 160
    // + 160 = 320 and 120 + 120 = 240.
    EXPECT_TRUE(has(text, "POS_TF 1.00 -1.00 0.00 1.00 POS_SCR 320.00 240.00 0.4990"));
    EXPECT_TRUE(has(text, "#5: INDEX 2 POS -128.00 -128.00 0.00"));
    // Two triangles give six entries, so the numbering must stop at #5.
    EXPECT_FALSE(has(text, "#6: "));
    const char *const matrixLines[] = {
        "> Min/Max model matrix: 1/1\n",
        "    Min matrix segmented address: 0x00003000\n    Min matrix physical address: 0x00003000\n",
        "    Min matrix group:\n    0xFFFFFFFF (POS 2 ROT 2 SCA 2 SKEW 2 PERSP 2 VERT 0 TC 0 TILE 2 LOOKAT 2 ORDER 1",
        "    Min matrix:\n    1.000000 0.000000 0.000000 0.000000\n",
        "    Max matrix physical address: 0x00003000\n    0xFFFFFFFF (POS 2",
        "    Max matrix:\n    1.000000 0.000000 0.000000 0.000000\n",
    };
    for (const char *line : matrixLines) {
        EXPECT_TRUE(has(text, line)) << line;
    }
}

TEST_F(DebuggerTest, FramebufferOperationsShowTheirKindsAndFields) {
    Workload &workload = twoPairs();
    FramebufferPair &pair = workload.framebufferPairs[0];
    FramebufferTile tile;
    tile.address = 0x200000;
    tile.siz = 2;
    tile.format = 0;
    tile.left = 1;
    tile.top = 2;
    tile.right = 33;
    tile.bottom = 18;
    const int32_t shift[2] = {1, 2}, mask[2] = {0xFF, 0x7F};
    // The operations are put into the pair directly, as twoPairs records none; the factory
    // arguments come back as the fields in the texts expected below.
    pair.startOperations = {FramebufferOperation::makeWriteChanges(0x100000, 7),
                            FramebufferOperation::makeCreateTileCopy(9, tile)};
    // Turns tile 9 of size 2 and format 0 into tile 11 of size 1 and format 3, scaled in S but not
    // in T. The default-constructed operation after it is there to reach the "Unknown" text.
    pair.endOperations = {FramebufferOperation::makeReinterpretTile(9, 2, 0, 11, 1, 3, true, false, shift, mask,
                                                                    0x00AB00000000CDEFull, 0),
                          FramebufferOperation()};
    pass(workload);
    const int zero = 0, one = 1;
    const ImGuiID pairId = ImHashData(&zero, sizeof(zero), childWindowId());
    press(workload, ImHashStr("Framebuffers #0", 0, pairId));
    for (const int k : {zero, one}) {
        // Within a pair's scope, index 0 holds the start list and index 1 the end list.
        const ImGuiID list = ImHashData(&k, sizeof(k), pairId);
        const char *label = k == 0 ? "Framebuffer Operations(Start)" : "Framebuffer Operations(End)";
        press(workload, ImHashStr(label, 0, list));
        // The same id serves as the header to press and as the seed for its contents, because an
        // open tree node pushes its own id. The operations inside are therefore hashed from it.
        const ImGuiID node = ImHashStr(label, 0, list);
        press(workload, ImHashStr("Operation #0", 0, node));
        press(workload, ImHashStr("Operation #1", 0, node));
    }
    const std::string text = pass(workload);
    const char *const lines[] = {
        "> Operation #0 WriteChanges\n        Address: 0x00100000\n        Tile ID: 7\n",
        "> Operation #1 CreateTileCopy\n        Address (Operation): 0x00200000\n        Tile ID: 9\n",
        "        Address (Tile): 0x00200000\n        Left: 1\n        Top: 2\n        Right: 33\n        Bottom: 18\n",
        "        Pixel Size: G_IM_SIZ_16b\n        Pixel Format: G_IM_FMT_RGBA\n",
        "> Operation #0 ReinterpretTile\n        Source Tile ID: 9\n        Source Pixel Size: G_IM_SIZ_16b\n",
        "        Destination Tile ID: 11\n        Destination Pixel Size: G_IM_SIZ_8b\n",
        "        Destination Pixel Format: G_IM_FMT_IA\n        UL Scale S: 1\n        UL Scale T: 0\n",
        "        Texel Shift: 1 2\n        Texel Mask: 0xFF 0x7F\n        TLUT Hash: 0x00ab00000000cdef\n",
        "> Operation #1 Unknown\n",
        "> Framebuffer Operations(Start)\n",
        "> Framebuffer Operations(End)\n",
    };
    for (const char *line : lines) {
        EXPECT_TRUE(has(text, line)) << line << "\n" << text;
    }
}

TEST_F(DebuggerTest, AFramebufferTileShowsItsTileCopy) {
    Workload &workload = texturedRectangle();
    const DrawCall &call = workload.framebufferPairs[0].projections[0].drawCalls[0];
    ASSERT_GE(call.rdpTileCount, 1u);
    CallTile &tile = workload.drawData.callTiles[call.rdpTileIndex];
    // Makes an ordinary tile look as if it was drawn from a framebuffer. From then on its hash is
    // the key into tileCopies, so 77 must match the entry created below.
    tile.usesTileCopy = 1;
    tile.hash = 77;
    FramebufferManager framebuffers;
    TileCopy &copy = framebuffers.tileCopies[77];
    copy.address = 0x100000;
    copy.left = 4;
    copy.top = 8;
    copy.usedWidth = 32;
    copy.usedHeight = 16;
    debugger.framebuffers = &framebuffers;
    // Naming the tile as well as the jump opens the tile's node inside the call, where the copy is
    // listed.
    debugger.targetTileIndex = int32_t(call.rdpTileIndex);
    debugger.jumpRequest = true;
    std::string text = pass(workload);
    EXPECT_TRUE(has(text, "Texture tile #0:")) << text;
    EXPECT_TRUE(has(text, "Tile Copy ID 77"));
    // No replacement widget for a tile drawn from a framebuffer.
    EXPECT_FALSE(has(text, "Hash: 0x"));
    const int zero = 0;
    const ImGuiID call0 = ImHashData(&zero, sizeof(zero),
                                     ImHashData(&zero, sizeof(zero), ImHashData(&zero, sizeof(zero), childWindowId())));
    // Tiles are scoped by their position in the call, and what lies inside the "Texture tile" node
    // is hashed from that node's id.
    const ImGuiID tileNode = ImHashStr("Texture tile", 0, ImHashData(&zero, sizeof(zero), call0));
    text = press(workload, ImHashStr("Tile Copy", 0, tileNode));
    text = pass(workload);
    EXPECT_TRUE(has(text, "> Tile Copy ID 77\n        Address 1048576 / 0x100000\n        Left 4\n        Top 8\n"
                          "        Width 32\n        Height 16\n"))
        << text;
    // Without its copy the node is not shown.
    framebuffers.tileCopies.clear();
    // The tile still carries 77, but the lookup now finds nothing; the node has to disappear
    // instead of showing empty fields.
    EXPECT_FALSE(has(pass(workload), "Tile Copy ID"));
}

// The ids of a call's header and of the items inside it (pair, projection and call indices).
ImGuiID callId(ImGuiID child, int pair, int projection, int call) {
    // The indices must be ints, because the id is a hash over their bytes and ImGui's PushID(int)
    // hashes an int. The nesting order is pair, projection, call.
    return ImHashData(&call, sizeof(call), ImHashData(&projection, sizeof(projection), ImHashData(&pair, sizeof(pair), child)));
}

TEST_F(DebuggerTest, TheCombineNodeDecodesTheRecordedWordsInTheirOrder) {
    // Cycle 0 colour: texel 0, nothing subtracted, times shade, no addend; alpha: a = 1, b = 7,
    // c = 0 (LOD fraction), d = 6.
    List l;
    // Each term sits in its own bit field: in the first word 1 << 20 picks texel 0, 4 << 15 shade
    // and 1 << 12 the alpha's texel 0. In the second word 15 << 28 and 7 << 15 are the colour
    // zeros, 7 << 12 is the alpha zero and 6 << 9 the alpha one.
    l.setColorImage(0, 2, 320, 0x100000)
        .setScissor(0, 0, 0, 1280, 960)
        .setOtherMode(0, 0)
        .setCombine((1u << 20) | (4u << 15) | (1u << 12), (15u << 28) | (7u << 15) | (7u << 12) | (6u << 9))
        .fillRect(0, 0, 64, 64)
        .ex2EndDisplayList();
    Workload &workload = record(harness, l);
    const DrawCall &call = workload.framebufferPairs[0].projections[0].drawCalls[0];
    debugger.jumpRequest = true;
    pass(workload);
    press(workload, ImHashStr("Combine", 0, callId(childWindowId(), 0, 0, 0)));
    const std::string text = pass(workload);
    // The command's high word (its opcode in the top byte) first.
    EXPECT_TRUE(has(text, "> Combine: " + std::to_string(uint32_t(call.combine)) + " " +
                              std::to_string(uint32_t(call.combine >> 32)) + "\n"))
        << text;
    // Shows that the low half of the stored value is the command's first word, so printing the low
    // half first gives the order of the command.
    EXPECT_EQ(uint32_t(call.combine) >> 24, 0xFCu);
    EXPECT_TRUE(has(text, "Cycle #0:\n    Color: (C_TEXEL0(1) - C_ZERO(15)) * C_SHADE(4) + C_ZERO(7)\n"
                          "    Alpha: (A_TEXEL0(1) - A_ZERO(7)) * A_LOD_FRACTION(0) + A_ONE(6)\n"))
        << text;
}

TEST_F(DebuggerTest, CreateDrawCallModTakesTheCallsOwnTiles) {
    // Two rectangles, each with a texture of its own (different bytes), so the second call's
    // first tile is not the workload's first.
    for (uint32_t i = 0; i < 512; i++) {
        // Both blocks are 512 bytes, the 32 by 8 texels at 2 bytes each that one load reads. The
        // contents differ so that the two tiles get different hashes.
        harness.ram.data()[0x3000 + i] = uint8_t(i);
        harness.ram.data()[0x4000 + i] = uint8_t(3 * i + 1);
    }
    List l;
    l.setColorImage(0, 2, 320, 0x100000).setScissor(0, 0, 0, 1280, 960).setOtherMode(0x00200000, 0);
    for (uint32_t address : {0x3000u, 0x4000u}) {
        l.setTextureImage(0, 2, 32, address)
            .setTile(0, 2, 8, 0, 7, 0, 0, 0, 0, 0, 0, 0)
            .loadBlock(7, 0, 0, 255, 256)
            .setTile(0, 2, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0)
            .setTileSize(0, 0, 0, 31 << 2, 7 << 2)
            .texRect(0, 0, 128, 32, 0, 0, 0, 4096, 1024);
    }
    l.fullSync().ex2EndDisplayList();
    // The texture hashes are taken by the flush: the workload as the flush hands it on, the State
    // going on in another slot.
    Workload &workload = *harness.state->workload;
    Workload next;
    // The flush moves on to the workload returned here, so the recorded one keeps its contents and
    // its finished hashes.
    ZaphTest::editPorts(*harness.state, [&](StatePorts &ports) { ports.flush.advanceWriteCursor = [&] { return &next; }; });
    // Each call's tile hash is that of the TMEM bytes it finds after the flush replays its loads,
    // taken into a texture cache without workers.
    TextureCache cache{nullptr, nullptr, 1, nullptr};
    ZaphTest::editPorts(*harness.state, [&](StatePorts &ports) {
        TextureCache *textures = &cache;
        ports.textures = textures;
        ports.replacementLookup = [textures](uint64_t hash) { return textures->containsHash(hash); };
    });
    // Runs the list directly instead of through record(), which would return the State's current
    // workload: after the flush that is the next slot, not the one under test.
    harness.run(l);
    // The callback refers to the local next, so it is removed as soon as the run is over.
    ZaphTest::editPorts(*harness.state, [&](StatePorts &ports) { ports.flush.advanceWriteCursor = nullptr; });
    struct Restore {
        State &state;
        Workload *slot;
        // A destructor is used because a failing ASSERT returns early. It runs before the local
        // cache and next slot are destroyed, so the State is not left pointing at either of them.
        ~Restore() {
            state.workload = slot;
            ZaphTest::editPorts(state, [&](StatePorts &ports) {
                ports.textures = nullptr;
                ports.replacementLookup = nullptr;
            });
        }
    } restore{*harness.state, &workload};
    ASSERT_EQ(workload.framebufferPairCount, 1u);
    const Projection &projection = workload.framebufferPairs[0].projections[0];
    ASSERT_EQ(projection.drawCallCount, 2u);
    const DrawCall &second = projection.drawCalls[1];
    // Makes sure that the call's tile is not the first in the workload; otherwise taking the wrong
    // tile could go unnoticed.
    ASSERT_GE(second.rdpTileIndex, 1u);
    ASSERT_EQ(second.rdpTileCount, 1u);
    const uint64_t own = workload.drawData.callTiles[second.rdpTileIndex].hash;
    const uint64_t other = workload.drawData.callTiles[projection.drawCalls[0].rdpTileIndex].hash;
    // Zero is what the key holds for an empty position, so a real hash has to differ from it for
    // the comparison below to mean anything.
    ASSERT_NE(own, 0u);
    ASSERT_NE(own, other);

    debugger.targetCall = 1;
    debugger.jumpRequest = true;
    pass(workload);
    press(workload, ImHashStr("Create draw call mod", 0, callId(childWindowId(), 0, 0, 1)));
    ASSERT_TRUE(debugger.createRequest);
    // The call has one tile, so only position 0 is filled and the other seven stay zero.
    const uint64_t expected[8] = {own, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 8; i++) EXPECT_EQ(debugger.createKey.tmemHashes[i], expected[i]) << i;
    EXPECT_EQ(debugger.createKey.combineL, uint32_t(second.combine));
    EXPECT_EQ(debugger.createKey.combineH, uint32_t(second.combine >> 32));
    EXPECT_EQ(debugger.createKey.otherModeH, second.otherModeH);
    // The flush's key of the same call holds the same hash.
    EXPECT_EQ(DrawCallKey::fromDrawCall(second, workload.drawData.callTiles).tmemHashes[0], own);
}

// A texture loaded from a framebuffer the workload drew into and sampled through a tile copy, as
// the interpreter records it with GPU copies on.
TEST_F(DebuggerTest, ATileDrawnFromATileCopyShowsTheCopy) {
    Workload &workload = tileCopyDraw();
    // The fill's pair comes earlier in the workload; the draw that samples the copy is in the last
    // one.
    const FramebufferPair &pair = workload.framebufferPairs[workload.framebufferPairCount - 1];
    const DrawCall &call = pair.projections[0].drawCalls[0];
    const CallTile &tile = workload.drawData.callTiles[call.rdpTileIndex];
    ASSERT_EQ(tile.usesTileCopy, 1);
    const FramebufferManager &framebuffers = harness.state->framebufferManager;
    // The tile's hash is the key of the copy here and not a hash to look up among textures, so the
    // copy must be found under it.
    ASSERT_EQ(framebuffers.tileCopies.count(tile.hash), 1u);
    const TileCopy &copy = framebuffers.tileCopies.at(tile.hash);

    debugger.framebuffers = &harness.state->framebufferManager;
    debugger.targetPair = workload.framebufferPairCount - 1;
    debugger.targetTileIndex = int32_t(call.rdpTileIndex);
    debugger.jumpRequest = true;
    std::string text = pass(workload);
    EXPECT_TRUE(has(text, "Tile Copy ID " + std::to_string(tile.hash))) << text;
    const int zero = 0;
    const ImGuiID call0 = callId(childWindowId(), int(workload.framebufferPairCount - 1), 0, 0);
    press(workload, ImHashStr("Tile Copy", 0, ImHashStr("Texture tile", 0, ImHashData(&zero, sizeof(zero), call0))));
    text = pass(workload);
    // The expected text is built from the recorded copy, so only the panel's layout is fixed by
    // the test and not the interpreter's choice of id and address.
    char lines[160];
    std::snprintf(lines, sizeof lines, "> Tile Copy ID %llu\n        Address %u / 0x%X\n        Left %u\n        Top %u\n"
                  "        Width %u\n        Height %u\n", static_cast<unsigned long long>(tile.hash), copy.address,
                  copy.address, uint32_t(copy.left), uint32_t(copy.top), copy.usedWidth, copy.usedHeight);
    EXPECT_TRUE(has(text, lines)) << text;
    EXPECT_EQ(copy.usedWidth, 32u);
    // A tile copy is no TMEM texture: no replacement widget for its key.
    EXPECT_FALSE(has(text, "Hash: 0x"));
}

// "Create draw call mod" on a call drawn from a tile copy makes the key the flush makes of that
// call, so a preset made from it matches the call.
TEST_F(DebuggerTest, APresetMadeFromACallWithAFramebufferTileMatchesThatCall) {
    Workload &workload = tileCopyDraw();
    const uint32_t pairIndex = workload.framebufferPairCount - 1;
    const DrawCall &call = workload.framebufferPairs[pairIndex].projections[0].drawCalls[0];
    const CallTile &tile = workload.drawData.callTiles[call.rdpTileIndex];
    ASSERT_EQ(tile.usesTileCopy, 1);
    // The tile does carry a non-zero hash, so the zero expected in the key below shows that it was
    // left out on purpose and was not simply absent.
    ASSERT_NE(tile.hash, 0u);

    debugger.framebuffers = &harness.state->framebufferManager;
    debugger.targetPair = pairIndex;
    debugger.targetCall = 0;
    debugger.jumpRequest = true;
    pass(workload);
    press(workload, ImHashStr("Create draw call mod", 0, callId(childWindowId(), int(pairIndex), 0, 0)));
    ASSERT_TRUE(debugger.createRequest);
    const DrawCallKey flushed = DrawCallKey::fromDrawCall(call, workload.drawData.callTiles);
    // Compared as bytes and not with ==, because the key is hashed over all of its 88 bytes.
    EXPECT_EQ(std::memcmp(&debugger.createKey, &flushed, sizeof(DrawCallKey)), 0);
    EXPECT_EQ(debugger.createKey.tmemHashes[0], 0u);

    PresetEditor editor;
    editor.setDrawCallKey(debugger.createKey);
    // The name has to be that of an entry in the material map given to matchDrawCall, since that
    // is how the draw-call preset refers to its material.
    editor.preset.materialPresetName = "m";
    PresetLibrary library;
    library.drawCallPresets["from the call"] = editor.preset;
    // The material stays at its defaults, which leave it disabled; one match is still expected.
    const std::map<std::string, PresetMaterial> materials{{"m", PresetMaterial{}}};
    EXPECT_EQ(library.matchDrawCall(flushed, materials).size(), 1u);
}

TEST_F(DebuggerTest, EveryWorkloadCarriesTheDebuggersView) {
    debugger.paused = true;
    debugger.viewDepthBuffer = true;
    debugger.viewFramebuffer = 1;
    debugger.viewFramebufferAddress = 0x200000;
    debugger.viewDrawCall = 2;
    debugger.interpolationWeight = 0.25f;
    debugger.freeCamera = true;
    debugger.freeCameraSelector = 3;
    debugger.viewMatrix[3] = Float4{1.0f, 2.0f, 3.0f, 1.0f};
    debugger.inverseViewMatrix = inverseMatrix(debugger.viewMatrix);
    debugger.projectionMatrix = Matrix4::identity();
    debugger.nearPlane = 2.0f;
    debugger.farPlane = 500.0f;
    debugger.fieldOfView = 1.25f;
    // Works in two steps: the debugger's view is first published to the State, and stampWorkload
    // then writes it into a workload. Changes made to the debugger after this line would need
    // another publishTo.
    debugger.publishTo(*harness.state);
    EXPECT_TRUE(harness.state->debuggerPaused);
    // The flush stamps each workload it hands over.
    Workload &workload = twoPairs();
    harness.state->stampWorkload(workload, false);
    EXPECT_EQ(workload.debugSelection[0], 1);
    EXPECT_EQ(workload.debugSelection[1], 1);
    // Slot 2 carries the framebuffer address and slot 3 the draw call.
    EXPECT_EQ(workload.debugSelection[2], 0x200000);
    EXPECT_EQ(workload.debugSelection[3], 2);
    EXPECT_EQ(workload.heldWeight, 0.25f);
    EXPECT_TRUE(workload.freeCamera);
    EXPECT_EQ(workload.freeCameraGroup, 3);
    Matrix4 view, inverse, projection;
    // The camera data is one block of bytes with three matrices of 16 floats, 64 bytes each: view
    // at 0, its inverse at 64 and the projection at 128.
    std::memcpy(&view, workload.cameraData, 64);
    std::memcpy(&inverse, workload.cameraData + 64, 64);
    std::memcpy(&projection, workload.cameraData + 128, 64);
    EXPECT_EQ(view, debugger.viewMatrix);
    EXPECT_EQ(inverse, debugger.inverseViewMatrix);
    EXPECT_EQ(projection, Matrix4::identity());
    EXPECT_EQ(workload.cameraParameters[0], 2.0f);
    EXPECT_EQ(workload.cameraParameters[1], 500.0f);
    EXPECT_EQ(workload.cameraParameters[2], 1.25f);
    EXPECT_EQ(workload.held, 0);
    // A held screen update stamps the same view again, marked as held.
    harness.state->stampWorkload(workload, true);
    EXPECT_EQ(workload.held, 1);
    EXPECT_EQ(workload.debugSelection[3], 2);
}

// The cache's replacements as the widget sees them, recording its edits.
class FakeReplacements : public ReplacementSource {
public:
    // Tests set this to false to act as a zip pack, and lower the version from 5 to 4 to act as an
    // outdated database; each case leads to its own popup.
    bool single = true;
    uint32_t version = 5;
    std::filesystem::path directory;
    std::map<uint64_t, Entry> entries;
    std::vector<std::pair<uint64_t, std::string>> added;
    // The shifts collect values from both addReplacement and setReplacementShift, in the order of
    // the calls.
    std::vector<uint32_t> shifts, operations;

    bool singleDirectory() override { return single; }
    uint32_t hashVersion() override { return version; }
    std::filesystem::path directoryPath() override { return directory; }
    std::optional<Entry> findReplacement(uint64_t hash) override {
        auto it = entries.find(hash);
        return it == entries.end() ? std::nullopt : std::optional<Entry>(it->second);
    }
    bool addReplacement(uint64_t hash, const std::string &path, uint32_t shift) override {
        added.push_back({hash, path});
        shifts.push_back(shift);
        return true;
    }
    void setReplacementShift(uint64_t, uint32_t shift) override { shifts.push_back(shift); }
    void setReplacementOperation(uint64_t, uint32_t operation) override { operations.push_back(operation); }
};

class ReplacementPanelTest : public DebuggerTest {
protected:
    void SetUp() override {
        // The base creates the ImGui context first; TearDown below undoes the steps in reverse.
        DebuggerTest::SetUp();
        dialogs = std::make_shared<ScriptedFileDialogBackend>();
        FileDialog::setBackend(dialogs);
        source.directory = std::filesystem::path(testing::TempDir()) / "replacement_pack";
        std::filesystem::create_directories(source.directory / "sub");
    }
    void TearDown() override {
        // The backend is shared by all users of FileDialog, so it is reset here to keep one test's
        // scripted answers from reaching the next.
        FileDialog::setBackend(nullptr);
        DebuggerTest::TearDown();
    }
    // One frame with the widget for the hash; returns its texts.
    std::string widget(uint64_t hash, ImGuiID activate = 0) {
        if (activate != 0) ImGui::ActivateItem(activate);
        std::string text;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::Begin("Game editor");
        ImGui::LogToBuffer();
        // The panel is built anew in each frame, so whatever lasts between frames has to live in
        // the source or in ImGui's popup state. The three strings are the ids of the popups that
        // the tests ask for.
        TextureReplacementPanel panel(&source, "Replace directory only", "Replace outdated", "Replace error");
        // The 2 is the shift handed on to addReplacement when a file is chosen, which the replace
        // test checks.
        panel.draw(hash, 2);
        text = ImGui::GetCurrentContext()->LogBuffer.c_str();
        ImGui::End();
        ImGui::Render();
        return text;
    }
    // The widget draws straight into the window, so an item's id is its label hashed with the
    // window's id, itself the hash of the window's name.
    static ImGuiID button(const char *label) { return ImHashStr(label, 0, ImHashStr("Game editor")); }
    static bool popupOpen(const char *id) {
        return ImGui::IsPopupOpen(ImHashStr(id, 0, ImHashStr("Game editor")), ImGuiPopupFlags_None);
    }

    std::shared_ptr<ScriptedFileDialogBackend> dialogs;
    FakeReplacements source;
};

TEST_F(ReplacementPanelTest, ReplaceHandsThePathRelativeToThePack) {
    const std::string text = widget(0xABCD);
    EXPECT_TRUE(has(text, "Hash: 0x000000000000abcd")) << text;
    dialogs->pushAnswer(source.directory / "sub" / "a.png");
    widget(0xABCD, button("Replace"));
    ASSERT_EQ(source.added.size(), 1u);
    // The stored path is relative to the pack and uses a forward slash.
    EXPECT_EQ(source.added[0].second, "sub/a.png");
    EXPECT_EQ(source.shifts.at(0), 2u);
    const auto requests = dialogs->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(utf16ToUtf8(requests[0].filters.at(0).extensions), "dds,png");
    // A cancelled dialog does nothing.
    widget(0xABCD, button("Replace"));
    EXPECT_EQ(source.added.size(), 1u);
}

TEST_F(ReplacementPanelTest, APathClimbingOutOfThePackIsRefused) {
    widget(1);
    // The path starts with the pack's directory but leaves it through "..", so comparing the
    // beginning of the text would not be enough to refuse it.
    dialogs->pushAnswer(source.directory / ".." / "elsewhere.png");
    widget(1, button("Replace"));
    EXPECT_TRUE(source.added.empty());
    EXPECT_TRUE(popupOpen("Replace error"));
    EXPECT_TRUE(TextureReplacementPanel::relativeInsidePack("/other/x.png", source.directory).empty());
    // A ".." that stays inside the pack is accepted and folded away: sub/../b.dds becomes b.dds.
    EXPECT_EQ(TextureReplacementPanel::relativeInsidePack(source.directory / "sub" / ".." / "b.dds", source.directory),
              "b.dds");
}

TEST_F(ReplacementPanelTest, ZipPacksAndOldDatabasesOpenTheirPopups) {
    source.single = false;
    source.entries[7] = {"tex/seven.png", 1, 3};
    // (The log ends with a popup's window, so the texts are read before the click.)
    const std::string text = widget(7);
    widget(7, button("Replace"));
    EXPECT_TRUE(popupOpen("Replace directory only"));
    EXPECT_TRUE(has(text, "Replacement: tex/seven.png"));
    EXPECT_TRUE(has(text, "{ Half } Shift"));
    EXPECT_TRUE(has(text, "{ Auto } Operation"));
    EXPECT_TRUE(has(text, "Properties can only be edited when loading a texture pack as a single directory."));
    // The check comes before the dialog: the user must not be asked for a file that could not be
    // used afterwards.
    EXPECT_TRUE(dialogs->requests().empty());

    source.single = true;
    source.version = 4;
    // Closes the first popup, so that the next click acts on the widget and the second popup is
    // seen on its own.
    ImGui::ClosePopupsOverWindow(nullptr, false);
    widget(7, button("Replace"));
    EXPECT_TRUE(popupOpen("Replace outdated"));
    EXPECT_TRUE(dialogs->requests().empty());
}

TEST_F(ReplacementPanelTest, CopyHashPutsSixteenDigitsOnTheClipboard) {
    widget(0x00F0);
    widget(0x00F0, button("Copy hash"));
    // The clipboard text is padded to sixteen digits and has no 0x in front, unlike the hash shown
    // in the widget.
    EXPECT_STREQ(ImGui::GetClipboardText(), "00000000000000f0");
}

TEST_F(ReplacementPanelTest, DumpPixelShaderWritesTheGeneratedText) {
    Workload &workload = twoPairs();
    debugger.replacements = &source;
    debugger.targetPair = 1;
    debugger.targetProjection = 0;
    debugger.targetCall = 0;
    debugger.jumpRequest = true;
    pass(workload);
    pass(workload);
    const std::filesystem::path out = source.directory / "call.hlsl";
    dialogs->pushAnswer(out);
    const ImGuiID child = childWindowId();
    const int one = 1, zero = 0;
    const ImGuiID call = ImHashData(&zero, sizeof(zero),
                                    ImHashData(&zero, sizeof(zero), ImHashData(&one, sizeof(one), child)));
    pass(workload);
    press(workload, ImHashStr("Dump Pixel Shader", 0, call));
    std::ifstream in(out);
    std::stringstream written;
    written << in.rdbuf();
    const DrawCall &dumped = workload.framebufferPairs[1].projections[0].drawCalls[0];
    // Generates the shader again from the five description words of the same call, so the file is
    // compared with the generator's own output and not with a fixed text.
    const RasterShaderText expected(ShaderDescription{dumped.shaderDescription[0], dumped.shaderDescription[1],
                                                      dumped.shaderDescription[2], dumped.shaderDescription[3],
                                                      dumped.shaderDescription[4]});
    // Without this check two empty texts would compare equal in the next line.
    EXPECT_FALSE(written.str().empty());
    EXPECT_EQ(written.str(), expected.pixelShader);
    EXPECT_EQ(utf16ToUtf8(dialogs->requests().at(0).filters.at(0).description), "HLSL");
}

TEST_F(ReplacementPanelTest, DumpTMEMWritesTheCachedBytes) {
    Workload &workload = twoPairs();
    const DrawCall &target = workload.framebufferPairs[1].projections[0].drawCalls[0];
    ASSERT_GE(target.rdpTileCount, 1u);
    const uint64_t hash = workload.drawData.callTiles.at(target.rdpTileIndex).hash;
    std::vector<uint8_t> tmem(4096);
    // A pattern that varies from byte to byte reveals a shifted or truncated file: byte 10 is 10 *
    // 7 = 70.
    for (size_t k = 0; k < tmem.size(); k++) tmem[k] = uint8_t(k * 7);
    uint64_t asked = 0;
    // Answers only for the tile's own hash and records what was asked. Any other hash gets an
    // empty result, so a wrong lookup cannot produce the 4096 bytes expected below.
    debugger.tmemBytes = [&](uint64_t h, uint64_t) {
        asked = h;
        return h == hash ? tmem : std::vector<uint8_t>();
    };
    debugger.targetPair = 1;
    debugger.targetProjection = 0;
    debugger.targetCall = 0;
    debugger.targetTileIndex = int32_t(target.rdpTileIndex);
    debugger.jumpRequest = true;
    pass(workload);
    const std::filesystem::path out = source.directory / "tile.bin";
    dialogs->pushAnswer(out);
    const ImGuiID child = childWindowId();
    const int one = 1, zero = 0;
    const ImGuiID call = ImHashData(&zero, sizeof(zero),
                                    ImHashData(&zero, sizeof(zero), ImHashData(&one, sizeof(one), child)));
    const ImGuiID node = ImHashStr("Texture tile", 0, ImHashData(&zero, sizeof(zero), call));
    press(workload, ImHashStr("Dump TMEM", 0, node));
    EXPECT_EQ(asked, hash);
    // Read in binary mode so that no byte is changed by text translation and the size can be
    // compared exactly.
    std::ifstream in(out, std::ios::binary);
    const std::vector<char> written{std::istreambuf_iterator<char>(in), {}};
    ASSERT_EQ(written.size(), 4096u);
    EXPECT_EQ(uint8_t(written[10]), uint8_t(70));
    EXPECT_EQ(utf16ToUtf8(dialogs->requests().at(0).filters.at(0).extensions), "bin");
}

} // namespace
} // namespace Zaph
