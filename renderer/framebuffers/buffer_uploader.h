// Moves CPU-side arrays into GPU buffers: a "Zaph Buffer" thread copies into mapped upload buffers
// while the caller records the GPU copies on its own command list.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "rhi/render_interface.h"

namespace Zaph {

class RenderWorker;

// A destination kept by the caller across uploads: an upload buffer and a GPU buffer of the same
// capacity, with formatted views of the GPU buffer.
struct BufferPair {
    std::unique_ptr<tarnel::RenderBuffer> uploadBuffer;
    std::unique_ptr<tarnel::RenderBuffer> gpuBuffer;
    std::vector<std::unique_ptr<tarnel::RenderBufferFormattedView>> formattedViews;
    uint64_t capacity = 0;
};

// One buffer to fill: elements [begin, end) of `data`, `stride` bytes each. Null data uploads
// nothing.
struct BufferUpload {
    const void *data = nullptr;
    uint64_t begin = 0;
    uint64_t end = 0;
    uint64_t stride = 0;
    uint32_t bufferFlags = 0;
    std::vector<tarnel::RenderFormat> formats;
    BufferPair *pair = nullptr;
};

static_assert(sizeof(BufferUpload) == 72);

// Capacity given to a buffer pair that must hold `bytes`: 256 below 512 / 3 bytes, otherwise 1.5
// times the need; always a multiple of 256.
uint64_t bufferCapacityFor(uint64_t bytes);

// Per GPU submission: submit, record the barriers and copies on the caller's list, end it,
// waitForCopies, then execute. One thread submits through an uploader.
class BufferUploader {
public:
    explicit BufferUploader(tarnel::RenderDevice *device);
    ~BufferUploader();
    BufferUploader(const BufferUploader &) = delete;
    BufferUploader &operator=(const BufferUploader &) = delete;

    // Takes a copy of the records, grows their buffers where needed (a grown buffer is uploaded
    // whole) and wakes the thread. A second submit before waitForCopies replaces the records.
    void submit(RenderWorker *worker, const std::vector<BufferUpload> &uploads);
    void recordBarriersBeforeCopy(RenderWorker *worker);
    void recordCopies(RenderWorker *worker);
    void recordBarriersAfterCopy(RenderWorker *worker);
    // Returns once the thread has finished the CPU copies of the last submission (at once when
    // nothing is pending).
    void waitForCopies();

    // The uploader's copy of the last submission, after buffer preparation.
    const std::vector<BufferUpload> &lastUploads() const { return uploads; }

private:
    void uploadThreadLoop();
    void recordBarriers(RenderWorker *worker, uint32_t stages, uint32_t access);

    std::thread thread;
    std::atomic<bool> running{false};
    bool pending = false;
    std::mutex submitMutex;
    std::mutex doneMutex;
    std::condition_variable workCondition;
    std::condition_variable doneCondition;
    tarnel::RenderDevice *device = nullptr;
    std::vector<BufferUpload> uploads;
};

} // namespace Zaph
