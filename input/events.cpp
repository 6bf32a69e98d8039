// SDL event routing: window close, the fullscreen hotkey, binding capture, controller hot-plug and
// motion sensors, file drops, the player assignment, and forwarding of everything else to the UI.
#include <atomic>
#include <cstdio>

#include "input/input.h"
#include "input/input_internal.h"
#include "input/input_links.h"
#include "input/input_lock.h"

namespace zoviinput {

namespace {

// Sorts each SDL event to the window, the controller code, a running binding capture or the UI.
// start_input_scan arms a capture, the first suitable press goes through set_scanned_binding into
// a profile, and cancel_input_scan ends the capture whether or not something was bound. UI
// forwarding then stays blocked until clear_scan_finished or a new scan resets the finished flag.
// The surrounding program is reached through optional callbacks in links, each tested before it is
// called.
InputLinks links;

// The flags are atomic so the UI thread can poll them without the lock; the fields change together
// under the state mutex.
struct CaptureState {
    std::atomic<bool> capturing{false};
    // Means that the capture ended, not that it succeeded: cancelling sets it too.
    std::atomic<bool> finished{false};
    std::atomic<int> player{-1};
    // The idle value is one past the last input, so the range check in set_scanned_binding rejects
    // it.
    std::atomic<int> input{num_game_inputs};
    std::atomic<int> slot{-1};
    std::atomic<int> device{device_none};
};
CaptureState capture;

std::vector<std::filesystem::path> dropped_files;  // main thread only

// For these three menu inputs a stick movement or D-pad press is ignored during capture, and the
// capture stays armed for another button.
bool takes_no_axis_or_dpad(int input) {
    return input == static_cast<int>(GameInput::TOGGLE_MENU) || input == static_cast<int>(GameInput::ACCEPT_MENU) ||
           input == static_cast<int>(GameInput::APPLY_MENU);
}

// Skips the capture filter of forward_event_to_ui, for events the UI must get even while a capture
// runs.
void queue_for_ui(const SDL_Event& event) {
    if (links.queue_ui_event) {
        links.queue_ui_event(event);
    }
}

// Whether the pressed button is one of the controller-button Toggle Menu bindings of the profile
// the capture writes to.
bool is_toggle_menu_button(int button) {
    std::lock_guard lock(state_mutex());
    int profile = is_single_player_mode() ? get_sp_controller_profile_index()
                                          : get_player_profile_index(capture.player, device_controller);
    for (int slot = 0; slot < num_binding_slots; slot++) {
        InputBinding binding = get_input_binding(profile, GameInput::TOGGLE_MENU, slot);
        // The type is compared along with the number because ids overlap between devices: a
        // keyboard binding with id 5 is not controller button 5.
        if (binding.input_type == static_cast<uint32_t>(InputType::ControllerDigital) && binding.input_id == button) {
            return true;
        }
    }
    return false;
}

void route_key_down(const SDL_Event& event) {
    // Key repeats are dropped only while the menu is closed; in the menu a held key keeps
    // repeating.
    if (!is_menu_open() && event.key.repeat) {
        return;
    }
    int scancode = event.key.keysym.scancode;
    bool alt_return = is_alt_return(scancode, event.key.keysym.mod);
    // There is no return here, so F11 still goes on to the capture or the UI. Alt+Return is
    // withheld from the UI below, where it would otherwise arrive as a plain Return.
    if (scancode == SDL_SCANCODE_F11 || alt_return) {
        if (links.toggle_fullscreen) {
            links.toggle_fullscreen();
        }
    }
    if (capture.capturing) {
        // Escape ends a capture for either device, so it cannot be captured as a binding. During a
        // controller capture other keys are swallowed without effect.
        if (scancode == SDL_SCANCODE_ESCAPE) {
            cancel_input_scan();
        } else if (capture.device == device_keyboard) {
            set_scanned_binding({static_cast<uint32_t>(InputType::Keyboard), scancode});
        }
        return;
    }
    if (!alt_return) {
        forward_event_to_ui(event);
    }
}

void route_axis_motion(const SDL_Event& event) {
    // This also covers the idle case, because ending a capture resets the device and
    // is_scan_controller then returns false.
    if (!is_scan_controller(event.caxis.which)) {
        forward_event_to_ui(event);
        return;
    }
    if (takes_no_axis_or_dpad(capture.input)) {
        return;
    }
    float v = static_cast<float>(event.caxis.value) / 32768.0f;
    // The sign of the id carries the direction, so axes are numbered from 1; axis 0 could not be
    // negated. Axis 1 at -20000 gives v of about -0.61 and the id -2, while 16384 gives exactly
    // 0.5 and is ignored.
    int axis_id = event.caxis.axis + 1;
    if (v > 0.5f || v < -0.5f) {
        // The UI gets a substitute event with the axis number, sent directly because forwarding is
        // blocked during a capture.
        SDL_Event user{};
        user.type = SDL_USEREVENT;
        user.user.code = event.caxis.axis;
        queue_for_ui(user);
        set_scanned_binding({static_cast<uint32_t>(InputType::ControllerAnalog), v > 0.5f ? axis_id : -axis_id});
    }
}

void route_button_down(const SDL_Event& event) {
    if (!capture.capturing || !is_scan_controller(event.cbutton.which)) {
        forward_event_to_ui(event);
        return;
    }
    int button = event.cbutton.button;
    // Checked before anything is bound, so a button already bound to Toggle Menu backs out of the
    // capture instead of being assigned to another input.
    if (is_toggle_menu_button(button)) {
        cancel_input_scan();
        return;
    }
    if (capture.device != device_controller) {
        return;
    }
    bool dpad = button >= SDL_CONTROLLER_BUTTON_DPAD_UP && button <= SDL_CONTROLLER_BUTTON_DPAD_RIGHT;
    if (dpad && takes_no_axis_or_dpad(capture.input)) {
        return;
    }
    set_scanned_binding({static_cast<uint32_t>(InputType::ControllerDigital), button});
}

}  // namespace

// Replaces the whole set, so a callback left empty in new_links switches off that action.
void set_input_links(InputLinks new_links) { links = std::move(new_links); }

const InputLinks& get_input_links() { return links; }

namespace detail {

// Returns capture and dropped files to their starting values; the links are kept.
void reset_events() {
    std::lock_guard lock(state_mutex());
    capture.capturing = false;
    capture.finished = false;
    capture.player = -1;
    capture.input = num_game_inputs;
    capture.slot = -1;
    capture.device = device_none;
    dropped_files.clear();
}

}  // namespace detail

void reset_input_state_for_testing() {
    detail::reset_events();
    detail::reset_controllers();
    detail::reset_profiles();
    detail::reset_texts();
}

void start_input_scan(int player, GameInput input, int slot, int device) {
    std::lock_guard lock(state_mutex());
    capture.player = player;
    capture.input = static_cast<int>(input);
    capture.slot = slot;
    capture.device = device;
    capture.finished = false;
    // Raised last, so a thread polling without the lock that sees capturing also sees the new
    // target and the cleared finished flag.
    capture.capturing = true;
}

void cancel_input_scan() {
    std::lock_guard lock(state_mutex());
    capture.capturing = false;
    capture.finished = true;
    capture.player = -1;
    capture.input = num_game_inputs;
    capture.slot = -1;
    capture.device = device_none;
}

// Stores the binding in the profile the capture was started for and ends the capture. In
// single-player mode the device alone selects the profile; otherwise the player counts too.
void set_scanned_binding(InputBinding binding) {
    std::lock_guard lock(state_mutex());
    int device = capture.device;
    int profile;
    if (is_single_player_mode()) {
        profile = device == device_keyboard ? get_sp_keyboard_profile_index() : get_sp_controller_profile_index();
    } else {
        profile = get_player_profile_index(capture.player, device);
    }
    int input = capture.input;
    int slot = capture.slot;
    if (input >= 0 && input < num_game_inputs) {
        set_input_binding(profile, static_cast<GameInput>(input), slot, binding);
    }
    std::fprintf(stderr, "[ui] bind set profile=%d input=%d slot=%d type=%d id=%d\n", profile, input, slot,
                 static_cast<int>(binding.input_type), binding.input_id);
    // Locks the same mutex again, so it must be re-entrant. It also wipes the capture fields,
    // which is why they were copied to locals first.
    cancel_input_scan();
}

bool is_scanning_input() { return capture.capturing; }
bool is_scan_finished() { return capture.finished; }
void clear_scan_finished() { capture.finished = false; }
GameInput get_scan_input() { return static_cast<GameInput>(capture.input.load()); }
int get_scan_device_kind() { return capture.device; }

// In single-player mode a controller capture accepts any controller; otherwise only the one
// assigned to the capturing player, and none if that player has no controller.
bool is_scan_controller(int instance_id) {
    std::lock_guard lock(state_mutex());
    if (capture.device != device_controller) {
        return false;
    }
    if (is_single_player_mode()) {
        return true;
    }
    SDL_GameController* controller = get_player_entry(capture.player, false).controller;
    if (!controller) {
        return false;
    }
    return SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(controller)) == instance_id;
}

