// The mod-config modal over a real package with a configuration schema, while a game thread reads
// the mod's options the way the exported functions do: the page changes them under the loader's
// lock, Back closes the modal, the loader's save thread writes "mod_config/<id>.json" within its
// delay, and the HD texture-pack option's switch is called. Also run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "zoviui/src/screens/config_option_elements.h"
#include "zoviui/src/screens/config_page.h"
#include "zoviui/src/screens/tests/mod_menu_test_support.h"

namespace zoviui {
namespace {
namespace fs = std::filesystem;
using test::ModMenuTest;
using test::read_all;

TEST_F(ModMenuTest, ConfigureModalSavesThroughTheLoaderWithAGameThreadReading) {
    add_mod({"a_plain", "Plain", "", nullptr});
    add_mod({"cfg", "Configurable",
             ", \"config_schema\": {\"options\": [{\"id\": \"fast\", \"name\": \"Fast\", \"type\": \"Bool\", \"default\": false},"
             " {\"id\": \"_zovi_texture_pack_enabled\", \"name\": \"HD\", \"type\": \"Enum\", \"options\": [\"Off\", \"On\"], \"default\": \"On\"}]}",
             nullptr});
    std::vector<std::string> packs;
    ModMenuLinks links;
    links.is_hd_texture_pack_option = [](const zovi::config::ConfigOption& o, bool) {
        return o.id == "_zovi_texture_pack_enabled" && o.type == zovi::config::ConfigOptionType::Enum;
    };
    links.secondary_enable_texture_pack = [&](const zovi::mods::ModDetails& d) { packs.push_back("on " + d.mod_id); };
    links.secondary_disable_texture_pack = [&](const zovi::mods::ModDetails& d) { packs.push_back("off " + d.mod_id); };
    set_mod_menu_links(links);
    ModMenu* menu = build();
    ASSERT_EQ(menu->get_entries().size(), 2u);
    ModDetailsPanel* panel = menu->get_details_panel();
    menu->mod_selected(index_of(menu, "a_plain"));
    EXPECT_FALSE(panel->get_configure_button()->is_enabled());
    menu->mod_selected(index_of(menu, "cfg"));
    ASSERT_TRUE(panel->get_configure_button()->is_enabled());

    // A game thread reads the mod's option the way the exported functions do, all along.
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::size_t cfg_index = 0;
    for (std::size_t i = 0; i < 2; ++i)
        if (zovi::mods::get_mod_id(i) == "cfg") cfg_index = i;
    std::thread game([&] {
        while (!stop) {
            (void)zovi::mods::get_mod_config_value(cfg_index, "fast");
            ++reads;
        }
    });

    click(panel->get_configure_button());
    frame();
    Modal* modal = get_mod_config_modal();
    ASSERT_NE(modal, nullptr);
    ASSERT_TRUE(modal->is_open());
    EXPECT_TRUE(is_context_shown(modal->get_context()));
    context_.close();
    ContextId mc = modal->get_context();
    mc.open();
    ASSERT_EQ(modal->body->get_children().size(), 1u);
    auto* page = dynamic_cast<ConfigPageOptionsMenu*>(modal->body->get_children()[0]);
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->get_rows().size(), 2u);
    auto* fast = dynamic_cast<ConfigOptionBool*>(page->get_rows()[0]);
    ASSERT_NE(fast, nullptr);
    Toggle* toggle = fast->get_toggle();
    Element* back = modal->header->left->get_children()[0];
    EXPECT_EQ(mc.get_focused_element(), back);
    mc.close();
    context_.open();
    click(toggle);
    frame();
    EXPECT_EQ(std::get<bool>(zovi::mods::get_mod_config_value(cfg_index, "fast")), true);
    const auto closed_at = std::chrono::steady_clock::now();
    click(back);
    frame();
    EXPECT_FALSE(modal->is_open());
    EXPECT_EQ(packs, (std::vector<std::string>{"on cfg"}));
    // The loader's save thread writes the file within its delay (one second).
    const fs::path file = root_dir_ / "mod_config" / "cfg.json";
    while (!fs::exists(file) && std::chrono::steady_clock::now() - closed_at < std::chrono::seconds(5))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(fs::exists(file));
    EXPECT_LT(std::chrono::steady_clock::now() - closed_at, std::chrono::milliseconds(2500));
    const std::string saved = read_all(file);
    EXPECT_NE(saved.find("\"mod_id\": \"cfg\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("\"fast\": true"), std::string::npos) << saved;
    stop = true;
    game.join();
    EXPECT_GT(reads.load(), 0);
}

// The settings modal destroys the Mods page whenever its tab changes, which may happen while the
// mod-config modal is still shown (F10 twice, another tab): closing it then focuses the Configure
// button of the menu that is there at that time, if any.
TEST_F(ModMenuTest, ClosingTheConfigModalAfterItsMenuWentFocusesTheMenuThatIsThere) {
    add_mod({"cfg", "Configurable",
             ", \"config_schema\": {\"options\": [{\"id\": \"fast\", \"name\": \"Fast\", \"type\": \"Bool\", \"default\": false}]}",
             nullptr});
    auto open_configure = [&](ModMenu* menu) -> Element* {
        menu->mod_selected(index_of(menu, "cfg"));
        click(menu->get_details_panel()->get_configure_button());
        frame();
        Modal* modal = get_mod_config_modal();
        EXPECT_TRUE(modal != nullptr && modal->is_open());
        return modal->header->left->get_children()[0];
    };
    ModMenu* menu = build();
    Element* back = open_configure(menu);
    Modal* modal = get_mod_config_modal();
    {
        // The header: Back, then the mod's name in the third typography.
        context_.close();
        ContextId mc = modal->get_context();
        mc.open();
        const std::vector<Element*>& row = modal->header->left->get_children();
        ASSERT_EQ(row.size(), 2u);
        const uie::Property* size = row[1]->base->GetLocalProperty(uie::PropertyId::FontSize);
        ASSERT_NE(size, nullptr);
        EXPECT_FLOAT_EQ(size->GetFloat(), theme::get_typography(theme::Typography::Header3)->size);
        mc.close();
        context_.open();
    }
    // The page goes (as on a tab switch) while the modal stays shown; closing it must not touch
    // the old menu's button.
    root_->remove_child(menu->resource_id, true);
    frame();
    click(back);
    frame();
    EXPECT_FALSE(modal->is_open());

    // With a menu built again, closing focuses that menu's Configure button.
    menu = build();
    back = open_configure(menu);
    root_->remove_child(menu->resource_id, true);
    menu = build();
    menu->mod_selected(index_of(menu, "cfg"));
    ASSERT_NE(context_.get_focused_element(), menu->get_details_panel()->get_configure_button());
    click(back);
    frame();
    EXPECT_FALSE(modal->is_open());
    EXPECT_EQ(context_.get_focused_element(), menu->get_details_panel()->get_configure_button());
}

}  // namespace
}  // namespace zoviui
