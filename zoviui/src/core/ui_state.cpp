/*
 * Runs the UI from start to stop and drives it once per draw call. Input comes in through a queue
 * that needs no lock, while the live state, with its stack of shown contexts, is reached under the
 * UI mutex; a null state means the UI isn't running. A draw routes queued events, runs callbacks,
 * updates the shown contexts and then renders into the given framebuffer. The last shown context
 * that captures the mouse counts as the top one, and focus follows it. Stopping shuts the engine
 * down before freeing the state, since the engine holds pointers into it.
 */
#include "zoviui/src/core/ui_state.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <unordered_map>

#include "concurrentqueue/concurrentqueue.h"
#include "config/settings.h"
#include "libzovi/src/runtime/runtime_state.h"
#include "uiengine/core.h"
#include "uiengine/debugger.h"
#include "zoviui/src/core/base_styles.h"
#include "zoviui/src/core/color_parser.h"
#include "zoviui/src/core/program_config.h"
#include "zoviui/src/core/system_interface_sdl.h"
#include "zoviui/src/core/ui_links.h"
#include "zoviui/src/core/ui_render_interface.h"
#include "zoviui/src/core/ui_events.h"
#include "zoviui/src/core/ui_widgets.h"

namespace zoviui {

namespace {

class UiEventListener : public uie::EventListener {
public:
    UiEventListener(std::function<void(const std::string&, uie::Event&)> callback, std::string argument)
        : callback_(std::move(callback)), argument_(std::move(argument)) {}
    void ProcessEvent(uie::Event& event) override { callback_(argument_, event); }

private:
    std::function<void(const std::string&, uie::Event&)> callback_;
    std::string argument_;
};

class UiEventListenerInstancer : public uie::EventListenerInstancer {
public:
    uie::EventListener* InstanceEventListener(const uie::String& value, uie::Element*) override {
        auto cached = listeners_.find(value);
        if (cached != listeners_.end()) return cached->second.get();
        const size_t colon = value.find(':');
        const std::string name = value.substr(0, colon);
        const std::string argument = colon == std::string::npos ? std::string() : value.substr(colon);
        auto it = callbacks_.find(name);
        if (it == callbacks_.end()) return nullptr;
        auto listener = std::make_unique<UiEventListener>(it->second, argument);
        uie::EventListener* result = listener.get();
        listeners_[value] = std::move(listener);
        return result;
    }

private:
    std::unordered_map<std::string, std::function<void(const std::string&, uie::Event&)>> callbacks_;
    // Keyed by the whole attribute text, so the same text shares one listener. The map owns the
    // listeners and the engine is handed bare pointers, so entries must outlive the engine's use
    // of them.
    std::unordered_map<std::string, std::unique_ptr<UiEventListener>> listeners_;
};

struct ShownContext {
    ContextId id;
    uie::ElementDocument* document;
};

struct UIState {
    // Ordered by when each was shown, the newest last; searches for the top context run from the
    // back.
    std::vector<ShownContext> shown;
    RoutingState routing;
    std::unique_ptr<SystemInterface_SDL> system_interface;
    std::unique_ptr<RmlRenderInterface_Zaph> render_interface;
    uie::Context* main_context = nullptr;
    UiEventListenerInstancer listener_instancer;
    std::uint32_t surface_width = 0, surface_height = 0;
    // No real size is negative, so the first frame rendered is bound to set the context's
    // dimensions.
    uie::Vector2i last_dimensions{-1, -1};
};

std::unique_ptr<UIState> ui_state;
std::string primary_font_file;
std::string primary_font_family;
void (*frame_callback)() = nullptr;
SDL_Window* main_window = nullptr;
// Empty until the first draw, so that draw sets the SDL hint whatever the setting is.
std::optional<bool> background_input_hint;
uie::RenderInterface* engine_render_override = nullptr;

// Separate from the UI mutex, so message_box can be called while that one is held, as show_context
// and hide_context do.
std::mutex sink_mutex;
MessageBoxSink message_sink;

ScreenLinks& links() {
    static ScreenLinks value;
    return value;
}

moodycamel::ConcurrentQueue<SDL_Event>& event_queue() {
    static moodycamel::ConcurrentQueue<SDL_Event> queue;
    return queue;
}

void focus_element(Element* element) {
    if (element != nullptr && element->base != nullptr) element->base->Focus();
}

bool read_background_input_mode() {
    try {
        return zoviui::config::get_background_input_mode();
    } catch (const std::exception&) {
        return false;
    }
}

void load_font(const std::filesystem::path& path, bool fallback) {
    if (!uie::LoadFontFace(path.string(), fallback))
        throw std::runtime_error("Failed to load the font file " + path.string());
}

}  // namespace

void set_screen_links(ScreenLinks value) { links() = std::move(value); }
const ScreenLinks& get_screen_links() { return links(); }

void register_primary_font(const std::string& file_name, const std::string& family_name) {
    primary_font_file = file_name;
    primary_font_family = family_name;
}
const std::string& get_primary_font_family() { return primary_font_family; }
void set_frame_callback(void (*callback)()) { frame_callback = callback; }
void set_main_window(SDL_Window* window) { main_window = window; }
void set_engine_render_interface_for_testing(uie::RenderInterface* render) { engine_render_override = render; }

void set_message_box_sink(MessageBoxSink sink) {
    std::lock_guard lock(sink_mutex);
    message_sink = std::move(sink);
}

void message_box(const char* text) {
    const std::string& title = programconfig::get_program_name();
    MessageBoxSink sink;
    {
        // The sink is copied out and called with the lock released, so a sink that itself sets a
        // new sink, or shows another message, doesn't deadlock.
        std::lock_guard lock(sink_mutex);
        sink = message_sink;
    }
    if (sink)
        sink(title.c_str(), text);
    else
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title.c_str(), text, nullptr);
    std::printf("[ERROR] %s\n", text);
    std::fflush(stdout);
}

