/*
 * Drives the controller code through the pads of the SdlInput fixture: a test attaches pads, moves
 * their buttons and sticks, and checks what the public input functions report. Covered are
 * connecting and removing, shared identity, player assignment, bindings, the dead zone,
 * suppression and gyro timing. Tests that read default bindings call load_controls on a missing
 * path first, because that creates the single-player profiles. Those that want input from any pad
 * switch single-player mode on.
 */
#include <cmath>

#include "input/tests/sdl_fixture.h"

using namespace zoviinput;
using zoviinput::testing::SdlInput;

namespace {

class Controllers : public SdlInput {};

// Turns a fraction into a raw stick value: 0.25 becomes 8192. Full right would be 32768, which
// int16_t cannot hold, so it is clamped to 32767; full left reaches -32768.
int16_t raw(float fraction) { return static_cast<int16_t>(std::lround(std::clamp(fraction * 32768.0f, -32768.0f, 32767.0f))); }

}  // namespace

TEST_F(Controllers, HotPlugPrintsItsLinesAndTracksTheController) {
    ::testing::internal::CaptureStdout();
    int pad = attach();
    std::string added = ::testing::internal::GetCapturedStdout();
    // SDL chooses the instance id, so the expected text is built from the pad's own; the removal
    // line names this id, not the device index.
    int id = pads[0].instance_id;
    EXPECT_EQ(added, "Controller added: 0\n  Instance ID: " + std::to_string(id) + "\n  Path: \n");
    ASSERT_NE(controller_of(pad), nullptr);
    EXPECT_EQ(get_connected_controllers().size(), 1u);

    ::testing::internal::CaptureStdout();
    detach(pad);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Controller removed: " + std::to_string(id) + "\n");
    EXPECT_EQ(find_controller(id), nullptr);
    EXPECT_TRUE(get_connected_controllers().empty());
}

TEST_F(Controllers, FailedOpenRegistersNothing) {
    ::testing::internal::CaptureStdout();
    // No pad has index 57, so opening fails. The first line is printed before the attempt, and the
    // id and path lines never follow.
    handle_controller_added(57);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Controller added: 57\n");
    EXPECT_TRUE(get_controller_records().empty());
    poll_input();
    EXPECT_TRUE(get_connected_controllers().empty());
}

TEST_F(Controllers, IdenticalPadsShareOneIdentity) {
    for (bool single_player : {false, true}) {
        // Each mode starts from nothing, so the links and default profiles must be set up again.
        reset_input_state_for_testing();
        install_links();
        load_controls(std::filesystem::path("/nonexistent/controls.json"));
        set_single_player_mode(single_player);
        int a = attach(0x0a0b, 0x0c0d);
        int b = attach(0x0a0b, 0x0c0d);
        ControllerGUID ga = make_controller_guid(controller_of(a));
        ControllerGUID gb = make_controller_guid(controller_of(b));
        EXPECT_EQ(ga.key, gb.key);
        EXPECT_NE(ga.key, 0u);
        EXPECT_EQ(ga.vendor, 0x0a0b);
        EXPECT_EQ(ga.product, 0x0c0d);
        EXPECT_EQ(ga.key, controller_guid_key(ga.vendor, ga.product, ga.version, ga.crc16));
        if (single_player) {
            EXPECT_TRUE(get_controller_records().empty());  // pending until single-player mode ends
            // Leaving single-player mode is what creates the record, so both modes meet the same
            // checks below.
            set_single_player_mode(false);
        }
        // Two equal pads give one record because records are told apart by the guid key, which is
        // the same for both.
        ASSERT_EQ(get_controller_records().size(), 1u) << single_player;
        int profile = get_controller_profile_index(controller_of(a));
        EXPECT_EQ(profile, get_controller_profile_index(controller_of(b)));
        EXPECT_EQ(get_profile_key(profile), make_controller_identity(ga));
        EXPECT_EQ(get_profile_name(profile), "Controller");
        EXPECT_EQ(get_input_binding(profile, GameInput::A, 0), (InputBinding{3, 0}));

        detach(a);
        set_single_player_mode(true);
        // The twin has been removed, yet this pad must still deliver input: sharing an identity
        // must not mean sharing a connection.
        set_button(b, SDL_CONTROLLER_BUTTON_A, true);
        EXPECT_TRUE(get_controller_button(0, SDL_CONTROLLER_BUTTON_A));
        detach(b);
        pads.clear();
    }
    EXPECT_EQ(make_controller_guid(nullptr).key, 0u);
    EXPECT_EQ(get_controller_profile_index(nullptr), -1);
}

