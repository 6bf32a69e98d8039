/*
 * Turns a mod's JSON option list into typed ConfigOption entries and index-based dependency rules.
 * parse_config_schema drives two passes: parse_config_option reads the shared fields and then the
 * data for the option's type, and parse_config_option_dependencies resolves ids against the
 * options already stored. Parsing stops at the first failure, which travels up as an error code
 * with the offending key in error_param. Nothing is rolled back, so options and rules added before
 * a failure stay in the configuration object. A separate check matches a saved configuration
 * document to its mod.
 */
#include "libzovi/src/mods/config_schema.h"

#include <cmath>

namespace zovi::mods {

using json = nlohmann::json;
using namespace zovi::config;

namespace {

// Names match exactly, including case: "bool" is not found and is rejected as a wrong type.
const std::unordered_map<std::string, ConfigOptionType> config_option_types_by_name = {
    {"Enum", ConfigOptionType::Enum},
    {"Number", ConfigOptionType::Number},
    {"String", ConfigOptionType::String},
    {"Bool", ConfigOptionType::Bool},
};

// An empty array passes, so callers that need at least one entry must check for that themselves.
bool is_string_array(const json& value) {
    if (!value.is_array()) return false;
    for (const auto& element : value) {
        if (!element.is_string()) return false;
    }
    return true;
}

// Failure helper: sets the detail and gives the code.
ModOpenError fail(ModOpenError error, std::string& error_param, const char* key) {
    error_param = key;
    return error;
}

// Absent and wrongly typed members give different codes, and out is written only on success.
ModOpenError read_required_string(const json& element, const char* key, std::string& out, std::string& error_param) {
    auto it = element.find(key);
    if (it == element.end()) return fail(ModOpenError::MissingConfigSchemaField, error_param, key);
    if (!it->is_string()) return fail(ModOpenError::IncorrectConfigSchemaType, error_param, key);
    out = it->get<std::string>();
    return ModOpenError::Good;
}

// An optional member of one JSON kind; absent leaves out as it is.
template <typename T, typename Check>
ModOpenError read_optional(const json& element, const char* key, Check is_kind, T& out, std::string& error_param) {
    // A member explicitly set to null counts as present, so it fails the kind check instead of
    // being treated as absent.
    auto it = element.find(key);
    if (it == element.end()) return ModOpenError::Good;
    if (!is_kind(*it)) return fail(ModOpenError::IncorrectConfigSchemaType, error_param, key);
    out = it->get<T>();
    return ModOpenError::Good;
}

// Accepts JSON integers as well as floating-point numbers, so both 1 and 1.0 are valid.
const auto is_number = [](const json& v) { return v.is_number(); };
const auto is_string = [](const json& v) { return v.is_string(); };
const auto is_bool = [](const json& v) { return v.is_boolean(); };

ModOpenError read_enum(const json& element, EnumOptionData& data, std::string& error_param) {
    auto list = element.find("options");
    if (list != element.end()) {
        if (!is_string_array(*list)) return fail(ModOpenError::IncorrectConfigSchemaType, error_param, "options");
        for (const auto& entry : *list) {
            const auto& text = entry.get_ref<const std::string&>();
            // The lookup runs before the append, so it sees just the earlier entries and a
            // repeated text stops the parse.
            if (find_enum_value_by_name(data.options, text) != data.options.end())
                return fail(ModOpenError::DuplicateEnumStrings, error_param, "options");
            // The value is the entry's position, taken from the size before the append: "Low",
            // "High" become 0 and 1. Reordering the list in the schema therefore changes the
            // values.
            data.options.push_back({static_cast<std::uint32_t>(data.options.size()), text, text});
        }
    }
    std::string default_text;
    auto def = element.find("default");
    if (def == element.end()) return ModOpenError::Good;
    if (!def->is_string()) return fail(ModOpenError::IncorrectConfigSchemaType, error_param, "default");
    auto found = find_enum_value_by_name(data.options, def->get_ref<const std::string&>());
    // The default is written as an option's text but stored as its numeric value. With "options"
    // absent the list is empty, so a default given here cannot match and is rejected.
    if (found == data.options.end()) return fail(ModOpenError::InvalidConfigSchemaDefault, error_param, "default");
    data.default_value = found->value;
    return ModOpenError::Good;
}

ModOpenError read_number(const json& element, NumberOptionData& data, std::string& error_param) {
    // Each key is paired with a pointer to its field, so the loop writes straight into data and an
    // absent key keeps the field's initial value. If several are wrong, the first in this order is
    // reported.
    for (auto [key, field] : {std::pair{"min", &data.min}, std::pair{"max", &data.max}, std::pair{"step", &data.step},
                              std::pair{"default", &data.default_value}}) {
        if (auto e = read_optional(element, key, is_number, *field, error_param); e != ModOpenError::Good) return e;
    }
    double precision = 0.0;
    if (auto e = read_optional(element, "precision", is_number, precision, error_param); e != ModOpenError::Good)
        return e;
    // The fraction is dropped towards zero, so 2.9 becomes 2 and -2.9 becomes -2. The conversion
    // saturates because a plain cast of a double outside the 32-bit range is undefined behaviour.
    // An absent "precision" gives 0.
    data.precision = saturate_to_i32(std::trunc(precision));
    return read_optional(element, "percent", is_bool, data.percent, error_param);
}

}  // namespace

// With a null config the element is checked in full and the result discarded. An element that is
// not an object is reported as lacking "id", the first member it would need.
ModOpenError parse_config_option(const json& element, std::string& error_param, Config* config) {
    if (!element.is_object()) return fail(ModOpenError::MissingConfigSchemaField, error_param, "id");
    ConfigOption option;
    if (auto e = read_required_string(element, "id", option.id, error_param); e != ModOpenError::Good) return e;
    if (auto e = read_required_string(element, "name", option.name, error_param); e != ModOpenError::Good) return e;
    if (auto e = read_optional(element, "description", is_string, option.description, error_param);
        e != ModOpenError::Good)
        return e;
    std::string type_name;
    if (auto e = read_required_string(element, "type", type_name, error_param); e != ModOpenError::Good) return e;
    auto type = config_option_types_by_name.find(type_name);
    // An unknown type name gives the same code as a "type" that is not a string.
    if (type == config_option_types_by_name.end()) return fail(ModOpenError::IncorrectConfigSchemaType, error_param, "type");
    option.type = type->second;

    // Each branch stores its data even when reading failed; that is harmless because the option is
    // local and the single check after the branches returns before it is added.
    ModOpenError result = ModOpenError::Good;
    if (option.type == ConfigOptionType::Enum) {
        EnumOptionData data;
        result = read_enum(element, data, error_param);
        option.data = std::move(data);
    } else if (option.type == ConfigOptionType::Number) {
        NumberOptionData data;
        result = read_number(element, data, error_param);
        option.data = data;
    } else if (option.type == ConfigOptionType::String) {
        StringOptionData data;
        result = read_optional(element, "default", is_string, data.default_value, error_param);
        option.data = std::move(data);
    } else {
        // Bool is the one type left here, since the name table yields just four. A type added to
        // that table needs its own branch above this one.
        BoolOptionData data;
        result = read_optional(element, "default", is_bool, data.default_value, error_param);
        option.data = data;
    }
    if (result != ModOpenError::Good) return result;
    option.hidden = false;
    if (config != nullptr) config->add_option(option);
    return ModOpenError::Good;
}

// False covers every way a present rule can fail, from a wrong JSON shape to an unknown watched
// id; the caller turns it into the error code for its key.
bool parse_option_dependency_rule(const json& element, const char* key, Config& config, ConfigOptionDependency& table,
                                  std::size_t dependent_index) {
    auto rule = element.find(key);
    if (rule == element.end()) return true;
    if (!rule->is_object()) return false;
    auto id = rule->find("id");
    if (id == rule->end() || !id->is_string()) return false;
    const auto& options_by_id = config.get_config_schema().options_by_id;
    auto watched = options_by_id.find(id->get<std::string>());
    if (watched == options_by_id.end()) return false;
    auto matches = rule->find("matches");
    if (matches == rule->end()) return false;

    // The rule refers to options by index into this list, so the indexes must stay valid for as
    // long as the dependency table is used.
    const ConfigOption& watched_option = config.get_config_schema().options[watched->second];
    std::vector<ConfigValueVariant> values;
    if (watched_option.type == ConfigOptionType::Enum) {
        // The shape of "matches" follows the watched option's type: an array of option texts for
        // Enum, a single boolean for Bool.
        if (!is_string_array(*matches)) return false;
        const auto& enum_values = std::get<EnumOptionData>(watched_option.data).options;
        for (const auto& text : *matches) {
            auto found = find_enum_value_by_name(enum_values, text.get_ref<const std::string&>());
            if (found == enum_values.end()) break;
            values.emplace_back(found->value);
        }
    } else if (watched_option.type == ConfigOptionType::Bool) {
        if (matches->is_boolean()) values.emplace_back(matches->get<bool>());
    }
    // Reached with no values for an empty array, for a non-boolean against a Bool option, and for
    // any watched Number or String option, so those types cannot drive a rule.
    if (values.empty()) return false;
    table.add_dependency(dependent_index, watched->second, std::move(values));
    return true;
}

ModOpenError parse_config_option_dependencies(const json& element, std::string& error_param, Config& config) {
    // Requires that parse_config_option has already accepted this element and added it to the same
    // config; otherwise the at() lookups throw instead of returning an error code.
    const std::size_t index = config.get_config_schema().options_by_id.at(element.at("id").get<std::string>());
    ConfigSchema& schema = config.get_config_schema();
    // The disabling rule is recorded first and remains in its table if the hiding rule then fails.
    if (!parse_option_dependency_rule(element, "disabled_from", config, schema.disable_dependencies, index))
        return fail(ModOpenError::InvalidDisableOptionDependency, error_param, "disabled_from");
    if (!parse_option_dependency_rule(element, "hidden_from", config, schema.hidden_dependencies, index))
        return fail(ModOpenError::InvalidHideOptionDependency, error_param, "hidden_from");
    return ModOpenError::Good;
}

ModOpenError parse_config_schema(const json& schema, std::string& error_param, Config* config) {
    if (!schema.is_object()) return fail(ModOpenError::IncorrectManifestFieldType, error_param, "config_schema");
    auto options = schema.find("options");
    if (options == schema.end()) return fail(ModOpenError::MissingConfigSchemaField, error_param, "options");
    if (!options->is_array()) return fail(ModOpenError::IncorrectManifestFieldType, error_param, "options");
    for (const auto& element : *options) {
        if (auto e = parse_config_option(element, error_param, config); e != ModOpenError::Good) return e;
    }
    // Rules need stored options to resolve their ids, so a call without a configuration object
    // ends here and does not report faulty rules.
    if (config == nullptr) return ModOpenError::Good;
    for (const auto& element : *options) {
        if (auto e = parse_config_option_dependencies(element, error_param, *config); e != ModOpenError::Good) return e;
    }
    return ModOpenError::Good;
}

bool validate_mod_config_file(const json& document, const std::string& mod_id) {
    if (!document.is_object()) return false;
    auto id = document.find("mod_id");
    auto storage = document.find("storage");
    // The order of the tests matters: the iterator is compared with end() before use, and the
    // string check precedes get_ref, which throws on another type. The contents of "storage" are
    // not examined.
    return id != document.end() && id->is_string() && id->get_ref<const std::string&>() == mod_id &&
           storage != document.end() && storage->is_object();
}

}  // namespace zovi::mods
