// A named bundle of one command queue, one command list and one fence through which a thread
// records GPU work, submits it and waits for it.
#pragma once

#include <memory>
#include <string>

#include "rhi/render_interface.h"

namespace Zaph {

class RenderWorker {
public:
    tarnel::RenderDevice *device = nullptr;
    std::string name;
    std::unique_ptr<tarnel::RenderCommandQueue> commandQueue;
    std::unique_ptr<tarnel::RenderCommandList> commandList;
    std::unique_ptr<tarnel::RenderCommandFence> commandFence;

    // Creates the queue of the given list type, its command list and the fence, in that order.
    // When the device fails to make any of them the worker says so on standard error and stays
    // unusable: execute and wait do nothing.
    RenderWorker(tarnel::RenderDevice *device, const std::string &name, tarnel::RenderCommandListType commandListType);
    ~RenderWorker();
    RenderWorker(const RenderWorker &) = delete;
    RenderWorker &operator=(const RenderWorker &) = delete;

    // Whether the queue, the list and the fence all exist.
    bool isValid() const { return commandQueue != nullptr && commandList != nullptr && commandFence != nullptr; }

    // Submits the command list (begun and ended by the caller), signalling the fence.
    void execute();
    // Blocks until the last submission has finished.
    void wait();
};

// Begins the worker's command list; on leaving the scope ends it, submits it and waits, so that
// everything recorded inside has finished on the GPU.
class RenderWorkerExecution {
public:
    explicit RenderWorkerExecution(RenderWorker *worker);
    ~RenderWorkerExecution();
    RenderWorkerExecution(const RenderWorkerExecution &) = delete;
    RenderWorkerExecution &operator=(const RenderWorkerExecution &) = delete;

    RenderWorker *worker;
};

} // namespace Zaph