void queue_image_from_bytes(const std::string& source, const std::vector<char>& bytes) {
    RmlRenderInterface_Zaph::queue_image_from_bytes(source, bytes);
}

void release_image(const std::string& source) { uie::ReleaseTexture(source); }

// Takes no UI lock, so any thread can queue input without waiting for a draw; a later draw_hook
// call routes the events.
void queue_event(const SDL_Event& event) { event_queue().enqueue(event); }

uie::ElementDocument* create_rml_document() {
    std::lock_guard lock(ui_mutex());
    if (ui_state == nullptr || ui_state->main_context == nullptr) return nullptr;
    return ui_state->main_context->CreateDocument("body");
}

uie::ElementDocument* get_top_document() {
    std::lock_guard lock(ui_mutex());
    if (ui_state == nullptr) return nullptr;
    for (auto it = ui_state->shown.rbegin(); it != ui_state->shown.rend(); ++it)
        if (it->id.captures_mouse()) return it->document;
    return nullptr;
}

// Puts a context on top of the stack. The context the caller has open, if any, is closed first and
// opened again at the end, since the caller may go on using it.
void show_context(ContextId id) {
    ContextId previous = try_close_current_context();
    {
        std::lock_guard lock(ui_mutex());
        if (ui_state != nullptr) {
            for (const ShownContext& s : ui_state->shown)
                if (s.id == id) {
                    message_box("Attemped to show the same context twice");
                    break;
                }
            uie::ElementDocument* document = id.get_document();
            ui_state->shown.push_back({id, document});
            document->PullToFront();
            document->Show(uie::ModalFlag::None, uie::FocusFlag::Auto);
            // Focus goes to the autofocus element only when the mouse isn't in use, since keyboard
            // or controller navigation needs a starting point.
            if (!ui_state->routing.mouse_active) focus_element(id.get_autofocus_element());
        }
    }
    if (!(previous == ContextId::null())) previous.open();
}

