// The frame interpolation against the display-list interpreter, in one run: two workloads of
// about 3 000 draw calls and 600 world transforms under 8 cameras are interpreted from display
// lists, then matched and interpolated. Reports the calling thread's processor time in
// microseconds for the interpreter, the matching and one display frame (the blending and the
// submission of its uploads; the uploader threads copy meanwhile, and the wall time of the wait
// for them, which the render overlaps with its recording, is reported apart), and the ratio
// (matching + two display frames) / interpreter (target: 0.5 or less).
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <cstdio>

#include "renderer/dl/tests/edit_ports.h"
#include "renderer/dl/tests/harness.h"
#include "renderer/pipeline/interpolation_frame.h"
#include "renderer/pipeline/interpolator.h"
#include "renderer/pipeline/tests/fake_device.h"

namespace {

using Clock = std::chrono::steady_clock;

// Processor time of the calling thread in microseconds: the figures compare work done, not the
// waits a loaded machine adds to it.
double threadMicroseconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}
using ZaphTest::Harness;
using ZaphTest::List;

constexpr uint32_t Cameras = 8;
constexpr uint32_t ObjectsPerCamera = 75;
constexpr uint32_t CallsPerObject = 5;

// One frame's display list; `step` moves the objects and turns the cameras a little.
struct FrameList {
    List list;

    FrameList(Harness &h, uint32_t step, uint32_t base) {
        const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        for (uint32_t c = 0; c < Cameras; c++) {
            const float f = 1.0f + 0.1f * float(c);
            const float perspective[16] = {f, 0, 0, 0, 0, f * 1.33f, 0, 0, 0, 0, -1.0f, -1, 0.02f * float(step), 0, -20, 0};
            h.ram.fixedMatrix(base + c * 64, perspective);
        }
        for (uint32_t i = 0; i < Cameras * ObjectsPerCamera; i++) {
            float m[16];
            std::copy(identity, identity + 16, m);
            m[12] = float(i % 20) * 10 - 100 + 0.25f * float(step);
            m[13] = float(i / 20) * 5 - 100;
            m[14] = -300;
            h.ram.fixedMatrix(base + 0x1000 + i * 64, m);
        }
        list.setColorImage(0, 2, 320, 0x200000).setDepthImage(0x280000).setScissor(0, 0, 0, 1280, 960);
        list.setOtherMode(0, 0x30);
        list.ex2Viewport(0x3800).ex2Texture(0x8000, 0x8000, 0, 0, 1).ex2GeometryMode(0, 0x400);
        list.setTile(0, 2, 4, 0, 0, 0, 0, 5, 0, 0, 5, 0).setTileSize(0, 0, 0, 31 << 2, 31 << 2);
        for (uint32_t c = 0; c < Cameras; c++) {
            list.ex2Matrix(base + c * 64, true, true, false);
            for (uint32_t o = 0; o < ObjectsPerCamera; o++) {
                list.ex2Matrix(base + 0x1000 + (c * ObjectsPerCamera + o) * 64, false, true, false);
                list.ex2Vertex(0x20000, 32, 0);
                // Every object has render states of its own, as the materials of a scene do.
                const uint32_t material = (c * ObjectsPerCamera + o) << 4;
                for (uint32_t k = 0; k < CallsPerObject; k++) {
                    list.setCombine((k & 1 ? 0x127E24 : 0x167E04) ^ (material & 0xFFF0), 0xFFFFF9FC ^ (material >> 12))
                        .setPrimColor(0, 0, 0x10101000 * k + 0xFF);
                    list.ex2Tri2(k, k + 1, k + 8, k + 1, k + 9, k + 8);
                }
            }
        }
        list.fullSync().ex2EndDisplayList();
    }
};

struct Setup {
    Harness h{0x400000};
    Zaph::test::FakeDevice device;
    std::vector<Zaph::Workload> slots = std::vector<Zaph::Workload>(4);
    Zaph::InterpolationFrame frames[2];
    Zaph::BufferUploader velocityUploader{&device};
    Zaph::Interpolator interpolators[4];
    uint32_t listAddress[2] = {0x100000, 0x180000};
    std::unique_ptr<FrameList> lists[2];

