// The record the Gfx Thread, the workload thread and the present thread share: the swap chain's
// size, the display's refresh rate and the copies of the three configurations handed over.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "renderer/core/renderer_configuration.h"
#include "renderer/core/user_configuration.h"

namespace Zaph {

struct SharedResources {
    // Read without the mutex by the adapter (single aligned words).
    std::atomic<uint32_t> swapChainWidth{0};
    std::atomic<uint32_t> swapChainHeight{0};
    std::atomic<uint32_t> displayRefreshRate{0};

    UserConfiguration userConfig;
    EnhancementConfiguration enhancementConfig;
    EmulatorConfiguration emulatorConfig;

    bool swapChainSizeChanged = false;
    bool userConfigChanged = true;
    bool discardFramebuffers = true;
    // Set by the workload thread once it has taken a new user configuration.
    bool userConfigApplied = false;

    std::mutex configurationMutex;

    void setUserConfig(const UserConfiguration &config, bool discard) {
        std::lock_guard lock(configurationMutex);
        userConfig = config;
        userConfigChanged = true;
        discardFramebuffers = discard;
        userConfigApplied = false;
    }

    void setEmulatorConfig(const EmulatorConfiguration &config) {
        std::lock_guard lock(configurationMutex);
        emulatorConfig = config;
    }

    void setEnhancementConfig(const EnhancementConfiguration &config) {
        std::lock_guard lock(configurationMutex);
        enhancementConfig = config;
    }

    // Stores the swap chain's size, raising the changed flag when it differs.
    void setSwapChainSize(uint32_t width, uint32_t height) {
        std::lock_guard lock(configurationMutex);
        if (width != swapChainWidth || height != swapChainHeight) {
            swapChainWidth = width;
            swapChainHeight = height;
            swapChainSizeChanged = true;
        }
    }
};

} // namespace Zaph
