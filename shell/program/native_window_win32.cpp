// Windows: the window handle SDL reports, owned by the calling thread (the one whose message
// queue SDL pumps).
#include "shell/program/native_window.h"

#include <windows.h>

#include <SDL2/SDL_syswm.h>

namespace zovi::shell {

WindowHandle native_window_of(SDL_Window* window) {
    WindowHandle handle;
    handle.thread_id = static_cast<std::uint32_t>(GetCurrentThreadId());
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window == nullptr || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE) return handle;
    if (info.subsystem == SDL_SYSWM_WINDOWS) handle.window = info.info.win.window;
    return handle;
}

}  // namespace zovi::shell
