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

namespace {

namespace fs = std::filesystem;

std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buffer[512];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), p)) > 0) out.append(buffer, n);
    pclose(p);
    return out;
}

std::array<int, 3> rgb(const std::string& shot, int x, int y) {
    const std::string s = run("convert '" + shot + "' -format '%[pixel:p{" + std::to_string(x) + "," + std::to_string(y) +
                              "}]' info:");
    std::array<int, 3> c{-1, -1, -1};
    std::sscanf(s.c_str(), "srgb(%d,%d,%d)", &c[0], &c[1], &c[2]);
    return c;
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
    for (const char* id : {"gm_first", "gm_second"}) {
        const fs::path dir = shots / id;
        fs::create_directories(dir);
        std::ofstream(dir / "mod.json") << "{\"game_id\": \"vornak2\", \"id\": \"" << id << "\", \"display_name\": \"Mode " << id
                                        << "\", \"version\": \"1.0.0\", \"authors\": [\"Tester\"], \"minimum_zovi_version\": "
                                        << "\"0.1.0\", \"custom_gamemode\": true}";
        ASSERT_EQ(std::system(("convert -size 64x64 xc:" + std::string(colours[n++]) + " '" + (dir / "thumb.png").string() + "'").c_str()), 0);
        ASSERT_EQ(std::system(("cd '" + dir.string() + "' && zip -q '" + (mods / (std::string(id) + ".zvk")).string() +
                               "' mod.json thumb.png").c_str()),
                  0);
    }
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

}  // namespace
