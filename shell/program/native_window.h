// The native window the renderer attaches to, read from SDL's window-manager information, and the
// id of the thread that pumps its events.
#pragma once

#include <SDL2/SDL.h>

#include "libzovi/src/runtime/runtime_config.h"

namespace zovi::shell {

// The window SDL made, in the form the renderer's window reads it (the X11 window id here, the
// window handle on Windows), owned by the calling thread; a null window when SDL cannot tell.
WindowHandle native_window_of(SDL_Window* window);

}  // namespace zovi::shell
