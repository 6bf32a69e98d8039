// The present thread on the software Vulkan driver into a real SDL window under Xvfb: the RDRAM
// image the VI shows is letterboxed into the window, an overlay hook draws on top, and the window
// read back with ImageMagick holds the predicted pixels.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "renderer/dl/tests/edit_ports.h"
#include "renderer/core/shader_library.h"
#include "renderer/dl/state.h"
#include "renderer/dl/tests/harness.h"
#include "renderer/pipeline/frames_on_screen.h"
#include "renderer/dl/tests/vi_views.h"
#include "renderer/pipeline/present_queue.h"
#include "rhi/tests/vulkan_test_support.h"

// After the renderer's headers: the X11 headers define names such as None.
#include "renderer/pipeline/tests/display_window_fixture.h"

namespace Zaph {
namespace {

// RGBA5551 colours of the four quadrants and what they read as in the window.
constexpr uint16_t Red = 0xF801, Green = 0x07C1, Blue = 0x003F, White = 0xFFFF;
constexpr uint32_t RedRGB = 0xFF0000, GreenRGB = 0x00FF00, BlueRGB = 0x0000FF, WhiteRGB = 0xFFFFFF;

// The image in RDRAM's host word order: quadrants red, green (top), blue, white (bottom).
std::vector<uint8_t> quadrants(uint32_t width, uint32_t height) {
    std::vector<uint8_t> bytes(size_t(width) * height * 2);
    for (uint32_t y = 0; y < height; y++) {
        for (uint32_t x = 0; x < width; x++) {
            const bool right = x >= width / 2, bottom = y >= height / 2;
            const uint16_t c = bottom ? (right ? White : Blue) : (right ? Green : Red);
            const size_t o = (size_t(y) * width + x) * 2;
            bytes[o ^ 3] = static_cast<uint8_t>(c >> 8);
            bytes[(o + 1) ^ 3] = static_cast<uint8_t>(c);
        }
    }
    return bytes;
}

class PresentDisplayTest : public ZaphTest::DisplayWindowTest {
protected:
    void TearDown() override {
        queue.reset();
        DisplayWindowTest::TearDown();
    }

    void start() {
        queue = std::make_unique<PresentQueue>();
        PresentQueue::External external;
        external.device = &device();
        external.swapChain = swapChain.get();
        external.worker = worker.get();
        external.shared = &shared;
        external.library = library.get();
        queue->setup(external);
    }

    void presentEntry(uint64_t id, const VI &vi, std::vector<uint8_t> bytes) {
        PresentEntry &entry = queue->entryAt(queue->writeIndex());
        entry.vi = vi;
        entry.ramBytes = std::move(bytes);
        entry.presentId = id;
        entry.workloadId = 0;
        queue->advanceWriteCursor();
        queue->waitForPresentId(id);
        queue->waitForIdle();
    }

    // Counts the pixels of the rectangle [x0, x1) x [y0, y1) that differ from `rgb`.
    static int mismatches(const std::vector<uint32_t> &pixels, int x0, int y0, int x1, int y1, uint32_t rgb) {
        int n = 0;
        for (int y = y0; y < y1; y++) {
            for (int x = x0; x < x1; x++) {
                n += pixels[size_t(y) * WindowWidth + x] != rgb;
            }
        }
        return n;
    }

