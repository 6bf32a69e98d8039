// The record the Gfx Thread, the workload thread and the present thread share: the frame
// pipeline's part, with the copies of the emulator and enhancement configurations handed over.
#pragma once

#include <cstdint>
#include <mutex>

#include "renderer/core/renderer_configuration.h"
#include "renderer/pipeline/frame_shared_resources.h"

namespace Zaph {

struct SharedResources : FrameSharedResources {
    // Guarded by configMutex, as the frame pipeline's copies are.
    EnhancementConfiguration enhancementConfig;
    EmulatorConfiguration emulatorConfig;

    void setEmulatorConfig(const EmulatorConfiguration &config) {
        std::lock_guard<std::mutex> lock(configMutex);
        emulatorConfig = config;
    }

    void setEnhancementConfig(const EnhancementConfiguration &config) {
        std::lock_guard<std::mutex> lock(configMutex);
        enhancementConfig = config;
        presentationMode = static_cast<int32_t>(config.presentationMode);
        removeBlackBorders = config.removeBlackBorders;
        reinterpretFixULS = config.reinterpretFixULS;
    }

    // Stores the swap chain's size, raising the changed flag when it differs.
    void setSwapChainSize(uint32_t width, uint32_t height) {
        std::lock_guard<std::mutex> lock(configMutex);
        if (width != swapChainWidth || height != swapChainHeight) {
            swapChainWidth = width;
            swapChainHeight = height;
            swapChainChanged = true;
        }
    }

    void setDisplayRefreshRate(uint32_t rate) {
        std::lock_guard<std::mutex> lock(configMutex);
        refreshRate = rate;
    }

    // Read by the adapter on the Gfx Thread while the present thread writes them.
    uint32_t displayRefreshRate() {
        std::lock_guard<std::mutex> lock(configMutex);
        return refreshRate;
    }

    uint32_t currentSwapChainHeight() {
        std::lock_guard<std::mutex> lock(configMutex);
        return swapChainHeight;
    }
};

} // namespace Zaph
