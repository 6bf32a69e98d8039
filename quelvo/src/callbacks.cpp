/*
 * Keeps one process-wide copy of the host's callback groups and hands out references to it.
 * set_callbacks passes the groups on to the single setters, which, apart from the error message
 * one, write the same function-local object that the getters read. No lock guards that object, so
 * the setters must be done before a second thread calls a getter.
 */
#include "quelvo/src/callbacks.h"


namespace quelvo {
namespace {

// Written on the main thread before any service thread exists; only read afterwards.
struct Callbacks {
    RspPair rsp;
    zovi::RendererCallbacks renderer;
    zovi::AudioCallbacks audio;
    zovi::InputCallbacks input;
    zovi::EventsCallbacks events;
    GetGameThreadNameCallback get_game_thread_name = nullptr;
};

// Built on the first call, so use from another file's static initialiser does not depend on the
// order of those initialisers.
Callbacks& stored() {
    static Callbacks callbacks;
    return callbacks;
}

}  // namespace

void set_callbacks(const RspPair* rsp, const zovi::RendererCallbacks* renderer,
                   const zovi::AudioCallbacks* audio, const zovi::InputCallbacks* input,
                   const zovi::GfxCallbacks* /*gfx*/, const zovi::EventsCallbacks* events,
                   ShowErrorMessageCallback show_error_message, GetGameThreadNameCallback get_game_thread_name) {
    // A null group is skipped and leaves what was stored before; the two plain function pointers
    // at the end are passed on even when null.
    if (rsp != nullptr) set_rsp_callbacks(*rsp);
    if (renderer != nullptr) renderer::set_callbacks(*renderer);
    if (audio != nullptr) set_audio_callbacks(*audio);
    if (input != nullptr) set_input_callbacks(*input);
    if (events != nullptr) set_event_callbacks(*events);
    set_error_message_callback(show_error_message);
    set_thread_name_callback(get_game_thread_name);
}

void set_rsp_callbacks(const RspPair& callbacks) { stored().rsp = callbacks; }
void set_audio_callbacks(const zovi::AudioCallbacks& callbacks) { stored().audio = callbacks; }
void set_input_callbacks(const zovi::InputCallbacks& callbacks) { stored().input = callbacks; }
void set_event_callbacks(const zovi::EventsCallbacks& callbacks) { stored().events = callbacks; }
void set_thread_name_callback(GetGameThreadNameCallback callback) { stored().get_game_thread_name = callback; }

const RspPair& rsp_callbacks() { return stored().rsp; }
const zovi::AudioCallbacks& audio_callbacks() { return stored().audio; }
const zovi::InputCallbacks& input_callbacks() { return stored().input; }
const zovi::EventsCallbacks& event_callbacks() { return stored().events; }
GetGameThreadNameCallback thread_name_callback() { return stored().get_game_thread_name; }

namespace renderer {
void set_callbacks(const zovi::RendererCallbacks& callbacks) { stored().renderer = callbacks; }
const zovi::RendererCallbacks& callbacks() { return stored().renderer; }
}  // namespace renderer

std::string graphics_api_name(quelvo::renderer::GraphicsApi api) {
    // The host's function fills the string itself; the names below serve when none was registered,
    // and default catches a number outside 0 to 3.
    if (stored().renderer.get_graphics_api_name != nullptr) {
        std::string name;
        stored().renderer.get_graphics_api_name(name, api);
        return name;
    }
    switch (static_cast<std::int32_t>(api)) {
        case 0: return "Auto";
        case 1: return "D3D12";
        case 2: return "Vulkan";
        case 3: return "Metal";
        default: return "[Unknown graphics API]";
    }
}

}  // namespace quelvo
