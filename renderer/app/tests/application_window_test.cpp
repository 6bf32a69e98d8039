// The application window under Xvfb: refresh-rate rounding, placement, move detection, full
// screen, the SDL event filter and, through the application, the keys that stay with the host.
#include <SDL.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "renderer/app/application.h"
#include "renderer/app/application_window.h"
#include "renderer/app/application_window_platform.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

// Every row must be exact: 59, 119 and 239 each go up by one to the next multiple of 60, while 60
// and 144 stay as they are. The interlaced 30 becomes 60, because two fields make one frame.
TEST(RefreshRate, Rounding) {
    struct Row {
        uint32_t frequency;
        bool interlaced;
        uint32_t rate;
    };
    for (const Row &row : {Row{59, false, 60}, Row{119, false, 120}, Row{144, false, 144}, Row{30, true, 60},
                           Row{60, false, 60}, Row{239, false, 240}}) {
        EXPECT_EQ(Zaph::roundRefreshRate(row.frequency, row.interlaced), row.rate) << row.frequency;
    }
}

TEST(RefreshRate, AZeroAnswerKeepsTheOldRate) {
    Zaph::ApplicationWindow window;
    window.storeDisplayFrequency(59, false);
    EXPECT_EQ(window.getRefreshRate(), 60u);
    // A frequency of 0 means that the display gave no answer. The rounded 60 from the first call
    // must survive it, so the rate is not reset.
    window.storeDisplayFrequency(0, false);
    EXPECT_EQ(window.getRefreshRate(), 60u);
}

// Starts SDL video for each test and stops it afterwards. The event filter is global to SDL, so it
// is cleared before the shutdown and cannot carry over into the next test.
struct Video : ::testing::Test {
    void SetUp() override { ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError(); }
    void TearDown() override {
        SDL_SetEventFilter(nullptr, nullptr);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    // Window changes under X11 are asynchronous: a call returns before the server has answered.
    // Twenty pumps with 10 ms between them give about 200 ms for the answers to arrive. Pumping
    // leaves the events in the queue, so tests that count events flush it afterwards.
    static void settle() {
        for (int i = 0; i < 20; i++) {
            SDL_PumpEvents();
            SDL_Delay(10);
        }
    }
};

// Consumes the one event type set in `consumedType`. The default 0 matches no event SDL sends, so
// a test that leaves it alone lets everything through.
struct TestListener : Zaph::ApplicationWindow::Listener {
    bool wants = true;
    uint32_t consumedType = 0;
    int offered = 0;
    bool wantsEvents() override { return wants; }
    bool filterSdlEvent(SDL_Event *event) override {
        offered++;
        return event->type == consumedType;
    }
    bool filterWindowMessage(uint32_t, uint64_t, int64_t) override { return false; }
};

TEST_F(Video, CreateCentresAResizableWindowAndNoticesMoves) {
    TestListener listener;
    Zaph::ApplicationWindow window;
    window.create("Zaph", &listener);
    ASSERT_NE(window.sdlWindow(), nullptr);
    settle();
    int x = 0, y = 0, w = 0, h = 0;
    SDL_GetWindowPosition(window.sdlWindow(), &x, &y);
    SDL_GetWindowSize(window.sdlWindow(), &w, &h);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 720);
    // Centred on the 1920x1080 screen: (1920 - 1280) / 2 = 320 and, for the next line, (1080 -
    // 720) / 2 = 180.
    EXPECT_EQ(x, 320);
    EXPECT_EQ(y, 180);
    EXPECT_NE(SDL_GetWindowFlags(window.sdlWindow()) & SDL_WINDOW_RESIZABLE, 0u);
    EXPECT_NE(window.renderWindow().window, 0ul);
    EXPECT_NE(window.renderWindow().display, nullptr);

