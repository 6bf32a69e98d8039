// The controls file: every profile and the profile chosen for each controller model.
#include <cstdio>
#include <fstream>
#include <limits>

#include "input/input.h"
#include "input/input_internal.h"
#include "input/input_lock.h"
#include "libzovi/src/base/kept_json.h"

namespace zoviinput {

namespace {

using nlohmann::json;

// Converts the input profiles and the profile assigned to each controller to and from one JSON
// document. Loading registers the two single-player profiles first, so they exist however the read
// turns out, and then overlays what the document supplies, with default bindings filling the gaps.
// Profiles are read before controllers, because a controller record names its profile by key and
// is dropped when that key is unknown. Saving builds the whole document under the state mutex and
// writes it once the mutex is released.
constexpr int controls_file_version = 3;

// An integer member that fits the range; anything else is malformed.
template <typename T>
bool read_integer(const json& object, const char* name, T& out) {
    auto found = object.find(name);
    if (found == object.end() || !found->is_number_integer()) {
        return false;
    }
    // The library stores non-negative parsed integers as unsigned, so they are compared as
    // unsigned; read as int64_t, a value above its maximum would turn negative. For a 16-bit
    // unsigned T, 65535 is accepted and 65536 refused.
    if (found->is_number_unsigned()) {
        uint64_t value = found->get<uint64_t>();
        if (value > static_cast<uint64_t>(std::numeric_limits<T>::max())) {
            return false;
        }
        out = static_cast<T>(value);
        return true;
    }
    int64_t value = found->get<int64_t>();
    // Signed values need both bounds: -1 fails the lower one for an unsigned 32-bit T. On every
    // failure path out keeps its earlier value.
    if (value < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
        value > static_cast<int64_t>(std::numeric_limits<T>::max())) {
        return false;
    }
    out = static_cast<T>(value);
    return true;
}

bool read_binding(const json& element, InputBinding& out) {
    if (!element.is_object()) {
        return false;
    }
    // Filled locally so that out changes only when both members are valid; a good input_type with
    // a bad input_id leaves the caller's binding whole.
    InputBinding binding;
    if (!read_integer(element, "input_type", binding.input_type) || !read_integer(element, "input_id", binding.input_id)) {
        return false;
    }
    out = binding;
    return true;
}

// An optional string member: absent gives the fallback, another type is malformed.
bool read_optional_string(const json& object, const char* name, std::string& out) {
    auto found = object.find(name);
    if (found == object.end()) {
        // Success without touching out, so the fallback is whatever the caller put there
        // beforehand.
        return true;
    }
    if (!found->is_string()) {
        return false;
    }
    out = found->get<std::string>();
    return true;
}

// Loads one profile record; the profile's index when its bindings came from it, else -1.
int load_profile(const json& element) {
    if (!element.is_object()) {
        return -1;
    }
    std::string profile_key, name, device_text;
    bool custom = false;
    if (!read_optional_string(element, "key", profile_key) || !read_optional_string(element, "name", name) ||
        !read_optional_string(element, "device", device_text)) {
        return -1;
    }
    // Presence is tested separately because a missing member leaves device_text empty, and empty
    // text would otherwise be classed as a controller below.
    bool has_device = element.contains("device");
    if (auto found = element.find("custom"); found != element.end()) {
        if (!found->is_boolean()) {
            return -1;
        }
        custom = found->get<bool>();
    }
    if (profile_key.empty() || name.empty() || !has_device) {
        return -1;
    }
    int device = device_text == "Keyboard" ? device_keyboard : device_controller;
    // Registration comes before the mappings are examined, so a record without mappings still
    // leaves a usable profile with default bindings, although the result is -1. load_controls
    // depends on a built-in key giving back the index it already holds.
    int profile = add_profile(profile_key, name, device, custom);
    if (!load_profile_mappings(element, "mappings", profile, device)) {
        apply_default_bindings(profile, device);
        return -1;
    }
    return profile;
}

// Assigns a profile to one controller model. A record with a missing member, a wrong type or an
// out-of-range number is skipped whole, and nothing is set until all parts have been read.
void load_controller(const json& element) {
    if (!element.is_object()) {
        return;
    }
    auto guid = element.find("guid");
    auto profile_key = element.find("profile");
    if (guid == element.end() || !guid->is_object() || profile_key == element.end() || !profile_key->is_string()) {
        return;
    }
    int profile = find_profile(profile_key->get<std::string>());
    if (profile < 0) {
        return;
    }
    ControllerGUID id;
    auto serial = guid->find("serial");
    if (serial == guid->end() || !serial->is_string() || !read_integer(*guid, "vendor", id.vendor) ||
        !read_integer(*guid, "product", id.product) || !read_integer(*guid, "version", id.version) ||
        !read_integer(*guid, "crc16", id.crc16)) {
        return;
    }
    id.serial = serial->get<std::string>();
    // The key is not stored in the file; it is computed again from the four numbers, without the
    // serial.
    id.key = controller_guid_key(id.vendor, id.product, id.version, id.crc16);
    set_controller_profile(id, profile);
}

// The inner braces are name and value pairs, which the library turns into an object. read_binding
// expects these same two names.
json binding_to_json(const InputBinding& binding) {
    return json{{"input_type", binding.input_type}, {"input_id", binding.input_id}};
}

}  // namespace

// A false result means out holds nothing to use, and load_controls then applies the defaults that
// the message text announces.
bool read_json_file(const std::filesystem::path& path, json& out) {
    return zovi::read_json_object_with_backup(path, "[input]", "default bindings are used", zovi::HugeNumbers::refuse, out);
}

bool write_json_file(const std::filesystem::path& path, const json& document) {
    return zovi::write_json_file_with_backup(path, document);
}

// Copies the bindings under member into a profile, input by input. False means that object is no
// object or lacks the member, and then no binding was changed; the caller must apply defaults
// itself.
bool load_profile_mappings(const json& object, const std::string& member, int profile, int device) {
    if (!object.is_object()) {
        return false;
    }
    auto mappings = object.find(member);
    if (mappings == object.end()) {
        return false;
    }
    // load_controls already holds this mutex when it calls here, so the mutex has to allow the
    // same thread to lock it again.
    std::lock_guard lock(state_mutex());
    for (int i = 0; i < num_game_inputs; i++) {
        GameInput input = static_cast<GameInput>(i);
        const json* entry = nullptr;
        if (mappings->is_object()) {
            auto found = mappings->find(get_input_json_key(input));
            if (found != mappings->end()) {
                entry = &*found;
            }
        }
        if (entry && entry->is_array()) {
            // Extra elements are ignored, and a short array leaves the later slots alone: one
            // element sets slot 0 only, and an empty array changes nothing and brings in no
            // defaults.
            size_t count = std::min<size_t>(entry->size(), num_binding_slots);
            for (size_t slot = 0; slot < count; slot++) {
                InputBinding binding;
                // A malformed slot keeps its current binding.
                if (read_binding((*entry)[slot], binding)) {
                    set_input_binding(profile, input, static_cast<int>(slot), binding);
                }
            }
        } else {
            // Reached when the input is absent or is not an array, so a file that lacks one input
            // still gets a binding for it. An input with no defaults keeps its current bindings.
            const std::vector<InputBinding>& defaults = get_default_mapping(device, input);
            if (!defaults.empty()) {
                reset_input_to_default(profile, device, input);
            }
        }
    }
    return true;
}

void load_controls(const std::filesystem::path& path) {
    std::lock_guard lock(state_mutex());
    int keyboard = add_profile("keyboard_sp", "Keyboard (SP)", device_keyboard, false);
    int controller = add_profile("controller_sp", "Controller (SP)", device_controller, false);
    detail::set_sp_profile_indices(keyboard, controller);
    set_player_profile_index(0, keyboard, device_keyboard);
    set_player_profile_index(0, controller, device_controller);

    json document;
    // Anything but a whole file is said, and kept aside, by the reader.
    if (!read_json_file(path, document)) {
        apply_default_bindings(keyboard, device_keyboard);
        apply_default_bindings(controller, device_controller);
        return;
    }

    // Without a version member the document is taken as two mapping objects at the top level, one
    // for each built-in profile, and no controller records are read. Only the presence of the
    // member is tested, not its number.
    if (!document.contains("version")) {
        if (!load_profile_mappings(document, "keyboard", keyboard, device_keyboard)) {
            apply_default_bindings(keyboard, device_keyboard);
        }
        if (!load_profile_mappings(document, "controller", controller, device_controller)) {
            apply_default_bindings(controller, device_controller);
        }
        return;
    }

    // Every single-player profile the file does not supply keeps its default bindings.
    bool keyboard_loaded = false;
    bool controller_loaded = false;
    bool skipped = false;
    auto profiles = document.find("profiles");
    if (profiles != document.end() && profiles->is_array()) {
        for (const json& element : *profiles) {
            const int loaded = load_profile(element);
            // The flags accumulate, so a later bad record cannot undo an earlier good one. A
            // result of -1 marks the file as partly unreadable, while a custom profile's index
            // sets none of the three.
            keyboard_loaded |= loaded == keyboard;
            controller_loaded |= loaded == controller;
            skipped |= loaded < 0;
        }
    } else {
        skipped = true;
    }
    if (!keyboard_loaded) {
        apply_default_bindings(keyboard, device_keyboard);
    }
    if (!controller_loaded) {
        apply_default_bindings(controller, device_controller);
    }
    if (skipped || !keyboard_loaded || !controller_loaded) {
        std::fprintf(stderr, "[input] %s was partly unreadable: profiles it does not supply use their default bindings\n",
                     path.string().c_str());
    }

    // This must follow the profile loop, since load_controller looks profiles up by key. A missing
    // list is accepted silently.
    auto controllers = document.find("controllers");
    if (controllers != document.end() && controllers->is_array()) {
        for (const json& element : *controllers) {
            load_controller(element);
        }
    }
}

// Writes all profiles and controller records in the layout that load_controls reads, and returns
// whether the write succeeded.
bool save_controls(const std::filesystem::path& path) {
    json document = json::object();
    {
        // The inner block ends the lock before the disk write, so other threads do not wait for
        // the file, and the document is still one consistent picture.
        std::lock_guard lock(state_mutex());
        document["version"] = controls_file_version;
        json profiles = json::array();
        for (int p = 0; p < get_profile_count(); p++) {
            InputProfile profile = detail::copy_profile(p);
            json mappings = json::object();
            for (int i = 0; i < num_game_inputs; i++) {
                const auto& slots = profile.bindings[static_cast<size_t>(i)];
                // Inputs are stored by name rather than by enum value, so reordering GameInput
                // does not shift saved bindings. Both slots are written, and the array position is
                // the slot number.
                mappings[get_input_json_key(static_cast<GameInput>(i))] =
                    json::array({binding_to_json(slots[0]), binding_to_json(slots[1])});
            }
            profiles.push_back(json{{"key", profile.key},
                                    {"name", profile.name},
                                    {"device", profile.device == device_keyboard ? "Keyboard" : "Controller"},
                                    {"custom", profile.custom},
                                    {"mappings", std::move(mappings)}});
        }
        json controllers = json::array();
        for (const ControllerRecord& record : get_controller_records()) {
            // The profile is saved by key because its index depends on the order of registration,
            // which can differ on the next load.
            controllers.push_back(json{{"guid",
                                        {{"serial", record.guid.serial},
                                         {"vendor", record.guid.vendor},
                                         {"product", record.guid.product},
                                         {"version", record.guid.version},
                                         {"crc16", record.guid.crc16}}},
                                       {"profile", get_profile_key(record.profile)}});
        }
        document["profiles"] = std::move(profiles);
        document["controllers"] = std::move(controllers);
    }
    return write_json_file(path, document);
}

}  // namespace zoviinput
