// The flip-model swap chain on a window, its images as textures and frame pacing through the
// frame-latency waitable object.
#pragma once

#include <memory>
#include <vector>

#include "rhi/d3d12/d3d12_queue.h"
#include "rhi/d3d12/d3d12_resources.h"

namespace tarnel {

class D3D12SwapChain : public RenderSwapChain {
public:
    RenderSwapChainDesc desc;
    IDXGISwapChain3 *d3d = nullptr;
    HANDLE waitableObject = nullptr;
    D3D12CommandQueue *commandQueue = nullptr;
    std::vector<std::unique_ptr<D3D12Texture>> textures;
    DXGI_FORMAT nativeFormat = DXGI_FORMAT_UNKNOWN;
    uint32_t width = 0;
    uint32_t height = 0;
    bool vsyncEnabled = true;
    uint32_t swapChainFlags = 0;
    // The images were released by a resize that failed: the chain needs a resize that succeeds.
    bool imagesReleased = false;

    D3D12SwapChain(D3D12CommandQueue *commandQueue, const RenderSwapChainDesc &desc);
    ~D3D12SwapChain() override;
    bool present(uint32_t textureIndex, RenderCommandSemaphore **waitSemaphores,
                 uint32_t waitSemaphoreCount) override;
    void wait() override;
    bool resize() override;
    bool needsResize() const override;
    void setVsyncEnabled(bool vsyncEnabled) override { this->vsyncEnabled = vsyncEnabled; }
    bool isVsyncEnabled() const override { return vsyncEnabled; }
    uint32_t getWidth() const override { return width; }
    uint32_t getHeight() const override { return height; }
    RenderTexture *getTexture(uint32_t textureIndex) override;
    uint32_t getTextureCount() const override { return desc.textureCount; }
    bool acquireTexture(RenderCommandSemaphore *signalSemaphore, uint32_t *textureIndex) override;
    RenderWindow getWindow() const override { return desc.window; }
    bool isEmpty() const override;
    uint32_t getRefreshRate() const override { return 0; }

private:
    void getClientSize(uint32_t &clientWidth, uint32_t &clientHeight) const;
    void takeBuffers();
    void releaseBuffers();
};

} // namespace tarnel
