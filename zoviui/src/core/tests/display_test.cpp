/*
 * Runs the UI on a real X display and is skipped where there is none. One test drives the SDL
 * system interface directly, for clipboard, cursors and clock. The other two open a UiHost, show a
 * screen in it and judge the result by pixels, using the ImageMagick command-line tools on
 * screenshots. While the host runs, it shares the engine with the test, so direct engine access is
 * made under ui_mutex.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <array>
#include <fstream>

#include "core_test_support.h"
#include "zoviui/testing/test_document.h"
#include "uiengine/core.h"
#include "uiengine/cpu_render_interface.h"
#include "zoviui/testing/script_driver.h"
#include "zoviui/testing/test_screen.h"
#include "zoviui/testing/ui_host.h"
#include "zoviui/src/core/program_config.h"
#include "zoviui/src/core/system_interface_sdl.h"
#include "zoviui/src/core/ui_render_interface.h"
#include "zoviui/src/core/ui_state.h"

namespace zoviui {
namespace {

// Returns what the command writes to standard output. Standard error is not collected unless the
// command redirects it, and a pipe that cannot be opened gives an empty string.
std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), p)) > 0) out.append(buffer, n);
    pclose(p);
    return out;
}

class Display : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping in SetUp also keeps the test body from running.
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
        programconfig::set_program_name("Vornak 2: Ondrith");
        programconfig::set_program_id("vornak2-ondrith");
        register_primary_font("LatoLatin-Regular.ttf", "LatoLatin");
    }
};

TEST_F(Display, ClipboardAndCursors) {
    // SDL chooses its video driver during initialisation, so the hint must come first.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Window* window = SDL_CreateWindow("clipboard", 0, 0, 64, 64, SDL_WINDOW_SHOWN);
    ASSERT_NE(window, nullptr);
    {
        // The block destroys the interface before the window and SDL's video subsystem go away.
        SystemInterface_SDL system;
        system.set_window(window);
        // The three escaped bytes are one UTF-8 character, so the round trip covers more than
        // ASCII.
        system.SetClipboardText("Vornak 2: Ondrith \xe2\x86\x92 clipboard");
        std::string text;
        system.GetClipboardText(text);
        EXPECT_EQ(text, "Vornak 2: Ondrith \xe2\x86\x92 clipboard");

        // Order matters, because a row with null expects the cursor of the row before it. "wait"
        // and "Pointer" both follow "pointer" and must leave it showing, the latter because names
        // are case-sensitive.
        struct Case {
            const char* name;
            const char* shows;  // null: the cursor stays as it was
        } cases[] = {
            {"", "arrow"},           {"arrow", "arrow"},   {"move", "move"},   {"pointer", "pointer"},
            {"resize", "resize"},    {"cross", "cross"},   {"text", "text"},   {"unavailable", "unavailable"},
            {"rmlui-scroll-up", "move"}, {"rmlui-scroll", "move"}, {"pointer", "pointer"}, {"wait", nullptr},
            {"Pointer", nullptr},
        };
        // Without this check two null cursors would compare equal below and hide a missing one.
        for (const char* n : {"arrow", "move", "pointer", "resize", "cross", "text", "unavailable"})
            ASSERT_NE(system.cursor(n), nullptr) << n;
        const char* last = nullptr;
        for (const Case& c : cases) {
            system.SetMouseCursor(c.name);
            const char* expected = c.shows ? c.shows : last;
            EXPECT_EQ(system.current_cursor(), system.cursor(expected)) << c.name;
            // Looks at the cursor SDL really has active, not just the one the interface remembers.
            EXPECT_EQ(SDL_GetCursor(), system.cursor(expected)) << c.name;
            last = expected;
        }
        const double t0 = system.GetElapsedTime();
        SDL_Delay(5);
        EXPECT_GT(system.GetElapsedTime(), t0);
    }
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

TEST_F(Display, HostPresentsTheTestDocument) {
    const std::string assets = ZOVIUI_TEST_ASSETS;
    std::ifstream in(assets + "/picture.png", std::ios::binary);
    const std::vector<char> png{std::istreambuf_iterator<char>(in), {}};
    // The CPU renderer below gets the same picture under the same name, so both drawings use one
    // source.
    queue_image_from_bytes("?/test/picture.png", png);

    UiHost host;
    ASSERT_TRUE(host.open({})) << host.error();
    ContextId screen = create_context();
    screen.open();
    test::build_test_document(screen.get_document(), assets);
    screen.close();
    show_context(screen);
    host.start();
    ASSERT_TRUE(host.wait_frames(6));

    const std::string dir = testing::TempDir();
    const std::string shot = dir + "ui_host_screen.png";
    // Grabs the root window and cuts out its top left 1280x720, so the host's window has to cover
    // exactly that area. The +repage drops the crop offset from the saved image.
    ASSERT_EQ(std::system(("import -window root -crop 1280x720+0+0 +repage '" + shot + "'").c_str()), 0);

    // The reference: the CPU renderer on the same document, in the same engine.
    uie::CpuRenderInterface cpu(1280, 720);
    {
        std::vector<std::uint8_t> rgba;
        int w = 0, h = 0;
        ASSERT_TRUE(decode_png_rgba(png, rgba, w, h));
        cpu.AddTextureSource("?/test/picture.png", rgba, {w, h});
        // The host is still drawing with the same engine, so the reference context is made,
        // rendered and removed under the lock.
        std::lock_guard lock(ui_mutex());
        uie::Context* reference = uie::CreateContext("reference", {1280, 720}, &cpu);
        // 720 / 1080 is about 0.667 pixels per dp, so a length of 150dp covers 100 pixels.
        reference->SetDensityIndependentPixelRatio(720 / 1080.0f);
        uie::ElementDocument* doc = reference->CreateDocument();
        test::build_test_document(doc, assets);
        doc->Show();
        cpu.Clear({0, 0, 0, 255});
        reference->Update();
        reference->Render();
        // The context was created with a pointer to the local renderer, so it goes before the
        // renderer does.
        uie::RemoveContext("reference");
    }
    host.close();
    const std::string ref = dir + "ui_host_reference.png";
    ASSERT_TRUE(cpu.SavePng(ref));
    // Counts the pixels that differ by more than 3%. ImageMagick writes the count to standard
    // error, hence the redirection.
    const std::string ae = run("compare -metric AE -fuzz 3% '" + shot + "' '" + ref + "' null: 2>&1");
    const long differing = std::strtol(ae.c_str(), nullptr, 10);
    std::printf("screenshot against the reference: %ld differing pixels of 921600; %s\n", differing, shot.c_str());
    // 921600 / 200 allows fewer than 4608 differing pixels, half a percent of the screen.
    EXPECT_LT(differing, 921600 / 200);
    // A few colours straight from the screen: black background, the blue box, the overlay.
    auto pixel = [&](int x, int y) {
        return run("convert '" + shot + "' -format '%[pixel:p{" + std::to_string(x) + "," + std::to_string(y) +
                   "}]' info:");
    };
    EXPECT_EQ(pixel(5, 5), "srgb(0,0,0)");
    EXPECT_EQ(pixel(150, 240), "srgb(29,93,226)");  // Primary
    EXPECT_EQ(pixel(1050, 500), "srgb(128,128,128)");  // WhiteA50 over black
}


// The widget screen driven by the host script: real X input through XTest, a virtual controller,
// an SDL_QUIT; every step checked, with pixel checks on the screenshots.
TEST_F(Display, ScriptDrivesTheWidgetScreen) {
    install_host_input();
    ScriptDriver::park_pointer();
    UiHost host;
    ASSERT_TRUE(host.open({})) << host.error();
    test::TestScreen screen;
    screen.build();
    show_context(screen.context());
    host.start();
    ASSERT_TRUE(host.wait_frames(3));
    const std::string dir = testing::TempDir();
    std::vector<ScriptDriver::Step> steps;
    {
        ScriptDriver driver(
            host, [&](const std::string& n) { return screen.value(n); },
            [&](const std::string& n) { return screen.element(n); }, dir);
        steps = driver.run_file(std::string(ZOVIUI_TEST_SCRIPTS) + "/host_script.txt");
    }
    // A script that was not found or ended early would leave the loop below with little or nothing
    // to check.
    ASSERT_GT(steps.size(), 30u);
    for (const ScriptDriver::Step& s : steps) EXPECT_TRUE(s.ok) << "line " << s.line << ": " << s.text << " -- " << s.message;
    uie::Vector2f knob{}, toggle{};
    {
        std::lock_guard lock(ui_mutex());
        auto* t = static_cast<Toggle*>(screen.element("toggle"));
        const uie::Vector2f o = t->base->GetAbsoluteOffset(uie::BoxArea::Border);
        const uie::Vector2f s = t->base->GetBox().GetSize(uie::BoxArea::Border);
        toggle = {o.x + s.x / 2, o.y + s.y / 2};
        const uie::Vector2f ko = t->get_knob()->base->GetAbsoluteOffset(uie::BoxArea::Border);
        const uie::Vector2f ks = t->get_knob()->base->GetBox().GetSize(uie::BoxArea::Border);
        // The knob's own centre gives x, where it rests at the end of the script; y is the
        // toggle's centre.
        knob = {ko.x + ks.x / 2, toggle.y};
    }
    host.close();
    auto pixel = [&](const std::string& shot, float x, float y) {
        return run("convert '" + dir + shot + ".png' -format '%[pixel:p{" + std::to_string(int(x)) + "," +
                   std::to_string(int(y)) + "}]' info:");
    };
    // Reads text such as srgb(29,93,226). Any other form, srgba(...) included, leaves zeros.
    auto rgb = [](const std::string& s) {
        int r = 0, g = 0, b = 0;
        std::sscanf(s.c_str(), "srgb(%d,%d,%d)", &r, &g, &b);
        return std::array<int, 3>{r, g, b};
    };
    // The checked toggle's knob is Primary at the toggle's opacity 0.9 over the page.
    const auto on = rgb(pixel("03_toggle_on", knob.x, knob.y));
    const Color* primary = theme::get_theme_color(theme::color::Primary);
    // With a Primary blue of 226, 226 * 0.9 is 203.4, so values from 192 to 215 pass.
    EXPECT_NEAR(on[2], primary->b * 0.9, 12) << pixel("03_toggle_on", knob.x, knob.y);
    // Blue far above red rules out a grey or white knob of similar brightness.
    EXPECT_GT(on[2], on[0] + 100);
    // Before the click the knob sat at the left: the same place is the dark track inside.
    const auto off = rgb(pixel("02_pressed_third", knob.x, knob.y));
    EXPECT_LT(off[2], 60);
    // The quit prompt dims the page around its box; afterwards the page is as before.
    const auto page = rgb(pixel("05_pad", 1200, 650));
    const auto dimmed = rgb(pixel("06_quit_prompt", 1200, 650));
    const auto after = rgb(pixel("07_after_prompt", 1200, 650));
    EXPECT_NE(page, dimmed);
    // Must match exactly: the prompt may leave no trace of its dimming.
    EXPECT_EQ(page, after);
    // The box in the middle of the screen.
    const auto box = rgb(pixel("06_quit_prompt", 640, 300));
    EXPECT_NE(box, dimmed);
}

}  // namespace
}  // namespace zoviui
