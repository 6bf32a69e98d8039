// The console-OS layer's link to the host: the callback groups of the runtime configuration, the
// error and fatal-exit paths of the whole program, and the layer's clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "libzovi/src/runtime/runtime_config.h"

namespace quelvo {

// The runtime's own RSP pair: building the vector unit's tables, and running one microcode task.
struct RspCallbacks {
    void (*init)() = nullptr;
    bool (*run_task)(std::uint8_t* rdram, const OSTask* task) = nullptr;
};

using ShowErrorMessageCallback = void (*)(const std::string& text);
using GetGameThreadNameCallback = void (*)(std::string& out, const std::uint8_t* thread_record);

// Copies the groups into the layer. Called once by the runtime's start, on the main thread, before
// any other call of the layer; the gfx group is not kept (the runtime uses it itself).
void set_callbacks(const RspCallbacks* rsp, const zovi::RendererCallbacks* renderer,
                   const zovi::AudioCallbacks* audio, const zovi::InputCallbacks* input,
                   const zovi::GfxCallbacks* gfx, const zovi::EventsCallbacks* events,
                   ShowErrorMessageCallback show_error_message, GetGameThreadNameCallback get_game_thread_name);

void set_rsp_callbacks(const RspCallbacks& callbacks);
void set_audio_callbacks(const zovi::AudioCallbacks& callbacks);
void set_input_callbacks(const zovi::InputCallbacks& callbacks);
void set_event_callbacks(const zovi::EventsCallbacks& callbacks);
void set_error_message_callback(ShowErrorMessageCallback callback);
void set_thread_name_callback(GetGameThreadNameCallback callback);

const RspCallbacks& rsp_callbacks();
const zovi::AudioCallbacks& audio_callbacks();
const zovi::InputCallbacks& input_callbacks();
const zovi::EventsCallbacks& event_callbacks();
GetGameThreadNameCallback thread_name_callback();

namespace renderer {
void set_callbacks(const zovi::RendererCallbacks& callbacks);
const zovi::RendererCallbacks& callbacks();
}  // namespace renderer

// Prints the text and a newline on standard error, then hands it to the host's callback. Returns.
void show_error_message(const std::string& text);
// Prints the exit line on standard error and ends the process at once with the status (no static
// destructors run).
[[noreturn]] void fatal_exit(const char* file, int line, const char* function, int status);
// Prints one line (printf format; the caller supplies the newline) on standard error and ends the
// process with status 1. For faults that leave the console-OS state unusable.
[[noreturn]] void fatal_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
void show_startup_error(const std::string& text);
// The display name of a graphics API value (the host's names when it registered its own).
std::string graphics_api_name(quelvo::renderer::GraphicsApi api);

// Nanoseconds since the program started.
std::chrono::nanoseconds time_since_start();
// The console's CPU count register (46.875 MHz) since the program started.
std::uint64_t get_cpu_count();
// The count register after `elapsed` of running time.
std::uint64_t cpu_count_for_elapsed(std::chrono::nanoseconds elapsed);
std::chrono::steady_clock::time_point get_start_time();
void sleep_milliseconds(std::uint32_t milliseconds);

}  // namespace quelvo
