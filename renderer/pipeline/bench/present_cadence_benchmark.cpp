// Frame pacing of interpolated presents, run under Xvfb on the software Vulkan driver: a driver
// thread hands a workload to the workload queue every 1/30 s (source rate 30, target 60, so two
// display frames each) together with its present; the workload thread renders both frames and the
// present thread paces them into a real window. Over 600 presents the program prints the mean
// interval and the 99th percentile as ratios of 1/60 s (targets: mean 1 +/- 0.02, p99 <= 1.25).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "renderer/core/shader_library.h"
#include "renderer/pipeline/present_queue.h"
#include "renderer/pipeline/tests/frames_test_support.h"
#include "renderer/pipeline/workload_frames.h"
#include "renderer/pipeline/workload_queue.h"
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

    FrameSharedResources shared;
    shared.userConfig.refreshRate = UserConfiguration::RefreshRate::Manual;
    shared.userConfig.refreshRateTarget = 60;
    shared.userConfig.resolution = UserConfiguration::Resolution::Original;
    shared.userConfig.filtering = UserConfiguration::Filtering::Nearest;

    ZaphTest::FrameThreads threads;
    uint32_t shade = 0;
    auto renderFrame = [&](const DisplayFrame &frame) {
        std::lock_guard<std::mutex> lock(shared.rendererMutex);
        shared.presentFramebuffers.get(0x100000, 2, 320, 240);
        RenderTarget &target = frame.interpolatedTarget != nullptr
                                   ? *frame.interpolatedTarget
                                   : shared.targetManager.get({0x100000, 320, 2, 1}, true);
        target.resize(&workloadWorker, 320, 240);
        std::lock_guard<std::mutex> gpu(threads.workloads.gpuLock());
        RenderWorkerExecution execution(&workloadWorker);
        tarnel::RenderCommandList *list = workloadWorker.commandList.get();
        // Makes the target's framebuffer and leaves it in colour-write layout.
        target.clearColorTarget(&workloadWorker);
        list->setFramebuffer(target.framebuffer.get());
        shade = (shade + 1) % 256;
        list->clearColor(0, tarnel::RenderColor{shade / 255.0f, frame.weights.current, 0.25f, 1.0f});
        const tarnel::RenderTextureBarrier toRead{target.texture.get(), tarnel::RenderTextureLayout::SHADER_READ};
        list->barriers(tarnel::RenderBarrierStage::GRAPHICS, nullptr, 0, &toRead, 1);
    };
    threads.start(shared, renderFrame, device.get(), &workloadWorker, &swapChain, &presentWorker, &library);

    constexpr size_t Warmup = 20;
    constexpr size_t Measured = 600;
    std::atomic<bool> driving{true};
    std::thread driver([&] {
        auto next = Clock::now();
        for (uint64_t id = 1; driving; id++) {
            ZaphTest::queueFrame(threads.workloads, threads.present, id);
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
    threads.stop();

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
    std::printf("presents measured: %zu; mean interval %.4f x 1/60 s (target 1 +/- 0.02), p99 %.4f x 1/60 s "
                "(target <= 1.25)\n",
                intervals.size(), mean, p99);
    state.counters["mean_vs_60hz"] = mean;
    state.counters["p99_vs_60hz"] = p99;

    realSwapChain.reset();
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

BENCHMARK(PresentCadence)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
