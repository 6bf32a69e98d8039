/*
 * Tests the thread and timer helpers: mapping priority levels, naming a thread, and measuring
 * elapsed time through a replaceable clock. Thread names are checked from outside, by reading what
 * the Linux kernel lists under /proc for this process.
 */
#include "renderer/framebuffers/thread_utilities.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <thread>

#include <dirent.h>

#include "renderer/core/utf8_to_utf16.h"

namespace Zaph {
namespace {

TEST(ThreadUtilities, PriorityLevels) {
    using P = platform::ThreadPriority;
    // Levels 0 to 5 rise from Idle to Highest, and values outside that range, negative ones
    // included, fall back to Normal.
    const std::pair<int32_t, P> cases[] = {
        {0, P::Idle},   {1, P::Lowest},  {2, P::BelowNormal}, {3, P::Normal},
        {4, P::AboveNormal}, {5, P::Highest}, {6, P::Normal}, {100, P::Normal}, {-1, P::Normal},
    };
    for (const auto &[level, priority] : cases) {
        EXPECT_EQ(Thread::priorityForLevel(level), priority) << level;
    }
}

class FixedClock : public Timer::Clock {
public:
    int64_t value = 0;
    int64_t now() override { return value; }
    void sleepFor(int64_t) override {}
};

// Clock values are nanoseconds, and the division rounds towards zero: 999 ns gives 0, and a start
// 1999 ns in the future gives -1 rather than -2.
TEST(ThreadUtilities, ElapsedMicrosecondsTruncates) {
    FixedClock clock;
    clock.value = 5'000'000;
    EXPECT_EQ(Timer::elapsedMicroseconds(clock.value - 999, clock), 0);
    EXPECT_EQ(Timer::elapsedMicroseconds(clock.value - 1'000'000, clock), 1000);
    EXPECT_EQ(Timer::elapsedMicroseconds(clock.value + 1999, clock), -1);
    const int64_t then = Timer::current();
    EXPECT_GE(Timer::elapsedMicroseconds(then), 0);
}

// Returns a set, so threads that share a name count once. It is empty if the directory cannot be
// opened.
std::set<std::string> threadNames() {
    std::set<std::string> names;
    DIR *dir = opendir("/proc/self/task");
    if (dir == nullptr) {
        return names;
    }
    while (dirent *e = readdir(dir)) {
        if (e->d_name[0] == '.') {
            continue;
        }
        std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        std::getline(in, name);
        names.insert(name);
    }
    closedir(dir);
    return names;
}

TEST(ThreadUtilities, NamesTheCallingThread) {
    std::mutex m;
    std::condition_variable cv;
    bool named = false, done = false;
    // The kernel entry vanishes with the thread, so the thread reports that it is named and then
    // stays blocked until the names have been read. Both flags change under the mutex and are
    // tested as wait predicates, so a notification sent early is not lost.
    std::thread t([&] {
        Thread::setCurrentThreadName("Zaph Workload");
        Thread::setCurrentThreadPriority(2);
        std::unique_lock<std::mutex> lock(m);
        named = true;
        cv.notify_all();
        cv.wait(lock, [&] { return done; });
    });
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return named; });
    }
    EXPECT_EQ(threadNames().count("Zaph Workload"), 1u);
    {
        std::lock_guard<std::mutex> lock(m);
        done = true;
    }
    cv.notify_all();
    t.join();
}

TEST(ThreadUtilities, InvalidUtf8NameThrows) {
    // 0xC3 opens a two-byte UTF-8 sequence that the string never completes. A separate thread
    // makes the call, so the test runner's own name is not at stake.
    std::thread t([] {
        EXPECT_THROW(Thread::setCurrentThreadName("bad \xC3"), win32::Utf8ConversionException);
    });
    t.join();
}

} // namespace
} // namespace Zaph
