// The debug overlay: its status text, its messages, and the HUD context driven by the UI's frames
// (the UI brought up without a GPU device).
#include <gtest/gtest.h>

#include <cstring>

#include "libzovi/src/runtime/runtime_state.h"
#include "patches/cadence.h"
#include "patches/camera_snapshot.h"
#include "rhi/render_interface.h"
#include "shell/program/debug_overlay.h"
#include "shell/program/event_pump.h"
#include "shell/program/ui_link.h"
#include "zoviui/src/core/program_config.h"
#include "zoviui/src/core/ui_hooks.h"
#include "zoviui/src/core/ui_state.h"

namespace zovi::shell {
namespace {

// The state touched here is shared by the whole process, so each test starts from a cleared
// overlay and event pump with a game marked as running, and TearDown sets the status back to
// waiting.
class Overlay : public ::testing::Test {
protected:
    void SetUp() override {
        reset_debug_overlay_for_testing();
        reset_event_pump_for_testing();
        store_camera_state_snapshot(CameraStateSnapshot{});
        zovi::game_status() = zovi::kGameStartRequested;
    }
    void TearDown() override { zovi::game_status() = zovi::kGameWaiting; }
};

// Without a newline rfind gives npos, and npos + 1 wraps to 0, so the whole text comes back.
std::string last_line(const std::string& text) { return text.substr(text.rfind('\n') + 1); }

TEST_F(Overlay, TheStatusText) {
    // After a reset there is no message and the last line is the short key hint; a posted message
    // takes that place, as "ola" does below.
    EXPECT_EQ(last_line(format_hud_text()), "Esc/F10 menu   Backspace/P skip   5 save   7 load   F3 HUD");
    CameraStateSnapshot s{};
    // The snapshot holds raw 32-bit words, so a float goes in by its bits, not by conversion.
    auto put_float = [&](int word, float f) { std::memcpy(&s.words[word], &f, 4); };
    // The values are chosen to show the formatting: the colour words 0x12, 0xAB and 0x05 join as
    // 12AB05, 4000.4 loses its decimals, and the word 0xFFFFFFFD is printed as the signed number
    // -3.
    s.words[19] = 900;
    s.words[18] = 996;
    s.words[15] = 0x12;
    s.words[16] = 0xAB;
    s.words[17] = 0x05;
    put_float(20, 4000.4f);
    put_float(21, -0.25f);
    put_float(22, 1.5f);
    s.words[23] = static_cast<std::uint32_t>(-3);
    s.words[24] = 0xDEADBEEF;
    s.words[25] = 0x80123456;
    s.words[27] = static_cast<std::uint32_t>(-1);
    put_float(28, 0.75f);
    store_camera_state_snapshot(s);
    set_overlay_cinema(1);
    post_overlay_message("ola");
    // The mode is read back because an override may decide it; for the same reason the menu's
    // choice is checked below only when the override is negative.
    const std::string mode = get_cadence_mode() == 0 ? "Original" : get_cadence_mode() == 1 ? "60Hz" : "120Hz";
    EXPECT_EQ(format_hud_text(),
              "DEBUG   cinema=1   " + mode +
                  "\nfog min=900->996  rgb=12AB05  far=4000\npitch=-0.25 yaw=1.50  region=-3 vis=DEADBEEF\n"
                  "preg=80123456  sky=-1 a=0.75\nEsc ou F10  menu grafico\nF2 dump texturas\nBackspace ou P  pular "
                  "cinema\n9  confirmar menu\n5  gravar    7  carregar\nF3 esconder HUD\nola");
    // Cadence modes outside 0-2 read as 120Hz.
    set_menu_cadence_mode(5);
    if (get_cadence_override() < 0) {
        EXPECT_NE(format_hud_text().find("cinema=1   120Hz\n"), std::string::npos);
    }
}

TEST_F(Overlay, MessagesGoToStandardErrorAndEmptyOnesAreIgnored) {
    ::testing::internal::CaptureStderr();
    post_overlay_message("primeira");
    // Neither an empty nor a null message prints a line or replaces the last one.
    post_overlay_message("");
    post_overlay_message(nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[debug] primeira\n");
    EXPECT_EQ(overlay_message(), "primeira");
}

TEST_F(Overlay, QuickSaveAndLoadRequestsShowTheOverlayOnlyWhileAGameRuns) {
    struct Case {
        bool game;
        void (*request)();
        const char* line;
        bool save, load;
    } cases[] = {
        {true, request_quick_save, "[save] F5 requested\n", true, false},
        {true, request_quick_load, "[save] F7 requested\n", false, true},
        {false, request_quick_save, "[save] F5 ignored: no game is running\n", false, false},
        {false, request_quick_load, "[save] F7 ignored: no game is running\n", false, false},
    };
    // Each case starts clean, because the load case expects quick_save to be false right after the
    // save case set it. The overlay starts hidden, so finding it visible proves that the request
    // showed it.
    for (const Case& c : cases) {
        reset_event_pump_for_testing();
        set_overlay_visible(false);
        zovi::game_status() = c.game ? zovi::kGameStartRequested : zovi::kGameWaiting;
        ::testing::internal::CaptureStderr();
        c.request();
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
        EXPECT_EQ(overlay_visible(), c.game) << c.line;
        EXPECT_EQ(hotkey_state().quick_save, c.save) << c.line;
        EXPECT_EQ(hotkey_state().quick_load, c.load) << c.line;
    }
}

// The size is all that this render target supplies, as the UI runs here without a device.
class FakeFramebuffer : public tarnel::RenderFramebuffer {
public:
    std::uint32_t getWidth() const override { return 1280; }
    std::uint32_t getHeight() const override { return 720; }
};

TEST_F(Overlay, TheHudContextIsMadeOnceAndShownWhileTheOverlayIs) {
    zoviui::programconfig::set_program_name("Vornak 2: Ondrith");
    zoviui::programconfig::set_program_id("vornak2-ondrith");
    zoviui::register_primary_font("LatoLatin-Regular.ttf", "LatoLatin");
    // A message box from the UI fails the test and reports its text.
    zoviui::set_message_box_sink([](const char*, const char* text) { ADD_FAILURE() << text; });
    ::testing::internal::CaptureStderr();
    zoviui::init_hook(nullptr, nullptr);
    ::testing::internal::GetCapturedStderr();
    zoviui::set_frame_callback(hud_frame_callback);
    FakeFramebuffer fb;

    zoviui::draw_hook(nullptr, &fb);
    EXPECT_TRUE(hud_context_id() == zoviui::ContextId::null());  // hidden overlay: nothing made

    // Before a game runs, a visible overlay stays off the screen (the launcher would be hidden).
    zovi::game_status() = zovi::kGameWaiting;
    // Visibility alone is not enough: the context is made on the first frame that finds the
    // overlay visible and a game running.
    toggle_overlay();  // F3
    zoviui::draw_hook(nullptr, &fb);
    EXPECT_TRUE(hud_context_id() == zoviui::ContextId::null());
    zovi::game_status() = zovi::kGameStartRequested;
    zoviui::draw_hook(nullptr, &fb);
    const zoviui::ContextId hud = hud_context_id();
    ASSERT_FALSE(hud == zoviui::ContextId::null());
    EXPECT_TRUE(zoviui::is_context_shown(hud));
    EXPECT_FALSE(zoviui::is_context_capturing_input());
    zoviui::Element* panel = hud_panel_element();
    ASSERT_NE(panel, nullptr);
    auto panel_text = [&] {
        std::string rml = panel->base->GetInnerRML();
        return rml;
    };
    // The first text, then the status text at the first refresh.
    EXPECT_EQ(hud_panel_text_count(), 2);
    EXPECT_NE(panel_text().find("DEBUG   cinema=0"), std::string::npos) << panel_text();
    EXPECT_NE(panel_text().find("F3 esconder HUD"), std::string::npos) << panel_text();
    zoviui::draw_hook(nullptr, &fb);
    EXPECT_EQ(hud_panel_text_count(), 2);  // unchanged text: not set again
    post_overlay_message("nova");
    zoviui::draw_hook(nullptr, &fb);
    EXPECT_EQ(hud_panel_text_count(), 3);
    EXPECT_NE(panel_text().find("nova"), std::string::npos) << panel_text();

    // Hiding and showing must reuse the first context and panel, so the id and the pointer are
    // compared with those taken above.
    toggle_overlay();  // F3 again
    zoviui::draw_hook(nullptr, &fb);
    EXPECT_FALSE(zoviui::is_context_shown(hud));
    toggle_overlay();
    zoviui::draw_hook(nullptr, &fb);
    EXPECT_TRUE(zoviui::is_context_shown(hud));
    EXPECT_TRUE(hud_context_id() == hud);
    EXPECT_EQ(hud_panel_element(), panel);  // made once
    zovi::game_status() = zovi::kGameWaiting;  // back at the launcher: the HUD goes
    zoviui::draw_hook(nullptr, &fb);
    EXPECT_FALSE(zoviui::is_context_shown(hud));

    // The frame callback goes first so that it cannot run during the shutdown; the sink goes last
    // so that a message box raised by the shutdown still fails the test.
    zoviui::set_frame_callback(nullptr);
    zoviui::shutdown_hook();
    zoviui::set_message_box_sink({});
}

}  // namespace
}  // namespace zovi::shell
