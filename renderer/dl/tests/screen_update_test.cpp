#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "renderer/dl/tests/edit_ports.h"
#include "fake_present.h"
#include "harness.h"
#include "vi_views.h"
#include "renderer/core/tests/fake_clock.h"
#include "renderer/dl/state.h"

namespace Zaph {
namespace {

using ZaphTest::FakePresent;
using ZaphTest::Harness;

struct ScreenFixture {
    Harness h{0x800000};
    FakePresent present;
    State &s = *h.state;
    ScreenFixture() {
        ZaphTest::editPorts(s, [&](StatePorts &ports) { ports.present = &present; });
    }
};

TEST(ScreenUpdate, SameVITwiceQueuesOnePresent) {
    ScreenFixture f;
    const VI vi = ZaphTest::view16(0x100000);
    f.s.updateScreen(vi, false);
    f.s.updateScreen(vi, false);
    EXPECT_EQ(f.present.advances, 1u);
    EXPECT_EQ(f.s.sameFrameCount, 1u);
    const PresentEntry &entry = f.present.entries[0];
    EXPECT_EQ(entry.presentId, 1u);
    EXPECT_FALSE(entry.rePresent);
    EXPECT_FALSE(entry.vi.differs(vi));
    EXPECT_EQ(entry.ramBytes.size(), 320u * 240 * 2);
    // The next VI change turns the count into a rate sample: two VI periods per frame.
    VI next = vi;
    next.origin += 0x40000;
    f.s.updateScreen(next, false);
    EXPECT_EQ(f.present.advances, 2u);
    EXPECT_EQ(f.s.viHistory.rateSamples[f.s.viHistory.rateIndex], 2u);
}

TEST(ScreenUpdate, ChangedImageBytesQueueAPresentAndARateSample) {
    ScreenFixture f;
    const VI vi = ZaphTest::view16(0x100000);
    f.s.updateScreen(vi, false);
    f.s.updateScreen(vi, false);
    f.s.rdram.setWord(0x100000 + 100, 0x12345678);
    f.s.updateScreen(vi, false);
    EXPECT_EQ(f.present.advances, 2u);
    EXPECT_EQ(f.s.sameFrameCount, 0u);
    EXPECT_EQ(f.s.viHistory.rateSamples[f.s.viHistory.rateIndex], 2u);
}

TEST(ScreenUpdate, EarlyPresentOnlyUpdatesTheHistory) {
    ScreenFixture f;
    f.s.settings.presentationMode = 2;
    const VI vi = ZaphTest::view16(0x100000);
    f.s.updateScreen(vi, false);
    EXPECT_EQ(f.present.advances, 0u);
    EXPECT_FALSE(f.s.viHistory.current().vi.differs(vi));
    EXPECT_EQ(f.s.viHistory.current().width, 320u);
    // The flush's own call presents.
    f.s.updateScreen(vi, true);
    EXPECT_EQ(f.present.advances, 1u);
}

TEST(ScreenUpdate, ImageCopyStopsAtEightMebibytes) {
    ScreenFixture f;
    VI vi;
    vi.status = 3;
    vi.width = 640;
    vi.origin = 0x7F0000 + 640 * 4;
    vi.hStart = 0x006C02EC;
    vi.vStart = 478;
    vi.xScale = 0x400;
    vi.yScale = 0x800;
    ASSERT_EQ(vi.viewRectangle()[0], 640u);
    ASSERT_EQ(vi.viewRectangle()[1], 480u);
    ASSERT_EQ(vi.fbAddress(), 0x7F0000u);
    f.s.updateScreen(vi, false);
    EXPECT_EQ(f.present.entries[0].ramBytes.size(), 0x10000u);
    // At or past the end nothing is copied, and nothing is read outside RDRAM.
    vi.origin = 0x900000;
    f.s.updateScreen(vi, false);
    EXPECT_TRUE(f.present.entries[1].ramBytes.empty());
    EXPECT_EQ(f.present.advances, 2u);
}

TEST(ScreenUpdate, SmallRAMImageIsCutAtItsEnd) {
    Harness h(0x110000);
    FakePresent present;
    ZaphTest::editPorts(*h.state, [&](StatePorts &ports) { ports.present = &present; });
    h.state->updateScreen(ZaphTest::view16(0x100000), false);
    EXPECT_EQ(present.entries[0].ramBytes.size(), 0x10000u);
}

TEST(ScreenUpdate, CPUWriteIntoTheShownFramebufferQueuesWriteChanges) {
    ScreenFixture f;
    const VI vi = ZaphTest::view16(0x100000);
    Framebuffer &fb = f.s.framebufferManager.get(0x100000, 2, 320, 240);
    fb.ramBytes = 320 * 240 * 2;
    fb.ramHash = hashRAM(f.s.rdram, fb.address, fb.ramBytes);
    int checks = 0;
    // The present side draws the writes and leaves the operations for them in the entry being
    // filled.
    ZaphTest::editPorts(f.s, [&](StatePorts &ports) {
        ports.drawCPUWrites = [&](FramebufferManager &framebuffers, const RDRAM &rdram, Framebuffer &changed,
                                  std::vector<FramebufferOperation> &operations) {
            checks++;
            EXPECT_EQ(&framebuffers, &f.s.framebufferManager);
            EXPECT_EQ(rdram.base(), f.s.rdram.base());
            EXPECT_EQ(&changed, &fb);
            EXPECT_EQ(&operations, &f.present.entries[f.present.writeCursor].framebufferOperations);
            operations.push_back(FramebufferOperation::makeWriteChanges(changed.address, 7));
        };
    });
    f.s.updateScreen(vi, false);
    EXPECT_EQ(checks, 0);
    f.s.updateScreen(vi, false);
    EXPECT_EQ(f.present.advances, 1u);

    f.s.rdram.setWord(0x100000 + 64, 0xFFFFFFFF);
    // The image bytes changed too; keep the image hash as it is now so only the framebuffer counts.
    f.s.updateScreen(vi, false);
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(f.present.advances, 2u);
    const PresentEntry &entry = f.present.entries[1];
    ASSERT_EQ(entry.framebufferOperations.size(), 1u);
    EXPECT_EQ(entry.framebufferOperations[0].type, FramebufferOperation::Type::WriteChanges);
    EXPECT_EQ(entry.framebufferOperations[0].writeChanges.id, 7u);
    EXPECT_EQ(fb.ramHash, hashRAM(f.s.rdram, fb.address, fb.ramBytes));
    // Checked once: the stored hash now matches.
    f.s.updateScreen(vi, false);
    EXPECT_EQ(checks, 1);

    // A framebuffer of another pixel size is not compared.
    fb.siz = 3;
    f.s.rdram.setWord(0x100000 + 64, 0x0);
    f.s.updateScreen(vi, false);
    EXPECT_EQ(checks, 1);
}

TEST(ScreenUpdate, CheckWithoutWriteChangesQueuesNothing) {
    ScreenFixture f;
    const VI vi = ZaphTest::view16(0x100000);
    f.s.updateScreen(vi, false);
    Framebuffer &fb = f.s.framebufferManager.get(0x100000, 2, 320, 240);
    fb.ramBytes = 0x7FFFFFFF; // a RAM size running far past the image is read clipped
    fb.ramHash = 1;
    ZaphTest::editPorts(f.s, [&](StatePorts &ports) {
        ports.drawCPUWrites = [](FramebufferManager &, const RDRAM &, Framebuffer &, std::vector<FramebufferOperation> &) {};
    });
    f.s.updateScreen(vi, false);
    EXPECT_EQ(f.present.advances, 1u);
    EXPECT_TRUE(f.present.entries[1].framebufferOperations.empty());
}

TEST(ScreenUpdate, PausedHoldSequence) {
    ScreenFixture f;
    std::vector<std::string> log;
    f.present.log = &log;
    const VI vi = ZaphTest::view16(0x100000);
    f.s.updateScreen(vi, false);
    Workload slot;
    f.s.workloadId = 5;
    f.s.settings.developerMode = true;
    ZaphTest::editPorts(f.s, [&](StatePorts &ports) { ports.flush.drawInspector = [&](State &) { log.push_back("drawInspector"); }; });
    ZaphTest::editPorts(f.s, [&](StatePorts &ports) {
        ports.workloadHold.waitForWorkloadId = [&](uint64_t id) { log.push_back("waitForWorkloadId " + std::to_string(id)); };
        ports.workloadHold.waitForIdle = [&] { log.push_back("workload.waitForIdle"); };
        ports.workloadHold.lastWrittenSlot = [&] {
            log.push_back("lastWrittenSlot");
            return &slot;
        };
        ports.workloadHold.repeatLastWorkload = [&] { log.push_back("repeatLastWorkload"); };
    });
    f.s.debuggerPaused = true;
    f.s.debugFramebufferAddress = 0x200000;
    f.s.debugFramebufferSelection = 0;
    log.clear();
    f.s.updateScreen(vi, false);
    const std::vector<std::string> expected = {
        "drawInspector",    "waitForWorkloadId 5", "waitForPresentId 1", "workload.waitForIdle",
        "present.waitForIdle", "lastWrittenSlot",  "repeatLastWorkload", "repeatLastPresent"};
    EXPECT_EQ(log, expected);
    EXPECT_TRUE(slot.held);
    EXPECT_EQ(slot.workloadId, 6u);
    const PresentEntry &entry = f.present.entries[0];
    EXPECT_TRUE(entry.rePresent);
    EXPECT_EQ(entry.presentId, 2u);
    EXPECT_EQ(entry.workloadId, 6u);
    EXPECT_EQ(entry.debugFramebufferAddress, 0x200000u);
    EXPECT_TRUE(entry.debugFramebufferEnabled);

    // A call from the flush is handled as if not paused.
    log.clear();
    f.s.updateScreen(vi, true);
    EXPECT_EQ(log, (std::vector<std::string>{"advance"}));
}

// "Update Screen (VI Changed)" samples the time between VI changes; "Update Screen (CPU)" adds up
// the screen updates' work until the next flush turns it into one sample.
TEST(ScreenUpdate, TimersSampleVIChangesAndTheWorkUntilTheFlush) {
    ScreenFixture f;
    ZaphTest::FakeClock viClock, workClock;
    workClock.tick = 250000; // each reading a quarter of a millisecond later
    f.s.viChangedTimer = ProfilingTimer(120, viClock);
    f.s.updateScreenTimer = ProfilingTimer(120, workClock);
    const VI vi = ZaphTest::view16(0x100000);
    VI next = vi;
    next.origin += 0x40000;
    f.s.updateScreen(vi, false);
    viClock.time += 16666667;
    f.s.updateScreen(vi, false);
    viClock.time += 16666667;
    f.s.updateScreen(next, false);
    // The first change starts the interval; the second closes it after two VI periods.
    ASSERT_EQ(f.s.viChangedTimer.index(), 2u);
    EXPECT_NEAR(f.s.viChangedTimer.data()[1], 33.333, 0.001);
    // Three calls of a quarter of a millisecond each, nothing logged before the flush.
    EXPECT_EQ(f.s.updateScreenTimer.index(), 0u);
    EXPECT_DOUBLE_EQ(f.s.updateScreenTimer.accumulatedMilliseconds(), 0.75);
    // An early-present call returns before the work and adds nothing.
    f.s.settings.presentationMode = 2;
    f.s.updateScreen(vi, false);
    EXPECT_DOUBLE_EQ(f.s.updateScreenTimer.accumulatedMilliseconds(), 0.75);
    EXPECT_EQ(f.s.viChangedTimer.index(), 3u);
    f.s.settings.presentationMode = 1;

    ZaphTest::List l;
    l.setColorImage(0, 2, 320, 0x100000).fullSync().ex2EndDisplayList();
    f.h.useFamily(GBIUCode::F3DEX2);
    f.h.run(l);
    ASSERT_EQ(f.s.updateScreenTimer.index(), 1u);
    EXPECT_DOUBLE_EQ(f.s.updateScreenTimer.data()[0], 0.75);
    EXPECT_DOUBLE_EQ(f.s.updateScreenTimer.accumulatedMilliseconds(), 0.0);
}

TEST(ScreenUpdate, InactiveVideoKeepsTheHistory) {
    ScreenFixture f;
    VI vi = ZaphTest::view16(0x100000);
    vi.status = 0;
    f.s.updateScreen(vi, false);
    // The VI changed from the zero snapshot, so a (black) present is queued, but no history entry.
    EXPECT_EQ(f.present.advances, 1u);
    EXPECT_TRUE(f.present.entries[0].ramBytes.empty());
    EXPECT_EQ(f.s.viHistory.entryIndex, 0);
}

} // namespace
} // namespace Zaph
