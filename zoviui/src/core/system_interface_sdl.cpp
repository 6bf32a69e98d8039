/*
 * Gives the engine time, cursors and clipboard from SDL, and turns SDL events into calls on a
 * context. process_sdl_event is the entry for input: it reads the modifier state once, then passes
 * buttons and keys through the converters. The cursors live from constructor to destructor, so
 * SDL's video part must be running across both.
 */
#include "zoviui/src/core/system_interface_sdl.h"

#include <cstring>

#include "uiengine/input.h"

namespace zoviui {

// SDL returns null for a cursor it cannot make; the null is kept, and the destructor and
// SetMouseCursor skip it.
SystemInterface_SDL::SystemInterface_SDL()
    : cursor_arrow_(SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW)),
      cursor_move_(SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_SIZEALL)),
      cursor_pointer_(SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_HAND)),
      cursor_resize_(SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_SIZENWSE)),
      cursor_cross_(SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_CROSSHAIR)),
      cursor_text_(SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_IBEAM)),
      cursor_unavailable_(SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_NO)) {}

SystemInterface_SDL::~SystemInterface_SDL() {
    for (SDL_Cursor* c : {cursor_arrow_, cursor_move_, cursor_pointer_, cursor_resize_, cursor_cross_, cursor_text_,
                          cursor_unavailable_})
        if (c != nullptr) SDL_FreeCursor(c);
}

double SystemInterface_SDL::GetElapsedTime() {
    // Set on the first call, so time counts from then, and all instances share the same start.
    static const Uint64 start = SDL_GetPerformanceCounter();
    static const double frequency = static_cast<double>(SDL_GetPerformanceFrequency());
    // Subtracting the integer ticks first keeps precision: 15000000 ticks at 10000000 per second
    // give 1.5.
    return static_cast<double>(SDL_GetPerformanceCounter() - start) / frequency;
}

// The name must not be null, as its first character is read at once. An empty name means the
// arrow; an unknown one gives null.
SDL_Cursor* SystemInterface_SDL::cursor(const char* name) const {
    if (name[0] == '\0' || std::strcmp(name, "arrow") == 0) return cursor_arrow_;
    if (std::strcmp(name, "move") == 0) return cursor_move_;
    if (std::strcmp(name, "pointer") == 0) return cursor_pointer_;
    if (std::strcmp(name, "resize") == 0) return cursor_resize_;
    if (std::strcmp(name, "cross") == 0) return cursor_cross_;
    if (std::strcmp(name, "text") == 0) return cursor_text_;
    if (std::strcmp(name, "unavailable") == 0) return cursor_unavailable_;
    // Only the first 12 characters count, so longer names with this prefix get the move cursor
    // too.
    if (std::strncmp(name, "rmlui-scroll", 12) == 0) return cursor_move_;
    return nullptr;
}

void SystemInterface_SDL::SetMouseCursor(const uie::String& cursor_name) {
    SDL_Cursor* c = cursor(cursor_name.c_str());
    // An unknown name leaves both the shown cursor and current_ as they were.
    if (c == nullptr) return;
    SDL_SetCursor(c);
    current_ = c;
}

void SystemInterface_SDL::SetClipboardText(const uie::String& text) { SDL_SetClipboardText(text.c_str()); }

void SystemInterface_SDL::GetClipboardText(uie::String& text) {
    // SDL returns a buffer the caller must free, so the text is copied out first; SDL_free accepts
    // null.
    char* raw = SDL_GetClipboardText();
    text = raw != nullptr ? raw : "";
    SDL_free(raw);
}

int convert_sdl_key_modifiers(SDL_Keymod mod) {
    int m = 0;
    // The KMOD_CTRL, KMOD_SHIFT and KMOD_ALT masks cover the left and right keys alike. Left Ctrl
    // with Num Lock on gives 1 | 32 = 33.
    if (mod & KMOD_CTRL) m |= uie::Input::KM_CTRL;
    if (mod & KMOD_SHIFT) m |= uie::Input::KM_SHIFT;
    if (mod & KMOD_ALT) m |= uie::Input::KM_ALT;
    if (mod & KMOD_CAPS) m |= uie::Input::KM_CAPSLOCK;
    if (mod & KMOD_NUM) m |= uie::Input::KM_NUMLOCK;
    return m;
}

int get_sdl_key_modifier_state() { return convert_sdl_key_modifiers(SDL_GetModState()); }

namespace {

// SDL numbers middle 2 and right 3, but here right is 1 and middle 2, so subtracting one would
// swap them. Further buttons all share 3.
int mouse_button(Uint8 button) {
    switch (button) {
        case SDL_BUTTON_LEFT: return 0;
        case SDL_BUTTON_RIGHT: return 1;
        case SDL_BUTTON_MIDDLE: return 2;
        default: return 3;
    }
}

}  // namespace

