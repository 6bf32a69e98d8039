/*
 * Drives the config modal through its public functions with three registered tabs: general at
 * index 0, controls at 1 and graphics at 2. SetUp builds the settings in a temporary folder,
 * installs the links and then creates the modal; TearDown undoes this. The tests check tab
 * switches and closing by the modal's state, the prompt and the JSON files written on the way.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "zoviui/src/core/tests/widget_test_support.h"
#include "zoviui/src/core/ui_events.h"
#include "zoviui/src/core/ui_prompt.h"
#include "zoviui/src/screens/config_modal.h"

namespace zoviui {
namespace {

using test::WidgetTest;

TEST(ConfigModalBeforeInit, OperationsThrowTheirTexts) {
    // The modal is global state, so one left by an earlier test in the same process has to go
    // first.
    config::reset_modal();
    try {
        config::open_tab("sound");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "No tab with ID 'sound' has been added to the config modal.");
    }
    // The unary plus turns each lambda into a plain function pointer, giving the list a single
    // element type.
    for (auto f : {+[] { config::open_modal(); }, +[] { config::get_modal(); }, +[] { config::get_modal_context_id(); },
                   +[] { config::close_modal(); }}) {
        try {
            f();
            FAIL();
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Config modal has not been initialized.");
        }
    }
}

// Gives each test a fresh folder, freshly registered tabs and an initialized but still closed
// modal.
class ConfigModal : public WidgetTest {
protected:
    void SetUp() override {
        WidgetTest::SetUp();
        folder_ = std::filesystem::path(testing::TempDir()) / "config_modal";
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        zovi::config::set_data_folder_source([this] { return folder_; });
        config::reset_settings_for_testing();
        config::reset_modal();
        // The last argument decides whether changes wait for Apply: general commits at once, while
        // graphics keeps pending values that can block a tab switch or a close.
        config::create_config_tab("Geral", "general", false)
            .add_bool_option("debug_mode", "Debug mode", "Shows the debugger key.", false);
        config::add_tab("Controles", "controls", config::TabPage::Controls, {}, {});
        config::create_config_tab("Video", "graphics", true)
            .add_bool_option("vsync", "VSync", "Waits for the display.", true);
        config::finalize();
        config::SettingsLinks settings;
        fill_ui_settings_links(settings);
        config::fill_modal_settings_links(settings);
        config::set_settings_links(settings);
        // The modal is created with the base fixture's context closed; TearDown reopens it before
        // the base class cleans up.
        context_.close();
        config::init_modal();
    }
    void TearDown() override {
        if (config::is_modal_shown()) {
            // Pending graphics values would make close_modal ask and return false, leaving the
            // modal shown, so they are dropped first.
            config::get_config("graphics").discard_temp_values();
            config::close_modal();
        }
        close_prompt();
        config::reset_modal();
        config::set_settings_links({});
        config::reset_settings_for_testing();
        // The source captured this, so it must not outlive the fixture.
        zovi::config::set_data_folder_source(nullptr);
        context_.open();
        WidgetTest::TearDown();
    }
    void frames(int n = 2) {
        for (int i = 0; i < n; ++i) {
            draw_hook(nullptr, nullptr);
            engine_->Update();
        }
    }
    // Opens the prompt's context just long enough to read the title's markup.
    std::string prompt_title() {
        ContextId pc = get_prompt_context();
        pc.open();
        std::string t = get_prompt_title()->base->GetInnerRML();
        pc.close();
        return t;
    }
    std::filesystem::path folder_;
};

TEST_F(ConfigModal, BuiltOnceWithTheRegisteredTabs) {
    EXPECT_THROW(config::init_modal(), std::runtime_error);
    TabbedModal* m = config::get_modal();
    ASSERT_NE(m->get_tab_set(), nullptr);
    EXPECT_EQ(m->get_tab_set()->get_tabs().size(), 3u);
    EXPECT_EQ(m->get_tab_set()->get_active_index(), 0);
    config::open_modal();
    frames();
    EXPECT_TRUE(config::is_modal_shown());
    // Once the modal exists, an unknown id is ignored and the current tab stays, whereas before
    // initialization open_tab throws.
    config::open_tab("nothing");
    EXPECT_EQ(m->get_current_tab(), 0);
    // The first page is the general options page.
    ContextId c = config::get_modal_context_id();
    c.open();
    ASSERT_EQ(m->body->get_children().size(), 1u);
    EXPECT_EQ(m->body->get_children()[0]->get_type_name(), "ConfigPageOptionsMenu");
    c.close();
}

TEST_F(ConfigModal, LeavingTheGeneralTabWritesItsFile) {
    config::open_modal();
    frames();
    const auto file = folder_ / "general.json";
    // Removing the file first means that its existence below proves the tab switch wrote it.
    std::filesystem::remove(file);
    config::open_tab("controls");
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(config::get_modal()->get_current_tab(), 1);
}

TEST_F(ConfigModal, UnappliedGraphicsChangesAskBeforeLeaving) {
    config::open_modal();
    config::open_tab("graphics");
    frames();
    // Only the pending value becomes false here; the committed one stays true until Apply.
    config::get_config("graphics").set_option_value("vsync", false);
    config::open_tab("general");
    EXPECT_EQ(config::get_modal()->get_current_tab(), 2);  // the tab stays
    EXPECT_TRUE(is_context_shown(get_prompt_context()));
    frames();
    EXPECT_EQ(prompt_title(), "Video options have unapplied changes.");
    // Focus starts on the cancel button, which is the one that discards.
    EXPECT_EQ(engine_->GetFocusElement(), get_prompt_cancel_button()->base);
    // Discard restores the committed value; the user repeats the switch.
    get_prompt_cancel_button()->base->Click();
    EXPECT_TRUE(std::get<bool>(config::get_config("graphics").get_temp_option_value("vsync")));
    // Discarding does not resume the refused switch, so graphics is still the current tab.
    EXPECT_EQ(config::get_modal()->get_current_tab(), 2);
    // Closing the whole modal asks too; Apply writes the file and then closes it.
    config::get_config("graphics").set_option_value("vsync", false);
    // False means the close was put off, and the modal stays up behind the prompt.
    EXPECT_FALSE(config::close_modal());
    EXPECT_TRUE(config::is_modal_shown());
    const auto file = folder_ / "graphics.json";
    std::filesystem::remove(file);
    get_prompt_confirm_button()->base->Click();
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_FALSE(config::is_modal_shown());
    // Reads the committed value, showing that Apply took over the pending false before the modal
    // closed.
    EXPECT_FALSE(std::get<bool>(config::get_config("graphics").get_option_value("vsync")));
}

TEST_F(ConfigModal, ScreenLinksReachTheModal) {
    ScreenLinks links;
    config::fill_modal_screen_links(links);
    // Passed without std::move because the test goes on calling through its own table.
    set_screen_links(links);
    links.open_config_modal();
    EXPECT_TRUE(links.is_config_modal_shown());
    links.open_config_tab("controls");
    EXPECT_EQ(config::get_modal()->get_current_tab(), 1);
    links.close_config_modal();
    EXPECT_FALSE(links.is_config_modal_shown());
    // Empties the installed links so that later tests don't reach this modal through them.
    set_screen_links({});
}

}  // namespace
}  // namespace zoviui
