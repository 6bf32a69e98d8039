// The program end to end under the test's X server: the real binary on the stand-in ROM with SDL's
// disk audio driver, driven by xdotool's XTest keys and ended by SIGTERM; and the real start-up
// in a child process with a virtual pad whose buttons reach the game.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>
#include <tuple>

#include "libzovi/src/base/guest_memory.h"
#include "libzovi/src/runtime/zovi.h"
#include "platform/testing/child_process.h"
#include "program_test_support.h"
#include "quelvo/src/renderer_context.h"
#include "quelvo/testing/recording_renderer.h"
#include "shell/program/host_gfx.h"
#include "shell/program/program.h"
#include "shell/program/tests/recording_links.h"
#include "shell/program/ui_link.h"
#include "standin/game.h"
#include "standin/standin_rom.h"

namespace zovi::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_text;
using testing::ScratchFolder;
using testing::shell_output;

std::uintmax_t size_of(const fs::path& path) {
    std::error_code ec;
    const std::uintmax_t n = fs::file_size(path, ec);
    return ec ? 0 : n;
}

// Waits until the text appears in the file (or the time runs out).
bool wait_for(const fs::path& file, const std::string& text, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (read_text(file).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

class ProgramRun : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
    }
    void TearDown() override {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // With obey_permissions the program runs without the capabilities that let root read any file.
    void start(const char* rom, bool obey_permissions = false) {
        const fs::path err = folder_.path() / "err.txt";
        pid_ = ::fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            ::setenv("SDL_AUDIODRIVER", "disk", 1);
            ::setenv("SDL_DISKAUDIOFILE", (folder_.path() / "audio.raw").c_str(), 1);
            ::setenv("XDG_DATA_HOME", (folder_.path() / "xdg").c_str(), 1);
            ::unsetenv("SDL_VIDEODRIVER");
            std::freopen(err.c_str(), "w", stderr);
            std::freopen((folder_.path() / "out.txt").c_str(), "w", stdout);
            if (obey_permissions) {
                ::execlp("setpriv", "setpriv", "--bounding-set", "-dac_override,-dac_read_search", VORNAK2_PROGRAM, rom,
                         static_cast<char*>(nullptr));
            } else {
                ::execl(VORNAK2_PROGRAM, VORNAK2_PROGRAM, rom, static_cast<char*>(nullptr));
            }
            std::_Exit(127);
        }
    }
    fs::path err() const { return folder_.path() / "err.txt"; }
    int terminate() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // Bytes the disk driver wrote per second over the interval.
    double audio_rate(std::chrono::milliseconds interval) {
        const fs::path audio = folder_.path() / "audio.raw";
        const std::uintmax_t a = size_of(audio);
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(interval);
        const std::uintmax_t b = size_of(audio);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        return static_cast<double>(b - a) / seconds;
    }

    ScratchFolder folder_;
    pid_t pid_ = -1;
};

TEST_F(ProgramRun, PlaysTheStandInWithQuickSaveAndLoadAndEndsOnSigterm) {
    start(standin::kRomPath);
    ASSERT_TRUE(wait_for(err(), "[audio] output initialized at 48000 Hz, stereo float32\n")) << read_text(err());
    ASSERT_TRUE(wait_for(err(), "[cin:region] on")) << read_text(err());  // the game runs its frames

    const std::string tree = shell_output("xwininfo -root -tree");
    const std::size_t at = tree.find("\"Vornak 2: Ondrith\"");
    ASSERT_NE(at, std::string::npos) << tree;
    EXPECT_NE(tree.substr(at, tree.find('\n', at) - at).find("1920x1080"), std::string::npos) << tree;

    // 48 000 float stereo frames a second (the disk driver keeps the pace of the clock; a loaded
    // machine may fall behind a little), and not silence.
    const double rate = audio_rate(3000ms);
    EXPECT_GT(rate, 384000 * 0.5) << rate;
    EXPECT_LT(rate, 384000 * 1.5) << rate;
    {
        // The whole file, read again until the game's sound is in it: on a loaded machine the
        // game may fall behind the device, which then plays silence, and on a loaded two-core
        // machine its first sound came after these seconds of silence.
        std::size_t loud = 0;
        for (int k = 0; k < 60 && loud <= 1000u; ++k) {
            if (k > 0) std::this_thread::sleep_for(500ms);
            const std::string audio = read_text(folder_.path() / "audio.raw");
            ASSERT_GT(audio.size(), 65536u);
            loud = 0;
            for (std::size_t i = 0; i + 4 <= audio.size(); i += 4) {
                float f;
                std::memcpy(&f, audio.data() + i, 4);
                loud += std::fabs(f) > 0.01f;
            }
        }
        EXPECT_GT(loud, 1000u);
    }

    shell_output("xdotool search --name '^Vornak 2: Ondrith$' windowfocus --sync 2>/dev/null; xdotool key 5");
    ASSERT_TRUE(wait_for(err(), "[save] F5 requested\n")) << read_text(err());
    ASSERT_TRUE(wait_for(err(), "F5 gravou ")) << read_text(err());
    const fs::path save = folder_.path() / "saves" / "quick.vksav";
    EXPECT_EQ(shell_output("python3 -c \"import struct,os; d=open('" + save.string() +
                           "','rb').read(28); print(d[:4].decode(), *[hex(v) for v in struct.unpack('<IIII', d[4:20])], "
                           "'%016x' % struct.unpack('<Q', d[20:])[0], hex(os.path.getsize('" + save.string() + "')))\""),
              "SQKV 0x3 0x800000 0x500000 " + shell_output("printf '0x%x' " + std::to_string(pid_)) + " " +
                  shell_output("tail -c +29 '" + save.string() + "' | xxhsum -H3 | awk '{printf \"%s\", $NF}'") +
                  " 0xd0001c\n");

    shell_output("xdotool key 7");
    ASSERT_TRUE(wait_for(err(), "[save] F7 carregou ")) << read_text(err());
    const std::string text = read_text(err());
    const std::size_t loaded = text.find("[save] F7 carregou ");
    EXPECT_NE(text.substr(loaded, text.find('\n', loaded) - loaded).find("(mesmo processo, "), std::string::npos) << text;
    // The game goes on.
    EXPECT_GT(audio_rate(2000ms), 384000 * 0.3);
    EXPECT_EQ(terminate(), 0) << read_text(err());
    const std::string all = read_text(err()) + read_text(folder_.path() / "out.txt");
    for (const char* fatal : {"Failed to find function", "Encountered break", "Switch-case out of bounds",
                              "Unhandled status register", "Fatal", "F7 falhou"}) {
        EXPECT_EQ(all.find(fatal), std::string::npos) << fatal << "\n" << all;
    }
}

