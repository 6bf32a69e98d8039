/*
 * Splits an upload between two threads: submit prepares the buffers and raises pending, the upload
 * thread then fills the mapped upload buffers, and the caller meanwhile records barriers and GPU
 * copies from the same records. The GPU copies read what the thread writes, so waitForCopies has
 * to return before the command list is executed.
 */
#include "renderer/framebuffers/buffer_uploader.h"

#include <cstring>

#include "renderer/framebuffers/render_worker.h"
#include "renderer/framebuffers/thread_utilities.h"

namespace Zaph {

namespace {

// Both the recording methods and the upload thread use this test, so they pass over the same empty
// records.
bool hasWork(const BufferUpload &u) { return u.data != nullptr && u.begin < u.end; }

} // namespace

uint64_t bufferCapacityFor(uint64_t bytes) {
    // For example 1000 bytes give 1500, rounded up to 1536; 0 bytes still give 256.
    const uint64_t capacity = (3 * bytes < 512) ? 256 : 3 * bytes / 2;
    return (capacity + 255) & ~uint64_t(255);
}

BufferUploader::BufferUploader(tarnel::RenderDevice *device_) : device(device_) {
    running = true;
    // Started in the body, when the mutexes and conditions declared after the thread member
    // already exist. Running is set first, or the loop would end at once.
    thread = std::thread(&BufferUploader::uploadThreadLoop, this);
}

BufferUploader::~BufferUploader() {
    {
        // Under the lock, so that the thread cannot miss the wake-up between its test and its wait.
        std::lock_guard<std::mutex> lock(submitMutex);
        running = false;
    }
    workCondition.notify_all();
    // The thread reads the records, so it must have ended before they are cleared.
    if (thread.joinable()) {
        thread.join();
    }
    uploads.clear();
}

void BufferUploader::submit(RenderWorker *, const std::vector<BufferUpload> &records) {
    {
        std::lock_guard<std::mutex> lock(submitMutex);
        // The uploader's own lastUploads may be passed back in. The copy holds only pointers to
        // the data, so the caller's arrays must stay alive until waitForCopies returns.
        if (&records != &uploads) {
            uploads = records;
        }
        for (BufferUpload &u : uploads) {
            BufferPair &pair = *u.pair;
            const uint64_t bytes = u.end * u.stride;
            // A pair without a GPU buffer gets one even for an empty record, and an existing pair
            // is kept if the record is empty or fits.
            if (pair.gpuBuffer != nullptr && (u.data == nullptr || u.begin >= u.end || pair.capacity >= bytes)) {
                continue;
            }
            // The views belong to the old GPU buffer, so they go before it is replaced.
            pair.formattedViews.clear();
            pair.capacity = bufferCapacityFor(bytes);
            pair.uploadBuffer = device->createBuffer(
                tarnel::RenderBufferDesc{pair.capacity, tarnel::RenderHeapType::UPLOAD, tarnel::RenderBufferFlag::NONE});
            pair.gpuBuffer = device->createBuffer(
                tarnel::RenderBufferDesc{pair.capacity, tarnel::RenderHeapType::DEFAULT, u.bufferFlags});
            if (pair.gpuBuffer != nullptr) {
                for (tarnel::RenderFormat format : u.formats) {
                    pair.formattedViews.push_back(pair.gpuBuffer->createBufferFormattedView(format));
                }
            }
            // The new buffer has none of the old contents: a record for elements 100 to 200 now
            // copies 0 to 200.
            u.begin = 0;
        }
        pending = true;
    }
    workCondition.notify_all();
}

void BufferUploader::recordBarriers(RenderWorker *worker, uint32_t stages, uint32_t access) {
    thread_local std::vector<tarnel::RenderBufferBarrier> barriers;
    barriers.clear();
    // No lock is needed here, since the upload thread only reads the records and submit runs on
    // the submitting thread.
    for (const BufferUpload &u : uploads) {
        if (hasWork(u) && u.pair->gpuBuffer != nullptr) {
            barriers.push_back({u.pair->gpuBuffer.get(), access});
        }
    }
    if (!barriers.empty()) {
        worker->commandList->barriers(stages, barriers.data(), static_cast<uint32_t>(barriers.size()), nullptr, 0);
    }
}

void BufferUploader::recordBarriersBeforeCopy(RenderWorker *worker) {
    recordBarriers(worker, tarnel::RenderBarrierStage::COPY, tarnel::RenderBufferAccess::WRITE);
}

void BufferUploader::recordCopies(RenderWorker *worker) {
    for (const BufferUpload &u : uploads) {
        if (!hasWork(u) || u.pair->gpuBuffer == nullptr || u.pair->uploadBuffer == nullptr) {
            continue;
        }
        // The upload thread writes at this same offset, so both buffers share one layout.
        const uint64_t offset = u.begin * u.stride;
        worker->commandList->copyBufferRegion({u.pair->gpuBuffer.get(), offset}, {u.pair->uploadBuffer.get(), offset},
                                              (u.end - u.begin) * u.stride);
    }
}

void BufferUploader::recordBarriersAfterCopy(RenderWorker *worker) {
    recordBarriers(worker, tarnel::RenderBarrierStage::ALL, tarnel::RenderBufferAccess::READ);
}

void BufferUploader::waitForCopies() {
    std::unique_lock<std::mutex> lock(doneMutex);
    doneCondition.wait(lock, [this] { return !pending; });
}

void BufferUploader::uploadThreadLoop() {
    Thread::setCurrentThreadName("Zaph Buffer");
    while (running) {
        std::unique_lock<std::mutex> lock(submitMutex);
        // Testing pending also catches a submit made before this wait began. The lock is then held
        // during the copies, so another submit blocks until they are done.
        workCondition.wait(lock, [this] { return !running || pending; });
        if (!running) {
            break;
        }
        for (const BufferUpload &u : uploads) {
            if (!hasWork(u) || u.pair->uploadBuffer == nullptr) {
                continue;
            }
            const uint64_t first = u.begin * u.stride;
            const uint64_t last = u.end * u.stride;
            auto *mapped = static_cast<uint8_t *>(u.pair->uploadBuffer->map(0, nullptr));
            if (mapped == nullptr) {
                continue;
            }
            std::memcpy(mapped + first, static_cast<const uint8_t *>(u.data) + first, last - first);
            const tarnel::RenderRange written{first, last};
            u.pair->uploadBuffer->unmap(0, &written);
        }
        {
            // Clearing the flag under doneMutex keeps a waiter from missing the wake-up. It is
            // cleared even if a map failed, so waitForCopies cannot hang on that.
            std::lock_guard<std::mutex> done(doneMutex);
            pending = false;
        }
        doneCondition.notify_all();
    }
}

} // namespace Zaph
