/*
 * Follows a workload from the writer's slot to the screen. preparePairTargets picks framebuffers
 * and render targets for a pair; WorkloadFrames splits a workload into display frames, renders
 * them through its links and publishes the id; the present thread then shows them. The two sides
 * meet in FrameSharedResources, whose frame records say how many interpolated targets are
 * available and how many were presented, so that a target is not drawn over while it waits to be
 * shown. Early tests call one stage directly, later ones run the real threads on fake devices, and
 * the last ones check diagnostic text and the recorder's switches.
 */
#include "renderer/pipeline/workload_frames.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include "renderer/core/shader_library.h"
#include "renderer/framebuffers/render_worker.h"
#include "renderer/pipeline/frames_on_screen.h"
#include "renderer/pipeline/present_queue.h"
#include "renderer/pipeline/tests/fake_device.h"
#include "renderer/pipeline/tests/fake_swap_chain.h"
#include "renderer/pipeline/tests/frames_test_support.h"
#include "renderer/pipeline/tests/interpolation_scene.h"
#include "renderer/pipeline/workload_queue.h"
#include "rhi/testing/recording_device.h"

namespace Zaph {
namespace {

// A framebuffer at least 1.5 times as high as the view has its scale halved, though not below 1,
// and its downsampling dropped to 1. For a view of 240 the limit is 360: a height of 359 at scale
// 2 still gives 718 lines, while 360 is rendered at scale 1. A view height of 0 is taken as 540,
// so 810 is tall and scale 3 becomes 1.5, giving 810 * 1.5 = 1215 lines.
TEST(PairTargets, ScaleSizeAndTallFramebuffers) {
    struct Case {
        const char *name;
        uint32_t viewHeight;
        int32_t bottom;
        Float4 scale;
        uint32_t downsample;
        float expectedScale;
        uint32_t expectedDownsample, targetWidth, targetHeight;
    } cases[] = {
        {"scale 2", 240, 240, {2, 2, 0, 0}, 2, 2, 2, 640, 480},
        {"tall at scale 2 renders at scale 1", 240, 360, {2, 2, 0, 0}, 2, 1, 1, 320, 360},
        {"just below 1.5 times", 240, 359, {2, 2, 0, 0}, 1, 2, 1, 640, 718},
        {"tall at scale 1 stays", 240, 480, {1, 1, 0, 0}, 1, 1, 1, 320, 480},
        {"view height 0 counts as 540", 0, 600, {3, 3, 0, 0}, 1, 3, 1, 960, 1800},
        {"tall against 540", 0, 810, {3, 3, 0, 0}, 1, 1.5f, 1, 480, 1215},
    };
    for (const Case &c : cases) {
        FramebufferManager framebuffers;
        RenderTargetManager targets;
        Workload w;
        w.viewSize = {320, c.viewHeight, 0, 0};
        // The rectangle is in quarter pixels, hence the factor 4. No depth use is asked for, which
        // is why the depth framebuffer has to stay null below.
        ZaphTest::addScenePair(w, 0x100000, 0x200000, 320, FixedRect(0, 0, 320 * 4, c.bottom * 4));
        PairTargets out;
        ASSERT_TRUE(preparePairTargets(framebuffers, targets, w, 0, c.scale, c.downsample, nullptr, 0, out)) << c.name;
        EXPECT_FLOAT_EQ(out.resolutionScale.y, c.expectedScale) << c.name;
        EXPECT_EQ(out.downsampleMultiplier, c.expectedDownsample) << c.name;
        EXPECT_EQ(out.targetWidth, c.targetWidth) << c.name;
        EXPECT_EQ(out.targetHeight, c.targetHeight) << c.name;
        EXPECT_EQ(out.height, static_cast<uint32_t>(c.bottom));
        ASSERT_NE(out.colorTarget, nullptr);
        EXPECT_EQ(out.colorTarget->downsampleMultiplier, c.expectedDownsample);
        EXPECT_EQ(out.depthFramebuffer, nullptr) << c.name;
        EXPECT_EQ(framebuffers.find(0x100000), out.colorFramebuffer);
    }
}

TEST(PairTargets, DepthAndSharedImagesAndEmptyPairs) {
    FramebufferManager framebuffers;
    RenderTargetManager targets;
    Workload w;
    w.viewSize = {320, 240, 0, 0};
    ZaphTest::addScenePair(w, 0x100000, 0x200000, 320, FixedRect(0, 0, 1280, 960), true);
    ZaphTest::addScenePair(w, 0x300000, 0x300000, 320, FixedRect(0, 0, 1280, 960));
    ZaphTest::addScenePair(w, 0x400000, 0x200000, 320, FixedRect::makeEmpty());
    PairTargets out;
    // Pair 0 was added with depth in use, so its depth image gets a framebuffer as well as a
    // target.
    ASSERT_TRUE(preparePairTargets(framebuffers, targets, w, 0, {1, 1, 0, 0}, 1, nullptr, 0, out));
    ASSERT_NE(out.depthFramebuffer, nullptr);
    EXPECT_EQ(out.depthFramebuffer->address, 0x200000u);
    EXPECT_TRUE(out.depthFramebuffer->usedAsDepth);
    EXPECT_EQ(out.cacheKey.depth.kind, 2u);
    EXPECT_NE(out.depthTarget, nullptr);
    // Colour image = depth image: a depth framebuffer only.
    ASSERT_TRUE(preparePairTargets(framebuffers, targets, w, 1, {1, 1, 0, 0}, 1, nullptr, 0, out));
    // The same out object still held the colour framebuffer of pair 0, so each call has to
    // overwrite or clear what an earlier one left.
    EXPECT_EQ(out.colorFramebuffer, nullptr);
    EXPECT_EQ(out.colorTarget, nullptr);
    ASSERT_NE(out.depthFramebuffer, nullptr);
    EXPECT_EQ(out.depthFramebuffer->address, 0x300000u);
    // Nothing drawn: no targets at all; past the pair count likewise.
    EXPECT_FALSE(preparePairTargets(framebuffers, targets, w, 2, {1, 1, 0, 0}, 1, nullptr, 0, out));
    // The empty pair must not register its address either, or a lookup would later find a
    // framebuffer that was never drawn.
    EXPECT_EQ(framebuffers.find(0x400000), nullptr);
    EXPECT_FALSE(preparePairTargets(framebuffers, targets, w, 9, {1, 1, 0, 0}, 1, nullptr, 0, out));
}

TEST(PairTargets, InterpolatedOverrideCarriesTheOrdinal) {
    FramebufferManager framebuffers;
    RenderTargetManager targets;
    Workload w;
    ZaphTest::addScenePair(w, 0x100000, 0x200000, 320, FixedRect(0, 0, 1280, 960));
    RenderTarget interpolated(0x100000, RenderTarget::KindColor, {}, false);
    const RenderTargetKey key{0x100000, 320, 2, 1};
    // The key has to equal the one derived from the pair, or the lookup would return the manager's
    // own target instead of this one.
    targets.setOverride(key, &interpolated);
    PairTargets out;
    ASSERT_TRUE(preparePairTargets(framebuffers, targets, w, 0, {1, 1, 0, 0}, 1, &interpolated, 2, out));
    EXPECT_EQ(out.colorTarget, &interpolated);
    // The ordinal becomes part of the cache key, so the framebuffer made for an interpolated
    // target is kept apart from that of the ordinary target with the same address.
    EXPECT_EQ(out.cacheKey.ordinal, 2u);
}

// A WorkloadFrames with links that record what it does, plus one workload of 30 frames a second
// shown at 60. No threads run, so process() finishes its work before it returns. The links capture
// this, so the fixture must not be copied or moved.
struct FramesFixture {
    FrameSharedResources shared;
    std::vector<DisplayFrame> frames;
    std::vector<uint64_t> published;
    WorkloadFrames workloadFrames{WorkloadFrames::Links{}};
    Workload slot;

