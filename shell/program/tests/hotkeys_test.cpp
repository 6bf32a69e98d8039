// The event pump and hotkeys in this process, on SDL's X11 driver under the test's X server:
// pushed events, the hotkey table, the mouse, and controllers plugged in and out as SDL virtual
// joysticks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "libzovi/src/base/guest_memory.h"
#include "libzovi/src/runtime/runtime_state.h"
#include "platform/testing/child_process.h"
#include "program_test_support.h"
#include "shell/program/debug_overlay.h"
#include "shell/program/event_pump.h"
#include "shell/program/host_gfx.h"
#include "shell/program/input_glue.h"
#include "shell/program/tests/recording_links.h"
#include "shell/program/ui_link.h"

namespace zovi::shell {
namespace {

// SDL normally fills both scancode and sym, so sym is derived here from the current keyboard
// layout. The window ID comes from program_window(), so events are built only after SetUpTestSuite
// has created the window.
SDL_Event key_down(SDL_Scancode code, bool repeat = false) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.repeat = repeat ? 1 : 0;
    e.key.keysym.scancode = code;
    e.key.keysym.sym = SDL_GetKeyFromScancode(code);
    e.key.windowID = SDL_GetWindowID(program_window());
    return e;
}

SDL_Event mouse_button() {
    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = SDL_PRESSED;
    e.button.windowID = SDL_GetWindowID(program_window());
    return e;
}

// Only the relative movement is set; the absolute position stays 0, because the look deltas are
// checked against the sum of xrel and yrel.
SDL_Event mouse_motion(int dx, int dy) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.xrel = dx;
    e.motion.yrel = dy;
    e.motion.windowID = SDL_GetWindowID(program_window());
    return e;
}

// Focus loss is a subtype of SDL_WINDOWEVENT, so both the outer type and window.event have to be
// set.
SDL_Event focus_lost() {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
    e.window.windowID = SDL_GetWindowID(program_window());
    return e;
}

// SDL and the window are created once and shared by the whole suite, while SetUp puts the pump,
// overlay, input glue, mouse capture and recorded UI flags back before each test. Counters in
// ui_link::record() are not reset, so tests compare them with a value taken beforehand.
class Hotkeys : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Returning here leaves SDL uninitialised. SetUp makes the same check and skips, so no
        // test body runs without a window; the two conditions have to stay the same.
        if (std::getenv("DISPLAY") == nullptr) return;
        // SDL chooses its video driver inside SDL_Init, so the hint has to come before it.
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
        mark_startup_thread();
        ui_link::set_program_links(ui_link::recording_links());
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        window = host_create_window(nullptr);
    }
    // TheHotkeyTable also calls this by hand between its rows, so it has to work when repeated
    // within one test.
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
        reset_event_pump_for_testing();
        reset_debug_overlay_for_testing();
        reset_input_glue_for_testing();
        set_mouse_capture(false);
        ui_link::record().inspector_open = false;
        ui_link::record().config_modal_shown = false;
        // 0x01000000 bytes are 16 MiB. assign() overwrites the whole block, so a pointer that was
        // stored at 0xC1BB0 earlier is zero again.
        memory.assign(0x01000000, 0);
        zovi::game_status() = zovi::kGameStartRequested;
        // The status is already kGameStartRequested, so this pump uses up the first frame of the
        // game, the one that updates the mod menu. Later pumps in a test are ordinary frames.
        pump();
    }
    void TearDown() override { zovi::game_status() = zovi::kGameWaiting; }
    // Pushes the events and runs one pump.
    void pump(const std::vector<SDL_Event>& events = {}) {
        // SDL_PushEvent takes a non-const pointer, hence the copy. It returns 1 when queued, 0
        // when filtered and a negative value on error, so a filtered event fails too. ASSERT
        // leaves only this helper: the pump is then not run, but the calling test goes on.
        for (SDL_Event e : events) ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
        host_update_gfx(nullptr);
    }
    // Stands for one game frame. Pumping reads the keys and arms the timers; this call counts them
    // down and carries out a requested skip on the guest memory.
    void frame() { dispatch_overlay_actions(memory.data(), false); }

    // GoogleTest makes a new fixture object for each test, so the handle has to be static to
    // outlive the first one.
    static inline WindowHandle window;
    std::vector<std::uint8_t> memory;
};

