#include "quelvo/src/callbacks.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace quelvo {
namespace {

// Taken during static initialisation, before the program's entry function.
const std::chrono::steady_clock::time_point start_instant = std::chrono::steady_clock::now();

// Written on the main thread before any service thread exists; only read afterwards.
struct Callbacks {
    RspCallbacks rsp;
    zovi::RendererCallbacks renderer;
    zovi::AudioCallbacks audio;
    zovi::InputCallbacks input;
    zovi::EventsCallbacks events;
    ShowErrorMessageCallback show_error_message = nullptr;
    GetGameThreadNameCallback get_game_thread_name = nullptr;
};

Callbacks& stored() {
    static Callbacks callbacks;
    return callbacks;
}

}  // namespace

void set_callbacks(const RspCallbacks* rsp, const zovi::RendererCallbacks* renderer,
                   const zovi::AudioCallbacks* audio, const zovi::InputCallbacks* input,
                   const zovi::GfxCallbacks* /*gfx*/, const zovi::EventsCallbacks* events,
                   ShowErrorMessageCallback show_error_message, GetGameThreadNameCallback get_game_thread_name) {
    if (rsp != nullptr) set_rsp_callbacks(*rsp);
    if (renderer != nullptr) renderer::set_callbacks(*renderer);
    if (audio != nullptr) set_audio_callbacks(*audio);
    if (input != nullptr) set_input_callbacks(*input);
    if (events != nullptr) set_event_callbacks(*events);
    set_error_message_callback(show_error_message);
    set_thread_name_callback(get_game_thread_name);
}

void set_rsp_callbacks(const RspCallbacks& callbacks) { stored().rsp = callbacks; }
void set_audio_callbacks(const zovi::AudioCallbacks& callbacks) { stored().audio = callbacks; }
void set_input_callbacks(const zovi::InputCallbacks& callbacks) { stored().input = callbacks; }
void set_event_callbacks(const zovi::EventsCallbacks& callbacks) { stored().events = callbacks; }
void set_error_message_callback(ShowErrorMessageCallback callback) { stored().show_error_message = callback; }
void set_thread_name_callback(GetGameThreadNameCallback callback) { stored().get_game_thread_name = callback; }

const RspCallbacks& rsp_callbacks() { return stored().rsp; }
const zovi::AudioCallbacks& audio_callbacks() { return stored().audio; }
const zovi::InputCallbacks& input_callbacks() { return stored().input; }
const zovi::EventsCallbacks& event_callbacks() { return stored().events; }
GetGameThreadNameCallback thread_name_callback() { return stored().get_game_thread_name; }

namespace renderer {
void set_callbacks(const zovi::RendererCallbacks& callbacks) { stored().renderer = callbacks; }
const zovi::RendererCallbacks& callbacks() { return stored().renderer; }
}  // namespace renderer

void show_error_message(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    if (stored().show_error_message != nullptr) stored().show_error_message(text);
}

void fatal_exit(const char* file, int line, const char* function, int status) {
    std::fprintf(stderr, "Exiting with exit status '%i'. Function %s, at file %s:%i\n", status, function, file, line);
    std::fflush(stderr);
    std::fflush(stdout);
    std::quick_exit(status);
}

void fatal_error(const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    std::fputs(line, stderr);
    std::fflush(stderr);
    std::fflush(stdout);
    std::quick_exit(1);
}

void show_startup_error(const std::string& text) {
    show_error_message("An error has been encountered on startup: " + text);
}

std::string graphics_api_name(quelvo::renderer::GraphicsApi api) {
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

std::chrono::nanoseconds time_since_start() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_instant);
}

std::uint64_t cpu_count_for_elapsed(std::chrono::nanoseconds elapsed) {
    const auto microseconds = static_cast<std::uint64_t>(elapsed.count()) / 1000;
    return microseconds * 46875 / 1000;
}

std::uint64_t get_cpu_count() { return cpu_count_for_elapsed(time_since_start()); }

std::chrono::steady_clock::time_point get_start_time() { return start_instant; }

void sleep_milliseconds(std::uint32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace quelvo
