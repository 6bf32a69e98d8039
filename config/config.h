// Configuration objects: a named set of typed options with committed values, optional temporary
// values that wait for confirmation, run-time display state (disabled, hidden, reasons, unavailable
// enum values) and a list of change notifications for the settings screen. Each Config is stored as
// one JSON file (see load / to_json / write_json_file).
//
// A Config has no lock of its own: its owner serializes every access.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace zovi {

// True when the stream is open and good and its content parsed as one JSON document. Any error of
// the JSON library (a parse error, a number past the range of a double) gives false, with its text
// in error when one is given; other errors propagate.
bool read_json(std::ifstream& stream, nlohmann::json& out, std::string* error = nullptr);

}  // namespace zovi

namespace zovi::config {

// Index: 0 none (an id the schema lacks), 1 Enum value, 2 Number, 3 String, 4 Bool.
using ConfigValueVariant = std::variant<std::monostate, uint32_t, double, std::string, bool>;

// Different alternatives are unequal; doubles compare numerically (NaN equals nothing); two empty
// values are equal.
bool values_equal(const ConfigValueVariant& a, const ConfigValueVariant& b);

enum class ConfigOptionType : uint32_t { None = 0, Enum = 1, Number = 2, String = 3, Bool = 4 };

struct ConfigOptionEnumOption {
    uint32_t value = 0;
    std::string key;   // written to and matched in JSON
    std::string name;  // shown
};

struct EnumOptionData {
    std::vector<ConfigOptionEnumOption> options;
    uint32_t default_value = 0;
};

struct NumberOptionData {
    double min = 0.0;
    double max = 0.0;
    double step = 0.0;
    int32_t precision = 0;  // decimals shown; 0 also selects integer JSON output
    bool percent = false;
    double default_value = 0.0;
};

struct StringOptionData {
    std::string default_value;
};

struct BoolOptionData {
    bool default_value = false;
};

using ConfigOptionData = std::variant<EnumOptionData, NumberOptionData, StringOptionData, BoolOptionData>;

struct ConfigOption {
    std::string id;
    std::string name;
    std::string description;  // RML text
    bool hidden = false;      // never shown, whatever the run-time state
    ConfigOptionType type = ConfigOptionType::None;
    ConfigOptionData data;
};

// Equal lengths and equal bytes after folding A-Z to a-z.
bool equals_ignore_case(std::string_view a, std::string_view b);

using EnumOptions = std::vector<ConfigOptionEnumOption>;
// First entry whose key equals the text ignoring ASCII case, or end.
EnumOptions::const_iterator find_enum_value_by_name(const EnumOptions& options, std::string_view text);
// First entry with that value, or end.
EnumOptions::const_iterator find_enum_option_by_value(const EnumOptions& options, uint32_t value);

// One table of option rules: a dependent option is affected while its source holds one of the
// dependent's trigger values. One trigger list per dependent; a second rule for the same dependent
// adds the new source and replaces the list.
struct ConfigOptionDependency {
    std::unordered_map<size_t, std::unordered_set<size_t>> dependents;  // source -> dependents
    std::unordered_map<size_t, std::vector<ConfigValueVariant>> dependency_values;  // dependent -> triggers

    void add_dependency(size_t dependent_index, size_t source_index, std::vector<ConfigValueVariant> values);
    // For every dependent of the source: whether the value equals one of its trigger values.
    std::unordered_map<size_t, bool> evaluate_dependents(size_t source_index, const ConfigValueVariant& value) const;
};

struct ConfigSchema {
    std::vector<ConfigOption> options;  // an option's index is its position
    std::unordered_map<std::string, size_t> options_by_id;
    ConfigOptionDependency disable_dependencies;
    ConfigOptionDependency hidden_dependencies;
};

enum class OptionChangeContext { Load = 0, Temporary = 1, Permanent = 2 };

enum class ConfigOptionUpdateType { Disabled = 0, Hidden = 1, DisabledReason = 2, EnumValues = 3, Value = 4, Description = 5 };

struct ConfigOptionUpdate {
    uint64_t index = 0;
    std::vector<ConfigOptionUpdateType> updates;  // in arrival order
};

using ConfigChangeCallback =
    std::function<void(const ConfigValueVariant& new_value, const ConfigValueVariant& previous, OptionChangeContext)>;
using ConfigValueDeserializer = std::function<ConfigValueVariant(const nlohmann::json&)>;
using ConfigValueSerializer = std::function<nlohmann::json(const ConfigValueVariant&)>;
using ConfigDocumentValidator = std::function<bool(nlohmann::json&)>;

// Where configuration files live and which program version mod files record. The runtime installs
// both at start; until then the data folder is the working directory and the version is empty.
void set_data_folder_source(std::function<std::filesystem::path()> source);
void set_program_version_source(std::function<std::string()> source);
std::filesystem::path data_folder();
std::string program_version_text();

// True when the text can name a file inside a folder by itself: not empty, not "." or "..", and
// free of path separators, ':' and NUL.
bool is_plain_file_name(std::string_view name);

class Config {
public:
    // A settings configuration, stored as <data folder>/<id>.json.
    Config(std::string name, std::string id, bool requires_confirmation);
    // A mod configuration ("Mod Config"), stored as <data folder>/mod_config/<id>.json.
    Config();