// Light pixels (text of the HUD panel) in the window's top-left corner, counted by ImageMagick.
long light_pixels_top_left(const fs::path& shot) {
    shell_output("import -window root " + shot.string());
    const std::string n = shell_output("convert " + shot.string() +
                                       " -crop 760x340+0+0 -colorspace Gray -threshold 70% -format '%[fx:round(mean*w*h)]' info:");
    return n.empty() ? -1 : std::stol(n);
}

TEST_F(ProgramRun, F3AndQuickSaveShowTheHudPanelTopLeft) {
    start(standin::kRomPath);
    ASSERT_TRUE(wait_for(err(), "[cin:region] on")) << read_text(err());
    shell_output("xdotool search --name '^Vornak 2: Ondrith$' windowfocus --sync 2>/dev/null");
    // The first frames may show the game's framebuffer before it is drawn: wait for the scene.
    const fs::path shot = folder_.path() / "shot.png";
    long before = -1;
    for (int k = 0; k < 40 && before != 0; ++k) {
        std::this_thread::sleep_for(250ms);
        before = light_pixels_top_left(shot);
    }
    ASSERT_EQ(before, 0);

    // Polls the corner until it is lit (or dark again), for at most ten seconds.
    auto wait_lit = [&](bool lit) {
        long n = -1;
        for (int k = 0; k < 40; ++k) {
            std::this_thread::sleep_for(250ms);
            n = light_pixels_top_left(shot);
            if (lit ? n > 2000 : n == 0) break;
        }
        return n;
    };
    // F3 shows the panel, with its text light on the dark panel.
    shell_output("xdotool key F3");
    const long shown = wait_lit(true);
    EXPECT_GT(shown, 2000) << shown;
    const std::string pixel = shell_output("convert " + shot.string() + " -format '%[pixel:p{10,10}]' info:");
    EXPECT_EQ(pixel, "srgb(0,0,0)");  // left of the panel: the scene's dark fill
    fs::copy_file(shot, folder_.path() / "hud.png");

    // F3 again hides it; a quick save shows it again.
    shell_output("xdotool key F3");
    EXPECT_EQ(wait_lit(false), 0);
    shell_output("xdotool key 5");
    ASSERT_TRUE(wait_for(err(), "F5 gravou ")) << read_text(err());
    EXPECT_GT(wait_lit(true), 2000);
    EXPECT_EQ(terminate(), 0) << read_text(err());
}

// The program window's place and size as the X server has them: "x y width height".
std::string window_geometry() {
    return shell_output("xwininfo -name 'Vornak 2: Ondrith' | awk '/Absolute upper-left X/{x=$4} "
                        "/Absolute upper-left Y/{y=$4} /Width:/{w=$2} /Height:/{h=$2} END{print x, y, w, h}'");
}

bool wait_geometry(const std::string& geometry) {
    for (int k = 0; k < 40; ++k) {
        if (window_geometry() == geometry + "\n") return true;
        std::this_thread::sleep_for(250ms);
    }
    return false;
}

// The height and top of what is drawn on the screen (everything not black), from a screenshot.
std::pair<int, int> drawn_height_and_top(const fs::path& shot) {
    shell_output("import -window root " + shot.string());
    int h = -1, y = -1;
    std::sscanf(shell_output("convert " + shot.string() + " -fuzz 10% -trim -format '%h %Y' info: 2>/dev/null").c_str(), "%d +%d", &h, &y);
    return {h, y};
}

// The player's full-screen key with developer mode off (the default): the window covers the
// screen, and a second press gives the windowed rectangle back; the frame follows the window.
TEST_F(ProgramRun, TheWindowModeKeyMakesTheWindowCoverTheScreenAndBack) {
    start(standin::kRomPath);
    ASSERT_TRUE(wait_for(err(), "[cin:region] on")) << read_text(err());
    ASSERT_TRUE(wait_geometry("0 0 1920 1080")) << window_geometry();
    const fs::path shot = folder_.path() / "shot.png";
    std::error_code ec;
    const auto keep = [&](const char* name) {
        fs::copy_file(shot, fs::temp_directory_path() / name, fs::copy_options::overwrite_existing, ec);
    };
    // The scene as the 1920x1080 window shows it once it has settled: the screenshots of two
    // seconds agree with the first of them. Until the game's first buffer swap the window can show
    // the console's video image of guest memory (1076 rows from row 4 at this size, against the
    // scene's 940), which the wait lets pass. The moving scene's lowest lit row changes the
    // trimmed height by a few rows from frame to frame (935-940), so agreement is within 1%,
    // far less than the video image's difference. The measure is kept beside the other
    // screenshots.
    std::pair<int, int> full{-1, -1};
    int same = 0;
    for (int k = 0; k < 160 && same < 8; ++k) {
        std::this_thread::sleep_for(250ms);
        const std::pair<int, int> now = drawn_height_and_top(shot);
        const bool agrees = now.first >= 500 && full.first >= 500 && std::abs(now.first - full.first) <= 0.01 * full.first &&
                            std::abs(now.second - full.second) <= 2;
        same = agrees ? same + 1 : 0;
        if (!agrees) full = now;
    }
    ASSERT_EQ(same, 8) << "the drawn height did not settle; last " << full.first << " rows from row " << full.second;
    keep("vornak2-first.png");
    // Waits until the drawn height is the given share of the first one (within 2%).
    auto wait_scale = [&](double share) {
        std::pair<int, int> now{-1, -1};
        for (int k = 0; k < 40; ++k) {
            now = drawn_height_and_top(shot);
            if (std::abs(now.first - share * full.first) <= 0.02 * full.first) break;
            std::this_thread::sleep_for(250ms);
        }
        return now;
    };

    shell_output("xdotool search --name '^Vornak 2: Ondrith$' windowsize 1280 720");
    ASSERT_TRUE(wait_geometry("0 0 1280 720")) << window_geometry();
    std::pair<int, int> windowed = wait_scale(2.0 / 3.0);
    EXPECT_NEAR(windowed.first, full.first * 2.0 / 3.0, 0.02 * full.first);
    EXPECT_NEAR(windowed.second, full.second * 2.0 / 3.0, 3.0);
    keep("vornak2-windowed.png");

    auto press_f11_until = [&](const std::string& geometry) {
        for (int k = 0; k < 3; ++k) {
            shell_output("xdotool search --name '^Vornak 2: Ondrith$' windowfocus --sync 2>/dev/null; xdotool key F11");
            if (wait_geometry(geometry)) return true;
        }
        return false;
    };
    ASSERT_TRUE(press_f11_until("0 0 1920 1080")) << window_geometry();
    const std::pair<int, int> covering = wait_scale(1.0);
    EXPECT_NEAR(covering.first, full.first, 0.02 * full.first);
    EXPECT_NEAR(covering.second, full.second, 3.0);
    keep("vornak2-fullscreen.png");

    ASSERT_TRUE(press_f11_until("0 0 1280 720")) << window_geometry();
    windowed = wait_scale(2.0 / 3.0);
    EXPECT_NEAR(windowed.first, full.first * 2.0 / 3.0, 0.02 * full.first);
    keep("vornak2-windowed-again.png");
    EXPECT_EQ(terminate(), 0) << read_text(err());
    EXPECT_EQ(read_text(folder_.path() / "out.txt").find("Inspector is not available"), std::string::npos);
}

