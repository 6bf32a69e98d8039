// The inspector's host-window input and Direct3D 12 drawing back ends, which exist on Windows only;
// elsewhere each reports that it is not there.
#pragma once

#include <cstdint>
#include <memory>

#include "rhi/render_interface.h"

struct ImDrawData;

namespace Zaph {

// ImGui's Win32 back end on a host window: false when it cannot start (or on other platforms).
bool initHostWindowBackend(const tarnel::RenderWindow &window);
void newHostWindowFrame();
// Gives a window message to ImGui; true when its handler returns non-zero.
bool handleHostWindowMessage(const tarnel::RenderWindow &window, uint32_t message, uint64_t wParam, int64_t lParam);
void shutdownHostWindowBackend();

// ImGui's Direct3D 12 back end on a device of that API: the font's descriptor is one texture
// descriptor of a set made on the device, kept in fontSet. It records into framebuffers of the
// swap chain's native format, or of `format` without a Direct3D 12 swap chain. False when the
// device is not a Direct3D 12 one or the back end cannot start (or on other platforms).
bool initDirect3D12Backend(tarnel::RenderDevice *device, tarnel::RenderSwapChain *swapChain,
                           tarnel::RenderFormat format, std::unique_ptr<tarnel::RenderDescriptorSet> &fontSet);
void newDirect3D12Frame();
// Records the draw data into a Direct3D 12 command list whose framebuffer is set, after binding the
// device's shader-visible heaps on it.
void drawDirect3D12(ImDrawData *data, tarnel::RenderCommandList *commandList);
void shutdownDirect3D12Backend();

// Index of a key in ImGui's key array as the host-window back end fills it (virtual-key codes).
int hostWindowKeyIndex(int sdlScancode);

} // namespace Zaph
