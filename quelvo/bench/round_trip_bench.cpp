// A message round trip between two guest threads next to a bare ping-pong between two host
// threads on the same kind of semaphore. The two run alternately for a few rounds, and the
// guest's cost is reported as the ratio of the fastest guest round to the fastest bare one, so a
// burst of load on a shared machine during one round does not decide the figure (run both). The
// program runs the rounds on every core it may use, then once more in a child process pinned to
// two cores, and ends with one line per core count. Each round also reports how often a thread of
// the process slept in the kernel per round trip: a waiter whose spin ran out before the hand-over
// reached it, which makes a round slower without the code having changed.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "concurrentqueue/blockingconcurrentqueue.h"
#include "libzovi/src/base/code_registry.h"
#include "libzovi/src/base/guest_memory.h"
#include "quelvo/src/events.h"
#include "quelvo/src/threads.h"

namespace {

constexpr int kRoundTripsPerIteration = 1000;
constexpr int kRounds = 3;
// The most a guest round trip may cost, as a multiple of the bare one.
constexpr double kRatioLimit = 1.5;
// The fastest round of each so far, in nanoseconds per round trip (0 before the first).
std::atomic<double> bare_ns_per_round_trip{0.0};
std::atomic<double> guest_ns_per_round_trip{0.0};

// Voluntary context switches of the whole process so far.
long process_sleeps() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw;
}

void keep_fastest(std::atomic<double>& fastest, double ns) {
    const double before = fastest.load();
    if (before == 0.0 || ns < before) fastest = ns;
}

void BM_BareSemaphorePingPong(benchmark::State& state) {
    moodycamel::LightweightSemaphore ping{0, 10000}, pong{0, 10000};
    std::atomic<bool> stop{false};
    std::thread partner([&] {
        for (;;) {
            ping.wait();
            if (stop.load(std::memory_order_relaxed)) return;
            pong.signal();
        }
    });
    const long sleeps_before = process_sleeps();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (int i = 0; i < kRoundTripsPerIteration; ++i) {
            ping.signal();
            pong.wait();
        }
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    stop = true;
    ping.signal();
    partner.join();
    const double round_trips = static_cast<double>(state.iterations()) * kRoundTripsPerIteration;
    state.counters["sleeps_per_round_trip"] = static_cast<double>(process_sleeps() - sleeps_before) / round_trips;
    keep_fastest(bare_ns_per_round_trip, std::chrono::duration<double, std::nano>(elapsed).count() / round_trips);
    state.SetItemsProcessed(static_cast<std::int64_t>(round_trips));
}

// The guest side: thread A (priority 10) sends to B's queue and waits on its own; B (priority 11)
// answers. Each round trip is two hand-overs of the CPU. The benchmark thread, a host thread,
// asks for a batch through the external queue and the idle loop.
constexpr std::uint32_t kThreadIdle = 0x80100000, kThreadA = 0x80100040, kThreadB = 0x80100080;
constexpr std::uint32_t kControl = 0x80200000, kQueueA = 0x80200020, kQueueB = 0x80200040;
constexpr std::uint32_t kDest = 0x80380000;

std::uint8_t* rdram = nullptr;
moodycamel::LightweightSemaphore* batch_done = nullptr;

void thread_a(std::uint8_t* mem, GuestContext*) {
    for (;;) {
        quelvo::recv_message(mem, kControl, kDest, quelvo::kMesgBlock);
        const std::uint32_t n = guest::read_u32_at(mem, kDest - 0x80000000u);
        for (std::uint32_t i = 0; i < n; ++i) {
            quelvo::send_message(mem, kQueueB, i, quelvo::kMesgBlock);
            quelvo::recv_message(mem, kQueueA, kDest, quelvo::kMesgBlock);
        }
        batch_done->signal();
    }
}

void thread_b(std::uint8_t* mem, GuestContext*) {
    for (;;) {
        quelvo::recv_message(mem, kQueueB, kDest, quelvo::kMesgBlock);
        quelvo::send_message(mem, kQueueA, guest::read_u32_at(mem, kDest - 0x80000000u), quelvo::kMesgBlock);
    }
}

void idle(std::uint8_t* mem, GuestContext* ctx) {
    quelvo::create_message_queue(mem, kControl, 0x80300000, 4);
    quelvo::create_message_queue(mem, kQueueA, 0x80300040, 1);
    quelvo::create_message_queue(mem, kQueueB, 0x80300080, 1);
    quelvo::create_thread(mem, kThreadA, 2, 0x80010010, 0, 0x80500000, 10);
    quelvo::create_thread(mem, kThreadB, 3, 0x80010020, 0, 0x80510000, 11);
    quelvo::start_thread(mem, kThreadB);
    quelvo::start_thread(mem, kThreadA);
    guest_idle_loop(mem, ctx);
}