    // The first call reports a move although the test has not moved the window yet. The call also
    // stores the position it saw, so asking again at once gives false; one move is reported once.
    EXPECT_TRUE(window.detectWindowMoved());
    EXPECT_FALSE(window.detectWindowMoved());
    SDL_SetWindowPosition(window.sdlWindow(), 100, 50);
    settle();
    EXPECT_TRUE(window.detectWindowMoved());
    EXPECT_FALSE(window.detectWindowMoved());

    window.detectRefreshRate();
    SDL_DisplayMode mode;
    ASSERT_EQ(SDL_GetCurrentDisplayMode(0, &mode), 0);
    // SDL gives a rate of 0 when the mode does not specify one. The new window then keeps its
    // initial 0, as a zero answer never replaces the stored rate.
    EXPECT_EQ(window.getRefreshRate(), mode.refresh_rate > 0 ? Zaph::roundRefreshRate(mode.refresh_rate, false) : 0u);
    SDL_DestroyWindow(window.sdlWindow());
}

TEST_F(Video, FullScreenRestoresTheRectangle) {
    TestListener listener;
    Zaph::ApplicationWindow window;
    window.create("Zaph", &listener);
    SDL_Window *sdl = window.sdlWindow();
    ASSERT_NE(sdl, nullptr);
    // The rectangle differs from the centred 1280x720 one that `create` makes, so a return to the
    // creation rectangle would fail the checks below.
    SDL_SetWindowPosition(sdl, 200, 100);
    SDL_SetWindowSize(sdl, 800, 600);
    settle();
    window.setFullScreen(false);  // no change
    EXPECT_FALSE(window.isFullScreen());
    window.setFullScreen(true);
    settle();
    EXPECT_TRUE(window.isFullScreen());
    // SDL_WINDOW_FULLSCREEN_DESKTOP is made of two bits, so this check passes when either is set.
    // The later comparison with 0 needs both of them clear.
    EXPECT_NE(SDL_GetWindowFlags(sdl) & SDL_WINDOW_FULLSCREEN_DESKTOP, 0u);
    int w = 0, h = 0;
    SDL_GetWindowSize(sdl, &w, &h);
    EXPECT_EQ(w, 1920);
    EXPECT_EQ(h, 1080);
    window.setFullScreen(false);
    settle();
    EXPECT_FALSE(window.isFullScreen());
    EXPECT_EQ(SDL_GetWindowFlags(sdl) & SDL_WINDOW_FULLSCREEN_DESKTOP, 0u);
    int x = 0, y = 0;
    SDL_GetWindowPosition(sdl, &x, &y);
    SDL_GetWindowSize(sdl, &w, &h);
    EXPECT_EQ(x, 200);
    EXPECT_EQ(y, 100);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 600);

    // A maximised window comes back maximised.
    SDL_MaximizeWindow(sdl);
    settle();
    // Maximising needs a window manager that honours the request. If it did not happen, the
    // restore check at the end would prove nothing, so the test stops here.
    ASSERT_NE(SDL_GetWindowFlags(sdl) & SDL_WINDOW_MAXIMIZED, 0u);
    window.setFullScreen(true);
    settle();
    EXPECT_NE(SDL_GetWindowFlags(sdl) & SDL_WINDOW_FULLSCREEN_DESKTOP, 0u);
    window.setFullScreen(false);
    settle();
    EXPECT_EQ(SDL_GetWindowFlags(sdl) & SDL_WINDOW_FULLSCREEN_DESKTOP, 0u);
    EXPECT_NE(SDL_GetWindowFlags(sdl) & SDL_WINDOW_MAXIMIZED, 0u);
    SDL_DestroyWindow(sdl);
}