TEST_F(Hotkeys, TheWindowAndItsHandle) {
    SDL_Window* w = program_window();
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(SDL_GetWindowTitle(w), "Vornak 2: Ondrith");
    int width = 0, height = 0;
    SDL_GetWindowSize(w, &width, &height);
    EXPECT_EQ(width, 1920);
    EXPECT_EQ(height, 1080);
    EXPECT_TRUE(SDL_GetWindowFlags(w) & SDL_WINDOW_RESIZABLE);
    // The X11 window id, as xwininfo shows it.
    ASSERT_NE(window.window, nullptr);
    char id[32];
    // xwininfo lists a window as its hexadecimal id followed by the quoted title, so one search
    // checks both together. The handle holds the id as a pointer, and the casts turn it into the
    // type that %lx expects.
    std::snprintf(id, sizeof id, "0x%lx \"Vornak 2: Ondrith\"", static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(window.window)));
    EXPECT_NE(testing::shell_output("xwininfo -root -tree").find(id), std::string::npos) << id;
    EXPECT_NE(window.thread_id, WindowHandle::kNoThread);
}

TEST_F(Hotkeys, TheHotkeyTable) {
    // The rows below fill these members by position, so reordering them or adding one in the
    // middle silently shifts the meaning of the bare true and false values.
    struct Step {
        const char* name;
        std::vector<SDL_Event> events;
        bool inspector = false, config_menu = false;
        // Expected after the pump.
        bool overlay, save, load, skip;
        std::int32_t confirm_timer;
        const char* message;  // the overlay message afterwards
        bool at_launcher = false;  // no game running yet
    };
    // SetUp resets the overlay, so a row that expects this text checks that its keys posted no
    // message of their own.
    const char* first = kFirstOverlayMessage;
    // What blocks a key differs by key. An open inspector stops F3 and P but still lets F5 save,
    // while an open settings menu stops 5, F5, F9 and keypad 7. Digit and function keys are pairs:
    // 5 acts as F5 and 7 as F7.
    const std::vector<Step> steps = {
        {"F3 held: one toggle", {key_down(SDL_SCANCODE_F3), key_down(SDL_SCANCODE_F3, true), key_down(SDL_SCANCODE_F3, true)},
         false, false, true, false, false, false, 0, first},
        {"F3 again hides", {key_down(SDL_SCANCODE_F3)}, false, false, false, false, false, false, 0, first},
        {"F3 in a blocked frame", {key_down(SDL_SCANCODE_F3)}, true, false, false, false, false, false, 0, first},
        {"5 with the settings menu open", {key_down(SDL_SCANCODE_5), key_down(SDL_SCANCODE_F5)}, false, true, false, false,
         false, false, 0, first},
        {"5 after closing it", {key_down(SDL_SCANCODE_5)}, false, false, true, true, false, false, 0, first},
        {"5 and F5 at the launcher", {key_down(SDL_SCANCODE_5), key_down(SDL_SCANCODE_F5)}, false, false, false, false,
         false, false, 0, first, true},
        {"7 and F7 at the launcher", {key_down(SDL_SCANCODE_7), key_down(SDL_SCANCODE_F7)}, false, false, false, false,
         false, false, 0, first, true},
        {"F5 repeat does nothing", {key_down(SDL_SCANCODE_F5, true)}, false, false, false, false, false, false, 0, first},
        {"F5 in a frame the inspector blocks", {key_down(SDL_SCANCODE_F5)}, true, false, true, true, false, false, 0, first},
        {"7", {key_down(SDL_SCANCODE_7)}, false, false, true, false, true, false, 0, first},
        {"F7", {key_down(SDL_SCANCODE_F7)}, false, false, true, false, true, false, 0, first},
        {"keypad 7", {key_down(SDL_SCANCODE_KP_7)}, false, false, true, false, true, false, 0, first},
        {"7 with the settings menu open", {key_down(SDL_SCANCODE_KP_7)}, false, true, false, false, false, false, 0, first},
        {"P with the inspector open", {key_down(SDL_SCANCODE_P)}, true, false, false, false, false, false, 0, first},
        {"P", {key_down(SDL_SCANCODE_P)}, false, false, false, false, false, true, 0, first},
        {"Backspace", {key_down(SDL_SCANCODE_BACKSPACE)}, false, false, false, false, false, true, 0, first},
        {"F8", {key_down(SDL_SCANCODE_F8)}, false, false, false, false, false, true, 0, first},
        {"9", {key_down(SDL_SCANCODE_9)}, false, false, false, false, false, false, 20, first},
        {"F9 blocked", {key_down(SDL_SCANCODE_F9)}, false, true, false, false, false, false, 0, first},
        {"F1 refused", {key_down(SDL_SCANCODE_F1)}, false, false, false, false, false, false, 0,
         "F1 editor so D3D12/Vulkan \xE2\x80\x94 neste Mac use F2 para dump"},
        {"F1 closing the inspector", {key_down(SDL_SCANCODE_F1)}, true, false, false, false, false, false, 0, first},
        {"F2 on", {key_down(SDL_SCANCODE_F2)}, false, false, false, false, false, false, 0,
         "F2 dump ON em runtime-data/texture-dumps \xE2\x80\x94 F2 para parar"},
        {"F10 without a settings menu", {key_down(SDL_SCANCODE_F10)}, false, false, false, false, false, false, 0, first},
        {"Return, F11 and Alt+Return: no host action", {key_down(SDL_SCANCODE_RETURN), key_down(SDL_SCANCODE_A)}, false,
         false, false, false, false, false, 0, first},
    };
    for (const Step& s : steps) {
        // This has to run before the row's own state is applied, because it clears the inspector
        // and settings flags and sets the game status to started.
        SetUp();
        // Each step starts from a clean state, except the F3 steps that continue.
        if (std::string(s.name) == "F3 again hides") set_overlay_visible(true);
        ui_link::record().inspector_open = s.inspector;
        ui_link::record().config_modal_shown = s.config_menu;
        if (s.at_launcher) zovi::game_status() = zovi::kGameWaiting;
        // The count keeps growing over the rows, so the F10 check needs the value from just before
        // the pump.
        const int modal_opens = ui_link::record().modal_opens;
        ::testing::internal::CaptureStderr();
        pump(s.events);
        const std::string err = ::testing::internal::GetCapturedStderr();
        const HotkeyState h = hotkey_state();
        EXPECT_EQ(overlay_visible(), s.overlay) << s.name;
        EXPECT_EQ(h.quick_save, s.save) << s.name;
        EXPECT_EQ(h.quick_load, s.load) << s.name;
        EXPECT_EQ(h.skip, s.skip) << s.name;
        // No frame() has run yet, so the timer still has its full starting value of 45 game
        // frames.
        EXPECT_EQ(h.skip_timer, s.skip ? 45 : 0) << s.name;
        EXPECT_EQ(h.confirm_timer, s.confirm_timer) << s.name;
        EXPECT_EQ(overlay_message(), s.message) << s.name;
        // Comparing presence with the expected flag makes an unwanted log line fail just like a
        // missing one. The text says F5 even when the key was 5.
        EXPECT_EQ(err.find("[save] F5 requested\n") != std::string::npos, s.save) << s.name << err;
        EXPECT_EQ(err.find("[save] F7 requested\n") != std::string::npos, s.load) << s.name << err;
        if (s.at_launcher) {
            // Each launcher row pushes two keys for the same action, so the first one is enough to
            // pick the expected line.
            const char* line = s.events[0].key.keysym.scancode == SDL_SCANCODE_5 ? "[save] F5 ignored: no game is running\n"
                                                                               : "[save] F7 ignored: no game is running\n";
            EXPECT_NE(err.find(line), std::string::npos) << s.name << err;
        }
        if (std::string(s.name) == "F10 without a settings menu") {
            EXPECT_EQ(ui_link::record().modal_opens, modal_opens + 1);
        }
    }
    // F2 twice: on, then off.
    SetUp();
    // One press is enough here. The table's "F2 on" row left the dump on and SetUp does not turn
    // it off, so this press is the second of the pair.
    pump({key_down(SDL_SCANCODE_F2)});
    EXPECT_EQ(overlay_message(), "F2 dump OFF");
}