TEST_F(ProgramRun, WithoutARomTheLauncherWaitsAndSigtermEndsIt) {
    start(nullptr);
    ASSERT_TRUE(wait_for(err(), "[ui] Esc or F10 opens Graphics / Controls / General\n")) << read_text(err());
    EXPECT_EQ(read_text(err()).find("[thread:stack]"), std::string::npos);  // no game started
    EXPECT_EQ(terminate(), 0) << read_text(err());
}

// The player's files as a crash, a hand edit or another program may leave them: each named on one
// line, none of them lost, and the program starts the game without waiting on a pipe.
class ProgramFiles : public ProgramRun {
protected:
    fs::path app() const { return folder_.path() / "xdg" / "vornak2-ondrith"; }
    fs::path save() const { return app() / "saves" / "vornak2.n64.us.1.0.bin"; }
    static std::string save_bytes(char seed) { return std::string(0x20000, seed); }
    // A whole save holding the backup's bytes but for the game's 16-byte record.
    static bool from_backup(const std::string& save) {
        return save.size() == 0x20000 && std::count(save.begin(), save.end(), 'b') >= 0x20000 - 16;
    }
    void put(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    // Runs the game until it plays, then ends it; what it said on standard error.
    std::string run_game(bool obey_permissions) {
        start(standin::kRomPath, obey_permissions);
        EXPECT_TRUE(wait_for(err(), "[cin:region] on", 60s)) << read_text(err());
        EXPECT_EQ(terminate(), 0) << read_text(err());
        return read_text(err());
    }
};

TEST_F(ProgramFiles, DamagedFilesAndFilesOfAnotherKindAreNamedAndKept) {
    put(app() / "graphics.json", "{\"developer_mode\": tru");
    fs::create_directories(app() / "general.json" / "inside");
    put(app() / "sound.json", "{\"main_volume\": 1e400}");
    ASSERT_EQ(::mkfifo((app() / "controls.json").c_str(), 0644), 0);
    put(app() / "mods.json", "[\"not\", \"a\", \"list of mods\"]");
    put(app() / "mods.json.bak", "{\"enabled_mods\": [");
    put(save(), "");
    put(fs::path(save()) += ".bak", save_bytes('b'));

    const std::string text = run_game(false);
    const std::string at = app().string();
    for (const std::string& line : {
             "[config] " + at + "/graphics.json could not be read ([json.exception.parse_error.101] parse error at line 1",
             std::string("nor its backup (missing): defaults are used; graphics.json is kept as ") +
                 "graphics.json.kept-1\n",
             "[config] " + at + "/general.json could not be read (a folder, not a file), nor its backup (missing): " +
                 "defaults are used\n",
             "[config] " + at + "/sound.json: option 'main_volume' holds 1.7976931348623157e+308, outside 0..100: 100 is used\n",
             "[input] " + at + "/controls.json could not be read (not a regular file), nor its backup (missing): " +
                 "default bindings are used\n",
             "[mods] " + at + "/mods.json could not be read (not a JSON object), nor its backup ([json.exception.parse_error",
             std::string("every mod starts as its manifest says; mods.json is kept as mods.json.kept-1; mods.json.bak ") +
                 "is kept as mods.json.bak.kept-1\n",
             "[save] " + save().string() + " could not be read (empty): its backup is used\n",
         }) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
    // Everything the player had is still there, under its own name or kept aside.
    EXPECT_EQ(read_text(app() / "graphics.json.kept-1"), "{\"developer_mode\": tru");
    EXPECT_NE(read_text(app() / "graphics.json").find("\"developer_mode\": false"), std::string::npos);
    EXPECT_TRUE(fs::is_directory(app() / "general.json" / "inside"));
    EXPECT_EQ(fs::status(app() / "controls.json").type(), fs::file_type::fifo);
    EXPECT_EQ(read_text(app() / "mods.json.kept-1"), "[\"not\", \"a\", \"list of mods\"]");
    EXPECT_EQ(read_text(app() / "mods.json.bak.kept-1"), "{\"enabled_mods\": [");
    // The save taken from the backup is the save now, with the game's record written into it.
    EXPECT_TRUE(from_backup(read_text(save())));
}

TEST_F(ProgramFiles, FilesThePlayerCannotReadAreKeptAsideAndTheSaveComesFromItsBackup) {
    put(app() / "graphics.json", "{\"developer_mode\": true}");
    put(save(), save_bytes('n'));
    put(fs::path(save()) += ".bak", save_bytes('b'));
    for (const fs::path& locked : {app() / "graphics.json", save()}) fs::permissions(locked, fs::perms::none);
    if (shell_output("setpriv --bounding-set -dac_override,-dac_read_search cat '" + save().string() +
                     "' >/dev/null 2>&1 || echo refused") != "refused\n") {
        GTEST_SKIP() << "permission bits cannot refuse a read here";
    }

    const std::string text = run_game(true);
    for (const std::string& line : {
             "[config] " + app().string() + "/graphics.json could not be read (Permission denied), nor its backup " +
                 "(missing): defaults are used; graphics.json is kept as graphics.json.kept-1\n",
             "[save] " + save().string() + " could not be read (Permission denied): its backup is used; " +
                 "vornak2.n64.us.1.0.bin is kept as vornak2.n64.us.1.0.bin.kept-1\n",
         }) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
    std::error_code ec;
    fs::permissions(app() / "graphics.json.kept-1", fs::perms::owner_read, ec);
    EXPECT_EQ(read_text(app() / "graphics.json.kept-1"), "{\"developer_mode\": true}");
    const fs::path kept = app() / "saves" / "vornak2.n64.us.1.0.bin.kept-1";
    fs::permissions(kept, fs::perms::owner_read, ec);
    EXPECT_TRUE(read_text(kept) == save_bytes('n'));
    EXPECT_TRUE(from_backup(read_text(save())));
}

// At start the program repairs what an install that did not finish left in the mods folder:
// the staged copy its journal names goes; the player's own ".old" and ".new" files, in the
// folder and below it, stay as they are.
TEST_F(ProgramRun, AtStartOnlyTheInstallersJournaledCopiesAreRepaired) {
    const fs::path mods = folder_.path() / "xdg" / "vornak2-ondrith" / "mods";
    fs::create_directories(mods / "sub");
    const std::pair<const char*, const char*> players[] = {
        {"Mine.zvk.old", "set aside by the player"}, {"Other.zvk.new", "the player's"}, {"sub/Deep.qvz.new", "deep"},
        {"sub/Lib.dll.old", "a library"}};
    for (const auto& [name, text] : players) std::ofstream(mods / name) << text;
    std::ofstream(mods / ".staging") << "0 Left.zvk\n";
    std::ofstream(mods / "Left.zvk.new") << "half a package";
    start(nullptr);
    ASSERT_TRUE(wait_for(err(), "[ui] Esc or F10 opens Graphics / Controls / General\n")) << read_text(err());
    EXPECT_EQ(terminate(), 0) << read_text(err());
    for (const auto& [name, text] : players) EXPECT_EQ(read_text(mods / name), text) << name;
    EXPECT_FALSE(fs::exists(mods / "Mine.zvk"));
    EXPECT_FALSE(fs::exists(mods / "Left.zvk.new"));
    EXPECT_FALSE(fs::exists(mods / ".staging"));
    EXPECT_NE(read_text(err()).find("[mods] an install that did not finish left 1 staged file(s): deleted\n"),
              std::string::npos)
        << read_text(err());
}

// Pixels of exactly this colour in the screenshot's region, counted by ImageMagick.
long pixels_of(const fs::path& shot, const std::string& crop, const std::string& colour) {
    const std::string n = shell_output("convert " + shot.string() + " -crop " + crop + " -fill black +opaque '" + colour +
                                       "' -fill white -opaque '" + colour +
                                       "' -colorspace Gray -format '%[fx:round(mean*w*h)]' info:");
    return n.empty() ? -1 : std::stol(n);
}

// "r,g,b" in 0-255 (whether the file was stored as grey or colour).
std::string pixel_at(const fs::path& shot, int x, int y) {
    const std::string p = "p{" + std::to_string(x) + "," + std::to_string(y) + "}";
    return shell_output("convert " + shot.string() + " -colorspace sRGB -format '%[fx:round(255*" + p + ".r)],%[fx:round(255*" +
                        p + ".g)],%[fx:round(255*" + p + ".b)]' info:");
}

std::array<int, 3> rgb_at(const fs::path& shot, int x, int y) {
    std::array<int, 3> c{-1, -1, -1};
    std::sscanf(pixel_at(shot, x, y).c_str(), "%d,%d,%d", &c[0], &c[1], &c[2]);
    return c;
}

// The launcher's accent bar (72 x 3 in the theme's primary colour) under the title in the left
// column, and nothing of that colour right of the column's shade.
constexpr const char* kAccent = "srgb(196,82,36)";
bool launcher_shown(const fs::path& shot) {
    return pixels_of(shot, "100x20+40+735", kAccent) == 72 * 3 && pixels_of(shot, "960x1080+960+0", kAccent) == 0;
}

class ProgramMenus : public ProgramRun {
protected:
    // A stored ROM (as a first run leaves it), so the launcher offers "Jogar"; optionally the
    // graphics settings with developer mode on.
    void store_rom(bool developer_mode) {
        const fs::path app = folder_.path() / "xdg" / "vornak2-ondrith";
        fs::create_directories(app);
        fs::copy_file(standin::kRomPath, app / "vornak2.n64.us.1.0.z64");
        if (developer_mode) std::ofstream(app / "graphics.json") << "{\"developer_mode\": true}\n";
    }
    fs::path shoot(const char* name) {
        const fs::path shot = folder_.path() / name;
        shell_output("import -window root " + shot.string());
        // Kept for a look after the run.
        std::error_code ec;
        fs::copy_file(shot, fs::temp_directory_path() / ("vornak2-menus-" + std::string(name)),
                      fs::copy_options::overwrite_existing, ec);
        return shot;
    }
    // Polls screenshots until the check holds (or ten seconds pass).
    template <typename Check>
    bool shoot_until(const char* name, Check check) {
        for (int k = 0; k < 40; ++k) {
            if (check(shoot(name))) return true;
            std::this_thread::sleep_for(250ms);
        }
        return false;
    }
    // Waits for the launcher, then Return on the focused "Jogar" until the game runs (the first
    // key press may only switch the menus from the mouse to the keyboard).
    void start_from_launcher() {
        ASSERT_TRUE(shoot_until("launcher.png", launcher_shown)) << read_text(err());
        shell_output("xdotool search --name '^Vornak 2: Ondrith$' windowfocus --sync 2>/dev/null");
        for (int k = 0; k < 3 && read_text(err()).find("[cin:region] on") == std::string::npos; ++k) {
            shell_output("xdotool key Return");
            wait_for(err(), "[cin:region] on", 3s);
        }
        ASSERT_TRUE(wait_for(err(), "[cin:region] on")) << read_text(err());
    }
    void f1_opens_and_closes_the_inspector(bool developer_mode);
};

TEST_F(ProgramMenus, TheLauncherShowsF10OpensAndClosesTheSettingsAndReturnOnJogarStartsTheGame) {
    store_rom(false);
    start(nullptr);
    ASSERT_TRUE(shoot_until("launcher.png", launcher_shown)) << read_text(err());
    const fs::path launcher = folder_.path() / "launcher.png";
    // The art fills the window (its glass spire cyan, the glow behind it warm); the column's shade
    // darkens it left of 36%.
    const std::array<int, 3> spire = rgb_at(launcher, 1244, 860), glow = rgb_at(launcher, 1200, 600);
    EXPECT_GT(spire[2], 150);
    EXPECT_GT(spire[2], spire[0] + 40);
    EXPECT_GT(glow[0], glow[2] + 40);
    for (int c : rgb_at(launcher, 20, 860)) EXPECT_LT(c, 24);
    EXPECT_EQ(read_text(err()).find("arte do launcher nao carregada"), std::string::npos) << read_text(err());
    EXPECT_EQ(read_text(err()).find("[cin:region]"), std::string::npos);  // nothing started

    // F10 opens the settings over the launcher (its dimming layer outside the panel) and closes them.
    shell_output("xdotool search --name '^Vornak 2: Ondrith$' windowfocus --sync 2>/dev/null; xdotool key F10");
    EXPECT_TRUE(shoot_until("settings.png", [](const fs::path& shot) {
        const std::array<int, 3> dimmed = rgb_at(shot, 20, 20);
        return std::abs(dimmed[0] - 29) <= 3 && std::abs(dimmed[1] - 20) <= 3 && std::abs(dimmed[2] - 14) <= 4 &&
               pixels_of(shot, "100x20+40+735", kAccent) == 0;
    }));
    shell_output("xdotool key F10");
    EXPECT_TRUE(shoot_until("settings_closed.png", launcher_shown));

    start_from_launcher();
    // The launcher is gone: the game's frame, without the menu's colours in the left column.
    EXPECT_TRUE(shoot_until("game.png", [](const fs::path& shot) {
        return pixels_of(shot, "691x1080+0+0", kAccent) == 0 && pixel_at(shot, 20, 20) == "0,0,0";
    }));
    EXPECT_EQ(terminate(), 0) << read_text(err());
}

// 5 and 7 at the launcher: nothing to save or load yet, so each is dropped with a line, no HUD
// covers the launcher when the settings close, and the game that starts later saves nothing.
TEST_F(ProgramMenus, QuickSaveAndLoadKeysAtTheLauncherAreDroppedAndLeaveTheLauncherShown) {
    store_rom(false);
    start(nullptr);
    ASSERT_TRUE(shoot_until("launcher.png", launcher_shown)) << read_text(err());
    shell_output("xdotool search --name '^Vornak 2: Ondrith$' windowfocus --sync 2>/dev/null; xdotool key 5 key 7");
    ASSERT_TRUE(wait_for(err(), "[save] F5 ignored: no game is running\n")) << read_text(err());
    ASSERT_TRUE(wait_for(err(), "[save] F7 ignored: no game is running\n")) << read_text(err());
    shell_output("xdotool key F10");
    EXPECT_TRUE(shoot_until("settings_after_5.png", [](const fs::path& shot) {
        return pixels_of(shot, "100x20+40+735", kAccent) == 0;
    }));
    shell_output("xdotool key F10");
    EXPECT_TRUE(shoot_until("launcher_after_5.png", launcher_shown)) << read_text(err());

    start_from_launcher();
    ASSERT_TRUE(wait_for(err(), "matched \"Stand-in F3DEX2\"")) << read_text(err());
    std::this_thread::sleep_for(1500ms);  // a good number of game frames
    EXPECT_EQ(terminate(), 0) << read_text(err());
    const std::string text = read_text(err());
    for (const char* line : {"[save] F5 requested", "[save] F7 requested", "F5 gravou", "F7 carregou", "F7 falhou"})
        EXPECT_EQ(text.find(line), std::string::npos) << line << "\n" << text;
    EXPECT_FALSE(fs::exists(folder_.path() / "saves" / "quick.vksav"));
}

// Pixels of the inspector's own blue (its active title bar and widget frames, 41 74 122), which
// neither the game's frame nor the menus use.
long inspector_pixels(const fs::path& shot) {
    const std::string n = shell_output("convert " + shot.string() +
                                       " -fuzz 3% -fill white -opaque 'rgb(41,74,122)' -fill black +opaque white "
                                       "-colorspace Gray -format '%[fx:round(mean*w*h)]' info:");
    return n.empty() ? -1 : std::stol(n);
}

// F1 opens the inspector over the game and a second F1 closes it, with the graphics setting's
// developer mode on or off (the renderer's F1 turns developer mode on for itself).
void ProgramMenus::f1_opens_and_closes_the_inspector(bool developer_mode) {
    store_rom(developer_mode);
    start(nullptr);
    start_from_launcher();
    ASSERT_TRUE(wait_for(err(), "matched \"Stand-in F3DEX2\"")) << read_text(err());
    EXPECT_TRUE(shoot_until("before.png", [](const fs::path& shot) { return inspector_pixels(shot) == 0; }));
    // A key press can meet the window between focus changes: press again until the line appears.
    auto press_f1_until = [&](const char* line) {
        for (int k = 0; k < 3; ++k) {
            shell_output("xdotool search --name '^Vornak 2: Ondrith$' windowfocus --sync 2>/dev/null");
            shell_output("xdotool key F1");
            if (wait_for(err(), line, 5s)) return true;
        }
        return false;
    };
    ASSERT_TRUE(press_f1_until("[zaph] inspector open (F1)\n")) << read_text(err());
    EXPECT_TRUE(shoot_until("inspector.png", [](const fs::path& shot) { return inspector_pixels(shot) > 30; }));
    ASSERT_TRUE(press_f1_until("[zaph] inspector closed (F1)\n")) << read_text(err());
    EXPECT_TRUE(shoot_until("inspector_closed.png", [](const fs::path& shot) { return inspector_pixels(shot) == 0; }));
    EXPECT_EQ(terminate(), 0) << read_text(err());
    EXPECT_EQ(read_text(folder_.path() / "out.txt").find("Inspector is not available"), std::string::npos);
}

TEST_F(ProgramMenus, F1OpensAndClosesTheInspectorInDeveloperMode) { f1_opens_and_closes_the_inspector(true); }

TEST_F(ProgramMenus, F1OpensAndClosesTheInspectorWithDeveloperModeOff) {
    f1_opens_and_closes_the_inspector(false);
}

// How many times the text occurs in the file.
std::size_t count_in(const fs::path& file, const std::string& text) {
    const std::string all = read_text(file);
    std::size_t n = 0;
    for (std::size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size())) ++n;
    return n;
}

