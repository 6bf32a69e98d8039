/*
 * Drives a WorkloadQueue with a real workload thread and checks how the writer, the barrier slot,
 * the idle thread and the waits behave together. A test publishes slots through the fixture, and
 * the queue's callback stops in the gate until the test lets it through, so the test decides how
 * far rendering has got. The gate also records the order in which slots were processed. Callbacks
 * must be in place at setup, and a test must open the gate once for each workload it expects to
 * finish.
 */
#include "renderer/pipeline/workload_queue.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace Zaph {
namespace {

// Lets the test hold the workload thread inside one workload.
struct Gate {
    std::mutex mutex;
    std::condition_variable condition;
    // A running total that is never reset, so permits can be granted before the workload arrives.
    uint32_t opened = 0;   // workloads allowed through
    uint32_t entered = 0;  // workloads that reached the gate
    std::vector<uint32_t> processedSlots;

    // Each arrival takes the next number and waits for the total of permits to reach it: the third
    // workload passes once opened is 3. The wait releases the mutex, which lets open() and
    // waitEntered() proceed meanwhile.
    void pass(uint32_t slot) {
        std::unique_lock<std::mutex> lock(mutex);
        entered++;
        // Wakes waitEntered(), which shares this condition with the wait below; hence notify_all
        // throughout.
        condition.notify_all();
        condition.wait(lock, [&] { return opened >= entered; });
        processedSlots.push_back(slot);
    }
    void open(uint32_t count = 1) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            opened += count;
        }
        condition.notify_all();
    }
    void waitEntered(uint32_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        condition.wait(lock, [&] { return entered >= count; });
    }
    std::vector<uint32_t> slots() {
        std::lock_guard<std::mutex> lock(mutex);
        return processedSlots;
    }
};

struct QueueFixture : ::testing::Test {
    WorkloadQueue queue;
    Gate gate;
    uint64_t nextId = 0;

    WorkloadQueue::External external() {
        WorkloadQueue::External e;
        e.processWorkload = [this](WorkloadQueue &q, Workload &w) {
            uint32_t index = 0;
            // Recovers the slot number by address. The loop has no bound, so the workload must be
            // one of the queue's own slots.
            while (&q.slot(index) != &w) {
                index++;
            }
            gate.pass(index);
        };
        return e;
    }
    // Fills the slot at the write cursor as the flush does and hands it over.
    void publish() {
        Workload &w = queue.writeSlot();
        w.workloadId = ++nextId;
        w.held = 0;
        queue.advanceWriteCursor();
    }
};