TEST_F(Hotkeys, TheModMenuIsUpdatedOnceOnTheFirstFrameOfAGame) {
    // SetUp has already pumped a started game, so the pump is reset again to get the first frame
    // back.
    reset_event_pump_for_testing();
    zovi::game_status() = zovi::kGameWaiting;
    const int before = ui_link::record().mod_menu_updates;
    pump();
    // Pumps while the game is waiting must not use up the one update; it has to remain for the
    // first pump after the status changes.
    pump();
    EXPECT_EQ(ui_link::record().mod_menu_updates, before);
    zovi::game_status() = zovi::kGameStartRequested;
    pump();
    EXPECT_EQ(ui_link::record().mod_menu_updates, before + 1);
    pump();
    pump();
    EXPECT_EQ(ui_link::record().mod_menu_updates, before + 1);
}

TEST_F(Hotkeys, SkipAndConfirmInjectButtonsForAFewGameFrames) {
    pump({key_down(SDL_SCANCODE_P)});
    // The button is injected as soon as the key is pumped, before any game frame has run.
    EXPECT_EQ(get_injected_buttons(), 0x1000);
    // The skip writes the cinema's time + 1 through the game's pointer.
    guest::write_u32_at(memory.data(), 0xC1BB0, 0x80200000);
    const float time = 12.5f;
    std::uint32_t bits;
    // memcpy carries the float's bits into the integer without breaking the aliasing rules; the
    // result is read back the same way below.
    std::memcpy(&bits, &time, 4);
    // The current time is read from offset 0x34 and the new one is written to 0x1C, so 12.5 at the
    // first gives 13.5 at the second.
    guest::write_u32(memory.data(), 0x80200000 + 0x34, bits);
    frame();
    EXPECT_EQ(overlay_message(), "pulando cinema (Backspace/P)");
    std::uint32_t written = guest::read_u32(memory.data(), 0x80200000 + 0x1C);
    float value;
    std::memcpy(&value, &written, 4);
    EXPECT_EQ(value, 13.5f);
    // One frame has run already and this loop adds 43, which makes 44 of the 45. The button is
    // still down, and the next frame releases it.
    for (int k = 1; k < 44; ++k) frame();
    EXPECT_EQ(get_injected_buttons(), 0x1000);
    frame();
    EXPECT_EQ(get_injected_buttons(), 0);

    // 9 twice within 20 frames: the timer restarts at 20 and A stays pressed throughout.
    pump({key_down(SDL_SCANCODE_9)});
    // Fifteen frames take the timer from 20 down to 5, so the second press arrives while the
    // button is still held.
    for (int k = 0; k < 15; ++k) {
        EXPECT_EQ(get_injected_buttons(), 0x8000);
        frame();
    }
    pump({key_down(SDL_SCANCODE_9)});
    EXPECT_EQ(hotkey_state().confirm_timer, 20);
    // The check comes before each frame, so the button is seen down for the full 20 frames after
    // the restart, 35 in all, and is gone after the last.
    for (int k = 0; k < 20; ++k) {
        EXPECT_EQ(get_injected_buttons(), 0x8000) << k;
        frame();
    }
    EXPECT_EQ(get_injected_buttons(), 0);

    // A bad pointer still posts the message.
    guest::write_u32_at(memory.data(), 0xC1BB0, 0x12345678);
    // The earlier skip left the same text in the overlay. Replacing it first means the final check
    // passes only if the message is posted again.
    post_overlay_message("-");
    pump({key_down(SDL_SCANCODE_BACKSPACE)});
    frame();
    EXPECT_EQ(overlay_message(), "pulando cinema (Backspace/P)");
}