    FramesFixture() {
        WorkloadFrames::Links links;
        links.shared = &shared;
        links.renderFrame = [this](const DisplayFrame &frame) { frames.push_back(frame); };
        links.publishWorkloadId = [this](uint64_t id) { published.push_back(id); };
        links.interpolationAllowed = [] { return true; };
        // The links are assigned here because the member was built with empty ones before the
        // callbacks existed.
        workloadFrames.links = links;
        shared.userConfig.refreshRate = UserConfiguration::RefreshRate::Manual;
        shared.userConfig.refreshRateTarget = 60;
        shared.userConfig.resolution = UserConfiguration::Resolution::Original;
        shared.discardFramebuffers = false;
        slot.viewSize = {320, 240, 0, 0};
        slot.sourceRate = 30;
        slot.workloadId = 7;
        slot.presentId = 1;
        ZaphTest::addScenePair(slot, 0x100000, 0x200000, 320, FixedRect(0, 0, 1280, 960));
    }
};

TEST(WorkloadFrames, InterpolatedWorkloadRendersIntoTheInterpolatedTargets) {
    FramesFixture f;
    // Interpolation needs a framebuffer selected for present. The present thread does not run in
    // this test, so the mark is set by hand.
    f.shared.presentFramebuffers.get(0x100000, 2, 320, 240).selectedForPresent = 1;
    f.workloadFrames.process(f.slot);
    // 60 / 30 gives two display frames. The first blends from weight 0 to 0.5 and goes to the
    // ordinary target, the second ends at 1 in the first interpolated target.
    ASSERT_EQ(f.frames.size(), 2u);
    EXPECT_EQ(f.frames[0].interpolatedTarget, nullptr);
    EXPECT_EQ(f.frames[0].targetOrdinal, 0u);
    EXPECT_FLOAT_EQ(f.frames[0].weights.previous, 0.0f);
    EXPECT_FLOAT_EQ(f.frames[0].weights.current, 0.5f);
    ASSERT_EQ(f.shared.interpolatedTargets.size(), 1u);
    EXPECT_EQ(f.frames[1].interpolatedTarget, f.shared.interpolatedTargets[0].get());
    EXPECT_EQ(f.frames[1].targetOrdinal, 1u);
    EXPECT_FLOAT_EQ(f.frames[1].weights.current, 1.0f);
    EXPECT_FLOAT_EQ(f.frames[1].frameTime, 1.0f / 60.0f);
    EXPECT_TRUE(f.frames[1].key.valid);
    // The id is published once per workload, not once per display frame.
    EXPECT_EQ(f.published, (std::vector<uint64_t>{7}));
    const FrameSync &sync = f.shared.frameSync[f.shared.frameSyncIndex];
    EXPECT_EQ(sync.displayFrames, 2u);
    // Only the frames after the first need a target of their own, so two display frames make one
    // available.
    EXPECT_EQ(sync.available, 1u);
    EXPECT_EQ(f.shared.presentSourceRate, 30u);
    EXPECT_EQ(f.shared.targetRate, 60u);
}

TEST(WorkloadFrames, PlainWorkloadRendersOneFrame) {
    FramesFixture f;
    // No framebuffer selected for present: no key framebuffer, so no interpolation.
    f.workloadFrames.process(f.slot);
    ASSERT_EQ(f.frames.size(), 1u);
    // Without interpolation the one frame lasts the whole source period.
    EXPECT_FLOAT_EQ(f.frames[0].frameTime, 1.0f / 30.0f);
    EXPECT_EQ(f.frames[0].interpolatedTarget, nullptr);
    EXPECT_TRUE(f.shared.interpolatedTargets.empty());
    // A new present epoch flips the frame records.
    const uint32_t index = f.shared.frameSyncIndex;
    f.slot.presentId = 2;
    f.workloadFrames.process(f.slot);
    // The index moves to another record, so the counts of the old epoch stay readable for whoever
    // is still showing its frames.
    EXPECT_NE(f.shared.frameSyncIndex, index);
}

// Each display frame covers the workloads the link names (the interpolation frame's), or the slot
// alone.
TEST(WorkloadFrames, DisplayFramesCoverTheLinkedWorkloads) {
    FramesFixture f;
    std::vector<std::vector<Workload *>> covered;
    // The frame's workload list is copied out during the callback, so the checks do not rely on
    // the frame after it ends.
    f.workloadFrames.links.renderFrame = [&](const DisplayFrame &frame) {
        covered.emplace_back(frame.workloads.begin(), frame.workloads.end());
    };
    f.workloadFrames.process(f.slot);
    ASSERT_EQ(covered.size(), 1u);
    EXPECT_EQ(covered[0], (std::vector<Workload *>{&f.slot}));

    Workload other;
    f.workloadFrames.links.frameWorkloads = [&](Workload &slot, std::vector<Workload *> &out) {
        out.push_back(&other);
        out.push_back(&slot);
    };
    // With the framebuffer selected, the second call renders two frames, which brings the total to
    // three; both have to cover the same list in the same order.
    f.shared.presentFramebuffers.get(0x100000, 2, 320, 240).selectedForPresent = 1;
    f.workloadFrames.process(f.slot);
    ASSERT_EQ(covered.size(), 3u);
    EXPECT_EQ(covered[1], (std::vector<Workload *>{&other, &f.slot}));
    EXPECT_EQ(covered[2], covered[1]);
}

TEST(WorkloadFrames, NewEpochReusesTargetsTheOldRecordNeverShowed) {
    // The line is printed at most 16 times a process.
    WorkloadFrames::resetDiagnostics();
    FramesFixture f;
    f.shared.presentFramebuffers.get(0x100000, 2, 320, 240).selectedForPresent = 1;
    f.workloadFrames.process(f.slot);
    // A new present id starts a new epoch while the old record still says presented=0. Waiting for
    // a present that may never start would hold up the workload, so the target is reused at once
    // and the reason is printed.
    f.slot.presentId = 2;
    testing::internal::CaptureStderr();
    f.workloadFrames.process(f.slot);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[zaph] interpolated reuse skip presented=0 available=1 target=0\n"), std::string::npos) << err;
    EXPECT_EQ(f.frames.size(), 4u);
}

// The old record's frame 0 was shown but frame 1 is not: the wait reports each period and gives up.
TEST(WorkloadFrames, StalledPresentThreadDelaysTheWorkloadThenGivesUp) {
    FramesFixture f;
    // Short limits keep the test quick: one stall is reported after about 20 ms, and the wait ends
    // after about 50 ms.
    f.workloadFrames.stallPeriod = std::chrono::milliseconds(20);
    f.workloadFrames.giveUpAfter = std::chrono::milliseconds(50);
    f.shared.presentFramebuffers.get(0x100000, 2, 320, 240).selectedForPresent = 1;
    f.slot.sourceRate = 20; // three frames, two interpolated
    f.workloadFrames.process(f.slot);
    {
        FrameSync &old = f.shared.frameSync[f.shared.frameSyncIndex];
        // This plays a present thread that showed the first frame and then stopped. The value
        // matters: with 0 the wait would be skipped, as in the test above, whereas a record
        // already begun is waited for.
        old.presented = 1;
    }
    f.slot.presentId = 2;
    testing::internal::CaptureStderr();
    f.workloadFrames.process(f.slot);
    const std::string err = testing::internal::GetCapturedStderr();
    // The elapsed time varies from run to run, so the comparison stops just before its value.
    EXPECT_NE(err.find("[zaph] interpolated present wait stall presented=1 available=2 target=1 elapsed_ms="),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("[zaph] interpolated present wait giving up; reusing target 1\n"), std::string::npos) << err;
    // Three frames came from each call, so giving up on the wait still renders the workload in
    // full.
    EXPECT_EQ(f.frames.size(), 6u);
}

// The Gfx Thread, the workload thread and the present thread over 1,000 workloads: a writer fills
// workload slots and queues presents, the workload thread renders each workload's two display
// frames, and the present thread shows them.
TEST(FramesOnScreen, ThreeThreadsOverAThousandWorkloads) {
    test::FakeDevice device;
    RenderWorker workloadWorker(&device, "Workload Graphics", tarnel::RenderCommandListType::DIRECT);
    RenderWorker presentWorker(&device, "Present Graphics", tarnel::RenderCommandListType::DIRECT);
    ShaderLibrary library(false, false);
    FrameSharedResources shared;
    shared.userConfig.refreshRate = UserConfiguration::RefreshRate::Manual;
    shared.userConfig.refreshRateTarget = 60;
    shared.userConfig.resolution = UserConfiguration::Resolution::Original;

    test::FakeSwapChain swapChain{device};

    // Pacing sleeps pass at once: each reading of the clock is a millisecond later.
    struct FastClock : Timer::Clock {
        // Atomic because the clock can be read from more than one thread. Adding before returning
        // makes each reading later than the last, so pacing loops come to an end although sleepFor
        // does nothing.
        std::atomic<int64_t> t{1};
        int64_t now() override { return t += 1000000; }
        void sleepFor(int64_t) override {}
    } fastClock;
    ZaphTest::FrameThreads threads;
    // The queue keeps only a pointer, so the clock is declared before the threads and destroyed
    // after them.
    threads.present.clock = &fastClock;
    std::atomic<uint32_t> renderedFrames{0};
    auto renderFrame = [&](const DisplayFrame &frame) {
        // Framebuffers and targets are shared with the present thread, so the callback changes
        // them only under this mutex.
        std::lock_guard<std::mutex> lock(shared.rendererMutex);
        Framebuffer &fb = shared.presentFramebuffers.get(0x100000, 2, 320, 240);
        // A fresh change id marks the framebuffer as redrawn, although nothing is really drawn
        // here.
        fb.changeId = shared.presentFramebuffers.nextChangeId();
        RenderTarget &target = frame.interpolatedTarget != nullptr
                                   ? *frame.interpolatedTarget
                                   : shared.targetManager.get({0x100000, 320, 2, 1}, true);
        target.resize(&workloadWorker, 320, 240);
        renderedFrames++;
    };
    threads.start(shared, renderFrame, &device, &workloadWorker, &swapChain, &presentWorker, &library);
    WorkloadQueue &workloads = threads.workloads;
    PresentQueue &present = threads.present;

    constexpr uint64_t Count = 1000;
    std::thread gfx([&] {
        for (uint64_t id = 1; id <= Count; id++) {
            ZaphTest::queueFrame(workloads, present, id);
        }
    });
    // The order matters: the writer has to finish before waiting for the last id makes sense, and
    // both queues have to reach it before the threads are stopped.
    gfx.join();
    present.waitForPresentId(Count);
    workloads.waitForWorkloadId(Count);
    threads.stop();
    EXPECT_EQ(present.lastPresentedId(), Count);
    // Most workloads interpolate: two display frames each.
    EXPECT_GT(renderedFrames.load(), Count * 3 / 2);
    EXPECT_GE(swapChain.presents.load(), 1);
}

// The interpolation linked as the program links it, while the Gfx Thread fills the ring and
// interpolation is switched off for a stretch and on again: every workload builds its frame, so
// the matching after the pause compares with the workload just before, whose slot the writer never
// enters (run under ThreadSanitizer, a read of a slot being refilled is a report).
TEST(FramesOnScreen, InterpolationPausedAndResumedReadsNoSlotBeingFilled) {
    test::FakeDevice device;
    RenderWorker workloadWorker(&device, "Workload Graphics", tarnel::RenderCommandListType::DIRECT);
    RenderWorker presentWorker(&device, "Present Graphics", tarnel::RenderCommandListType::DIRECT);
    ShaderLibrary library(false, false);
    FrameSharedResources shared;
    shared.userConfig.refreshRate = UserConfiguration::RefreshRate::Manual;
    shared.userConfig.refreshRateTarget = 60;
    shared.userConfig.resolution = UserConfiguration::Resolution::Original;
    test::FakeSwapChain swapChain{device};
    FrameInterpolation interpolation;
    interpolation.setup(&device);

    ZaphTest::FrameThreads threads;
    // The span covers the whole ring in place, so interpolation reads the very slots the writer
    // refills. That sharing is what the test puts under strain.
    const std::span<Workload> slots(&threads.workloads.slot(0), WorkloadQueue::SlotCount);
    std::atomic<bool> allowed{true};
    std::atomic<uint32_t> matched{0}, built{0};
    std::vector<BufferUploader *> rings;
    auto renderFrame = [&](const DisplayFrame &frame) {
        rings.clear();
        interpolation.interpolate(slots, &workloadWorker, frame.weights.current, frame.weights.previous, 1.0f, 1.0f,
                                  rings);
        // Uploads may still be copying when interpolate returns, so the callback waits for them
        // before the frame counts as rendered.
        for (BufferUploader *ring : rings) {
            ring->waitForCopies();
        }
    };
    threads.start(shared, renderFrame, &device, &workloadWorker, &swapChain, &presentWorker, &library,
                  [&](WorkloadFrames::Links &links) {
                      linkFrameInterpolation(links, interpolation, slots, &workloadWorker);
                      // The existing callback is copied first and captured by value, as this local
                      // ends with the enclosing lambda while the links live on. The wrapper has to
                      // be installed after linkFrameInterpolation, which fills in the callback it
                      // wraps.
                      const auto match = links.matchFrames;
                      links.matchFrames = [&, match](Workload &slot, bool withMatching) {
                          built++;
                          matched += withMatching ? 1 : 0;
                          return match(slot, withMatching);
                      };
                      links.interpolationAllowed = [&] { return allowed.load(); };
                  });
    WorkloadQueue &workloads = threads.workloads;
    PresentQueue &present = threads.present;

    constexpr uint64_t Count = 300;
    std::thread gfx([&] {
        for (uint64_t id = 1; id <= Count; id++) {
            // Workloads 100 to 199 are queued with interpolation off. The workload thread reads
            // the flag when it gets to a slot, and the writer may be ahead by then, so the pause
            // does not fall on exact ids.
            allowed = id < 100 || id >= 200;
            Workload &slot = workloads.writeSlot();
            test::buildScene(slot, static_cast<int>(id % 3), static_cast<uint32_t>(id));
            slot.viewSize = {320, 240, 0, 0};
            slot.sourceRate = 30;
            slot.workloadId = id;
            // A workload carries the id of the present before it, so workload 1 belongs to epoch
            // 0.
            slot.presentId = id - 1;
            slot.held = 0;
            // The slot belongs to the workload thread from here on, so all its fields have to be
            // set before this call. The present that names the workload is queued after it.
            workloads.advanceWriteCursor();
            PresentEntry &entry = present.entryAt(present.writeIndex());
            entry.vi = ZaphTest::view16(0x100000);
            entry.presentId = id;
            entry.workloadId = id;
            entry.rePresent = false;
            present.advanceWriteCursor();
        }
    });
    gfx.join();
    workloads.waitForWorkloadId(Count);
    threads.stop();
    // Frames have to be built for paused workloads too, or the first match after the pause would
    // reach back to a slot the writer may be refilling. The matched count is only bounded, since
    // the moment of the switch varies.
    EXPECT_EQ(built.load(), Count);
    EXPECT_GT(matched.load(), 0u);
    EXPECT_LT(matched.load(), Count);
}

} // namespace
} // namespace Zaph