    Setup() {
        h.useFamily(Zaph::GBIUCode::F3DEX2);
        for (uint32_t v = 0; v < 32; v++) {
            h.ram.vertex(0x20000 + v * 16, static_cast<int16_t>((v % 8) * 4), static_cast<int16_t>((v / 8) * 4), 0,
                         static_cast<int16_t>(v * 32), static_cast<int16_t>(v * 16), 0x808080FF);
        }
        const int16_t scale[3] = {640, 480, 511}, translate[3] = {640, 480, 511};
        h.ram.viewport(0x3800, scale, translate);
        for (uint32_t s = 0; s < 2; s++) {
            lists[s] = std::make_unique<FrameList>(h, s, 0x40000 + s * 0x20000);
            lists[s]->list.place(h.ram, listAddress[s]);
        }
        for (Zaph::Interpolator &i : interpolators) {
            i.setup(&device);
        }
        // The flush hands the slot over and moves on to a spare one, as with the workload queue.
        ZaphTest::editPorts(*h.state, [&](Zaph::StatePorts &ports) { ports.flush.advanceWriteCursor = [this] { return &slots[3]; }; });
    }

    void interpret(uint32_t s) {
        slots[s].prepare(s + 1);
        h.state->setWorkload(&slots[s]);
        h.processor->runDisplayList(listAddress[s], h.state->commandPointer(listAddress[s]));
    }

    bool velocities = false, tilesMoved = false, lookAts = false;

    void match(uint32_t current, uint32_t previous) {
        frames[current].build(slots, &current, 1);
        Zaph::matchInterpolationFrames(frames[current], nullptr, slots, frames[previous], &velocityUploader,
                                       velocities, tilesMoved, lookAts);
    }

    double blendUs = 0;  // time of the interpolation itself, without the uploads

    void display(float weight) {
        Zaph::InterpolationContext c;
        c.slots = slots;
        c.current = &frames[1];
        c.previous = &frames[0];
        c.curFrameWeight = weight;
        c.prevFrameWeight = weight * 0.5f;
        const double t0 = threadMicroseconds();
        Zaph::interpolateCameras(c);
        Zaph::interpolateWorldTransforms(c);
        blendUs += threadMicroseconds() - t0;
        Zaph::InterpolationSteps steps;
        steps.tiles = tilesMoved;
        steps.lookAts = lookAts;
        Zaph::runInterpolators(c, interpolators, steps, nullptr);
        interpolators[0].uploadCameras(c);
        interpolators[1].uploadWorldTransforms(c);
    }

    // The render's synchronisation point: the uploader threads' copies run meanwhile.
    void waitForUploads() {
        velocityUploader.waitForCopies();
        for (Zaph::Interpolator &i : interpolators) {
            i.uploader()->waitForCopies();
        }
    }
};

double microseconds(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

void BM_InterpolationAgainstInterpreter(benchmark::State &state) {
    std::FILE *quiet = std::freopen("/dev/null", "w", stderr);
    (void)quiet;
    Setup s;
    s.interpret(0);
    s.interpret(1);
    // Slot 0's frame is matched once so that its groups are collected, as on the workload thread.
    const uint32_t empty = 3;
    s.frames[1].build(s.slots, &empty, 1);
    s.match(0, 1);
    s.match(1, 0);
    s.waitForUploads();
    s.blendUs = 0;
    double interpreter = 0, matching = 0, frame = 0, waits = 0;
    for (auto _ : state) {
        const double t0 = threadMicroseconds();
        s.interpret(1);
        const double t1 = threadMicroseconds();
        s.match(1, 0);
        const double t2 = threadMicroseconds();
        s.display(0.5f);
        const double t3 = threadMicroseconds();
        const Clock::time_point w0 = Clock::now();
        s.waitForUploads();
        const Clock::time_point w1 = Clock::now();
        interpreter += t1 - t0;
        matching += t2 - t1;
        frame += t3 - t2;
        waits += microseconds(w1 - w0);
    }
    const double n = static_cast<double>(state.iterations());
    const Zaph::Workload &w = s.slots[1];
    uint32_t calls = 0;
    for (uint32_t p = 0; p < w.framebufferPairCount; p++) {
        calls += w.framebufferPairs[p].drawCallCount;
    }
    state.counters["calls"] = calls;
    state.counters["transforms"] = static_cast<double>(w.drawData.worldTransforms.size());
    state.counters["cameraGroups"] = static_cast<double>(s.frames[1].perspectiveGroups.size());
    state.counters["interpreter_us"] = interpreter / n;
    state.counters["matching_us"] = matching / n;
    state.counters["frame_us"] = frame / n;
    state.counters["blend_us"] = s.blendUs / n;
    state.counters["upload_wait_us"] = waits / n;
    state.counters["ratio"] = (matching + 2 * frame) / interpreter;
    state.counters["target"] = 0.5;
}

BENCHMARK(BM_InterpolationAgainstInterpreter)->Unit(benchmark::kMicrosecond);

} // namespace
