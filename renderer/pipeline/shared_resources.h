// The settings and resources that the renderer thread, the workload thread and the present thread
// share, each group behind its own mutex.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "renderer/core/user_configuration.h"
#include "renderer/math/vector.h"
#include "renderer/pipeline/framebuffer_manager.h"
#include "renderer/pipeline/render_target.h"

namespace Zaph {

// Non-persistent enhancement settings of the developer editor.
struct EnhancementConfiguration {
    enum PresentationMode : int32_t { Console = 0, SkipBuffering = 1, PresentEarly = 2 };

    bool reinterpretFixULS = true;
    int32_t presentationMode = SkipBuffering;
    bool removeBlackBorders = true;
    bool fixRectLR = true;
    bool forceBranch = false;
    bool fixBilerpMismatch = true;
    bool framebufferFastPath = true;
    bool scaleLOD = false;
};

// Non-persistent emulation switches of the developer editor.
struct EmulatorConfiguration {
    bool postBlendNoise = true;
    bool postBlendNoiseNegative = false;
    bool renderToRAM = true;
    bool copyWithGPU = true;
};

// How many interpolated frames of the current workload the present thread may show and has shown.
struct FrameSync {
    uint32_t presented = 0;
    uint32_t available = 0;
    uint32_t displayFrames = 0;
    bool consumed = false;
};

struct SharedResources {
    // Guarded by configMutex.
    std::mutex configMutex;
    UserConfiguration userConfig;
    EnhancementConfiguration enhancementConfig;
    EmulatorConfiguration emulatorConfig;
    bool userConfigChanged = true;
    bool discardFramebuffers = true;
    bool discardRequest = false;
    bool userConfigApplied = false;
    uint32_t swapChainWidth = 0;
    uint32_t swapChainHeight = 0;
    bool swapChainChanged = false;
    uint32_t refreshRate = 0; // of the display, Hz
    Float4 resolutionScale{1.0f, 1.0f, 0.0f, 0.0f};
    uint32_t targetRate = 0;
    uint32_t presentSourceRate = 0;

    // Guarded by targetMutex.
    std::mutex targetMutex;
    FramebufferManager presentFramebuffers;
    RenderTargetManager targetManager;
    std::vector<uint32_t> sceneColorAddresses;
    std::unordered_set<uint32_t> seenColorAddresses;
    std::unordered_set<uint32_t> fillAddresses;
    std::unordered_set<uint32_t> noSceneAddresses;
    std::unordered_set<uint32_t> previousFillAddresses;
    std::unordered_set<uint32_t> previousNoSceneAddresses;
    std::vector<std::unique_ptr<RenderTarget>> interpolatedTargets;

    // Guarded by frameMutex, signalled with frameCondition.
    std::mutex frameMutex;
    std::condition_variable frameCondition;
    FrameSync frameSync[2];
    uint32_t frameSyncIndex = 0;
    // Set when a queue stops: every wait on frameCondition ends.
    bool framesStopped = false;

    // Held by the workload thread while it renders one display frame, and by the present thread
    // while it samples the shared targets.
    std::mutex rendererMutex;

    // Ends every frame wait, now and later (a queue's stop step).
    void stopFrameWaits() {
        {
            std::lock_guard<std::mutex> lock(frameMutex);
            framesStopped = true;
        }
        frameCondition.notify_all();
    }

    void setUserConfig(const UserConfiguration &config, bool discard) {
        std::lock_guard<std::mutex> lock(configMutex);
        userConfig = config;
        userConfigChanged = true;
        discardFramebuffers = discard;
        userConfigApplied = false;
    }
    void setEnhancementConfig(const EnhancementConfiguration &config) {
        std::lock_guard<std::mutex> lock(configMutex);
        enhancementConfig = config;
    }
    void setEmulatorConfig(const EmulatorConfiguration &config) {
        std::lock_guard<std::mutex> lock(configMutex);
        emulatorConfig = config;
    }
};

} // namespace Zaph