bool is_capturing_input() { return is_awaiting_player() || capture.capturing; }

void forward_event_to_ui(const SDL_Event& event) {
    // The finished flag keeps input that follows a capture from acting on the menu before the UI
    // has acknowledged the result.
    if (is_capturing_input() || capture.finished) {
        return;
    }
    queue_for_ui(event);
}

bool is_alt_return(int scancode, uint16_t modifiers) {
    // KMOD_ALT covers both the left and right Alt keys, so either one is enough.
    return scancode == SDL_SCANCODE_RETURN && (modifiers & KMOD_ALT) != 0;
}

// Returns true only when a quit request goes through with no game started. During a game the
// request opens the prompt instead, and polling goes on.
bool poll_input_events(void*, SDL_Event* event) {
    switch (event->type) {
        case SDL_QUIT:
            if (links.is_game_started && links.is_game_started()) {
                if (links.open_quit_game_prompt) {
                    links.open_quit_game_prompt();
                }
                if (links.activate_mouse) {
                    links.activate_mouse();
                }
                break;
            }
            if (links.quit_game) {
                links.quit_game();
            }
            return true;
        case SDL_KEYDOWN:
            route_key_down(*event);
            break;
        case SDL_MOUSEMOTION:
            if (!is_menu_open()) {
                accumulate_mouse_delta(static_cast<float>(event->motion.xrel), static_cast<float>(event->motion.yrel));
            }
            forward_event_to_ui(*event);
            break;
        case SDL_MOUSEBUTTONDOWN:
            // Mouse buttons count as part of the keyboard device, so a click can answer a keyboard
            // capture but not a controller one.
            if (capture.capturing && capture.device == device_keyboard) {
                set_scanned_binding({static_cast<uint32_t>(InputType::Mouse), event->button.button});
            } else {
                forward_event_to_ui(*event);
            }
            break;
        case SDL_MOUSEWHEEL:
            // SDL reports reversed values for a flipped wheel, and negating them restores one
            // direction: a flipped y of 1 is added as -1.
            accumulate_mouse_wheel(event->wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -event->wheel.y
                                                                                     : event->wheel.y);
            forward_event_to_ui(*event);
            break;
        case SDL_CONTROLLERAXISMOTION:
            route_axis_motion(*event);
            break;
        case SDL_CONTROLLERBUTTONDOWN:
            route_button_down(*event);
            break;
        case SDL_CONTROLLERBUTTONUP:
            // Releases bypass the capture filter, so the UI is not left with a button held down
            // when its press came before the capture.
            queue_for_ui(*event);
            break;
        case SDL_CONTROLLERDEVICEADDED:
            // For an added device SDL gives a device index here, but for a removed one an instance
            // id; the two are not interchangeable.
            handle_controller_added(event->cdevice.which);
            break;
        case SDL_CONTROLLERDEVICEREMOVED:
            handle_controller_removed(event->cdevice.which);
            break;
        case SDL_CONTROLLERSENSORUPDATE:
            handle_sensor_update(event->csensor.which, event->csensor.sensor, event->csensor.data,
                                 event->csensor.timestamp);
            break;
        case SDL_DROPBEGIN:
            dropped_files.clear();
            break;
        case SDL_DROPFILE:
            if (event->drop.file) {
                std::string text = event->drop.file;
                // SDL gives the name in UTF-8, and the u8string makes the path read it as such
                // instead of in the platform's narrow encoding.
                dropped_files.emplace_back(std::u8string(text.begin(), text.end()));
                SDL_free(event->drop.file);
                // The event's string belongs to the receiver, so it is freed after the copy.
                // Clearing the pointer keeps the handler after the switch from seeing freed
                // memory.
                event->drop.file = nullptr;
            }
            break;
        case SDL_DROPCOMPLETE:
            // The files of one drop are handed over together; the list is emptied when the next
            // drop begins.
            if (links.drop_files) {
                links.drop_files(dropped_files);
            }
            break;
        default:
            forward_event_to_ui(*event);
            break;
    }
    // Runs after the switch, so forward_event_to_ui has already tested is_awaiting_player before
    // this handler sees the event. A granted quit returns earlier and skips it.
    handle_player_assignment_event(*event);
    return false;
}

}  // namespace zoviinput