TEST_F(Video, AConsumedEventNeverReachesTheQueue) {
    TestListener listener;
    // Reserves two consecutive types and returns the first. The first is consumed; the second, one
    // higher, is the control that shows the queue still accepts other events.
    listener.consumedType = SDL_RegisterEvents(2);
    Zaph::ApplicationWindow window;
    window.create("Zaph", &listener);
    window.installSdlEventFilter();
    ASSERT_TRUE(window.sdlEventFilterInstalled());
    settle();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    SDL_Event event{};
    event.type = listener.consumedType;
    // SDL runs the filter inside SDL_PushEvent, so a consumed event is dropped here and never
    // becomes visible to SDL_PollEvent.
    SDL_PushEvent(&event);
    SDL_Event kept{};
    kept.type = listener.consumedType + 1;
    SDL_PushEvent(&kept);
    std::set<uint32_t> seen;
    SDL_Event polled;
    while (SDL_PollEvent(&polled)) seen.insert(polled.type);
    EXPECT_EQ(seen.count(listener.consumedType), 0u);
    EXPECT_EQ(seen.count(listener.consumedType + 1), 1u);
    SDL_DestroyWindow(window.sdlWindow());
}

TEST_F(Video, NoListenerInterestNoFilter) {
    TestListener listener;
    listener.wants = false;
    Zaph::ApplicationWindow window;
    window.create("Zaph", &listener);
    window.installSdlEventFilter();
    EXPECT_FALSE(window.sdlEventFilterInstalled());
    SDL_DestroyWindow(window.sdlWindow());
}

// Builds an application attached to the SDL window that the test has already made. The application
// itself is the listener of its window. The handle is just the address of a static int, static so
// that it stays valid after the return, and it says nothing about the SDL window. A `windowThread`
// of 0 names no thread.
std::unique_ptr<Zaph::Application> attachedApplication(bool developerMode, uint32_t windowThread = 0) {
    Zaph::CoreRecord core;
    static int token;
    core.windowHandle = &token;
    Zaph::ApplicationConfiguration config;
    config.useDataFolder = false;
    config.useConfigurationFile = false;
    auto app = std::make_unique<Zaph::Application>(core, config);
    app->setDeveloperMode(developerMode);
    app->stages = std::make_unique<Zaph::BasicFrameStages>();
    app->appWindow = std::make_unique<Zaph::ApplicationWindow>();
    app->appWindow->attach(core.windowHandle, app.get(), windowThread);
    return app;
}

TEST_F(Video, TheFilterComesWithDeveloperModeAtTheFirstScreenUpdate) {
    SDL_Window *host = SDL_CreateWindow("host", 0, 0, 320, 240, 0);
    ASSERT_NE(host, nullptr);
    // The handle given to the attach does not identify an SDL window, so the test first makes sure
    // that the host is window 1, the first one since video started.
    ASSERT_EQ(SDL_GetWindowID(host), 1u);
    {
        auto off = attachedApplication(false);
        off->updateScreen();
        EXPECT_FALSE(off->appWindow->sdlEventFilterInstalled());
        EXPECT_NE(off->appWindow->renderWindow().window, 0ul);
    }
    auto on = attachedApplication(true);
    // Attaching installs nothing even in developer mode; the filter appears during `updateScreen`.
    // The first application is gone by now, so it cannot have left this one a filter.
    EXPECT_FALSE(on->appWindow->sdlEventFilterInstalled());
    on->updateScreen();
    EXPECT_TRUE(on->appWindow->sdlEventFilterInstalled());
    // The application goes before the window it is attached to.
    on.reset();
    SDL_DestroyWindow(host);
}

