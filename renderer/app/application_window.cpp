/*
 * Keeps one native window's state behind an Impl and drives it through SDL. Attaching or creating
 * stores the listener and the window's thread, then takes an SDL window or, failing that, may hook
 * native messages for a listener that wants events. A full-screen request records the wanted state
 * at once, but SDL is touched only on the window's thread, so requests from elsewhere wait in a
 * mutex-guarded slot until that thread collects them. The event filter is installed separately,
 * after a window and listener are in place.
 */
#include "renderer/app/application_window.h"

#include <SDL.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <mutex>
#include <optional>

#include "renderer/app/application_window_platform.h"

namespace Zaph {

uint32_t roundRefreshRate(uint32_t frequency, bool interlaced) {
    uint32_t rate = interlaced ? frequency * 2 : frequency;
    // The test follows the doubling, so it sees the final rate: 59 becomes 60, while an interlaced
    // 29 becomes 58 and stays there.
    if (rate % 10 == 9) {
        rate += 1;
    }
    return rate;
}

struct ApplicationWindow::Impl {
    void *windowHandle = nullptr;
    Listener *listener = nullptr;
    uint32_t refreshRate = 0;
    // The state asked for, and the state the SDL window was last given (on the window's thread).
    std::atomic<bool> fullScreen{false};
    bool appliedFullScreen = false;
    bool wasMaximized = false;
    // INT_MAX stands for no position seen yet, which makes the first comparison in
    // detectWindowMoved report a move.
    int lastX = INT_MAX;
    int lastY = INT_MAX;
    SDL_Window *sdlWindow = nullptr;
    SDL_EventFilter previousFilter = nullptr;
    void *previousFilterData = nullptr;
    bool sdlFilterInstalled = false;
    bool messageHook = false;
    // Filled on entering full screen and read back on leaving it, unless the window was maximized.
    WindowPlatform::Rect savedRect;
    tarnel::RenderWindow renderWindow;
    // The thread that pumps the window's events (0: unknown, calls run where they are made).
    uint32_t windowThread = 0;
    std::mutex pendingMutex;
    // Holds only the newest request: a later one overwrites an earlier one that has not been
    // applied. Guarded by pendingMutex.
    std::optional<bool> pendingFullScreen;

    bool onWindowThread() const { return windowThread == 0 || windowThread == WindowPlatform::currentThreadId(); }

    // SDL drops an event when its filter returns 0 and queues it on 1. The listener is asked
    // first, and an event it doesn't consume goes to the filter that was installed before, whose
    // answer then decides. SDL may call this from a thread other than the window's.
    static int sdlEventFilter(void *userData, SDL_Event *event) {
        auto *self = static_cast<Impl *>(userData);
        if (self->listener != nullptr && self->listener->filterSdlEvent(event)) {
            return 0;
        }
        if (self->previousFilter != nullptr) {
            return self->previousFilter(self->previousFilterData, event);
        }
        return 1;
    }

    void finishAttach(uint32_t threadId) {
        // The SDL window is taken whatever the listener wants: full screen, move detection and
        // the display's refresh rate need it, and so does an inspector opened later.
        if (sdlWindow == nullptr && SDL_WasInit(SDL_INIT_VIDEO) != 0) {
            takeSdlWindow(SDL_GetWindowFromID(1));
        }
        // The native hook is only a substitute for the SDL filter, so it is left out once an SDL
        // window is held, and it is not installed twice.
        if (listener == nullptr || !listener->wantsEvents() || sdlWindow != nullptr || messageHook) {
            return;
        }
        messageHook = WindowPlatform::installMessageHook(this, threadId);
    }