    void set_id(std::string id);
    void set_mod_version(std::string text);
    const std::string& get_id() const { return id; }
    const std::string& get_name() const { return name; }
    const std::string& get_mod_version() const { return mod_version; }
    bool get_is_mod_config() const { return is_mod_config; }
    const std::string& get_file_name() const { return file_name; }

    // Schema building (before load).
    void add_option(const ConfigOption& option);
    void add_bool_option(const std::string& id, const std::string& name, const std::string& description,
                         bool default_value, bool hidden = false);
    void add_enum_option(const std::string& id, const std::string& name, const std::string& description,
                         const EnumOptions& options, uint32_t default_value, bool hidden = false);
    void add_number_option(const std::string& id, const std::string& name, const std::string& description,
                           double min, double max, double step, int32_t precision, bool percent,
                           double default_value, bool hidden = false);
    void add_percent_option(const std::string& id, const std::string& name, const std::string& description,
                            double default_value, bool hidden = false);
    void add_option_disabled_dependency(const std::string& id, const std::string& source_id,
                                        std::vector<ConfigValueVariant> values);
    void add_option_hidden_dependency(const std::string& id, const std::string& source_id,
                                      std::vector<ConfigValueVariant> values);
    void set_option_change_callback(const std::string& id, ConfigChangeCallback callback);
    void set_option_deserializer(const std::string& id, ConfigValueDeserializer deserializer);
    void set_option_serializer(const std::string& id, ConfigValueSerializer serializer);

    // Queries.
    const ConfigSchema& get_config_schema() const { return schema; }
    ConfigSchema& get_config_schema() { return schema; }
    const ConfigOption& get_option(const std::string& id) const;     // std::out_of_range
    const ConfigOption& get_option_by_index(size_t index) const;     // std::out_of_range
    bool has_option(const std::string& id) const;
    ConfigValueVariant get_option_value(const std::string& id) const;
    ConfigValueVariant get_temp_option_value(const std::string& id) const;
    bool is_dirty() const { return !dirty_options.empty(); }
    bool is_option_hidden(size_t index) const;
    bool is_option_disabled(size_t index) const;
    std::string get_option_disabled_reason(size_t index) const;
    bool is_enum_option_value_disabled(size_t index, uint32_t value) const;

    // Changes.
    void set_option_value(const std::string& id, const ConfigValueVariant& value);
    void commit_option_value(const std::string& id);
    void discard_temp_values();
    bool save();
    void set_option_disabled(const std::string& id, bool disabled);
    void set_option_disabled(size_t index, bool disabled);
    void set_option_hidden(size_t index, bool hidden);
    void set_option_disabled_reason(const std::string& id, const std::string& text);
    void set_enum_option_value_disabled(const std::string& id, uint32_t value, bool disabled);
    void update_option_description(const std::string& id, const std::string& text);
    // Tells the settings screen that a committed value changed outside it.
    void notify_option_value_changed(const std::string& id);

    // Files.
    bool load(const ConfigDocumentValidator& validator);
    nlohmann::json to_json() const;
    bool write_json_file(const nlohmann::json& document);
    // The file this Config reads and writes; empty when the id cannot name a file.
    std::filesystem::path get_file_path() const;

    // Notifications for the settings screen: read and cleared by it after applying them.
    std::vector<ConfigOptionUpdate> pending_updates;
    // Copy-and-clear of pending_updates.
    std::vector<ConfigOptionUpdate> take_pending_updates();

    std::function<void()> on_loaded;  // after a load that read a file
    std::function<void()> on_saved;   // after every file write

    bool requires_confirmation = false;

private:
    using ValueMap = std::unordered_map<std::string, ConfigValueVariant>;

    ConfigValueVariant get_value_or_default(const ValueMap& values, const std::string& id) const;
    ConfigValueVariant default_value(const ConfigOption& option) const;
    const size_t* find_index(const std::string& id) const;
    void notify_option_updated(size_t index, ConfigOptionUpdateType type);
    void run_option_change_callback(const std::string& id, const ConfigValueVariant& new_value,
                                    const ConfigValueVariant& previous, OptionChangeContext context);
    void update_option_dependents(size_t index);
    void update_all_option_dependents();
    void commit_option(const ConfigOption& option);
    void commit_all();
    nlohmann::json storage_to_json() const;
    ConfigValueVariant parse_option_value(const nlohmann::json& member, const ConfigOption& option) const;
    void finish_load_without_file();

    std::string name;
    std::string id;
    std::unordered_set<size_t> dirty_options;
    bool is_mod_config = false;
    std::string file_name;
    std::string mod_version;
    ConfigSchema schema;
    ValueMap committed_values;
    ValueMap temp_values;
    std::unordered_map<size_t, ConfigChangeCallback> change_callbacks;
    std::unordered_set<size_t> disabled_options;
    std::unordered_set<size_t> hidden_options;
    std::unordered_map<size_t, std::string> disabled_reasons;
    std::unordered_map<size_t, std::unordered_set<uint32_t>> disabled_enum_values;
    std::unordered_map<std::string, ConfigValueDeserializer> value_deserializers;
    std::unordered_map<std::string, ConfigValueSerializer> value_serializers;
};

// Saturating double -> int32 conversion: NaN gives 0, out-of-range values the nearest bound.
int32_t saturate_to_i32(double value);

}  // namespace zovi::config