// F1 over and over, each press as soon as the program has acted on the last: the inspector opens
// and closes every time, the program keeps running (closing frees the inspector's Vulkan objects
// only once no frame in flight uses them), and the validation layer finds nothing.
TEST_F(ProgramMenus, F1OverAndOverOpensAndClosesTheInspectorEveryTime) {
    const fs::path app = folder_.path() / "xdg" / "vornak2-ondrith";
    fs::create_directories(app);
    std::ofstream(app / "graphics.json") << "{\"developer_mode\": true}\n";
    ::setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 1);
    start(standin::kRomPath);
    ::unsetenv("VK_INSTANCE_LAYERS");
    ASSERT_TRUE(wait_for(err(), "[cin:region] on")) << read_text(err());
    shell_output("xdotool search --name '^Vornak 2: Ondrith$' windowfocus --sync 2>/dev/null");
    constexpr int kPresses = 200;
    for (int k = 1; k <= kPresses; ++k) {
        shell_output("xdotool key F1");
        const char* line = k % 2 == 1 ? "[zaph] inspector open (F1)\n" : "[zaph] inspector closed (F1)\n";
        const std::size_t expected = std::size_t(k + 1) / 2;
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (count_in(err(), line) < expected && std::chrono::steady_clock::now() < end) {
            if (::waitpid(pid_, nullptr, WNOHANG) != 0) {
                pid_ = -1;
                FAIL() << "the program ended at press " << k << "\n" << read_text(err());
            }
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_EQ(count_in(err(), line), expected) << "press " << k << "\n" << read_text(err());
    }
    EXPECT_TRUE(shoot_until("inspector_closed_at_last.png", [](const fs::path& shot) { return inspector_pixels(shot) == 0; }));
    EXPECT_EQ(terminate(), 0) << read_text(err());
    const std::string all = read_text(err()) + read_text(folder_.path() / "out.txt");
    EXPECT_EQ(all.find("Validation Error"), std::string::npos) << all;
}

