// The platform half of the application window: the native handle of an SDL window, the message
// hook and the outer rectangle of a client area.
#pragma once

#include <cstdint>

#include "rhi/render_types.h"

struct SDL_Window;

namespace Zaph::WindowPlatform {

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The native handle and swap-chain window of an SDL window; false when SDL cannot tell.
bool nativeWindowOf(SDL_Window *window, void *&handle, tarnel::RenderWindow &renderWindow);
// Grows a client rectangle to the window's outer rectangle.
Rect outerRectangle(Rect client);
// Installs the message hook for a window without SDL; false where the platform has none.
bool installMessageHook(void *owner, uint32_t threadId);
void removeMessageHook(void *owner);
// The calling thread's id in the form the host gives for its window's thread.
uint32_t currentThreadId();

} // namespace Zaph::WindowPlatform
