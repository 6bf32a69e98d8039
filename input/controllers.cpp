// Connected controllers, controller identity and records, motion samples, the per-update poll and
// the evaluation of bindings into the emulated console controller.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <xxhash.h>

#include "input/input.h"
#include "input/input_internal.h"
#include "input/input_links.h"
#include "input/input_lock.h"

namespace zoviinput {

namespace {

// SDL reports acceleration in metres per second squared and rotation in radians per second; the
// motion code is fed g and degrees per second.
constexpr float standard_gravity = 9.80665f;
constexpr float degrees_per_radian = 57.29578f;
constexpr uint16_t alt_modifiers = KMOD_ALT;  // either Alt (0x300)

// Guarded by controller_mutex. Entries are node-stable: a state stays put until it is erased.
std::mutex controller_mutex;
std::unordered_map<int, std::unique_ptr<ControllerState>> controllers;
// Filled by poll_input() from the map above, so a controller just added takes part from the next
// poll on.
std::vector<SDL_GameController*> controller_list;

// Guarded by accumulator_mutex: every ControllerState's motion snapshot and accumulator, and these.
std::mutex accumulator_mutex;
// Deltas pile up in the accumulator between polls. poll_input() moves the sum to the snapshot,
// which then stays fixed until the next poll.
float mouse_accumulator[2] = {0.0f, 0.0f};
float mouse_snapshot[2] = {0.0f, 0.0f};
std::atomic<int> wheel_accumulator{0};

std::atomic<bool> right_analog_suppressed{false};

// Guarded by the state mutex.
struct RecordState {
    // Records are appended and not removed one by one, which keeps the indices stored in by_key
    // valid.
    std::vector<ControllerRecord> records;
    std::unordered_map<uint64_t, size_t> by_key;
    // Controllers plugged in during single-player mode that have no record yet, by guid key.
    // assign_pending_controller_profiles() turns them into records.
    std::unordered_map<uint64_t, ControllerGUID> pending;
    // Null until the first poll, which key_state_value() treats as no key held. The array belongs
    // to SDL.
    const Uint8* keys = nullptr;
    int key_count = 0;
    uint16_t modifiers = 0;
};
RecordState records;

// The controller the player uses: in single-player mode all of them, else the committed one.
std::vector<SDL_GameController*> controllers_for(int player) {
    // The list is returned as a copy with no lock left held, so the caller can lock
    // controller_mutex afterwards. A player without a controller gives an empty list, which reads
    // as no input.
    if (is_single_player_mode()) {
        std::lock_guard lock(controller_mutex);
        return controller_list;
    }
    SDL_GameController* controller = get_player_entry(player, false).controller;
    if (!controller) {
        return {};
    }
    return {controller};
}

float axis_value(SDL_GameController* controller, int axis_id, bool suppress) {
    int axis = std::abs(axis_id) - 1;
    float v = static_cast<float>(SDL_GameControllerGetAxis(controller, static_cast<SDL_GameControllerAxis>(axis))) /
              32768.0f;
    if (axis_id < 0) {
        v = -v;
    }
    if (suppress && right_analog_suppressed.load() &&
        (axis == SDL_CONTROLLER_AXIS_RIGHTX || axis == SDL_CONTROLLER_AXIS_RIGHTY)) {
        v = 0.0f;
    }
    return std::clamp(v, 0.0f, 1.0f);
}

}  // namespace

namespace detail {

float key_state_value(int scancode, const Uint8* keys, int key_count, uint16_t modifiers) {
    // The range is checked before the array is read, because the scancode comes from a binding and
    // need not lie within what SDL reports.
    if (!keys || scancode < 0 || scancode >= key_count || !keys[scancode]) {
        return 0.0f;
    }
    // Alt+Return toggles full screen and is no game input.
    if (scancode == SDL_SCANCODE_RETURN && (modifiers & alt_modifiers)) {
        return 0.0f;
    }
    return 1.0f;
}

// Each mutex is released before the next is taken, so the reset does not hold two at once and
// imposes no lock order.
void reset_controllers() {
    {
        std::lock_guard lock(controller_mutex);
        controllers.clear();
        controller_list.clear();
    }
    {
        std::lock_guard lock(accumulator_mutex);
        mouse_accumulator[0] = mouse_accumulator[1] = 0.0f;
        mouse_snapshot[0] = mouse_snapshot[1] = 0.0f;
    }
    wheel_accumulator = 0;
    right_analog_suppressed = false;
    std::lock_guard lock(state_mutex());
    records = RecordState{};
}

}  // namespace detail

void add_controller(int instance_id, SDL_GameController* controller) {
    std::lock_guard lock(controller_mutex);
    // An entry may already exist, made by get_controller_state() for the same id. It is kept with
    // its motion data and just gains the handle.
    std::unique_ptr<ControllerState>& entry = controllers[instance_id];
    if (!entry) {
        entry = std::make_unique<ControllerState>();
    }
    entry->controller = controller;
}

void remove_controller(int instance_id) {
    std::lock_guard lock(controller_mutex);
    controllers.erase(instance_id);
}

SDL_GameController* find_controller(int instance_id) {
    std::lock_guard lock(controller_mutex);
    auto found = controllers.find(instance_id);
    return found == controllers.end() ? nullptr : found->second->controller;
}

// Creates the state when the id is unknown, so the caller always gets one. The reference outlives
// the lock because the map holds pointers, and it ends when the entry is erased.
ControllerState& get_controller_state(int instance_id) {
    std::lock_guard lock(controller_mutex);
    std::unique_ptr<ControllerState>& entry = controllers[instance_id];
    if (!entry) {
        entry = std::make_unique<ControllerState>();
    }
    return *entry;
}

std::vector<SDL_GameController*> get_connected_controllers() {
    std::lock_guard lock(controller_mutex);
    return controller_list;
}

// Lays the fields out as little-endian 32-bit values before hashing, so the key does not depend on
// the byte order of the machine: 0x1234 becomes 34 12 00 00. The serial takes no part, so
// controllers with the same four fields share a key and with it a record.
uint64_t controller_guid_key(int vendor, int product, int version, int crc16) {
    uint8_t bytes[16];
    const int fields[4] = {vendor, product, version, crc16};
    for (int i = 0; i < 4; i++) {
        uint32_t v = static_cast<uint32_t>(fields[i]);
        for (int b = 0; b < 4; b++) {
            bytes[i * 4 + b] = static_cast<uint8_t>(v >> (8 * b));
        }
    }
    return XXH3_64bits(bytes, sizeof(bytes));
}

ControllerGUID make_controller_guid(SDL_GameController* controller) {
    ControllerGUID guid;
    // A null controller, or one without a joystick, returns the guid as default-constructed.
    SDL_Joystick* joystick = controller ? SDL_GameControllerGetJoystick(controller) : nullptr;
    if (!joystick) {
        return guid;
    }
    const char* serial = SDL_JoystickGetSerial(joystick);
    // SDL returns null for a device that reports no serial, and a std::string must not be built
    // from null.
    guid.serial = serial ? serial : "";
    Uint16 vendor = 0, product = 0, version = 0, crc16 = 0;
    SDL_GetJoystickGUIDInfo(SDL_JoystickGetGUID(joystick), &vendor, &product, &version, &crc16);
    guid.vendor = vendor;
    guid.product = product;
    guid.version = version;
    guid.crc16 = crc16;
    guid.key = controller_guid_key(guid.vendor, guid.product, guid.version, guid.crc16);
    return guid;
}

// Unlike the key, this text includes the serial. It is what a controller's profile is looked up
// by, so changing its form would miss the profiles already stored under the old one.
std::string make_controller_identity(const ControllerGUID& guid) {
    return "SERIAL_" + guid.serial + "_VID_" + std::to_string(guid.vendor) + "_PID_" + std::to_string(guid.product) +
           "_VERSION_" + std::to_string(guid.version) + "_CRC16_" + std::to_string(guid.crc16);
}

int find_controller_record(const ControllerGUID& guid) {
    std::lock_guard lock(state_mutex());
    auto found = records.by_key.find(guid.key);
    return found == records.by_key.end() ? -1 : static_cast<int>(found->second);
}

void set_controller_profile(const ControllerGUID& guid, int profile) {
    std::lock_guard lock(state_mutex());
    auto found = records.by_key.find(guid.key);
    if (found != records.by_key.end()) {
        records.records[found->second].profile = profile;
        return;
    }
    // The size before the append is the index of the new record, so this has to come before
    // push_back.
    records.by_key.emplace(guid.key, records.records.size());
    records.records.push_back({guid, profile});
}

std::vector<ControllerRecord> get_controller_records() {
    std::lock_guard lock(state_mutex());
    return records.records;
}

// -1 covers no controller, a guid key of 0 and a controller without a record alike.
int get_controller_profile_index(SDL_GameController* controller) {
    if (!controller) {
        return -1;
    }
    ControllerGUID guid = make_controller_guid(controller);
    if (guid.key == 0) {
        return -1;
    }
    std::lock_guard lock(state_mutex());
    auto found = records.by_key.find(guid.key);
    return found == records.by_key.end() ? -1 : records.records[found->second].profile;
}

int get_or_create_controller_profile(const ControllerGUID& guid) {
    // Held over both the lookup and the creation, so two callers cannot both miss and add the same
    // profile twice.
    std::lock_guard lock(state_mutex());
    std::string identity = make_controller_identity(guid);
    int profile = find_profile(identity);
    if (profile >= 0) {
        return profile;
    }
    profile = add_profile(identity, "Controller", device_controller, false);
    reset_profile_to_defaults(profile, device_controller);
    return profile;
}

void assign_pending_controller_profiles() {
    // set_controller_profile() locks the same mutex again inside the loop, so it has to be a
    // recursive one. The loop adds to records and by_key but not to pending, which keeps the
    // iteration valid.
    std::lock_guard lock(state_mutex());
    for (const auto& [key, guid] : records.pending) {
        set_controller_profile(guid, get_or_create_controller_profile(guid));
    }
    records.pending.clear();
}

void handle_controller_added(int device_index) {
    // The device index serves to open the controller. From then on it is known by its instance id,
    // which the removal and sensor handlers receive.
    SDL_GameController* controller = SDL_GameControllerOpen(device_index);
    std::printf("Controller added: %d\n", device_index);
    if (!controller) {
        return;
    }
    SDL_Joystick* joystick = SDL_GameControllerGetJoystick(controller);
    int instance_id = SDL_JoystickInstanceID(joystick);
    const char* path = SDL_JoystickPath(joystick);
    std::printf("  Instance ID: %d\n", instance_id);
    std::printf("  Path: %s\n", path ? path : "");
    add_controller(instance_id, controller);

    // SDL sends no sensor events until a sensor is switched on. Each gyro sample is combined with
    // the latest acceleration, so a controller that lacks one of the two gets neither.
    if (SDL_GameControllerHasSensor(controller, SDL_SENSOR_GYRO) &&
        SDL_GameControllerHasSensor(controller, SDL_SENSOR_ACCEL)) {
        SDL_GameControllerSetSensorEnabled(controller, SDL_SENSOR_GYRO, SDL_TRUE);
        SDL_GameControllerSetSensorEnabled(controller, SDL_SENSOR_ACCEL, SDL_TRUE);
    }

    ControllerGUID guid = make_controller_guid(controller);
    std::lock_guard lock(state_mutex());
    // A known controller keeps its record and profile when it is plugged in again.
    if (find_controller_record(guid) >= 0) {
        return;
    }
    // Single-player input uses the shared profiles, so the controller's own profile can wait. The
    // map is keyed by guid, so plugging the same one in twice leaves one entry.
    if (is_single_player_mode()) {
        records.pending[guid.key] = guid;
    } else {
        set_controller_profile(guid, get_or_create_controller_profile(guid));
    }
}

void handle_controller_removed(int instance_id) {
    std::printf("Controller removed: %d\n", instance_id);
    remove_controller(instance_id);
}

void handle_sensor_update(int instance_id, int sensor, const float data[3], uint32_t timestamp_ms) {
    ControllerState& state = get_controller_state(instance_id);
    // Acceleration is just stored; the next gyro sample picks it up and drives the motion update.
    if (sensor == SDL_SENSOR_ACCEL) {
        for (int i = 0; i < 3; i++) {
            state.accel[i] = data[i] / standard_gravity;
        }
        return;
    }
    if (sensor != SDL_SENSOR_GYRO) {
        return;
    }
    float gx = data[0] * degrees_per_radian;
    float gy = data[1] * degrees_per_radian;
    float gz = data[2] * degrees_per_radian;
    // The first sample has no predecessor to measure from.
    float dt = state.has_gyro_timestamp ? static_cast<float>(timestamp_ms - state.last_gyro_timestamp) * 0.001f : 0.0f;
    // The unsigned subtraction for dt stays right when the millisecond counter wraps: from
    // 0xFFFFFFF0 to 0x10 is 32 ms, so dt is 0.032.
    state.motion.update(gx, gy, gz, state.accel[0], state.accel[1], state.accel[2], dt);
    state.last_gyro_timestamp = timestamp_ms;
    state.has_gyro_timestamp = true;

    const Vec3& rates = state.motion.calibrated_gyro;
    const Vec3& gravity = state.motion.estimator.gravity;
    // Yaw is measured about the vertical instead of a fixed controller axis. With gravity (0, -1,
    // 0) and rates.y 10, w is 10, scaled to 14.1 and limited to the combined y and z rate, 10.
    // With gravity 45 degrees off in the y-z plane, w is about 7.07 and the factor lifts it to
    // about 9.97, so a moderate tilt costs almost nothing.
    float w = -(gravity.y * rates.y + gravity.z * rates.z);
    float magnitude = std::min(std::fabs(w) * 1.41f, std::sqrt(rates.y * rates.y + rates.z * rates.z));
    float yaw = w < 0.0f ? -magnitude : magnitude;
    std::lock_guard lock(accumulator_mutex);
    state.motion_accumulator[0] += rates.x;
    state.motion_accumulator[1] += yaw;
}

void poll_input() {
    {
        std::lock_guard lock(state_mutex());
        records.keys = SDL_GetKeyboardState(&records.key_count);
        records.modifiers = static_cast<uint16_t>(SDL_GetModState());
    }
    // The pointers are gathered under controller_mutex and used under accumulator_mutex, so the
    // two are not held together.
    std::vector<ControllerState*> states;
    {
        std::lock_guard lock(controller_mutex);
        controller_list.clear();
        for (const auto& [id, entry] : controllers) {
            if (entry->controller) {
                controller_list.push_back(entry->controller);
            }
            states.push_back(entry.get());
        }
    }
    // States are removed only by the main thread, which is running this poll.
    std::lock_guard lock(accumulator_mutex);
    // Deltas of 3 and 4 before this poll give a snapshot of 7, and without further motion the next
    // one is 0. Copying and clearing share one lock, so a delta that arrives meanwhile counts
    // toward the next poll and is not lost.
    for (ControllerState* state : states) {
        for (int i = 0; i < 2; i++) {
            state->motion_snapshot[i] = state->motion_accumulator[i];
            state->motion_accumulator[i] = 0.0f;
        }
    }
    for (int i = 0; i < 2; i++) {
        mouse_snapshot[i] = mouse_accumulator[i];
        mouse_accumulator[i] = 0.0f;
    }
}

void get_motion_snapshot(int instance_id, float* x, float* y) {
    // An unknown id is no error and gives 0 for both values.
    ControllerState* state = nullptr;
    {
        std::lock_guard lock(controller_mutex);
        auto found = controllers.find(instance_id);
        state = found == controllers.end() ? nullptr : found->second.get();
    }
    std::lock_guard lock(accumulator_mutex);
    *x = state ? state->motion_snapshot[0] : 0.0f;
    *y = state ? state->motion_snapshot[1] : 0.0f;
}

void get_mouse_snapshot(float* x, float* y) {
    std::lock_guard lock(accumulator_mutex);
    *x = mouse_snapshot[0];
    *y = mouse_snapshot[1];
}

// Reads and clears in one atomic step, so a wheel step is delivered once. The wheel has no
// snapshot: the sum goes to the first caller that asks.
int take_mouse_wheel() { return wheel_accumulator.exchange(0); }

void accumulate_mouse_delta(float dx, float dy) {
    std::lock_guard lock(accumulator_mutex);
    mouse_accumulator[0] += dx;
    mouse_accumulator[1] += dy;
}

void accumulate_mouse_wheel(int steps) { wheel_accumulator.fetch_add(steps); }

bool get_controller_button(int player, int button) {
    if (button < 0 || button > SDL_CONTROLLER_BUTTON_TOUCHPAD) {
        return false;
    }
    // Fetched before the lock below, because controllers_for() locks controller_mutex itself and
    // that mutex is not recursive.
    std::vector<SDL_GameController*> handles = controllers_for(player);
    std::lock_guard lock(controller_mutex);
    for (SDL_GameController* controller : handles) {
        if (SDL_GameControllerGetButton(controller, static_cast<SDL_GameControllerButton>(button))) {
            return true;
        }
    }
    return false;
}

float get_controller_axis_value(int player, int axis_id, bool suppress) {
    // Ids 1 to 6 and their negatives cover SDL's six axes, two per stick and one per trigger.
    if (axis_id == 0 || axis_id < -6 || axis_id > 6) {
        return 0.0f;
    }
    std::vector<SDL_GameController*> handles = controllers_for(player);
    std::lock_guard lock(controller_mutex);
    float result = 0.0f;
    // The strongest controller wins, not the sum: 0.3 and 0.8 give 0.8.
    for (SDL_GameController* controller : handles) {
        float v = axis_value(controller, axis_id, suppress);
        if (v > result) {
            result = v;
        }
    }
    return std::clamp(result, 0.0f, 1.0f);
}

float get_binding_value(int player, const InputBinding& binding) {
    switch (static_cast<InputType>(binding.input_type)) {
        case InputType::Keyboard: {
            std::lock_guard lock(state_mutex());
            return detail::key_state_value(binding.input_id, records.keys, records.key_count, records.modifiers);
        }
        case InputType::Mouse: {
            int id = binding.input_id;
            // Mouse buttons count while relative mode is on, so clicks with a free pointer are no
            // game input. Id 1 is the left button with mask 1 and id 3 the right with mask 4;
            // above 32 the shift would exceed the 32-bit mask.
            if (id < 1 || id > 32 || !SDL_GetRelativeMouseMode()) {
                return 0.0f;
            }
            return (SDL_GetMouseState(nullptr, nullptr) & (1u << (id - 1))) ? 1.0f : 0.0f;
        }
        case InputType::ControllerDigital:
            return get_controller_button(player, binding.input_id) ? 1.0f : 0.0f;
        case InputType::ControllerAnalog:
            return get_controller_axis_value(player, binding.input_id, true);
        default:
            return 0.0f;
    }
}

float get_input_analog(int player, const std::array<InputBinding, num_binding_slots>& bindings) {
    // Slots add up, so 0.6 and 0.7 end at 1.0 after the clamp.
    float sum = 0.0f;
    for (const InputBinding& binding : bindings) {
        sum += get_binding_value(player, binding);
    }
    return std::clamp(sum, 0.0f, 1.0f);
}

bool get_input_digital(int player, const std::array<InputBinding, num_binding_slots>& bindings) {
    for (const InputBinding& binding : bindings) {
        float value = get_binding_value(player, binding);
        // Keys and buttons are exactly 0 or 1, while a stick or trigger has to reach half its
        // travel, a raw value of 16384.
        float threshold = binding.input_type == static_cast<uint32_t>(InputType::ControllerAnalog) ? 0.5f : 1.0f;
        if (value >= threshold) {
            return true;
        }
    }
    return false;
}

bool is_menu_open() {
    const InputLinks& links = get_input_links();
    return links.is_menu_open && links.is_menu_open();
}

// Silences the right stick for bindings, which are read with suppress set. get_right_analog()
// passes false and still sees the stick.
void set_right_analog_suppressed(bool suppressed) { right_analog_suppressed.exchange(suppressed); }

float get_stick_deadzone() {
    const InputLinks& links = get_input_links();
    if (!links.joystick_deadzone) {
        return 0.0f;
    }
    double fraction = links.joystick_deadzone() / 100.0;
    // Tested before the clamp, which would let NaN through because comparisons with it are false.
    if (std::isnan(fraction)) {
        return 0.0f;
    }
    return static_cast<float>(std::clamp(fraction, 0.0, 1.0));
}

// Rescales what lies beyond the deadzone so that the output starts at 0 at its edge and still
// reaches 1. With 0.2, a value of 0.6 gives 0.4 / 0.8 = 0.5 and -0.6 gives -0.5. A deadzone of 1
// returns early, as it would divide by zero.
float apply_deadzone(float value, float deadzone) {
    if (deadzone >= 1.0f || std::fabs(value) < deadzone) {
        return 0.0f;
    }
    return value > 0.0f ? (value - deadzone) / (1.0f - deadzone) : (value + deadzone) / (1.0f - deadzone);
}

bool get_n64_input(int player, uint16_t* buttons, float* x, float* y) {
    *buttons = 0;
    *x = 0.0f;
    *y = 0.0f;
    // An open menu reads as released buttons and a centred stick, and still counts as success.
    if (is_menu_open()) {
        return true;
    }
    float deadzone = get_stick_deadzone();

    InputProfile controller_profile, keyboard_profile;
    {
        // Both profiles are copied under one lock, so a rebinding cannot fall between them, and
        // the bindings are then evaluated without holding it throughout.
        std::lock_guard lock(state_mutex());
        bool single = is_single_player_mode();
        controller_profile = detail::copy_profile(single ? get_sp_controller_profile_index()
                                                         : get_player_profile_index(player, device_controller));
        keyboard_profile = detail::copy_profile(single ? get_sp_keyboard_profile_index()
                                                       : get_player_profile_index(player, device_keyboard));
    }

    // Indexed by GameInput, so the order has to follow that enum or a binding would press another
    // button. Inputs without a button bit have 0.
    static constexpr uint16_t button_bits[num_game_inputs] = {
        0, 0, 0, 0, 0x8000, 0x4000, 0x2000, 0x0020, 0x0010, 0x1000, 0x0008, 0x0004,
        0x0002, 0x0001, 0x0800, 0x0400, 0x0200, 0x0100, 0, 0, 0, 0, 0, 0,
    };
    // The return type is spelled out to hand back a reference; plain auto would copy the array.
    // Its 2 has to match num_binding_slots.
    auto slots = [](const InputProfile& profile, GameInput input) -> const std::array<InputBinding, 2>& {
        return profile.bindings[static_cast<size_t>(input)];
    };
    for (int i = static_cast<int>(GameInput::A); i <= static_cast<int>(GameInput::DPAD_RIGHT); i++) {
        GameInput input = static_cast<GameInput>(i);
        if (get_input_digital(player, slots(controller_profile, input)) ||
            get_input_digital(player, slots(keyboard_profile, input))) {
            *buttons |= button_bits[i];
        }
    }

    // Opposite directions are subtracted, so holding both at full strength gives 0.
    auto stick = [&](const InputProfile& profile, float* sx, float* sy) {
        *sx = get_input_analog(player, slots(profile, GameInput::X_AXIS_POS)) -
              get_input_analog(player, slots(profile, GameInput::X_AXIS_NEG));
        *sy = get_input_analog(player, slots(profile, GameInput::Y_AXIS_POS)) -
              get_input_analog(player, slots(profile, GameInput::Y_AXIS_NEG));
    };
    // The deadzone applies to the controller profile alone, and the keyboard part is added as it
    // is. A stick at 0.6 with deadzone 0.2 gives 0.5; a key held the same way adds 1, and the sum
    // is clamped to 1.
    float cx, cy, kx, ky;
    stick(controller_profile, &cx, &cy);
    stick(keyboard_profile, &kx, &ky);
    *x = std::clamp(apply_deadzone(cx, deadzone) + kx, -1.0f, 1.0f);
    *y = std::clamp(apply_deadzone(cy, deadzone) + ky, -1.0f, 1.0f);
    return true;
}

// Ids 3 and 4 are the right stick's X and Y, and subtracting the two halves gives a signed value.
// Y follows SDL, so down is positive. An open menu does not silence this reading.
void get_right_analog(int player, float* x, float* y) {
    float deadzone = get_stick_deadzone();
    float rx = get_controller_axis_value(player, 3, false) - get_controller_axis_value(player, -3, false);
    float ry = get_controller_axis_value(player, 4, false) - get_controller_axis_value(player, -4, false);
    *x = apply_deadzone(rx, deadzone);
    *y = apply_deadzone(ry, deadzone);
}

}  // namespace zoviinput
