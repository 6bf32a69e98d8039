// The start-up sequence in child processes (each one a fresh program): theme, bindings and input
// texts, the keyboard restore rule, the command-line ROM, the audio device's attempts, and the
// application folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "config/config.h"
#include "config/settings.h"
#include "shell/program/input_glue.h"
#include "zoviui/src/core/program_config.h"
#include "libzovi/src/runtime/zovi.h"
#include "patches/camera_snapshot.h"
#include "renderer/pipeline/camera_state_source.h"
#include "platform/testing/child_process.h"
#include "program_test_support.h"
#include "shell/program/host_gfx.h"
#include "shell/program/launcher.h"
#include "shell/program/program.h"
#include "shell/program/tests/recording_links.h"
#include "shell/program/ui_link.h"
#include "standin/standin_rom.h"
#include "zoviui/src/core/ui_hooks.h"
#include "zoviui/src/core/ui_theme.h"
#include "uiengine/element.h"
#include "zoviui/src/screens/launcher_menu.h"
#include "zoviui/src/core/ui_state.h"
#include "libzovi/src/mods/mod_context.h"
#include "libzovi/src/mods/mods.h"

namespace zovi::shell {
namespace {

namespace fs = std::filesystem;
using platform::testing::ChildResult;
using platform::testing::run_in_child;
using testing::ScratchFolder;
using zoviinput::GameInput;

// A check inside a child: a failing one prints a line the parent reports.
#define CHILD_CHECK(cond) \
    do { \
        if (!(cond)) std::printf("FAIL %s:%d: %s\n", __FILE__, __LINE__, #cond); \
    } while (0)

// Gives each test its own scratch folder and points the program at it through the environment,
// which the children inherit. Settings and mods therefore land under the scratch folder, and SDL's
// dummy drivers let the tests run without a screen or a sound card.
class Startup : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("XDG_DATA_HOME", (folder_.path() / "xdg").c_str(), 1);
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
    }
    // CHILD_CHECK only prints, so a child with a failed check can still exit with 0. Both the exit
    // code and the absence of "FAIL" in its output have to be tested; any text a child prints for
    // other reasons must avoid that word.
    static void expect_clean(const ChildResult& r) {
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_EQ(r.out.find("FAIL"), std::string::npos) << r.out;
    }
    fs::path app() const { return folder_.path() / "xdg" / "vornak2-ondrith"; }

