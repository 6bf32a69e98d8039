// X11: the window comes from SDL's window-manager information; window managers draw the frame, so
// the outer rectangle is the client one, and there is no message hook.
#include "renderer/app/application_window_platform.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Zaph::WindowPlatform {

bool nativeWindowOf(SDL_Window *window, void *&handle, tarnel::RenderWindow &renderWindow) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window == nullptr || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) {
        return false;
    }
    renderWindow.display = info.info.x11.display;
    renderWindow.window = info.info.x11.window;
    handle = reinterpret_cast<void *>(static_cast<uintptr_t>(info.info.x11.window));
    return true;
}

Rect outerRectangle(Rect client) { return client; }

bool installMessageHook(void *, uint32_t) { return false; }

void removeMessageHook(void *) {}

uint32_t currentThreadId() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }

} // namespace Zaph::WindowPlatform