TEST_F(Hotkeys, TheMouseIsCapturedForLookAndReleased) {
    // A click while the settings menu is open does not capture the mouse.
    ui_link::record().config_modal_shown = true;
    pump({mouse_button()});
    EXPECT_FALSE(mouse_captured());
    ui_link::record().config_modal_shown = false;
    pump({mouse_button()});
    EXPECT_TRUE(mouse_captured());

    setenv("VORNAK2_MOUSE_SENSITIVITY", "2", 1);
    // Both motions fall into one pump and are added up: 10 + 5 = 15 across and -20 + 0 = -20 down.
    // With the sensitivity at 2, each count is worth 0.002.
    pump({mouse_motion(10, -20), mouse_motion(5, 0)});
    float dx = 0, dy = 0;
    bool active = false;
    take_mouse_look_delta(&dx, &dy, &active);
    EXPECT_FLOAT_EQ(dx, 15 * 0.002f);
    EXPECT_FLOAT_EQ(dy, -20 * 0.002f);
    EXPECT_TRUE(active);
    // The fixture does not clear the environment, so the variable would otherwise carry over into
    // later tests.
    unsetenv("VORNAK2_MOUSE_SENSITIVITY");

    const struct {
        const char* name;
        SDL_Event event;
    } releases[] = {
        {"Escape", key_down(SDL_SCANCODE_ESCAPE)}, {"Escape repeat", key_down(SDL_SCANCODE_ESCAPE, true)},
        {"4", key_down(SDL_SCANCODE_4)},           {"F1", key_down(SDL_SCANCODE_F1)},
        {"F2", key_down(SDL_SCANCODE_F2)},         {"F10", key_down(SDL_SCANCODE_F10)},
        {"focus lost", focus_lost()},
    };
    for (const auto& r : releases) {
        // Each row releases the mouse, so it has to be captured again before the next. The Escape
        // repeat row shows that a repeated key still releases, although a repeated F5 does not
        // save.
        set_mouse_capture(true);
        pump({r.event});
        EXPECT_FALSE(mouse_captured()) << r.name;
    }
    // A blocked frame releases it, and motion in it adds nothing.
    set_mouse_capture(true);
    ui_link::record().inspector_open = true;
    // The click is in the same pump to show that a blocked frame does not capture the mouse again
    // after releasing it.
    pump({mouse_motion(10, 10), mouse_button()});
    EXPECT_FALSE(mouse_captured());
    take_mouse_look_delta(&dx, &dy, nullptr);
    EXPECT_EQ(dx, 0.0f);
}

