// A UI engine drawing into memory with the program's fonts, base style sheet and custom elements,
// and one UI context per test whose document is shown and open on the test's thread.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "uiengine/context.h"
#include "uiengine/controls.h"
#include "uiengine/core.h"
#include "uiengine/cpu_render_interface.h"
#include "zoviui/src/core/base_styles.h"
#include "zoviui/src/core/color_parser.h"
#include "zoviui/src/core/program_config.h"
#include "zoviui/src/core/ui_context.h"
#include "zoviui/src/core/ui_hooks.h"
#include "zoviui/src/core/ui_state.h"
#include "input/input.h"
#include "zoviui/src/core/ui_widgets.h"

namespace zoviui::test {

// SetUpTestSuite starts one engine for the whole suite, and SetUp gives each test a new context in
// it. The context is open while a test body runs; the helpers that feed the engine close it for
// the call and open it again, so they must be called with it open.
class WidgetTest : public ::testing::Test {
protected:
    static constexpr int width = 640, height = 360;

    static void SetUpTestSuite() {
        render_ = new uie::CpuRenderInterface(width, height);
        // The render interface, program name and font are set ahead of init_hook so that they are
        // in place when it runs.
        set_engine_render_interface_for_testing(render_);
        programconfig::set_program_name("Vornak 2: Ondrith");
        register_primary_font("LatoLatin-Regular.ttf", "LatoLatin");
        // Keeps what start-up writes to stderr out of the test log; the captured text is dropped.
        testing::internal::CaptureStderr();
        init_hook(nullptr, nullptr);
        testing::internal::GetCapturedStderr();
        engine_ = get_ui_state_view().main_context;
        // On failure this returns from the function, so the null context is not used below.
        ASSERT_NE(engine_, nullptr);
        engine_->SetDimensions({width, height});
    }
    static void TearDownTestSuite() {
        // Shut down first: the render interface must outlive the engine that draws through it.
        shutdown_hook();
        set_engine_render_interface_for_testing(nullptr);
        delete render_;
        render_ = nullptr;
        engine_ = nullptr;
    }

    void SetUp() override {
        clock_ns_ = 0;
        // The clock stands still until advance_ms moves it. The lambda needs no capture because
        // clock_ns_ is static.
        set_ui_clock([] { return std::chrono::nanoseconds(clock_ns_); });
        engine_->SetDensityIndependentPixelRatio(1.0f);
        context_ = create_context();
        document_ = context_.get_document();
        show_context(context_);
        context_.open();
        root_ = context_.get_root_element();
    }
    void TearDown() override {
        // Elements are removed while the context is still open, before it is closed and hidden.
        root_->clear_children();
        context_.close();
        // A test may have hidden its context already, hence the check.
        if (is_context_shown(context_)) hide_context(context_);
        hide_all_contexts();
        engine_->Update();
        set_ui_clock(nullptr);
    }

    // One UI frame through the draw hook (routing, queued updates and texts), then the engine's
    // update with the test's own pixel ratio.
    void frame() {
        context_.close();
        draw_hook(nullptr, nullptr);
        context_.open();
        engine_->Update();
    }
    // Runs the engine's input calls with the context closed, as the draw hook does.
    template <typename F>
    void input(F&& f) {
        context_.close();
        f(*engine_);
        context_.open();
    }
    // Presses and releases button 0 at the centre of the border box. The engine picks the target
    // by position, so a child lying over the centre is hit instead of the element.
    void click(Element* e) {
        // Brings the layout up to date; without it a newly created or changed element would be
        // clicked at an old position.
        engine_->Update();
        const uie::Box& box = e->base->GetBox();
        const uie::Vector2f o = e->base->GetAbsoluteOffset(uie::BoxArea::Border);
        const uie::Vector2f s = box.GetSize(uie::BoxArea::Border);
        input([&](uie::Context& c) {
            c.ProcessMouseMove(static_cast<int>(o.x + s.x / 2), static_cast<int>(o.y + s.y / 2), 0);
            c.ProcessMouseButtonDown(0, 0);
            c.ProcessMouseButtonUp(0, 0);
        });
    }
    void key(uie::Input::KeyIdentifier k) {
        input([&](uie::Context& c) { c.ProcessKeyDown(k, 0); });
    }
    // Draws straight through the engine on opaque black, without the draw hook, so updates still
    // queued for the hook are not run here.
    void render() {
        render_->Clear(uie::Colourb(0, 0, 0, 255));
        engine_->Update();
        engine_->Render();
    }
    // Milliseconds to nanoseconds: 16 adds 16,000,000. Fractions below a nanosecond are cut off.
    void advance_ms(double ms) { clock_ns_ += static_cast<std::int64_t>(ms * 1e6); }

