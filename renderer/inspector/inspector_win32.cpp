#include "renderer/inspector/inspector_backends.h"

#include <windows.h>

#include <imgui.h>

#include <backends/imgui_impl_win32.h>

// The back end's header leaves its message handler undeclared (it would need windows.h).
extern IMGUI_IMPL_API LRESULT ImGui_ImplWin32_WndProcHandler(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);

namespace Zaph {

bool initHostWindowBackend(const tarnel::RenderWindow &window) {
    return window.window != nullptr && ImGui_ImplWin32_Init(window.window);
}

void newHostWindowFrame() { ImGui_ImplWin32_NewFrame(); }

bool handleHostWindowMessage(const tarnel::RenderWindow &window, uint32_t message, uint64_t wParam, int64_t lParam) {
    return ImGui_ImplWin32_WndProcHandler(static_cast<HWND>(window.window), UINT(message), WPARAM(wParam),
                                          LPARAM(lParam)) != 0;
}

void shutdownHostWindowBackend() { ImGui_ImplWin32_Shutdown(); }

int hostWindowKeyIndex(int sdlScancode) {
    switch (sdlScancode) {
        case 61: return VK_F4;
        // The back end keeps the left and right modifier keys apart.
        case 224: return VK_LCONTROL;
        case 226: return VK_LMENU;
        default: return sdlScancode;
    }
}

} // namespace Zaph
