#include "renderer/framebuffers/render_worker.h"

#include <cstdio>

namespace Zaph {

RenderWorker::RenderWorker(tarnel::RenderDevice *device_, const std::string &name_,
                           tarnel::RenderCommandListType commandListType)
    : device(device_), name(name_) {
    if (device == nullptr) {
        std::fprintf(stderr, "[zaph] render worker \"%s\" has no device\n", name.c_str());
        return;
    }
    commandQueue = device->createCommandQueue(commandListType);
    if (commandQueue == nullptr) {
        std::fprintf(stderr, "[zaph] render worker \"%s\": no command queue\n", name.c_str());
        return;
    }
    commandList = commandQueue->createCommandList();
    if (commandList == nullptr) {
        std::fprintf(stderr, "[zaph] render worker \"%s\": no command list\n", name.c_str());
        return;
    }
    commandFence = device->createCommandFence();
    if (commandFence == nullptr) {
        std::fprintf(stderr, "[zaph] render worker \"%s\": no command fence\n", name.c_str());
    }
}

RenderWorker::~RenderWorker() {
    commandFence.reset();
    commandList.reset();
    commandQueue.reset();
}

void RenderWorker::execute() {
    if (!isValid()) {
        return;
    }
    const tarnel::RenderCommandList *list = commandList.get();
    commandQueue->executeCommandLists(&list, 1, nullptr, 0, nullptr, 0, commandFence.get());
}

void RenderWorker::wait() {
    if (!isValid()) {
        return;
    }
    commandQueue->waitForCommandFence(commandFence.get());
}

RenderWorkerExecution::RenderWorkerExecution(RenderWorker *worker_) : worker(worker_) {
    if (worker != nullptr && worker->isValid()) {
        worker->commandList->begin();
    }
}

RenderWorkerExecution::~RenderWorkerExecution() {
    if (worker == nullptr || !worker->isValid()) {
        return;
    }
    worker->commandList->end();
    worker->execute();
    worker->wait();
}

} // namespace Zaph
