/*
 * Checks which calls WorkloadRenderer::renderFrame makes on its recorder, in what order and with
 * what budgets, and which targets and framebuffers it leaves in the shared resources. A fixture
 * wires the renderer to a fake device and to a LogRecorder that only takes notes, so the
 * expectations compare requests and bookkeeping, not drawn pixels. Each test adjusts the workload,
 * the params or the frame first, calls renderFrame once per fixture, and then reads the log and
 * the shared managers.
 */
#include "renderer/pipeline/workload_renderer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "renderer/core/shader_library.h"
#include "renderer/framebuffers/render_worker.h"
#include "renderer/pipeline/tests/fake_device.h"
#include "renderer/pipeline/tests/frames_test_support.h"

namespace Zaph {
namespace {

// Records what renderFrame asks of the framebuffer renderer, in order.
struct LogRecorder : FrameRecorder {
    std::vector<std::string> log;
    // Filled together with widescreenPairs, one entry per processWidescreen call, so budgets[i]
    // belongs to widescreenPairs[i].
    std::vector<uint32_t> budgets;
    std::vector<uint32_t> widescreenPairs;
    void interpolate(const DisplayFrame &) override { log.push_back("interpolate"); }
    void bindDrawData(Workload &, const DisplayFrame &) override { log.push_back("bindDrawData"); }
    void lockTextures() override { log.push_back("lockTextures"); }
    void unlockTextures() override { log.push_back("unlockTextures"); }
    void resetFramebuffers(Workload &) override { log.push_back("resetFramebuffers"); }
    void processWidescreen(Workload &, uint32_t pair, const PairTargets &, RenderFramebufferCache::Entry &,
                           uint32_t budget) override {
        log.push_back("widescreen " + std::to_string(pair));
        widescreenPairs.push_back(pair);
        budgets.push_back(budget);
    }
    void recordUploads(Workload &) override { log.push_back("recordUploads"); }
    void recordPair(uint32_t counter) override { log.push_back("recordPair " + std::to_string(counter)); }
    void endRecording() override { log.push_back("endRecording"); }
    void advanceFrame() override { log.push_back("advanceFrame"); }
};

// Members are built from top to bottom and destroyed in reverse, so the worker, library, shared
// resources, recorder and mutex must stay declared above the renderer, which is given pointers to
// them.
struct RendererFixture {
    test::FakeDevice device;
    RenderWorker worker{&device, "Workload Graphics", tarnel::RenderCommandListType::DIRECT};
    ShaderLibrary library{false, false};
    FrameSharedResources shared;
    LogRecorder recorder;
    std::mutex gpuMutex;
    WorkloadRenderer renderer{{&worker, &library, &shared, &recorder, &gpuMutex}};
    Workload slot;
    WorkloadParams params;
    DisplayFrame frame;

