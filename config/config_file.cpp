// JSON files of configuration objects. A settings file is one object with a member per option; a
// mod file wraps that object as "storage" beside the mod's and the program's identity.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>

#include "config/config.h"
#include "libzovi/src/base/safe_file.h"

namespace zovi {

bool read_json(std::ifstream& stream, nlohmann::json& out, std::string* error) {
    if (!stream.is_open() || !stream.good()) {
        if (error) {
            *error = "it cannot be opened";
        }
        return false;
    }
    try {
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

std::filesystem::path path_from_utf8(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace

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
    nlohmann::json storage = nlohmann::json::object();
    for (const ConfigOption& option : schema.options) {
        ConfigValueVariant value = get_value_or_default(committed_values, option.id);
        auto serializer = value_serializers.find(option.id);
        if (serializer != value_serializers.end() && serializer->second) {
            storage[option.id] = serializer->second(value);
            continue;
        }
        switch (option.type) {
            case ConfigOptionType::Enum: {
                const auto& options = std::get<EnumOptionData>(option.data).options;
                auto entry = find_enum_option_by_value(options, std::get<uint32_t>(value));
                if (entry != options.end()) {
                    storage[option.id] = entry->key;
                }
                break;
            }
            case ConfigOptionType::Number: {
                double number = std::get<double>(value);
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

bool Config::write_json_file(const nlohmann::json& document) {
    bool result = false;
    std::filesystem::path path = get_file_path();
    if (!path.empty()) {
        std::ofstream stream = zovi::open_output_file_with_backup(path);
        if (stream.good()) {
            stream << document.dump(4);
            stream.close();
            result = !stream.fail() && zovi::finalize_output_file_with_backup(path);
        }
    }
    if (on_saved) {
        on_saved();
    }
    return result;
}

ConfigValueVariant Config::parse_option_value(const nlohmann::json& member, const ConfigOption& option) const {
    auto deserializer = value_deserializers.find(option.id);
    if (deserializer != value_deserializers.end() && deserializer->second) {
        return deserializer->second(member);
    }
    switch (option.type) {
        case ConfigOptionType::Enum: {
            const auto& data = std::get<EnumOptionData>(option.data);
            if (member.is_string()) {
                auto entry = find_enum_value_by_name(data.options, member.get_ref<const std::string&>());
                if (entry != data.options.end()) {
                    return entry->value;
                }
            }
            return data.default_value;
        }
        case ConfigOptionType::Number: {
            const auto& data = std::get<NumberOptionData>(option.data);
            if (!member.is_number()) {
                return data.default_value;
            }
            // A number outside the option's range (one with min below max) is brought into it: a
            // hand-edited or damaged file must not hand the mixer or the mouse a wild value.
            const double value = member.get<double>();
            if (data.min < data.max && !(value >= data.min && value <= data.max)) {
                const double kept = std::isnan(value) ? data.default_value : std::clamp(value, data.min, data.max);
                std::fprintf(stderr, "[config] %s: %s %g is outside %g..%g: %g is used\n",
                             get_file_path().string().c_str(), option.id.c_str(), value, data.min, data.max, kept);
                return kept;
            }
            return value;
        }
        case ConfigOptionType::String:
            if (member.is_string()) {
                return member.get<std::string>();
            }
            return std::get<StringOptionData>(option.data).default_value;
        case ConfigOptionType::Bool:
            if (member.is_boolean()) {
                return member.get<bool>();
            }
            return std::get<BoolOptionData>(option.data).default_value;
        default:
            return std::monostate{};
    }
}

void Config::finish_load_without_file() {
    update_all_option_dependents();
    pending_updates.clear();
}

bool Config::load(const ConfigDocumentValidator& validator) {
    std::filesystem::path path = get_file_path();
    if (path.empty()) {
        // An id that cannot name a file: the defaults stay in force and nothing is written.
        finish_load_without_file();
        return false;
    }

    nlohmann::json document;
    bool parsed = false;
    std::string problem;
    {
        std::ifstream main_file(path);
        parsed = zovi::read_json(main_file, document, &problem);
    }
    if (!parsed) {
        std::error_code ec;
        const bool main_exists = std::filesystem::exists(path, ec);
        std::ifstream backup = zovi::open_input_backup_file(path);
        const bool backup_exists = backup.is_open();
        std::string backup_problem;
        parsed = zovi::read_json(backup, document, &backup_problem);
        // A first start has neither file; anything else that cannot be read is said once.
        if (main_exists) {
            std::fprintf(stderr, "[config] %s could not be read (%s): %s\n", path.string().c_str(), problem.c_str(),
                         parsed ? "its backup is used" : "defaults are used");
        } else if (backup_exists && !parsed) {
            std::fprintf(stderr, "[config] %s.bak could not be read (%s): defaults are used\n", path.string().c_str(),
                         backup_problem.c_str());
        }
    }

    if (!parsed) {
        if (requires_confirmation) {
            discard_temp_values();
        }
        if (!is_mod_config) {
            if (requires_confirmation) {
                commit_all();
            }
            write_json_file(to_json());
        }
        finish_load_without_file();
        return true;
    }

    if (validator && !validator(document)) {
        return false;
    }

    static const nlohmann::json null_member;
    const nlohmann::json* source = &document;
    if (is_mod_config) {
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
            std::fprintf(stderr, "[config] %s: option '%s' keeps its default: %s\n", id.c_str(), option.id.c_str(),
                         error.what());
            value = default_value(option);
        }
        const std::string option_id = option.id;
        committed_values[option_id] = value;
        if (requires_confirmation) {
            temp_values[option_id] = value;
        }
        run_option_change_callback(option_id, value, value, OptionChangeContext::Load);
    }

    update_all_option_dependents();
    pending_updates.clear();
    if (on_loaded) {
        on_loaded();
    }
    return true;
}

}  // namespace zovi::config