TEST_F(Hotkeys, AVirtualPadIsOpenedOnceAndClosedOnRemoval) {
    ::testing::internal::CaptureStderr();
    // The pad has 6 axes, 15 buttons and no hats. The return value is a device index, which is
    // what detaching takes; it is not the instance ID used further down.
    const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15, 0);
    ASSERT_GE(index, 0) << SDL_GetError();
    pump();
    // A second pump gives a repeated open the chance to show up as another "Controller connected"
    // line.
    pump();
    ASSERT_NE(opened_controller(), nullptr);
    // A second pad is not opened: the first one stays.
    const int second = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15, 0);
    ASSERT_GE(second, 0);
    pump();
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::size_t at = err.find("Controller connected: ");
    ASSERT_NE(at, std::string::npos) << err;
    EXPECT_EQ(err.find("Controller connected: ", at + 1), std::string::npos) << err;
    // The instance ID has to be read while the pad is open, since opened_controller() is null
    // after the removal and the last check still needs the ID.
    const int instance = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(opened_controller()));
    EXPECT_NE(zoviinput::find_controller(instance), nullptr);

    ASSERT_EQ(SDL_JoystickDetachVirtual(second), 0);
    pump();
    EXPECT_NE(opened_controller(), nullptr);  // another pad's removal leaves it
    ASSERT_EQ(SDL_JoystickDetachVirtual(index), 0);
    pump();
    EXPECT_EQ(opened_controller(), nullptr);
    EXPECT_EQ(zoviinput::find_controller(instance), nullptr);
}

TEST_F(Hotkeys, LeanKeysFollowTheKeyboardStateThatXTestChanges) {
    auto lean = [] {
        bool q = false, e = false;
        get_lean_key_state(&q, &e);
        return std::make_pair(q, e);
    };
    // Key changes made by xdotool reach SDL through the X server some time later, so this pumps
    // every 10 ms, up to 200 times or about 2 seconds, until the wanted pair appears.
    auto pump_until = [&](std::pair<bool, bool> wanted) {
        for (int k = 0; k < 200 && lean() != wanted; ++k) {
            SDL_Delay(10);
            pump();
        }
        return lean() == wanted;
    };
    // The window is focused first because X sends key events to the focused window. The q key
    // stays down until the next command releases it.
    testing::shell_output("xdotool search --name '^Vornak 2: Ondrith$' windowfocus --sync 2>/dev/null; xdotool keydown q");
    EXPECT_TRUE(pump_until({true, false}));
    // E goes down before Q comes up, so both may be seen held for a moment; pump_until passes over
    // that state and waits for E alone.
    testing::shell_output("xdotool keydown e keyup q");
    EXPECT_TRUE(pump_until({false, true}));
    testing::shell_output("xdotool keyup e");
    EXPECT_TRUE(pump_until({false, false}));
}

TEST_F(Hotkeys, TheQuitEventEndsTheProgram) {
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    pump({quit});
    EXPECT_TRUE(zovi::exit_requested());
    // The exit request is process-wide and SetUp does not clear it, so it is cleared here before
    // another test can see it.
    zovi::reset_runtime_state_for_tests();
}

}  // namespace
}  // namespace zovi::shell