namespace Zaph {
namespace {

// Lists the names of the running threads. An entry without a readable name, such as a thread that
// has just ended, is left out. The parent directory entry yields the process's own name again, so
// callers test for presence and do not count.
std::vector<std::string> threadNames() {
    std::vector<std::string> names;
    if (DIR *dir = opendir("/proc/self/task")) {
        while (dirent *e = readdir(dir)) {
            std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string name;
            if (std::getline(comm, name)) {
                names.push_back(name);
            }
        }
        closedir(dir);
    }
    return names;
}

// Stopping with workloads and presents still queued (interpolated frames in flight) ends all three
// renderer threads.
TEST(FramesOnScreen, TeardownWithFramesInFlightEndsEveryThread) {
    test::FakeDevice device;
    RenderWorker workloadWorker(&device, "Workload Graphics", tarnel::RenderCommandListType::DIRECT);
    RenderWorker presentWorker(&device, "Present Graphics", tarnel::RenderCommandListType::DIRECT);
    ShaderLibrary library(false, false);
    FrameSharedResources shared;
    shared.userConfig.refreshRate = UserConfiguration::RefreshRate::Manual;
    shared.userConfig.refreshRateTarget = 60;
    test::FakeSwapChain swapChain{device};
    {
        // The inner block destroys the threads before the names are read again, while the device,
        // workers and shared state they use are still alive.
        ZaphTest::FrameThreads threads;
        std::atomic<int> rendered{0};
        threads.start(shared, [&](const DisplayFrame &) { rendered++; }, &device, &workloadWorker, &swapChain,
                      &presentWorker, &library);
        for (uint64_t id = 1; id <= 3; id++) {
            ZaphTest::queueFrame(threads.workloads, threads.present, id);
        }
        // Each thread names itself once it runs.
        for (const char *name : {"Zaph Present", "Zaph Workload", "Zaph Idle"}) {
            bool found = false;
            // A thread sets its name only after it has started, so the check is repeated up to 500
            // times at 10 ms, about five seconds for each name.
            for (int i = 0; i < 500 && !found; i++) {
                const std::vector<std::string> running = threadNames();
                found = std::find(running.begin(), running.end(), name) != running.end();
                if (!found) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            }
            EXPECT_TRUE(found) << name;
        }
        // Stopping here is needed for the callback too: rendered is declared after threads and so
        // dies first, and no frame may touch it by then.
        threads.stop();
    }
    const std::vector<std::string> after = threadNames();
    for (const char *name : {"Zaph Present", "Zaph Workload", "Zaph Idle"}) {
        EXPECT_EQ(std::find(after.begin(), after.end(), name), after.end()) << name;
    }
}

} // namespace
} // namespace Zaph