    // Menu bindings of the single-player profiles: keyboard Escape/Backspace/Q/E/Return (with the
    // reserved F15 on Back), controller Start/B/LB/RB/A.
    static void install_menu_bindings() {
        using zoviinput::GameInput;
        // The path is meant to match no file, so that the bindings come from the calls below and
        // not from saved settings.
        zoviinput::load_controls("/nonexistent/controls.json");
        zoviinput::set_single_player_mode(true);
        const int kb = zoviinput::get_sp_keyboard_profile_index();
        const int pad = zoviinput::get_sp_controller_profile_index();
        // Clears both profiles first, since a binding left in another slot would still trigger its
        // action. The loop relies on the menu inputs being consecutive in the enum, with
        // TAB_RIGHT_MENU included.
        for (int i = static_cast<int>(GameInput::TOGGLE_MENU); i <= static_cast<int>(GameInput::TAB_RIGHT_MENU); ++i) {
            zoviinput::clear_input_bindings(kb, static_cast<GameInput>(i));
            zoviinput::clear_input_bindings(pad, static_cast<GameInput>(i));
        }
        auto key = [](int scancode) { return zoviinput::InputBinding{1, scancode}; };
        auto button = [](int b) { return zoviinput::InputBinding{3, b}; };
        zoviinput::set_input_binding(kb, GameInput::TOGGLE_MENU, 0, key(SDL_SCANCODE_ESCAPE));
        zoviinput::set_input_binding(kb, GameInput::BACK_MENU, 0, key(SDL_SCANCODE_F15));
        // Goes into slot 1, beside F15 in slot 0, so either key means Back.
        zoviinput::set_input_binding(kb, GameInput::BACK_MENU, 1, key(SDL_SCANCODE_BACKSPACE));
        zoviinput::set_input_binding(kb, GameInput::TAB_LEFT_MENU, 0, key(SDL_SCANCODE_Q));
        zoviinput::set_input_binding(kb, GameInput::TAB_RIGHT_MENU, 0, key(SDL_SCANCODE_E));
        zoviinput::set_input_binding(kb, GameInput::ACCEPT_MENU, 0, key(SDL_SCANCODE_RETURN));
        zoviinput::set_input_binding(pad, GameInput::TOGGLE_MENU, 0, button(SDL_CONTROLLER_BUTTON_START));
        zoviinput::set_input_binding(pad, GameInput::BACK_MENU, 0, button(SDL_CONTROLLER_BUTTON_B));
        zoviinput::set_input_binding(pad, GameInput::TAB_LEFT_MENU, 0, button(SDL_CONTROLLER_BUTTON_LEFTSHOULDER));
        zoviinput::set_input_binding(pad, GameInput::TAB_RIGHT_MENU, 0, button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER));
        zoviinput::set_input_binding(pad, GameInput::ACCEPT_MENU, 0, button(SDL_CONTROLLER_BUTTON_A));
    }

    const uie::Property* local(Element* e, uie::PropertyId id) { return e->base->GetLocalProperty(id); }
    // An unset property reads as transparent black. A test that must tell unset from transparent
    // compares local() with nullptr instead.
    uie::Colourb local_colour(Element* e, uie::PropertyId id) {
        const uie::Property* p = local(e, id);
        return p != nullptr ? p->GetColour() : uie::Colourb(0, 0, 0, 0);
    }

    // Shared by the tests of a suite and valid between SetUpTestSuite and TearDownTestSuite; the
    // fixture owns render_ and deletes it.
    static inline uie::CpuRenderInterface* render_ = nullptr;
    static inline uie::Context* engine_ = nullptr;
    static inline std::int64_t clock_ns_ = 0;
    uie::ElementDocument* document_ = nullptr;
    ContextId context_;
    Document* root_ = nullptr;
};

}  // namespace zoviui::test
