// Command queues, fences and semaphores.
#pragma once

#include "rhi/d3d12/d3d12_device.h"

namespace tarnel {

class D3D12CommandQueue : public RenderCommandQueue {
public:
    // Null when the type isn't supported or creation failed; executeCommandLists tests it before
    // touching any semaphore or fence.
    ID3D12CommandQueue *d3d = nullptr;
    D3D12Device *device = nullptr;
    RenderCommandListType type = RenderCommandListType::UNKNOWN;

    D3D12CommandQueue(D3D12Device *device, RenderCommandListType type);
    ~D3D12CommandQueue() override;
    std::unique_ptr<RenderCommandList> createCommandList() override;
    std::unique_ptr<RenderSwapChain> createSwapChain(const RenderSwapChainDesc &desc) override;
    void executeCommandLists(const RenderCommandList *const *commandLists, uint32_t commandListCount,
                             RenderCommandSemaphore *const *waitSemaphores, uint32_t waitSemaphoreCount,
                             RenderCommandSemaphore *const *signalSemaphores, uint32_t signalSemaphoreCount,
                             RenderCommandFence *signalFence) override;
    void waitForCommandFence(RenderCommandFence *fence) override;
};

class D3D12CommandFence : public RenderCommandFence {
public:
    ID3D12Fence *d3d = nullptr;
    D3D12Device *device = nullptr;
    // Set by the GPU fence when it reaches the value of the latest submission, and consumed by
    // waitForCommandFence.
    HANDLE fenceEvent = nullptr;
    // The value the next submission will signal. It starts one above the fence's initial 0, so the
    // first signal is a real change.
    uint64_t fenceValue = 1;

    explicit D3D12CommandFence(D3D12Device *device);
    ~D3D12CommandFence() override;
};

class D3D12CommandSemaphore : public RenderCommandSemaphore {
public:
    ID3D12Fence *d3d = nullptr;
    D3D12Device *device = nullptr;
    // The value last signalled, unlike fenceValue, which is the next one. Waits use it as it
    // stands; signals raise it first.
    uint64_t semaphoreValue = 1;

    explicit D3D12CommandSemaphore(D3D12Device *device);
    ~D3D12CommandSemaphore() override;
};

D3D12_COMMAND_LIST_TYPE toCommandListType(RenderCommandListType type);

} // namespace tarnel
