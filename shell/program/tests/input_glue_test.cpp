// The input glue against a fake input layer and a fake clock.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>

#include "shell/program/event_pump.h"
#include "shell/program/input_glue.h"

namespace zovi::shell {
namespace {

using zoviinput::GameInput;

// Holds plain values that a test sets and the glue reads through the functions from sources(). The
// defaults mean nothing pressed, no menu, no controller and analog look on.
struct FakeLayer {
    bool capturing = false, inspector = false, controller = false, menu = false, analog_look = true;
    bool analog_throws = false;
    std::map<GameInput, float> held;  // keyboard inputs of the keyboard profile, slot 0
    std::uint16_t buttons = 0;
    float x = 0, y = 0, rx = 0, ry = 0;
    bool q = false, e = false;
    std::uint64_t now = 0;
    // Records the last value the glue passed to set_right_analog_suppressed, so tests can check an
    // output as well as inputs.
    bool suppressed = false;
    int cadence_applied = 0;
    Uint8 keys[SDL_NUM_SCANCODES] = {};
    std::optional<double> sensitivity;  // the settings option, when it exists

    // The lambdas capture this, so a changed field takes effect on the next call without
    // installing the sources again. In return, the object must stay alive and in place while they
    // are installed.
    InputGlueSources sources() {
        InputGlueSources s;
        s.ui_capturing = [this] { return capturing; };
        s.inspector_open = [this] { return inspector; };
        s.keyboard_state = [this](int* n) {
            // The flags are copied into the array at the time of the call. The array is a member
            // because the caller keeps using the returned pointer after the lambda has ended.
            keys[SDL_SCANCODE_Q] = q;
            keys[SDL_SCANCODE_E] = e;
            *n = SDL_NUM_SCANCODES;
            return keys;
        };
        s.poll = [] {};
        s.analog_look = [this] {
            if (analog_throws) throw std::runtime_error("no tab");
            return analog_look;
        };
        s.set_right_analog_suppressed = [this](bool on) { suppressed = on; };
        s.menu_open = [this] { return menu; };
        s.controller_open = [this] { return controller; };
        s.right_analog = [this](float* ox, float* oy) { *ox = rx, *oy = ry; };
        s.n64_input = [this](std::uint16_t* b, float* ox, float* oy) {
            *b = buttons;
            *ox = x;
            *oy = y;
            return true;
        };
        s.sp_keyboard_profile = [] { return 7; };
        s.binding_value = [this](int profile, GameInput input, int slot) {
            // Only the profile number returned by sp_keyboard_profile, in slot 0, has bindings. A
            // lookup with another profile or slot reads as not pressed.
            if (profile != 7 || slot != 0) return 0.0f;
            auto it = held.find(input);
            return it == held.end() ? 0.0f : it->second;
        };
        s.has_mouse_sensitivity_option = [this] { return sensitivity.has_value(); };
        // Dereferencing an empty optional is undefined, so the glue has to ask
        // has_mouse_sensitivity_option first.
        s.mouse_sensitivity_option = [this] { return *sensitivity; };
        s.apply_cadence_settings = [this] { ++cadence_applied; };
        s.ticks_ms = [this] { return now; };
        return s;
    }
};

class InputGlue : public ::testing::Test {
protected:
    void SetUp() override {
        // Variables from the surrounding shell would change the results, so they are removed
        // before the glue is reset and can read them.
        for (const char* v : {"VORNAK2_ENABLE_INPUT", "VORNAK2_TEST_INPUT", "VORNAK2_AUTO_START", "VORNAK2_AUTO_START_REPEAT",
                              "VORNAK2_AUTO_A", "VORNAK2_AUTO_A_REPEAT", "VORNAK2_MOUSE_SENSITIVITY",
                              "VORNAK2_MOUSE_VERTICAL_SCALE", "VORNAK2_MOUSE_INVERT_Y"})
            unsetenv(v);
        reset_input_glue_for_testing();
        reset_event_pump_for_testing();
        set_input_glue_sources(fake.sources());
    }
    // The installed lambdas point into fake, so the glue is reset while the fixture still exists.
    void TearDown() override { reset_input_glue_for_testing(); }

    struct Seen {
        std::uint16_t buttons;
        float x, y, ax, ay;
    };
    // Follows the order of a real frame: host_update_input gathers the state, and then the stick,
    // buttons and analog movement are read from it.
    Seen update() {
        host_update_input();
        Seen s{};
        EXPECT_TRUE(host_get_input(0, &s.buttons, &s.x, &s.y));
        get_analog_look(&s.ax, &s.ay);
        return s;
    }

