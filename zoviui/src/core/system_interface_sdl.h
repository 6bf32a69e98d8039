// The engine's system interface over SDL (time, cursors, clipboard) and the translation of SDL
// input events into the engine's input calls.
#pragma once

#include <SDL2/SDL.h>

#include "uiengine/context.h"
#include "uiengine/interfaces.h"

namespace zoviui {

class SystemInterface_SDL : public uie::SystemInterface {
public:
    SystemInterface_SDL();
    ~SystemInterface_SDL() override;
    SystemInterface_SDL(const SystemInterface_SDL&) = delete;
    SystemInterface_SDL& operator=(const SystemInterface_SDL&) = delete;

    void set_window(SDL_Window* window) { window_ = window; }

    double GetElapsedTime() override;
    void SetMouseCursor(const uie::String& cursor_name) override;
    void SetClipboardText(const uie::String& text) override;
    void GetClipboardText(uie::String& text) override;
    void ActivateKeyboard(uie::Vector2f, float) override {}
    void DeactivateKeyboard() override {}

    // The cursor SetMouseCursor last made current (null before).
    SDL_Cursor* current_cursor() const { return current_; }
    SDL_Cursor* cursor(const char* name) const;

private:
    SDL_Window* window_ = nullptr;
    SDL_Cursor* cursor_arrow_;
    SDL_Cursor* cursor_move_;
    SDL_Cursor* cursor_pointer_;
    SDL_Cursor* cursor_resize_;
    SDL_Cursor* cursor_cross_;
    SDL_Cursor* cursor_text_;
    SDL_Cursor* cursor_unavailable_;
    SDL_Cursor* current_ = nullptr;
};

// Hands one SDL event to the context; true when the engine left it unconsumed (and for events it
// does not handle).
bool process_sdl_event(uie::Context* context, SDL_Event& event);
// The engine's key identifier for an SDL key code, 0 when unmapped.
int convert_sdl_key(SDL_Keycode key);
// Ctrl 1, Shift 2, Alt 4, Caps Lock 16, Num Lock 32.
int get_sdl_key_modifier_state();
// The same bits from a given SDL modifier state.
int convert_sdl_key_modifiers(SDL_Keymod mod);

}  // namespace zoviui