TEST_F(Controllers, IdentityString) {
    // The key field is 0 on purpose: the identity string is built from the serial and the four
    // numbers alone.
    ControllerGUID guid{0, "abc", 1, 2, 3, 0};
    EXPECT_EQ(make_controller_identity(guid), "SERIAL_abc_VID_1_PID_2_VERSION_3_CRC16_0");
}

TEST_F(Controllers, SinglePlayerAssignmentByButtonPress) {
    load_controls(std::filesystem::path("/nonexistent/controls.json"));
    // Different vendor and product numbers give the pads separate profiles, so the check after the
    // commit can tell which pad was chosen.
    int a = attach(1, 1);
    int b = attach(2, 2);
    int profile_b = get_controller_profile_index(controller_of(b));
    ASSERT_GE(profile_b, 0);

    start_player_assignment();
    set_button(b, SDL_CONTROLLER_BUTTON_X, true);  // routed as a button press
    set_button(b, SDL_CONTROLLER_BUTTON_X, false);
    EXPECT_EQ(get_player_device_kind(0, true), device_controller);
    EXPECT_EQ(get_player_entry(0, true).controller, controller_of(b));
    set_button(b, SDL_CONTROLLER_BUTTON_Y, true);  // the same pad again: no second player
    EXPECT_FALSE(is_player_assigned(1, true));
    commit_player_assignment();

    EXPECT_EQ(get_player_profile_index(0, device_controller), profile_b);
    set_button(a, SDL_CONTROLLER_BUTTON_START, true);
    EXPECT_FALSE(get_controller_button(0, SDL_CONTROLLER_BUTTON_START));  // only player 0's own pad counts
    set_button(b, SDL_CONTROLLER_BUTTON_START, true);
    EXPECT_TRUE(get_controller_button(0, SDL_CONTROLLER_BUTTON_START));
    EXPECT_FALSE(get_controller_button(1, SDL_CONTROLLER_BUTTON_START));  // player 1 has no pad

    // A scan for player 0 listens to that player's committed pad only.
    start_input_scan(0, GameInput::A, 0, device_controller);
    EXPECT_TRUE(is_scan_controller(pads[b].instance_id));
    EXPECT_FALSE(is_scan_controller(pads[a].instance_id));
    cancel_input_scan();
}

