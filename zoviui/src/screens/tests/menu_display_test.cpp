#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "standin/standin_rom.h"
#include "zoviui/src/screens/tests/menu_display_support.h"

namespace {

namespace fs = std::filesystem;

using zoviui::test::rgb;
using zoviui::test::run;

// A mod package made by the zip tool: a manifest (more members in `extra`, each with a leading
// comma) and a one-colour thumbnail made by ImageMagick, both written to dir.
bool make_package(const fs::path& dir, const std::string& id, const std::string& display_name, const std::string& extra,
                  const std::string& colour, const fs::path& package) {
    fs::create_directories(dir);
    std::ofstream(dir / "mod.json") << "{\"game_id\": \"vornak2\", \"id\": \"" << id << "\", \"display_name\": \"" << display_name
                                    << "\", \"version\": \"1.0.0\", \"authors\": [\"Tester\"], \"minimum_zovi_version\": \"0.1.0\"" << extra
                                    << "}";
    return std::system(("convert -size 64x64 xc:" + colour + " '" + (dir / "thumb.png").string() + "'").c_str()) == 0 &&
           std::system(("cd '" + dir.string() + "' && zip -q '" + package.string() + "' mod.json thumb.png").c_str()) == 0;
}

// The menu host under the X server: the launcher, the settings modal on Geral, Video and Audio,
// the apply/discard question and the way back, every script step checked, then sampled colours on
// the screenshots.
TEST(MenuHost, ScriptedRunAndItsScreenshots) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
    std::string templ = (fs::temp_directory_path() / "zovi-menu-shots-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    const fs::path shots = templ, data = shots / "data";
    const fs::path swapped = shots / "rom.v64";
    ASSERT_EQ(std::system(("dd conv=swab status=none if='" + std::string(standin::kRomPath) + "' of='" + swapped.string() + "'").c_str()), 0);
    const std::string output = run("'" + std::string(ZOVIUI_MENU_HOST) + "' --data '" + data.string() + "' --dialog '" +
                                   swapped.string() + "' --script '" + ZOVIUI_MENU_SCRIPT + "' --shots '" +
                                   shots.string() + "' 2>&1; echo status=$?");
    std::printf("%s", output.c_str());
    EXPECT_NE(output.find("status=0"), std::string::npos);
    EXPECT_EQ(output.find("FAILED"), std::string::npos);
    EXPECT_EQ(output.find("Validation"), std::string::npos);
    std::printf("screenshots in %s\n", shots.c_str());

    auto near = [](std::array<int, 3> got, std::array<int, 3> want, int tolerance) {
        for (int i = 0; i < 3; ++i)
            if (std::abs(got[i] - want[i]) > tolerance) return false;
        return true;
    };
    const std::array<int, 3> background1{2, 7, 18}, primary{29, 93, 226};
    // The launcher: the focused primary start option is lighter than Primary (PrimaryL, pulsing);
    // the other options have no background.
    const auto start = rgb((shots / "01_launcher.png").string(), 300, 522);
    EXPECT_GT(start[2], 200);
    EXPECT_GT(start[0], primary[0] + 60);
    EXPECT_TRUE(near(rgb((shots / "01_launcher.png").string(), 300, 559), background1, 3));
    EXPECT_TRUE(near(rgb((shots / "01_launcher.png").string(), 900, 300), background1, 3));
    // Back at the launcher with the mouse active: the start option is Primary, unfocused.
    EXPECT_TRUE(near(rgb((shots / "06_back_to_launcher.png").string(), 300, 522), primary, 3));
    // The active tab's underline: Geral focused (pulsing, warm), Video and Audio plain.
    const auto geral = rgb((shots / "02_geral.png").string(), 86, 86);
    EXPECT_GT(geral[0], 150);
    EXPECT_GT(geral[0], geral[2] + 60);
    EXPECT_TRUE(near(rgb((shots / "02_geral.png").string(), 309, 86), {3, 5, 12}, 3));
    EXPECT_TRUE(near(rgb((shots / "03_video.png").string(), 309, 86), {154, 155, 158}, 10));
    EXPECT_TRUE(near(rgb((shots / "03_video.png").string(), 86, 86), {3, 5, 12}, 3));
    EXPECT_TRUE(near(rgb((shots / "04_audio.png").string(), 400, 86), {154, 155, 158}, 10));
    // The question over the dimmed modal, with the Apply button's success tint.
    const auto box = rgb((shots / "05_prompt.png").string(), 640, 330);
    const auto dimmed = rgb((shots / "05_prompt.png").string(), 1000, 330);
    EXPECT_LT(box[0] + box[1] + box[2], dimmed[0] + dimmed[1] + dimmed[2]);
    const auto apply = rgb((shots / "05_prompt.png").string(), 424, 414);
    EXPECT_GT(apply[1], apply[0] + 8);
    // The dialog's byte-swapped ROM is stored big-endian.
    EXPECT_EQ(std::system(("cmp -s '" + (data / "vornak2.n64.us.1.0.z64").string() + "' '" + standin::kRomPath + "'").c_str()), 0);
    // Apply wrote the Video choices; python3's json reads them back.
    EXPECT_EQ(run("python3 -c \"import json,sys; d=json.load(open(sys.argv[1])); print(d['res_option'], d['ds_option'])\" '" +
                  (data / "graphics.json").string() + "'"),
              "Original 4\n");
    // Leaving Geral after the slider moved wrote general.json a second time: the first start's file
    // became the .bak.
    const std::string read_sensitivity =
        "python3 -c \"import json,sys; print(json.load(open(sys.argv[1]))['mouse_sensitivity'])\" ";
    EXPECT_EQ(run(read_sensitivity + "'" + (data / "general.json").string() + "'"), "49\n");
    EXPECT_EQ(run(read_sensitivity + "'" + (data / "general.json.bak").string() + "'"), "50\n");
    // The Field of View row's name is one line above its slider: its text reaches the right quarter
    // of its box (wrapped, the last word went under the first line, over the slider).
    int label[4] = {}, slider[4] = {};
    const std::size_t at_label = output.find("box name:fov_scale "), at_slider = output.find("box slider:fov_scale ");
    ASSERT_NE(at_label, std::string::npos);
    ASSERT_NE(at_slider, std::string::npos);
    ASSERT_EQ(std::sscanf(output.c_str() + at_label, "box name:fov_scale %d %d %d %d", &label[0], &label[1], &label[2], &label[3]), 4);
    ASSERT_EQ(std::sscanf(output.c_str() + at_slider, "box slider:fov_scale %d %d %d %d", &slider[0], &slider[1], &slider[2], &slider[3]), 4);
    EXPECT_LE(label[1] + label[3], slider[1]);
    auto brightest = [&](int x, int y, int w, int h) {
        const std::string s = run("convert '" + (shots / "03_video.png").string() + "' -crop " + std::to_string(w) + "x" +
                                  std::to_string(h) + "+" + std::to_string(x) + "+" + std::to_string(y) +
                                  " -colorspace gray -format '%[fx:maxima*255]' info:");
        return std::atof(s.c_str());
    };
    EXPECT_GT(brightest(label[0] + label[2] * 3 / 4, label[1], label[2] / 4, label[3]), 150);
}

// A virtual controller alone walks the launcher, the settings modal and its question, and starts
// the game (every step checked by the script).
TEST(MenuHost, ControllerAloneWalksTheMenus) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
    std::string templ = (fs::temp_directory_path() / "zovi-menu-shots-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    const fs::path shots = templ, data = shots / "data";
    fs::create_directories(data);
    fs::copy_file(standin::kRomPath, data / "vornak2.n64.us.1.0.z64");
    const std::string output = run("'" + std::string(ZOVIUI_MENU_HOST) + "' --data '" + data.string() + "' --script '" +
                                   ZOVIUI_PAD_SCRIPT + "' --shots '" + shots.string() + "' 2>&1; echo status=$?");
    std::printf("%s", output.c_str());
    EXPECT_NE(output.find("status=0"), std::string::npos);
    EXPECT_EQ(output.find("FAILED"), std::string::npos);
    EXPECT_EQ(output.find("Validation"), std::string::npos);
    // Discarded on the pad: the file keeps the first start's Auto.
    EXPECT_EQ(run("python3 -c \"import json,sys; print(json.load(open(sys.argv[1]))['res_option'])\" '" +
                  (data / "graphics.json").string() + "'"),
              "Auto\n");
    // The question's Discard button holds the focus ring (warm, pulsing) along its top edge; Apply has none.
    auto peak = [&](int x) {
        const std::string s = run("convert '" + (shots / "21_pad_prompt.png").string() + "' -crop 120x3+" + std::to_string(x) +
                                  "+388 -format '%[fx:maxima.r*255] %[fx:maxima.b*255]' info:");
        std::array<double, 2> rb{};
        std::sscanf(s.c_str(), "%lf %lf", &rb[0], &rb[1]);
        return rb;
    };
    EXPECT_GT(peak(735)[0], 200);
    EXPECT_GT(peak(735)[0], peak(735)[1] + 60);
    EXPECT_LT(peak(425)[0], 60);
    // The last Video row reached on the pad, its slider focused.
    int row[4] = {};
    const std::size_t at_row = output.find("box row:fov_scale ");
    ASSERT_NE(at_row, std::string::npos);
    ASSERT_EQ(std::sscanf(output.c_str() + at_row, "box row:fov_scale %d %d %d %d", &row[0], &row[1], &row[2], &row[3]), 4);
    // The focused slider's knob (warm, pulsing) shows in the row: warm pixels there.
    const std::string knob = run("convert '" + (shots / "22_pad_last_row.png").string() + "' -crop " + std::to_string(row[2]) + "x" +
                                 std::to_string(row[3]) + "+" + std::to_string(row[0]) + "+" + std::to_string(row[1]) +
                                 " -fx '(r - b) > 0.3 ? 1 : 0' -format '%[fx:round(mean*w*h)]' info:");
    EXPECT_GT(std::atoi(knob.c_str()), 20) << knob;
}

// The default form with a stored ROM and two game-mode mods (zip packages with ImageMagick
// thumbnails, "mods.json" naming the second as the latest mode): the launcher and the picker.
TEST(MenuHost, DefaultLauncherAndTheGameModePicker) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
    std::string templ = (fs::temp_directory_path() / "zovi-menu-shots-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    const fs::path shots = templ, data = shots / "data", mods = data / "mods";
    fs::create_directories(mods);
    fs::copy_file(standin::kRomPath, data / "vornak2.n64.us.1.0.z64");
    const char* colours[] = {"red", "green"};
    int n = 0;
    for (const std::string id : {"gm_first", "gm_second"})
        ASSERT_TRUE(make_package(shots / id, id, "Mode " + id, ", \"custom_gamemode\": true", colours[n++], mods / (id + ".zvk")));
    std::ofstream(data / "mods.json") << R"({"enabled_mods": ["gm_first", "gm_second"], "mod_order": ["gm_first", "gm_second"], "latest_game_mode": "gm_second"})";
    const std::string output = run("'" + std::string(ZOVIUI_MENU_HOST) + "' --default --data '" + data.string() +
                                   "' --script '" + ZOVIUI_PICKER_SCRIPT + "' --shots '" + shots.string() +
                                   "' 2>&1; echo status=$?");
    std::printf("%s", output.c_str());
    EXPECT_NE(output.find("status=0"), std::string::npos);
    EXPECT_EQ(output.find("FAILED"), std::string::npos);
    EXPECT_EQ(output.find("Validation"), std::string::npos);
    std::printf("screenshots in %s\n", shots.c_str());
    const std::string launcher = (shots / "11_default_launcher.png").string(), picker = (shots / "12_picker.png").string();
    auto near = [](std::array<int, 3> got, std::array<int, 3> want, int tolerance) {
        for (int i = 0; i < 3; ++i)
            if (std::abs(got[i] - want[i]) > tolerance) return false;
        return true;
    };
    const std::array<int, 3> background1{2, 7, 18};
    // Centred menu under the title: the focused start option's Elevated background reaches left of
    // the middle, the next option has none; the title is Primary.
    EXPECT_TRUE(near(rgb(launcher, 400, 365), {21, 26, 39}, 4));
    EXPECT_TRUE(near(rgb(launcher, 400, 440), background1, 3));
    EXPECT_TRUE(near(rgb(launcher, 40, 365), background1, 3));
    EXPECT_TRUE(near(rgb(launcher, 500, 186), {29, 93, 226}, 3));
    // The picker: the base row without an image, the two mod thumbnails, the focused (latest) row's
    // warm pulsing text, and the launcher's title dimmed under the overlay.
    EXPECT_TRUE(near(rgb(picker, 228, 270), background1, 3));
    EXPECT_TRUE(near(rgb(picker, 228, 360), {255, 0, 0}, 2));
    EXPECT_TRUE(near(rgb(picker, 228, 450), {0, 128, 0}, 2));
    const std::string peak = run("convert '" + picker + "' -crop 300x40+280+430 -format '%[fx:maxima.r*255] %[fx:maxima.b*255]' info:");
    double r = 0, b = 0;
    std::sscanf(peak.c_str(), "%lf %lf", &r, &b);
    EXPECT_GT(r, 200);
    EXPECT_GT(r, b + 80);
    const auto title = rgb(picker, 500, 186);
    EXPECT_LT(title[2], 100);
    EXPECT_GT(title[2], background1[2]);
}

// The Mods tab with packages made by the zip tool (ImageMagick thumbnails): empty at first, a plain
// zip of two mods installed through the scripted file dialog, the overwrite question when the same
// zip comes again, and an XTest drag that reorders the list and reaches "mods.json".
TEST(MenuHost, ModsTabInstallAndReorder) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
    std::string templ = (fs::temp_directory_path() / "zovi-menu-shots-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    const fs::path shots = templ, data = shots / "data", work = shots / "work";
    fs::create_directories(data);
    fs::create_directories(work);
    std::ofstream(data / "mods.json") << R"({"enabled_mods": [], "mod_order": ["mod_a", "mod_b"]})";
    const char* colours[] = {"red", "lime"};
    int n = 0;
    const std::string schema =
        ", \"config_schema\": {\"options\": [{\"id\": \"fast\", \"name\": \"Fast mode\", \"description\": \"Runs faster.\", "
        "\"type\": \"Bool\", \"default\": false}]}";
    for (const std::string id : {"mod_a", "mod_b"})
        ASSERT_TRUE(make_package(work / id, id, "Mod " + id, ", \"short_description\": \"A test mod\"" + (id == "mod_b" ? schema : ""),
                                 colours[n++], work / (id + ".zvk")));
    ASSERT_EQ(std::system(("cd '" + work.string() + "' && zip -q pack.zip mod_a.zvk mod_b.zvk").c_str()), 0);
    const std::string output = run("'" + std::string(ZOVIUI_MENU_HOST) + "' --data '" + data.string() + "' --dialog '" +
                                   (work / "pack.zip").string() + "' --script '" + ZOVIUI_MODS_SCRIPT + "' --shots '" +
                                   shots.string() + "' 2>&1; echo status=$?");
    std::printf("%s", output.c_str());
    EXPECT_NE(output.find("status=0"), std::string::npos);
    EXPECT_EQ(output.find("FAILED"), std::string::npos);
    EXPECT_EQ(output.find("Validation"), std::string::npos);
    std::printf("screenshots in %s\n", shots.c_str());

    // The entries' boxes as the host reported them; the thumbnail sits 6 px inside an entry.
    int boxes[2][4] = {};
    for (int i = 0; i < 2; ++i) {
        const std::string key = "box mod:" + std::to_string(i) + " ";
        const std::size_t at = output.find(key);
        ASSERT_NE(at, std::string::npos) << key;
        ASSERT_EQ(std::sscanf(output.c_str() + at + key.size(), "%d %d %d %d", &boxes[i][0], &boxes[i][1], &boxes[i][2], &boxes[i][3]), 4);
    }
    auto thumb = [&](const std::string& shot, int i) { return rgb((shots / shot).string(), boxes[i][0] + 30, boxes[i][1] + 30); };
    auto near = [](std::array<int, 3> got, std::array<int, 3> want, int tolerance) {
        for (int i = 0; i < 3; ++i)
            if (std::abs(got[i] - want[i]) > tolerance) return false;
        return true;
    };
    // Disabled mods are drawn at half opacity over the list pane.
    auto reddish = [](std::array<int, 3> c) { return c[0] > 90 && c[0] > c[1] + 60 && c[0] > c[2] + 60; };
    auto greenish = [](std::array<int, 3> c) { return c[1] > 90 && c[1] > c[0] + 60 && c[1] > c[2] + 60; };
    EXPECT_TRUE(reddish(thumb("22_mods_installed.png", 0)));
    EXPECT_TRUE(greenish(thumb("22_mods_installed.png", 1)));
    EXPECT_TRUE(greenish(thumb("24_mods_reordered.png", 0)));
    EXPECT_TRUE(reddish(thumb("24_mods_reordered.png", 1)));
    // The empty state: no thumbnails where the entries come later, text in the middle.
    EXPECT_FALSE(reddish(thumb("21_mods_empty.png", 0)));
    const std::string peak = run("convert '" + (shots / "21_mods_empty.png").string() +
                                 "' -crop 600x250+300+220 -format '%[fx:maxima.r*255]' info:");
    EXPECT_GT(std::atof(peak.c_str()), 150);
    // The overwrite question: its dark box over the overlay that tints the list under it.
    const auto under = thumb("23_overwrite_prompt.png", 0), before = thumb("22_mods_installed.png", 0);
    EXPECT_FALSE(near(under, before, 3));
    const auto box = rgb((shots / "23_overwrite_prompt.png").string(), 640, 360);
    const auto tinted = rgb((shots / "23_overwrite_prompt.png").string(), 640, 480);
    EXPECT_LT(box[0] + box[1] + box[2] + 40, tinted[0] + tinted[1] + tinted[2]);
    // The installed packages, and the new order in "mods.json" read by python3's json.
    EXPECT_EQ(std::system(("cmp -s '" + (data / "mods" / "mod_a.zvk").string() + "' '" + (work / "mod_a.zvk").string() + "'").c_str()), 0);
    EXPECT_EQ(run("python3 -c \"import json,sys; print(json.load(open(sys.argv[1]))['mod_order'])\" '" + (data / "mods.json").string() + "'"),
              "['mod_b', 'mod_a']\n");
    // The mod-config modal over the settings: its focused Back button (warm, where the settings
    // header was dark); Back saved the switched option through the loader.
    const auto back = rgb((shots / "25_mod_config.png").string(), 75, 78);
    EXPECT_GT(back[0], back[2] + 30);
    EXPECT_TRUE(near(rgb((shots / "24_mods_reordered.png").string(), 75, 78), {3, 5, 12}, 4));
    EXPECT_EQ(run("python3 -c \"import json,sys; d=json.load(open(sys.argv[1])); print(d['mod_id'], d['storage']['fast'])\" '" +
                  (data / "mod_config" / "mod_b.json").string() + "'"),
              "mod_b True\n");
    EXPECT_FALSE(fs::exists(data / "mods" / "mod_a.zvk.old"));
    EXPECT_FALSE(fs::exists(data / "mods" / "mod_a.zvk.new"));
}

// The Mods tab with a package made by the zip tool whose "mod.json" is 300 MB (from a pipe, the
// member renamed) and one whose texts are far longer than the mod menu shows: the first is refused
// with its line, the second is listed and its details show the cut texts, and the whole run takes
// little memory (the menu host's peak, read by python3).
TEST(MenuHost, ModsWithHugeTextsAreShownCutAndCostLittleMemory) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
    std::string templ = (fs::temp_directory_path() / "zovi-menu-shots-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    const fs::path shots = templ, data = shots / "data", work = shots / "work", mods = data / "mods";
    fs::create_directories(mods);
    fs::create_directories(work);
    const std::string open_manifest =
        R"({"game_id":"vornak2","id":"huge","display_name":"Huge","version":"1.0.0","authors":["T"],)"
        R"("minimum_zovi_version":"0.1.0","description":")";
    const std::string huge = (mods / "huge.zvk").string();
    ASSERT_EQ(std::system(("python3 -c 'import sys\no=sys.stdout.buffer\no.write(sys.argv[1].encode())\nc=b\"a\"*(1<<20)\n"
                           "for i in range(300): o.write(c)\no.write(b\"\\\"}\")' '" + open_manifest + "' | zip -q -1 '" + huge +
                           "' - && printf '@ -\\n@=mod.json\\n' | zipnote -w '" + huge + "'")
                              .c_str()),
              0);
    ASSERT_LT(fs::file_size(huge), 4u << 20);
    // 900 kB of description and 100 authors.
    ASSERT_EQ(std::system(("cd '" + work.string() +
                           "' && python3 -c 'import json; print(json.dumps({\"game_id\": \"vornak2\", \"id\": \"long\", "
                           "\"display_name\": \"A mod with long texts\", \"version\": \"1.0.0\", \"minimum_zovi_version\": "
                           "\"0.1.0\", \"short_description\": \"Short\", \"authors\": [\"Author number %d\" % i for i in range(100)], "
                           "\"description\": \"Lorem ipsum dolor sit amet. \" * 32000}))' > mod.json && zip -q '" +
                           (mods / "long.zvk").string() + "' mod.json")
                              .c_str()),
              0);
    const std::string output =
        run("python3 -c 'import resource,subprocess,sys; r=subprocess.run(sys.argv[1:]); "
            "print(\"status=%d peak=%d\" % (r.returncode, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss // 1024))' '" +
            std::string(ZOVIUI_MENU_HOST) + "' --data '" + data.string() + "' --script '" + ZOVIUI_MODS_TEXTS_SCRIPT +
            "' --shots '" + shots.string() + "' 2>&1");
    std::printf("%s", output.c_str());
    EXPECT_EQ(output.find("FAILED"), std::string::npos);
    EXPECT_EQ(output.find("Validation"), std::string::npos);
    EXPECT_NE(output.find("Error opening mod " + huge + ": Failed to parse mod's mod.json (mod.json is too large (over 1 MiB))\n"),
              std::string::npos);
    EXPECT_NE(output.find("Mod long: mod.json texts cut to their limits: description (16384 bytes), authors (64 of 256 bytes)\n"),
              std::string::npos);
    int status = -1, peak_mib = -1;
    const std::size_t at = output.find("status=");
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(std::sscanf(output.c_str() + at, "status=%d peak=%d", &status, &peak_mib), 2);
    EXPECT_EQ(status, 0);
    // A run with no mods peaks at about 170 MiB here; a 300 MB text read whole costs far more.
    EXPECT_LT(peak_mib, 400);
    // The details pane: the authors and the description drawn as text (bright glyphs) below the
    // title, the description running on past the pane's bottom.
    const std::string shot = (shots / "27_mod_long_texts.png").string();
    EXPECT_GT(zoviui::test::brightest(shot, 452, 190, 760, 40), 150);
    EXPECT_GT(zoviui::test::brightest(shot, 452, 560, 760, 40), 150);
    std::printf("screenshots in %s\n", shots.c_str());
}

}  // namespace
