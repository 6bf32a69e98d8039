// The application window's Windows half under Wine: the message hook on a window without SDL,
// the outer rectangle, the DPI declaration, the display frequency, and the native handle of an
// SDL window.
#include <windows.h>
#include <shellscalingapi.h>

#include <SDL.h>
#include <gtest/gtest.h>

#include <vector>

#include "renderer/app/application_window.h"
#include "renderer/app/application_window_platform.h"

namespace {

// Records the messages in the order they arrive and consumes the one equal to `consumed`. The
// default 0 is WM_NULL, which these tests never post, so by default nothing is consumed.
struct MessageListener : Zaph::ApplicationWindow::Listener {
    bool wants = true;
    UINT consumed = 0;
    std::vector<UINT> seen;
    bool wantsEvents() override { return wants; }
    bool filterSdlEvent(SDL_Event *) override { return false; }
    bool filterWindowMessage(uint32_t message, uint64_t, int64_t) override {
        seen.push_back(message);
        return message == consumed;
    }
};

// STATIC is a class that Windows registers itself, so no window class or procedure is needed here.
// Without WS_VISIBLE the window stays hidden.
HWND makePlainWindow() {
    return CreateWindowExW(0, L"STATIC", L"host", WS_OVERLAPPEDWINDOW, 0, 0, 320, 240, nullptr, nullptr, nullptr, nullptr);
}

// A plain window of the test thread, made without SDL.
struct HostWindow : ::testing::Test {
    void SetUp() override {
        window = makePlainWindow();
        if (window == nullptr) GTEST_SKIP() << "no display: this session cannot make windows";
        // With SDL video running, the attach could find an SDL window; these tests are about a
        // window SDL does not know.
        ASSERT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
    }
    void TearDown() override {
        if (window != nullptr) DestroyWindow(window);
        MSG message;
        // Empties the thread's queue, which outlives the window, so a leftover WM_QUIT cannot end
        // up in the next test.
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        }
    }
    // Takes every posted message off the queue as a message loop does; true when a quit came.
    static bool pump() {
        // The messages are taken off but not dispatched, so the window procedure never handles a
        // WM_CLOSE. A quit seen here therefore does not come from the window's own close handling.
        bool quit = false;
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) quit = true;
        }
        return quit;
    }
    HWND window = nullptr;
};

TEST_F(HostWindow, TheHookShowsTheListenerEachMessageAndALeftCloseEndsTheLoop) {
    struct Case {
        const char *what;
        UINT consumed;
        bool quits;
    };
    // In the first case `consumed` is 0, so WM_CLOSE passes the listener and a WM_QUIT follows it:
    // three messages seen. In the second the listener takes WM_CLOSE, no quit is posted, and two
    // are seen.
    for (const Case &c : {Case{"close left to the window", 0, true}, Case{"close consumed", WM_CLOSE, false}}) {
        MessageListener listener;
        listener.consumed = c.consumed;
        {
            Zaph::ApplicationWindow app;
            app.attach(window, &listener, GetCurrentThreadId());
            EXPECT_EQ(app.nativeHandle(), window);
            // Posted, not sent: a sent message would go straight to the window procedure and never
            // pass through the queue that `pump` reads.
            PostMessageW(window, WM_KEYDOWN, VK_F1, 0);
            PostMessageW(window, WM_CLOSE, 0, 0);
            EXPECT_EQ(pump(), c.quits) << c.what;
            // The quit message a left close posts is taken off the queue too, and shown as well.
            const std::vector<UINT> expected =
                c.quits ? std::vector<UINT>{WM_KEYDOWN, WM_CLOSE, WM_QUIT} : std::vector<UINT>{WM_KEYDOWN, WM_CLOSE};
            EXPECT_EQ(listener.seen, expected) << c.what;
        }
        // The window's end removes the hook: the listener hears nothing more.
        listener.seen.clear();
        PostMessageW(window, WM_CLOSE, 0, 0);
        EXPECT_FALSE(pump()) << c.what;
        EXPECT_TRUE(listener.seen.empty()) << c.what;
    }
}

TEST_F(HostWindow, AListenerThatWantsNoEventsGetsNoHook) {
    MessageListener listener;
    listener.wants = false;
    Zaph::ApplicationWindow app;
    app.attach(window, &listener, GetCurrentThreadId());
    PostMessageW(window, WM_CLOSE, 0, 0);
    // The same WM_CLOSE that ended the loop with a hook does not end it here, so the quit depends
    // on the hook and not on the window.
    EXPECT_FALSE(pump());
    EXPECT_TRUE(listener.seen.empty());
}

