// The four-slot ring that carries finished workloads from the display-list side to the
// "Zaph Workload" thread, with the "Zaph Idle" thread that keeps the GPU busy between workloads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "renderer/core/profiling_timer.h"
#include "renderer/core/timer.h"
#include "renderer/dl/draw_data.h"
#include "renderer/dl/state_ports.h"
#include "rhi/render_interface.h"

namespace Zaph {

class BufferUploader;
class RasterShaderCache;
class RenderWorker;
class ShaderLibrary;
class WorkloadQueue;

class WorkloadQueue {
public:
    static constexpr uint32_t SlotCount = 4;

    // The renderer objects handed over at set-up, and the hooks through which the queue reaches
    // the present side and the per-workload rendering.
    struct External {
        tarnel::RenderDevice *device = nullptr;
        RenderWorker *worker = nullptr;
        BufferUploader *uploaders[3] = {};
        RasterShaderCache *rasterShaderCache = nullptr;
        const ShaderLibrary *shaderLibrary = nullptr;
        uint32_t graphicsAPI = 4;
        // Blocks until the present queue carried out the given number of presents.
        std::function<void(uint64_t presentId)> waitForPresentId;
        // Renders the display frames of one workload; it calls `publishProcessedId` after the
        // first (the queue publishes the id itself when the callable did not).
        std::function<void(WorkloadQueue &, Workload &)> processWorkload;
        // Called after every workload: true when the user configuration changed, with the new
        // value of the "idleWorkActive" setting.
        std::function<bool(bool &idleWorkActive)> takeConfigurationChange;
        // One idle dispatch (tests); the default records the shader library's idle pipeline on
        // the worker and waits for it.
        std::function<void()> idleDispatch;
        // The steady clock of the writer's stall reports (tests hand in their own).
        Timer::Clock *clock = nullptr;
    };

    WorkloadQueue();
    ~WorkloadQueue();
    WorkloadQueue(const WorkloadQueue &) = delete;
    WorkloadQueue &operator=(const WorkloadQueue &) = delete;

    // Stores the record and starts the workload thread, then the idle thread.
    void setup(const External &external);
    // Stops both threads (also done by the destructor); waiters of ids return.
    void stop();

    Workload &slot(uint32_t index) { return slots[index & 3]; }
    // The slot the display-list side fills (only that thread moves the write cursor).
    uint32_t writeIndex() {
        std::lock_guard<std::mutex> lock(cursorMutex);
        return writeCursor;
    }
    Workload &writeSlot() { return slots[writeIndex() & 3]; }

    // Hands the slot at the write cursor to the workload thread; blocks while the next slot is
    // the one the workload thread finished last. Returns the slot to fill next.
    Workload &advanceWriteCursor();
    uint32_t lastWrittenIndex() const;
    void repeatLastWorkload();
    void waitForWorkloadId(uint64_t id);
    void waitForIdle();
    // The debugger's hold on this queue, as the State's screen update asks for it.
    WorkloadHoldLink holdLink();
    void publishProcessedId(uint64_t id);
    void setIdleActive(bool active);

    // Test views of the cursors (taken under the cursor mutex).
    uint32_t barrierIndex();
    uint64_t processedId();
    bool isRunning() const { return running.load(); }
    // Held while recording and executing on the worker (the idle thread takes it too).
    std::mutex &gpuLock() { return gpuMutex; }

    ProfilingTimer workloadTimer{120};
    // The inspector's switches: draw with the ubershaders only, and show which calls use them.
    std::atomic<bool> ubershadersOnly{false};
    std::atomic<bool> ubershadersVisible{false};

private:
    void workloadLoop();
    void idleLoop();
    void defaultIdleDispatch();

    External external;
    Workload slots[SlotCount];
    uint32_t readCursor = 0;
    uint32_t writeCursor = 0;
    uint32_t barrier = 3;
    std::mutex cursorMutex;
    std::condition_variable cursorCondition;
    uint64_t processedWorkloadId = 0;
    std::mutex idMutex;
    std::condition_variable idCondition;
    std::thread workloadThread;
    std::thread idleThread;
    bool idleActive = false;
    std::mutex idleMutex;
    std::condition_variable idleCondition;
    std::mutex gpuMutex;
    std::mutex processingMutex;
    std::atomic<bool> running{false};
};

} // namespace Zaph