namespace Zaph {
namespace {

// The workload and present diagnostics, switched on in a child process (the switch is read once).
TEST(FramesOnScreenDeathTest, InterpolationDiagnosticLines) {
    // The threadsafe style starts the test program anew for the child. A plain fork would inherit
    // a switch that an earlier test had already caused to be read, and setting the variable would
    // then do nothing.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto child = [] {
        ::setenv("VORNAK2_INTERPOLATION_DIAGNOSTICS", "", 1);
        FrameSharedResources shared;
        shared.userConfig.refreshRate = UserConfiguration::RefreshRate::Manual;
        shared.userConfig.refreshRateTarget = 60;
        shared.discardFramebuffers = false;
        shared.presentFramebuffers.get(0x100000, 2, 320, 240).selectedForPresent = 1;
        // No render callback is linked; the frames are still planned and counted, which is all the
        // printed lines need.
        WorkloadFrames::Links links;
        links.shared = &shared;
        links.interpolationAllowed = [] { return true; };
        WorkloadFrames frames(links);
        Workload slot;
        slot.viewSize = {320, 240, 0, 0};
        slot.sourceRate = 30;
        slot.presentId = 1;
        ZaphTest::addScenePair(slot, 0x100000, 0x200000, 320, FixedRect(0, 0, 1280, 960));
        frames.process(slot);
        std::exit(0);
    };
    // The text is a regular expression, hence the escaped brackets, and is matched against the
    // child's standard error. At 30 to 60 it reports two display frames, both rendered.
    EXPECT_EXIT(child(), testing::ExitedWithCode(0),
                "\\[zaph:pair\\] workload=1 pair=0/1 color=00100000 width=320 siz=2 rect_empty=0 early=1 scene=1 "
                "fill=0\n"
                "\\[zaph:interp\\] workload=1 original=30 target=60 pair=1 fb=1 fb_enabled=1 key=1 address=00100000 "
                "interpolation=1 display_frames=2 paused=0\n"
                "\\[zaph:interp-render\\] original=30 display=2 rendered=2 synthetic_skipped=0 final_preserved=1 "
                "full_object_interpolation=1\n");
}

TEST(FramesOnScreenDeathTest, PresentDiagnosticLines) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto child = [] {
        ::setenv("VORNAK2_INTERPOLATION_DIAGNOSTICS", "", 1);
        ::setenv("VORNAK2_PRESENT_TRACE", "", 1);
        test::FakeDevice device;
        RenderWorker worker(&device, "Present Graphics", tarnel::RenderCommandListType::DIRECT);
        RenderWorker setupWorker(&device, "Test", tarnel::RenderCommandListType::DIRECT);
        ShaderLibrary library(false, false);
        FrameSharedResources shared;
        shared.presentFramebuffers.get(0x100000, 2, 320, 240);
        // The target gets its size from a worker of its own, so the present worker is left to the
        // queue. No workload ever ran, which is why the lines report no colours and a single
        // frame.
        shared.targetManager.get({0x100000, 320, 2, 1}).resize(&setupWorker, 320, 240);
        test::FakeSwapChain swapChain{device};
        PresentQueue present;
        PresentQueue::External px;
        px.device = &device;
        px.swapChain = &swapChain;
        px.worker = &worker;
        px.shared = &shared;
        px.library = &library;
        present.setup(px);
        PresentEntry &entry = present.entryAt(present.writeIndex());
        entry.vi = ZaphTest::view16(0x100000);
        entry.presentId = 1;
        present.advanceWriteCursor();
        // The wait lets the present thread print its lines before the child stops the queue and
        // exits.
        present.waitForPresentId(1);
        present.stop();
        std::exit(0);
    };
    // The corrected address lies 0x280 = 640 bytes past the start, one line of 320 pixels at two
    // bytes each, and the framebuffer at 0x100000 is still the one selected.
    EXPECT_EXIT(child(), testing::ExitedWithCode(0),
                "\\[zaph:present\\] present=1 vi=00100000 corrected=00100280 selected=00100000 colors=0 "
                "interpolation=0 frames=1 mode=1\n"
                "\\[trace\\] n=1 vi=00100000 fb=00100000 shownFill=0 shownNoScene=0 liveFill=0 liveNoScene=0 inSet=0 "
                "presentable=0 colors=0 interp=0 draw=0 fc=0 cinema=0 fade=0.000 fst=0 cam=00000000 flash=0/0 "
                "rgb=000000 fog=000000 skip=0 rebuild=0 live=0\n"
                "\\[target\\] n=1 fb=00100000 w=320 siz=2 empty=0 scale=1.00 down=1\n");
}

} // namespace
} // namespace Zaph

