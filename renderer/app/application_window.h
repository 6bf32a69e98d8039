// The renderer's view of the native window it presents to: attached to the host's SDL window or
// made by itself, with full screen, the display's refresh rate, move detection and the event
// filter through which the application's listener sees input.
#pragma once

#include <cstdint>
#include <memory>

#include "rhi/render_types.h"

struct SDL_Window;
union SDL_Event;

namespace Zaph {

// The display frequency as the renderer uses it: doubled for an interlaced mode, and a rate one
// below a multiple of ten (59, 119, 239 ...) raised by one.
uint32_t roundRefreshRate(uint32_t frequency, bool interlaced);

class ApplicationWindow {
public:
    class Listener {
    public:
        virtual ~Listener() = default;
        // Whether the listener wants input at all.
        virtual bool wantsEvents() = 0;
        // True when the event was consumed.
        virtual bool filterSdlEvent(SDL_Event *event) = 0;
        // True when the native message was consumed (platforms with a message hook).
        virtual bool filterWindowMessage(uint32_t message, uint64_t wParam, int64_t lParam) = 0;
    };

    ApplicationWindow();
    ~ApplicationWindow();
    ApplicationWindow(const ApplicationWindow &) = delete;
    ApplicationWindow &operator=(const ApplicationWindow &) = delete;

    // Uses a window the host made, whose events the given thread pumps (0 or 0xFFFFFFFF: unknown).
    // With SDL's video running, SDL's window 1 becomes the SDL window.
    void attach(void *windowHandle, Listener *listener, uint32_t threadId);
    // Makes a resizable 1280x720 SDL window centred on display 0; the calling thread is the
    // window's thread.
    void create(const char *title, Listener *listener);

    // Reads the display's refresh rate; a failed or zero answer keeps the old rate.
    void detectRefreshRate();
    uint32_t getRefreshRate() const;
    // Whether the window's top-left corner moved since the last call (true on the first call).
    bool detectWindowMoved();
    // Installs the SDL event filter once, when the listener wants events and an SDL window exists.
    void installSdlEventFilter();
    bool sdlEventFilterInstalled() const;
    // Made on another thread than the window's, the switch waits for that thread's next
    // `runWindowCalls`: SDL's video calls belong to the thread that pumps its events.
    void setFullScreen(bool on);
    bool isFullScreen() const;
    // On the window's thread: applies the switches other threads asked for.
    void runWindowCalls();

    void *nativeHandle() const;
    SDL_Window *sdlWindow() const;
    // What a swap chain presents to.
    tarnel::RenderWindow renderWindow() const;

    // Sets the refresh rate as a display reports it (tests of the rounding through the window).
    void storeDisplayFrequency(int frequency, bool interlaced);

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};

} // namespace Zaph