// The host's window as a player has it: developer mode off at the attach, and the full-screen
// switch made on the renderer's thread but carried out by the thread that pumps the events.
TEST_F(Video, WithoutDeveloperModeTheAttachedWindowGoesFullScreenOnTheWindowThread) {
    SDL_Window *host = SDL_CreateWindow("host", 200, 100, 800, 600, SDL_WINDOW_SHOWN);
    ASSERT_NE(host, nullptr);
    settle();
    auto app = attachedApplication(false, Zaph::WindowPlatform::currentThreadId());
    ASSERT_EQ(app->appWindow->sdlWindow(), host);
    const auto fullScreen = [&] { return (SDL_GetWindowFlags(host) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0; };

    // Asked on another thread: nothing happens to the window until this thread runs the calls.
    std::thread([&] { app->setFullScreen(true); }).join();
    // The flag holds the requested state and changes at once, before the window does. Pumping
    // events is not enough to carry the request out: that takes `runWindowCalls` on this thread.
    EXPECT_TRUE(app->appWindow->isFullScreen());
    settle();
    EXPECT_FALSE(fullScreen());
    app->appWindow->runWindowCalls();
    settle();
    EXPECT_TRUE(fullScreen());
    // The position starts at -1 so that the expected 0, 0 can only come from SDL.
    int x = -1, y = -1, w = 0, h = 0;
    SDL_GetWindowPosition(host, &x, &y);
    SDL_GetWindowSize(host, &w, &h);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(w, 1920);
    EXPECT_EQ(h, 1080);

    // On and off again before this thread runs the calls leaves the window as it is.
    std::thread([&] {
        app->setFullScreen(false);
        app->setFullScreen(true);
    }).join();
    app->appWindow->runWindowCalls();
    settle();
    EXPECT_TRUE(fullScreen());

    // Off on the window's own thread: at once, back to the windowed rectangle.
    app->setFullScreen(false);
    settle();
    EXPECT_FALSE(fullScreen());
    SDL_GetWindowPosition(host, &x, &y);
    SDL_GetWindowSize(host, &w, &h);
    EXPECT_EQ(x, 200);
    EXPECT_EQ(y, 100);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 600);

    // A move is noticed, and the refresh rate comes from the window's display.
    EXPECT_TRUE(app->appWindow->detectWindowMoved());
    EXPECT_FALSE(app->appWindow->detectWindowMoved());
    SDL_SetWindowPosition(host, 300, 150);
    settle();
    EXPECT_TRUE(app->appWindow->detectWindowMoved());
    app.reset();
    SDL_DestroyWindow(host);
}

TEST_F(Video, HostKeysSentWithXTestReachTheHostPump) {
    SDL_Window *host = SDL_CreateWindow("host", 0, 0, 320, 240, SDL_WINDOW_SHOWN);
    ASSERT_NE(host, nullptr);
    auto app = attachedApplication(true);
    app->updateScreen();
    ASSERT_TRUE(app->appWindow->sdlEventFilterInstalled());

    Display *display = static_cast<Display *>(app->appWindow->renderWindow().display);
    const Window xwindow = app->appWindow->renderWindow().window;
    settle();
    // XTest keys go to whichever window has the focus, so it is set by hand. X refuses the focus
    // to a window that is not yet viewable, which is why `settle` comes first.
    XSetInputFocus(display, xwindow, RevertToParent, CurrentTime);
    XSync(display, False);
    settle();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    for (KeySym key : {XK_F2, XK_F3, XK_F4}) {
        const KeyCode code = XKeysymToKeycode(display, key);
        // The last argument is a delay in milliseconds; CurrentTime is 0, so the key is sent
        // without one.
        XTestFakeKeyEvent(display, code, True, CurrentTime);
        XTestFakeKeyEvent(display, code, False, CurrentTime);
    }
    XSync(display, False);
    std::set<int> keys;
    // The keys travel through the X server, so the queue is polled for about 250 ms instead of
    // once.
    for (int i = 0; i < 50; i++) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            if (event.type == SDL_KEYDOWN) keys.insert(event.key.keysym.scancode);
        }
        SDL_Delay(5);
    }
    EXPECT_EQ(keys.count(SDL_SCANCODE_F2), 1u);
    EXPECT_EQ(keys.count(SDL_SCANCODE_F3), 1u);
    EXPECT_EQ(keys.count(SDL_SCANCODE_F4), 0u);  // consumed by the renderer
    // The toggle number is one less than the key number: F4 flips toggle 3. F2 and F3 would be 1
    // and 2, which must stay off because those keys belong to the host.
    EXPECT_TRUE(app->stages->debugToggle(3));
    EXPECT_FALSE(app->stages->debugToggle(1));
    EXPECT_FALSE(app->stages->debugToggle(2));
    app.reset();
    SDL_DestroyWindow(host);
}

} // namespace
