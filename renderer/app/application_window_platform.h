// The platform half of the application window: the native handle of an SDL window, the message
// hook and the outer rectangle of a client area.
#pragma once

#include <cstdint>

#include "renderer/app/application_window.h"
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
// Installs the message hook on the window's thread for a window without SDL: the listener sees
// each message taken off that thread's queue, and a WM_CLOSE it leaves ends the message loop. One
// window at a time; false where the platform has none.
bool installMessageHook(void *owner, ApplicationWindow::Listener *listener, uint32_t threadId);
void removeMessageHook(void *owner);
// The calling thread's id in the form the host gives for its window's thread.
uint32_t currentThreadId();
// Declares the process per-monitor DPI aware, where the platform scales windows by their
// monitor's DPI otherwise; false when the declaration did not take.
bool declareDpiAware();
// Reads the display frequency of the monitor nearest the native window (0 when a step failed,
// after its one line on standard error). False where the platform has no query of its own, and
// the window's SDL display is asked instead.
bool queryDisplayFrequency(void *handle, int &frequency, bool &interlaced);

} // namespace Zaph::WindowPlatform
