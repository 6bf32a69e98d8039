// The input layer: the console controller's mappable inputs, bindings, profiles and players, the
// controls file, connected controllers and the per-frame poll that turns bindings into the emulated
// controller's state, SDL event routing with binding capture, and the names shown for all of it.
//
// All state is process-wide. It is shared by the main thread (start-up, event routing, the host's
// input update) and the UI thread; see input/input_lock.h for the lock that guards it.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <SDL2/SDL.h>
#include <nlohmann/json.hpp>

#include "input/motion_filter.h"

namespace zoviinput {

// 0-17 game inputs, 18-23 menu inputs; COUNT (24) stands for no input.
enum class GameInput : int {
    Y_AXIS_POS = 0,
    Y_AXIS_NEG,
    X_AXIS_NEG,
    X_AXIS_POS,
    A,
    B,
    Z,
    L,
    R,
    START,
    C_UP,
    C_DOWN,
    C_LEFT,
    C_RIGHT,
    DPAD_UP,
    DPAD_DOWN,
    DPAD_LEFT,
    DPAD_RIGHT,
    TOGGLE_MENU,
    ACCEPT_MENU,
    BACK_MENU,
    APPLY_MENU,
    TAB_LEFT_MENU,
    TAB_RIGHT_MENU,
    COUNT,
};
constexpr int num_game_inputs = static_cast<int>(GameInput::COUNT);

// Device kinds of profiles, players and the capture.
constexpr int device_controller = 0;
constexpr int device_keyboard = 1;
constexpr int device_none = 2;

enum class InputType : uint32_t { None = 0, Keyboard = 1, Mouse = 2, ControllerDigital = 3, ControllerAnalog = 4 };

struct InputBinding {
    uint32_t input_type = 0;  // InputType
    int32_t input_id = 0;     // scancode, mouse button, controller button, or signed axis (index + 1)
    bool operator==(const InputBinding&) const = default;
};

constexpr int num_binding_slots = 2;

struct InputProfile {
    std::string key;
    std::string name;
    int device = device_controller;
    std::array<std::array<InputBinding, num_binding_slots>, num_game_inputs> bindings{};
    bool custom = false;
};

struct PlayerEntry {
    SDL_GameController* controller = nullptr;
    bool keyboard = false;
    std::chrono::nanoseconds assigned_at{0};
};

constexpr int max_players = 128;

// ---- Names, descriptions and display texts --------------------------------------------------
// The GameInput-taking accessors throw std::out_of_range above 23.
std::string get_input_name(GameInput input);
void set_input_name(GameInput input, const std::string& name);
std::string get_input_description(GameInput input);
void set_input_description(GameInput input, const std::string& description);
const std::string& get_input_json_key(GameInput input);
bool is_menu_input(GameInput input);
bool is_input_clearable(GameInput input);
bool is_input_hidden(GameInput input);
std::string get_controller_button_glyph(int button);
// A single icon character for most bindings; "UNKNOWN" for a binding that names nothing known.
std::string get_binding_display_name(const InputBinding& binding);

// ---- Default mappings -----------------------------------------------------------------------
// Writable until the defaults are first read; afterwards these throw std::runtime_error.
void set_default_controller_mapping(GameInput input, const std::vector<InputBinding>& bindings);
void set_default_keyboard_mapping(GameInput input, const std::vector<InputBinding>& bindings);
// Device 0 or 1; anything else, or an input without defaults, gives an empty list. Freezes the
// defaults.
const std::vector<InputBinding>& get_default_mapping(int device, GameInput input);

// ---- Profiles -------------------------------------------------------------------------------
int add_profile(const std::string& key, const std::string& name, int device, bool custom);
int find_profile(const std::string& key);
int get_profile_count();
std::string get_profile_name(int profile);
std::string get_profile_key(int profile);
int get_profile_device(int profile);
std::vector<int> get_custom_profiles(int device);
// Slots above 1 read as the empty binding and ignore writes. Inputs above 23 throw std::out_of_range.
InputBinding get_input_binding(int profile, GameInput input, int slot);
void set_input_binding(int profile, GameInput input, int slot, InputBinding binding);
void clear_input_bindings(int profile, GameInput input);
void reset_input_to_default(int profile, int device, GameInput input);
void apply_default_bindings(int profile, int device);
void reset_profile_to_defaults(int profile, int device);
int get_sp_keyboard_profile_index();
int get_sp_controller_profile_index();
int get_or_create_keyboard_player_profile(int player);

// ---- Players and their assignment ------------------------------------------------------------
int get_num_players();
int get_assigned_player_count();
PlayerEntry get_player_entry(int player, bool pending);
int get_player_device_kind(int player, bool pending);
bool is_player_assigned(int player, bool pending);
std::chrono::nanoseconds time_since_player_assigned(int player);
int get_player_profile_index(int player, int device);
void set_player_profile_index(int player, int profile, int device);
bool is_single_player_mode();
void set_single_player_mode(bool single_player);

void start_player_assignment();
void stop_player_assignment();
void add_keyboard_player();
void commit_player_assignment();
void handle_player_assignment_event(const SDL_Event& event);
bool is_assigning_players();
bool is_awaiting_player();
bool is_next_player_to_assign(int player);
bool all_pending_players_assigned();
bool all_players_assigned();
bool is_keyboard_player_pending();

// ---- Controls file ----------------------------------------------------------------------------
void load_controls(const std::filesystem::path& path);
bool save_controls(const std::filesystem::path& path);
bool read_json_file(const std::filesystem::path& path, nlohmann::json& out);
bool write_json_file(const std::filesystem::path& path, const nlohmann::json& document);
bool load_profile_mappings(const nlohmann::json& object, const std::string& member, int profile, int device);

// ---- Controllers ----------------------------------------------------------------------------
struct ControllerGUID {
    uint64_t key = 0;  // identity hash of the model; 0 without a controller
    std::string serial;
    int vendor = 0;
    int product = 0;
    int version = 0;
    int crc16 = 0;
};

struct ControllerState {
    SDL_GameController* controller = nullptr;
    float accel[3] = {0.0f, 0.0f, 0.0f};  // standard gravity
    MotionFilter motion;
    uint32_t last_gyro_timestamp = 0;
    bool has_gyro_timestamp = false;
    float motion_snapshot[2] = {0.0f, 0.0f};
    float motion_accumulator[2] = {0.0f, 0.0f};
};

void add_controller(int instance_id, SDL_GameController* controller);
void remove_controller(int instance_id);
SDL_GameController* find_controller(int instance_id);
// Created when absent; stays valid until the controller's removal.
ControllerState& get_controller_state(int instance_id);
std::vector<SDL_GameController*> get_connected_controllers();

ControllerGUID make_controller_guid(SDL_GameController* controller);
// The 16 bytes vendor, product, version and crc16 (32-bit little-endian each) hashed with XXH3-64.
uint64_t controller_guid_key(int vendor, int product, int version, int crc16);
std::string make_controller_identity(const ControllerGUID& guid);
int find_controller_record(const ControllerGUID& guid);
void set_controller_profile(const ControllerGUID& guid, int profile);
int get_controller_profile_index(SDL_GameController* controller);
int get_or_create_controller_profile(const ControllerGUID& guid);
void assign_pending_controller_profiles();
struct ControllerRecord {
    ControllerGUID guid;
    int profile = -1;
};
std::vector<ControllerRecord> get_controller_records();

// Device events, from the event routing.
void handle_controller_added(int device_index);
void handle_controller_removed(int instance_id);
void handle_sensor_update(int instance_id, int sensor, const float data[3], uint32_t timestamp_ms);

// ---- Per-update poll and evaluation -----------------------------------------------------------
void poll_input();
float get_binding_value(int player, const InputBinding& binding);
float get_input_analog(int player, const std::array<InputBinding, num_binding_slots>& bindings);
bool get_input_digital(int player, const std::array<InputBinding, num_binding_slots>& bindings);
float get_controller_axis_value(int player, int axis_id, bool suppress);
bool get_controller_button(int player, int button);
bool get_n64_input(int player, uint16_t* buttons, float* x, float* y);
void get_right_analog(int player, float* x, float* y);
void set_right_analog_suppressed(bool suppressed);
bool is_menu_open();
// The dead zone as a fraction: the "joystick_deadzone" percentage clamped to [0, 1].
float get_stick_deadzone();
float apply_deadzone(float value, float deadzone);
// Motion and mouse movement taken by the last poll.
void get_motion_snapshot(int instance_id, float* x, float* y);
void get_mouse_snapshot(float* x, float* y);
int take_mouse_wheel();

// ---- Event routing and binding capture ---------------------------------------------------------
bool poll_input_events(void* userdata, SDL_Event* event);
void start_input_scan(int player, GameInput input, int slot, int device);
void cancel_input_scan();
void set_scanned_binding(InputBinding binding);
bool is_scanning_input();
bool is_scan_finished();
void clear_scan_finished();
GameInput get_scan_input();
int get_scan_device_kind();
bool is_scan_controller(int instance_id);
bool is_capturing_input();
void forward_event_to_ui(const SDL_Event& event);
bool is_alt_return(int scancode, uint16_t modifiers);
void accumulate_mouse_delta(float dx, float dy);
void accumulate_mouse_wheel(int steps);

// Returns every table of this layer to its state at program start. For tests.
void reset_input_state_for_testing();

}  // namespace zoviinput
