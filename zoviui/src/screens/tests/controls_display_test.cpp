#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "zoviui/src/screens/tests/menu_display_support.h"

namespace {

namespace fs = std::filesystem;
using zoviui::test::brightest;
using zoviui::test::rgb;
using zoviui::test::run;

// Runs the menu host with the script in a fresh folder (screenshots there, data in "data" under
// it); every step must pass without a validation message. Returns the folder.
fs::path run_script(const std::string& options, const char* script, std::string& output) {
    std::string templ = (fs::temp_directory_path() / "zovi-controls-shots-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) return {};
    const fs::path shots = templ;
    output = run("'" + std::string(ZOVIUI_MENU_HOST) + "' " + options + " --data '" + (shots / "data").string() +
                 "' --script '" + script + "' --shots '" + shots.string() + "' 2>&1; echo status=$?");
    std::printf("%s", output.c_str());
    EXPECT_NE(output.find("status=0"), std::string::npos);
    EXPECT_EQ(output.find("FAILED"), std::string::npos);
    EXPECT_EQ(output.find("Validation"), std::string::npos);
    std::printf("screenshots in %s\n", shots.c_str());
    return shots;
}

// The controls tab in the menu host under the X server: a clicked slot and an XTest key bind the
// keyboard profile, Escape cancels, a pressed virtual-pad button binds the controller profile, and
// leaving the tab writes controls.json; the screenshots show each step.
TEST(MenuHostControls, RebindByKeyAndPadAndTheirScreenshots) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
    std::string output;
    const fs::path shots = run_script("", ZOVIUI_CONTROLS_SCRIPT, output);
    ASSERT_FALSE(shots.empty());
    EXPECT_NE(output.find("[ui] bind start input=4 slot=1 device=1 profile=0\n"), std::string::npos);

    // A's second slot (centre 1012, 321) and B's second slot (1012, 356) at 1280x720.
    const std::string keyboard = (shots / "21_controls_keyboard.png").string(),
                      recording = (shots / "22_recording.png").string(), bound = (shots / "23_key_bound.png").string(),
                      controller = (shots / "24_controls_controller.png").string(),
                      pad = (shots / "25_pad_bound.png").string();
    EXPECT_LT(brightest(keyboard, 992, 306, 40, 30), 40);
    const auto dot = rgb(recording, 1012, 321);  // the red recording mark
    EXPECT_GT(dot[0], 200);
    EXPECT_LT(dot[1], 100);
    EXPECT_LT(dot[2], 100);
    EXPECT_GT(brightest(bound, 992, 306, 40, 30), 150);  // the K glyph
    EXPECT_GT(rgb(bound, 1012, 321)[1], 100);            // no longer red
    // The device toggle's knob sits on the keyboard icon, then on the controller icon.
    EXPECT_GT(rgb(keyboard, 128, 639)[2], 150);
    EXPECT_LT(rgb(controller, 128, 639)[2], 100);
    EXPECT_GT(rgb(controller, 80, 639)[0], 150);
    // The controller profile has no second binding for A; B's second slot gets the pad's glyph.
    EXPECT_LT(brightest(controller, 992, 306, 40, 30), 40);
    EXPECT_LT(brightest(controller, 992, 341, 40, 30), 40);
    EXPECT_GT(brightest(pad, 992, 341, 40, 30), 150);

    // controls.json, read back by python3's json: Down's first keyboard slot is J, A's second is K,
    // B's first keeps Left Shift, B's second controller slot is the pad's B button.
    EXPECT_EQ(run("python3 -c \"import json,sys; d={p['key']: p['mappings'] for p in json.load(open(sys.argv[1]))['profiles']}; "
                  "k=d['keyboard_sp']; c=d['controller_sp']; "
                  "print(k['Y_AXIS_NEG'][0]['input_id'], k['A'][1]['input_type'], k['A'][1]['input_id'], k['B'][0]['input_id'], c['B'][1]['input_type'], c['B'][1]['input_id'])\" '" +
                  (shots / "data" / "controls.json").string() + "'"),
              "13 1 14 225 3 1\n");
}

// Single-player mode off ("--players"), as only process tests have it: the player cards, the
// assignment modal over them, a virtual pad joining player 1, Confirm, and Edit Profile.
TEST(MenuHostControls, PlayerCardsAndTheAssignmentModal) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
    std::string output;
    const fs::path shots = run_script("--players", ZOVIUI_PLAYERS_SCRIPT, output);
    ASSERT_FALSE(shots.empty());
    const std::string cards = (shots / "31_player_cards.png").string(), assigning = (shots / "32_assigning.png").string(),
                      joined = (shots / "33_joined.png").string(), committed = (shots / "34_committed.png").string(),
                      mappings = (shots / "35_player_mappings.png").string();
    // Nobody assigned: player 1's frame is empty.
    EXPECT_LT(brightest(cards, 260, 250, 120, 120), 40);
    // The modal: P1 waits with the PrimaryL glow, P2 shows its ring.
    const auto waiting = rgb(assigning, 430, 380);
    EXPECT_GT(waiting[2], waiting[0] + 20);
    EXPECT_GT(brightest(assigning, 551, 318, 60, 60), 150);
    // P1 joined: the controller icon on PrimaryA20.
    EXPECT_GT(brightest(joined, 438, 329, 50, 40), 150);
    const auto joined_box = rgb(joined, 430, 380);
    EXPECT_GT(joined_box[2], joined_box[0] + 40);
    // Committed: player 1's full card shows the controller, player 2's frame stays empty.
    EXPECT_GT(brightest(committed, 270, 283, 100, 60), 150);
    EXPECT_LT(brightest(committed, 483, 283, 100, 60), 40);
    // The mapping view: the "Editing: ..." header and the first row's glyph.
    EXPECT_GT(brightest(mappings, 55, 110, 200, 30), 150);
    EXPECT_GT(brightest(mappings, 662, 244, 30, 25), 150);
}

}  // namespace