// An axis id of 1 or -1 reads the left stick's horizontal axis to the right or left. The result is
// the deflection in the asked direction, never negative.
TEST_F(Controllers, StrongestDeflectionWinsAndAnyButtonCounts) {
    set_single_player_mode(true);
    int a = attach();
    int b = attach();
    EXPECT_EQ(get_controller_axis_value(0, 1, false), 0.0f);
    set_axis(a, SDL_CONTROLLER_AXIS_LEFTX, raw(0.25f));
    set_axis(b, SDL_CONTROLLER_AXIS_LEFTX, raw(0.75f));
    // The larger value counts, not the sum, which would be 1.0 here.
    EXPECT_FLOAT_EQ(get_controller_axis_value(0, 1, false), 0.75f);
    EXPECT_EQ(get_controller_axis_value(0, -1, false), 0.0f);
    set_axis(a, SDL_CONTROLLER_AXIS_LEFTX, raw(-0.5f));
    // Each direction is judged separately: one pad pushed left does not cancel the other pushed
    // right.
    EXPECT_FLOAT_EQ(get_controller_axis_value(0, -1, false), 0.5f);
    EXPECT_FLOAT_EQ(get_controller_axis_value(0, 1, false), 0.75f);
    // Zero has no sign and names no axis, and SDL has six axes, so 7 and -7 are out of range too.
    EXPECT_EQ(get_controller_axis_value(0, 0, false), 0.0f);
    EXPECT_EQ(get_controller_axis_value(0, 7, false), 0.0f);
    EXPECT_EQ(get_controller_axis_value(0, -7, false), 0.0f);

    set_button(a, SDL_CONTROLLER_BUTTON_B, true);
    EXPECT_TRUE(get_controller_button(0, SDL_CONTROLLER_BUTTON_B));
    EXPECT_FALSE(get_controller_button(0, SDL_CONTROLLER_BUTTON_A));
    EXPECT_FALSE(get_controller_button(0, 21));
    EXPECT_FALSE(get_controller_button(0, -1));

    // Binding ids out of range give no input.
    for (InputBinding binding : {InputBinding{3, 40}, InputBinding{3, -3}, InputBinding{4, 9}, InputBinding{2, 0},
                                 InputBinding{2, 64}, InputBinding{1, -5}, InputBinding{1, 100000}, InputBinding{7, 1}}) {
        EXPECT_EQ(get_binding_value(0, binding), 0.0f) << binding.input_type << " " << binding.input_id;
    }
}

TEST_F(Controllers, ConsoleButtonWordPerInput) {
    load_controls(std::filesystem::path("/nonexistent/controls.json"));
    set_single_player_mode(true);
    int pad = attach();
    // The expected bits in enum order from A to DPAD_RIGHT; the loop relies on these fourteen
    // values being consecutive.
    const uint16_t bits[] = {0x8000, 0x4000, 0x2000, 0x0020, 0x0010, 0x1000, 0x0008,
                             0x0004, 0x0002, 0x0001, 0x0800, 0x0400, 0x0200, 0x0100};
    for (int i = static_cast<int>(GameInput::A); i <= static_cast<int>(GameInput::DPAD_RIGHT); i++) {
        GameInput input = static_cast<GameInput>(i);
        InputBinding binding = get_input_binding(get_sp_controller_profile_index(), input, 0);
        auto press = [&](bool down) {
            if (binding.input_type == 3) {
                set_button(pad, binding.input_id, down);
            } else {
                // Undoes the signed id: -4 becomes axis 3 pushed to -32768, and 4 the same axis
                // pushed to 32767.
                set_axis(pad, std::abs(binding.input_id) - 1, down ? (binding.input_id > 0 ? 32767 : -32768) : 0);
            }
        };
        press(true);
        uint16_t buttons = 0;
        // Starting at 1 shows that the call writes the zeros itself.
        float x = 1, y = 1;
        EXPECT_TRUE(get_n64_input(0, &buttons, &x, &y));
        EXPECT_EQ(buttons, bits[i - static_cast<int>(GameInput::A)]) << get_input_name(input);
        EXPECT_EQ(x, 0.0f);
        EXPECT_EQ(y, 0.0f);
        // Without the release the next round would see two bits set.
        press(false);
    }
}

TEST_F(Controllers, StickDeadZone) {
    load_controls(std::filesystem::path("/nonexistent/controls.json"));
    set_single_player_mode(true);
    int pad = attach();
    struct Case {
        // In percent of full travel. The rest is stretched to the full range: with 25, a stick at
        // 0.625 gives (0.625 - 0.25) / 0.75 = 0.5. Values outside 0 to 100 act like the nearer
        // limit, and 100 gives 0 even at full deflection.
        double deadzone;
        float stick;
        float expected;
    } cases[] = {
        {25, 0.2f, 0.0f}, {25, 0.25f, 0.0f}, {25, 0.625f, 0.5f}, {25, -0.625f, -0.5f}, {25, 1.0f, 1.0f},
        {0, 0.2f, 0.2f},  {100, 1.0f, 0.0f}, {100, -1.0f, 0.0f}, {150, 1.0f, 0.0f},    {-20, 0.2f, 0.2f},
    };
    for (const Case& c : cases) {
        deadzone_percent = c.deadzone;
        set_axis(pad, SDL_CONTROLLER_AXIS_LEFTX, raw(c.stick));
        set_axis(pad, SDL_CONTROLLER_AXIS_LEFTY, raw(-c.stick));  // up is negative on the stick
        uint16_t buttons;
        float x, y;
        get_n64_input(0, &buttons, &x, &y);
        // The tolerance is needed because full right is 32767 / 32768, slightly under 1.
        EXPECT_NEAR(x, c.expected, 1e-4) << c.deadzone << " " << c.stick;
        EXPECT_NEAR(y, c.expected, 1e-4) << c.deadzone << " " << c.stick;
    }
}