    FakeLayer fake;
};

TEST_F(InputGlue, KeyboardMovementAndTheStick) {
    // This is 1 / sqrt(2). W and D together give (1, 1), which is scaled back to length 1 so that
    // diagonal movement is not faster.
    const float d = 0.70710677f;
    // The layer's stick already includes the keyboard, so the glue takes that part out: "stick and
    // W" reports (0.5, 1), the key accounts for (0, 1), and (0.5, 0) remains. Captured keys become
    // analog movement instead, released ones become button bits. These join the layer's own, as in
    // 0x8000 | 0x0100 = 0x8100, and a key at 0.4 is too weak to count.
    const struct {
        const char* name;
        std::map<GameInput, float> held;
        bool captured;
        float stick_x, stick_y;  // what the input layer reports
        std::uint16_t layer_buttons;
        std::uint16_t buttons;
        float x, y, ax, ay;
    } cases[] = {
        {"W captured", {{GameInput::Y_AXIS_POS, 1}}, true, 0, 1, 0, 0, 0, 0, 0, 1},
        {"W and D captured", {{GameInput::Y_AXIS_POS, 1}, {GameInput::X_AXIS_POS, 1}}, true, 1, 1, 0, 0, 0, 0, d, d},
        {"W released", {{GameInput::Y_AXIS_POS, 1}}, false, 0, 1, 0, 0x0800, 0, 0, 0, 0},
        {"S released", {{GameInput::Y_AXIS_NEG, 1}}, false, 0, -1, 0, 0x0400, 0, 0, 0, 0},
        {"A released", {{GameInput::X_AXIS_NEG, 1}}, false, -1, 0, 0, 0x0200, 0, 0, 0, 0},
        {"D released", {{GameInput::X_AXIS_POS, 1}}, false, 1, 0, 0x8000, 0x8100, 0, 0, 0, 0},
        {"half key released", {{GameInput::X_AXIS_POS, 0.4f}}, false, 0.4f, 0, 0, 0, 0, 0, 0, 0},
        {"W and S cancel", {{GameInput::Y_AXIS_POS, 1}, {GameInput::Y_AXIS_NEG, 1}}, true, 0, 0, 0, 0, 0, 0, 0, 0},
        {"stick only", {}, false, 0.5f, -0.25f, 0x1000, 0x1000, 0.5f, -0.25f, 0, 0},
        {"stick clamped", {}, false, 3.0f, -2.0f, 0, 0, 1.0f, -1.0f, 0, 0},
        {"stick and W", {{GameInput::Y_AXIS_POS, 1}}, true, 0.5f, 1.0f, 0, 0, 0.5f, 0, 0, 1},
    };
    for (const auto& c : cases) {
        fake.held = c.held;
        fake.x = c.stick_x;
        fake.y = c.stick_y;
        fake.buttons = c.layer_buttons;
        set_mouse_captured_flag(c.captured);
        const Seen s = update();
        EXPECT_EQ(s.buttons, c.buttons) << c.name;
        EXPECT_FLOAT_EQ(s.x, c.x) << c.name;
        EXPECT_FLOAT_EQ(s.y, c.y) << c.name;
        // Negative zero compares equal to zero, so the float checks above would let it through;
        // only the sign bit shows it.
        EXPECT_FALSE(std::signbit(s.x) && s.x == 0.0f) << c.name << ": negative zero";
        EXPECT_FALSE(std::signbit(s.y) && s.y == 0.0f) << c.name << ": negative zero";
        EXPECT_FLOAT_EQ(s.ax, c.ax) << c.name;
        EXPECT_FLOAT_EQ(s.ay, c.ay) << c.name;
    }
}

TEST_F(InputGlue, ACapturingMenuOrTheInspectorZeroesTheStateButKeepsInjectedButtons) {
    fake.buttons = 0x8000;
    fake.x = 0.5f;
    fake.held = {{GameInput::Y_AXIS_POS, 1}};
    set_mouse_captured_flag(true);
    // Pass 0 has the menu capturing and pass 1 has the inspector open, so each is shown to block
    // without the other.
    for (int which = 0; which < 2; ++which) {
        fake.capturing = which == 0;
        fake.inspector = which == 1;
        request_skip_cinema();
        const int before = fake.cadence_applied;
        const Seen s = update();
        // The layer's 0x8000 is dropped while the injected 0x1000 stays, which is why the exact
        // value is compared.
        EXPECT_EQ(s.buttons, 0x1000) << which;  // the skip's injected START
        EXPECT_EQ(s.x, 0.0f);
        EXPECT_EQ(s.y, 0.0f);
        EXPECT_EQ(s.ax, 0.0f);
        EXPECT_EQ(s.ay, 0.0f);
        // The cadence settings are applied once per update even while input is blocked.
        EXPECT_EQ(fake.cadence_applied, before + 1);
        // Starting from true proves that the call really writes false.
        bool active = true;
        take_mouse_look_delta(nullptr, nullptr, &active);
        EXPECT_FALSE(active);
    }
}

TEST_F(InputGlue, LeanKeysAndTheLookStick) {
    fake.q = true;
    fake.controller = true;
    fake.rx = 0.5f;
    fake.ry = -0.25f;
    fake.sensitivity = 100.0;  // settings value 100: sensitivity 2
    update();
    // Both flags start as the opposite of the expected result, so an output that is left unwritten
    // fails.
    bool q = false, e = true;
    get_lean_key_state(&q, &e);
    EXPECT_TRUE(q);
    EXPECT_FALSE(e);
    EXPECT_TRUE(fake.suppressed);
    float dx = 0, dy = 0;
    bool active = false;
    take_mouse_look_delta(&dx, &dy, &active);
    // One update adds 0.04 times the sensitivity times the stick: 0.04 * 2 * 0.5 = 0.04 across and
    // 0.04 * 2 * -0.25 = -0.02 down.
    EXPECT_FLOAT_EQ(dx, 0.04f * 2 * 0.5f);
    EXPECT_FLOAT_EQ(dy, 0.04f * 2 * -0.25f);
    EXPECT_TRUE(active);
    // Taken: the deltas start again from 0.
    take_mouse_look_delta(&dx, &dy, nullptr);
    EXPECT_EQ(dx, 0.0f);
    EXPECT_EQ(dy, 0.0f);

    // A shown menu stops the stick look; analog look off lets right-stick bindings act again.
    fake.menu = true;
    update();
    take_mouse_look_delta(&dx, &dy, &active);
    EXPECT_EQ(dx, 0.0f);
    EXPECT_FALSE(active);
    fake.menu = false;
    fake.analog_look = false;
    update();
    EXPECT_FALSE(fake.suppressed);
    // A settings read that throws counts as on.
    fake.analog_throws = true;
    update();
    EXPECT_TRUE(fake.suppressed);
}

TEST_F(InputGlue, MouseSensitivityAndLookSwitches) {
    // The option is divided by 50, so 25 gives 0.5, and negative values give 0. A usable variable
    // wins over the option, but "50" and "0.001" are out of range and fall back to it. With
    // neither, the result is 1.
    const struct {
        const char* value;  // VORNAK2_MOUSE_SENSITIVITY, null: unset
        std::optional<double> option;
        float expected;
    } cases[] = {
        {nullptr, std::nullopt, 1.0f}, {nullptr, 50.0, 1.0f},  {nullptr, 0.0, 0.0f},   {nullptr, -5.0, 0.0f},
        {nullptr, 25.0, 0.5f},         {"2.5", 50.0, 2.5f},    {"50", 25.0, 0.5f},     {"0.001", 25.0, 0.5f},
        {"49.9", std::nullopt, 49.9f}, {"abc", std::nullopt, 1.0f},
    };
    for (const auto& c : cases) {
        // There is no reset between these rows, so the variable and the option have to be read
        // afresh on each call.
        if (c.value) setenv("VORNAK2_MOUSE_SENSITIVITY", c.value, 1); else unsetenv("VORNAK2_MOUSE_SENSITIVITY");
        fake.sensitivity = c.option;
        EXPECT_FLOAT_EQ(get_mouse_sensitivity(), c.expected) << (c.value ? c.value : "unset");
    }
    // A scale of 2 is still accepted, while 2.5 and 0.009 fall back to 1. Inversion accepts "1"
    // and "true" exactly, so "True" and "yes" leave it off.
    const struct {
        const char* scale;
        const char* invert;
        float expected_scale;
        bool expected_invert;
    } looks[] = {
        {"2", "1", 2.0f, true}, {"2.5", "true", 1.0f, true}, {"0.01", "yes", 0.01f, false},
        {"0.009", "True", 1.0f, false}, {nullptr, nullptr, 1.0f, false},
    };
    for (const auto& l : looks) {
        if (l.scale) setenv("VORNAK2_MOUSE_VERTICAL_SCALE", l.scale, 1); else unsetenv("VORNAK2_MOUSE_VERTICAL_SCALE");
        if (l.invert) setenv("VORNAK2_MOUSE_INVERT_Y", l.invert, 1); else unsetenv("VORNAK2_MOUSE_INVERT_Y");
        // The glue is reset after the variables change so that it reads them anew; the fake
        // sources are then installed again.
        reset_input_glue_for_testing();
        set_input_glue_sources(fake.sources());
        EXPECT_FLOAT_EQ(get_mouse_vertical_scale(), l.expected_scale) << (l.scale ? l.scale : "unset");
        EXPECT_EQ(get_mouse_invert_y(), l.expected_invert) << (l.invert ? l.invert : "unset");
    }
}

TEST_F(InputGlue, AutomationPressesFollowTheClock) {
    // A press lasts 250 ms from the start second: 5 gives 5000 to 5249. With a repeat of 1 second,
    // the time since the start is taken modulo 1000, so 7100 gives 100 and is pressed, while 6250
    // gives 250 and is not. A start of 0 or below turns it off. In 32 bits, 4294968 * 1000 would
    // wrap to 704, so the last row checks that nothing is pressed then.
    const struct {
        const char* start;
        const char* repeat;
        std::uint64_t t;
        bool pressed;
    } cases[] = {
        {"5", nullptr, 4999, false}, {"5", nullptr, 5000, true},   {"5", nullptr, 5249, true},
        {"5", nullptr, 5250, false}, {"5", nullptr, 6000, false},  {"5", "1", 6000, true},
        {"5", "1", 6249, true},      {"5", "1", 6250, false},      {"5", "1", 7100, true},
        {"5", "1", 4000, false},     {"0", "1", 8000, false},      {"-3", "1", 8000, false},
        // Large seconds: the product is computed in 64 bits.
        {"4294968", nullptr, 4294968000ull, true}, {"4294968", nullptr, 704ull, false},
    };
    for (const auto& c : cases) {
        setenv("VORNAK2_TEST_INPUT", "1", 1);
        setenv("VORNAK2_AUTO_START", c.start, 1);
        // START and A get the same schedule, so a press shows both bits at once: 0x1000 | 0x8000 =
        // 0x9000.
        setenv("VORNAK2_AUTO_A", c.start, 1);
        if (c.repeat) {
            setenv("VORNAK2_AUTO_START_REPEAT", c.repeat, 1);
            setenv("VORNAK2_AUTO_A_REPEAT", c.repeat, 1);
        } else {
            unsetenv("VORNAK2_AUTO_START_REPEAT");
            unsetenv("VORNAK2_AUTO_A_REPEAT");
        }
        reset_input_glue_for_testing();
        set_input_glue_sources(fake.sources());
        fake.now = c.t;
        std::uint16_t b = 0;
        float x, y;
        // host_update_input is not called here: the automated buttons are worked out from the
        // clock at the moment the input is read.
        ASSERT_TRUE(host_get_input(0, &b, &x, &y));
        EXPECT_EQ(b, c.pressed ? 0x9000 : 0) << c.start << " at " << c.t;
    }
    // Without VORNAK2_TEST_INPUT the switches do nothing.
    unsetenv("VORNAK2_TEST_INPUT");
    reset_input_glue_for_testing();
    set_input_glue_sources(fake.sources());
    fake.now = 5000;
    std::uint16_t b = 0;
    float x, y;
    host_get_input(0, &b, &x, &y);
    EXPECT_EQ(b, 0);
}

TEST_F(InputGlue, OnlyControllerZeroIsReported) {
    const struct {
        const char* enable;  // null: unset
        std::uint64_t device;
        const char* line;
    } cases[] = {
        {nullptr, 1, "Controller reporting enabled (default)\n"},
        {"0", 0, "Controller reporting disabled (VORNAK2_ENABLE_INPUT)\n"},
        {"", 0, "Controller reporting disabled (VORNAK2_ENABLE_INPUT)\n"},
        {"yes", 1, "Controller reporting enabled (VORNAK2_ENABLE_INPUT)\n"},
    };
    for (const auto& c : cases) {
        if (c.enable) setenv("VORNAK2_ENABLE_INPUT", c.enable, 1); else unsetenv("VORNAK2_ENABLE_INPUT");
        reset_input_glue_for_testing();
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(host_get_connected_device_info(0), c.device);
        // The second call must give the same answer without logging again, since the captured text
        // is compared as a whole.
        EXPECT_EQ(host_get_connected_device_info(0), c.device);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);  // once
    }
    for (int controller : {1, 2, 3}) {
        // The odd starting values show that a refused controller leaves the caller's variables
        // untouched instead of zeroing them.
        std::uint16_t b = 0xBEEF;
        float x = 7, y = 7;
        EXPECT_FALSE(host_get_input(controller, &b, &x, &y));
        EXPECT_EQ(b, 0xBEEF);
        EXPECT_EQ(x, 7);
        EXPECT_EQ(host_get_connected_device_info(controller), 0u);
    }
}

}  // namespace
}  // namespace zovi::shell