void hide_context(ContextId id) {
    // Found before the context is taken out, because afterwards the stack can't tell whether the
    // hidden context was the top one. With A then B shown, both capturing the mouse, hiding B
    // moves focus to A, while hiding A skips the focus step.
    std::optional<ContextId> top_mouse;
    {
        std::lock_guard lock(ui_mutex());
        if (ui_state != nullptr)
            for (auto it = ui_state->shown.rbegin(); it != ui_state->shown.rend(); ++it)
                if (it->id.captures_mouse()) {
                    top_mouse = it->id;
                    break;
                }
    }
    ContextId previous = try_close_current_context();
    {
        std::lock_guard lock(ui_mutex());
        if (ui_state != nullptr) {
            auto& shown = ui_state->shown;
            const size_t before = shown.size();
            std::erase_if(shown, [&](const ShownContext& s) { return s.id == id; });
            if (shown.size() == before) message_box("Attemped to hide a context that isn't shown");
            id.get_document()->Hide();
        }
    }
    if (!(previous == ContextId::null())) previous.open();
    if (top_mouse && *top_mouse == id) {
        std::lock_guard lock(ui_mutex());
        if (ui_state == nullptr) return;
        for (auto it = ui_state->shown.rbegin(); it != ui_state->shown.rend(); ++it) {
            if (!it->id.captures_mouse()) continue;
            Element* remembered = it->id.get_remembered_focus();
            // The focus remembered by the uncovered context is preferred, but that element may
            // since have lost its engine element or its ability to take focus; then the autofocus
            // element is used.
            if (remembered != nullptr && remembered->base != nullptr && remembered->get_focusability() == 1)
                focus_element(remembered);
            else
                focus_element(it->id.get_autofocus_element());
            break;
        }
    }
}

void hide_all_contexts() {
    std::lock_guard lock(ui_mutex());
    if (ui_state == nullptr) return;
    for (const ShownContext& s : ui_state->shown)
        if (s.document != nullptr) s.document->Hide();
    ui_state->shown.clear();
}

bool is_context_shown(ContextId id) {
    std::lock_guard lock(ui_mutex());
    if (ui_state == nullptr) return false;
    for (const ShownContext& s : ui_state->shown)
        if (s.id == id) return true;
    return false;
}

bool is_context_capturing_input() {
    std::lock_guard lock(ui_mutex());
    if (ui_state == nullptr) return false;
    for (const ShownContext& s : ui_state->shown)
        if (s.id.captures_input()) return true;
    return false;
}

namespace {

bool read_debug_mode() {
    try {
        return zoviui::config::get_debug_mode_enabled();
    } catch (const std::exception&) {
        return false;
    }
}

// Steps 5-7 of the draw hook; the UI mutex is held.
void route_queued_events(const ScreenLinks& l) {
    // Empties the queue into one batch. Events queued by one thread keep their order; the queue
    // gives no such promise between threads.
    std::vector<SDL_Event> events;
    SDL_Event event;
    while (event_queue().try_dequeue(event)) events.push_back(event);
    RoutingEnvironment env;
    env.context = ui_state->main_context;
    env.window = main_window;
    env.surface_width = ui_state->surface_width;
    env.surface_height = ui_state->surface_height;
    env.config_shown = l.is_config_modal_shown ? l.is_config_modal_shown() : false;
    env.input_layer_busy = zoviinput::is_awaiting_player() || zoviinput::is_scanning_input();
    // Handed to the router as a function as well as by value, because handling an event can show
    // or hide contexts; calling it again reads the stack as it then stands. It reads ui_state
    // directly, so it must run with the UI mutex held.
    env.read_capture = [](bool& input, bool& mouse) {
        input = mouse = false;
        for (const ShownContext& s : ui_state->shown) {
            if (s.id.captures_input()) input = true;
            if (s.id.captures_mouse()) mouse = true;
        }
    };
    env.read_capture(env.input_captured, env.mouse_captured);
    env.game_started = zovi::is_game_started();
    env.debug_mode = read_debug_mode();
    env.open_config_modal = l.open_config_modal;
    for (auto it = ui_state->shown.rbegin(); it != ui_state->shown.rend(); ++it)
        if (it->id.captures_mouse()) {
            env.top_context = it->id;
            env.top_document = it->document;
            break;
        }
    env.read_top = [](ContextId& top, uie::ElementDocument*& document) {
        top = ContextId::null();
        document = nullptr;
        for (auto it = ui_state->shown.rbegin(); it != ui_state->shown.rend(); ++it)
            if (it->id.captures_mouse()) {
                top = it->id;
                document = it->document;
                break;
            }
    };
    route_events(ui_state->routing, env, events);
}

}  // namespace

