// Windows: the window comes from SDL's window-manager information, the outer rectangle grows the
// client area by the frame of an overlapped window, and a window without SDL gets its input
// through a WH_GETMESSAGE hook on its thread.
#include "renderer/app/application_window_platform.h"

#include <windows.h>
#include <shellscalingapi.h>

#include <SDL.h>
#include <SDL_syswm.h>

#include <cstdio>
#include <mutex>

namespace Zaph::WindowPlatform {

namespace {

// The one hooked window (the hook procedure has no user data of its own).
std::mutex hookMutex;
void *hookedOwner = nullptr;
ApplicationWindow::Listener *hookedListener = nullptr;
HHOOK hook = nullptr;

LRESULT CALLBACK getMessageHook(int code, WPARAM wParam, LPARAM lParam) {
    if (code >= 0 && wParam == PM_REMOVE) {
        const MSG *message = reinterpret_cast<const MSG *>(lParam);
        ApplicationWindow::Listener *listener = nullptr;
        {
            std::lock_guard<std::mutex> lock(hookMutex);
            listener = hookedListener;
        }
        const bool consumed = listener != nullptr &&
                              listener->filterWindowMessage(message->message, uint64_t(message->wParam), int64_t(message->lParam));
        if (!consumed && message->message == WM_CLOSE) {
            PostQuitMessage(0);
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

} // namespace

bool nativeWindowOf(SDL_Window *window, void *&handle, tarnel::RenderWindow &renderWindow) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window == nullptr || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_WINDOWS) {
        return false;
    }
    handle = info.info.win.window;
    renderWindow.window = info.info.win.window;
    return true;
}

Rect outerRectangle(Rect client) {
    RECT rect{client.x, client.y, client.x + client.width, client.y + client.height};
    if (!AdjustWindowRectEx(&rect, WS_VISIBLE | WS_OVERLAPPEDWINDOW, FALSE, WS_EX_LEFT)) {
        return client;
    }
    return Rect{rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top};
}

bool installMessageHook(void *owner, ApplicationWindow::Listener *listener, uint32_t threadId) {
    std::lock_guard<std::mutex> lock(hookMutex);
    if (hook != nullptr) {
        return false;
    }
    // A thread's own hook needs no module; an unknown thread gets none.
    hook = SetWindowsHookExW(WH_GETMESSAGE, getMessageHook, nullptr, DWORD(threadId));
    if (hook == nullptr) {
        return false;
    }
    hookedOwner = owner;
    hookedListener = listener;
    return true;
}

void removeMessageHook(void *owner) {
    std::lock_guard<std::mutex> lock(hookMutex);
    if (hookedOwner != owner || hook == nullptr) {
        return;
    }
    UnhookWindowsHookEx(hook);
    hook = nullptr;
    hookedOwner = nullptr;
    hookedListener = nullptr;
}

uint32_t currentThreadId() { return uint32_t(GetCurrentThreadId()); }

bool declareDpiAware() {
    // Looked up: the call exists from Windows 8.1 on, and the process may be declared already
    // (by its manifest or by SDL), which keeps the first declaration.
    using SetAwareness = HRESULT(WINAPI *)(PROCESS_DPI_AWARENESS);
    HMODULE shcore = LoadLibraryW(L"shcore.dll");
    const auto set = shcore != nullptr ? reinterpret_cast<SetAwareness>(reinterpret_cast<void *>(GetProcAddress(shcore, "SetProcessDpiAwareness")))
                                       : nullptr;
    return set != nullptr && SUCCEEDED(set(PROCESS_PER_MONITOR_DPI_AWARE));
}

bool queryDisplayFrequency(void *handle, int &frequency, bool &interlaced) {
    frequency = 0;
    interlaced = false;
    MONITORINFOEXW monitor{};
    monitor.cbSize = sizeof(monitor);
    if (!GetMonitorInfoW(MonitorFromWindow(static_cast<HWND>(handle), MONITOR_DEFAULTTONEAREST), &monitor)) {
        std::fprintf(stderr, "GetMonitorInfo failed.\n");
        return true;
    }
    DEVMODEW mode{};
    mode.dmSize = sizeof(mode);
    if (!EnumDisplaySettingsW(monitor.szDevice, ENUM_CURRENT_SETTINGS, &mode)) {
        std::fprintf(stderr, "EnumDisplaySettings failed.\n");
        return true;
    }
    frequency = int(mode.dmDisplayFrequency);
    interlaced = (mode.dmDisplayFlags & DM_INTERLACED) != 0;
    return true;
}

} // namespace Zaph::WindowPlatform
