#include <gtest/gtest.h>

#include <filesystem>

#include "zoviui/src/core/tests/golden_compare.h"
#include "zoviui/src/core/tests/widget_test_support.h"
#include "zoviui/src/screens/config_page.h"

namespace zoviui {
namespace {

using test::WidgetTest;
using zovi::config::Config;
using P = uie::PropertyId;

class ConfigPages : public WidgetTest {
protected:
    void SetUp() override {
        WidgetTest::SetUp();
        folder_ = std::filesystem::path(testing::TempDir()) / "config_pages";
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        zovi::config::set_data_folder_source([this] { return folder_; });
    }
    void TearDown() override {
        WidgetTest::TearDown();
        zovi::config::set_data_folder_source(nullptr);
    }
    // A Config of every kind: a bool, an enum, a number, a string and a hidden bool.
    std::unique_ptr<Config> make(bool confirm) {
        auto c = std::make_unique<Config>("Video", "video", confirm);
        c->add_bool_option("vsync", "VSync", "Waits for the <b>display</b>.", true);
        c->add_enum_option("aa", "Anti-aliasing", "Smooths edges.",
                           {{0, "none", "None"}, {1, "x2", "2x"}, {2, "x4", "4x"}}, 7);
        c->add_number_option("fov", "Field of view", "Degrees.", 40, 120, 5, 0, false, 90);
        zovi::config::ConfigOption name;
        name.id = "name";
        name.name = "Name";
        name.description = "Your name.";
        name.type = zovi::config::ConfigOptionType::String;
        name.data = zovi::config::StringOptionData{"Ondrith"};
        c->add_option(name);
        c->add_bool_option("secret", "Secret", "Hidden.", false, true);
        c->load(nullptr);
        return c;
    }
    ConfigPageOptionsMenu* page(Config* c, bool raw = true) {
        auto* p = context_.create_element<ConfigPageOptionsMenu>(root_, c, raw);
        p->set_height(340, Unit::Px);
        frame();
        frame();
        return p;
    }
    ConfigOptionElement* row(ConfigPageOptionsMenu* p, const std::string& id) {
        for (ConfigOptionElement* r : p->get_rows())
            if (r->get_option_id() == id) return r;
        return nullptr;
    }
    std::string panel(ConfigPageOptionsMenu* p) { return p->get_description_panel()->base->GetInnerRML(); }
    std::filesystem::path folder_;
};

TEST_F(ConfigPages, WithoutConfirmationThereIsNoFooter) {
    auto c = make(false);
    auto* p = page(c.get());
    EXPECT_EQ(p->get_apply_button(), nullptr);
    EXPECT_EQ(local(p->footer, P::Display)->GetKeyword(), 0);
    EXPECT_FLOAT_EQ(local(p, P::BorderBottomLeftRadius)->GetFloat(), theme::border_radius_large);
    ASSERT_EQ(p->get_rows().size(), 5u);
    auto* toggle = static_cast<ConfigOptionBool*>(row(p, "vsync"))->get_toggle();
    EXPECT_TRUE(toggle->is_checked());
    click(toggle);
    EXPECT_EQ(std::get<bool>(c->get_option_value("vsync")), false);  // committed at once
}

TEST_F(ConfigPages, ApplyFollowsThePendingChangesAndSaves) {
    auto c = make(true);
    auto* p = page(c.get());
    Button* apply = p->get_apply_button();
    ASSERT_NE(apply, nullptr);
    EXPECT_FALSE(apply->is_enabled());
    EXPECT_FLOAT_EQ(local(p, P::BorderBottomLeftRadius)->GetFloat(), 0.0f);
    click(static_cast<ConfigOptionBool*>(row(p, "vsync"))->get_toggle());
    EXPECT_TRUE(apply->is_enabled());
    EXPECT_EQ(std::get<bool>(c->get_option_value("vsync")), true);
    EXPECT_EQ(std::get<bool>(c->get_temp_option_value("vsync")), false);
    const auto file = folder_ / "video.json";
    std::filesystem::remove(file);  // the load wrote the defaults
    engine_->Update();
    click(apply);
    EXPECT_FALSE(apply->is_enabled());
    EXPECT_EQ(std::get<bool>(c->get_option_value("vsync")), false);
    EXPECT_TRUE(std::filesystem::exists(file));
    // The Apply menu action writes the file even with nothing pending.
    std::filesystem::remove(file);
    p->handle_event(Event::menu_action(MenuAction::Apply));
    EXPECT_TRUE(std::filesystem::exists(file));
    // Typing into the string row sets pending values and enables Apply at once.
    auto* input = static_cast<ConfigOptionString*>(row(p, "name"))->get_input();
    EXPECT_EQ(input->get_text(), "Ondrith");
    input->handle_event(Event::text("Vornak"));
    EXPECT_TRUE(apply->is_enabled());
    EXPECT_EQ(std::get<std::string>(c->get_temp_option_value("name")), "Vornak");
    // Discarding restores the committed values and the row reloads at the next Update.
    c->discard_temp_values();
    frame();
    EXPECT_EQ(input->get_text(), "Ondrith");
    EXPECT_FALSE(apply->is_enabled());
}

TEST_F(ConfigPages, DescriptionFollowsPointerAndFocus) {
    auto c = make(false);
    auto* p = page(c.get(), true);
    ConfigOptionElement* vsync = row(p, "vsync");
    vsync->handle_event(Event::hover(true));
    frame();
    EXPECT_EQ(panel(p), "Waits for the <b>display</b>.");
    EXPECT_EQ(p->get_described_option(), "vsync");
    p->handle_event(Event::hover(false));
    frame();
    EXPECT_EQ(panel(p), "");
    EXPECT_EQ(p->get_described_option(), "vsync");
    // Focus on the enum's radio shows its description.
    engine_->Update();
    static_cast<ConfigOptionEnum*>(row(p, "aa"))->get_radio()->get_options()[1]->focus();
    frame();
    EXPECT_EQ(panel(p), "Smooths edges.");
    // A description change for the shown option reloads the panel; for another, nothing.
    c->update_option_description("fov", "Changed elsewhere.");
    frame();
    EXPECT_EQ(panel(p), "Smooths edges.");
    c->update_option_description("aa", "Now <i>different</i>.");
    frame();
    EXPECT_EQ(panel(p), "Now <i>different</i>.");
    // The escaped page (of a Config of its own: one page consumes a Config's notifications) shows
    // markup as characters.
    auto other = make(false);
    auto* plain = context_.create_element<ConfigPageOptionsMenu>(root_, other.get(), false);
    row(plain, "vsync")->handle_event(Event::hover(true));
    frame();
    EXPECT_EQ(plain->get_description_panel()->base->GetInnerRML(), "Waits for the &lt;b&gt;display&lt;/b&gt;.");
}

// A row's slider taking the focus scrolls the row into view in the page's list.
TEST_F(ConfigPages, AWidgetTakingTheFocusScrollsItsRowIntoView) {
    auto c = make(false);
    auto* p = page(c.get(), true);
    p->set_height(110, Unit::Px);
    frame();
    frame();
    auto* fov = static_cast<ConfigOptionNumber*>(row(p, "fov"));
    uie::Element* list = fov->base->GetParentNode();
    ASSERT_GT(list->GetScrollHeight(), list->GetClientHeight());
    ASSERT_EQ(list->GetScrollTop(), 0);
    engine_->Update();
    fov->get_slider()->focus();
    frame();
    frame();
    EXPECT_EQ(panel(p), "Degrees.");
    EXPECT_GT(list->GetScrollTop(), 0);
    const float bottom = fov->base->GetAbsoluteTop() + fov->base->GetOffsetHeight();
    EXPECT_LE(bottom, list->GetAbsoluteTop() + list->GetClientHeight() + 0.5f);
    EXPECT_GE(fov->base->GetAbsoluteTop(), list->GetAbsoluteTop() - 0.5f);
}

TEST_F(ConfigPages, EnumNumberAndHiddenRows) {
    auto c = make(false);
    auto* p = page(c.get());
    auto* aa = static_cast<ConfigOptionEnum*>(row(p, "aa"));
    // The stored 7 matches no value: nothing is selected; choosing one writes its value.
    for (RadioOption* o : aa->get_radio()->get_options()) EXPECT_FALSE(o->is_style_enabled("checked"));
    click(aa->get_radio()->get_options()[2]);
    EXPECT_EQ(std::get<std::uint32_t>(c->get_option_value("aa")), 2u);
    // One disabled value: only that option is disabled, with the reason beside the radio.
    c->set_enum_option_value_disabled("aa", 1, true);
    c->set_option_disabled_reason("aa", "Not available (missing sample positions support)");
    frame();
    EXPECT_FALSE(aa->get_radio()->get_options()[1]->is_enabled());
    EXPECT_TRUE(aa->get_radio()->get_options()[0]->is_enabled());
    EXPECT_EQ(aa->get_reason_label()->base->GetInnerRML(), "Not available (missing sample positions support)");
    // A disabled number row is disabled as a whole, also after hiding and showing it again.
    auto* fov = static_cast<ConfigOptionNumber*>(row(p, "fov"));
    EXPECT_EQ(fov->get_slider()->get_label_text(), "90");
    c->set_option_disabled("fov", true);
    frame();
    EXPECT_FALSE(fov->is_enabled());
    EXPECT_FALSE(fov->get_slider()->is_enabled());
    c->set_option_hidden(2, true);
    frame();
    EXPECT_EQ(local(fov, P::Display)->GetKeyword(), 0);
    c->set_option_hidden(2, false);
    frame();
    EXPECT_EQ(local(fov, P::Display)->GetKeyword(), static_cast<int>(Display::Flex));
    EXPECT_FALSE(fov->is_enabled());
    // The schema's hidden option has a row that is neither shown nor enabled.
    ConfigOptionElement* secret = row(p, "secret");
    EXPECT_EQ(local(secret, P::Display)->GetKeyword(), 0);
    EXPECT_FALSE(secret->is_enabled());
}

TEST_F(ConfigPages, DrawnPage) {
    engine_->SetDensityIndependentPixelRatio(0.5f);  // a 1080-line layout at a third of the size
    auto c = make(true);
    auto* p = page(c.get());
    row(p, "aa")->handle_event(Event::hover(true));
    frame();
    render();
    EXPECT_TRUE(uie::test::MatchesGolden(*render_, "config_page"));
    // The checked toggle's knob is Primary (at the toggle's opacity 0.9 over black).
    Toggle* t = static_cast<ConfigOptionBool*>(row(p, "vsync"))->get_toggle();
    const uie::Vector2f ko = t->get_knob()->base->GetAbsoluteOffset(uie::BoxArea::Border);
    const uie::Vector2f to = t->base->GetAbsoluteOffset(uie::BoxArea::Border);
    const uie::Colourb knob = render_->Pixel(int(ko.x + 5), int(to.y + t->base->GetBox().GetSize(uie::BoxArea::Border).y / 2));
    const Color* primary = theme::get_theme_color(theme::color::Primary);
    EXPECT_NEAR(knob.blue, primary->b * 0.9, 12);
}

}  // namespace
}  // namespace zoviui
