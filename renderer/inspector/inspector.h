// The developer inspector's host: the ImGui context with its platform back end (SDL, or the host
// window on Windows) and renderer back end (Vulkan, or Direct3D 12 on Windows), shared by the
// thread that builds a frame, the present thread that records it over the swap-chain image and
// the thread that feeds it window events.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "renderer/core/user_configuration.h"
#include "rhi/render_interface.h"

union SDL_Event;
struct SDL_Window;

namespace Zaph {

// Where the inspector's frames are drawn: the queue that uploads its font and the pixel format of
// the framebuffers it records into.
struct InspectorTarget {
    tarnel::RenderCommandQueue *queue = nullptr;
    tarnel::RenderFormat format = tarnel::RenderFormat::UNKNOWN;
};

class Inspector {
public:
    // Over a swap chain: its queue and pixel format. A null SDL window selects the host-window
    // back end on the swap chain's window (Windows only: elsewhere the inspector then has no
    // platform back end).
    Inspector(tarnel::RenderDevice *device, tarnel::RenderSwapChain *swapChain,
              UserConfiguration::GraphicsAPI graphicsAPI, SDL_Window *sdlWindow);
    // Over framebuffers of a given format (offscreen drawing); no host-window back end.
    Inspector(tarnel::RenderDevice *device, const InspectorTarget &target, UserConfiguration::GraphicsAPI graphicsAPI,
              SDL_Window *sdlWindow);
    ~Inspector();
    Inspector(const Inspector &) = delete;
    Inspector &operator=(const Inspector &) = delete;

    // Locks the frame mutex and starts a frame of every context.
    void newFrame();
    // Renders the frame and unlocks the frame mutex.
    void endFrame();
    // Records the last rendered frame into a command list whose framebuffer is set (a render
    // pass compatible with the inspector's own); nothing when no frame was rendered yet or the
    // renderer back end is not initialised.
    void draw(tarnel::RenderCommandList *commandList);

    // True when the inspector consumes the event (keys while ImGui wants the keyboard, mouse
    // events while it wants the mouse).
    bool handleSdlEvent(const SDL_Event *event);
    // Gives a message of the host window to ImGui; true when its handler consumes it. False
    // without the host-window back end.
    bool handleWindowMessage(uint32_t message, uint64_t wParam, int64_t lParam);

    // ImGui loads and saves its layout at this path from now on.
    void setIniPath(const std::filesystem::path &path);

    // The result callback of the Vulkan back end.
    static void checkVulkanResult(int32_t result);

    // Whether the renderer back end was initialised (its render pass and pool exist).
    bool rendererReady() const;
    UserConfiguration::GraphicsAPI graphicsAPI() const;
    tarnel::RenderDevice *device() const;
    tarnel::RenderSwapChain *swapChain() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

// Keys that ImGui 1.86 has no names for, read from its key array (named by SDL scancode; the
// host-window back end's codes are looked up in their place).
enum class InspectorKey : int { F4 = 61, LeftCtrl = 224, LeftAlt = 226 };
bool inspectorKeyPressed(InspectorKey key, bool repeat = true);
bool inspectorKeyDown(InspectorKey key);

} // namespace Zaph
