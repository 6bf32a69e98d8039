// The console-OS layer's link to the host: the callback groups of the runtime configuration, with
// the program's error paths and clock (from the error library) named in the layer's namespace.
#pragma once

#include <cstdint>
#include <string>

#include "libzovi/src/errors/errors.h"
#include "libzovi/src/errors/run_clock.h"
#include "libzovi/src/runtime/runtime_config.h"

namespace quelvo {

// The runtime's own RSP pair: building the vector unit's tables, and running one microcode task.
struct RspPair {
    void (*init)() = nullptr;
    bool (*run_task)(std::uint8_t* rdram, const OSTask* task) = nullptr;
};

using zovi::ShowErrorMessageCallback;
using GetGameThreadNameCallback = void (*)(std::string& out, const std::uint8_t* thread_record);

// Copies the groups into the layer. Called once by the runtime's start, on the main thread, before
// any other call of the layer; the gfx group is not kept (the runtime uses it itself).
void set_callbacks(const RspPair* rsp, const zovi::RendererCallbacks* renderer,
                   const zovi::AudioCallbacks* audio, const zovi::InputCallbacks* input,
                   const zovi::GfxCallbacks* gfx, const zovi::EventsCallbacks* events,
                   ShowErrorMessageCallback show_error_message, GetGameThreadNameCallback get_game_thread_name);

void set_rsp_callbacks(const RspPair& callbacks);
void set_audio_callbacks(const zovi::AudioCallbacks& callbacks);
void set_input_callbacks(const zovi::InputCallbacks& callbacks);
void set_event_callbacks(const zovi::EventsCallbacks& callbacks);
using zovi::set_error_message_callback;
void set_thread_name_callback(GetGameThreadNameCallback callback);

const RspPair& rsp_callbacks();
const zovi::AudioCallbacks& audio_callbacks();
const zovi::InputCallbacks& input_callbacks();
const zovi::EventsCallbacks& event_callbacks();
GetGameThreadNameCallback thread_name_callback();

namespace renderer {
void set_callbacks(const zovi::RendererCallbacks& callbacks);
const zovi::RendererCallbacks& callbacks();
}  // namespace renderer

using zovi::fatal_error;
using zovi::fatal_exit;
using zovi::show_error_message;
using zovi::show_startup_error;
// The display name of a graphics API value (the host's names when it registered its own).
std::string graphics_api_name(quelvo::renderer::GraphicsApi api);

using zovi::cpu_count_for_elapsed;
using zovi::get_cpu_count;
using zovi::get_start_time;
using zovi::sleep_milliseconds;
using zovi::time_since_start;

}  // namespace quelvo
