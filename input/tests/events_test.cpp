/*
 * Feeds hand-built SDL events through the fixture's route() and checks where each one lands: in a
 * binding slot, in the UI queue ui_events, in a host callback, or nowhere. A capture opens with
 * start_input_scan, closes on a binding or a cancel, and leaves a finished flag that holds back
 * most later events until end_frame() clears it. Checks on that flag therefore come before
 * end_frame().
 */
#include "input/tests/sdl_fixture.h"

using namespace zoviinput;
using zoviinput::testing::SdlInput;

namespace {

class Routing : public SdlInput {
protected:
    void SetUp() override {
        SdlInput::SetUp();
        // The path is meant to name no file, so bindings start from the defaults instead of saved
        // controls; the cancellation test relies on this for Back as Toggle Menu.
        load_controls(std::filesystem::path("/nonexistent/controls.json"));
        // Captures must write to the profiles that kb() and pad_profile() look up, which are the
        // single-player ones.
        set_single_player_mode(true);
    }
    int kb() { return get_sp_keyboard_profile_index(); }
    int pad_profile() { return get_sp_controller_profile_index(); }
    // Ends the frame as the host does after its event loop.
    void end_frame() { clear_scan_finished(); }
};

}  // namespace

TEST_F(Routing, KeyboardCaptureBindsKeysAndMouseButtons) {
    start_input_scan(-1, GameInput::B, 1, device_keyboard);
    EXPECT_TRUE(is_scanning_input());
    EXPECT_EQ(get_scan_input(), GameInput::B);
    EXPECT_EQ(get_scan_device_kind(), device_keyboard);
    ::testing::internal::CaptureStderr();
    route(key_event(SDL_SCANCODE_G));
    // The log prints raw numbers: 5 is GameInput::B, type 1 is the keyboard and 10 is
    // SDL_SCANCODE_G, so renumbering the enum changes this text.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[ui] bind set profile=" + std::to_string(kb()) + " input=5 slot=1 type=1 id=10\n");
    EXPECT_EQ(get_input_binding(kb(), GameInput::B, 1), (InputBinding{1, SDL_SCANCODE_G}));
    EXPECT_FALSE(is_scanning_input());
    EXPECT_TRUE(is_scan_finished());
    // COUNT stands for "no input" once the capture is over.
    EXPECT_EQ(get_scan_input(), GameInput::COUNT);
    EXPECT_TRUE(ui_events.empty());
    end_frame();

    start_input_scan(-1, GameInput::A, 0, device_keyboard);
    SDL_Event click{};
    click.type = SDL_MOUSEBUTTONDOWN;
    click.button.button = SDL_BUTTON_RIGHT;
    route(click);
    // Mouse buttons have their own type, 2, and keep SDL's number: SDL_BUTTON_RIGHT is 3.
    EXPECT_EQ(get_input_binding(kb(), GameInput::A, 0), (InputBinding{2, 3}));

    // A keyboard capture ignores the controller.
    start_input_scan(-1, GameInput::A, 0, device_keyboard);
    route(button_event(0, SDL_CONTROLLER_BUTTON_Y));
    EXPECT_TRUE(is_scanning_input());
    // Escape closes the capture without being bound, so the slot keeps the right mouse button from
    // the step before.
    route(key_event(SDL_SCANCODE_ESCAPE));
    EXPECT_FALSE(is_scanning_input());
    EXPECT_EQ(get_input_binding(kb(), GameInput::A, 0), (InputBinding{2, 3}));
}

