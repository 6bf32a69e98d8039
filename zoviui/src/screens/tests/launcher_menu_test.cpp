/*
 * Builds the launcher menu over a scratch data folder and checks its options, its ROM dialog and
 * the game state that a click leaves behind. A test registers a game if it needs one, calls
 * init_launcher_menu and then reaches the widgets through in_launcher, which opens the launcher's
 * context around each access. File dialogs and message boxes are replaced by a backend and a sink,
 * so one click runs through to its result without a window. A draw_hook call followed by an engine
 * update makes a frame. The registry, runtime state and mod list outlast a test, so the fixture
 * clears them.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "libzovi/src/runtime/game_registry.h"
#include "libzovi/src/runtime/runtime_state.h"
#include "libzovi/src/runtime/tests/runtime_test_support.h"
#include "zoviui/src/core/file_dialogs.h"
#include "zoviui/src/core/tests/widget_test_support.h"
#include "zoviui/src/core/ui_state.h"
#include "libzovi/src/mods/mods.h"
#include "zoviui/src/screens/game_mode_menu.h"
#include "zoviui/src/screens/launcher_menu.h"

namespace zoviui {
namespace {

namespace fs = std::filesystem;
using test::WidgetTest;

// Leaves building the launcher to the test, because the registered game, the ROM's validity and
// the host callback must all be in place before init_launcher_menu runs.
class Launcher : public WidgetTest {
protected:
    void SetUp() override {
        WidgetTest::SetUp();
        zovi::reset_game_registry_for_tests();
        zovi::reset_runtime_state_for_tests();
        // Stored ROMs and mod settings land in this scratch folder, where the tests can inspect or
        // block them.
        zovi::set_app_folder_path(app_.path);
        // Message boxes are collected instead of shown; only the text is kept, not the title.
        set_message_box_sink([this](const char*, const char* text) { messages_.push_back(text); });
        set_launcher_init_callback(nullptr);
        // The base fixture leaves its own context open. It is closed here so that the launcher's
        // can be opened, and TearDown opens it again before the base class cleans up.
        context_.close();
    }
    void TearDown() override {
        // A test may end before it has built a launcher, in which case there is nothing to take
        // down.
        if (get_current_launcher() != nullptr) {
            ContextId l = get_launcher_context_id();
            if (is_context_shown(l)) hide_context(l);
            l.open();
            // The elements are removed while their context is open, and before the launcher, the
            // mod list and the registry they were built from are reset.
            l.get_root_element()->clear_children();
            l.close();
        }
        reset_launcher_menu();
        set_launcher_init_callback(nullptr);
        // The backends and the sink hold references to a test's locals or to this fixture, so they
        // must not stay installed after it.
        set_file_dialog_backend(nullptr);
        set_message_box_sink(nullptr);
        zovi::mods::clear_mod_list();
        zovi::reset_game_registry_for_tests();
        zovi::reset_runtime_state_for_tests();
        context_.open();
        WidgetTest::TearDown();
    }
    void register_standin() { zovi::register_game(zovi::testing::standin_entry()); }
    // The labels in menu order, read from the options themselves, so no context has to be open. A
    // launcher with an options menu must exist.
    std::vector<std::string> option_texts() {
        std::vector<std::string> out;
        for (GameOption* o : get_current_launcher()->get_game_options_menu()->get_options()) out.push_back(o->get_option_text());
        return out;
    }
    // Runs f with the launcher's context open, as an event handler would.
    template <typename F>
    void in_launcher(F&& f) {
        // Pending updates run first, so f sees settled elements. The context must be closed on
        // entry. A failing ASSERT inside f only returns from f, so the context is still closed
        // afterwards.
        ContextId l = get_launcher_context_id();
        l.open();
        l.process_updates();
        f();
        l.close();
    }
    std::string label_text(GameOption* o) {
        std::string t;
        in_launcher([&] { t = o->get_label()->base->GetInnerRML(); });
        return t;
    }
    void click_option(GameOption* o) {
        // Clicks the engine's element rather than calling the option's handler, so the click
        // arrives through the usual event path.
        in_launcher([&] { o->base->Click(); });
    }

    // app_ plays the program's data folder, while work_ holds the files that a test makes up and
    // offers to the launcher.
    zovi::testing::ScratchFolder app_, work_;
    std::vector<std::string> messages_;
};

// With no host callback set, the launcher fills its own menu.
TEST_F(Launcher, DefaultFormUsesTheFirstGameAndEnglishLabelsCentred) {
    register_standin();
    init_launcher_menu();
    LauncherMenu* l = get_current_launcher();
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(option_texts(), (std::vector<std::string>{"Load ROM", "Controls", "Settings", "Mods", "Exit"}));
    GameOptionsMenu* menu = l->get_game_options_menu();
    EXPECT_EQ(get_game_mod_id(), "vornak2");
    in_launcher([&] {
        const uie::Property* left = menu->base->GetLocalProperty(uie::PropertyId::Left);
        ASSERT_NE(left, nullptr);
        // The unit matters as much as the number: the default menu sits at 50 percent, while the
        // Left layout tested below uses a fixed offset of 24.
        EXPECT_EQ(left->unit, uie::Unit::PERCENT);
        EXPECT_FLOAT_EQ(left->GetFloat(), 50.0f);
        // The context is told where focus goes when it is shown, and that must be the start
        // option.
        EXPECT_EQ(get_launcher_context_id().get_autofocus_element(), menu->get_start_option());
        EXPECT_EQ(l->get_version_label()->base->GetInnerRML(), "v" + zovi::get_project_version().to_string());
    });
    EXPECT_TRUE(menu->get_start_option()->is_primary_focus);
}

TEST_F(Launcher, DefaultFormSaysStartGameWhenTheStoredRomIsValid) {
    register_standin();
    // Marked before the menu is built, since the start option picks its label then; without the
    // mark the same menu begins with Load ROM.
    zovi::mark_rom_valid(zovi::testing::kGameId);
    init_launcher_menu();
    EXPECT_EQ(option_texts().front(), "Start Game");
}

TEST_F(Launcher, WithNoGameTheMenuHasNoStartOption) {
    init_launcher_menu();
    EXPECT_EQ(option_texts(), (std::vector<std::string>{"Controls", "Settings", "Mods", "Exit"}));
    // Code that uses the start option has to allow for null, as here with no game registered.
    EXPECT_EQ(get_current_launcher()->get_game_options_menu()->get_start_option(), nullptr);
}

TEST_F(Launcher, ExitQuitsWithoutAPrompt) {
    init_launcher_menu();
    // Exit is the last option in the default order. One click must raise the exit request with no
    // message box in between.
    click_option(get_current_launcher()->get_game_options_menu()->get_options().back());
    EXPECT_TRUE(zovi::exit_requested());
    EXPECT_TRUE(messages_.empty());
}

TEST_F(Launcher, RemoveTitleOnceThenNothing) {
    init_launcher_menu();
    LauncherMenu* l = get_current_launcher();
    in_launcher([&] {
        ASSERT_NE(l->get_title_container(), nullptr);
        const std::size_t before = l->get_children().size();
        l->remove_title();
        EXPECT_EQ(l->get_title_container(), nullptr);
        EXPECT_EQ(l->get_children().size(), before - 1);
        l->remove_title();
        // A second removal must not take another child: with n children at the start, both calls
        // together leave n - 1.
        EXPECT_EQ(l->get_children().size(), before - 1);
    });
}

TEST_F(Launcher, HostCallbackBuildsALeftMenuWithItsLabels) {
    register_standin();
    // The callback takes over the building of the menu. The list checked below holds only its five
    // options, so the default ones are not added as well.
    set_launcher_init_callback([](LauncherMenu* l) {
        GameOptionsMenu* m = l->init_game_options_menu(zovi::testing::kGameId, "vornak2", "Game", {}, GameOptionsMenuLayout::Left);
        // Two labels are given and the ROM's state decides between them. No ROM has been marked
        // valid here, so the first one, Carregar ROM, is shown.
        m->add_start_game_or_load_rom_option("Carregar ROM", "Jogar")->set_primary(true);
        m->add_setup_controls_option("Controles");
        m->add_settings_option("Opcoes");
        m->add_mods_option("Mods");
        m->add_exit_option("Sair");
        l->remove_title();
    });
    init_launcher_menu();
    EXPECT_EQ(option_texts(), (std::vector<std::string>{"Carregar ROM", "Controles", "Opcoes", "Mods", "Sair"}));
    LauncherMenu* l = get_current_launcher();
    in_launcher([&] {
        GameOptionsMenu* m = l->get_game_options_menu();
        EXPECT_FLOAT_EQ(m->base->GetLocalProperty(uie::PropertyId::Left)->GetFloat(), 24.0f);
        EXPECT_FLOAT_EQ(m->base->GetLocalProperty(uie::PropertyId::Bottom)->GetFloat(), 24.0f);
        EXPECT_EQ(l->get_title_container(), nullptr);
    });
    // The option's text starts at its left padding.
    show_context(get_launcher_context_id());
    // One frame with the context shown lays the menu out, so the positions below are real ones.
    draw_hook(nullptr, nullptr);
    engine_->Update();
    in_launcher([&] {
        GameOption* o = l->get_game_options_menu()->get_options()[1];
        // The label must begin 12 to the right of the option's own edge; half a pixel is allowed
        // for rounding.
        EXPECT_NEAR(o->get_label()->get_absolute_left() - o->get_absolute_left(), 12.0f, 0.5f);
    });
}

// Offers the file dialog one unsuitable answer after another. Each must give its own message, or
// none when cancelled, and leave the launcher as it was.
TEST_F(Launcher, RomDialogResultsShowTheirMessagesAndKeepTheLabel) {
    register_standin();
    init_launcher_menu();
    GameOption* start = get_current_launcher()->get_game_options_menu()->get_start_option();
    const fs::path rom = standin::kRomPath;
    const fs::path truncated = work_.path / "short.z64", other = work_.path / "other.z64", dir = work_.path / "dir";
    // The first 4096 bytes include the cartridge header, so the game is still recognised while the
    // contents no longer match. That is what the wrong version message stands for.
    ASSERT_EQ(std::system(("head -c 4096 '" + rom.string() + "' > '" + truncated.string() + "'").c_str()), 0);
    // Another game: another name in the header.
    ASSERT_EQ(std::system(("cp '" + rom.string() + "' '" + other.string() + "' && printf 'OTHERGAME' | dd of='" +
                           other.string() + "' bs=1 seek=32 conv=notrunc status=none")
                              .c_str()),
              0);
    // Holds no cartridge header at all, unlike the two files above, so it must be turned down as
    // not being a ROM.
    const fs::path text = work_.path / "notes.txt";
    std::ofstream(text) << "not a cartridge image\n";
    fs::create_directories(dir);
    const fs::path huge = work_.path / "huge.z64";
    fs::copy_file(rom, huge);
    // The file begins with the right ROM and is stretched to 1 GiB, so only its size can be the
    // reason for turning it down.
    fs::resize_file(huge, std::uint64_t{1} << 30);  // sparse
    const struct {
        // No value stands for a dialog that the user cancelled, which must pass without a message.
        std::optional<fs::path> answer;
        std::vector<std::string> expected;
    } cases[] = {
        {huge, {"This file is too large to be a ROM."}},
        {std::nullopt, {}},
        {truncated, {"This ROM is the correct game, but the wrong version.\nThis project requires the NTSC-U N64 version of the game."}},
        {other, {"This ROM is not the correct game."}},
        {text, {"This is not a valid ROM file."}},
        {dir, {"Failed to open ROM file."}},
        {work_.path / "missing.z64", {"Failed to open ROM file."}},
    };
    for (const auto& c : cases) {
        // Names the offered file in any failure of this pass.
        SCOPED_TRACE(c.answer ? c.answer->string() : "cancel");
        // Cleared for each case, so the comparison sees only the messages of its own click.
        messages_.clear();
        set_file_dialog_backend([&](bool) -> std::optional<std::list<fs::path>> {
            if (!c.answer) return std::nullopt;
            return std::list<fs::path>{*c.answer};
        });
        click_option(start);
        EXPECT_EQ(messages_, c.expected);
        // With the label unchanged and the game not started, the next case begins from the same
        // state as the first.
        EXPECT_EQ(label_text(start), "Load ROM");
        EXPECT_FALSE(zovi::is_game_started());
    }
}

// The right ROM whose copy cannot be written says why: here a folder holds the stored ROM's name.
TEST_F(Launcher, ARomThatCannotBeStoredSaysWhy) {
    register_standin();
    init_launcher_menu();
    GameOption* start = get_current_launcher()->get_game_options_menu()->get_start_option();
    const fs::path stored = app_.path / (std::string(zovi::testing::kGameId) + ".z64");
    // The child folder keeps the obstacle non-empty, so it can be neither replaced by a rename nor
    // removed as an empty folder.
    fs::create_directories(stored / "in-the-way");
    set_file_dialog_backend([&](bool) -> std::optional<std::list<fs::path>> {
        return std::list<fs::path>{fs::path(standin::kRomPath)};
    });
    click_option(start);
    ASSERT_EQ(messages_.size(), 1u);
    // Searching backwards from position 0 can only match at the start, so this tests for a prefix.
    // Whatever follows the last colon is left open, because it depends on the system.
    EXPECT_EQ(messages_[0].rfind("The ROM could not be stored in the program's data folder.\ncannot write " +
                                     stored.string() + ": ",
                                 0),
              0u)
        << messages_[0];
    EXPECT_EQ(label_text(start), "Load ROM");
    EXPECT_FALSE(zovi::is_game_started());
}

TEST_F(Launcher, AByteSwappedRomIsStoredAndRelabelsWithoutStarting) {
    register_standin();
    init_launcher_menu();
    GameOption* start = get_current_launcher()->get_game_options_menu()->get_start_option();
    const fs::path swapped = work_.path / "rom.v64";
    // conv=swab swaps the bytes of each pair: a ROM that begins 80 37 12 40 becomes 37 80 40 12.
    ASSERT_EQ(std::system(("dd conv=swab status=none if='" + std::string(standin::kRomPath) + "' of='" +
                           swapped.string() + "'")
                              .c_str()),
              0);
    set_file_dialog_backend([&](bool) -> std::optional<std::list<fs::path>> { return std::list<fs::path>{swapped}; });
    // The first click only stores the ROM and changes the label; the game must still be waiting
    // afterwards.
    click_option(start);
    EXPECT_TRUE(messages_.empty());
    EXPECT_EQ(label_text(start), "Start Game");
    EXPECT_EQ(start->get_option_text(), "Start Game");
    EXPECT_FALSE(zovi::is_game_started());
    EXPECT_EQ(zovi::game_status().load(), zovi::kGameWaiting);
    const fs::path stored = app_.path / (std::string(zovi::testing::kGameId) + ".z64");
    // The stored copy equals the original byte for byte, so the swapped input was put back into
    // its usual order before it was written.
    EXPECT_EQ(std::system(("cmp -s '" + stored.string() + "' '" + std::string(standin::kRomPath) + "'").c_str()), 0);

    // The second activation starts the game with no game mode, and nothing stays shown.
    show_context(get_launcher_context_id());
    // The launcher was shown just before, so finding it hidden after this click means that the
    // start hid it.
    click_option(start);
    EXPECT_EQ(zovi::game_status().load(), zovi::kGameStartRequested);
    EXPECT_EQ(zovi::get_current_game_id(), zovi::testing::kGameId);
    // An empty id means the game was started without a game mode.
    EXPECT_EQ(zovi::get_current_game_mode_id(), "");
    EXPECT_FALSE(is_context_shown(get_launcher_context_id()));
    EXPECT_EQ(get_ui_state_view().shown_count, 0u);
}

// The focused option's colour is read at two moments of the animation and must differ.
TEST_F(Launcher, FocusedOptionPulses) {
    register_standin();
    init_launcher_menu();
    GameOption* start = get_current_launcher()->get_game_options_menu()->get_start_option();
    show_context(get_launcher_context_id());
    in_launcher([&] { start->focus(); });
    draw_hook(nullptr, nullptr);
    engine_->Update();
    in_launcher([&] { EXPECT_TRUE(start->is_style_enabled("focus")); });
    // Called on the spot, so the colour can be const even though it is read inside in_launcher.
    const uie::Colourb first = [&] {
        uie::Colourb c;
        in_launcher([&] { c = local_colour(start, uie::PropertyId::Color); });
        return c;
    }();
    // The clock is moved by hand, so the test neither waits nor depends on the machine's speed.
    advance_ms(375);
    draw_hook(nullptr, nullptr);
    engine_->Update();
    uie::Colourb second;
    in_launcher([&] { second = local_colour(start, uie::PropertyId::Color); });
    EXPECT_NE(first, second);
}

// Two game-mode mods packed by zip with ImageMagick thumbnails, both enabled, the second the latest
// game mode; a third mod without a game mode.
TEST_F(Launcher, GameModePickerListsTheModesAndStartsTheChosenOne) {
    // Matches the 0.1.0 that each mod.json below names as its minimum.
    zovi::set_project_version({0, 1, 0, ""});
    const fs::path mods = app_.path / "mods";
    fs::create_directories(mods);
    // Writes mod.json and a thumbnail into a folder of its own, then packs both as <id>.zvk in the
    // mods folder. A failed ASSERT in here leaves only this lambda.
    auto make_mod = [&](const std::string& id, bool game_mode) {
        const fs::path dir = work_.path / id;
        fs::create_directories(dir);
        std::ofstream(dir / "mod.json") << "{\"game_id\": \"vornak2\", \"id\": \"" << id << "\", \"display_name\": \"Mode "
                                        << id << "\", \"version\": \"1.0.0\", \"authors\": [\"Tester\"], "
                                        << "\"minimum_zovi_version\": \"0.1.0\", \"custom_gamemode\": "
                                        << (game_mode ? "true" : "false") << "}";
        ASSERT_EQ(std::system(("convert -size 16x16 xc:red '" + (dir / "thumb.png").string() + "'").c_str()), 0);
        // Changing into the folder first puts both files at the root of the archive, without a
        // path in front.
        ASSERT_EQ(std::system(("cd '" + dir.string() + "' && zip -q '" + (mods / (id + ".zvk")).string() +
                               "' mod.json thumb.png")
                                  .c_str()),
                  0);
    };
    make_mod("gm_first", true);
    make_mod("gm_second", true);
    make_mod("plain", false);
    // The latest mode is deliberately the second one, so that preselecting it cannot be mistaken
    // for simply taking the first entry.
    std::ofstream(app_.path / "mods.json")
        << R"({"enabled_mods": ["gm_first", "gm_second", "plain"], "mod_order": ["gm_first", "gm_second", "plain"],
               "latest_game_mode": "gm_second"})";
    zovi::mods::set_mods_folder_path(mods);
    zovi::mods::set_mods_config_path(app_.path / "mods.json");
    zovi::mods::set_mod_config_directory(app_.path / "mod_config");
    register_standin();
    testing::internal::CaptureStdout();
    // The folder and the settings file have to be set by now, because the scan works from them.
    // Its output is captured and shown only if the count below is wrong.
    zovi::mods::scan_mods();
    const std::string scan = testing::internal::GetCapturedStdout();
    // Three mods are enabled, but plain has custom_gamemode false and must not count.
    ASSERT_EQ(zovi::mods::num_game_mode_mods("vornak2", false), 2u) << scan;
    // With a valid ROM the start option leads on to the mode choice instead of the file dialog.
    zovi::mark_rom_valid(zovi::testing::kGameId);
    init_launcher_menu();
    show_context(get_launcher_context_id());
    LauncherMenu* l = get_current_launcher();
    GameOption* start = l->get_game_options_menu()->get_start_option();

    click_option(start);
    ASSERT_NE(l->get_game_mode_menu(), nullptr);
    GameModeMenu* picker = l->get_game_mode_menu();
    EXPECT_TRUE(picker->get_options().empty());  // built on the Update
    draw_hook(nullptr, nullptr);
    std::vector<std::string> modes;
    for (GameModeOption* o : picker->get_options()) modes.push_back(o->get_mode_id());
    // The list opens with an entry whose id is empty, for playing without a mode, and then follows
    // the mod order.
    EXPECT_EQ(modes, (std::vector<std::string>{"", "gm_first", "gm_second"}));
    EXPECT_EQ(picker->get_selected_mode_id(), "gm_second");
    // Only the two mods bring thumbnails; the entry without a mode registers none.
    EXPECT_EQ(picker->get_registered_sources(),
              (std::unordered_set<std::string>{"?/mods/gm_first/thumb", "?/mods/gm_second/thumb"}));
    // Index 2 is gm_second, the latest mode, since index 0 is the entry without a mode.
    in_launcher([&] { EXPECT_EQ(get_launcher_context_id().get_focused_element(), picker->get_options()[2]); });
    draw_hook(nullptr, nullptr);
    draw_hook(nullptr, nullptr);
    // Opening the picker must not start anything: further frames without input leave the game
    // waiting.
    EXPECT_EQ(zovi::game_status().load(), zovi::kGameWaiting);

    // Back returns to the options with the start option focused and the thumbnails released.
    in_launcher([&] { picker->handle_event(Event::menu_action(MenuAction::Back)); });
    EXPECT_TRUE(picker->get_registered_sources().empty());
    in_launcher([&] { EXPECT_EQ(get_launcher_context_id().get_focused_element(), start); });

    // Opening again rebuilds the rows; choosing the first mode starts the game in it.
    click_option(start);
    // The rows are built during the draw hook, so they can be counted only after it.
    draw_hook(nullptr, nullptr);
    ASSERT_EQ(picker->get_options().size(), 3u);
    // Index 1 is gm_first. It is not the preselected mode, so the id checked below must come from
    // the click.
    in_launcher([&] { picker->get_options()[1]->base->Click(); });
    EXPECT_EQ(zovi::game_status().load(), zovi::kGameStartRequested);
    EXPECT_EQ(zovi::get_current_game_mode_id(), "gm_first");
    // Starting the game releases the thumbnails just as going back did, and the launcher no longer
    // counts as shown.
    EXPECT_TRUE(picker->get_registered_sources().empty());
    EXPECT_EQ(get_ui_state_view().shown_count, 0u);
}

}  // namespace
}  // namespace zoviui