TEST_F(Controllers, RightStickSuppressionAndMenu) {
    load_controls(std::filesystem::path("/nonexistent/controls.json"));
    set_single_player_mode(true);
    int pad = attach();
    set_axis(pad, SDL_CONTROLLER_AXIS_RIGHTX, 32767);  // C Right by default
    uint16_t buttons;
    float x, y;
    get_n64_input(0, &buttons, &x, &y);
    EXPECT_EQ(buttons, 0x0001);

    // Suppression withholds the right stick from the bindings only; get_right_analog must still
    // report it.
    set_right_analog_suppressed(true);
    get_n64_input(0, &buttons, &x, &y);
    EXPECT_EQ(buttons, 0);
    float rx, ry;
    get_right_analog(0, &rx, &ry);
    EXPECT_NEAR(rx, 1.0f, 1e-4);
    EXPECT_EQ(ry, 0.0f);

    set_button(pad, SDL_CONTROLLER_BUTTON_A, true);
    set_axis(pad, SDL_CONTROLLER_AXIS_LEFTX, 32767);
    menu_open = true;
    // The outputs start non-zero while a button and the stick are held, so only an open menu that
    // writes zeros passes.
    x = y = 1;
    buttons = 1;
    EXPECT_TRUE(get_n64_input(0, &buttons, &x, &y));
    EXPECT_EQ(buttons, 0);
    EXPECT_EQ(x, 0.0f);
    EXPECT_EQ(y, 0.0f);
}

TEST_F(Controllers, FirstGyroSampleHasNoTimeStep) {
    int pad = attach();
    int id = pads[static_cast<size_t>(pad)].instance_id;
    const float accel[3] = {0.0f, -9.80665f, 0.0f};
    const float gyro[3] = {0.01f, 0.0f, 0.0f};
    handle_sensor_update(id, SDL_SENSOR_ACCEL, accel, 4000);
    handle_sensor_update(id, SDL_SENSOR_GYRO, gyro, 5000);
    ControllerState& state = get_controller_state(id);
    EXPECT_FLOAT_EQ(state.accel[1], -1.0f);
    // The accelerometer event came 1000 ms earlier, but only the time between gyro samples counts,
    // and the first has no predecessor.
    EXPECT_EQ(state.motion.calibrator.window.time, 0.0f);
    handle_sensor_update(id, SDL_SENSOR_GYRO, gyro, 5016);
    EXPECT_NEAR(state.motion.calibrator.window.time, 0.016f, 1e-6);
    // SDL reports radians per second and the filter works in degrees: 0.01 becomes about 0.573. No
    // offset has been learned yet.
    EXPECT_NEAR(state.motion.calibrated_gyro.x, 0.01f * 57.29578f, 1e-4);

    poll_input();
    float mx, my;
    get_motion_snapshot(id, &mx, &my);
    EXPECT_NEAR(mx, 2 * 0.01f * 57.29578f, 1e-3);  // accumulated over both samples
    poll_input();
    get_motion_snapshot(id, &mx, &my);
    // A poll takes the rotation gathered since the last one, so with no new sample the snapshot is
    // zero.
    EXPECT_EQ(mx, 0.0f);
}