bool process_sdl_event(uie::Context* context, SDL_Event& event) {
    // The modifiers are those held when the event is handled, not when it was queued.
    const int m = get_sdl_key_modifier_state();
    switch (event.type) {
        case SDL_WINDOWEVENT:
            // SDL sends this for every size change, including those the program makes itself.
            if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                context->SetDimensions({event.window.data1, event.window.data2});
            } else if (event.window.event == SDL_WINDOWEVENT_LEAVE) {
                context->ProcessMouseLeave();
            }
            return true;
        case SDL_KEYDOWN: {
            bool result = context->ProcessKeyDown(
                static_cast<uie::Input::KeyIdentifier>(convert_sdl_key(event.key.keysym.sym)), m);
            // SDL sends no text event for Enter, so the newline is supplied here. The call stands
            // left of && so that it runs even when the key press was consumed; the result is true
            // only if both were left unconsumed.
            if (event.key.keysym.sym == SDLK_RETURN || event.key.keysym.sym == SDLK_KP_ENTER)
                result = context->ProcessTextInput(U'\n') && result;
            return result;
        }
        case SDL_KEYUP:
            return context->ProcessKeyUp(static_cast<uie::Input::KeyIdentifier>(convert_sdl_key(event.key.keysym.sym)),
                                         m);
        case SDL_TEXTINPUT:
            return context->ProcessTextInput(std::string(event.text.text));
        case SDL_MOUSEMOTION:
            return context->ProcessMouseMove(event.motion.x, event.motion.y, m);
        case SDL_MOUSEBUTTONDOWN: {
            bool result = context->ProcessMouseButtonDown(mouse_button(event.button.button), m);
            // While captured, the mouse keeps reporting motion and release outside the window, so
            // a drag that leaves it still ends properly.
            SDL_CaptureMouse(SDL_TRUE);
            return result;
        }
        case SDL_MOUSEBUTTONUP:
            SDL_CaptureMouse(SDL_FALSE);
            return context->ProcessMouseButtonUp(mouse_button(event.button.button), m);
        case SDL_MOUSEWHEEL:
            // SDL counts scrolling away from the user as positive; the sign is turned, so wheel.y
            // of 1 becomes -1.
            return context->ProcessMouseWheel(static_cast<float>(-event.wheel.y), m);
        default:
            return true;
    }
}

int convert_sdl_key(SDL_Keycode key) {
    using namespace uie::Input;
    // Keys that do not run in step in both numberings are listed singly. Keypad 0 is here because
    // SDL places it after keypad 9, and F13 to F15 because SDL's codes for them do not follow F12.
    switch (key) {
        case SDLK_BACKSPACE: return KI_BACK;
        case SDLK_TAB: return KI_TAB;
        case SDLK_RETURN: return KI_RETURN;
        case SDLK_ESCAPE: return KI_ESCAPE;
        case SDLK_SPACE: return KI_SPACE;
        case SDLK_DELETE: return KI_DELETE;
        case SDLK_QUOTEDBL: return KI_OEM_7;
        case SDLK_PLUS: return KI_OEM_PLUS;
        case SDLK_COMMA: return KI_OEM_COMMA;
        case SDLK_MINUS: return KI_OEM_MINUS;
        case SDLK_PERIOD: return KI_OEM_PERIOD;
        case SDLK_SLASH: return KI_OEM_2;
        case SDLK_SEMICOLON: return KI_OEM_1;
        case SDLK_LEFTBRACKET: return KI_OEM_4;
        case SDLK_BACKSLASH: return KI_OEM_5;
        case SDLK_RIGHTBRACKET: return KI_OEM_6;
        case SDLK_BACKQUOTE: return KI_OEM_3;
        case SDLK_CAPSLOCK: return KI_CAPITAL;
        case SDLK_F13: return KI_F13;
        case SDLK_F14: return KI_F14;
        case SDLK_F15: return KI_F15;
        case SDLK_SCROLLLOCK: return KI_SCROLL;
        case SDLK_PAUSE: return KI_PAUSE;
        case SDLK_INSERT: return KI_INSERT;
        case SDLK_HOME: return KI_HOME;
        case SDLK_PAGEUP: return KI_PRIOR;
        case SDLK_END: return KI_END;
        case SDLK_PAGEDOWN: return KI_NEXT;
        case SDLK_RIGHT: return KI_RIGHT;
        case SDLK_LEFT: return KI_LEFT;
        case SDLK_DOWN: return KI_DOWN;
        case SDLK_UP: return KI_UP;
        case SDLK_NUMLOCKCLEAR: return KI_NUMLOCK;
        case SDLK_HELP: return KI_HELP;
        case SDLK_CLEAR: return KI_CLEAR;
        case SDLK_KP_DIVIDE: return KI_DIVIDE;
        case SDLK_KP_MULTIPLY: return KI_MULTIPLY;
        case SDLK_KP_MINUS: return KI_SUBTRACT;
        case SDLK_KP_PLUS: return KI_ADD;
        case SDLK_KP_ENTER: return KI_NUMPADENTER;
        case SDLK_KP_0: return KI_NUMPAD0;
        case SDLK_KP_PERIOD: return KI_DECIMAL;
        case SDLK_KP_EQUALS: return KI_OEM_NEC_EQUAL;
        case SDLK_LCTRL: return KI_LCONTROL;
        case SDLK_LSHIFT: return KI_LSHIFT;
        case SDLK_LALT: return KI_LMENU;
        case SDLK_LGUI: return KI_LMETA;
        case SDLK_RCTRL: return KI_RCONTROL;
        case SDLK_RSHIFT: return KI_RSHIFT;
        case SDLK_RALT: return KI_RMENU;
        case SDLK_RGUI: return KI_RMETA;
        default: break;
    }
    // These ranges run in the same order on both sides, so an offset is enough: SDLK_d is 3 past
    // SDLK_a and becomes KI_A + 3.
    if (key >= SDLK_0 && key <= SDLK_9) return KI_0 + (key - SDLK_0);
    if (key >= SDLK_a && key <= SDLK_z) return KI_A + (key - SDLK_a);
    if (key >= SDLK_F1 && key <= SDLK_F12) return KI_F1 + (key - SDLK_F1);
    if (key >= SDLK_KP_1 && key <= SDLK_KP_9) return KI_NUMPAD1 + (key - SDLK_KP_1);
    return KI_UNKNOWN;
}

}  // namespace zoviui
