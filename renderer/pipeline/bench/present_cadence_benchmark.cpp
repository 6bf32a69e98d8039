// Frame pacing of interpolated presents, run under Xvfb on the software Vulkan driver: a driver
// thread flushes a display list every 1/30 s (source rate 30, target 60 with
// VORNAK2_ZAPH_INTERPOLATE=1, so two display frames each) and updates the screen; the workload
// thread renders both frames through the frame pipeline's frames on screen and the present thread
// paces them into a real window. Over 600 presents the program prints the mean interval and the
// 99th percentile as ratios of 1/60 s (targets: mean 1 +/- 0.02, p99 <= 1.25), and the machine's
// load average beside them. It runs once drawing into one framebuffer and once alternating between
// two (double buffering); with two, a framebuffer is interpolated only after the present thread
// has shown it, so while presents lag at start-up every other workload may render one frame.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "renderer/dl/tests/edit_ports.h"
#include "renderer/core/shader_library.h"
#include "renderer/dl/state.h"
#include "renderer/dl/tests/harness.h"
#include "renderer/dl/tests/vi_views.h"
#include "renderer/pipeline/frames_on_screen.h"
#include "rhi/vulkan/vulkan_backend.h"

// After the renderer's headers: the X11 headers define names such as None.
#include <SDL.h>
#include <SDL_syswm.h>

namespace {

using namespace Zaph;
using Clock = std::chrono::steady_clock;

// Forwards to the real swap chain and notes the time of every present.
class TimedSwapChain : public tarnel::RenderSwapChain {
public:
    explicit TimedSwapChain(tarnel::RenderSwapChain &inner) : inner(inner) {}
    bool present(uint32_t index, tarnel::RenderCommandSemaphore **waits, uint32_t count) override {
        const bool ok = inner.present(index, waits, count);
        std::lock_guard<std::mutex> lock(mutex);
        times.push_back(Clock::now());
        return ok;
    }
    void wait() override { inner.wait(); }
    bool resize() override { return inner.resize(); }
    bool needsResize() const override { return inner.needsResize(); }
    void setVsyncEnabled(bool on) override { inner.setVsyncEnabled(on); }
    bool isVsyncEnabled() const override { return inner.isVsyncEnabled(); }
    uint32_t getWidth() const override { return inner.getWidth(); }
    uint32_t getHeight() const override { return inner.getHeight(); }
    tarnel::RenderTexture *getTexture(uint32_t i) override { return inner.getTexture(i); }
    uint32_t getTextureCount() const override { return inner.getTextureCount(); }
    bool acquireTexture(tarnel::RenderCommandSemaphore *s, uint32_t *i) override { return inner.acquireTexture(s, i); }
    tarnel::RenderWindow getWindow() const override { return inner.getWindow(); }
    bool isEmpty() const override { return inner.isEmpty(); }
    uint32_t getRefreshRate() const override { return inner.getRefreshRate(); }

    size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return times.size();
    }
    std::vector<Clock::time_point> snapshot() {
        std::lock_guard<std::mutex> lock(mutex);
        return times;
    }

private:
    tarnel::RenderSwapChain &inner;
    std::mutex mutex;
    std::vector<Clock::time_point> times;
};

