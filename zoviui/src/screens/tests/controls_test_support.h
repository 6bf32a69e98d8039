// The settings modal built from a general and a controls tab, opened on the controls tab, with the
// single-player profiles and their menu bindings; the modal's context stays open on the test's
// thread between frames.
#pragma once

#include <filesystem>
#include <string>

#include <unistd.h>

#include "zoviui/src/core/tests/widget_test_support.h"
#include "zoviui/src/core/ui_events.h"
#include "zoviui/src/screens/config_modal.h"
#include "zoviui/src/screens/controls_page.h"

namespace zoviui::test {

class ControlsPageTest : public WidgetTest {
protected:
    void SetUp() override {
        WidgetTest::SetUp();
        zoviinput::reset_input_state_for_testing();
        folder_ = std::filesystem::path(::testing::TempDir()) / ("controls_page-" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        zovi::config::set_data_folder_source([this] { return folder_; });
        config::reset_settings_for_testing();
        config::reset_modal();
        config::create_config_tab("Geral", "general", false)
            .add_bool_option("debug_mode", "Debug mode", "Shows the debugger key.", false);
        config::create_controls_tab("Controles");
        config::finalize();
        install_menu_bindings();
        ScreenLinks links;
        fill_controls_screen_links(links);
        config::SettingsLinks settings;
        fill_ui_settings_links(settings);
        config::fill_modal_settings_links(settings);
        config::set_settings_links(settings);
        context_.close();
        config::init_modal();
        modal_ = config::get_modal_context_id();
    }
    void TearDown() override {
        if (modal_open_) modal_.close();
        modal_open_ = false;
        if (config::is_modal_shown()) config::close_modal();
        config::set_tab_page_builder(config::TabPage::Controls, {});
        config::reset_modal();
        config::set_settings_links({});
        config::reset_settings_for_testing();
        zovi::config::set_data_folder_source(nullptr);
        zoviinput::reset_input_state_for_testing();
        context_.open();
        WidgetTest::TearDown();
    }
    // Opens the modal on the controls tab and returns its page, with the modal's context open.
    ConfigPageControls* open_controls() {
        config::open_modal();
        config::open_tab("controls");
        frames(3);
        modal_.open();
        modal_open_ = true;
        return get_current_controls_page();
    }
    void frames(int n = 2) {
        const bool was_open = modal_open_;
        if (was_open) modal_.close();
        modal_open_ = false;
        for (int i = 0; i < n; ++i) {
            draw_hook(nullptr, nullptr);
            engine_->Update();
        }
        if (was_open) modal_.open();
        modal_open_ = was_open;
    }
    // A mouse click through the engine, as the draw hook hands it over (the modal's context open
    // before and after).
    void real_click(Element* e) {
        modal_.close();
        context_.open();
        click(e);
        context_.close();
        modal_.open();
    }
    static void route(SDL_Event event) { zoviinput::poll_input_events(nullptr, &event); }
    static SDL_Event key_event(SDL_Scancode scancode) {
        SDL_Event event{};
        event.type = SDL_KEYDOWN;
        event.key.keysym.scancode = scancode;
        return event;
    }
    static SDL_Event button_event(int instance_id, int button) {
        SDL_Event event{};
        event.type = SDL_CONTROLLERBUTTONDOWN;
        event.cbutton.which = instance_id;
        event.cbutton.button = static_cast<Uint8>(button);
        return event;
    }
    // The markup of an element and everything under it, tags removed.
    static std::string text_of(Element* e) {
        std::string out;
        bool tag = false;
        for (char ch : e->base->GetInnerRML()) {
            if (ch == '<') tag = true;
            else if (ch == '>') tag = false;
            else if (!tag) out += ch;
        }
        return out;
    }

    std::filesystem::path folder_;
    ContextId modal_;
    bool modal_open_ = false;
};

}  // namespace zoviui::test
