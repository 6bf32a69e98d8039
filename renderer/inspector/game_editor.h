// The inspector's "Game editor" window: one frame of its Configuration, Textures, Debugger and
// Render tabs over the renderer's configurations, texture packs and timers, and the hand-over of
// what changed once the frame is finished. The renderer attaches through the links record.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "renderer/app/frame_stages.h"
#include "renderer/core/profiling_timer.h"
#include "renderer/core/renderer_configuration.h"
#include "renderer/core/user_configuration.h"
#include "renderer/math/vector.h"
#include "rhi/render_interface.h"

namespace Zaph {

class Debugger;
class Inspector;

struct GameEditorLinks {
    // The present queue's lock around the whole frame, and the inspector it guards (null: closed).
    std::function<void(const std::function<void()> &)> withPresentLock;
    std::function<Inspector *()> inspector;
    std::atomic<bool> *inspectorCreated = nullptr;

    UserConfiguration *userConfig = nullptr;
    EmulatorConfiguration *emulatorConfig = nullptr;
    EnhancementConfiguration *enhancementConfig = nullptr;
    // The application's own enhancement switches the display-list code reads directly.
    EnhancementConfiguration *applicationEnhancementConfig = nullptr;
    tarnel::RenderDevice *device = nullptr;
    UserConfiguration::GraphicsAPI runningAPI = UserConfiguration::GraphicsAPI::Vulkan;
    // The render-target formats the antialiasing choices must both support.
    tarnel::RenderFormat colorTargetFormat = tarnel::RenderFormat::R8G8B8A8_UNORM;
    tarnel::RenderFormat depthTargetFormat = tarnel::RenderFormat::D32_FLOAT;
    std::function<void(bool)> setHardwareResolve;

    // Textures tab.
    std::function<std::vector<std::filesystem::path>()> replacementPaths;
    std::function<bool()> replacementsFromSingleDirectory;
    std::function<uint32_t()> defaultShift;
    std::function<uint32_t()> defaultOperation;
    std::function<void(uint32_t)> setDefaultShift;
    std::function<void(uint32_t)> setDefaultOperation;
    std::function<void(const TexturePackEntry &)> loadReplacementPack;
    std::function<void(const std::vector<TexturePackEntry> &)> loadReplacements;
    std::function<void()> saveReplacementDatabase;
    std::function<void()> removeUnusedReplacements;
    std::function<void()> clearReplacements;
    std::function<bool()> textureDumpActive;
    // Start empties the set of dumped hashes (a cancelled start, empty folder, too); stop ends.
    std::function<void(const std::filesystem::path &)> requestTextureDump;
    std::function<void()> requestTextureDumpStop;

    // The debugger whose free camera the mouse steers, and the last mouse position it saw.
    Debugger *debugger = nullptr;
    int32_t lastMouseX = 0;
    int32_t lastMouseY = 0;

    // Every frame before the tabs: the call-index popup, true while a jump to a call is pending
    // (the Debugger tab is then brought forward); and the picking of a right click outside the
    // inspector's windows, given the mouse position in window pixels.
    std::function<bool()> drawCallIndicesPopup;
    std::function<void(float mouseX, float mouseY)> pickDrawCalls;
    // Debugger tab: the panel; it sets the flag when a draw-call preset is to be started.
    std::function<bool()> drawDebuggerPanel;
    std::function<void()> startDrawCallPreset;

    // Render tab: the ten timers of the plot in its order (null entries plot nothing).
    ProfilingTimer *timers[10] = {};
    std::function<double()> texturePoolUsed;
    std::function<double()> texturePoolCached;
    std::function<double()> texturePoolLimit;
    std::function<double()> averageTextureStreamMicroseconds;
    std::function<uint32_t()> specializedShaderCount;
    std::atomic<bool> *ubershadersOnly = nullptr;
    std::atomic<bool> *ubershadersVisible = nullptr;
    std::function<uint32_t()> windowRefreshRate;
    std::function<uint32_t()> swapChainRefreshRate;

    // Run inside the "Game editor" window, right after it begins and right before it ends
    // (tests capture the window's texts here).
    std::function<void()> onWindowBegin;
    std::function<void()> onWindowEnd;

    // Hand-over after the frame.
    std::function<void()> updateMultisampling;
    std::function<void()> raiseConfigurationChanged;
    std::function<void(const UserConfiguration &, bool discardFramebuffers)> setUserConfig;
    std::function<void(const EnhancementConfiguration &)> setEnhancementConfig;
    std::function<void(const EmulatorConfiguration &)> setEmulatorConfig;
};

// Builds one inspector frame and applies the changes made in it; nothing while the inspector is
// closed.
void drawGameEditor(GameEditorLinks &links);

// Right-click picking: a window position to the game's native pixels, given the window rectangle
// the image is presented in and the game's visible size. The horizontal offset from the image's
// centre is scaled by how much wider the presented image is than the game's view (1 for the
// original aspect; more where the image was widened).
Float2 pickingCursor(float mouseX, float mouseY, const tarnel::RenderViewport &viewport, uint32_t visibleWidth,
                     uint32_t visibleHeight);

// The Render tab's frame-time plot (what it drew last).
const class PlotLayer &frametimePlot();

// The labels of the plot's ten lines, in order.
extern const char *const FrametimeLabels[10];

} // namespace Zaph
