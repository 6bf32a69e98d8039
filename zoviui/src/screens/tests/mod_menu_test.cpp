// The mod menu headless, over real packages made by the zip tool (thumbnails by ImageMagick) and
// scanned by the mod loader: the empty state, selection, enabling with dependencies, reordering by
// dragging, the state after the game has started, the details panel and the folder opener.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "libzovi/src/mods/mod_context.h"
#include "libzovi/src/mods/mods.h"
#include "libzovi/src/runtime/runtime_state.h"
#include "zoviui/src/core/tests/widget_test_support.h"
#include "zoviui/src/screens/tests/mod_menu_test_support.h"
#include "zoviui/src/screens/config_option_elements.h"
#include "zoviui/src/screens/config_page.h"
#include "zoviui/src/screens/launcher_menu.h"
#include "zoviui/src/screens/mod_menu.h"

namespace zoviui {
namespace {
namespace fs = std::filesystem;
using test::ModMenuTest;
using test::ModSpec;
using test::read_all;

// With no packages in the folder the menu swaps which of its two areas is displayed. The later
// tests check the opposite pair once a mod exists.
TEST_F(ModMenuTest, NoModsShowsTheEmptyStateTexts) {
    ModMenu* menu = build();
    EXPECT_EQ(display(menu->get_body()), "none");
    EXPECT_EQ(display(menu->get_empty_state()), "flex");
    const auto& children = menu->get_empty_state()->get_children();
    ASSERT_EQ(children.size(), 4u);
    EXPECT_EQ(text(children[1]), "Nenhum mod instalado");
    EXPECT_EQ(text(children[2]), "Arraste um .qvz para esta janela, ou use Instalar mods.<br/>A pasta e runtime-data/mods.");
    EXPECT_EQ(menu->get_active_mod_index(), -1);
    // The spacer count is the number of entries plus two: 0 entries give 2 here, and 3 entries
    // give 5 in the next test.
    EXPECT_EQ(menu->get_spacers().size(), 2u);
}

TEST_F(ModMenuTest, SelectionEnablingWithDependenciesAndTheDetailsPanel) {
    // The extra text brings its own authors, so add_mod leaves out its default "Tester" list. The
    // angle brackets in the description are there for the escaping check below.
    add_mod({"base_lib", "Base Lib", ", \"authors\": [\"A\", \"B\"], \"description\": \"Shared <code>.\"", "red"});
    add_mod({"needs_lib", "Needs Lib", ", \"dependencies\": [\"base_lib:1.0.0\"]", "green"});
    add_mod({"broken", "Broken", "", nullptr});
    // The issue is registered before build() scans the folder, so the loader already knows about
    // it when the menu first fills its entries.
    zovi::mods::get_mod_context().add_known_issue("broken", {3, zovi::Version{-1, -1, -1, {}}});
    ModMenu* menu = build();
    ASSERT_EQ(menu->get_entries().size(), 3u);
    EXPECT_EQ(menu->get_spacers().size(), 5u);
    EXPECT_EQ(display(menu->get_body()), "flex");
    EXPECT_EQ(display(menu->get_empty_state()), "none");
    // Mod 0 is selected and checked; two thumbnails went to the renderer.
    EXPECT_EQ(menu->get_active_mod_index(), 0);
    // The "checked" style marks the selected entry, not an enabled mod: all three mods start
    // disabled, yet entry 0 has it.
    EXPECT_TRUE(menu->get_entries()[0]->get_view()->is_style_enabled("checked"));
    EXPECT_FALSE(menu->get_entries()[1]->get_view()->is_style_enabled("checked"));
    // Two, not three, because "broken" was packed without a thumbnail.
    EXPECT_EQ(menu->get_loaded_thumbnails().size(), 2u);
    // This test writes no mod order to mods.json, so positions are looked up by id instead of
    // being assumed.
    const std::uint32_t lib = index_of(menu, "base_lib"), needs = index_of(menu, "needs_lib"), broken = index_of(menu, "broken");
    ModDetailsPanel* panel = menu->get_details_panel();
    menu->mod_selected(lib);
    EXPECT_EQ(text(panel->get_authors_label()), "Authors: A, B");
    // text() returns inner markup, so finding the entities here shows that the brackets were
    // escaped and not parsed as an element.
    EXPECT_EQ(text(panel->get_description_label()), "Shared &lt;code&gt;.");
    EXPECT_EQ(text(panel->get_title_label()), "Base Lib");
    EXPECT_EQ(text(panel->get_version_label()), "1.2.3");
    // add_mod builds the short description from the display name, here "About " plus "Needs Lib".
    EXPECT_EQ(text(menu->get_entries()[needs]->get_view()->get_description_label()), "About Needs Lib");
    EXPECT_FALSE(panel->get_configure_button()->is_enabled());
    EXPECT_EQ(display(panel->get_reason_label()), "none");
    // 0.5 is the opacity of a mod that is not active; the checks after enabling expect 1.0 for the
    // active ones.
    for (ModEntryButton* e : menu->get_entries()) EXPECT_FLOAT_EQ(opacity(e->get_view()), 0.5f);

    // Enabling the mod that requires another: both views at full opacity, and the required one's
    // toggle checked, locked and explained.
    menu->mod_selected(needs);
    EXPECT_EQ(text(panel->get_authors_label()), "Authors: Tester");
    // The toggle acts on the mod shown in the panel, so needs_lib has to be selected before this
    // call.
    panel->get_toggle()->set_checked_internal(true, false, false, true);
    EXPECT_TRUE(zovi::mods::is_mod_enabled("needs_lib"));
    // The required mod counts as active for its opacity although the loader does not list it as
    // enabled itself; the last check of this test relies on that difference.
    EXPECT_FLOAT_EQ(opacity(menu->get_entries()[lib]->get_view()), 1.0f);
    EXPECT_FLOAT_EQ(opacity(menu->get_entries()[needs]->get_view()), 1.0f);
    EXPECT_FLOAT_EQ(opacity(menu->get_entries()[broken]->get_view()), 0.5f);
    menu->mod_selected(lib);
    EXPECT_TRUE(panel->get_toggle()->is_checked());
    EXPECT_FALSE(panel->get_toggle()->is_enabled());
    EXPECT_EQ(display(panel->get_reason_label()), "block");
    EXPECT_EQ(text(panel->get_reason_label()), "A currently enabled mod requires this mod");
    EXPECT_TRUE(menu->get_entries()[lib]->get_view()->is_style_enabled("checked"));
    EXPECT_FALSE(menu->get_entries()[needs]->get_view()->is_style_enabled("checked"));
    // A mod with a known issue: that kind's reason text, locked off.
    menu->mod_selected(broken);
    // The panel showed a checked toggle for base_lib just before, so this also proves that
    // selecting another mod resets the toggle's state.
    EXPECT_FALSE(panel->get_toggle()->is_checked());
    EXPECT_FALSE(panel->get_toggle()->is_enabled());
    EXPECT_EQ(text(panel->get_reason_label()), "This mod is known to cause issues. Please uninstall it");
    // Filling the panel never fired the toggle's callback.
    EXPECT_FALSE(zovi::mods::is_mod_enabled("base_lib"));
}

// Feeds mod_dragged directly with an entry index, a pointer position and a phase, so that each
// step of a drag can be checked without the engine's hit testing.
TEST_F(ModMenuTest, DraggingReordersAndDroppingInPlaceKeepsThePosition) {
    add_mod({"m_a", "Mod A", "", "red"});
    add_mod({"m_b", "Mod B", "", "green"});
    add_mod({"m_c", "Mod C", "", "blue"});
    // The order has to be on disk before build() scans. The temporary stream closes at the end of
    // the statement, so the file is complete by then.
    std::ofstream(root_dir_ / "mods.json") << R"({"enabled_mods": [], "mod_order": ["m_a", "m_b", "m_c"]})";
    ModMenu* menu = build();
    ASSERT_EQ(order(menu), (std::vector<std::string>{"m_a", "m_b", "m_c"}));
    // The distance between the tops of two neighbouring entries, whatever lies between them
    // included. It serves below as the unit for pointer moves of one slot.
    const float row = menu->get_entries()[1]->get_offset_top() - menu->get_entries()[0]->get_offset_top();
    // Stops the test if the layout has not given the entries real heights. It also keeps the
    // offsets of 20 and 40 used below well under half a row.
    ASSERT_GT(row, 100.0f);

    // In place: start and end without moving.
    menu->mod_dragged(0, {10, 50, DragPhase::Start});
    EXPECT_TRUE(menu->get_spacers()[0]->is_highlighted());
    EXPECT_EQ(display(menu->get_floating_view()), "flex");
    menu->mod_dragged(0, {10, 50, DragPhase::End});
    EXPECT_EQ(order(menu), (std::vector<std::string>{"m_a", "m_b", "m_c"}));
    EXPECT_EQ(menu->get_drop_target(), 0u);
    EXPECT_EQ(display(menu->get_floating_view()), "none");
    frame();

    // Entry 0 dragged past the last entry: the slot after the last entry lights, and the drop asks
    // the loader for position 2 (which inserts before the mod at that position of the old order),
    // selects it there and refills the entries in place.
    ModEntryButton* first = menu->get_entries()[0];
    menu->mod_dragged(0, {10, 50, DragPhase::Start});
    menu->mod_dragged(0, {10, 50 + row, DragPhase::Move});
    EXPECT_EQ(menu->get_drop_target(), 1u);
    // The spacer right below the dragged entry is passed over. With entry 0 in hand, target 0
    // lights spacer 0, target 1 lights spacer 2 and target 2 lights spacer 3.
    EXPECT_TRUE(menu->get_spacers()[2]->is_highlighted());
    menu->mod_dragged(0, {10, 50 + 2 * row + 40, DragPhase::Move});
    EXPECT_EQ(menu->get_drop_target(), 2u);
    EXPECT_FALSE(menu->get_spacers()[2]->is_highlighted());
    EXPECT_TRUE(menu->get_spacers()[3]->is_highlighted());
    EXPECT_FLOAT_EQ(menu->get_spacers()[3]->get_target_height(), 128.0f);
    // The spacers animate at 1000 dp a second on the injected clock.
    advance_ms(64);
    frame();
    // 64 ms at 1000 dp a second opens 64 of the 128 dp, so the spacer is caught halfway. The
    // tolerance allows for rounding in the clock steps.
    EXPECT_NEAR(menu->get_spacers()[3]->get_current_height(), 64.0f, 0.5f);
    advance_ms(200);
    frame();
    // 264 ms have passed in all, which would be 264 dp without a limit; the height stops at its
    // target of 128.
    EXPECT_FLOAT_EQ(menu->get_spacers()[3]->get_current_height(), 128.0f);
    menu->mod_dragged(0, {10, 50 + 2 * row + 40, DragPhase::End});
    // order() reads the menu's mod details, so the entries' own labels are checked separately
    // below. Position 2 of the old order is m_c, and m_a goes in front of it.
    EXPECT_EQ(order(menu), (std::vector<std::string>{"m_b", "m_a", "m_c"}));
    // The element is the same object as before the drop although it now shows Mod B. Entries
    // belong to positions, not to mods, so a kept entry pointer does not follow its mod.
    EXPECT_EQ(menu->get_entries()[0], first);
    EXPECT_EQ(text(menu->get_entries()[0]->get_view()->get_name_label()), "Mod B");
    EXPECT_EQ(text(menu->get_entries()[1]->get_view()->get_name_label()), "Mod A");
    EXPECT_EQ(menu->get_active_mod_index(), 2);
    EXPECT_FALSE(menu->get_spacers()[3]->is_highlighted());
    EXPECT_FLOAT_EQ(menu->get_spacers().back()->get_current_height(), 0.0f);
    // The list scrolls smoothly down to the last spacer.
    const auto scroll_start = std::chrono::steady_clock::now();
    // The scroll is waited for in real time, with a frame every 10 ms. The two-second limit keeps
    // a list that does not scroll from hanging the test; the check after the loop then fails.
    while (menu->get_list()->get_scroll_top() < 1.0f && std::chrono::steady_clock::now() - scroll_start < std::chrono::seconds(2)) {
        frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GT(menu->get_list()->get_scroll_top(), 1.0f);
    frame();

    // The last entry dragged to the top lands first.
    menu->mod_dragged(2, {10, 50 + 2 * row, DragPhase::Start});
    // y is 30 here, 20 above the point where entry 0 was grabbed earlier, so the pointer is over
    // the top of the list.
    menu->mod_dragged(2, {10, 50 - 20, DragPhase::Move});
    EXPECT_EQ(menu->get_drop_target(), 0u);
    EXPECT_TRUE(menu->get_spacers()[0]->is_highlighted());
    menu->mod_dragged(2, {10, 50 - 20, DragPhase::End});
    // Traced from m_b, m_a, m_c: entry 2 is m_c and target 0 puts it in front of m_b, leaving the
    // other two in their order.
    EXPECT_EQ(order(menu), (std::vector<std::string>{"m_c", "m_b", "m_a"}));
    EXPECT_EQ(text(menu->get_entries()[0]->get_view()->get_name_label()), "Mod C");
    EXPECT_EQ(menu->get_active_mod_index(), 0);
}

// The same reordering driven by mouse events on the context, so that hit testing and the engine's
// own drag detection take part as well.
TEST_F(ModMenuTest, ARealMouseDragThroughTheEngine) {
    add_mod({"m_a", "Mod A", "", "red"});
    add_mod({"m_b", "Mod B", "", "green"});
    std::ofstream(root_dir_ / "mods.json") << R"({"enabled_mods": [], "mod_order": ["m_a", "m_b"]})";
    ModMenu* menu = build();
    // Brings the layout up to date before the entry's position is read; the mouse coordinates
    // below are computed from it.
    engine_->Update();
    Element* e = menu->get_entries()[1];
    const uie::Vector2f o = e->base->GetAbsoluteOffset(uie::BoxArea::Border);
    // A point 40 right and 20 down from the entry's corner, which lies inside the entry and not on
    // its edge.
    const int x = static_cast<int>(o.x + 40), y = static_cast<int>(o.y + 20);
    const float row = e->get_offset_top() - menu->get_entries()[0]->get_offset_top();
    input([&](uie::Context& c) {
        // The first move puts the pointer over the entry, because the button press carries no
        // position of its own.
        c.ProcessMouseMove(x, y, 0);
        c.ProcessMouseButtonDown(0, 0);
        // Ten moves of a tenth of a row each. The last one ends a full row higher, 20 below the
        // top of entry 0.
        for (int step = 1; step <= 10; ++step) c.ProcessMouseMove(x, y - static_cast<int>(row * step / 10), 0);
    });
    frame();
    // Checked while the button is still down; the release below is what carries out the drop.
    EXPECT_EQ(menu->get_drop_target(), 0u);
    input([&](uie::Context& c) { c.ProcessMouseButtonUp(0, 0); });
    frame();
    EXPECT_EQ(order(menu), (std::vector<std::string>{"m_b", "m_a"}));
    EXPECT_EQ(menu->get_active_mod_index(), 0);
}

TEST_F(ModMenuTest, AfterTheGameStartsInstallRefreshAndLockedTogglesAreDisabled) {
    add_mod({"free", "Free", "", nullptr});
    // The last field adds a patch file to the package, which makes this mod one that cannot be
    // toggled while the game runs.
    add_mod({"patcher", "Patcher", "", nullptr, true});
    ModMenu* menu = build();
    ModDetailsPanel* panel = menu->get_details_panel();
    menu->mod_selected(index_of(menu, "free"));
    EXPECT_TRUE(panel->get_toggle()->is_enabled());
    EXPECT_TRUE(menu->get_install_button()->is_enabled());
    zovi::game_status() = zovi::kGameStartRequested;
    // The status is a plain value set behind the menu's back, so an update has to be queued for
    // the buttons to follow it.
    menu->queue_update();
    frame();
    EXPECT_FALSE(menu->get_install_button()->is_enabled());
    EXPECT_FALSE(menu->get_refresh_button()->is_enabled());
    EXPECT_TRUE(panel->get_toggle()->is_enabled());  // a runtime-toggleable mod stays free
    menu->mod_selected(index_of(menu, "patcher"));
    EXPECT_FALSE(panel->get_toggle()->is_enabled());
    EXPECT_EQ(display(panel->get_reason_label()), "none");  // locked only by the running game
}

TEST_F(ModMenuTest, RefreshRescansTheFolderAndOpenFolderGetsTheModsFolder) {
    ModMenu* menu = build();
    EXPECT_TRUE(menu->get_entries().empty());
    // The package is added after build() has scanned, so only a new scan can find it.
    add_mod({"late", "Late", "", "red"});
    menu->request_refresh(true);
    frame();
    ASSERT_EQ(menu->get_entries().size(), 1u);
    EXPECT_EQ(display(menu->get_body()), "flex");

    std::vector<fs::path> opened;
    ModMenuLinks links;
    // The callback holds a reference to a local vector. TearDown installs empty links again, so it
    // is not kept for the next test.
    links.open_folder = [&](const fs::path& p) { opened.push_back(p); };
    set_mod_menu_links(links);
    click(menu->get_open_folder_button());
    frame();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], mods_);
}

TEST(ModMenuOpener, XdgOpenGetsTheFolderAsOneArgument) {
    // The folder name has spaces and a semicolon, which a shell would split into several words and
    // a second command if the path were pasted into a command line.
    const fs::path dir = fs::path(testing::TempDir()) / (std::string("opener test; echo bad") + "_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "bin");
    const fs::path log = dir / "args.txt";
    {
        std::ofstream script(dir / "bin" / "xdg-open");
        // The script records the number of arguments and the first argument. It writes to a side
        // file and renames it, so once args.txt exists its content is complete.
        script << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" << log.string() << ".part'\nmv '" << log.string() << ".part' '"
               << log.string() << "'\n";
    }
    fs::permissions(dir / "bin" / "xdg-open", fs::perms::owner_all);
    // Copied into a string before setenv, since the pointer from getenv may not survive a change
    // to the variable.
    const std::string old_path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    setenv("PATH", ((dir / "bin").string() + ":" + old_path).c_str(), 1);
    const fs::path folder = dir / "my mods $(x)";
    EXPECT_TRUE(open_folder_in_file_browser(folder));
    setenv("PATH", old_path.c_str(), 1);
    // The script may still be running when the call returns, so its file is awaited for up to 200
    // times 10 ms, two seconds.
    for (int i = 0; i < 200 && !fs::exists(log); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // "1|" means exactly one argument arrived. The spaces and the "$(x)" must come through
    // literally, neither split nor expanded.
    EXPECT_EQ(read_all(log), "1|" + folder.string());
}

}  // namespace
}  // namespace zoviui
