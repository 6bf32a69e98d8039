// A message round trip between two guest threads next to a bare ping-pong between two host
// threads on the same kind of semaphore. The guest benchmark reports its cost as a ratio to the
// bare one measured in the same run (run both: the bare one is registered first).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "concurrentqueue/blockingconcurrentqueue.h"
#include "libzovi/src/base/code_registry.h"
#include "libzovi/src/base/guest_memory.h"
#include "quelvo/src/events.h"
#include "quelvo/src/threads.h"

namespace {

constexpr int kRoundTripsPerIteration = 1000;
std::atomic<double> bare_ns_per_round_trip{0.0};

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
    bare_ns_per_round_trip = std::chrono::duration<double, std::nano>(elapsed).count() / round_trips;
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
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        quelvo::send_message(rdram, kControl, kRoundTripsPerIteration, 0);
        batch_done->wait();
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const double round_trips = static_cast<double>(state.iterations()) * kRoundTripsPerIteration;
    const double ns = std::chrono::duration<double, std::nano>(elapsed).count() / round_trips;
    state.SetItemsProcessed(static_cast<std::int64_t>(round_trips));
    state.counters["ns_per_round_trip"] = ns;
    if (bare_ns_per_round_trip > 0) state.counters["ratio_to_bare"] = ns / bare_ns_per_round_trip;
}

BENCHMARK(BM_BareSemaphorePingPong)->UseRealTime();
BENCHMARK(BM_GuestThreadRoundTrip)->UseRealTime();

}  // namespace
