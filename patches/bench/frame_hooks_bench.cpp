// One game frame's patches: the three frame hooks, the camera patches of the main and the cinema
// camera, and 100 timer holds on distinct keys, reported as a fraction of a 120 Hz frame (8.3 ms).
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "patches/cadence_holds.h"
#include "patches/camera_snapshot.h"
#include "patches/cinema_camera.h"
#include "patches/diagnostics.h"
#include "patches/frame_cadence.h"
#include "patches/tests/fake_shell.h"
#include "patches/view_input.h"

namespace {

using namespace patches;
using namespace patches::testing;

void BM_OneFramesHooks(benchmark::State& state) {
    SyntheticMemory m;
    Regs r;
    r.set(&GuestContext::r17, kPlayer).set(&GuestContext::r18, kPlayerView).set(&GuestContext::r16, kPlayerInput);
    double seconds = 0;
    std::uint32_t frame = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // Every other frame plays a cinematic, with the cinema camera as the view.
        const std::uint32_t cinema = frame++ & 1u;
        hook_frame_boundary(m.rdram(), r.get());
        r.set(&GuestContext::r2, cinema);
        hook_engine_rate_report(m.rdram(), r.get());
        hook_frame_tick(m.rdram(), r.get());
        hook_look_cap(m.rdram(), r.get());
        hook_inject_look_input(m.rdram(), r.get());
        const std::uint32_t camera = cinema ? kCinemaCamera : kMainCamera;
        Regs c = r;
        c.set(&GuestContext::r20, camera).set(&GuestContext::r4, camera + 332).set(&GuestContext::r2, 0x80250000);
        hook_cinema_camera_15hz(m.rdram(), c.get());
        hook_cinema_region_hold(m.rdram(), c.get());
        hook_camera_eye_pull(m.rdram(), c.get());
        c.set(&GuestContext::r2, cinema).setf(22, 60.0f);
        hook_scene_sector_report(m.rdram(), c.get());
        for (std::uint32_t k = 0; k < 100; ++k) {
            Regs t;
            t.set(&GuestContext::r4, 0x80300000 + 32 * k).set(&GuestContext::r2, 10);
            hook_hold_timer_shared_a0(m.rdram(), t.get());
            benchmark::DoNotOptimize(t.ctx.r2);
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["fraction_of_120Hz_frame"] = seconds / static_cast<double>(state.iterations()) / (1.0 / 120);
    state.counters["target_below"] = 0.01;
}
BENCHMARK(BM_OneFramesHooks);

// One pass of the timer finder over the first 8 MiB of guest memory beside a plain copy of 8 MiB,
// both timed in each iteration; the target is at most 10 times the copy.
void BM_TimerFinderPassAgainstMemcpy(benchmark::State& state) {
    setenv("VORNAK2_FIND_TIMERS", "1", 1);
    SyntheticMemory m;
    std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[8u << 20]);
    run_timer_finder_and_governor(m.rdram());  // the first pass allocates and records
    double finder = 0, memcpy_seconds = 0;
    std::uint32_t n = 0;
    for (auto _ : state) {
        m.w32(0x80100000, ++n);
        auto start = std::chrono::steady_clock::now();
        run_timer_finder_and_governor(m.rdram());
        auto mid = std::chrono::steady_clock::now();
        std::memcpy(copy.get(), m.rdram(), 8u << 20);
        benchmark::DoNotOptimize(copy.get());
        benchmark::ClobberMemory();
        auto end = std::chrono::steady_clock::now();
        finder += std::chrono::duration<double>(mid - start).count();
        memcpy_seconds += std::chrono::duration<double>(end - mid).count();
    }
    state.counters["finder_over_memcpy"] = finder / memcpy_seconds;
    state.counters["target_at_most"] = 10;
}
BENCHMARK(BM_TimerFinderPassAgainstMemcpy)->Unit(benchmark::kMillisecond);

}  // namespace
