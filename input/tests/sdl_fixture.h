// Headless SDL with virtual game controllers created inside the test process. Every SDL event is
// routed through the input layer, as the host's event pump does.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "input/input.h"
#include "input/input_links.h"

namespace zoviinput::testing {

// SDL runs for the whole suite, while pads, links and input state last for one test. A test
// attaches pads, changes them through the setters, which pump by themselves, or hands made-up
// events to route().
class SdlInput : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // SDL reads these variables when a subsystem starts, so they are set before SDL_Init; the
        // final 1 overrides values from the caller's environment.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS), 0) << SDL_GetError();
    }
    static void TearDownTestSuite() { SDL_Quit(); }

    void SetUp() override {
        reset_input_state_for_testing();
        install_links();
        // Drops events left from start-up or an earlier test without routing them, so the first
        // pump sees only what this test causes.
        drain();
        ui_events.clear();
    }
    void TearDown() override {
        // Detaching pumps events through the input layer, so it must finish before the links are
        // cleared below. Pads that a test already detached are skipped.
        for (int i = static_cast<int>(pads.size()) - 1; i >= 0; i--) {
            detach(i);
        }
        drain();
        set_input_links({});
        reset_input_state_for_testing();
    }

    void install_links() {
        // The lambdas read the fixture's fields at call time, so a test can change menu_open or
        // deadzone_percent midway without installing the links again.
        InputLinks links;
        links.is_menu_open = [this] { return menu_open; };
        links.queue_ui_event = [this](const SDL_Event& e) { ui_events.push_back(e); };
        links.toggle_fullscreen = [this] { fullscreen_toggles++; };
        links.joystick_deadzone = [this] { return deadzone_percent; };
        links.time_since_start = [] { return std::chrono::nanoseconds(0); };
        set_input_links(links);
    }

    // Routes every pending SDL event.
    void pump() {
        SDL_PumpEvents();
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            poll_input_events(nullptr, &event);
        }
        // Runs once after the queue is empty, so polling sees the effect of every event from this
        // pump.
        poll_input();
    }
    void drain() {
        SDL_PumpEvents();
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
        }
    }

    struct Pad {
        // Stays the same while the device is connected, unlike the device index, which shifts as
        // devices come and go.
        int instance_id = -1;
        // Null marks a detached pad. The pointer is borrowed from SDL and must not be closed
        // through this field.
        SDL_Joystick* joystick = nullptr;
    };

    // A virtual game controller with every standard button and axis; returns its index in pads.
    int attach(uint16_t vendor = 0x1234, uint16_t product = 0x5678) {
        SDL_VirtualJoystickDesc desc{};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        desc.vendor_id = vendor;
        desc.product_id = product;
        // Sets one bit per button, and the next line does the same for axes: 6 axes give (1 << 6)
        // - 1 = 0x3F.
        desc.button_mask = (1u << SDL_CONTROLLER_BUTTON_MAX) - 1;
        desc.axis_mask = (1u << SDL_CONTROLLER_AXIS_MAX) - 1;
        desc.name = "Virtual Pad";
        int device_index = SDL_JoystickAttachVirtualEx(&desc);
        EXPECT_GE(device_index, 0) << SDL_GetError();
        Pad pad;
        pad.instance_id = SDL_JoystickGetDeviceInstanceID(device_index);
        pump();  // the routing opens it
        // SDL finds only opened joysticks by instance id, so a null result means that routing the
        // added event did not open the device.
        pad.joystick = SDL_JoystickFromInstanceID(pad.instance_id);
        EXPECT_NE(pad.joystick, nullptr);
        pads.push_back(pad);
        return static_cast<int>(pads.size()) - 1;
    }

    void detach(int pad) {
        if (pads[static_cast<size_t>(pad)].joystick == nullptr) {
            return;
        }
        int instance_id = pads[static_cast<size_t>(pad)].instance_id;
        // Looked up before the removal is routed, because the handle is still needed for closing
        // once the pad is gone.
        SDL_GameController* controller = find_controller(instance_id);
        // SDL detaches by device index, so the instance id is translated first. The loop stops at
        // once because detaching shifts the remaining indexes.
        for (int i = 0; i < SDL_NumJoysticks(); i++) {
            if (SDL_JoystickGetDeviceInstanceID(i) == instance_id) {
                SDL_JoystickDetachVirtual(i);
                break;
            }
        }
        pump();
        if (controller) {
            SDL_GameControllerClose(controller);
        }
        // The entry stays in the vector so that other pads keep their indexes; the null makes a
        // second detach do nothing.
        pads[static_cast<size_t>(pad)].joystick = nullptr;
    }

    void set_axis(int pad, int axis, int16_t value) {
        // SDL only stores the value here; the event appears when joysticks are next updated, which
        // the pump triggers.
        SDL_JoystickSetVirtualAxis(pads[static_cast<size_t>(pad)].joystick, axis, value);
        pump();
    }
    void set_button(int pad, int button, bool down) {
        SDL_JoystickSetVirtualButton(pads[static_cast<size_t>(pad)].joystick, button, down ? 1 : 0);
        pump();
    }
    SDL_GameController* controller_of(int pad) { return find_controller(pads[static_cast<size_t>(pad)].instance_id); }

    static SDL_Event key_event(SDL_Scancode scancode, uint16_t mod = 0, bool repeat = false) {
        SDL_Event event{};
        event.type = SDL_KEYDOWN;
        event.key.keysym.scancode = scancode;
        event.key.keysym.mod = mod;
        event.key.repeat = repeat ? 1 : 0;
        return event;
    }
    static SDL_Event button_event(int instance_id, int button) {
        SDL_Event event{};
        event.type = SDL_CONTROLLERBUTTONDOWN;
        // Controller events for buttons and axes identify the pad by instance id, not by device
        // index or position in pads.
        event.cbutton.which = instance_id;
        event.cbutton.button = static_cast<Uint8>(button);
        return event;
    }
    static SDL_Event axis_event(int instance_id, int axis, int16_t value) {
        SDL_Event event{};
        event.type = SDL_CONTROLLERAXISMOTION;
        event.caxis.which = instance_id;
        event.caxis.axis = static_cast<Uint8>(axis);
        event.caxis.value = value;
        return event;
    }
    // Bypasses SDL's queue and, unlike pump(), does not call poll_input afterwards.
    void route(SDL_Event event) { poll_input_events(nullptr, &event); }

    std::vector<Pad> pads;
    std::vector<SDL_Event> ui_events;
    bool menu_open = false;
    int fullscreen_toggles = 0;
    double deadzone_percent = 0.0;
};

}  // namespace zoviinput::testing