// Pixels of the HUD's inner square (the stand-in's 32x32 texture at 8,8 of 320x240, shown at
// 4.5x) that are exactly the colour.
long hud_pixels(const fs::path& shot, const std::string& colour) { return pixels_of(shot, "100x100+300+60", colour); }

constexpr const char* kPackGreen = "srgb(0,255,0)";
constexpr const char* kHudOrange = "srgb(255,132,0)";

// A texture pack mod made as an author makes one: F2 dumps the game's textures (each named by its
// hash), a picture for the HUD's hash and a database naming it, zipped by `zip` into the mods
// folder. The game then shows the picture in place of the HUD's checks; switching the mod off in
// the mod menu brings the checks back and switching it on shows the picture again.
TEST_F(ProgramMenus, ATexturePackModReplacesTheHudAndTheModMenuSwitchesItOffAndOn) {
    start(standin::kRomPath);
    ASSERT_TRUE(wait_for(err(), "[cin:region] on")) << read_text(err());
    const fs::path app = folder_.path() / "xdg" / "vornak2-ondrith";
    const fs::path dumps = app / "texture-dumps";
    for (int k = 0; k < 3 && read_text(err()).find("[zaph] texture dump started") == std::string::npos; ++k) {
        shell_output("xdotool search --name '^Vornak 2: Ondrith$' windowfocus --sync 2>/dev/null; xdotool key F2");
        wait_for(err(), "[zaph] texture dump started", 5s);
    }
    std::string hash;
    for (int k = 0; k < 100 && hash.empty(); ++k) {
        std::error_code ec;
        for (const fs::directory_entry& e : fs::directory_iterator(dumps, ec)) {
            const std::string name = e.path().filename().string();
            if (name.size() == 24 && name.compare(16, 8, ".v5.tmem") == 0) hash = name.substr(0, 16);
        }
        if (hash.empty()) std::this_thread::sleep_for(100ms);
    }
    ASSERT_EQ(hash.size(), 16u) << read_text(err());
    EXPECT_EQ(terminate(), 0) << read_text(err());

    const fs::path pack = folder_.path() / "pack";
    fs::create_directories(pack);
    shell_output("convert -size 32x32 xc:'rgb(0,255,0)' PNG32:" + (pack / "hud.png").string());
    std::ofstream(pack / "zaph.json") << "{\"configuration\": {\"configurationVersion\": 3, \"hashVersion\": 5}, "
                                         "\"textures\": [{\"path\": \"hud.png\", \"hashes\": {\"zaph\": \""
                                      << hash << "\"}, \"operation\": \"stall\"}]}\n";
    shell_output("cd " + pack.string() + " && zip -q " + (app / "mods" / "hud.qvz").string() + " zaph.json hud.png");
    ASSERT_TRUE(fs::exists(app / "mods" / "hud.qvz"));

    start(standin::kRomPath);
    ASSERT_TRUE(wait_for(err(), "[cin:region] on")) << read_text(err());
    EXPECT_TRUE(shoot_until("pack_on.png", [](const fs::path& shot) { return hud_pixels(shot, kPackGreen) == 100 * 100; }))
        << read_text(err());

    // The mod menu: Esc opens the settings, a click on the Mods tab shows the one mod selected, a
    // click on its switch toggles it, and Esc closes the settings again.
    auto switch_the_mod = [&](const char* name) {
        for (int k = 0; k < 3; ++k) {
            shell_output("xdotool search --name '^Vornak 2: Ondrith$' windowfocus --sync 2>/dev/null; xdotool key Escape");
            if (shoot_until("menu.png", [](const fs::path& shot) {
                    // The settings' warm dimming layer over the game's black.
                    const std::array<int, 3> dimmed = rgb_at(shot, 20, 20);
                    return dimmed[0] > 10 && dimmed[0] > dimmed[2] + 5;
                })) {
                break;
            }
        }
        shell_output("xdotool mousemove 508 92 click 1");
        std::this_thread::sleep_for(1s);
        shoot(name);
        shell_output("xdotool mousemove 749 851 click 1");
        std::this_thread::sleep_for(1s);
        shell_output("xdotool key Escape");
    };
    switch_the_mod("mods_tab_on.png");
    EXPECT_TRUE(shoot_until("pack_off.png", [](const fs::path& shot) {
        return hud_pixels(shot, kPackGreen) == 0 && hud_pixels(shot, kHudOrange) > 2000;
    })) << read_text(err());
    switch_the_mod("mods_tab_off.png");
    EXPECT_TRUE(shoot_until("pack_on_again.png", [](const fs::path& shot) { return hud_pixels(shot, kPackGreen) == 100 * 100; }))
        << read_text(err());
    EXPECT_EQ(terminate(), 0) << read_text(err());
}

