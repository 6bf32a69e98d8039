// Test support: guest memory, translated-style guest functions, an instrumented CPU token that
// catches two guest threads running at once, and a log that the scenario prints for the parent.
#pragma once


#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "concurrentqueue/blockingconcurrentqueue.h"
#include "platform/thread.h"
#include "libzovi/src/base/code_registry.h"
#include "libzovi/src/base/guest_memory.h"

namespace quelvo::testing {

struct Scenario {
    GuestMemory memory;
    std::uint8_t* rdram = nullptr;

    std::mutex log_mutex;
    std::vector<std::string> log;

    // Guest code holds the token whenever it runs; taking it while held means two guest threads
    // were running at the same moment.
    std::atomic<int> holders{0};
    std::atomic<bool> overlap{false};

    moodycamel::LightweightSemaphore done{0, 10000};
    moodycamel::LightweightSemaphore step{0, 10000};

    Scenario() {
        if (!memory.allocate()) std::abort();
        rdram = memory.rdram();
    }

    void note(const std::string& line) {
        std::lock_guard lock(log_mutex);
        log.push_back(line);
    }

    void take_cpu() {
        if (holders.fetch_add(1) != 0) overlap = true;
        // Widen the window in which a second runner would be seen.
        for (int i = 0; i < 50; ++i) sched_yield();
    }
    void give_cpu() { holders.fetch_sub(1); }

    // A console-OS call made by guest code: the token is given up while the call may hand the CPU over.
    template <typename F>
    auto os(F&& call) {
        give_cpu();
        if constexpr (std::is_void_v<decltype(call())>) {
            call();
            take_cpu();
        } else {
            auto result = call();
            take_cpu();
            return result;
        }
    }

    // Waits for the scenario to finish, then prints its log on standard output for the parent.
    void finish(int timeout_seconds = 60) {
        if (!done.wait(std::int64_t{timeout_seconds} * 1000000)) {
            std::printf("TIMEOUT\n");
        }
        std::lock_guard lock(log_mutex);
        for (const std::string& line : log) std::printf("%s\n", line.c_str());
        if (overlap) std::printf("OVERLAP\n");
        std::fflush(stdout);
    }
};

// Holds the token for the lifetime of a guest function's body.
struct GuestBody {
    Scenario& s;
    explicit GuestBody(Scenario& scenario) : s(scenario) { s.take_cpu(); }
    ~GuestBody() { s.give_cpu(); }
};

inline std::string current_thread_name() {
    return platform::current_thread_name();
}

inline std::string hex(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof(buf), "%X", v);
    return buf;
}

}  // namespace quelvo::testing