TEST_F(QueueFixture, WriterNeverEntersTheBarrierSlot) {
    queue.setup(external());
    EXPECT_EQ(queue.barrierIndex(), 3u);
    publish();                 // slot 0 goes to the workload thread
    gate.waitEntered(1);       // which is now rendering slot 0 (barrier 3)
    publish();                 // slot 1 published
    EXPECT_EQ(queue.writeIndex(), 2u);
    std::atomic<bool> advanced{false};
    std::thread writer([&] {
        publish();  // slot 2 would move the cursor onto slot 3, the barrier
        advanced = true;
    });
    // Gives the writer time to run into the barrier; otherwise the checks below could pass merely
    // because it had not started.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(advanced.load());
    EXPECT_EQ(queue.writeIndex(), 2u);
    gate.open();  // slot 0 finishes: the barrier moves to 0
    writer.join();
    EXPECT_TRUE(advanced.load());
    EXPECT_EQ(queue.writeIndex(), 3u);
    // With the earlier permit this makes three, enough for slots 1 and 2 as well. The barrier
    // follows the last finished slot and ends at 2.
    gate.open(2);
    queue.waitForWorkloadId(3);
    queue.waitForIdle();  // the id is published before the barrier moves
    EXPECT_EQ(queue.processedId(), 3u);
    EXPECT_EQ(gate.slots(), (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(queue.barrierIndex(), 2u);
}

// Every reading advances 10 ms; after 7 s of readings the gate opens.
class StallClock : public Timer::Clock {
public:
    explicit StallClock(Gate &gate) : gate(gate) {}
    // Returns the time before the step, so the first reading equals start. The gate opens at the
    // reading of 8,000,000,000 ns, 7 s after start, which is past the 6 s report but short of one
    // at 8 s.
    int64_t now() override {
        const int64_t reading = time;
        // Time stands still once the gate is open, so no further report comes due.
        if (!opened) {
            time += 10'000'000;
        }
        if (reading >= start + 7'000'000'000 && !opened) {
            opened = true;
            gate.open();
        }
        return reading;
    }
    void sleepFor(int64_t nanoseconds) override { time += nanoseconds; }
    Gate &gate;
    int64_t start = 1'000'000'000;
    int64_t time = 1'000'000'000;
    bool opened = false;
};

TEST_F(QueueFixture, BlockedWriterReportsEveryTwoSeconds) {
    StallClock clock(gate);
    WorkloadQueue::External e = external();
    e.clock = &clock;
    queue.setup(e);
    publish();
    gate.waitEntered(1);
    publish();
    testing::internal::CaptureStderr();
    publish();  // blocks for 7 s of the clock's time
    const std::string text = testing::internal::GetCapturedStderr();
    EXPECT_EQ(text,
              "[zaph] workload barrier stall write=2 next=3 barrier=3 elapsed_ms=2000\n"
              "[zaph] workload barrier stall write=2 next=3 barrier=3 elapsed_ms=4000\n"
              "[zaph] workload barrier stall write=2 next=3 barrier=3 elapsed_ms=6000\n");
    // The clock already granted slot 0 its permit; these two cover slots 1 and 2.
    gate.open(2);
    queue.waitForWorkloadId(3);
}

TEST_F(QueueFixture, RepeatAtCursorZeroReadsSlotThree) {
    EXPECT_EQ(queue.lastWrittenIndex(), 3u);
    queue.setup(external());
    // More permits than the test needs, so no workload waits in the gate.
    gate.open(100);
    for (int i = 0; i < 4; i++) {
        publish();
    }
    EXPECT_EQ(queue.writeIndex(), 0u);
    queue.waitForWorkloadId(4);
    queue.waitForIdle();
    EXPECT_EQ(queue.lastWrittenIndex(), 3u);
    // The queue is idle here, so the slot can be changed without racing the workload thread. The
    // new id 5 gives the repeat something to wait for.
    queue.slot(3).held = 1;
    queue.slot(3).workloadId = ++nextId;
    const uint32_t barrier = queue.barrierIndex();
    queue.repeatLastWorkload();
    queue.waitForWorkloadId(5);
    queue.waitForIdle();
    EXPECT_EQ(gate.slots(), (std::vector<uint32_t>{0, 1, 2, 3, 3}));
    // A held slot was counted when first processed: the barrier stays.
    EXPECT_EQ(queue.barrierIndex(), barrier);
}

TEST_F(QueueFixture, WaitForWorkloadIdReturnsAfterStop) {
    queue.setup(external());
    // No workload is ever published, so only stop() can release this wait.
    std::thread waiter([&] { queue.waitForWorkloadId(1000); });
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    queue.stop();
    waiter.join();
    // Covers a wait that begins after the stop, as opposed to one already in progress.
    queue.waitForWorkloadId(2000);  // at once
    EXPECT_FALSE(queue.isRunning());
}

TEST_F(QueueFixture, IdleThreadDispatchesOnlyWhenOn) {
    std::atomic<int> dispatches{0};
    WorkloadQueue::External e = external();
    e.idleDispatch = [&] { dispatches++; };
    e.takeConfigurationChange = [](bool &idle) {
        idle = true;
        return true;
    };
    queue.setup(e);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(dispatches.load(), 0);
    // The configuration change seen after a workload switches the idle work on.
    gate.open();
    publish();
    queue.waitForWorkloadId(1);
    queue.waitForIdle();
    for (int i = 0; i < 1000 && dispatches.load() == 0; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_GT(dispatches.load(), 0);
    queue.setIdleActive(false);
    // Lets a dispatch already under way finish before the count is sampled.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const int settled = dispatches.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(dispatches.load(), settled);
}

// Reads the name of each thread in this process from Linux's procfs, where every entry under task
// is a thread id. Returns an empty set if the directory can't be opened; equal names collapse into
// one.
std::set<std::string> threadNames() {
    std::set<std::string> names;
    if (DIR *dir = opendir("/proc/self/task")) {
        while (dirent *entry = readdir(dir)) {
            if (entry->d_name[0] == '.') {
                continue;
            }
            std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            names.insert(name);
        }
        closedir(dir);
    }
    return names;
}

TEST_F(QueueFixture, ThreadsAreNamed) {
    queue.setup(external());
    std::set<std::string> names;
    // A thread may not have set its name when setup returns, so this polls for up to 1000 rounds.
    // The last snapshot is kept for the checks below.
    for (int i = 0; i < 1000; i++) {
        names = threadNames();
        if (names.count("Zaph Workload") != 0 && names.count("Zaph Idle") != 0) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(names.count("Zaph Workload"), 1u);
    EXPECT_EQ(names.count("Zaph Idle"), 1u);
}

} // namespace
} // namespace Zaph