RoutingState get_routing_state() {
    std::lock_guard lock(ui_mutex());
    return ui_state != nullptr ? ui_state->routing : RoutingState{};
}

bool is_controller_active() {
    std::lock_guard lock(ui_mutex());
    return ui_state != nullptr && ui_state->routing.controller_active;
}

void activate_mouse() {
    std::lock_guard lock(ui_mutex());
    if (ui_state == nullptr) return;
    // Just the top context and its document are filled in; the rest of the environment keeps its
    // defaults, as no events are being routed here.
    RoutingEnvironment env;
    for (auto it = ui_state->shown.rbegin(); it != ui_state->shown.rend(); ++it)
        if (it->id.captures_mouse()) {
            env.top_context = it->id;
            env.top_document = it->document;
            break;
        }
    set_mouse_active(ui_state->routing, env, true, false);
    update_focus(ui_state->routing, env, true, false);
}

UIStateView get_ui_state_view() {
    std::lock_guard lock(ui_mutex());
    UIStateView view;
    if (ui_state == nullptr) return view;
    view.live = true;
    view.shown_count = ui_state->shown.size();
    view.surface_width = ui_state->surface_width;
    view.surface_height = ui_state->surface_height;
    view.main_context = ui_state->main_context;
    // A bare pointer into the live state, valid until stop_ui_state runs, so the view mustn't be
    // kept beyond that.
    view.render_interface = ui_state->render_interface.get();
    return view;
}

// Order matters: the system and render interfaces are set before the engine is initialised, and
// the context, fonts and style sheet need an initialised engine. Throws if a font can't be loaded.
void start_ui_state(tarnel::RenderInterface* render_interface, tarnel::RenderDevice* device) {
    // Checked before anything starts, so a missing font leaves the engine untouched.
    if (primary_font_file.empty())
        throw std::runtime_error("No primary font was registered with zoviui::register_primary_font");
    {
        std::lock_guard lock(ui_mutex());
        auto state = std::make_unique<UIState>();
        state->system_interface = std::make_unique<SystemInterface_SDL>();
        state->system_interface->set_window(main_window);
        state->render_interface = std::make_unique<RmlRenderInterface_Zaph>();
        state->render_interface->init(render_interface, device);
        uie::SetSystemInterface(state->system_interface.get());
        uie::SetRenderInterface(engine_render_override != nullptr ? engine_render_override
                                                                  : state->render_interface->get_rml_interface());
        // The engine gets the address of a member of the state. That stays valid past the swap
        // below, which exchanges the owning pointers and doesn't move the state itself.
        uie::Factory::RegisterEventListenerInstancer(&state->listener_instancer);
        uie::Initialise();
        install_color_parser();
        register_custom_elements();
        int w = 1920, h = 1080;
        if (main_window != nullptr) SDL_GetWindowSizeInPixels(main_window, &w, &h);
        state->main_context = uie::CreateContext("main", {w, h});
        uie::Debugger::Initialise(state->main_context);
        // From here the new state is live, and the reset drops the previous one if there was any.
        // A font that fails to load below therefore throws with ui_state set, and stop_ui_state
        // can still shut the engine down.
        std::swap(ui_state, state);
        state.reset();
        load_font(get_asset_path("NotoEmoji-Regular.ttf"), true);
        load_font(get_asset_path("promptfont/promptfont.ttf"), false);
        const std::filesystem::path primary = get_asset_path(primary_font_file.c_str());
        if (!uie::LoadFontFace(primary.string(), primary_font_family, uie::Style::FontStyle::Normal))
            throw std::runtime_error("Failed to load the font file " + primary.string());
        load_base_style_sheet(get_asset_path("zovi.rcss"));
    }
}