void boot_guest_threads() {
    auto* memory = new GuestMemory();  // guest threads stay blocked until the process ends
    if (!memory->allocate()) std::abort();
    rdram = memory->rdram();
    batch_done = new moodycamel::LightweightSemaphore(0, 10000);
    zovi::register_guest_function(0x80010000, idle);
    zovi::register_guest_function(0x80010010, thread_a);
    zovi::register_guest_function(0x80010020, thread_b);
    std::thread game_start([] {
        quelvo::set_main_thread();
        quelvo::create_thread(rdram, kThreadIdle, 1, 0x80010000, 0, 0x80520000, 0);
        quelvo::start_thread(rdram, kThreadIdle);
    });
    game_start.join();
}

void BM_GuestThreadRoundTrip(benchmark::State& state) {
    static const bool booted = (boot_guest_threads(), true);
    (void)booted;
    const long sleeps_before = process_sleeps();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        quelvo::send_message(rdram, kControl, kRoundTripsPerIteration, 0);
        batch_done->wait();
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const double round_trips = static_cast<double>(state.iterations()) * kRoundTripsPerIteration;
    state.counters["sleeps_per_round_trip"] = static_cast<double>(process_sleeps() - sleeps_before) / round_trips;
    const double ns = std::chrono::duration<double, std::nano>(elapsed).count() / round_trips;
    state.SetItemsProcessed(static_cast<std::int64_t>(round_trips));
    state.counters["ns_per_round_trip"] = ns;
    if (bare_ns_per_round_trip > 0) state.counters["ratio_to_bare"] = ns / bare_ns_per_round_trip;
    keep_fastest(guest_ns_per_round_trip, ns);
}

void register_rounds() {
    for (int round = 1; round <= kRounds; ++round) {
        const std::string suffix = "/round:" + std::to_string(round);
        benchmark::RegisterBenchmark(("BM_BareSemaphorePingPong" + suffix).c_str(), BM_BareSemaphorePingPong)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("BM_GuestThreadRoundTrip" + suffix).c_str(), BM_GuestThreadRoundTrip)
            ->UseRealTime();
    }
}

constexpr const char* kPinnedVariable = "ZOVI_ROUND_TRIP_PINNED";

// Keeps the first two of the cores this process may use; false when it may use two or fewer.
bool pin_to_two_cores() {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0 || CPU_COUNT(&allowed) <= 2) return false;
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < 2; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &two);
            ++kept;
        }
    }
    return sched_setaffinity(0, sizeof(two), &two) == 0;
}

int usable_cores() {
    cpu_set_t allowed;
    return sched_getaffinity(0, sizeof(allowed), &allowed) == 0 ? CPU_COUNT(&allowed) : 0;
}

// Runs this program again, pinned to two cores, with the same arguments; its output follows ours.
int run_pinned_child(char** argv) {
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) environment.emplace_back(*e);
    environment.push_back(std::string(kPinnedVariable) + "=1");
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::fflush(stdout);
    pid_t child = 0;
    if (posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv, envp.data()) != 0) {
        std::fprintf(stderr, "round trip: cannot start the two-core run\n");
        return 1;
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const bool pinned_run = std::getenv(kPinnedVariable) != nullptr;
    if (pinned_run && !pin_to_two_cores()) return 0;  // two cores or fewer: the first run was it
    std::vector<std::string> arguments(argv, argv + argc);
    register_rounds();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (guest_ns_per_round_trip > 0 && bare_ns_per_round_trip > 0) {
        const double ratio = guest_ns_per_round_trip / bare_ns_per_round_trip;
        std::printf("guest round trip on %d cores: %.2f times the bare semaphore ping-pong (fastest of %d rounds each), "
                    "%.2f of the %.1f limit\n",
                    usable_cores(), ratio, kRounds, ratio / kRatioLimit, kRatioLimit);
        std::fflush(stdout);
    }
    if (pinned_run) return 0;
    // benchmark::Initialize took its own flags out of argv; the child gets them all again.
    std::vector<char*> child_argv;
    for (std::string& a : arguments) child_argv.push_back(a.data());
    child_argv.push_back(nullptr);
    return run_pinned_child(child_argv.data());
}
