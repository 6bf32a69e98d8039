/*
 * Passes filled workloads through a ring of four slots from the writing side to a workload thread,
 * while a second thread issues small GPU dispatches when it is switched on and the GPU mutex is
 * free. The write cursor marks the slot being filled, the read cursor the next one to process, and
 * the barrier the slot the writer may not enter yet. For each workload the thread waits for the
 * present side, processes it, makes sure its id is published and then moves the barrier on. Setup
 * starts both threads, and stop joins them before the queue goes away.
 */
#include "renderer/pipeline/workload_queue.h"

#include <cstdio>

#include "renderer/core/shader_library.h"
#include "renderer/framebuffers/render_worker.h"
#include "renderer/framebuffers/thread_utilities.h"

namespace Zaph {

WorkloadQueue::WorkloadQueue() {
    for (Workload &w : slots) {
        w.reset();
    }
}

WorkloadQueue::~WorkloadQueue() {
    stop();
}

void WorkloadQueue::setup(const External &ext) {
    external = ext;
    // The flag goes up before the threads start, because both loops test it first and would end at
    // once if it were still down.
    running.exchange(true);
    workloadThread = std::thread([this] { workloadLoop(); });
    idleThread = std::thread([this] { idleLoop(); });
}

void WorkloadQueue::stop() {
    running.exchange(false);
    // Taking each mutex once orders the flag before a waiter's next test of it.
    { std::lock_guard<std::mutex> lock(cursorMutex); }
    cursorCondition.notify_all();
    { std::lock_guard<std::mutex> lock(idleMutex); }
    idleCondition.notify_all();
    // A queue that was never set up, or was already stopped when the destructor runs, has no
    // thread to join.
    if (workloadThread.joinable()) {
        workloadThread.join();
    }
    if (idleThread.joinable()) {
        idleThread.join();
    }
    { std::lock_guard<std::mutex> lock(idMutex); }
    idCondition.notify_all();
}

Workload &WorkloadQueue::advanceWriteCursor() {
    Timer::Clock &clock = external.clock != nullptr ? *external.clock : Timer::steadyClock();
    const uint32_t next = (writeCursor + 1) & 3;
    const int64_t start = clock.now();
    int64_t stallReports = 0;
    for (;;) {
        uint32_t current;
        {
            std::lock_guard<std::mutex> lock(cursorMutex);
            current = barrier;
        }
        // The barrier starts at 3, so the writer can go from slot 0 to 1 and 2, but entering 3
        // waits until the workload in slot 0 is done and the barrier becomes 0.
        if (next != current) {
            break;
        }
        std::this_thread::yield();
        const int64_t elapsed = (clock.now() - start) / 1000000;
        // Each report raises the next threshold, so a long stall prints at about 2000, 4000 and
        // 6000 ms instead of on every pass.
        if (elapsed >= 2000 * (stallReports + 1)) {
            uint32_t again;
            {
                std::lock_guard<std::mutex> lock(cursorMutex);
                again = barrier;
            }
            std::fprintf(stderr, "[zaph] workload barrier stall write=%d next=%d barrier=%d elapsed_ms=%lld\n",
                         int(writeCursor), int(next), int(again), static_cast<long long>(elapsed));
            stallReports++;
        }
    }
    {
        std::lock_guard<std::mutex> lock(cursorMutex);
        writeCursor = next;
    }
    cursorCondition.notify_all();
    return slots[next];
}

uint32_t WorkloadQueue::lastWrittenIndex() const {
    return writeCursor == 0 ? 3 : writeCursor - 1;
}

void WorkloadQueue::repeatLastWorkload() {
    {
        std::lock_guard<std::mutex> lock(cursorMutex);
        // Stepping the read cursor back makes it differ from the write cursor, which is what the
        // workload thread waits for. With the write cursor at 1, slot 0 is processed again.
        readCursor = lastWrittenIndex();
    }
    cursorCondition.notify_all();
}

void WorkloadQueue::waitForWorkloadId(uint64_t id) {
    std::unique_lock<std::mutex> lock(idMutex);
    idCondition.wait(lock, [&] { return processedWorkloadId >= id || !running.load(); });
}

void WorkloadQueue::waitForIdle() {
    // The workload thread holds this mutex while it processes a workload, so getting it means that
    // none is in progress at that moment. It is given back at once and does not hold off the next
    // one.
    std::lock_guard<std::mutex> lock(processingMutex);
}

WorkloadHoldLink WorkloadQueue::holdLink() {
    WorkloadHoldLink link;
    link.waitForWorkloadId = [this](uint64_t id) { waitForWorkloadId(id); };
    link.waitForIdle = [this] { waitForIdle(); };
    link.lastWrittenSlot = [this] { return &slot(lastWrittenIndex()); };
    link.repeatLastWorkload = [this] { repeatLastWorkload(); };
    return link;
}

void WorkloadQueue::publishProcessedId(uint64_t id) {
    {
        std::lock_guard<std::mutex> lock(idMutex);
        processedWorkloadId = id;
    }
    idCondition.notify_all();
}

void WorkloadQueue::setIdleActive(bool active) {
    {
        std::lock_guard<std::mutex> lock(idleMutex);
        idleActive = active;
    }
    idleCondition.notify_all();
}

uint32_t WorkloadQueue::barrierIndex() {
    std::lock_guard<std::mutex> lock(cursorMutex);
    return barrier;
}

uint64_t WorkloadQueue::processedId() {
    std::lock_guard<std::mutex> lock(idMutex);
    return processedWorkloadId;
}

void WorkloadQueue::workloadLoop() {
    Thread::setCurrentThreadName("Zaph Workload");
    while (running.load()) {
        bool haveIndex = false;
        uint32_t index = 0;
        {
            std::unique_lock<std::mutex> lock(cursorMutex);
            cursorCondition.wait(lock, [&] { return readCursor != writeCursor || !running.load(); });
            if (running.load()) {
                index = readCursor;
                // The read cursor moves on before the work starts. The slot stays protected by the
                // barrier, which moves only after processing.
                readCursor = (index + 1) & 3;
                haveIndex = true;
            }
        }
        if (!haveIndex) {
            continue;
        }
        std::unique_lock<std::mutex> processing(processingMutex);
        Workload &w = slots[index];
        if (external.waitForPresentId) {
            external.waitForPresentId(w.presentId);
        }
        // The wait for the present can outlast a stop, so the flag is tested again before the slot
        // is rendered.
        if (!running.load()) {
            break;
        }
        workloadTimer.start();
        if (external.processWorkload) {
            external.processWorkload(*this, w);
        }
        // The callable may have published the id already, and a repeated workload brings an id
        // that was reached before. The test keeps the published number from going back.
        if (processedId() < w.workloadId) {
            publishProcessedId(w.workloadId);
        }
        bool idleWorkActive = false;
        if (external.takeConfigurationChange && external.takeConfigurationChange(idleWorkActive)) {
            setIdleActive(idleWorkActive);
        }
        // A held workload leaves the barrier in place, so its slot can be repeated without the
        // barrier advancing on every pass. Nothing is notified, because the writer polls the
        // barrier.
        if (w.held == 0) {
            std::lock_guard<std::mutex> lock(cursorMutex);
            barrier = (barrier + 1) & 3;
        }
        workloadTimer.end();
        workloadTimer.log();
        workloadTimer.reset();
    }
}

void WorkloadQueue::defaultIdleDispatch() {
    RenderWorker *worker = external.worker;
    const ShaderLibrary *library = external.shaderLibrary;
    if (worker == nullptr || !worker->isValid() || library == nullptr || library->idlePipeline == nullptr) {
        return;
    }
    worker->commandList->begin();
    worker->commandList->setPipeline(library->idlePipeline.get());
    worker->commandList->setComputePipelineLayout(library->idleLayout.get());
    worker->commandList->dispatch(1, 1, 1);
    worker->commandList->end();
    worker->execute();
    // The caller still holds the GPU mutex, so this wait keeps other holders off the worker until
    // the dispatch is finished.
    worker->wait();
}

void WorkloadQueue::idleLoop() {
    Thread::setCurrentThreadName("Zaph Idle");
    while (running.load()) {
        {
            std::unique_lock<std::mutex> lock(idleMutex);
            idleCondition.wait(lock, [&] { return idleActive || !running.load(); });
        }
        if (!running.load()) {
            break;
        }
        // A failed try skips this turn, so the idle thread does not queue up behind a workload
        // that is using the GPU.
        if (gpuMutex.try_lock()) {
            if (external.idleDispatch) {
                external.idleDispatch();
            } else {
                defaultIdleDispatch();
            }
            gpuMutex.unlock();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace Zaph