    ScratchFolder folder_;
};

// Writes the default bindings as "type:id " pairs in slot order, with a space after each one.
// Comparing the whole string thus checks the number and order of the bindings as well as their
// values: two slots holding 1:224 and 2:2 give "1:224 2:2 ", and an input without bindings gives
// "".
std::string bindings_text(int device, GameInput input) {
    std::string s;
    for (const zoviinput::InputBinding& b : zoviinput::get_default_mapping(device, input))
        s += std::to_string(b.input_type) + ":" + std::to_string(b.input_id) + " ";
    return s;
}

TEST_F(Startup, ThemeBindingsAndInputTexts) {
    expect_clean(run_in_child([] {
        prepare_program({});
        namespace theme = zoviui::theme;
        // Packs a theme colour as RRGGBBAA. The channels are widened to unsigned 32 bits before
        // the shift, because a channel such as 0xC4 shifted left by 24 would not fit a signed int.
        // Red C4, green 52, blue 24 and alpha FF give 0xC45224FF.
        auto colour = [](int i) {
            const zoviui::Color* c = theme::get_theme_color(static_cast<theme::color>(i));
            return std::uint32_t{c->r} << 24 | std::uint32_t{c->g} << 16 | std::uint32_t{c->b} << 8 | c->a;
        };
        // Pairs of colour index and expected RRGGBBAA value. The last byte is the alpha, so 16, 19
        // and 23 are one colour at three opacities: FF, 0D and CC. Renumbering the theme's colour
        // enum breaks this table.
        const std::pair<int, std::uint32_t> colours[] = {
            {0, 0x0A0806FF},  {3, 0xC98C481C},  {10, 0xECE4D699}, {11, 0xECE4D60D}, {15, 0xECE4D6CC},
            {16, 0xC45224FF}, {19, 0xC452240D}, {23, 0xC45224CC}, {24, 0xC9A048FF}, {31, 0xC9A048CC},
            {60, 0xC98C481C}, {61, 0xC98C480E}, {62, 0xC98C48B4}, {63, 0xC98C48FF}, {65, 0xC45224FF},
            {67, 0x7A2A12FF}, {70, 0xC452244D}, {72, 0xC45224CC},
        };
        for (const auto& [i, rgba] : colours) {
            if (colour(i) != rgba) std::printf("FAIL colour %d = %08X\n", i, colour(i));
        }
        CHILD_CHECK(theme::border_radius_small == 4 && theme::border_radius_medium == 6 && theme::border_radius_large == 8);
        const auto* t0 = theme::get_typography(theme::Typography::Header1);
        // The spacing is the size times a factor, about -0.88 here and 1.04 for the size of 13
        // below. The floats are compared exactly, so the theme has to arrive at the same float
        // value, not just a close one.
        CHILD_CHECK(t0->size == 44 && t0->weight == 700 && t0->letter_spacing == 44 * -0.02f);
        const auto* t7 = theme::get_typography(theme::Typography::Body);
        CHILD_CHECK(t7->size == 16 && t7->weight == 400 && t7->letter_spacing == 0);
        const auto* t5 = theme::get_typography(theme::Typography::Header5);
        CHILD_CHECK(t5->size == 13 && t5->weight == 600 && t5->letter_spacing == 13 * 0.08f);

        using zoviinput::device_controller;
        using zoviinput::device_keyboard;
        CHILD_CHECK(bindings_text(device_keyboard, GameInput::Y_AXIS_POS) == "1:26 ");
        CHILD_CHECK(bindings_text(device_keyboard, GameInput::B) == "1:224 2:2 ");
        CHILD_CHECK(bindings_text(device_keyboard, GameInput::Z) == "2:1 ");
        CHILD_CHECK(bindings_text(device_keyboard, GameInput::L) == "2:3 1:21 ");
        CHILD_CHECK(bindings_text(device_keyboard, GameInput::C_UP) == "1:33 ");
        CHILD_CHECK(bindings_text(device_keyboard, GameInput::DPAD_RIGHT) == "1:79 ");
        CHILD_CHECK(bindings_text(device_controller, GameInput::Z) == "4:5 ");
        CHILD_CHECK(bindings_text(device_controller, GameInput::L) == "4:6 3:9 ");
        CHILD_CHECK(bindings_text(device_controller, GameInput::C_RIGHT) == "3:14 ");
        // The single-player keyboard profile starts from the defaults.
        const int kb = zoviinput::get_sp_keyboard_profile_index();
        // Reads slot 0 of the profile itself, not the default mapping, so this fails if the
        // defaults were never copied into the profile.
        CHILD_CHECK(zoviinput::get_input_binding(kb, GameInput::R, 0).input_id == 44);

        CHILD_CHECK(zoviinput::get_input_name(GameInput::Y_AXIS_POS) == "Frente");
        CHILD_CHECK(zoviinput::get_input_name(GameInput::Z) == "Atirar");
        CHILD_CHECK(zoviinput::get_input_description(GameInput::Z) ==
                    "Tiro / golpe. Clique no slot e aperte o botao do mouse.");
        CHILD_CHECK(zoviinput::get_input_name(GameInput::DPAD_RIGHT) == "D-Pad direita");
        CHILD_CHECK(zoviinput::get_input_description(GameInput::A) == "Ciclo de arma / confirmar no menu nativo (botao A).");

        // The tabs, in order, and the identity.
        std::string tabs;
        // Each name is followed by a comma, so one comparison covers the names, their order and
        // their number; an extra tab at the end would show too.
        for (const auto& t : zoviui::config::get_tabs()) tabs += t.display_name + ",";
        CHILD_CHECK(tabs == "Geral,Controles,Video,Audio,Mods,");
        CHILD_CHECK(zoviui::config::is_loaded());
        CHILD_CHECK(zoviui::config::get_mouse_sensitivity() == 50.0);
        CHILD_CHECK(zoviui::programconfig::get_program_id() == "vornak2-ondrith");
        CHILD_CHECK(zovi::get_app_folder_path() == fs::path(std::getenv("XDG_DATA_HOME")) / "vornak2-ondrith");
        CHILD_CHECK(zovi::config::data_folder() == zovi::get_app_folder_path());
        // No ROM given: nothing starts, and the launcher is wired.
        CHILD_CHECK(zovi::game_status().load() == zovi::kGameWaiting);
        CHILD_CHECK(host_game_entries().size() == 1 && host_game_entries()[0].game_id == "vornak2.n64.us.1.0");
    }));
}

// The launcher as the program's own callback builds it at the UI's start (the UI brought up
// without a GPU device), read back from its elements.
void check_real_launcher(bool rom_ready) {
    // Turns any message box into a FAIL line, so an error during the UI's start is reported by the
    // parent instead of waiting for a click.
    zoviui::set_message_box_sink([](const char*, const char* text) { std::printf("FAIL message box: %s\n", text); });
    zoviui::init_hook(nullptr, nullptr);
    zoviui::draw_hook(nullptr, nullptr);  // one frame: the queued texts
    zoviui::LauncherMenu* launcher = zoviui::get_current_launcher();
    CHILD_CHECK(launcher != nullptr);
    if (launcher == nullptr) return;
    zoviui::GameOptionsMenu* menu = launcher->get_game_options_menu();
    CHILD_CHECK(menu != nullptr);
    if (menu == nullptr) return;
    std::vector<std::string> labels;
    for (zoviui::GameOption* option : menu->get_options()) labels.push_back(option->get_option_text());
    // Only the first label depends on the ROM; the comparison of whole vectors also fixes the
    // order and the count of five.
    CHILD_CHECK(labels == (std::vector<std::string>{rom_ready ? "Jogar" : "Carregar ROM", "Controles", "Opcoes", "Mods", "Sair"}));
    CHILD_CHECK(menu->get_start_option() == menu->get_options().front());
    CHILD_CHECK(menu->is_rom_valid() == rom_ready);
    // The start option in the primary colour (of its own, under its focus look); the default
    // title gone.
    auto colour_of = [](const zoviui::Style& style, zoviui::theme::color name) {
        const zoviui::Color* c = zoviui::theme::get_theme_color(name);
        const auto& properties = style.get_properties();
        const auto it = properties.find(uie::PropertyId::BackgroundColor);
        return it != properties.end() && it->second.GetColour() == uie::Colourb(c->r, c->g, c->b, c->a);
    };
    zoviui::GameOption* start = menu->get_start_option();
    CHILD_CHECK(colour_of(*start, zoviui::theme::color::Primary));
    CHILD_CHECK(colour_of(start->focus_style, zoviui::theme::color::PrimaryL));
    CHILD_CHECK(!colour_of(*menu->get_options()[1], zoviui::theme::color::Primary));
    CHILD_CHECK(launcher->get_title_container() == nullptr);
    CHILD_CHECK(zoviui::get_game_mod_id() == "vornak2");
    // The texts are looked for in the document's markup, so this covers elements that have no
    // accessor on the launcher. Each missing text prints its own line, and the loop goes on to the
    // next.
    const std::string rml = zoviui::get_launcher_context_id().get_document()->GetInnerRML();
    for (const char* text : {"VORNAK 2", "Glass Hollow  \xC2\xB7  Ondrith",
                             rom_ready ? "ROM NTSC-U pronta" : "Precisa da ROM NTSC-U de Vornak 2", "vornak2-launcher-art"})
        if (rml.find(text) == std::string::npos) std::printf("FAIL launcher without \"%s\"\n", text);
    zoviui::shutdown_hook();
}

TEST_F(Startup, TheLauncherIsDressedForTheGame) {
    const ChildResult r = run_in_child([] {
        // Wraps the real links, so the image is still queued for the UI while its name is
        // recorded. They are set before prepare_program, so whatever the start queues passes
        // through the recorder.
        ui_link::set_program_links(ui_link::recording_images(ui_link::adapter_and_menu_links()));
        prepare_program({});
        check_real_launcher(false);
        // The art beside this test program went to the UI once, under its image name.
        CHILD_CHECK(ui_link::record().images == std::vector<std::string>{"vornak2-launcher-art"});
    });
    expect_clean(r);
    const std::string line = "[ui] arte do launcher nao carregada: ";
    EXPECT_EQ(r.err.find(line), std::string::npos) << r.err;
    // A ROM the menu marked valid (the runtime's start does so for a stored one): "Jogar".
    expect_clean(run_in_child([] {
        prepare_program({});
        CHILD_CHECK(zovi::select_rom(standin::kRomPath, "vornak2.n64.us.1.0") == zovi::RomValidationError::Good);
        zovi::mark_rom_valid("vornak2.n64.us.1.0");
        check_real_launcher(true);
    }));

    // Without the art file: the line with its path, and no image.
    const fs::path art = zoviui::get_asset_path("launcher-background.png");
    const fs::path aside = art.string() + ".aside";
    // Moves the real asset aside for the length of one child. The file is shared with every other
    // test using this asset folder, so one running at the same moment would find the art missing.
    fs::rename(art, aside);
    const ChildResult missing = run_in_child([] {
        ui_link::set_program_links(ui_link::recording_images(ui_link::adapter_and_menu_links()));
        prepare_program({});
        zoviui::set_message_box_sink([](const char*, const char* text) { std::printf("FAIL message box: %s\n", text); });
        zoviui::init_hook(nullptr, nullptr);
        CHILD_CHECK(zoviui::get_current_launcher() != nullptr && ui_link::record().images.empty());
        zoviui::shutdown_hook();
    });
    // Put back as soon as the child has ended and before the checks: a failing ASSERT returns from
    // the test at once and would otherwise leave the art renamed for later runs.
    fs::rename(aside, art);
    expect_clean(missing);
    // The position is kept so that the path is searched for from the error line onwards; the same
    // path printed earlier would not count.
    const std::size_t first = missing.err.find(line);
    ASSERT_NE(first, std::string::npos) << missing.err;
    EXPECT_NE(missing.err.find("assets/launcher-background.png\n", first), std::string::npos) << missing.err;
}

// A texture pack: a ".qvz" holding "zaph.json" and no manifest is a mod of the game that can be
// switched while it runs; enabling, disabling and reordering it reach the renderer's pack calls.
TEST_F(Startup, TexturePacksAreAModContentType) {
    const fs::path pack = folder_.path() / "pack";
    fs::create_directories(pack);
    std::ofstream(pack / "zaph.json") << "{\"version\": 2, \"storage\": [], \"operations\": []}\n";
    const fs::path qvz = folder_.path() / "glass.qvz";
    // Zipping from inside the folder puts "zaph.json" at the archive's root, without a leading
    // directory. This needs the zip command on the machine, and the ASSERT stops the test here if
    // it fails, as the rest depends on the archive.
    ASSERT_EQ(std::system(("cd '" + pack.string() + "' && zip -q -X '" + qvz.string() + "' zaph.json").c_str()), 0);
    const ChildResult r = run_in_child([&] {
        ui_link::set_program_links(ui_link::recording_links());
        prepare_program({});
        const fs::path mods = zovi::get_app_folder_path() / "mods";
        fs::create_directories(mods);
        fs::copy_file(qvz, mods / "glass.qvz");
        // Both paths are set before the scan, which then looks in the folder that holds just the
        // copied pack.
        zovi::mods::set_mods_folder_path(mods);
        zovi::mods::set_mods_config_path(zovi::get_app_folder_path() / "mods.json");
        zovi::mods::scan_mods();
        const std::vector<zovi::mods::ModDetails> found = zovi::mods::get_mod_details("vornak2");
        CHILD_CHECK(found.size() == 1);
        // The check above only prints, so this return is what keeps found[0] from being read out
        // of an empty list.
        if (found.size() != 1) return;
        const std::string id = found[0].mod_id;
        std::printf("pack %s toggleable %d\n", id.c_str(), found[0].runtime_toggleable);
        CHILD_CHECK(found[0].runtime_toggleable);
        std::vector<std::uint8_t> rdram(0x800000);
        std::uint32_t used = 0;
        {
            // The mutex covers the call on the mod context alone; the block ends before the
            // switches below. An empty result means that no mod failed to load.
            std::lock_guard lock(zovi::mods::get_mod_mutex());
            CHILD_CHECK(zovi::mods::get_mod_context().load_mods({"vornak2", {0, 1, 0, ""}}, "", rdram.data(), 0x80800000u, used).empty());
        }
        // Loading the game's mods enables the pack when it is on; then each switch reaches the
        // renderer at once, as does a change of the load order.
        const ui_link::Record& record = ui_link::record();
        // The pack's initial state is not assumed; the expected counts are built on it. If it
        // starts on, enables go 1 then 2 and disables 1 then 2. If it starts off, switching it off
        // first must count nothing, so enables go 0 then 1 and disables 0 then 1.
        const int on = zovi::mods::is_mod_enabled(id) ? 1 : 0;
        std::printf("pack on %d\n", on);
        CHILD_CHECK(record.texture_pack_enables == on);
        zovi::mods::enable_mod(id, false);
        CHILD_CHECK(record.texture_pack_disables == on);
        zovi::mods::enable_mod(id, true);
        CHILD_CHECK(record.texture_pack_enables == on + 1);
        // Read just before the reorder, so updates caused by the earlier switches do not matter.
        // Exactly one more is expected, even though the pack is the only mod found.
        const int updates = record.texture_pack_updates;
        zovi::mods::set_mod_index("vornak2", id, 0);
        CHILD_CHECK(record.texture_pack_updates == updates + 1);
        zovi::mods::enable_mod(id, false);
        CHILD_CHECK(record.texture_pack_disables == on + 1);
        std::lock_guard lock(zovi::mods::get_mod_mutex());
        zovi::mods::get_mod_context().unload_mods();
    });
    expect_clean(r);
    // The pack has no manifest to name it, and the id expected here is the archive's file name
    // without its extension.
    EXPECT_NE(r.out.find("pack glass toggleable 1"), std::string::npos) << r.out << r.err;
}

// The renderer's frame and present diagnostics read the game patches' camera-state snapshot once
// the program started.
TEST_F(Startup, TheRendererReadsTheGamesCameraState) {
    const ChildResult r = run_in_child([&] {
        ui_link::set_program_links(ui_link::recording_links());
        prepare_program({});
        CameraStateSnapshot stored{};
        // Every word gets a different value, so a swapped or shifted word shows up: word 3 must
        // come back as 0x1003.
        for (std::uint32_t i = 0; i < Zaph::CameraStateWordCount; i++) stored.words[i] = 0x1000u + i;
        store_camera_state_snapshot(stored);
        std::uint32_t words[Zaph::CameraStateWordCount];
        Zaph::readCameraState(words);
        for (std::uint32_t i = 0; i < Zaph::CameraStateWordCount; i++) CHILD_CHECK(words[i] == 0x1000u + i);
    });
    expect_clean(r);
}

// Each case uses two children: the first clears some inputs and saves the controls, the second
// starts afresh and reads them. Clearing all three listed inputs brings the defaults back, while
// clearing only Z and R is taken as the user's choice and stays.
TEST_F(Startup, TheKeyboardRestoreRule) {
    const struct {
        std::vector<GameInput> cleared;
        bool restored;
    } cases[] = {
        {{GameInput::Z, GameInput::R, GameInput::X_AXIS_POS}, true},
        {{GameInput::Z, GameInput::R}, false},
        {{}, false},
    };
    for (const auto& c : cases) {
        // Removes the controls saved by the previous case, which would otherwise be loaded by this
        // case's first child.
        fs::remove_all(app());
        expect_clean(run_in_child([&] {
            prepare_program({});
            const int kb = zoviinput::get_sp_keyboard_profile_index();
            for (GameInput input : c.cleared) zoviinput::clear_input_bindings(kb, input);
            CHILD_CHECK(zoviinput::save_controls(zovi::get_app_folder_path() / "controls.json"));
        }));
        const ChildResult r = run_in_child([] {
            prepare_program({});
            std::printf("Z bound %d\n", !is_keyboard_input_unbound(GameInput::Z));
        });
        expect_clean(r);
        const std::string line = "[ui] teclado vazio restaurado para o padrao Vornak 2\n";
        const std::size_t at = r.err.find(line);
        EXPECT_EQ(at != std::string::npos, c.restored) << r.err;
        if (at != std::string::npos) {
            // The notice may appear only once per start, so a second one after the first is an
            // error.
            EXPECT_EQ(r.err.find(line, at + 1), std::string::npos);
        }
        // Z is bound when nothing was cleared or the defaults came back, and unbound in the case
        // that clears Z and R. The || binds tighter than the ?:, so both conditions choose the
        // text together.
        EXPECT_NE(r.out.find(c.cleared.empty() || c.restored ? "Z bound 1" : "Z bound 0"), std::string::npos) << r.out;
    }
}

TEST_F(Startup, TheCommandLineRom) {
    // A copy of the stand-in ROM with another game's name: error 3, and the launcher opens.
    std::ifstream in(standin::kRomPath, std::ios::binary);
    std::vector<char> rom((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(rom.size(), 0x40u);
    const char other[] = "ANOTHER GAME ENTIRELY";
    // The ROM header keeps the game's name in 20 bytes from 0x20, so the text is cut to "ANOTHER
    // GAME ENTIREL" and ends at 0x33. The size check above guarantees that these bytes exist.
    std::copy(other, other + 20, rom.begin() + 0x20);
    const fs::path other_rom = folder_.path() / "other.z64";
    // The temporary stream closes at the end of this statement, so the file is completely written
    // before a child opens it.
    std::ofstream(other_rom, std::ios::binary).write(rom.data(), static_cast<std::streamsize>(rom.size()));

    // Both refusals leave the game waiting; only the accepted ROM requests a start. A file that
    // can't be opened adds the system's reason in parentheses, while a readable ROM of another
    // game gives just the error number and the path.
    const struct {
        fs::path rom;
        std::string line;  // on standard error; empty: none
        std::uint32_t status;
    } cases[] = {
        {other_rom, "ROM da linha de comando recusada (erro 3): " + other_rom.string() + " \xE2\x80\x94 abrindo o launcher\n",
         zovi::kGameWaiting},
        {folder_.path() / "missing.z64",
         "ROM da linha de comando recusada (erro 1): " + (folder_.path() / "missing.z64").string() +
             " (No such file or directory) \xE2\x80\x94 abrindo o launcher\n",
         zovi::kGameWaiting},
        {standin::kRomPath, "", zovi::kGameStartRequested},
    };
    for (const auto& c : cases) {
        const ChildResult r = run_in_child([&] {
            prepare_program(c.rom);
            std::printf("status %u\n", zovi::game_status().load());
        });
        // Applies to the refused ROMs too: a refusal prints its line and the program goes on with
        // exit code 0.
        expect_clean(r);
        EXPECT_NE(r.out.find("status " + std::to_string(c.status)), std::string::npos) << r.out;
        if (!c.line.empty()) {
            EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.err.find("recusada"), std::string::npos) << r.err;
        }
    }
}

TEST_F(Startup, AnApplicationFolderBlockedByAFileEndsTheProgram) {
    std::ofstream(folder_.path() / "blocker") << "x";
    // Points the data home at a regular file, so no folder can be created beneath it. This
    // replaces the value from SetUp, which sets it again for the next test of the fixture.
    setenv("XDG_DATA_HOME", (folder_.path() / "blocker").c_str(), 1);
    const ChildResult r = run_in_child([] {
        zoviui::set_message_box_sink([](const char*, const char* text) { std::printf("box: %s\n", text); });
        prepare_program({});
    });
    EXPECT_EQ(r.exit_code, 1);
    const std::string line = "Vornak 2: Ondrith cannot create its data folder " +
                             (folder_.path() / "blocker" / "vornak2-ondrith").string() +
                             ": a file of that name is in its place\n";
    // Compared whole, not searched: nothing else may reach standard error before the program ends.
    EXPECT_EQ(r.err, line);
    EXPECT_NE(r.out.find("box: " + line), std::string::npos) << r.out;
}

// Failed attempts are 300 ms apart, with no wait before the first or after the last: success on
// the third sleeps 2 * 300 = 600 ms, and eight attempts sleep 7 * 300 = 2100 ms whether or not the
// eighth succeeds.
TEST_F(Startup, TheAudioDeviceIsTriedEightTimes) {
    const struct {
        int opens_at;  // the attempt that succeeds; 0: none
        int attempts;
        int slept_ms;
        int status;
        const char* line;
    } cases[] = {
        {1, 1, 0, 0, "[audio] output initialized at 48000 Hz, stereo float32\n"},
        {3, 3, 600, 0, "[audio] output initialized at 48000 Hz, stereo float32\n"},
        {8, 8, 2100, 0, "[audio] output initialized at 48000 Hz, stereo float32\n"},
        {0, 8, 2100, 1, "SDL_OpenAudioDevice failed: "},
    };
    for (const auto& c : cases) {
        const ChildResult r = run_in_child([&] {
            int attempts = 0, slept = 0;
            AudioOpener fake;
            fake.open = [&](const SDL_AudioSpec& spec) -> SDL_AudioDeviceID {
                ++attempts;
                // Printed at the start of each attempt, so the last line holds the final count and
                // the total slept until then. The flush gets it out even if the child ends
                // abruptly.
                std::printf("attempts %d slept %d\n", attempts, slept);
                std::fflush(stdout);
                CHILD_CHECK(spec.freq == 48000 && spec.format == AUDIO_F32LSB && spec.channels == 2 && spec.samples == 256);
                // 0 is SDL's answer for a failed open. Attempts count from 1, so an opens_at of 0
                // never matches and every attempt fails.
                if (attempts != c.opens_at) return 0;
                // Opens a real device on the dummy driver, since the playing check below needs an
                // id that SDL knows.
                return SDL_OpenAudioDevice(nullptr, 0, &spec, nullptr, 0);
            };
            // Adds up the requested time without waiting, so the test stays fast.
            fake.sleep = [&](std::chrono::milliseconds ms) { slept += static_cast<int>(ms.count()); };
            set_audio_opener(fake);
            // Runs the attempts. When all of them fail it ends the child with status 1, so the
            // lines below are reached only with an open device.
            host_create_gfx();
            CHILD_CHECK(audio_device_id() != 0);
            // SDL opens a device paused, so this shows that playback was started as well.
            CHILD_CHECK(SDL_GetAudioDeviceStatus(audio_device_id()) == SDL_AUDIO_PLAYING);
            shell_teardown();
        });
        // expect_clean does not fit here, because the last case has to exit with 1.
        EXPECT_EQ(r.exit_code, c.status) << r.err;
        EXPECT_EQ(r.out.find("FAIL"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("attempts " + std::to_string(c.attempts) + " slept " + std::to_string(c.slept_ms) + "\n"),
                  std::string::npos)
            << r.out;
        // No line for one attempt more: a program that tried a ninth time, or went on after a
        // success, would fail here.
        EXPECT_EQ(r.out.find("attempts " + std::to_string(c.attempts + 1)), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
    }
}

// The values must match exactly: a capital letter, a trailing space, an empty or unknown word and
// an unset variable all give mode 1. This test runs in the parent process, so it removes the
// variable again at the end.
TEST(StartupTables, PresentationModeAndErrorMessages) {
    const struct {
        const char* value;
        int mode;
    } cases[] = {{nullptr, 1}, {"console", 0}, {"early", 2}, {"Console", 1}, {"early ", 1}, {"", 1}, {"late", 1}};
    for (const auto& c : cases) {
        // A null value stands for an unset variable, which is a separate case from the empty
        // string further down the table.
        if (c.value) setenv("VORNAK2_PRESENTATION_MODE", c.value, 1); else unsetenv("VORNAK2_PRESENTATION_MODE");
        EXPECT_EQ(presentation_mode_from_env(), c.mode) << (c.value ? c.value : "unset");
    }
    unsetenv("VORNAK2_PRESENTATION_MODE");
    ::testing::internal::CaptureStderr();
    host_show_error_message("algo deu errado");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Vornak2Ondrith: algo deu errado\n");
}

TEST(StartupTables, TheRuntimeConfiguration) {
    const RuntimeConfig c = make_program_runtime_config();
    EXPECT_EQ(c.project_version.to_string(), "0.1.0");
    EXPECT_EQ(c.window_handle.window, nullptr);
    // No window exists yet when the configuration is built, so the handle is null and the thread
    // id has all bits set.
    EXPECT_EQ(c.window_handle.thread_id, 0xFFFFFFFFu);
    EXPECT_NE(c.rsp_callbacks.get_rsp_microcode, nullptr);
    EXPECT_EQ(c.renderer_callbacks.create_render_context, host_create_render_context);
    EXPECT_EQ(c.renderer_callbacks.get_graphics_api_name, nullptr);
    EXPECT_EQ(c.input_callbacks.get_input, host_get_input);
    EXPECT_EQ(c.input_callbacks.get_connected_device_info, host_get_connected_device_info);
    EXPECT_EQ(c.gfx_callbacks.create_gfx, host_create_gfx);
    EXPECT_EQ(c.gfx_callbacks.create_window, host_create_window);
    EXPECT_EQ(c.events_callbacks.vi_callback, nullptr);
    EXPECT_EQ(c.error_handling_callbacks.show_error_message, host_show_error_message);
    EXPECT_EQ(c.threads_callbacks.get_game_thread_name, nullptr);
    // Compared as a whole array, so the position of each flag counts: 0, 1, 2 and 6 are on and the
    // other four off.
    EXPECT_EQ(c.message_queue_control, (std::array<bool, 8>{true, true, true, false, false, false, true, false}));
}

}  // namespace
}  // namespace zovi::shell
