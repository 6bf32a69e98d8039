// X11: the window id (the renderer finds the display through the SDL window) and the kernel's id
// of the calling thread.
#include "shell/program/native_window.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

// Last: it brings the X11 headers and their macros.
#include <SDL2/SDL_syswm.h>

namespace zovi::shell {

WindowHandle native_window_of(SDL_Window* window) {
    WindowHandle handle;
    handle.thread_id = static_cast<std::uint32_t>(::syscall(SYS_gettid));
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window == nullptr || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE) return handle;
#if defined(SDL_VIDEO_DRIVER_X11)
    if (info.subsystem == SDL_SYSWM_X11) handle.window = reinterpret_cast<void*>(static_cast<std::uintptr_t>(info.info.x11.window));
#endif
    return handle;
}

}  // namespace zovi::shell