    void applyFullScreen(bool on) {
        if (on == appliedFullScreen) {
            return;
        }
        appliedFullScreen = on;
        SDL_Window *window = sdlWindow;
        if (window == nullptr) {
            return;
        }
        if (on) {
            // The flags and rectangle must be read before the window is moved to the display's
            // bounds, or leaving full screen would restore the display's size.
            wasMaximized = (SDL_GetWindowFlags(window) & SDL_WINDOW_MAXIMIZED) != 0;
            SDL_GetWindowPosition(window, &savedRect.x, &savedRect.y);
            SDL_GetWindowSize(window, &savedRect.width, &savedRect.height);
            // The window takes its display's rectangle first, so that it covers the display also
            // where no window manager acts on the full-screen state.
            SDL_Rect bounds;
            const int display = SDL_GetWindowDisplayIndex(window);
            if (display >= 0 && SDL_GetDisplayBounds(display, &bounds) == 0) {
                SDL_SetWindowPosition(window, bounds.x, bounds.y);
                SDL_SetWindowSize(window, bounds.w, bounds.h);
            }
            SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP);
        } else {
            // Full screen ends first, because SDL does not apply a new size to a window that is
            // still full screen.
            SDL_SetWindowFullscreen(window, 0);
            if (wasMaximized) {
                SDL_MaximizeWindow(window);
            } else {
                SDL_SetWindowSize(window, savedRect.width, savedRect.height);
                SDL_SetWindowPosition(window, savedRect.x, savedRect.y);
                SDL_RestoreWindow(window);
            }
        }
    }

    void takeSdlWindow(SDL_Window *window) {
        sdlWindow = window;
        if (window != nullptr) {
            void *handle = nullptr;
            // The native lookup stands first in the condition so that it runs, and can fill
            // renderWindow, even when the host already supplied a handle. A supplied handle is
            // kept.
            if (WindowPlatform::nativeWindowOf(window, handle, renderWindow) && windowHandle == nullptr) {
                windowHandle = handle;
            }
        }
    }
};

ApplicationWindow::ApplicationWindow() : impl(std::make_unique<Impl>()) {}

ApplicationWindow::~ApplicationWindow() {
    if (impl->messageHook) {
        WindowPlatform::removeMessageHook(impl.get());
    }
    // The SDL filter stays for the life of the process; it must not reach a deleted window.
    if (impl->sdlFilterInstalled) {
        SDL_EventFilter current = nullptr;
        void *currentData = nullptr;
        // Both function and data are compared, since another ApplicationWindow installs the same
        // function with its own Impl. A filter that someone else set later is left in place.
        if (SDL_GetEventFilter(&current, &currentData) == SDL_TRUE && current == &Impl::sdlEventFilter &&
            currentData == impl.get()) {
            if (impl->previousFilter != nullptr) {
                SDL_SetEventFilter(impl->previousFilter, impl->previousFilterData);
            } else {
                SDL_SetEventFilter(nullptr, nullptr);
            }
        }
    }
}

void ApplicationWindow::attach(void *windowHandle, Listener *listener, uint32_t threadId) {
    impl->windowHandle = windowHandle;
    impl->listener = listener;
    impl->windowThread = threadId == 0xFFFFFFFFu ? 0 : threadId;
    impl->finishAttach(threadId);
}

void ApplicationWindow::create(const char *title, Listener *listener) {
    SDL_Rect bounds{0, 0, 1280, 720};
    if (SDL_GetDisplayBounds(0, &bounds) != 0) {
        bounds = SDL_Rect{0, 0, 1280, 720};
    }
    // Centres the client area: on a 1920x1080 display at 0,0 it starts at 320,180. A display
    // smaller than 1280x720 gives a negative offset.
    WindowPlatform::Rect client{bounds.x + (bounds.w - 1280) / 2, bounds.y + (bounds.h - 720) / 2, 1280, 720};
    const WindowPlatform::Rect outer = WindowPlatform::outerRectangle(client);
    SDL_Window *window = SDL_CreateWindow(title, outer.x, outer.y, outer.width, outer.height, SDL_WINDOW_RESIZABLE);
    // The window is taken before finishAttach, which would otherwise look up SDL's window 1 or
    // fall back to the message hook.
    impl->takeSdlWindow(window);
    impl->listener = listener;
    impl->windowThread = WindowPlatform::currentThreadId();
    impl->finishAttach(0);
}