void draw_hook(tarnel::RenderCommandList* command_list, tarnel::RenderFramebuffer* framebuffer) {
    // 1. Background input.
    const bool background = read_background_input_mode();
    if (!background_input_hint || *background_input_hint != background) {
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, background ? "1" : "0");
        background_input_hint = background;
    }
    {
        std::lock_guard lock(ui_mutex());
        // 2.
        if (ui_state == nullptr) return;
        // 3.
        if (framebuffer != nullptr) {
            ui_state->surface_width = framebuffer->getWidth();
            ui_state->surface_height = framebuffer->getHeight();
        }
    }
    // 4. The launcher whenever nothing is shown before the game starts.
    const ScreenLinks& l = links();
    // Read under the lock, which is then let go before show_context, as that takes the UI mutex
    // itself.
    bool nothing_shown;
    {
        std::lock_guard lock(ui_mutex());
        nothing_shown = ui_state->shown.empty();
    }
    if (nothing_shown && !zovi::is_game_started() && l.get_launcher_context_id) {
        ContextId launcher = l.get_launcher_context_id();
        if (!(launcher == ContextId::null())) show_context(launcher);
    }

    // 5-11.
    std::lock_guard lock(ui_mutex());
    // Checked again because the mutex was free in between and the UI may have been stopped.
    if (ui_state == nullptr) return;
    route_queued_events(l);
    run_queued_ui_callbacks();

    // Comes before the early return, so the frame callback runs even when no context is shown.
    if (frame_callback != nullptr) frame_callback();
    if (ui_state->shown.empty()) return;
    if (l.get_launcher_context_id && l.update_launcher_menu) {
        ContextId launcher = l.get_launcher_context_id();
        for (const ShownContext& s : ui_state->shown)
            if (s.id == launcher) {
                l.update_launcher_menu();
                break;
            }
    }
    // A copy, because process_updates may show or hide contexts and so change the live stack in
    // mid-loop. One that is hidden during the loop still gets its update in this frame.
    std::vector<ShownContext> shown = ui_state->shown;
    for (ShownContext& s : shown) {
        s.id.open();
        s.id.process_updates();
        s.id.close();
    }
    // Without a framebuffer there is nothing to draw into; an engine drawing elsewhere draws there.
    if (framebuffer == nullptr || engine_render_override != nullptr) return;
    const std::uint32_t w = framebuffer->getWidth();
    const std::uint32_t h = framebuffer->getHeight();
    // A height of 1080 gives a ratio of 1, 1440 gives about 1.33 and 2160 gives 2, so sizes in
    // density-independent pixels keep their share of the screen height.
    ui_state->main_context->SetDensityIndependentPixelRatio(static_cast<float>(h) / 1080.0f);
    // Must precede Render, whose geometry goes into the command list given here; end then finishes
    // the frame by bringing the UI into the framebuffer.
    ui_state->render_interface->start(command_list, w, h);
    const uie::Vector2i dimensions{static_cast<int>(w), static_cast<int>(h)};
    if (!(dimensions == ui_state->last_dimensions)) {
        ui_state->main_context->SetDimensions(dimensions);
        ui_state->last_dimensions = dimensions;
    }
    ui_state->main_context->Update();
    ui_state->main_context->Render();
    ui_state->render_interface->end(command_list, framebuffer);
}

void stop_ui_state() {
    std::lock_guard lock(ui_mutex());
    if (ui_state == nullptr) return;
    // The engine is shut down while its interfaces are still alive, since it releases textures and
    // geometry through them. Then its pointers are cleared, and last the render interface is reset
    // and the state freed.
    uie::Debugger::Shutdown();
    uie::Shutdown();
    // The engine keeps no pointer to what the state owns.
    uie::SetSystemInterface(nullptr);
    uie::SetRenderInterface(nullptr);
    uie::Factory::RegisterEventListenerInstancer(nullptr);
    ui_state->render_interface->reset();
    ui_state.reset();
}

}  // namespace zoviui
