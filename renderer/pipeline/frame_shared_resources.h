// What the renderer thread, the workload thread and the present thread share of the frame
// pipeline, each group behind its own mutex.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "renderer/core/user_configuration.h"
#include "renderer/framebuffers/framebuffer_manager.h"
#include "renderer/framebuffers/render_target.h"
#include "renderer/math/vector.h"

namespace Zaph {

// How many interpolated frames of the current workload the present thread may show and has shown.
struct FrameSync {
    uint32_t presented = 0;
    uint32_t available = 0;
    uint32_t displayFrames = 0;
    bool consumed = false;
};

// The frame pipeline's part of the renderer's shared resources: copies of the settings it reads,
// what the workload thread publishes for the present thread, and the shared targets.
struct FrameSharedResources {
    // Guarded by configMutex.
    std::mutex configMutex;
    UserConfiguration userConfig;
    // Of the enhancement configuration: the presentation mode (0 console, 1 skip buffering,
    // 2 present early), "Remove Black Borders" and the reinterpretation fix.
    int32_t presentationMode = 1;
    bool removeBlackBorders = true;
    bool reinterpretFixULS = true;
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

    // Held by the workload thread while it renders one display frame, by the present thread while
    // it samples the shared targets, by the Gfx Thread's screen update while it draws the CPU's
    // writes into them, and with targetMutex (taken first) while the targets are destroyed.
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
};

} // namespace Zaph
