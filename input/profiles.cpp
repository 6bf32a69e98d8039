// Default mappings, the profile registry, the player tables and the player assignment.
#include <deque>
#include <map>
#include <stdexcept>
#include <unordered_map>

#include "input/input.h"
#include "input/input_internal.h"
#include "input/input_links.h"
#include "input/input_lock.h"

namespace zoviinput {

// Its place in the lock order is documented in input/input_lock.h.
std::recursive_mutex& state_mutex() {
    // The static is built on first use, so a call from another file's static initialisation
    // already finds a ready mutex. It is recursive because functions here lock and then call each
    // other: reset_profile_to_defaults, apply_default_bindings, reset_input_to_default and
    // get_default_mapping each take it in turn on one thread, which would deadlock with a plain
    // mutex.
    static std::recursive_mutex mutex;
    return mutex;
}

namespace {

using DefaultMap = std::map<int, std::vector<InputBinding>>;

InputBinding key(int scancode) { return {static_cast<uint32_t>(InputType::Keyboard), scancode}; }
InputBinding button(int index) { return {static_cast<uint32_t>(InputType::ControllerDigital), index}; }
// The id is signed and counts from one: its magnitude minus one is the SDL axis and its sign the
// direction. So -2 is axis 1 pushed towards negative values. Counting from one keeps a sign
// possible for axis 0.
InputBinding axis(int id) { return {static_cast<uint32_t>(InputType::ControllerAnalog), id}; }

// The map key is the GameInput value and the list order is the slot order: input 10 gets axis(-4)
// in slot 0 and button(8) in slot 1.
DefaultMap initial_controller_defaults() {
    return {
        {0, {axis(-2)}},   {1, {axis(2)}},    {2, {axis(-1)}},   {3, {axis(1)}},
        {4, {button(0)}},  {5, {button(2)}},  {6, {axis(5)}},    {7, {button(9)}},
        {8, {axis(6)}},    {9, {button(6)}},  {10, {axis(-4), button(8)}},
        {11, {axis(4), button(10)}},          {12, {axis(-3), button(3)}},
        {13, {axis(3), button(1)}},           {14, {button(11)}}, {15, {button(12)}},
        {16, {button(13)}}, {17, {button(14)}}, {18, {button(4)}}, {19, {button(0)}},
        {20, {button(2)}},  {21, {button(3), button(6)}},         {22, {button(9)}},
        {23, {button(10)}},
    };
}

DefaultMap initial_keyboard_defaults() {
    // The position in the array is the GameInput value, so the order must follow the enum:
    // position 4 holds 44, the space bar. Too few numbers would still compile and leave scancode 0
    // at the end. Scancode 40 stands at 9 and 19, as one key may serve two inputs.
    const int scancodes[num_game_inputs] = {26, 22, 4,  7,  44, 225, 20, 8,  21, 40,  82,  81,
                                            80, 79, 12, 14, 13, 15,  41, 40, 106, 9, 107, 108};
    DefaultMap map;
    for (int i = 0; i < num_game_inputs; i++) {
        map[i] = {key(scancodes[i])};
    }
    return map;
}

// Everything here is guarded by state_mutex. A profile is named by its position in the deque;
// profiles are only appended, so an index keeps its meaning until reset_profiles.
struct ProfileState {
    std::deque<InputProfile> profiles;  // references stay valid as profiles are added
    std::unordered_map<std::string, int> by_key;
    std::vector<int> custom_controller;
    std::vector<int> custom_keyboard;
    DefaultMap controller_defaults = initial_controller_defaults();
    DefaultMap keyboard_defaults = initial_keyboard_defaults();
    // Set by the first get_default_mapping; from then on set_default throws.
    bool defaults_used = false;
    // Both stay -1, which profile_at turns into a null pointer, until set_sp_profile_indices runs.
    int sp_keyboard = -1;
    int sp_controller = -1;

    // An assignment in progress fills the pending table; commit_player_assignment copies it to the
    // committed one. Entries at or past the count are default ones, with no controller and no
    // keyboard.
    std::array<PlayerEntry, max_players> pending{};
    int pending_count = 0;
    std::array<PlayerEntry, max_players> committed{};
    int committed_count = 0;
    // The second index is the device constant itself, so a device must be checked before it is
    // used here. The values start at 0, so a player with nothing set refers to profile 0, not to
    // -1.
    std::array<std::array<int, 2>, max_players> player_profiles{};

