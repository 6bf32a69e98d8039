// A swap chain for tests above the render interface: its acquire failures, resize needs,
// emptiness and refresh rate are scripted, and it counts presents, resizes, acquires and present
// waits (and how many waits came before each present).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "rhi/render_interface.h"

namespace Zaph::test {

struct FakeSwapChain : tarnel::RenderSwapChain {
    std::vector<std::unique_ptr<tarnel::RenderTexture>> textures;
    std::atomic<int> failAcquires{0};
    std::atomic<bool> resizeNeeded{false};
    std::atomic<bool> empty{false};
    std::atomic<int> presents{0};
    std::atomic<int> resizes{0};
    std::atomic<int> acquires{0};
    std::atomic<int> waits{0};
    std::atomic<uint32_t> refreshRate{0};
    // Written by the present thread; read after it stopped.
    std::vector<int> waitsBeforePresent;
    std::function<void()> onPresent;

    explicit FakeSwapChain(tarnel::RenderDevice &device) {
        for (int i = 0; i < 3; i++) {
            tarnel::RenderTextureDesc desc;
            desc.width = 640;
            desc.height = 480;
            textures.push_back(device.createTexture(desc));
        }
    }
    bool present(uint32_t, tarnel::RenderCommandSemaphore **, uint32_t) override {
        presents++;
        waitsBeforePresent.push_back(waits);
        if (onPresent) {
            onPresent();
        }
        return true;
    }
    void wait() override { waits++; }
    bool resize() override {
        resizes++;
        resizeNeeded = false;
        return true;
    }
    bool needsResize() const override { return resizeNeeded; }
    void setVsyncEnabled(bool) override {}
    bool isVsyncEnabled() const override { return true; }
    uint32_t getWidth() const override { return 640; }
    uint32_t getHeight() const override { return 480; }
    tarnel::RenderTexture *getTexture(uint32_t index) override { return textures[index].get(); }
    uint32_t getTextureCount() const override { return 3; }
    bool acquireTexture(tarnel::RenderCommandSemaphore *, uint32_t *index) override {
        acquires++;
        if (failAcquires > 0) {
            failAcquires--;
            return false;
        }
        *index = static_cast<uint32_t>(acquires % 3);
        return true;
    }
    tarnel::RenderWindow getWindow() const override { return {}; }
    bool isEmpty() const override { return empty; }
    uint32_t getRefreshRate() const override { return refreshRate; }
};

} // namespace Zaph::test
