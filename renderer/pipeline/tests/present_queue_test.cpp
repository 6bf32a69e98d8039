#include "renderer/pipeline/present_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <dirent.h>

#include "renderer/core/shader_library.h"
#include "renderer/core/tests/fake_clock.h"
#include "renderer/dl/tests/vi_views.h"
#include "renderer/pipeline/tests/fake_device.h"
#include "renderer/pipeline/tests/fake_swap_chain.h"

namespace Zaph {
namespace {

struct PresentFixture {
    test::FakeDevice device;
    test::FakeSwapChain swapChain{device};
    RenderWorker worker{&device, "Present Graphics", tarnel::RenderCommandListType::DIRECT};
    RenderWorker setupWorker{&device, "Test", tarnel::RenderCommandListType::DIRECT};
    ShaderLibrary library{false, false};
    FrameSharedResources shared;
    PresentQueue queue;
    std::vector<uint64_t> workloadWaits;
    std::atomic<int> overlayCalls{0};
    std::atomic<uint64_t> idAtFirstOverlay{~0ull};
    RenderTarget *target = nullptr;

    PresentFixture() {
        shared.presentFramebuffers.get(0x100000, 2, 320, 240);
        target = &shared.targetManager.get({0x100000, 320, 2, 1});
        target->resize(&setupWorker, 320, 240);
        queue.addOverlayHook([this](tarnel::RenderCommandList *, tarnel::RenderFramebuffer *) {
            if (overlayCalls++ == 0) {
                idAtFirstOverlay = queue.lastPresentedId();
            }
        });
    }
    std::atomic<uint32_t> windowRate{60};
    std::atomic<bool> windowMoved{false};
    void start() {
        PresentQueue::External external;
        external.window.getRefreshRate = [this] { return windowRate.load(); };
        external.window.detectWindowMove = [this] { return windowMoved.exchange(false); };
        external.device = &device;
        external.swapChain = &swapChain;
        external.worker = &worker;
        external.waitForWorkloadId = [this](uint64_t id) { workloadWaits.push_back(id); };
        external.shared = &shared;
        external.library = &library;
        queue.setup(external);
    }
    void queueEntry(uint64_t presentId, const VI &vi, bool rePresent = false) {
        PresentEntry &entry = queue.entryAt(queue.writeIndex());
        entry.vi = vi;
        entry.presentId = presentId;
        entry.workloadId = presentId * 10;
        entry.rePresent = rePresent;
        queue.advanceWriteCursor();
    }
    // Textures drawn into the window, in order.
    std::vector<const tarnel::RenderTexture *> sampledTextures() {
        std::vector<const tarnel::RenderTexture *> out;
        for (const auto &call : test::fakeList(worker.commandList.get()).barrierCalls) {
            for (const auto &b : call.textures) {
                if (b.layout == tarnel::RenderTextureLayout::SHADER_READ) {
                    out.push_back(b.texture);
                }
            }
        }
        return out;
    }
};

// Every fixture keeps its address for the whole run: the mutexes of a freed fixture would
// otherwise come back at the same addresses, and the thread checker would join their lock orders.
PresentFixture &makeFixture() {
    static std::vector<std::unique_ptr<PresentFixture>> fixtures;
    fixtures.push_back(std::make_unique<PresentFixture>());
    return *fixtures.back();
}

TEST(PresentQueue, OfTwoQueuedEntriesOnlyTheSecondIsComposed) {
    PresentFixture &f = makeFixture();
    f.queueEntry(1, ZaphTest::view16(0x100000));
    f.queueEntry(2, ZaphTest::view16(0x100000));
    f.start();
    f.queue.waitForPresentId(2);
    f.queue.stop();
    EXPECT_EQ(f.swapChain.presents, 1);
    EXPECT_EQ(f.overlayCalls, 1);
    // The skipped entry's id was published before the second was composed.
    EXPECT_EQ(f.idAtFirstOverlay, 1u);
    EXPECT_EQ(f.workloadWaits, (std::vector<uint64_t>{10, 20}));
    EXPECT_EQ(f.sampledTextures(), (std::vector<const tarnel::RenderTexture *>{f.target->texture.get()}));
    EXPECT_EQ(f.queue.freeCursor, 2u);
}

TEST(PresentQueue, FailedAcquireResizesAtTheNextEntry) {
    PresentFixture &f = makeFixture();
    f.swapChain.failAcquires = 1;
    f.start();
    f.queueEntry(1, ZaphTest::view16(0x100000));
    f.queue.waitForPresentId(1);
    EXPECT_EQ(f.swapChain.presents, 0);
    EXPECT_EQ(f.swapChain.resizes, 0);
    f.queueEntry(2, ZaphTest::view16(0x100000));
    f.queue.waitForPresentId(2);
    f.queue.stop();
    EXPECT_EQ(f.swapChain.resizes, 1);
    EXPECT_EQ(f.swapChain.presents, 1);
    std::lock_guard<std::mutex> lock(f.shared.configMutex);
    EXPECT_EQ(f.shared.swapChainWidth, 640u);
    EXPECT_TRUE(f.shared.swapChainChanged);
}

TEST(PresentQueue, MinimisedWindowPublishesIds) {
    PresentFixture &f = makeFixture();
    f.swapChain.empty = true;
    f.start();
    for (uint64_t id = 1; id <= 3; id++) {
        f.queueEntry(id, ZaphTest::view16(0x100000));
        f.queue.waitForPresentId(id);
    }
    f.queue.stop();
    EXPECT_EQ(f.queue.lastPresentedId(), 3u);
    EXPECT_EQ(f.swapChain.presents, 0);
    EXPECT_EQ(f.overlayCalls, 0);
}

TEST(PresentQueue, RePresentEntryKeepsItsSlot) {
    PresentFixture &f = makeFixture();
    f.start();
    f.queueEntry(1, ZaphTest::view16(0x100000));
    f.queue.waitForPresentId(1);
    f.queue.waitForIdle();
    EXPECT_EQ(f.queue.freeCursor, 1u);
    // The debugger's hold: the last entry is stamped again and shown once more.
    PresentEntry &last = f.queue.entryAt(f.queue.lastWrittenIndex());
    last.presentId = 2;
    last.rePresent = true;
    f.queue.repeatLastPresent();
    f.queue.waitForPresentId(2);
    f.queue.waitForIdle();
    f.queue.stop();
    EXPECT_EQ(f.queue.freeCursor, 1u);
    EXPECT_EQ(f.swapChain.presents, 2);
}

TEST(PresentQueue, InactiveVideoShowsBlackWithTheOverlays) {
    PresentFixture &f = makeFixture();
    f.start();
    VI vi = ZaphTest::view16(0x100000);
    vi.status = 0;
    f.queueEntry(1, vi);
    f.queue.waitForPresentId(1);
    f.queue.stop();
    EXPECT_EQ(f.swapChain.presents, 1);
    EXPECT_EQ(f.overlayCalls, 1);
    EXPECT_TRUE(f.sampledTextures().empty());
}

TEST(PresentQueue, SecondDisplayFrameShowsTheFirstInterpolatedTarget) {
    PresentFixture &f = makeFixture();
    {
        std::lock_guard<std::mutex> lock(f.shared.configMutex);
        f.shared.targetRate = 60;
        f.shared.presentSourceRate = 30;
    }
    f.shared.interpolatedTargets.push_back(
        std::make_unique<RenderTarget>(0x100000, RenderTarget::KindColor, tarnel::RenderMultisampling{}, false));
    RenderTarget &interpolated = *f.shared.interpolatedTargets[0];
    interpolated.resize(&f.setupWorker, 320, 240);
    f.shared.frameSync[0] = {0, 1, 2, false};
    f.start();
    f.queueEntry(1, ZaphTest::view16(0x100000));
    {
        // Both frames are shown once the present thread marks them presented.
        std::unique_lock<std::mutex> lock(f.shared.frameMutex);
        f.shared.frameCondition.wait(lock, [&] { return f.shared.frameSync[0].presented >= 1; });
    }
    f.queue.waitForPresentId(1);
    f.queue.stop();
    EXPECT_EQ(f.swapChain.presents, 2);
    EXPECT_EQ(f.sampledTextures(),
              (std::vector<const tarnel::RenderTexture *>{f.target->texture.get(), interpolated.texture.get()}));
    EXPECT_TRUE(f.shared.presentFramebuffers.find(0x100000)->selectedForPresent);
}

// Where the device can wait for presents, every present is preceded by the swap chain's wait.
TEST(PresentQueue, PresentWaitComesBeforeEachPresent) {
    for (const bool supported : {false, true}) {
        PresentFixture &f = makeFixture();
        f.device.capabilities.presentWait = supported;
        f.start();
        for (uint64_t id = 1; id <= 2; id++) {
            f.queueEntry(id, ZaphTest::view16(0x100000));
            f.queue.waitForPresentId(id);
            f.queue.waitForIdle();
        }
        f.queue.stop();
        EXPECT_EQ(f.swapChain.presents, 2) << supported;
        const std::vector<int> expected = supported ? std::vector<int>{1, 2} : std::vector<int>{0, 0};
        EXPECT_EQ(f.swapChain.waitsBeforePresent, expected);
    }
}

// With display timing the swap chain's refresh rate, capped by the window's, becomes the
// display rate whenever it changes; a rate of 0 (unknown) keeps the one stored. Without it the
// swap chain is never asked.
TEST(PresentQueue, DisplayTimingGivesTheDisplayRate) {
    struct Case {
        bool timing;
        uint32_t swapChainRate;
        uint32_t expected;
    };
    for (const Case c : {Case{true, 144, 60}, Case{true, 50, 50}, Case{true, 0, 75}, Case{false, 50, 75}}) {
        PresentFixture &f = makeFixture();
        f.device.capabilities.displayTiming = c.timing;
        f.swapChain.refreshRate = c.swapChainRate;
        f.shared.refreshRate = 75;
        f.start();
        f.queueEntry(1, ZaphTest::view16(0x100000));
        f.queue.waitForPresentId(1);
        f.queue.waitForIdle();
        {
            std::lock_guard<std::mutex> lock(f.shared.configMutex);
            EXPECT_EQ(f.shared.refreshRate, c.expected) << c.timing << " " << c.swapChainRate;
        }
        f.queue.stop();
    }
}

// The rate follows later changes; a window move measures the window again, capped by the last
// rate the swap chain gave.
TEST(PresentQueue, DisplayRateFollowsTheSwapChainAndWindowMoves) {
    PresentFixture &f = makeFixture();
    f.device.capabilities.displayTiming = true;
    f.swapChain.refreshRate = 144;
    f.windowRate = 240;
    f.start();
    auto presentAndRead = [&](uint64_t id) {
        f.queueEntry(id, ZaphTest::view16(0x100000));
        f.queue.waitForPresentId(id);
        f.queue.waitForIdle();
        std::lock_guard<std::mutex> lock(f.shared.configMutex);
        return f.shared.refreshRate;
    };
    EXPECT_EQ(presentAndRead(1), 144u);
    f.swapChain.refreshRate = 120;
    EXPECT_EQ(presentAndRead(2), 120u);
    // The window moved to a 60 Hz display: its rate caps the swap chain's.
    f.windowRate = 60;
    f.windowMoved = true;
    EXPECT_EQ(presentAndRead(3), 60u);
    f.queue.stop();
}

// Interpolated frames are paced: the second display frame is presented no earlier than one
// target period (1/60 s) after the first.
TEST(PresentQueue, InterpolatedFramesArePacedToTheTargetRate) {
    PresentFixture &f = makeFixture();
    ZaphTest::FakeClock clock;
    clock.tick = 1000;
    f.queue.clock = &clock;
    std::vector<int64_t> times;
    f.swapChain.onPresent = [&] { times.push_back(clock.time); };
    {
        std::lock_guard<std::mutex> lock(f.shared.configMutex);
        f.shared.targetRate = 60;
        f.shared.presentSourceRate = 30;
    }
    f.shared.interpolatedTargets.push_back(
        std::make_unique<RenderTarget>(0x100000, RenderTarget::KindColor, tarnel::RenderMultisampling{}, false));
    f.shared.interpolatedTargets[0]->resize(&f.setupWorker, 320, 240);
    f.shared.frameSync[0] = {0, 1, 2, false};
    f.start();
    f.queueEntry(1, ZaphTest::view16(0x100000));
    f.queue.waitForPresentId(1);
    f.queue.waitForIdle();
    f.queue.stop();
    ASSERT_EQ(times.size(), 2u);
    EXPECT_GE(times[1] - times[0], 1000000000 / 60 - 10000);
    EXPECT_LT(times[1] - times[0], 1000000000 / 60 + 2000000);
}

// A present thread waiting for an interpolated frame that never comes ends at stop.
TEST(PresentQueue, StopEndsAFrameWait) {
    PresentFixture &f = makeFixture();
    {
        std::lock_guard<std::mutex> lock(f.shared.configMutex);
        f.shared.targetRate = 60;
        f.shared.presentSourceRate = 30;
    }
    f.shared.frameSync[0] = {0, 0, 2, false};
    f.start();
    f.queueEntry(1, ZaphTest::view16(0x100000));
    f.queue.waitForPresentId(1);
    f.queue.stop();
    EXPECT_EQ(f.swapChain.presents, 1);
    EXPECT_FALSE(f.queue.thread.joinable());
}

TEST(PresentQueue, ThreadIsNamed) {
    PresentFixture &f = makeFixture();
    f.start();
    f.queueEntry(1, ZaphTest::view16(0x100000));
    f.queue.waitForPresentId(1);
    bool found = false;
    if (DIR *dir = opendir("/proc/self/task")) {
        while (dirent *e = readdir(dir)) {
            std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            found = found || name == "Zaph Present";
        }
        closedir(dir);
    }
    f.queue.stop();
    EXPECT_TRUE(found);
}

// The Gfx side writes entries as fast as the ring allows while the present thread shows them;
// every id is published in order and the writer never overtakes the slot being shown.
TEST(PresentQueue, ManyEntriesFromAnotherThread) {
    PresentFixture &f = makeFixture();
    f.start();
    std::thread writer([&] {
        for (uint64_t id = 1; id <= 1000; id++) {
            f.queueEntry(id, ZaphTest::view16(0x100000));
        }
    });
    writer.join();
    f.queue.waitForPresentId(1000);
    f.queue.stop();
    EXPECT_EQ(f.queue.lastPresentedId(), 1000u);
    EXPECT_GE(f.swapChain.presents, 1);
    EXPECT_EQ(f.workloadWaits.size() >= static_cast<size_t>(f.swapChain.presents.load()), true);
}

} // namespace
} // namespace Zaph
