// What the host program hands the runtime's start routine: its version, its window, and the
// callback groups through which the runtime reaches the host. Every callback may be null unless
// its comment says otherwise.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "libzovi/src/base/os_task.h"
#include "libzovi/src/base/rsp_dmem.h"
#include "libzovi/src/mods/version.h"

namespace quelvo::renderer {
class RendererContext;
enum class GraphicsApi : std::int32_t;
}  // namespace quelvo::renderer

namespace zovi {

struct WindowHandle {
    void* window = nullptr;
    // Id of the thread that owns the window; kNoThread = none.
    std::uint32_t thread_id = kNoThread;
    static constexpr std::uint32_t kNoThread = 0xFFFFFFFFu;
};

struct RspCallbacks {
    // The microcode function for a task, or null when there is none.
    RspMicrocodeFunction* (*get_rsp_microcode)(const OSTask* task) = nullptr;
};

struct RendererCallbacks {
    // Mandatory: creates the renderer context on the Gfx Thread.
    void (*create_render_context)(std::unique_ptr<quelvo::renderer::RendererContext>& out, std::uint8_t* rdram,
                                  WindowHandle window, bool developer_mode) = nullptr;
    // Null selects the built-in API names.
    void (*get_graphics_api_name)(std::string& out, quelvo::renderer::GraphicsApi api) = nullptr;
};

struct AudioCallbacks {
    void (*queue_samples)(std::int16_t* samples, std::size_t sample_count) = nullptr;
    std::size_t (*get_frames_remaining)() = nullptr;
    void (*set_frequency)(std::uint32_t frequency_hz) = nullptr;
};

struct InputCallbacks {
    void (*poll_input)() = nullptr;
    bool (*get_input)(int controller, std::uint16_t* buttons, float* stick_x, float* stick_y) = nullptr;
    void (*reserved_input_callback)() = nullptr;  // never called
    std::uint64_t (*get_connected_device_info)(int controller) = nullptr;
};

struct GfxCallbacks {
    void* (*create_gfx)() = nullptr;
    WindowHandle (*create_window)(void* gfx) = nullptr;
    // Called by the main loop every millisecond (the host's event pump).
    void (*update_gfx)(void* gfx) = nullptr;
};

struct EventsCallbacks {
    void (*vi_callback)() = nullptr;
    void (*gfx_init_callback)() = nullptr;
};

struct ErrorHandlingCallbacks {
    void (*show_error_message)(const std::string& text) = nullptr;
};

struct ThreadsCallbacks {
    // The host thread name of a guest thread; `thread_record` points at the guest thread record
    // in guest memory. Null selects "Game Thread " followed by the thread's id.
    void (*get_game_thread_name)(std::string& out, const std::uint8_t* thread_record) = nullptr;
};

struct RuntimeConfig {
    Version project_version;
    // A window the host already made; a null window with thread_id kNoThread asks for create_window.
    WindowHandle window_handle;
    RspCallbacks rsp_callbacks;
    RendererCallbacks renderer_callbacks;
    AudioCallbacks audio_callbacks;
    InputCallbacks input_callbacks;
    GfxCallbacks gfx_callbacks;
    EventsCallbacks events_callbacks;
    ErrorHandlingCallbacks error_handling_callbacks;
    ThreadsCallbacks threads_callbacks;
    // One flag per console event index 0-7; the first seven say whether a host-posted message of
    // that event is kept for a later delivery when its queue is full.
    std::array<bool, 8> message_queue_control{};
};

}  // namespace zovi