    std::unique_ptr<PresentQueue> queue;
};

TEST_F(PresentDisplayTest, WideViewIsLetterboxedWithTheOverlayOnTop) {
    start();
    // The overlay hook: a 40 x 20 grey quad at (300, 200), drawn after the game image.
    queue->addOverlayHook([](tarnel::RenderCommandList *list, tarnel::RenderFramebuffer *) {
        const tarnel::RenderRect rect{300, 200, 340, 220};
        list->clearColor(0, tarnel::RenderColor{0.5f, 0.5f, 0.5f, 1.0f}, &rect, 1);
    });
    const VI vi = ZaphTest::view16(0x100000, 640);
    ASSERT_EQ(vi.viewRectangle()[0], 640u);
    ASSERT_EQ(vi.viewRectangle()[1], 240u);
    // Show the frame a few times so the window has settled.
    for (uint64_t id = 1; id <= 3; id++) {
        presentEntry(id, vi, quadrants(640, 240));
    }
    const std::vector<uint32_t> pixels = screenshot("present_wide");
    ASSERT_EQ(pixels.size(), size_t(WindowWidth) * WindowHeight);
    // The viewport {0, 120, 640, 240}: black above and below.
    EXPECT_EQ(mismatches(pixels, 0, 0, 640, 120, 0x000000), 0);
    EXPECT_EQ(mismatches(pixels, 0, 360, 640, 480, 0x000000), 0);
    EXPECT_EQ(mismatches(pixels, 0, 120, 300, 240, RedRGB), 0);
    EXPECT_EQ(mismatches(pixels, 300, 120, 320, 200, RedRGB), 0);
    EXPECT_EQ(mismatches(pixels, 300, 220, 320, 240, RedRGB), 0);
    EXPECT_EQ(mismatches(pixels, 320, 120, 640, 200, GreenRGB), 0);
    EXPECT_EQ(mismatches(pixels, 320, 220, 340, 240, GreenRGB), 0);
    EXPECT_EQ(mismatches(pixels, 340, 200, 640, 240, GreenRGB), 0);
    EXPECT_EQ(mismatches(pixels, 0, 240, 320, 360, BlueRGB), 0);
    EXPECT_EQ(mismatches(pixels, 320, 240, 640, 360, WhiteRGB), 0);
    // The overlay's quad lies over the image (the grey 0.5 of an 8-bit target reads 0x80).
    EXPECT_EQ(mismatches(pixels, 300, 200, 340, 220, 0x808080), 0) << std::hex << pixels[210 * 640 + 310];
    queue->stop();
}

TEST_F(PresentDisplayTest, FourByThreeViewFillsTheWindow) {
    start();
    const VI vi = ZaphTest::view16(0x100000, 320);
    ASSERT_EQ(vi.viewRectangle()[0], 320u);
    ASSERT_EQ(vi.viewRectangle()[1], 240u);
    for (uint64_t id = 1; id <= 3; id++) {
        presentEntry(id, vi, quadrants(320, 240));
    }
    const std::vector<uint32_t> pixels = screenshot("present_fill");
    ASSERT_EQ(pixels.size(), size_t(WindowWidth) * WindowHeight);
    EXPECT_EQ(mismatches(pixels, 0, 0, 320, 240, RedRGB), 0);
    EXPECT_EQ(mismatches(pixels, 320, 0, 640, 240, GreenRGB), 0);
    EXPECT_EQ(mismatches(pixels, 0, 240, 320, 480, BlueRGB), 0);
    EXPECT_EQ(mismatches(pixels, 320, 240, 640, 480, WhiteRGB), 0);
    // Inactive video: black with nothing else.
    VI off = vi;
    off.status = 0;
    presentEntry(4, off, {});
    const std::vector<uint32_t> black = screenshot("present_inactive");
    EXPECT_EQ(mismatches(black, 0, 0, 640, 480, 0x000000), 0);
    queue->stop();
}

// A display list fills four coloured quadrants of a 640-wide 16-bit framebuffer; the flush hands
// the workload to the workload thread, which renders it through the framebuffer renderer, and the
// screen update has the present thread show it in the window.
class FramesOnScreenTest : public PresentDisplayTest {
protected:
    void runQuadrants(uint32_t width, const std::string &name, std::vector<uint32_t> &pixels,
                      bool interpolate = false) {
        RenderWorker workloadWorker(&device(), "Workload Graphics", tarnel::RenderCommandListType::DIRECT);
        RenderWorker framebufferWorker(&device(), "Framebuffer Graphics", tarnel::RenderCommandListType::DIRECT);
        ZaphTest::Harness h(0x400000);
        h.useFamily(GBIUCode::F3DEX2);
        State &state = *h.state;
        TemporaryTargetPool pool;
        ZaphTest::editPorts(state, [&](StatePorts &ports) {
            ports.framebuffers = {&framebufferWorker, library.get(), &pool};
        });
        {
            WorkloadQueue workloads;
            FramesOnScreen frames;
            frames.shared->userConfig.filtering = UserConfiguration::Filtering::Nearest;
            frames.shared->userConfig.resolution = UserConfiguration::Resolution::Original;
            frames.shared->discardFramebuffers = false;
            if (interpolate) {
                frames.shared->userConfig.refreshRate = UserConfiguration::RefreshRate::Manual;
                frames.shared->userConfig.refreshRateTarget = 60;
                state.setSourceRate(30);
            }
            frames.present.addOverlayHook([](tarnel::RenderCommandList *list, tarnel::RenderFramebuffer *) {
                const tarnel::RenderRect rect{300, 200, 340, 220};
                list->clearColor(0, tarnel::RenderColor{0.5f, 0.5f, 0.5f, 1.0f}, &rect, 1);
            });
            WorkloadQueue::External wx;
            wx.device = &device();
            wx.worker = &workloadWorker;
            wx.shaderLibrary = library.get();
            wx.idleDispatch = [] {};
            FramesOnScreen::External fx;
            fx.device = &device();
            fx.swapChain = swapChain.get();
            fx.workloadWorker = &workloadWorker;
            fx.presentWorker = worker.get();
            fx.library = library.get();
            fx.interpolationAllowed = [interpolate] { return interpolate; };
            frames.setup(fx, wx, workloads);
            workloads.setup(wx);
            state.setWorkload(&workloads.writeSlot());
            ZaphTest::editPorts(state, [&](StatePorts &ports) {
                ports.present = &frames.present;
                ports.workloadHold = workloads.holdLink();
            });
            ZaphTest::editPorts(state, [&](StatePorts &ports) { ports.flush.advanceWriteCursor = [&] { return &workloads.advanceWriteCursor(); }; });
            ZaphTest::editPorts(state, [&](StatePorts &ports) { ports.flush.writeCursor = [&] { return workloads.lastWrittenIndex(); }; });

            const uint32_t FB = 0x100000;
            const int32_t w = static_cast<int32_t>(width) * 4, h4 = 240 * 4;
            for (int frame = 0; frame < (interpolate ? 6 : 3); frame++) {
                if (interpolate) {
                    state.setSourceRate(30);
                }
                ZaphTest::List l;
                l.setColorImage(0, 2, width, FB)
                    .setScissor(0, 0, 0, w, h4)
                    .setOtherMode(3u << 20, 0)
                    .setFillColor(uint32_t(Red) << 16 | Red)
                    .fillRect(0, 0, w / 2 - 4, h4 / 2 - 4)
                    .setFillColor(uint32_t(Green) << 16 | Green)
                    .fillRect(w / 2, 0, w - 4, h4 / 2 - 4)
                    .setFillColor(uint32_t(Blue) << 16 | Blue)
                    .fillRect(0, h4 / 2, w / 2 - 4, h4 - 4)
                    .setFillColor(uint32_t(White) << 16 | White)
                    .fillRect(w / 2, h4 / 2, w - 4, h4 - 4)
                    .fullSync()
                    .ex2EndDisplayList();
                h.run(l);
                state.updateScreen(ZaphTest::view16(FB, width), false);
                frames.present.waitForPresentId(state.presentId);
                frames.present.waitForIdle();
            }
            pixels = screenshot(name);
            // The picture came from the rendered target: RDRAM itself still holds no pixel.
            EXPECT_NE(frames.shared->presentFramebuffers.find(FB), nullptr);
            EXPECT_EQ(state.rdram.word(FB), 0u);
            EXPECT_EQ(state.rdram.word(FB + width * 240), 0u);
            if (interpolate) {
                // Later workloads were interpolated: two display frames, the second from an
                // interpolated target.
                std::lock_guard<std::mutex> lock(frames.shared->frameMutex);
                EXPECT_EQ(frames.shared->frameSync[frames.shared->frameSyncIndex].displayFrames, 2u);
                EXPECT_FALSE(frames.shared->interpolatedTargets.empty());
            }
            // Teardown with the threads running: the present queue's stop step, then the queue.
            frames.stop();
            workloads.stop();
        }
        ZaphTest::editPorts(state, [&](StatePorts &ports) { ports.present = nullptr; });
    }
};

TEST_F(FramesOnScreenTest, DisplayListQuadrantsLetterboxedInTheWindow) {
    std::vector<uint32_t> pixels;
    runQuadrants(640, "frames_wide", pixels);
    ASSERT_EQ(pixels.size(), size_t(WindowWidth) * WindowHeight);
    EXPECT_EQ(mismatches(pixels, 0, 0, 640, 120, 0x000000), 0);
    EXPECT_EQ(mismatches(pixels, 0, 360, 640, 480, 0x000000), 0);
    EXPECT_EQ(mismatches(pixels, 0, 120, 300, 240, RedRGB), 0);
    EXPECT_EQ(mismatches(pixels, 340, 120, 640, 240, GreenRGB), 0);
    EXPECT_EQ(mismatches(pixels, 0, 240, 320, 360, BlueRGB), 0);
    EXPECT_EQ(mismatches(pixels, 320, 240, 640, 360, WhiteRGB), 0);
    EXPECT_EQ(mismatches(pixels, 300, 200, 340, 220, 0x808080), 0);
}

TEST_F(FramesOnScreenTest, InterpolatedFramesShowTheSamePicture) {
    std::vector<uint32_t> pixels;
    runQuadrants(640, "frames_interpolated", pixels, true);
    ASSERT_EQ(pixels.size(), size_t(WindowWidth) * WindowHeight);
    EXPECT_EQ(mismatches(pixels, 0, 0, 640, 120, 0x000000), 0);
    EXPECT_EQ(mismatches(pixels, 0, 120, 300, 240, RedRGB), 0);
    EXPECT_EQ(mismatches(pixels, 340, 120, 640, 240, GreenRGB), 0);
    EXPECT_EQ(mismatches(pixels, 0, 240, 320, 360, BlueRGB), 0);
    EXPECT_EQ(mismatches(pixels, 320, 240, 640, 360, WhiteRGB), 0);
}

TEST_F(FramesOnScreenTest, FourByThreeListFillsTheWindow) {
    std::vector<uint32_t> pixels;
    runQuadrants(320, "frames_fill", pixels);
    ASSERT_EQ(pixels.size(), size_t(WindowWidth) * WindowHeight);
    EXPECT_EQ(mismatches(pixels, 0, 0, 300, 240, RedRGB), 0);
    EXPECT_EQ(mismatches(pixels, 340, 0, 640, 240, GreenRGB), 0);
    EXPECT_EQ(mismatches(pixels, 0, 240, 320, 480, BlueRGB), 0);
    EXPECT_EQ(mismatches(pixels, 320, 240, 640, 480, WhiteRGB), 0);
}

} // namespace
} // namespace Zaph
