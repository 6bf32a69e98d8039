// JSON files of configuration objects. A settings file is one object with a member per option; a
// mod file wraps that object as "storage" beside the mod's and the program's identity.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>
#include <string>

#include "config/config.h"
#include "libzovi/src/base/kept_json.h"

namespace zovi {

// On failure out keeps what it held before, since it is assigned only after a complete parse. An
// empty file is a parse error, and so is further text after the document.
bool read_json(std::ifstream& stream, nlohmann::json& out, std::string* error) {
    if (!stream.is_open() || !stream.good()) {
        if (error) {
            *error = "it cannot be opened";
        }
        return false;
    }
    try {
        // Strict parsing is what the caller relies on: a number such as 1e999 throws out_of_range,
        // which derives from the same library exception as a parse error and is caught below.
        out = nlohmann::json::parse(stream);
    } catch (const nlohmann::json::exception& e) {
        // Parse errors, and numbers past the range of a double.
        if (error) {
            *error = e.what();
        }
        return false;
    }
    return true;
}

}  // namespace zovi

namespace zovi::config {

namespace {

// Going through u8string tells std::filesystem that the bytes are UTF-8. A plain std::string would
// be read in the active code page on Windows, and an id with non-ASCII letters would name another
// file.
std::filesystem::path path_from_utf8(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace

// An empty result is the signal that there is no file, and both load and write_json_file test for
// it. The id "audio" gives audio.json in the data folder, or in its mod_config folder for a mod;
// "../audio" gives the empty path.
std::filesystem::path Config::get_file_path() const {
    // The id names a file; anything that could reach outside the folder names none.
    if (!is_plain_file_name(id)) {
        return {};
    }
    std::filesystem::path folder = data_folder();
    if (is_mod_config) {
        folder /= "mod_config";
    }
    return folder / path_from_utf8(file_name);
}

nlohmann::json Config::storage_to_json() const {
    // Starts as an object, so a schema without options is written as {} and not as null.
    nlohmann::json storage = nlohmann::json::object();
    for (const ConfigOption& option : schema.options) {
        // Only committed values reach the file; temporary ones must be committed first, as save
        // does.
        ConfigValueVariant value = get_value_or_default(committed_values, option.id);
        auto serializer = value_serializers.find(option.id);
        // An empty function counts as no serializer, because calling it would throw. One that is
        // set takes over completely, and its result is stored as it is.
        if (serializer != value_serializers.end() && serializer->second) {
            storage[option.id] = serializer->second(value);
            continue;
        }
        switch (option.type) {
            case ConfigOptionType::Enum: {
                const auto& options = std::get<EnumOptionData>(option.data).options;
                // std::get throws if the held value does not match the option's type, so the
                // committed map must keep the two in agreement.
                auto entry = find_enum_option_by_value(options, std::get<uint32_t>(value));
                // Choices are stored by key, so their numbers may change without spoiling existing
                // files. A value without an entry is left out, and the next load then quietly
                // takes the default.
                if (entry != options.end()) {
                    storage[option.id] = entry->key;
                }
                break;
            }
            case ConfigOptionType::Number: {
                double number = std::get<double>(value);
                // Precision 0 drops the fraction and limits the range: 74.9 is written as 74. With
                // any other precision the double is written in full, since precision does not
                // round it.
                if (std::get<NumberOptionData>(option.data).precision == 0) {
                    storage[option.id] = saturate_to_i32(number);
                } else {
                    storage[option.id] = number;
                }
                break;
            }
            case ConfigOptionType::String:
                storage[option.id] = std::get<std::string>(value);
                break;
            case ConfigOptionType::Bool:
                storage[option.id] = std::get<bool>(value);
                break;
            default:
                break;
        }
    }
    return storage;
}

// The settings form has the options at the top level and the mod form has them under "storage";
// load looks for them in the same places, so the two must change together.
nlohmann::json Config::to_json() const {
    if (!is_mod_config) {
        return storage_to_json();
    }
    nlohmann::json document = nlohmann::json::object();
    document["mod_id"] = id;
    document["mod_version"] = mod_version;
    document["zovi_version"] = program_version_text();
    document["storage"] = storage_to_json();
    return document;
}

// on_saved runs whatever the outcome, even when there is no path to write to, so a listener must
// not take it as proof of a file. Only the return value tells whether the write succeeded.
bool Config::write_json_file(const nlohmann::json& document) {
    bool result = false;
    std::filesystem::path path = get_file_path();
    if (!path.empty()) {
        result = zovi::write_json_file_with_backup(path, document);
    }
    if (on_saved) {
        on_saved();
    }
    return result;
}

namespace {

// Meant for members that are not null, as wrong_type below returns before it asks for a null's
// name.
const char* json_type_text(const nlohmann::json& member) {
    if (member.is_boolean()) return "a boolean";
    if (member.is_number()) return "a number";
    if (member.is_string()) return "a text";
    if (member.is_array()) return "a list";
    return "an object";
}

// Used only for messages, so a value of the wrong alternative must not throw: get_if is tested and
// a stand-by text such as 0 or an empty pair of quotes is given instead.
std::string value_text(const ConfigValueVariant& value, const ConfigOption& option) {
    char number[64];
    switch (option.type) {
        case ConfigOptionType::Enum: {
            const auto& options = std::get<EnumOptionData>(option.data).options;
            const auto* v = std::get_if<uint32_t>(&value);
            auto entry = v ? find_enum_option_by_value(options, *v) : options.end();
            if (entry != options.end()) {
                return "\"" + entry->key + "\"";
            }
            std::snprintf(number, sizeof number, "%u", v ? *v : 0u);
            return number;
        }
        case ConfigOptionType::Number:
            // Seventeen significant digits are enough to tell any two doubles apart, so 0.1 shows
            // as 0.10000000000000001.
            std::snprintf(number, sizeof number, "%.17g", std::get_if<double>(&value) ? std::get<double>(value) : 0.0);
            return number;
        case ConfigOptionType::String:
            return std::get_if<std::string>(&value) ? "\"" + std::get<std::string>(value) + "\"" : "\"\"";
        case ConfigOptionType::Bool:
            return std::get_if<bool>(&value) && std::get<bool>(value) ? "true" : "false";
        default:
            return "nothing";
    }
}

// Says, on one line, that the file's value for the option is not used as it is, and what is.
void note_option_value(const std::filesystem::path& path, const ConfigOption& option, const std::string& why,
                              const ConfigValueVariant& used) {
    std::fprintf(stderr, "[config] %s: option '%s' %s: %s is used\n", path.string().c_str(), option.id.c_str(),
                 why.c_str(), value_text(used, option).c_str());
}

}  // namespace

// Turns one JSON member into a value for the option. A bad member yields a usable value and a line
// on stderr, not an error, though a custom deserializer may still throw; load catches that.
ConfigValueVariant Config::parse_option_value(const nlohmann::json& member, const ConfigOption& option) const {
    const auto fallback = [&](const std::string& why) {
        ConfigValueVariant value = default_value(option);
        note_option_value(get_file_path(), option, why, value);
        return value;
    };
    // An option the file does not name (one added since it was written) quietly takes its default.
    const auto wrong_type = [&](const char* expected) {
        // load passes null for a missing member, so a null written in the file is treated the same
        // way and gets no message.
        if (member.is_null()) {
            return default_value(option);
        }
        return fallback(std::string("holds ") + json_type_text(member) + ", not " + expected);
    };
    auto deserializer = value_deserializers.find(option.id);
    if (deserializer != value_deserializers.end() && deserializer->second) {
        // Receives null as well when the file lacks the option, so it must cope with that.
        ConfigValueVariant value = deserializer->second(member);
        // What a reader of its own gives must still be a value of the option.
        if (option.type == ConfigOptionType::Enum) {
            const auto* v = std::get_if<uint32_t>(&value);
            const auto& options = std::get<EnumOptionData>(option.data).options;
            if (v == nullptr || find_enum_option_by_value(options, *v) == options.end()) {
                return fallback("holds " + value_text(value, option) + ", which is none of its choices");
            }
        }
        return value;
    }
    switch (option.type) {
        case ConfigOptionType::Enum: {
            const auto& data = std::get<EnumOptionData>(option.data);
            if (!member.is_string()) {
                return wrong_type("a text");
            }
            const std::string& key = member.get_ref<const std::string&>();
            // Case is ignored on reading, but saving writes the key as the schema spells it:
            // "high" in the file selects the key "High" and is saved as "High".
            auto entry = find_enum_value_by_name(data.options, key);
            if (entry == data.options.end()) {
                return fallback("holds \"" + key + "\", which is none of its choices");
            }
            return entry->value;
        }
        case ConfigOptionType::Number: {
            const auto& data = std::get<NumberOptionData>(option.data);
            if (!member.is_number()) {
                return wrong_type("a number");
            }
            // A number outside the option's range (one with min below max) is brought into it: a
            // hand-edited or damaged file must not hand the mixer or the mouse a wild value. An
            // integer option without a range still keeps to the integers it is written as.
            const double value = member.get<double>();
            double low = data.min, high = data.max;
            // Equal or reversed bounds mean no range. With min 0 and max 0, an integer option
            // accepts the int32_t range, the same limits saturate_to_i32 applies on saving, so 3e9
            // becomes 2147483647.
            if (!(data.min < data.max)) {
                low = data.precision == 0 ? -2147483648.0 : -std::numeric_limits<double>::max();
                high = data.precision == 0 ? 2147483647.0 : std::numeric_limits<double>::max();
            }
            // Written as a negated test so that NaN, which fails both comparisons, also enters the
            // branch and gets the default. With a range of 0 to 100, 250 is kept as 100. Neither
            // step nor precision is applied, so 12.5 stays 12.5 in memory even for an integer
            // option.
            if (!(value >= low && value <= high)) {
                const double kept = std::isnan(value) ? data.default_value : std::clamp(value, low, high);
                char why[128];
                std::snprintf(why, sizeof why, "holds %.17g, outside %.17g..%.17g", value, low, high);
                note_option_value(get_file_path(), option, why, kept);
                return kept;
            }
            return value;
        }
        case ConfigOptionType::String:
            if (member.is_string()) {
                return member.get<std::string>();
            }
            return wrong_type("a text");
        case ConfigOptionType::Bool:
            if (member.is_boolean()) {
                return member.get<bool>();
            }
            return wrong_type("true or false");
        default:
            return std::monostate{};
    }
}

// The dependents must match the values in force even though nothing was read. The queue is then
// emptied, since these values are the starting point and not changes to report.
void Config::finish_load_without_file() {
    update_all_option_dependents();
    pending_updates.clear();
}

// Call it after the schema is built, as only options already added are looked up in the file. True
// does not mean a file was read: an unusable one also gives true, with on_loaded left out. False
// means that the id names no file or the validator refused the document.
bool Config::load(const ConfigDocumentValidator& validator) {
    std::filesystem::path path = get_file_path();
    if (path.empty()) {
        // An id that cannot name a file: the defaults stay in force and nothing is written.
        finish_load_without_file();
        return false;
    }

    nlohmann::json document;
    // A file that cannot be used is kept aside before the defaults below can be written over it.
    const bool parsed =
        zovi::read_json_object_with_backup(path, "[config]", "defaults are used", zovi::HugeNumbers::bound, document);

    if (!parsed) {
        // Temporary values go back to the committed ones first, so unconfirmed edits are not swept
        // into the file by the commit_all below.
        if (requires_confirmation) {
            discard_temp_values();
        }
        // A settings file is written at once with the values in force. A mod's file is not created
        // here; it appears only when something saves it.
        if (!is_mod_config) {
            if (requires_confirmation) {
                commit_all();
            }
            write_json_file(to_json());
        }
        finish_load_without_file();
        return true;
    }

    // The validator gets the document by non-const reference, so it can adapt it before the
    // options are read. If it refuses, the values and the pending updates stay as they were.
    if (validator && !validator(document)) {
        return false;
    }

    // One shared null stands for each absent member, so the pointers below need neither a copy nor
    // a null test.
    static const nlohmann::json null_member;
    const nlohmann::json* source = &document;
    if (is_mod_config) {
        // A mod document without "storage" is treated as one that names no options: each built-in
        // reader then falls back to its default without a message.
        auto storage = document.is_object() ? document.find("storage") : document.end();
        source = (storage != document.end()) ? &*storage : &null_member;
    }

    for (size_t i = 0; i < schema.options.size(); i++) {
        const ConfigOption& option = schema.options[i];
        const nlohmann::json* member = &null_member;
        if (source->is_object()) {
            auto found = source->find(option.id);
            if (found != source->end()) {
                member = &*found;
            }
        }
        // One unreadable member must not abort the load: that option keeps its default.
        ConfigValueVariant value;
        try {
            value = parse_option_value(*member, option);
        } catch (const std::exception& error) {
            value = default_value(option);
            note_option_value(path, option, std::string("cannot be read (") + error.what() + ")", value);
        }
        // Copied because the callback below may change the schema, which could move the option
        // that the reference points to.
        const std::string option_id = option.id;
        committed_values[option_id] = value;
        if (requires_confirmation) {
            temp_values[option_id] = value;
        }
        // Runs once the value is stored, but options further down the schema still hold their
        // values from before the load, so a callback should not rely on them.
        run_option_change_callback(option_id, value, value, OptionChangeContext::Load);
    }

    // Waits until all values are in place, because a source may stand after its dependent in the
    // schema.
    update_all_option_dependents();
    // Cleared before on_loaded, so updates that the listener itself raises are kept.
    pending_updates.clear();
    if (on_loaded) {
        on_loaded();
    }
    return true;
}

}  // namespace zovi::config