TEST_F(HostWindow, TheDisplayFrequencyComesFromTheNearestMonitor) {
    // Both values start out wrong, so a query that succeeds without filling them fails the checks
    // below.
    int frequency = -1;
    bool interlaced = true;
    ASSERT_TRUE(Zaph::WindowPlatform::queryDisplayFrequency(window, frequency, interlaced));
    DEVMODEW mode{};
    // EnumDisplaySettingsW requires the structure's size to be set before the call.
    mode.dmSize = sizeof(mode);
    ASSERT_TRUE(EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &mode));
    EXPECT_EQ(frequency, int(mode.dmDisplayFrequency));
    EXPECT_FALSE(interlaced);
    Zaph::ApplicationWindow app;
    // A null listener is accepted: finding the refresh rate needs no events.
    app.attach(window, nullptr, GetCurrentThreadId());
    app.detectRefreshRate();
    EXPECT_EQ(app.getRefreshRate(), Zaph::roundRefreshRate(mode.dmDisplayFrequency, false));
}

TEST(WindowPlatform, TheOuterRectangleHoldsTheClientAreaOfAnOverlappedWindow) {
    const Zaph::WindowPlatform::Rect client{320, 180, 1280, 720};
    const Zaph::WindowPlatform::Rect outer = Zaph::WindowPlatform::outerRectangle(client);
    // RECT holds edges and not sizes: 320 + 1280 = 1600 and 180 + 720 = 900. The checks below turn
    // the adjusted edges back into a width and a height.
    RECT expected{320, 180, 1600, 900};
    ASSERT_TRUE(AdjustWindowRectEx(&expected, WS_VISIBLE | WS_OVERLAPPEDWINDOW, FALSE, WS_EX_LEFT));
    EXPECT_EQ(outer.x, expected.left);
    EXPECT_EQ(outer.y, expected.top);
    EXPECT_EQ(outer.width, expected.right - expected.left);
    EXPECT_EQ(outer.height, expected.bottom - expected.top);
    EXPECT_GT(outer.width, client.width);
    EXPECT_GT(outer.height, client.height);
    EXPECT_EQ(Zaph::WindowPlatform::currentThreadId(), GetCurrentThreadId());
}

TEST(WindowPlatform, TheProcessIsDeclaredPerMonitorDpiAware) {
    Zaph::WindowPlatform::declareDpiAware();
    using GetAwareness = HRESULT(WINAPI *)(HANDLE, PROCESS_DPI_AWARENESS *);
    HMODULE shcore = LoadLibraryW(L"shcore.dll");
    ASSERT_NE(shcore, nullptr);
    const auto get = reinterpret_cast<GetAwareness>(reinterpret_cast<void *>(GetProcAddress(shcore, "GetProcessDpiAwareness")));
    ASSERT_NE(get, nullptr);
    // Starts at a value other than the expected one, so the answer must come from the call. The
    // null handle passed there means the current process.
    PROCESS_DPI_AWARENESS awareness = PROCESS_DPI_UNAWARE;
    ASSERT_TRUE(SUCCEEDED(get(nullptr, &awareness)));
    EXPECT_EQ(awareness, PROCESS_PER_MONITOR_DPI_AWARE);
}

TEST(SdlWindow, ItsHandleIsTheWin32WindowAndItsEventsNeedNoHook) {
    // Finds out whether this session can make windows before SDL is started, so that a session
    // without a display skips the test instead of failing in SDL.
    HWND probe = makePlainWindow();
    if (probe == nullptr) GTEST_SKIP() << "no display: this session cannot make windows";
    DestroyWindow(probe);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    // The listener does want events, so an empty `seen` below cannot be explained by a lack of
    // interest.
    MessageListener listener;
    {
        Zaph::ApplicationWindow app;
        app.create("Zaph", &listener);
        ASSERT_NE(app.sdlWindow(), nullptr) << SDL_GetError();
        HWND handle = static_cast<HWND>(app.nativeHandle());
        ASSERT_TRUE(IsWindow(handle));
        EXPECT_EQ(app.renderWindow().window, handle);
        // The window belongs to this thread, so the key posted below lands in the queue that
        // SDL_PumpEvents empties.
        EXPECT_EQ(GetWindowThreadProcessId(handle, nullptr), GetCurrentThreadId());
        // With an SDL window the input goes through SDL's filter, not through a hook.
        PostMessageW(handle, WM_KEYDOWN, VK_F1, 0);
        SDL_PumpEvents();
        EXPECT_TRUE(listener.seen.empty());
        // The SDL window and then `app` go before the video subsystem is shut down.
        SDL_DestroyWindow(app.sdlWindow());
    }
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

} // namespace
