// The UI's process-wide state: the engine's start and end, the draw hook the renderer calls each
// frame, the stack of shown contexts, font registration and the error message box. The init and
// shutdown hooks that build and end the whole UI around it are zoviui/src/core/ui_hooks.h.
#pragma once

#include <SDL2/SDL.h>

#include <functional>
#include <string>
#include <vector>

#include "rhi/render_interface.h"
#include "uiengine/context.h"
#include "zoviui/src/core/ui_context.h"

namespace zoviui {

class RmlRenderInterface_Zaph;

// Starts the engine with its interfaces, the main context and the fonts and base style sheet (the
// init hook, first). May throw std::runtime_error (no primary font, a font that does not load).
void start_ui_state(tarnel::RenderInterface* render_interface, tarnel::RenderDevice* device);
void draw_hook(tarnel::RenderCommandList* command_list, tarnel::RenderFramebuffer* framebuffer);
// Ends the engine and forgets the state (the shutdown hook, last).
void stop_ui_state();

void register_primary_font(const std::string& file_name, const std::string& family_name);
const std::string& get_primary_font_family();
void set_frame_callback(void (*callback)());

// Before init_hook: the engine draws through this interface instead of the render hardware
// interface, and draw_hook leaves drawing to the caller (tests drawing into memory).
void set_engine_render_interface_for_testing(uie::RenderInterface* render);

// The main window belongs to the host shell; the UI only reads it.
void set_main_window(SDL_Window* window);

void show_context(ContextId id);
void hide_context(ContextId id);
void hide_all_contexts();
bool is_context_shown(ContextId id);
bool is_context_capturing_input();
uie::ElementDocument* get_top_document();
uie::ElementDocument* create_rml_document();

// An error box titled with the program name, then "[ERROR] <text>" on standard output.
void message_box(const char* text);
// Where the box goes (title, text); the default is SDL's message box. Empty restores it.
using MessageBoxSink = std::function<void(const char* title, const char* text)>;
void set_message_box_sink(MessageBoxSink sink);

void queue_image_from_bytes(const std::string& source, const std::vector<char>& bytes);
void release_image(const std::string& source);

// Hands SDL events to the UI; the next draw hook drains them on its thread.
void queue_event(const SDL_Event& event);

// The UI's input-device state as the draw hook reads and routes it.
struct UIStateView {
    bool live = false;
    std::size_t shown_count = 0;
    std::uint32_t surface_width = 0, surface_height = 0;
    uie::Context* main_context = nullptr;
    RmlRenderInterface_Zaph* render_interface = nullptr;
};
UIStateView get_ui_state_view();

struct RoutingState;
// A copy of the routing's device state (tests and the host's script driver).
RoutingState get_routing_state();

}  // namespace zoviui