// Pixels of the editor's check-mark colour in a 20x20 square at (x, y).
long check_mark_pixels(const fs::path& shot, int x, int y) {
    const std::string crop = "20x20+" + std::to_string(x) + "+" + std::to_string(y);
    return pixels_of(shot, crop, "srgb(66,150,250)");
}

// F1 with developer mode off opens an editor that takes the mouse and the keyboard: a click on the
// "Post Blend Noise Negative" checkbox of the Configuration tab turns the setting on (its check
// mark in the next frames) and a second click off; keys typed into "Downsample Multiplier" change
// the number it shows, and typing the old number gives the old picture back.
TEST_F(ProgramMenus, WithDeveloperModeOffTheEditorTakesClicksAndKeys) {
    store_rom(false);
    start(nullptr);
    start_from_launcher();
    ASSERT_TRUE(wait_for(err(), "matched \"Stand-in F3DEX2\"")) << read_text(err());
    for (int k = 0; k < 3 && read_text(err()).find("[zaph] inspector open (F1)\n") == std::string::npos; ++k) {
        shell_output("xdotool search --name '^Vornak 2: Ondrith$' windowfocus --sync 2>/dev/null; xdotool key F1");
        wait_for(err(), "[zaph] inspector open (F1)\n", 5s);
    }
    ASSERT_TRUE(wait_for(err(), "[zaph] inspector open (F1)\n")) << read_text(err());
    // The editor at ImGui's first place for a window: "Post Blend Noise" (checked) above
    // "Post Blend Noise Negative" (unchecked), whose box is at (90..107, 579..596). (No restart
    // line under "Graphics API": "Automatic" gives Vulkan here, the API running.)
    ASSERT_TRUE(shoot_until("editor.png", [](const fs::path& shot) {
        return check_mark_pixels(shot, 89, 555) > 20 && check_mark_pixels(shot, 89, 577) == 0;
    }));
    shell_output("xdotool mousemove 98 587 click 1");
    EXPECT_TRUE(shoot_until("checked.png", [](const fs::path& shot) { return check_mark_pixels(shot, 89, 577) > 20; }));
    shell_output("xdotool mousemove 98 587 click 1");
    EXPECT_TRUE(shoot_until("unchecked.png", [](const fs::path& shot) { return check_mark_pixels(shot, 89, 577) == 0; }));

    // The "Downsample Multiplier" field (its number at 72..300, 198..216), typed into.
    const auto field = [&](const char* name) {
        const fs::path shot = shoot(name);
        return shell_output("convert " + shot.string() + " -crop 200x18+72+198 +repage -depth 8 rgb:- | md5sum");
    };
    const std::string one = field("one.png");
    shell_output("xdotool mousemove 150 207 click 1; sleep 0.3; xdotool key ctrl+a; xdotool type 2; xdotool key Return; "
                 "xdotool mousemove 300 140 click 1");
    EXPECT_TRUE(shoot_until("two.png", [&](const fs::path&) { return field("two.png") != one; }));
    shell_output("xdotool mousemove 150 207 click 1; sleep 0.3; xdotool key ctrl+a; xdotool type 1; xdotool key Return; "
                 "xdotool mousemove 300 140 click 1");
    EXPECT_TRUE(shoot_until("one_again.png", [&](const fs::path&) { return field("one_again.png") == one; }));
    EXPECT_EQ(terminate(), 0) << read_text(err());
}

