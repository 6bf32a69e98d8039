#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string output_of(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buffer[512];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), p)) > 0) out.append(buffer, n);
    pclose(p);
    return out;
}

std::array<int, 3> pixel(const fs::path& shot, int x, int y) {
    const std::string s = output_of("convert '" + shot.string() + "' -format '%[pixel:p{" + std::to_string(x) + "," +
                                    std::to_string(y) + "}]' info:");
    std::array<int, 3> c{-1, -1, -1};
    std::sscanf(s.c_str(), "srgb(%d,%d,%d)", &c[0], &c[1], &c[2]);
    return c;
}

// The brightest red value in a box: a drawn glyph is bright, an empty binding button is not.
double brightest(const fs::path& shot, int x, int y, int w, int h) {
    const std::string s = output_of("convert '" + shot.string() + "' -crop " + std::to_string(w) + "x" + std::to_string(h) +
                                    "+" + std::to_string(x) + "+" + std::to_string(y) + " -format '%[fx:maxima.r*255]' info:");
    return std::atof(s.c_str());
}

// The controls tab in the menu host under the X server: a clicked slot and an XTest key bind the
// keyboard profile, Escape cancels, a pressed virtual-pad button binds the controller profile, and
// leaving the tab writes controls.json; the screenshots show each step.
TEST(MenuHostControls, RebindByKeyAndPadAndTheirScreenshots) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
    std::string templ = (fs::temp_directory_path() / "zovi-controls-shots-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    const fs::path shots = templ, data = shots / "data";
    const std::string output = output_of("'" + std::string(ZOVIUI_MENU_HOST) + "' --data '" + data.string() + "' --script '" +
                                         ZOVIUI_CONTROLS_SCRIPT + "' --shots '" + shots.string() + "' 2>&1; echo status=$?");
    std::printf("%s", output.c_str());
    EXPECT_NE(output.find("status=0"), std::string::npos);
    EXPECT_EQ(output.find("FAILED"), std::string::npos);
    EXPECT_EQ(output.find("Validation"), std::string::npos);
    EXPECT_NE(output.find("[ui] bind start input=4 slot=1 device=1 profile=0\n"), std::string::npos);
    std::printf("screenshots in %s\n", shots.c_str());

    // A's second slot (centre 1012, 321) and B's second slot (1012, 356) at 1280x720.
    const fs::path keyboard = shots / "21_controls_keyboard.png", recording = shots / "22_recording.png",
                   bound = shots / "23_key_bound.png", controller = shots / "24_controls_controller.png",
                   pad = shots / "25_pad_bound.png";
    EXPECT_LT(brightest(keyboard, 992, 306, 40, 30), 40);
    const auto dot = pixel(recording, 1012, 321);  // the red recording mark
    EXPECT_GT(dot[0], 200);
    EXPECT_LT(dot[1], 100);
    EXPECT_LT(dot[2], 100);
    EXPECT_GT(brightest(bound, 992, 306, 40, 30), 150);  // the K glyph
    EXPECT_GT(pixel(bound, 1012, 321)[1], 100);          // no longer red
    // The device toggle's knob sits on the keyboard icon, then on the controller icon.
    EXPECT_GT(pixel(keyboard, 128, 639)[2], 150);
    EXPECT_LT(pixel(controller, 128, 639)[2], 100);
    EXPECT_GT(pixel(controller, 80, 639)[0], 150);
    // The controller profile has no second binding for A; B's second slot gets the pad's glyph.
    EXPECT_LT(brightest(controller, 992, 306, 40, 30), 40);
    EXPECT_LT(brightest(controller, 992, 341, 40, 30), 40);
    EXPECT_GT(brightest(pad, 992, 341, 40, 30), 150);

    // controls.json, read back by python3's json: A's second keyboard slot is K, B's first keeps
    // Left Shift, B's second controller slot is the pad's B button.
    EXPECT_EQ(output_of("python3 -c \"import json,sys; d={p['key']: p['mappings'] for p in json.load(open(sys.argv[1]))['profiles']}; "
                        "k=d['keyboard_sp']; c=d['controller_sp']; "
                        "print(k['A'][1]['input_type'], k['A'][1]['input_id'], k['B'][0]['input_id'], c['B'][1]['input_type'], c['B'][1]['input_id'])\" '" +
                        (data / "controls.json").string() + "'"),
              "1 14 225 3 1\n");
}

}  // namespace

namespace {

// Single-player mode off ("--players"), as only process tests have it: the player cards, the
// assignment modal over them, a virtual pad joining player 1, Confirm, and Edit Profile.
TEST(MenuHostControls, PlayerCardsAndTheAssignmentModal) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
    std::string templ = (fs::temp_directory_path() / "zovi-players-shots-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    const fs::path shots = templ, data = shots / "data";
    const std::string output = output_of("'" + std::string(ZOVIUI_MENU_HOST) + "' --players --data '" + data.string() +
                                         "' --script '" + ZOVIUI_PLAYERS_SCRIPT + "' --shots '" + shots.string() +
                                         "' 2>&1; echo status=$?");
    std::printf("%s", output.c_str());
    EXPECT_NE(output.find("status=0"), std::string::npos);
    EXPECT_EQ(output.find("FAILED"), std::string::npos);
    EXPECT_EQ(output.find("Validation"), std::string::npos);
    std::printf("screenshots in %s\n", shots.c_str());
    const fs::path cards = shots / "31_player_cards.png", assigning = shots / "32_assigning.png",
                   joined = shots / "33_joined.png", committed = shots / "34_committed.png",
                   mappings = shots / "35_player_mappings.png";
    // Nobody assigned: player 1's frame is empty.
    EXPECT_LT(brightest(cards, 260, 250, 120, 120), 40);
    // The modal: P1 waits with the PrimaryL glow, P2 shows its ring.
    const auto waiting = pixel(assigning, 430, 380);
    EXPECT_GT(waiting[2], waiting[0] + 20);
    EXPECT_GT(brightest(assigning, 551, 318, 60, 60), 150);
    // P1 joined: the controller icon on PrimaryA20.
    EXPECT_GT(brightest(joined, 438, 329, 50, 40), 150);
    const auto joined_box = pixel(joined, 430, 380);
    EXPECT_GT(joined_box[2], joined_box[0] + 40);
    // Committed: player 1's full card shows the controller, player 2's frame stays empty.
    EXPECT_GT(brightest(committed, 270, 283, 100, 60), 150);
    EXPECT_LT(brightest(committed, 483, 283, 100, 60), 40);
    // The mapping view: the "Editing: ..." header and the first row's glyph.
    EXPECT_GT(brightest(mappings, 55, 110, 200, 30), 150);
    EXPECT_GT(brightest(mappings, 662, 244, 30, 25), 150);
}

}  // namespace
