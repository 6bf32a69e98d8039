// The id of an SDL window in the window system, as screenshot tools name it.
#pragma once

struct SDL_Window;

namespace zovi::shell {

// 0 when SDL cannot tell.
unsigned long native_window_id(SDL_Window* window);

}  // namespace zovi::shell