void PresentCadence(benchmark::State &state) {
    // The interpolation switch, read once by the cadence step.
    setenv("VORNAK2_ZAPH_INTERPOLATE", "1", 0);
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        state.SkipWithError("no X display");
        return;
    }
    SDL_Window *window = SDL_CreateWindow("cadence", 0, 0, 640, 480, SDL_WINDOW_SHOWN);
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window == nullptr || !SDL_GetWindowWMInfo(window, &info)) {
        state.SkipWithError("no window");
        return;
    }
    auto renderInterface = tarnel::CreateVulkanInterface();
    auto device = renderInterface != nullptr ? renderInterface->createDevice("") : nullptr;
    if (device == nullptr) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    auto queue = device->createCommandQueue(tarnel::RenderCommandListType::DIRECT);
    tarnel::RenderSwapChainDesc desc;
    desc.window.display = info.info.x11.display;
    desc.window.window = info.info.x11.window;
    desc.format = tarnel::RenderFormat::B8G8R8A8_UNORM;
    desc.textureCount = 3;
    auto realSwapChain = queue->createSwapChain(desc);
    // Xvfb's Present extension paces FIFO presents to a virtual refresh of its own, so a frame
    // that misses it waits a whole period more; immediate presentation leaves the pacing to the
    // present thread, which is what is measured here.
    realSwapChain->setVsyncEnabled(false);
    TimedSwapChain swapChain(*realSwapChain);
    ShaderLibrary library(false, false);
    library.setupCommonPipelines(renderInterface.get(), device.get());
    library.setupMultisamplingPipelines(renderInterface.get(), device.get(), tarnel::RenderMultisampling{});
    RenderWorker workloadWorker(device.get(), "Workload Graphics", tarnel::RenderCommandListType::DIRECT);
    RenderWorker presentWorker(device.get(), "Present Graphics", tarnel::RenderCommandListType::DIRECT);
    RenderWorker framebufferWorker(device.get(), "Framebuffer Graphics", tarnel::RenderCommandListType::DIRECT);

    ZaphTest::Harness h(0x400000);
    h.useFamily(GBIUCode::F3DEX2);
    State &gfx = *h.state;
    TemporaryTargetPool pool;
    ZaphTest::editPorts(gfx, [&](StatePorts &ports) {
        ports.framebuffers = {&framebufferWorker, &library, &pool};
    });
    WorkloadQueue workloads;
    FramesOnScreen frames;
    frames.shared->userConfig.refreshRate = UserConfiguration::RefreshRate::Manual;
    frames.shared->userConfig.refreshRateTarget = 60;
    frames.shared->userConfig.resolution = UserConfiguration::Resolution::Original;
    frames.shared->userConfig.filtering = UserConfiguration::Filtering::Nearest;
    WorkloadQueue::External wx;
    wx.device = device.get();
    wx.worker = &workloadWorker;
    wx.shaderLibrary = &library;
    wx.idleDispatch = [] {};
    FramesOnScreen::External fx;
    fx.device = device.get();
    fx.swapChain = &swapChain;
    fx.workloadWorker = &workloadWorker;
    fx.presentWorker = &presentWorker;
    fx.library = &library;
    frames.setup(fx, wx, workloads);
    workloads.setup(wx);
    gfx.setWorkload(&workloads.writeSlot());
    ZaphTest::editPorts(gfx, [&](Zaph::StatePorts &ports) {
        ports.present = &frames.present;
        ports.workloadHold = workloads.holdLink();
    });
    ZaphTest::editPorts(gfx, [&](StatePorts &ports) { ports.flush.advanceWriteCursor = [&] { return &workloads.advanceWriteCursor(); }; });
    ZaphTest::editPorts(gfx, [&](StatePorts &ports) { ports.flush.writeCursor = [&] { return workloads.lastWrittenIndex(); }; });

    // The Gfx Thread's part, every 1/30 s: a display list that fills the framebuffer with a colour
    // of its own and draws a perspective scene of two triangles over it, its flush, and the screen
    // update, whose VI registers change each frame (the current line), so that each frame queues
    // a present.
    // One framebuffer, or two the game alternates between (double buffering).
    const uint32_t framebufferCount = static_cast<uint32_t>(state.range(0));
    constexpr uint32_t FramebufferBase = 0x100000, FramebufferStride = 0x40000;
    constexpr uint32_t MatrixAddress = 0x3000, ViewportAddress = 0x3800, VertexAddress = 0x4000;
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const float perspective[16] = {1 / 128.0f, 0, 0, 0, 0, 1 / 128.0f, 0, 0, 0, 0, -1.0f / 512, -1.0f / 256,
                                   0, 0, 0.5f, 1};
    h.ram.fixedMatrix(MatrixAddress, identity);
    h.ram.fixedMatrix(MatrixAddress + 0x40, perspective);
    const int16_t viewportScale[3] = {640, 480, 511}, viewportTranslate[3] = {640, 480, 511};
    h.ram.viewport(ViewportAddress, viewportScale, viewportTranslate);
    h.ram.vertex(VertexAddress + 0, -100, 100, -50, 0, 0, 0xFF0000FF);
    h.ram.vertex(VertexAddress + 16, 100, 100, -50, 0, 0, 0x00FF00FF);
    h.ram.vertex(VertexAddress + 32, 100, -100, -50, 0, 0, 0x0000FFFF);
    h.ram.vertex(VertexAddress + 48, -100, -100, -50, 0, 0, 0xFFFFFFFF);
    constexpr size_t Warmup = 20;
    constexpr size_t Measured = 600;
    std::atomic<bool> driving{true};
    std::thread driver([&] {
        auto next = Clock::now();
        for (uint32_t n = 0; driving; n++) {
            gfx.setSourceRate(30);
            const uint32_t framebuffer = FramebufferBase + (n % framebufferCount) * FramebufferStride;
            const uint16_t colour = static_cast<uint16_t>(((n & 31) << 11) | ((31 - (n & 31)) << 1) | 1);
            ZaphTest::List l;
            l.setColorImage(0, 2, 320, framebuffer)
                .setScissor(0, 0, 0, 1280, 960)
                .setOtherMode(3u << 20, 0)
                .setFillColor(uint32_t(colour) << 16 | colour)
                .fillRect(0, 0, 1276, 956)
                .pipeSync()
                .setOtherMode(0, 0)
                .ex2Viewport(ViewportAddress)
                .ex2Matrix(MatrixAddress + 0x40, true, true, false)
                .ex2Matrix(MatrixAddress, false, true, false)
                .ex2Vertex(VertexAddress, 4, 0)
                .ex2Tri2(0, 1, 2, 0, 2, 3)
                .fullSync()
                .ex2EndDisplayList();
            h.run(l);
            VI vi = ZaphTest::view16(framebuffer, 320);
            vi.current = 2 + (n & 1);
            gfx.updateScreen(vi, false);
            next += std::chrono::microseconds(33333);
            std::this_thread::sleep_until(next);
        }
    });

    for (auto _ : state) {
        while (swapChain.count() < Warmup + Measured + 1) {
            SDL_PumpEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    driving = false;
    driver.join();
    frames.stop();
    workloads.stop();
    ZaphTest::editPorts(gfx, [&](Zaph::StatePorts &ports) { ports.present = nullptr; });

    const std::vector<Clock::time_point> times = swapChain.snapshot();
    std::vector<double> intervals;
    for (size_t i = Warmup + 1; i <= Warmup + Measured && i < times.size(); i++) {
        intervals.push_back(std::chrono::duration<double>(times[i] - times[i - 1]).count());
    }
    const double period = 1.0 / 60.0;
    double sum = 0.0;
    for (double v : intervals) {
        sum += v;
    }
    const double mean = intervals.empty() ? 0.0 : sum / intervals.size() / period;
    std::vector<double> sorted = intervals;
    std::sort(sorted.begin(), sorted.end());
    const double p99 = sorted.empty() ? 0.0 : sorted[std::min(sorted.size() - 1, sorted.size() * 99 / 100)] / period;
    double load[3] = {0.0, 0.0, 0.0};
    if (getloadavg(load, 3) < 1) {
        load[0] = -1.0;
    }
    std::printf("presents measured: %zu; mean interval %.4f x 1/60 s (target 1 +/- 0.02), p99 %.4f x 1/60 s "
                "(target <= 1.25); load average %.2f on %u hardware threads\n",
                intervals.size(), mean, p99, load[0], std::thread::hardware_concurrency());
    state.counters["mean_vs_60hz"] = mean;
    state.counters["p99_vs_60hz"] = p99;

    realSwapChain.reset();
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

BENCHMARK(PresentCadence)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
