/*
 * Lets callers run unchanged without either back end: both init functions and the message handler
 * return false, the font set is left untouched and the remaining calls do nothing.
 */
#include "renderer/inspector/inspector_backends.h"

namespace Zaph {

bool initHostWindowBackend(const tarnel::RenderWindow &) { return false; }
void newHostWindowFrame() {}
bool handleHostWindowMessage(const tarnel::RenderWindow &, uint32_t, uint64_t, int64_t) { return false; }
void shutdownHostWindowBackend() {}
// No translation: the key array is indexed by SDL scancode here.
int hostWindowKeyIndex(int sdlScancode) { return sdlScancode; }

bool initDirect3D12Backend(tarnel::RenderDevice *, tarnel::RenderSwapChain *, tarnel::RenderFormat,
                           std::unique_ptr<tarnel::RenderDescriptorSet> &) {
    return false;
}
void newDirect3D12Frame() {}
void drawDirect3D12(ImDrawData *, tarnel::RenderCommandList *) {}
void shutdownDirect3D12Backend() {}

} // namespace Zaph