TEST_F(Routing, ControllerCaptureOfButtonsAndAxes) {
    int pad = attach();
    // Events carry the instance id, while attach() returns an index into pads; the two must not be
    // mixed up.
    int id = pads[static_cast<size_t>(pad)].instance_id;
    // Buttons are stored as type 3 with SDL's number. Axes are type 4 with the axis number plus
    // one, signed by direction, so axis 0 can have a sign too: RIGHTX is axis 2, and pushed
    // negative it becomes -3. The 0.4 and 0.6 rows bracket the deflection needed to bind. The
    // refused menu rows show that some controls cannot be given to certain menu inputs.
    struct Case {
        GameInput input;
        SDL_Event event;
        bool binds;
        InputBinding expected;
    } cases[] = {
        {GameInput::A, key_event(SDL_SCANCODE_G), false, {}},  // keys are ignored
        {GameInput::A, button_event(id, SDL_CONTROLLER_BUTTON_X), true, {3, 2}},
        {GameInput::A, button_event(id, SDL_CONTROLLER_BUTTON_DPAD_UP), true, {3, 11}},
        {GameInput::A, axis_event(id, SDL_CONTROLLER_AXIS_LEFTY, 13107), false, {}},  // 0.4
        {GameInput::A, axis_event(id, SDL_CONTROLLER_AXIS_LEFTY, 19661), true, {4, 2}},  // 0.6
        {GameInput::A, axis_event(id, SDL_CONTROLLER_AXIS_RIGHTX, -19661), true, {4, -3}},
        {GameInput::ACCEPT_MENU, button_event(id, SDL_CONTROLLER_BUTTON_DPAD_LEFT), false, {}},
        {GameInput::ACCEPT_MENU, axis_event(id, SDL_CONTROLLER_AXIS_LEFTX, 32767), false, {}},
        {GameInput::APPLY_MENU, axis_event(id, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767), false, {}},
        {GameInput::ACCEPT_MENU, button_event(id, SDL_CONTROLLER_BUTTON_B), true, {3, 1}},
        {GameInput::BACK_MENU, axis_event(id, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767), true, {4, 6}},
    };
    for (const Case& c : cases) {
        // Many rows share slot 0 of GameInput::A, so it is emptied first; otherwise a refused row
        // would still show the previous row's binding.
        set_input_binding(pad_profile(), c.input, 0, {});
        start_input_scan(-1, c.input, 0, device_controller);
        ui_events.clear();
        route(c.event);
        // A refused event must leave the capture open, not cancel it.
        EXPECT_EQ(!is_scanning_input(), c.binds) << static_cast<int>(c.input) << " event " << c.event.type;
        EXPECT_EQ(get_input_binding(pad_profile(), c.input, 0), c.expected) << static_cast<int>(c.input);
        bool axis = c.event.type == SDL_CONTROLLERAXISMOTION;
        // A bound axis leaves one user event for the UI; nothing else gets through a capture.
        ASSERT_EQ(ui_events.size(), (axis && c.binds) ? 1u : 0u);
        if (!ui_events.empty()) {
            EXPECT_EQ(ui_events[0].type, SDL_USEREVENT);
            // The user event carries SDL's plain axis number, without the plus one and the sign
            // used in the binding.
            EXPECT_EQ(ui_events[0].user.code, c.event.caxis.axis);
        }
        // Refused rows leave their capture open, so it is closed here before the next row starts
        // one.
        cancel_input_scan();
        end_frame();
    }
}

TEST_F(Routing, CaptureCancellation) {
    int pad = attach();
    int id = pads[static_cast<size_t>(pad)].instance_id;
    // Escape cancels a controller capture; the Toggle Menu button (Back by default) cancels too.
    for (SDL_Event event : {key_event(SDL_SCANCODE_ESCAPE), button_event(id, SDL_CONTROLLER_BUTTON_BACK)}) {
        start_input_scan(-1, GameInput::L, 1, device_controller);
        route(event);
        EXPECT_FALSE(is_scanning_input()) << event.type;
        // A cancel raises the finished flag just as a binding does.
        EXPECT_TRUE(is_scan_finished());
        EXPECT_EQ(get_input_binding(pad_profile(), GameInput::L, 1), InputBinding{});
        end_frame();
    }
    // Only the controller profile's button bindings of Toggle Menu cancel: a keyboard binding on
    // scancode 9 leaves controller button 9 an ordinary button.
    set_input_binding(kb(), GameInput::TOGGLE_MENU, 0, {1, 9});
    // Moves Toggle Menu off Back, so Guide becomes the button that cancels.
    set_input_binding(pad_profile(), GameInput::TOGGLE_MENU, 0, {3, SDL_CONTROLLER_BUTTON_GUIDE});
    start_input_scan(-1, GameInput::L, 1, device_controller);
    route(button_event(id, 9));
    EXPECT_EQ(get_input_binding(pad_profile(), GameInput::L, 1), (InputBinding{3, 9}));
    start_input_scan(-1, GameInput::L, 1, device_controller);
    route(button_event(id, SDL_CONTROLLER_BUTTON_GUIDE));
    EXPECT_FALSE(is_scanning_input());
    // Guide is button 5; had it been bound instead of cancelling, the slot would now hold {3, 5}.
    EXPECT_EQ(get_input_binding(pad_profile(), GameInput::L, 1), (InputBinding{3, 9}));
}

