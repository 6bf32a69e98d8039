// A UI engine drawing into memory with the program's fonts, base style sheet and custom elements,
// and one UI context per test whose document is shown and open on the test's thread.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "uiengine/context.h"
#include "uiengine/core.h"
#include "uiengine/cpu_render_interface.h"
#include "zoviui/src/core/base_styles.h"
#include "zoviui/src/core/color_parser.h"
#include "zoviui/src/core/program_config.h"
#include "zoviui/src/core/ui_context.h"
#include "zoviui/src/core/ui_state.h"
#include "zoviui/src/core/ui_widgets.h"

namespace zoviui::test {

class WidgetTest : public ::testing::Test {
protected:
    static constexpr int width = 640, height = 360;

    static void SetUpTestSuite() {
        render_ = new uie::CpuRenderInterface(width, height);
        uie::SetRenderInterface(render_);
        ASSERT_TRUE(uie::Initialise());
        install_color_parser();
        register_custom_elements();
        register_primary_font("LatoLatin-Regular.ttf", "LatoLatin");
        ASSERT_TRUE(uie::LoadFontFace(get_asset_path("LatoLatin-Regular.ttf").string(), "LatoLatin",
                                      uie::Style::FontStyle::Normal));
        uie::LoadFontFace(get_asset_path("promptfont/promptfont.ttf").string(), false);
        load_base_style_sheet(get_asset_path("zovi.rcss"));
        engine_ = uie::CreateContext("widgets", {width, height});
    }
    static void TearDownTestSuite() {
        uie::Shutdown();
        delete render_;
        render_ = nullptr;
        engine_ = nullptr;
    }

    void SetUp() override {
        clock_ns_ = 0;
        set_ui_clock([] { return std::chrono::nanoseconds(clock_ns_); });
        engine_->SetDensityIndependentPixelRatio(1.0f);
        document_ = engine_->CreateDocument("body");
        context_ = create_context_for_document(document_);
        document_->Show();
        context_.open();
        root_ = context_.get_root_element();
    }
    void TearDown() override {
        root_->clear_children();
        context_.close();
        document_->Hide();
        engine_->Update();
        set_ui_clock(nullptr);
    }

    // One UI frame: the context's queued updates and texts, then the engine's update.
    void frame() {
        context_.process_updates();
        engine_->Update();
    }
    // Runs the engine's input calls with the context closed, as the draw hook does.
    template <typename F>
    void input(F&& f) {
        context_.close();
        f(*engine_);
        context_.open();
    }
    void click(Element* e) {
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
    void render() {
        render_->Clear(uie::Colourb(0, 0, 0, 255));
        engine_->Update();
        engine_->Render();
    }
    void advance_ms(double ms) { clock_ns_ += static_cast<std::int64_t>(ms * 1e6); }

    const uie::Property* local(Element* e, uie::PropertyId id) { return e->base->GetLocalProperty(id); }
    uie::Colourb local_colour(Element* e, uie::PropertyId id) {
        const uie::Property* p = local(e, id);
        return p != nullptr ? p->GetColour() : uie::Colourb(0, 0, 0, 0);
    }

    static inline uie::CpuRenderInterface* render_ = nullptr;
    static inline uie::Context* engine_ = nullptr;
    static inline std::int64_t clock_ns_ = 0;
    uie::ElementDocument* document_ = nullptr;
    ContextId context_;
    Document* root_ = nullptr;
};

}  // namespace zoviui::test