void ApplicationWindow::detectRefreshRate() {
    // Without SDL's video there is no display to ask (hosts without a window).
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) {
        return;
    }
    int displayIndex = 0;
    if (impl->sdlWindow != nullptr) {
        displayIndex = SDL_GetWindowDisplayIndex(impl->sdlWindow);
        if (displayIndex < 0) {
            std::fprintf(stderr, "GetMonitorInfo failed.\n");
            return;
        }
    }
    SDL_DisplayMode mode;
    if (SDL_GetCurrentDisplayMode(displayIndex, &mode) != 0) {
        std::fprintf(stderr, "EnumDisplaySettings failed.\n");
        return;
    }
    storeDisplayFrequency(mode.refresh_rate, false);
}

void ApplicationWindow::storeDisplayFrequency(int frequency, bool interlaced) {
    if (frequency <= 0) {
        return;
    }
    impl->refreshRate = roundRefreshRate(static_cast<uint32_t>(frequency), interlaced);
}

uint32_t ApplicationWindow::getRefreshRate() const { return impl->refreshRate; }

bool ApplicationWindow::detectWindowMoved() {
    int x = 0;
    int y = 0;
    if (impl->sdlWindow != nullptr) {
        SDL_GetWindowPosition(impl->sdlWindow, &x, &y);
    }
    // Without an SDL window the position stays 0,0, so only the first call reports a move.
    if (x == impl->lastX && y == impl->lastY) {
        return false;
    }
    impl->lastX = x;
    impl->lastY = y;
    return true;
}

void ApplicationWindow::installSdlEventFilter() {
    if (impl->listener == nullptr || !impl->listener->wantsEvents() || impl->sdlFilterInstalled ||
        impl->sdlWindow == nullptr) {
        return;
    }
    // The earlier filter is read before ours is set; the other way round, the filter would chain
    // to itself without end.
    if (SDL_GetEventFilter(&impl->previousFilter, &impl->previousFilterData) != SDL_TRUE) {
        impl->previousFilter = nullptr;
        impl->previousFilterData = nullptr;
    }
    SDL_SetEventFilter(&Impl::sdlEventFilter, impl.get());
    impl->sdlFilterInstalled = true;
}

bool ApplicationWindow::sdlEventFilterInstalled() const { return impl->sdlFilterInstalled; }

void ApplicationWindow::setFullScreen(bool on) {
    // Compared with the state last asked for, not the one applied, so repeating a request that
    // still waits does nothing.
    if (on == impl->fullScreen.load()) {
        return;
    }
    impl->fullScreen = on;
    if (impl->onWindowThread()) {
        {
            std::lock_guard<std::mutex> lock(impl->pendingMutex);
            // An older request from another thread is dropped here, or the next runWindowCalls
            // would undo this newer switch.
            impl->pendingFullScreen.reset();
        }
        impl->applyFullScreen(on);
        return;
    }
    std::lock_guard<std::mutex> lock(impl->pendingMutex);
    impl->pendingFullScreen = on;
}

void ApplicationWindow::runWindowCalls() {
    std::optional<bool> fullScreen;
    {
        std::lock_guard<std::mutex> lock(impl->pendingMutex);
        // The swap empties the slot under the lock and the SDL calls run after its release, so a
        // thread making a request does not wait for them. If on and then off were asked in
        // between, only off arrives, and applyFullScreen ignores it when the window is already
        // windowed.
        fullScreen.swap(impl->pendingFullScreen);
    }
    if (fullScreen.has_value()) {
        impl->applyFullScreen(*fullScreen);
    }
}

// This is the requested state, which can run ahead of the window until its thread applies the
// switch.
bool ApplicationWindow::isFullScreen() const { return impl->fullScreen; }

void *ApplicationWindow::nativeHandle() const { return impl->windowHandle; }

SDL_Window *ApplicationWindow::sdlWindow() const { return impl->sdlWindow; }

tarnel::RenderWindow ApplicationWindow::renderWindow() const { return impl->renderWindow; }

} // namespace Zaph
