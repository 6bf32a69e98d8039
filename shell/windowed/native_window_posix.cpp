// X11: the window from SDL's window-manager information.
#include "shell/windowed/native_window.h"

#include <SDL.h>
#include <SDL_syswm.h>

namespace zovi::shell {

unsigned long native_window_id(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return 0;
    return info.info.x11.window;
}

}  // namespace zovi::shell