namespace Zaph {
namespace {

// The inspector's two switches on the workload queue reach every frame's batch: "Ubershaders
// Visible" the frame constants, "Ubershaders Only" the pipeline choice of each draw.
TEST(FramebufferRecorder, ReadsTheQueuesUbershaderSwitches) {
    tarnel::testing::RecordingDevice device;
    RenderWorker worker(&device, "Workload Graphics", tarnel::RenderCommandListType::DIRECT);
    FrameSharedResources shared;
    // Owns twelve separate pipelines, since the test tells them apart by address: 0 to 7 are the
    // ubershaders, 8 to 10 the extra rectangle ones and 11 the specialised one. The table below
    // holds raw pointers into this vector.
    std::vector<std::unique_ptr<tarnel::RenderPipeline>> owned;
    for (int i = 0; i < 12; i++) {
        owned.push_back(device.createGraphicsPipeline(tarnel::RenderGraphicsPipelineDesc()));
    }
    auto layout = device.createPipelineLayout(tarnel::RenderPipelineLayoutDesc());
    RasterPipelines pipelines;
    pipelines.layout = layout.get();
    for (int i = 0; i < 8; i++) {
        pipelines.ubershaders[i] = owned[i].get();
    }
    for (int i = 0; i < 3; i++) {
        pipelines.extraRectangle[i] = owned[8 + i].get();
    }
    const tarnel::RenderPipeline *specialised = owned[11].get();
    pipelines.specialised = [specialised](const ShaderDescription &) { return specialised; };
    FramebufferRecorder recorder(&worker, nullptr, &shared, nullptr, [&pipelines] { return &pipelines; });
    std::atomic<bool> only{false}, visible{false};
    // The recorder keeps the addresses of the switches and reads them for each batch, so the loop
    // below can flip them without building a new recorder.
    recorder.ubershadersOnly = &only;
    recorder.ubershadersVisible = &visible;

    Workload slot;
    // The id the recorder starts from: its lists count as uploaded.
    slot.workloadId = ~0ull;
    slot.openFramebufferPair(0x100000, 0, 2, 320, 0x200000);
    FramebufferPair &pair = slot.framebufferPairs[0];
    pair.scissorArea = FixedRect(0, 0, 1280, 960);
    pair.addProjection(0, ProjectionRectangle);
    pair.lastProjection().scissor = FixedRect(0, 0, 1280, 960);
    DrawCall call;
    call.triangleCount = 2;
    call.scissor = FixedRect(0, 0, 1280, 960);
    call.rect = FixedRect(40, 40, 200, 200);
    // Taking the id from the counter keeps the workload's call count equal to the calls added.
    call.callId = slot.drawCallCount++;
    pair.addDrawCall(call);
    RenderTarget color{0x100000, RenderTarget::KindColor, {}, false};
    RenderTarget depth{0x200000, RenderTarget::KindDepth, {}, false};
    color.setupColor(&worker, 320, 240);
    depth.setupDepth(&worker, 320, 240);
    RenderFramebufferCache::Entry entry;
    entry.colorTarget = &color;
    entry.depthTarget = &depth;
    WorkloadParams params;
    DisplayFrame frame;
    frame.slot = &slot;
    frame.params = &params;
    // The targets are filled in by hand, at scale 1, where a real frame would get them from
    // preparePairTargets.
    PairTargets targets;
    targets.width = 320;
    targets.height = 240;
    targets.targetWidth = 320;
    targets.targetHeight = 240;
    targets.colorTarget = &color;
    targets.depthTarget = &depth;

    struct Case {
        bool only, visible;
        const tarnel::RenderPipeline *pipeline;
    };
    // The four combinations show that the switches are independent: the pipeline follows the first
    // alone, the frame constant the second alone.
    for (const Case &c : {Case{false, false, specialised}, Case{true, true, pipelines.ubershaders[0]},
                          Case{false, true, specialised}, Case{true, false, pipelines.ubershaders[0]}}) {
        SCOPED_TRACE(testing::Message() << "only " << c.only << " visible " << c.visible);
        only = c.only;
        visible = c.visible;
        recorder.bindDrawData(slot, frame);
        recorder.resetFramebuffers(slot);
        recorder.processWidescreen(slot, 0, targets, entry, UINT32_MAX);
        EXPECT_EQ(recorder.renderer.frameParams.viewUbershaders, c.visible ? 1u : 0u);
        // One call has to give one instruction in every round, so the reset must also drop those
        // of the round before.
        ASSERT_EQ(recorder.renderer.instructions.size(), 1u);
        EXPECT_EQ(recorder.renderer.instructions[0].pipeline, c.pipeline);
    }
}

} // namespace
} // namespace Zaph