    bool assigning = false;
    // A one-shot signal: the next handle_player_assignment_event clears it and then notifies the
    // UI.
    bool assignment_finished = false;
    bool single_player = false;
};

ProfileState state;
// Gives get_default_mapping something lasting to refer to when there is no entry.
const std::vector<InputBinding> empty_list;
// One assigned player is enough to finish, although get_num_players reports four places outside
// single-player mode.
constexpr int expected_players = 1;
constexpr int multi_player_count = 4;

// An enum can hold a value cast from any integer, so the range is checked before the value indexes
// a bindings array. It touches no shared state and can run before the lock is taken.
size_t checked_input(GameInput input) {
    int value = static_cast<int>(input);
    if (value < 0 || value >= num_game_inputs) {
        throw std::out_of_range("GameInput out of range: " + std::to_string(value));
    }
    return static_cast<size_t>(value);
}

// The caller must hold the lock for as long as it uses the pointer. The -1 that a failed lookup
// returns is out of range and gives nullptr.
InputProfile* profile_at(int profile) {
    if (profile < 0 || profile >= static_cast<int>(state.profiles.size())) {
        return nullptr;
    }
    return &state.profiles[static_cast<size_t>(profile)];
}

void set_default(DefaultMap& map, GameInput input, const std::vector<InputBinding>& bindings) {
    std::lock_guard lock(state_mutex());
    // References into the maps may already have been handed out, and a change would alter the list
    // under their holders.
    if (state.defaults_used) {
        throw std::runtime_error("Cannot set default mapping after it has been used.");
    }
    // The range check throws before the map is indexed, so a bad input adds no entry.
    map[static_cast<int>(checked_input(input))] = bindings;
}

// The caller holds the lock. When the table is full the entry is dropped without a sign to the
// caller.
void append_pending(const PlayerEntry& entry) {
    if (state.pending_count < max_players) {
        state.pending[static_cast<size_t>(state.pending_count++)] = entry;
    }
}

}  // namespace

namespace detail {

std::chrono::nanoseconds now() {
    const InputLinks& links = get_input_links();
    if (links.time_since_start) {
        return links.time_since_start();
    }
    // Without a linked clock, time counts from the first call that gets here, so that call returns
    // a value near zero.
    static const auto start = std::chrono::steady_clock::now();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
}

void reset_profiles() {
    std::lock_guard lock(state_mutex());
    // Ends the life of every profile and default list, so references from get_default_mapping must
    // not be used afterwards. It also clears defaults_used, which lets defaults be set again.
    state = ProfileState{};
}

}  // namespace detail

void set_default_controller_mapping(GameInput input, const std::vector<InputBinding>& bindings) {
    set_default(state.controller_defaults, input, bindings);
}

void set_default_keyboard_mapping(GameInput input, const std::vector<InputBinding>& bindings) {
    set_default(state.keyboard_defaults, input, bindings);
}

// An unknown device or an input without an entry gives the empty list, not an error. Even such a
// call freezes the defaults.
const std::vector<InputBinding>& get_default_mapping(int device, GameInput input) {
    std::lock_guard lock(state_mutex());
    // Once used the maps never change again, so the reference stays valid and unchanging.
    state.defaults_used = true;
    const DefaultMap* map = device == device_controller ? &state.controller_defaults
                            : device == device_keyboard ? &state.keyboard_defaults
                                                        : nullptr;
    if (!map) {
        return empty_list;
    }
    auto found = map->find(static_cast<int>(input));
    return found == map->end() ? empty_list : found->second;
}

int add_profile(const std::string& profile_key, const std::string& name, int device, bool custom) {
    std::lock_guard lock(state_mutex());
    auto found = state.by_key.find(profile_key);
    if (found != state.by_key.end()) {
        // A known key wins: the name, device and custom flag passed in are ignored and the
        // existing profile stays as it is. Callers can therefore add the same key twice and get
        // one index.
        return found->second;
    }
    // Read before push_back, so it equals the position the new profile is about to take. Its
    // bindings are not filled from the defaults here; that takes a call to apply_default_bindings.
    int index = static_cast<int>(state.profiles.size());
    InputProfile profile;
    profile.key = profile_key;
    profile.name = name;
    profile.device = device;
    profile.custom = custom;
    state.profiles.push_back(std::move(profile));
    state.by_key.emplace(profile_key, index);
    // Only custom profiles enter these lists, and only when first added, so an index cannot appear
    // twice.
    if (custom && device == device_controller) {
        state.custom_controller.push_back(index);
    } else if (custom && device == device_keyboard) {
        state.custom_keyboard.push_back(index);
    }
    return index;
}

int find_profile(const std::string& profile_key) {
    std::lock_guard lock(state_mutex());
    auto found = state.by_key.find(profile_key);
    return found == state.by_key.end() ? -1 : found->second;
}

int get_profile_count() {
    std::lock_guard lock(state_mutex());
    return static_cast<int>(state.profiles.size());
}

std::string get_profile_name(int profile) {
    std::lock_guard lock(state_mutex());
    const InputProfile* p = profile_at(profile);
    // Returned as a copy, so the caller needs no lock to go on using it.
    return p ? p->name : std::string();
}

std::string get_profile_key(int profile) {
    std::lock_guard lock(state_mutex());
    const InputProfile* p = profile_at(profile);
    return p ? p->key : std::string();
}

int get_profile_device(int profile) {
    std::lock_guard lock(state_mutex());
    const InputProfile* p = profile_at(profile);
    return p ? p->device : device_none;
}

std::vector<int> get_custom_profiles(int device) {
    std::lock_guard lock(state_mutex());
    if (device == device_controller) {
        return state.custom_controller;
    }
    if (device == device_keyboard) {
        return state.custom_keyboard;
    }
    return {};
}

// A bad input throws, while a bad profile or slot gives an empty binding. The setter below follows
// the same split and ignores a bad profile or slot.
InputBinding get_input_binding(int profile, GameInput input, int slot) {
    size_t i = checked_input(input);
    std::lock_guard lock(state_mutex());
    const InputProfile* p = profile_at(profile);
    if (!p || slot < 0 || slot >= num_binding_slots) {
        return {};
    }
    return p->bindings[i][static_cast<size_t>(slot)];
}

void set_input_binding(int profile, GameInput input, int slot, InputBinding binding) {
    size_t i = checked_input(input);
    std::lock_guard lock(state_mutex());
    InputProfile* p = profile_at(profile);
    if (!p || slot < 0 || slot >= num_binding_slots) {
        return;
    }
    p->bindings[i][static_cast<size_t>(slot)] = binding;
}

void clear_input_bindings(int profile, GameInput input) {
    size_t i = checked_input(input);
    std::lock_guard lock(state_mutex());
    if (InputProfile* p = profile_at(profile)) {
        p->bindings[i] = {};
    }
}

void reset_input_to_default(int profile, int device, GameInput input) {
    size_t i = checked_input(input);
    std::lock_guard lock(state_mutex());
    // Locks the mutex a second time on this thread and freezes the defaults, even if the profile
    // turns out not to exist.
    const std::vector<InputBinding>& defaults = get_default_mapping(device, input);
    if (InputProfile* p = profile_at(profile)) {
        for (size_t slot = 0; slot < num_binding_slots; slot++) {
            // Slots beyond the default list are emptied, so no earlier binding survives: for input
            // 4 with the default list {button(0)}, slot 0 becomes button 0 and slot 1 empty.
            // Defaults beyond the last slot are not used.
            p->bindings[i][slot] = slot < defaults.size() ? defaults[slot] : InputBinding{};
        }
    }
}

void apply_default_bindings(int profile, int device) {
    // Held across the whole loop so that other threads never see a profile with only some inputs
    // reset.
    std::lock_guard lock(state_mutex());
    for (int i = 0; i < num_game_inputs; i++) {
        reset_input_to_default(profile, device, static_cast<GameInput>(i));
    }
}

void reset_profile_to_defaults(int profile, int device) {
    std::lock_guard lock(state_mutex());
    if (device == device_keyboard) {
        const InputProfile* p = profile_at(profile);
        // The multiplayer keyboard profile of a committed player is emptied instead of getting
        // defaults. With two committed players, "keyboard_mp_player_1" is cleared, but
        // "keyboard_mp_player_2" falls through to the defaults. A missing profile skips the loop.
        for (int player = 0; p && player < state.committed_count; player++) {
            if (p->key == "keyboard_mp_player_" + std::to_string(player)) {
                state.profiles[static_cast<size_t>(profile)].bindings = {};
                return;
            }
        }
    }
    apply_default_bindings(profile, device);
}

int get_sp_keyboard_profile_index() {
    std::lock_guard lock(state_mutex());
    return state.sp_keyboard;
}

int get_sp_controller_profile_index() {
    std::lock_guard lock(state_mutex());
    return state.sp_controller;
}

namespace detail {
void set_sp_profile_indices(int keyboard, int controller) {
    std::lock_guard lock(state_mutex());
    state.sp_keyboard = keyboard;
    state.sp_controller = controller;
}

InputProfile copy_profile(int profile) {
    std::lock_guard lock(state_mutex());
    const InputProfile* p = profile_at(profile);
    // The whole profile is copied under the lock, so the caller gets a consistent set of bindings;
    // a bad index gives a default profile.
    return p ? *p : InputProfile{};
}
}  // namespace detail

int get_or_create_keyboard_player_profile(int player) {
    std::lock_guard lock(state_mutex());
    std::string profile_key = "keyboard_mp_player_" + std::to_string(player);
    int found = find_profile(profile_key);
    if (found >= 0) {
        return found;
    }
    // The key counts players from 0 and the name from 1: player 0 gets "keyboard_mp_player_0" and
    // "Keyboard (Player 1)". It is not custom, so get_custom_profiles leaves it out.
    return add_profile(profile_key, "Keyboard (Player " + std::to_string(player + 1) + ")", device_keyboard, false);
}

int get_num_players() {
    std::lock_guard lock(state_mutex());
    return state.single_player ? 1 : multi_player_count;
}

int get_assigned_player_count() {
    std::lock_guard lock(state_mutex());
    return state.committed_count;
}

PlayerEntry get_player_entry(int player, bool pending) {
    std::lock_guard lock(state_mutex());
    if (player < 0 || player >= max_players) {
        return {};
    }
    return (pending ? state.pending : state.committed)[static_cast<size_t>(player)];
}

bool is_player_assigned(int player, bool pending) {
    std::lock_guard lock(state_mutex());
    int count = pending ? state.pending_count : state.committed_count;
    // Players fill the table from the front without gaps, so comparing with the count is enough.
    return player >= 0 && player < max_players && player < count;
}

int get_player_device_kind(int player, bool pending) {
    std::lock_guard lock(state_mutex());
    if (!is_player_assigned(player, pending)) {
        return device_none;
    }
    const PlayerEntry& entry = (pending ? state.pending : state.committed)[static_cast<size_t>(player)];
    // The controller decides first; the keyboard flag counts only for an entry without one.
    if (entry.controller) {
        return device_controller;
    }
    return entry.keyboard ? device_keyboard : device_none;
}

std::chrono::nanoseconds time_since_player_assigned(int player) {
    std::lock_guard lock(state_mutex());
    // Looks at the pending table, so the time is that of the assignment in progress, and zero for
    // a player not yet in it.
    if (!is_player_assigned(player, true)) {
        return std::chrono::nanoseconds{0};
    }
    return detail::now() - state.pending[static_cast<size_t>(player)].assigned_at;
}

int get_player_profile_index(int player, int device) {
    std::lock_guard lock(state_mutex());
    if (player < 0 || player >= max_players || (device != device_controller && device != device_keyboard)) {
        return -1;
    }
    return state.player_profiles[static_cast<size_t>(player)][static_cast<size_t>(device)];
}

void set_player_profile_index(int player, int profile, int device) {
    std::lock_guard lock(state_mutex());
    if (player < 0 || player >= max_players || (device != device_controller && device != device_keyboard)) {
        return;
    }
    // The profile index is stored unchecked; a bad one shows up later as a null result from
    // profile_at.
    state.player_profiles[static_cast<size_t>(player)][static_cast<size_t>(device)] = profile;
}

bool is_single_player_mode() {
    std::lock_guard lock(state_mutex());
    return state.single_player;
}

void set_single_player_mode(bool single_player) {
    std::lock_guard lock(state_mutex());
    // Runs before the flag changes, so the call still sees single-player mode. Controllers
    // connected during that mode get their records at this point.
    if (state.single_player && !single_player) {
        assign_pending_controller_profiles();
    }
    state.single_player = single_player;
}

void start_player_assignment() {
    std::lock_guard lock(state_mutex());
    // The committed table is left alone, so the previous players remain in force until a commit.
    state.pending = {};
    state.pending_count = 0;
    state.assigning = true;
}

void stop_player_assignment() {
    std::lock_guard lock(state_mutex());
    // Ends the assignment without committing: the pending entries stay where they are and only the
    // UI is told, through the next event.
    state.assigning = false;
    state.assignment_finished = true;
}

void add_keyboard_player() {
    std::lock_guard lock(state_mutex());
    // No controller and the keyboard flag set is the form that get_player_device_kind reports as a
    // keyboard.
    append_pending({nullptr, true, detail::now()});
}

void commit_player_assignment() {
    std::lock_guard lock(state_mutex());
    state.assigning = false;
    state.assignment_finished = true;
    state.committed = state.pending;
    state.committed_count = state.pending_count;
    for (int i = 0; i < state.committed_count; i++) {
        const PlayerEntry& entry = state.committed[static_cast<size_t>(i)];
        if (entry.controller) {
            int profile = get_controller_profile_index(entry.controller);
            // A controller without a profile leaves the player's previous profile index in place.
            if (profile >= 0) {
                state.player_profiles[static_cast<size_t>(i)][device_controller] = profile;
            }
        } else {
            // Keyboard players get a profile by position, created on first need, so two of them
            // never share bindings.
            state.player_profiles[static_cast<size_t>(i)][device_keyboard] = get_or_create_keyboard_player_profile(i);
        }
    }
}

// Decides under the lock and calls the UI after releasing it. Key and button events add players
// only while an assignment runs; a repeated press from a listed device renews its time instead.
void handle_player_assignment_event(const SDL_Event& event) {
    bool finished = false;
    {
        std::lock_guard lock(state_mutex());
        // The event that finds this flag is used up by it and does not assign a player.
        if (state.assignment_finished) {
            state.assignment_finished = false;
            finished = true;
        } else if (state.assigning) {
            if (event.type == SDL_KEYDOWN) {
                int scancode = event.key.keysym.scancode;
                if (scancode == SDL_SCANCODE_ESCAPE) {
                    // Escape only stops listening. It does not set assignment_finished, so the UI
                    // callbacks below are not triggered by it.
                    state.assigning = false;
                } else if (scancode < SDL_SCANCODE_RIGHT || scancode > SDL_SCANCODE_UP) {
                    // The four arrow keys, scancodes 79 to 82, never get here, so they cannot
                    // claim a place.
                    if (is_keyboard_player_pending()) {
                        for (PlayerEntry& entry : state.pending) {
                            if (entry.keyboard && !entry.controller) {
                                // Restarts the time that time_since_player_assigned reports.
                                entry.assigned_at = detail::now();
                            }
                        }
                    } else {
                        append_pending({nullptr, true, detail::now()});
                    }
                }
            } else if (event.type == SDL_CONTROLLERBUTTONDOWN) {
                SDL_GameController* controller = find_controller(event.cbutton.which);
                // Unused pending entries hold a null controller, so a null one would match them in
                // the loop below.
                if (controller) {
                    bool listed = false;
                    for (PlayerEntry& entry : state.pending) {
                        if (entry.controller == controller) {
                            entry.assigned_at = detail::now();
                            listed = true;
                        }
                    }
                    if (!listed) {
                        append_pending({controller, false, detail::now()});
                    }
                }
            }
        }
    }
    // The UI is reached without the state lock (lock order).
    if (finished) {
        const InputLinks& links = get_input_links();
        // Each link is optional and is tested before its call.
        if (links.close_player_assignment_modal) {
            links.close_player_assignment_modal();
        }
        if (links.refresh_controls_page) {
            links.refresh_controls_page();
        }
    }
}

bool is_assigning_players() {
    std::lock_guard lock(state_mutex());
    return state.assigning;
}

bool is_awaiting_player() {
    std::lock_guard lock(state_mutex());
    return state.assigning && state.pending_count < expected_players;
}

bool is_next_player_to_assign(int player) {
    std::lock_guard lock(state_mutex());
    // The next free place equals the count: with one player pending, player 1 is next.
    return state.assigning && player == state.pending_count;
}

bool all_pending_players_assigned() {
    std::lock_guard lock(state_mutex());
    return state.pending_count >= expected_players;
}

bool all_players_assigned() {
    std::lock_guard lock(state_mutex());
    return state.committed_count >= expected_players;
}

bool is_keyboard_player_pending() {
    std::lock_guard lock(state_mutex());
    // Scans the whole table and not just the counted part, which works because unused entries have
    // the flag cleared.
    for (const PlayerEntry& entry : state.pending) {
        if (entry.keyboard) {
            return true;
        }
    }
    return false;
}

}  // namespace zoviinput