    RendererFixture() {
        slot.viewSize = {320, 240, 0, 0};
        // Pairs of 1, 2 and 3 calls into three framebuffers, and an empty one.
        for (uint32_t p = 0; p < 3; p++) {
            // The colour addresses become 0x100000, 0x140000 and 0x180000, and the tests look
            // framebuffers up by them. Rectangles are in quarter pixels, so 1280 by 960 stands for
            // 320 by 240 pixels.
            FramebufferPair &pair =
                ZaphTest::addScenePair(slot, 0x100000 + p * 0x40000, 0x300000, 320, FixedRect(0, 0, 1280, 960));
            // The scene pair already comes with one call, so adding p more leaves pair p with p +
            // 1 calls.
            for (uint32_t c = 0; c < p; c++) {
                pair.addDrawCall(DrawCall{});
            }
            pair.fillOnly = 0;
        }
        ZaphTest::addScenePair(slot, 0x400000, 0x300000, 320, FixedRect::makeEmpty());
        // Has to match the calls of all four pairs; the last 1 is the call that came with the
        // empty pair.
        slot.drawCallCount = 1 + 2 + 3 + 1;
        frame.slot = &slot;
        frame.params = &params;
    }
};

TEST(WorkloadRenderer, RecordsEveryPreparedPairInOrder) {
    RendererFixture f;
    f.renderer.renderFrame(f.frame);
    const std::vector<std::string> expected = {
        "interpolate",  "bindDrawData", "lockTextures", "resetFramebuffers", "widescreen 0",   "widescreen 1",
        "widescreen 2", "recordUploads", "recordPair 0", "recordPair 1",     "recordPair 2",   "endRecording",
        "unlockTextures", "advanceFrame"};
    // Comparing the whole log also catches surplus calls: the fourth, empty pair must leave no
    // entry, and the textures must stay locked until recording has ended.
    EXPECT_EQ(f.recorder.log, expected);
    // With no debugger limit set, a budget is the pair's full call count.
    EXPECT_EQ(f.recorder.budgets, (std::vector<uint32_t>{1, 2, 3}));
    // Targets at scale 1 and the last-written records of the drawn framebuffers.
    RenderTarget &color = f.shared.targetManager.get({0x100000, 320, 2, 1}, true);
    EXPECT_EQ(color.width, 320u);
    EXPECT_EQ(color.height, 240u);
    Framebuffer *fb = f.shared.presentFramebuffers.find(0x140000);
    ASSERT_NE(fb, nullptr);
    EXPECT_EQ(fb->lastWrittenKind, 1);
    EXPECT_GT(fb->changeId, 0u);
    // The empty pair made no framebuffer.
    EXPECT_EQ(f.shared.presentFramebuffers.find(0x400000), nullptr);
    EXPECT_EQ(f.renderer.rendererCPUTimer.index(), 1u);
    EXPECT_EQ(test::fakeList(f.worker.commandList.get()).begins, 1);
}

// A frame covering two workloads renders each in order, the frame's interpolation and end once.
TEST(WorkloadRenderer, FrameOfTwoWorkloadsRendersEachInOrder) {
    RendererFixture f;
    Workload other;
    other.viewSize = {320, 240, 0, 0};
    ZaphTest::addScenePair(other, 0x500000, 0x300000, 320, FixedRect(0, 0, 1280, 960));
    other.drawCallCount = 1;
    // The order of this list decides the render order, so the other workload comes first although
    // frame.slot still points at the fixture's own.
    Workload *const covered[2] = {&other, &f.slot};
    f.frame.workloads = covered;
    f.renderer.renderFrame(f.frame);
    const std::vector<std::string> expected = {
        "interpolate",    "bindDrawData",  "lockTextures", "resetFramebuffers", "widescreen 0",   "recordUploads",
        "recordPair 0",   "endRecording",  "unlockTextures", "bindDrawData",    "lockTextures",   "resetFramebuffers",
        "widescreen 0",   "widescreen 1",  "widescreen 2", "recordUploads",     "recordPair 0",   "recordPair 1",
        "recordPair 2",   "endRecording",  "unlockTextures", "advanceFrame"};
    EXPECT_EQ(f.recorder.log, expected);
    EXPECT_NE(f.shared.presentFramebuffers.find(0x500000), nullptr);
    EXPECT_NE(f.shared.presentFramebuffers.find(0x100000), nullptr);
    // Each workload begins the command list again, while the CPU timer below advances once for the
    // whole frame.
    EXPECT_EQ(test::fakeList(f.worker.commandList.get()).begins, 2);
    EXPECT_EQ(f.renderer.rendererCPUTimer.index(), 1u);
}

TEST(WorkloadRenderer, DebuggerLimits) {
    struct Case {
        const char *name;
        int32_t pairLimit, callLimit;
        std::vector<uint32_t> pairs;
        std::vector<uint32_t> budgets;
    } cases[] = {
        {"pair limit 0 renders pair 0", 0, -1, {0}, {1}},
        // Past the pair count: every pair, nothing beyond (no stale pairs).
        {"pair limit past the count", 40, -1, {0, 1, 2}, {1, 2, 3}},
        // The limit falls in pair 1: it is cut there, and pair 2 lies past it (budget 0).
        {"call limit inside pair 1", -1, 1, {0, 1, 2}, {1, 1, 0}},
    };
    for (const Case &c : cases) {
        // A fresh fixture for each case, because the recorder's lists and the shared targets would
        // otherwise carry over from the case before.
        RendererFixture f;
        // Both limits are inclusive indices, and -1 leaves a limit off. Call limit 1 lets calls 0
        // and 1 through: pair 0 uses call 0, pair 1 keeps one of its two calls, and pair 2 is
        // still handed on, with nothing left to draw.
        f.slot.debugSelection[1] = c.pairLimit;
        f.slot.debugSelection[3] = c.callLimit;
        f.renderer.renderFrame(f.frame);
        EXPECT_EQ(f.recorder.widescreenPairs, c.pairs) << c.name;
        EXPECT_EQ(f.recorder.budgets, c.budgets) << c.name;
    }
}

TEST(WorkloadRenderer, InterpolatedTargetOverridesTheKeyFramebufferForOneFrame) {
    RendererFixture f;
    RenderTarget interpolated(0x100000, RenderTarget::KindColor, {}, false);
    f.frame.key = {0x100000, 320, 2, true};
    // Must name the pair that draws to the key's colour address, here pair 0 at 0x100000.
    f.frame.keyPairIndex = 0;
    f.frame.interpolatedTarget = &interpolated;
    f.frame.targetOrdinal = 1;
    f.renderer.renderFrame(f.frame);
    // The pair drew into the interpolated target, and the override is gone afterwards.
    EXPECT_EQ(interpolated.width, 320u);
    EXPECT_TRUE(f.shared.targetManager.overrides.empty());
    // The key's ordinary target still has width 0, which shows that the draw went to the override
    // and not to both.
    EXPECT_EQ(f.shared.targetManager.get({0x100000, 320, 2, 1}).width, 0u);
}

TEST(WorkloadRenderer, TallFramebufferDrawsAtHalfTheScale) {
    RendererFixture f;
    f.params.resolutionScale = {2, 2, 0, 0};
    // The area is now 480 pixels tall against a view of 240. Twice 480 is 960, at least three
    // times 240, which is 720, so this pair's scale drops from 2 to 1. Pair 1 stays at 240 pixels,
    // where 480 is below 720, and keeps scale 2.
    f.slot.framebufferPairs[0].colorArea = FixedRect(0, 0, 1280, 480 * 4);
    f.renderer.renderFrame(f.frame);
    EXPECT_EQ(f.shared.targetManager.get({0x100000, 320, 2, 1}, true).width, 320u);
    EXPECT_EQ(f.shared.targetManager.get({0x140000, 320, 2, 1}, true).width, 640u);
}

} // namespace
} // namespace Zaph