TEST_F(Routing, ForwardingAroundCapturesAndHotkeys) {
    route(key_event(SDL_SCANCODE_F11));
    EXPECT_EQ(fullscreen_toggles, 1);
    EXPECT_EQ(ui_events.size(), 1u);  // F11 still reaches the UI

    route(key_event(SDL_SCANCODE_RETURN, KMOD_LALT));
    EXPECT_EQ(fullscreen_toggles, 2);
    EXPECT_EQ(ui_events.size(), 1u);  // Alt+Return does not

    start_input_scan(-1, GameInput::START, 0, device_keyboard);
    // The hotkey does not hide the key from an open keyboard capture: one press both toggles
    // fullscreen and binds Return.
    route(key_event(SDL_SCANCODE_RETURN, KMOD_RALT));
    EXPECT_EQ(fullscreen_toggles, 3);
    EXPECT_EQ(get_input_binding(kb(), GameInput::START, 0), (InputBinding{1, SDL_SCANCODE_RETURN}));

    // The rest of the frame in which the capture ended reaches the UI only through button-ups.
    ui_events.clear();
    // end_frame() has not run since the capture closed, so this key press is dropped.
    route(key_event(SDL_SCANCODE_A));
    SDL_Event up{};
    up.type = SDL_CONTROLLERBUTTONUP;
    route(up);
    ASSERT_EQ(ui_events.size(), 1u);
    EXPECT_EQ(ui_events[0].type, SDL_CONTROLLERBUTTONUP);
    end_frame();
    route(key_event(SDL_SCANCODE_A));
    EXPECT_EQ(ui_events.size(), 2u);

    // Held keys repeat into the UI only while a menu is open.
    ui_events.clear();
    route(key_event(SDL_SCANCODE_A, 0, true));
    EXPECT_TRUE(ui_events.empty());
    menu_open = true;
    route(key_event(SDL_SCANCODE_A, 0, true));
    EXPECT_EQ(ui_events.size(), 1u);
}

TEST_F(Routing, MouseWheelQuitAndDrops) {
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.xrel = 3;
    motion.motion.yrel = -2;
    route(motion);
    menu_open = true;
    // Counting this second motion would double the snapshot below to 6 and -4.
    route(motion);  // not accumulated while a menu is open
    poll_input();
    float mx, my;
    get_mouse_snapshot(&mx, &my);
    EXPECT_EQ(mx, 3.0f);
    EXPECT_EQ(my, -2.0f);

    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.y = 2;
    route(wheel);
    wheel.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
    route(wheel);
    route(wheel);
    // Flipped wheel events count with the opposite sign: 2 - 2 - 2 = -2.
    EXPECT_EQ(take_mouse_wheel(), -2);
    // Two motions and three wheel events: the UI receives them whether or not they were also
    // accumulated.
    EXPECT_EQ(ui_events.size(), 5u);

    std::vector<std::filesystem::path> dropped;
    int quits = 0, prompts = 0;
    bool started = false;
    // Starts from the current links so that the ones not replaced here keep working; the edits
    // apply only once set_input_links is called.
    InputLinks links = get_input_links();
    links.drop_files = [&](const std::vector<std::filesystem::path>& files) { dropped = files; };
    links.quit_game = [&] { quits++; };
    links.open_quit_game_prompt = [&] { prompts++; };
    links.is_game_started = [&] { return started; };
    set_input_links(links);

    SDL_Event drop{};
    drop.type = SDL_DROPBEGIN;
    route(drop);
    drop.type = SDL_DROPFILE;
    // SDL hands over dropped paths in memory from its own allocator, to be released with SDL_free,
    // so a string literal would not do here.
    drop.drop.file = SDL_strdup("/tmp/mod one.zvk");
    route(drop);
    drop.drop.file = SDL_strdup("/tmp/pack.qvz");
    route(drop);
    drop.type = SDL_DROPCOMPLETE;
    drop.drop.file = nullptr;
    route(drop);
    // The callback assigns its list instead of appending, so finding both paths shows that they
    // arrived together in one call.
    EXPECT_EQ(dropped, (std::vector<std::filesystem::path>{"/tmp/mod one.zvk", "/tmp/pack.qvz"}));

    SDL_Event quit{};
    quit.type = SDL_QUIT;
    started = true;
    // With a game running, quitting only opens the prompt, and the false result tells the caller
    // to carry on.
    EXPECT_FALSE(poll_input_events(nullptr, &quit));
    EXPECT_EQ(prompts, 1);
    EXPECT_EQ(quits, 0);
    started = false;
    EXPECT_TRUE(poll_input_events(nullptr, &quit));
    EXPECT_EQ(quits, 1);
}