// A file dialog from the editor ("Load pack" of the Textures tab, zenity) does not hold up the
// main loop or the game: a quick-save key pressed in the game window while the dialog is on screen
// is taken and the game's next frame saves.
TEST_F(ProgramMenus, WhileAnEditorFileDialogIsOpenTheMainLoopAndTheGameGoOn) {
    if (shell_output("command -v zenity").empty()) GTEST_SKIP() << "no zenity";
    store_rom(false);
    start(nullptr);
    start_from_launcher();
    ASSERT_TRUE(wait_for(err(), "matched \"Stand-in F3DEX2\"")) << read_text(err());
    for (int k = 0; k < 3 && read_text(err()).find("[zaph] inspector open (F1)\n") == std::string::npos; ++k) {
        shell_output("xdotool search --name '^Vornak 2: Ondrith$' windowfocus --sync 2>/dev/null; xdotool key F1");
        wait_for(err(), "[zaph] inspector open (F1)\n", 5s);
    }
    ASSERT_TRUE(wait_for(err(), "[zaph] inspector open (F1)\n")) << read_text(err());
    ASSERT_TRUE(shoot_until("editor.png", [](const fs::path& shot) { return check_mark_pixels(shot, 89, 555) > 20; }));
    // The Textures tab, then its "Load pack" button at the foot of the editor.
    shell_output("xdotool mousemove 203 96 click 1");
    ASSERT_TRUE(shoot_until("textures.png", [](const fs::path& shot) { return check_mark_pixels(shot, 89, 555) == 0; }));
    const auto dialog_windows = [] { return shell_output("xdotool search --class zenity 2>/dev/null"); };
    for (int k = 0; k < 3 && dialog_windows().empty(); ++k) {
        shell_output("xdotool mousemove 102 955 click 1");
        for (int i = 0; i < 20 && dialog_windows().empty(); ++i) std::this_thread::sleep_for(250ms);
    }
    ASSERT_FALSE(dialog_windows().empty());
    shoot("dialog.png");

    shell_output("xdotool search --name '^Vornak 2: Ondrith$' windowfocus 2>/dev/null; xdotool key 5");
    EXPECT_TRUE(wait_for(err(), "[save] F5 requested\n", 10s)) << read_text(err());
    EXPECT_TRUE(wait_for(err(), "F5 gravou ", 10s)) << read_text(err());
    EXPECT_FALSE(dialog_windows().empty());  // all of it while the dialog was on screen

    // Escape cancels the dialog; the editor goes on.
    for (int k = 0; k < 3 && !dialog_windows().empty(); ++k) {
        shell_output("xdotool windowfocus $(xdotool search --class zenity | tail -1) 2>/dev/null; xdotool key Escape");
        for (int i = 0; i < 20 && !dialog_windows().empty(); ++i) std::this_thread::sleep_for(250ms);
    }
    EXPECT_TRUE(dialog_windows().empty());
    EXPECT_EQ(terminate(), 0) << read_text(err());
}

TEST_F(ProgramRun, AVirtualPadsButtonsReachTheGame) {
    setenv("XDG_DATA_HOME", (folder_.path() / "xdg").c_str(), 1);
    const auto r = platform::testing::run_in_child([] {
        ::setenv("SDL_AUDIODRIVER", "dummy", 1);
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
        SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER);
        const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15, 0);
        SDL_Joystick* pad = SDL_JoystickOpen(index);
        SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_START, 1);
        auto* record = new quelvo::testing::RendererRecord();
        static int lists = 0;
        record->on_display_list = [](const OSTask& task) {
            const std::uint32_t fill = guest::read_u32(quelvo::get_rdram(), task.data + standin::kFillColourCommand + 4);
            std::printf("fill %08X\n", fill);
            std::fflush(stdout);
            if ((fill >> 16 & 0x1000) != 0 || ++lists == 300) zovi::quit_game();
        };
        ui_link::set_program_links(ui_link::recording_links());
        ui_link::record().renderer = record;
        const RuntimeConfig config = prepare_program(standin::kRomPath);
        std::at_quick_exit([] { shell_teardown(); });
        zovi::start(config);
    });
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::size_t at = r.err.find("Controller connected: ");
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Controller connected: ", at + 1), std::string::npos);
    // START (0x1000) in the fill colour's button half.
    bool pressed = false;
    for (std::size_t p = r.out.find("fill "); p != std::string::npos; p = r.out.find("fill ", p + 1)) {
        pressed |= (std::stoul(r.out.substr(p + 5, 8), nullptr, 16) >> 16 & 0x1000) != 0;
    }
    EXPECT_TRUE(pressed) << r.out;
}

// The stand-in's lit sphere on screen, with the graphics settings of a settings file (the
// anti-aliasing and the colour targets' precision): in the 16:9 window the program opens, with
// the default "Expand" aspect ratio (the scene shows more at the sides), it is as wide as it is
// tall, and no frame draws a validation message. (The 4:3 case is the windowed host's window.)
class ProgramScene : public ProgramRun, public ::testing::WithParamInterface<std::tuple<int, int>> {
protected:
    // The window's pixels: width, height and RGB bytes.
    struct Shot {
        int width = 0, height = 0;
        std::string rgb;
    };
    Shot shoot(const std::string& window, const std::string& name) {
        const fs::path shot = folder_.path() / name;
        shell_output("import -window " + window + " " + shot.string());
        std::error_code ec;
        fs::copy_file(shot, fs::temp_directory_path() / ("vornak2-scene-" + name), fs::copy_options::overwrite_existing, ec);
        Shot s;
        std::sscanf(shell_output("identify -format '%w %h' " + shot.string()).c_str(), "%d %d", &s.width, &s.height);
        s.rgb = shell_output("convert " + shot.string() + " -depth 8 rgb:-");
        return s;
    }
    // The sphere's width over its height from the second moments of its pixels (those lit within
    // a circle about the window's centre that leaves out the HUD in the corner): a regular
    // polygon's moments are those of its circle, however it turns.
    static double roundness(const Shot& s) {
        if (s.width <= 0 || s.rgb.size() != std::size_t(s.width) * s.height * 3) return 0.0;
        const double radius = 0.47 * std::min(s.width, s.height);
        double n = 0, sx = 0, sy = 0, sxx = 0, syy = 0;
        for (int y = 0; y < s.height; ++y) {
            for (int x = 0; x < s.width; ++x) {
                const double dx = x + 0.5 - s.width / 2.0, dy = y + 0.5 - s.height / 2.0;
                if (dx * dx + dy * dy > radius * radius) continue;
                const unsigned char* p = reinterpret_cast<const unsigned char*>(&s.rgb[(std::size_t(y) * s.width + x) * 3]);
                if (std::max({p[0], p[1], p[2]}) <= 16) continue;
                n += 1, sx += dx, sy += dy, sxx += dx * dx, syy += dy * dy;
            }
        }
        if (n < 1000) return 0.0;
        const double vx = sxx / n - (sx / n) * (sx / n), vy = syy / n - (sy / n) * (sy / n);
        return std::sqrt(vx / vy);
    }
};

