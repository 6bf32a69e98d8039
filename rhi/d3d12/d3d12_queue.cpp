// Command queues, fences and semaphores.
#include <vector>

#include "rhi/d3d12/d3d12_backend.h"

namespace tarnel {

D3D12_COMMAND_LIST_TYPE toCommandListType(RenderCommandListType type) {
    switch (type) {
    case RenderCommandListType::COMPUTE: return D3D12_COMMAND_LIST_TYPE_COMPUTE;
    case RenderCommandListType::COPY: return D3D12_COMMAND_LIST_TYPE_COPY;
    // DIRECT and any value not listed above end up here, so a caller that must refuse other types
    // has to test them first, as the queue constructor does.
    default: return D3D12_COMMAND_LIST_TYPE_DIRECT;
    }
}

D3D12CommandQueue::D3D12CommandQueue(D3D12Device *device, RenderCommandListType type) : device(device), type(type) {
    // Without this test an unsupported type would become a direct queue through the default of
    // toCommandListType. Returning early leaves d3d null, and executeCommandLists then does
    // nothing.
    if (type != RenderCommandListType::DIRECT && type != RenderCommandListType::COMPUTE &&
        type != RenderCommandListType::COPY) {
        return;
    }
    D3D12_COMMAND_QUEUE_DESC desc{};
    desc.Type = toCommandListType(type);
    desc.Priority = D3D12_COMMAND_QUEUE_PRIORITY_NORMAL;
    desc.Flags = D3D12_COMMAND_QUEUE_FLAG_NONE;
    const HRESULT res =
        device->d3d->CreateCommandQueue(&desc, __uuidof(ID3D12CommandQueue), reinterpret_cast<void **>(&d3d));
    if (FAILED(res)) {
        d3d = nullptr;
        reportD3D12Failure("CreateCommandQueue", uint32_t(res));
    }
}

D3D12CommandQueue::~D3D12CommandQueue() { releaseCom(d3d); }

std::unique_ptr<RenderCommandList> D3D12CommandQueue::createCommandList() {
    return std::make_unique<D3D12CommandList>(this);
}

std::unique_ptr<RenderSwapChain> D3D12CommandQueue::createSwapChain(const RenderSwapChainDesc &desc) {
    return std::make_unique<D3D12SwapChain>(this, desc);
}

void D3D12CommandQueue::executeCommandLists(const RenderCommandList *const *commandLists, uint32_t commandListCount,
                                            RenderCommandSemaphore *const *waitSemaphores, uint32_t waitSemaphoreCount,
                                            RenderCommandSemaphore *const *signalSemaphores,
                                            uint32_t signalSemaphoreCount, RenderCommandFence *signalFence) {
    // The order below matters: GPU waits go in before the lists, and signals after them, so a
    // signal is reached only once the lists of this call have finished.
    if (d3d == nullptr) return;
    for (uint32_t i = 0; i < waitSemaphoreCount; i++) {
        auto *semaphore = static_cast<D3D12CommandSemaphore *>(waitSemaphores[i]);
        if (semaphore->d3d != nullptr) d3d->Wait(semaphore->d3d, semaphore->semaphoreValue);
    }
    // Kept per thread so that its capacity is reused from call to call without two submitting
    // threads sharing it. It must be cleared first, since it still holds the pointers of the
    // previous call.
    thread_local std::vector<ID3D12CommandList *> lists;
    lists.clear();
    for (uint32_t i = 0; i < commandListCount; i++) {
        const auto *list = static_cast<const D3D12CommandList *>(commandLists[i]);
        if (list != nullptr && list->d3d != nullptr) lists.push_back(list->d3d);
    }
    // Waits and signals still happen when no list is usable, so an empty submission can serve
    // purely for synchronisation.
    if (!lists.empty()) {
        d3d->ExecuteCommandLists(UINT(lists.size()), lists.data());
    }
    for (uint32_t i = 0; i < signalSemaphoreCount; i++) {
        auto *semaphore = static_cast<D3D12CommandSemaphore *>(signalSemaphores[i]);
        // Raised before the signal so that each signal uses a new value: the first gives 2, and a
        // later submission that waits on this semaphore reads the same 2.
        semaphore->semaphoreValue++;
        if (semaphore->d3d != nullptr) d3d->Signal(semaphore->d3d, semaphore->semaphoreValue);
    }
    auto *fence = static_cast<D3D12CommandFence *>(signalFence);
    if (fence != nullptr && fence->d3d != nullptr) {
        // The first submission signals 1 and ties the event to 1, then moves fenceValue to 2 for
        // the next one. Raising the value earlier would make the event wait for a number that
        // isn't signalled yet.
        d3d->Signal(fence->d3d, fence->fenceValue);
        fence->d3d->SetEventOnCompletion(fence->fenceValue, fence->fenceEvent);
        fence->fenceValue++;
    }
}

// Blocks the CPU without a time limit, so the fence must have been passed to a submission that
// signalled it. The wait uses up the event, so a second wait needs another submission.
void D3D12CommandQueue::waitForCommandFence(RenderCommandFence *fence) {
    auto *d3d12Fence = static_cast<D3D12CommandFence *>(fence);
    if (d3d12Fence != nullptr && d3d12Fence->fenceEvent != nullptr) {
        WaitForSingleObjectEx(d3d12Fence->fenceEvent, INFINITE, FALSE);
    }
}

D3D12CommandFence::D3D12CommandFence(D3D12Device *device) : device(device) {
    const HRESULT res =
        device->d3d->CreateFence(0, D3D12_FENCE_FLAG_NONE, __uuidof(ID3D12Fence), reinterpret_cast<void **>(&d3d));
    if (FAILED(res)) {
        d3d = nullptr;
        reportD3D12Failure("CreateFence", uint32_t(res));
        return;
    }
    // Auto-reset and initially unsignalled: a successful wait resets it, making it ready for the
    // next submission.
    fenceEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
}

D3D12CommandFence::~D3D12CommandFence() {
    releaseCom(d3d);
    if (fenceEvent != nullptr) CloseHandle(fenceEvent);
}

D3D12CommandSemaphore::D3D12CommandSemaphore(D3D12Device *device) : device(device) {
    // Created at 1, the same as the initial semaphoreValue, so a wait before the first signal is
    // met at once instead of stalling the queue.
    const HRESULT res =
        device->d3d->CreateFence(1, D3D12_FENCE_FLAG_NONE, __uuidof(ID3D12Fence), reinterpret_cast<void **>(&d3d));
    if (FAILED(res)) {
        d3d = nullptr;
        reportD3D12Failure("CreateFence", uint32_t(res));
    }
}

D3D12CommandSemaphore::~D3D12CommandSemaphore() { releaseCom(d3d); }

} // namespace tarnel
