// The Gfx Thread inside the console-OS layer: the graphics actions that reach it, the graphics
// start-up, the thread's body with the renderer context it creates through the host, and the
// join. Renderers see only quelvo/src/renderer_context.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "concurrentqueue/blockingconcurrentqueue.h"
#include "libzovi/src/runtime/runtime_config.h"
#include "quelvo/src/renderer_context.h"

namespace quelvo {

// A copy of a graphics task, its data size normalised.
struct SpTaskAction {
    OSTask task;
};
struct ScreenUpdateAction {
    ViRegisters registers;
};
// The new configuration is read when the action is handled.
struct UpdateConfigAction {};
struct DummyWorkloadAction {
    std::uint32_t value;
};
using GfxAction = std::variant<SpTaskAction, ScreenUpdateAction, UpdateConfigAction, DummyWorkloadAction>;

// Pushes the action onto the graphics action queue and signals it. Any thread.
void queue_gfx_action(GfxAction action);
void queue_update_config_action();

// Starts the Gfx and SP Task threads, waits until both are ready, and starts the VI Thread when the
// renderer came up. Otherwise shows the start-up error and fails with "Failed to initialize the
// renderer".
void init_graphics(std::uint8_t* rdram, zovi::WindowHandle window);

void gfx_thread_func(std::uint8_t* rdram, moodycamel::LightweightSemaphore* ready, zovi::WindowHandle window);
std::unique_ptr<renderer::RendererContext> create_render_context(std::uint8_t* rdram, zovi::WindowHandle window,
                                                                 bool developer_mode);

// VORNAK2_PRESENT_AFTER_DL, read once.
bool present_after_display_list();

// The text shown for a failed renderer set-up (empty for a result that has none).
std::string renderer_setup_error_text(renderer::SetupResult result, renderer::GraphicsApi api);

// Joins the Gfx and VI threads, then ends and joins the SP Task Thread (quelvo::join_event_threads).
void join_graphics_threads();

}  // namespace quelvo