TEST_P(ProgramScene, TheSphereIsRoundInTheWideWindow) {
    const fs::path app = folder_.path() / "xdg" / "vornak2-ondrith";
    fs::create_directories(app);
    const auto [msaa, colour_format] = GetParam();
    std::ofstream(app / "graphics.json") << "{\"msaa_option\": " << msaa << ", \"hpfb_option\": " << colour_format
                                         << "}\n";
    ::setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 1);
    start(standin::kRomPath);
    ::unsetenv("VK_INSTANCE_LAYERS");
    ASSERT_TRUE(wait_for(err(), "[cin:region] on")) << read_text(err());
    std::string window = shell_output("xdotool search --name '^Vornak 2: Ondrith$' 2>/dev/null | head -n 1");
    window.erase(window.find_last_not_of(" \n") + 1);
    ASSERT_FALSE(window.empty());
    const std::string tag = "msaa" + std::to_string(msaa) + "-hpfb" + std::to_string(colour_format);
    // Shots until the scene is drawn (a loaded machine may take a while for the first frames).
    Shot wide;
    for (int k = 0; k < 60 && roundness(wide) == 0.0; ++k) {
        std::this_thread::sleep_for(500ms);
        wide = shoot(window, tag + ".png");
    }
    EXPECT_EQ(wide.width * 9, wide.height * 16) << wide.width << "x" << wide.height;
    // The sphere is a lit polyhedron on black: its silhouette's extents differ by up to a few per
    // cent with the frame it is caught in, and its darkest pixels count as background. A stretch
    // from a missing aspect correction is a third.
    EXPECT_NEAR(roundness(wide), 1.0, 0.04);

    EXPECT_EQ(terminate(), 0) << read_text(err());
    const std::string all = read_text(err()) + read_text(folder_.path() / "out.txt");
    EXPECT_EQ(all.find("Validation Error"), std::string::npos) << all;
}

// No anti-aliasing, then 2x and 4x ("msaa_option" 1 and 2), each with the colour precisions of
// the "High Precision Framebuffer" setting: automatic (high on this device), high and standard
// ("hpfb_option" 0, 1 and 2).
INSTANTIATE_TEST_SUITE_P(Antialiasing, ProgramScene, ::testing::Combine(::testing::Values(0, 1, 2), ::testing::Values(0, 1, 2)));

// The window the program opened 16:9, made 4:3 by the window manager's way (xdotool): the scene
// follows the new shape, with the sphere round and in the middle as before, not the old frame's
// proportions squeezed into the new one.
class ProgramSceneResize : public ProgramScene {
protected:
    // The lit pixels' mean x, as a share of the window's width from its left edge.
    static double lit_centre_x(const Shot& s) {
        if (s.width <= 0 || s.rgb.size() != std::size_t(s.width) * s.height * 3) return -1.0;
        const double radius = 0.47 * std::min(s.width, s.height);
        double n = 0, sx = 0;
        for (int y = 0; y < s.height; ++y) {
            for (int x = 0; x < s.width; ++x) {
                const double dx = x + 0.5 - s.width / 2.0, dy = y + 0.5 - s.height / 2.0;
                if (dx * dx + dy * dy > radius * radius) continue;
                const unsigned char* p = reinterpret_cast<const unsigned char*>(&s.rgb[(std::size_t(y) * s.width + x) * 3]);
                if (std::max({p[0], p[1], p[2]}) <= 16) continue;
                n += 1, sx += x + 0.5;
            }
        }
        return n < 1000 ? -1.0 : sx / n / s.width;
    }
};

TEST_F(ProgramSceneResize, TheSphereStaysRoundWhenTheWideWindowIsMadeFourByThree) {
    ::setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 1);
    start(standin::kRomPath);
    ::unsetenv("VK_INSTANCE_LAYERS");
    ASSERT_TRUE(wait_for(err(), "[cin:region] on")) << read_text(err());
    std::string window = shell_output("xdotool search --name '^Vornak 2: Ondrith$' 2>/dev/null | head -n 1");
    window.erase(window.find_last_not_of(" \n") + 1);
    ASSERT_FALSE(window.empty());
    Shot wide;
    for (int k = 0; k < 60 && roundness(wide) == 0.0; ++k) {
        std::this_thread::sleep_for(500ms);
        wide = shoot(window, "resize-wide.png");
    }
    ASSERT_EQ(wide.width * 9, wide.height * 16) << wide.width << "x" << wide.height;
    EXPECT_NEAR(roundness(wide), 1.0, 0.04);
    const double wide_centre = lit_centre_x(wide);

    for (const auto& [w, h, name] : {std::tuple{1440, 1080, "resize-1440x1080.png"}, std::tuple{1024, 768, "resize-1024x768.png"}}) {
        SCOPED_TRACE(name);
        shell_output("xdotool windowsize " + window + " " + std::to_string(w) + " " + std::to_string(h));
        // Shots until the frame has the new shape and size (or ten seconds pass): the frames in
        // flight when the window changed may still show the old one.
        Shot square;
        for (int k = 0; k < 40; ++k) {
            std::this_thread::sleep_for(250ms);
            square = shoot(window, name);
            if (square.width == w && square.height == h && std::fabs(roundness(square) - 1.0) <= 0.04) break;
        }
        ASSERT_EQ(square.width, w);
        ASSERT_EQ(square.height, h);
        EXPECT_NEAR(roundness(square), 1.0, 0.04);
        EXPECT_NEAR(lit_centre_x(square), wide_centre, 0.03);
    }

    EXPECT_EQ(terminate(), 0) << read_text(err());
    const std::string all = read_text(err()) + read_text(folder_.path() / "out.txt");
    EXPECT_EQ(all.find("Validation Error"), std::string::npos) << all;
}

}  // namespace
}  // namespace zovi::shell
