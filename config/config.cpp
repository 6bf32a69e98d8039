/*
 * Holds typed options, their committed and temporary values and their display state, and works out
 * what a change of one option does to others. An option is added first; dependencies and change
 * callbacks then refer to it by its position in the schema, while values and custom readers and
 * writers are keyed by its id. A new value goes into the temporary map when confirmation is
 * required, otherwise straight into the committed one, then runs the option's callback and
 * re-evaluates the options that depend on it. Committing copies temporary values over, and
 * discarding copies them back. Display changes are queued in pending_updates until the screen
 * takes them.
 */
#include "config/config.h"

#include <cmath>
#include <limits>
#include <mutex>
#include <stdexcept>

namespace zovi::config {

// The index test comes first because std::get on b below would throw if b held another
// alternative. An Enum value 2 and a Number 2.0 are therefore unequal, since one is a uint32_t and
// the other a double.
bool values_equal(const ConfigValueVariant& a, const ConfigValueVariant& b) {
    if (a.index() != b.index()) {
        return false;
    }
    // Built-in == on double already makes NaN unequal to everything.
    return std::visit(
        [&](const auto& lhs) {
            using T = std::decay_t<decltype(lhs)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return true;
            } else {
                return lhs == std::get<T>(b);
            }
        },
        a);
}

// Folding is done by hand, not through the C locale, so the result is the same on each system.
// Bytes outside A-Z, including those of UTF-8 letters, must match exactly: "Low" equals "LOW", but
// an accented capital does not equal its small form.
bool equals_ignore_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    for (size_t i = 0; i < a.size(); i++) {
        if (fold(a[i]) != fold(b[i])) {
            return false;
        }
    }
    return true;
}

// Keys that differ only in case are the same key here, so the first in list order wins and a later
// one cannot be reached by name.
EnumOptions::const_iterator find_enum_value_by_name(const EnumOptions& options, std::string_view text) {
    for (auto it = options.begin(); it != options.end(); ++it) {
        if (equals_ignore_case(it->key, text)) {
            return it;
        }
    }
    return options.end();
}

EnumOptions::const_iterator find_enum_option_by_value(const EnumOptions& options, uint32_t value) {
    for (auto it = options.begin(); it != options.end(); ++it) {
        if (it->value == value) {
            return it;
        }
    }
    return options.end();
}

// A dependent's triggers are stored once, not per source, so each of its sources is tested against
// the same list.
void ConfigOptionDependency::add_dependency(size_t dependent_index, size_t source_index,
                                            std::vector<ConfigValueVariant> values) {
    dependents[source_index].insert(dependent_index);
    dependency_values[dependent_index] = std::move(values);
}

// Dependents that do not match are returned too, with false, so the caller can lift a state set
// earlier. With triggers {0, 2} held as uint32_t, a source value of 2 gives true and 1 gives
// false. A source without dependents gives an empty map.
std::unordered_map<size_t, bool> ConfigOptionDependency::evaluate_dependents(size_t source_index,
                                                                             const ConfigValueVariant& value) const {
    std::unordered_map<size_t, bool> result;
    auto found = dependents.find(source_index);
    if (found == dependents.end()) {
        return result;
    }
    for (size_t dependent : found->second) {
        bool matches = false;
        auto triggers = dependency_values.find(dependent);
        if (triggers != dependency_values.end()) {
            for (const ConfigValueVariant& trigger : triggers->second) {
                if (values_equal(trigger, value)) {
                    matches = true;
                    break;
                }
            }
        }
        result.emplace(dependent, matches);
    }
    return result;
}

// Converting a double outside the int32_t range is undefined behaviour, so the bounds are handled
// before the cast. NaN needs its own test because it fails both comparisons and would reach the
// cast. Both bounds are exact as doubles. The cast drops the fraction: -3.9 gives -3, and 3e9
// gives 2147483647.
int32_t saturate_to_i32(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    if (value >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
        return std::numeric_limits<int32_t>::max();
    }
    if (value <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(value);
}

namespace {

// Guards the two functions below, which are shared by the whole process. It is held only while one
// of them is stored or copied.
std::mutex source_mutex;
std::function<std::filesystem::path()> folder_source;
std::function<std::string()> version_source;

}  // namespace

void set_data_folder_source(std::function<std::filesystem::path()> source) {
    std::lock_guard lock(source_mutex);
    folder_source = std::move(source);
}

void set_program_version_source(std::function<std::string()> source) {
    std::lock_guard lock(source_mutex);
    version_source = std::move(source);
}

// The function is copied under the lock and called after the lock is released. The mutex is not
// recursive, so a source that called set_data_folder_source while the lock was held would
// deadlock, and a slow source would hold up other threads.
std::filesystem::path data_folder() {
    std::function<std::filesystem::path()> source;
    {
        std::lock_guard lock(source_mutex);
        source = folder_source;
    }
    return source ? source() : std::filesystem::path(".");
}

// Same copy-then-call pattern as data_folder.
std::string program_version_text() {
    std::function<std::string()> source;
    {
        std::lock_guard lock(source_mutex);
        source = version_source;
    }
    return source ? source() : std::string();
}

bool is_plain_file_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") {
        return false;
    }
    // The explicit length 4 makes the NUL part of the searched set; built from the literal alone,
    // the view would end before it. The colon is refused because Windows uses it for drives and
    // alternate streams. Dots inside a name are fine: "a..b" passes, "../b" does not.
    return name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

Config::Config(std::string name_, std::string id_, bool requires_confirmation_)
    : requires_confirmation(requires_confirmation_), name(std::move(name_)), is_mod_config(false) {
    set_id(std::move(id_));
}

// The id stays empty until set_id is called. Until then get_file_path gives an empty path, so load
// keeps the defaults and write_json_file writes nothing.
Config::Config() : requires_confirmation(false), name("Mod Config"), is_mod_config(true) {
    set_id(std::string());
}

// Keeps file_name in step with id: "audio" gives "audio.json". Change the id only through here, or
// the Config would go on using its former file. An empty id gives ".json", which is not used
// because get_file_path tests the id itself.
void Config::set_id(std::string id_) {
    id = std::move(id_);
    file_name = id + ".json";
}

void Config::set_mod_version(std::string text) { mod_version = std::move(text); }

// Throws std::bad_variant_access when the option's type and its data disagree, for example type
// Bool with NumberOptionData. add_option relies on this as its check. Type None has no data to
// read and gives the empty value.
ConfigValueVariant Config::default_value(const ConfigOption& option) const {
    switch (option.type) {
        case ConfigOptionType::Enum:
            return std::get<EnumOptionData>(option.data).default_value;
        case ConfigOptionType::Number:
            return std::get<NumberOptionData>(option.data).default_value;
        case ConfigOptionType::String:
            return std::get<StringOptionData>(option.data).default_value;
        case ConfigOptionType::Bool:
            return std::get<BoolOptionData>(option.data).default_value;
        default:
            return std::monostate{};
    }
}

void Config::add_option(const ConfigOption& option) {
    // Checked before anything is stored, so a mismatched option leaves the schema untouched.
    ConfigValueVariant value = default_value(option);
    schema.options.push_back(option);
    // The position just taken becomes the index that dependencies, callbacks and display state
    // use. Adding an id a second time appends another option and points the id at the new one,
    // while the earlier entry stays in the list, so positions already handed out do not move.
    schema.options_by_id[option.id] = schema.options.size() - 1;
    committed_values[option.id] = value;
    // set_option_value writes only to an entry that already exists, so the temporary map needs its
    // own copy of the default when changes wait for confirmation.
    if (requires_confirmation) {
        temp_values[option.id] = value;
    }
}

void Config::add_bool_option(const std::string& option_id, const std::string& option_name,
                             const std::string& description, bool value, bool hidden) {
    add_option({option_id, option_name, description, hidden, ConfigOptionType::Bool, BoolOptionData{value}});
}

void Config::add_enum_option(const std::string& option_id, const std::string& option_name,
                             const std::string& description, const EnumOptions& options, uint32_t value,
                             bool hidden) {
    add_option({option_id, option_name, description, hidden, ConfigOptionType::Enum, EnumOptionData{options, value}});
}

void Config::add_number_option(const std::string& option_id, const std::string& option_name,
                               const std::string& description, double min, double max, double step,
                               int32_t precision, bool percent, double value, bool hidden) {
    add_option({option_id, option_name, description, hidden, ConfigOptionType::Number,
                NumberOptionData{min, max, step, precision, percent, value}});
}

// A number from 0 to 100 in steps of 1. Precision 0 means it is saved as an integer, so 45.0 is
// written as 45.
void Config::add_percent_option(const std::string& option_id, const std::string& option_name,
                                const std::string& description, double value, bool hidden) {
    add_number_option(option_id, option_name, description, 0.0, 100.0, 1.0, 0, true, value, hidden);
}

// Gives null for an unknown id, which most callers turn into doing nothing. The pointer leads into
// options_by_id and must not be kept beyond the call that asked for it; callers that go on to run
// callbacks copy the index first.
const size_t* Config::find_index(const std::string& option_id) const {
    auto found = schema.options_by_id.find(option_id);
    return found == schema.options_by_id.end() ? nullptr : &found->second;
}

// Both options must have been added already, because the rule is stored by index; if either id is
// unknown, the rule is dropped without notice. The rule takes effect at the next evaluation, on
// load or when the source changes, not here.
void Config::add_option_disabled_dependency(const std::string& option_id, const std::string& source_id,
                                            std::vector<ConfigValueVariant> values) {
    const size_t* dependent = find_index(option_id);
    const size_t* source = find_index(source_id);
    if (dependent && source) {
        schema.disable_dependencies.add_dependency(*dependent, *source, std::move(values));
    }
}

void Config::add_option_hidden_dependency(const std::string& option_id, const std::string& source_id,
                                          std::vector<ConfigValueVariant> values) {
    const size_t* dependent = find_index(option_id);
    const size_t* source = find_index(source_id);
    if (dependent && source) {
        schema.hidden_dependencies.add_dependency(*dependent, *source, std::move(values));
    }
}

// Stored by index, so the option must exist already. Registering does not run the callback; the
// first call comes with a load or a change.
void Config::set_option_change_callback(const std::string& option_id, ConfigChangeCallback callback) {
    if (const size_t* index = find_index(option_id)) {
        change_callbacks[*index] = std::move(callback);
    }
}

// Stored by id, unlike the change callback, so it may be set before the option is added. The same
// holds for the serializer below.
void Config::set_option_deserializer(const std::string& option_id, ConfigValueDeserializer deserializer) {
    value_deserializers[option_id] = std::move(deserializer);
}

void Config::set_option_serializer(const std::string& option_id, ConfigValueSerializer serializer) {
    value_serializers[option_id] = std::move(serializer);
}

const ConfigOption& Config::get_option(const std::string& option_id) const {
    const size_t* index = find_index(option_id);
    if (!index) {
        throw std::out_of_range("Option ID not found: " + option_id);
    }
    return schema.options[*index];
}

const ConfigOption& Config::get_option_by_index(size_t index) const {
    if (index >= schema.options.size()) {
        throw std::out_of_range("Option index out of range: " + std::to_string(index));
    }
    return schema.options[index];
}

bool Config::has_option(const std::string& option_id) const { return find_index(option_id) != nullptr; }

// Looks in the given map, then at the schema default, and gives the empty value for an id in
// neither. Callers that use std::get on the result depend on the id being in the schema.
ConfigValueVariant Config::get_value_or_default(const ValueMap& values, const std::string& option_id) const {
    auto found = values.find(option_id);
    if (found != values.end()) {
        return found->second;
    }
    if (const size_t* index = find_index(option_id)) {
        return default_value(schema.options[*index]);
    }
    return std::monostate{};
}

ConfigValueVariant Config::get_option_value(const std::string& option_id) const {
    return get_value_or_default(committed_values, option_id);
}

ConfigValueVariant Config::get_temp_option_value(const std::string& option_id) const {
    return get_value_or_default(temp_values, option_id);
}

// The schema's own flag wins over the run-time set. An index past the end throws std::out_of_range
// here, while is_option_disabled just answers false.
bool Config::is_option_hidden(size_t index) const {
    return schema.options.at(index).hidden || hidden_options.contains(index);
}

bool Config::is_option_disabled(size_t index) const { return disabled_options.contains(index); }

std::string Config::get_option_disabled_reason(size_t index) const {
    auto found = disabled_reasons.find(index);
    return found == disabled_reasons.end() ? std::string() : found->second;
}

bool Config::is_enum_option_value_disabled(size_t index, uint32_t value) const {
    auto found = disabled_enum_values.find(index);
    return found != disabled_enum_values.end() && found->second.contains(value);
}

// Keeps one entry per option and gathers the kinds of change in it. Disabled for 3, Value for 5,
// then Hidden for 3 leaves 3 with [Disabled, Hidden] followed by 5 with [Value]. Repeated kinds
// are kept, so a reader must tolerate duplicates.
void Config::notify_option_updated(size_t index, ConfigOptionUpdateType type) {
    for (ConfigOptionUpdate& entry : pending_updates) {
        if (entry.index == index) {
            entry.updates.push_back(type);
            return;
        }
    }
    pending_updates.push_back({index, {type}});
}

// Swapping with an empty list leaves the queue ready for new entries, so updates raised while the
// caller applies the taken ones are kept for the next round.
std::vector<ConfigOptionUpdate> Config::take_pending_updates() {
    std::vector<ConfigOptionUpdate> taken;
    taken.swap(pending_updates);
    return taken;
}

void Config::run_option_change_callback(const std::string& option_id, const ConfigValueVariant& new_value,
                                        const ConfigValueVariant& previous, OptionChangeContext context) {
    const size_t* index = find_index(option_id);
    if (!index) {
        return;
    }
    auto found = change_callbacks.find(*index);
    if (found == change_callbacks.end() || !found->second) {
        return;
    }
    // A load reports even an unchanged value, because load passes the same value as new and
    // previous and listeners still need to learn it. In the other contexts equal values stay
    // silent. NaN equals nothing, so it counts as a change each time.
    if (context == OptionChangeContext::Load || !values_equal(new_value, previous)) {
        // Copies, so the callback may change this Config freely.
        ConfigChangeCallback callback = found->second;
        ConfigValueVariant new_copy = new_value;
        ConfigValueVariant previous_copy = previous;
        callback(new_copy, previous_copy, context);
    }
}

// With confirmation the temporary value decides, so the screen shows or greys out dependents as
// soon as the user moves the source, before anything is committed.
void Config::update_option_dependents(size_t index) {
    const std::string& option_id = schema.options[index].id;
    ConfigValueVariant value = requires_confirmation ? get_value_or_default(temp_values, option_id)
                                                     : get_value_or_default(committed_values, option_id);
    // Sets the state both ways: a dependent disabled while its source held a trigger value is
    // enabled again once the source leaves it. The results are a separate map, so changing the
    // display state does not disturb the loop.
    for (const auto& [dependent, disable] : schema.disable_dependencies.evaluate_dependents(index, value)) {
        if (dependent < schema.options.size()) {
            set_option_disabled(dependent, disable);
        }
    }
    for (const auto& [dependent, hide] : schema.hidden_dependencies.evaluate_dependents(index, value)) {
        if (dependent < schema.options.size()) {
            set_option_hidden(dependent, hide);
        }
    }
}

void Config::update_all_option_dependents() {
    for (size_t i = 0; i < schema.options.size(); i++) {
        update_option_dependents(i);
    }
}

// Works on the map the user is editing and ignores an id without an entry there. The value's type
// and range are not checked, so the caller must pass the alternative that fits the option. No
// Value update is queued either; a change made outside the screen needs
// notify_option_value_changed as well.
void Config::set_option_value(const std::string& option_id, const ConfigValueVariant& value) {
    ValueMap& values = requires_confirmation ? temp_values : committed_values;
    auto found = values.find(option_id);
    const size_t* index = find_index(option_id);
    if (found == values.end() || !index) {
        return;
    }
    // Must be copied before the overwrite below, since the callback is given both values.
    ConfigValueVariant previous = found->second;
    found->second = value;
    OptionChangeContext context = OptionChangeContext::Permanent;
    if (requires_confirmation) {
        // Dirty means different from the committed value, not merely touched. With 50 committed,
        // setting 60 marks the option dirty and setting 50 again clears the mark.
        if (values_equal(get_value_or_default(committed_values, option_id),
                         get_value_or_default(temp_values, option_id))) {
            dirty_options.erase(*index);
        } else {
            dirty_options.insert(*index);
        }
        context = OptionChangeContext::Temporary;
    }
    // Copied so that nothing after the callback depends on the pointer into the id map, as the
    // callback may change this Config.
    size_t option_index = *index;
    run_option_change_callback(option_id, value, previous, context);
    update_option_dependents(option_index);
}

// The committed map is updated before the callback runs, so a callback that calls get_option_value
// sees the new value. Dependents need no update here: with confirmation they already follow the
// temporary value, which does not change.
void Config::commit_option(const ConfigOption& option) {
    ConfigValueVariant previous = get_value_or_default(committed_values, option.id);
    ConfigValueVariant value = get_value_or_default(temp_values, option.id);
    committed_values[option.id] = value;
    run_option_change_callback(option.id, value, previous, OptionChangeContext::Permanent);
}

void Config::commit_option_value(const std::string& option_id) {
    const size_t* index = find_index(option_id);
    if (!index) {
        return;
    }
    size_t option_index = *index;
    commit_option(schema.options[option_index]);
    dirty_options.erase(option_index);
}

// Goes through all options, not just the dirty ones; those whose value did not change run no
// callback. The dirty set is cleared last.
void Config::commit_all() {
    for (size_t i = 0; i < schema.options.size(); i++) {
        commit_option(schema.options[i]);
    }
    dirty_options.clear();
}

// Here the committed value is the new one and the abandoned temporary value the previous one, so
// callbacks can undo a live preview. Options that were not changed get no callback.
void Config::discard_temp_values() {
    if (!requires_confirmation) {
        return;
    }
    dirty_options.clear();
    for (size_t i = 0; i < schema.options.size(); i++) {
        // A copy, not a reference, because the callback below may change the schema and move its
        // options.
        const std::string option_id = schema.options[i].id;
        ConfigValueVariant previous = get_value_or_default(temp_values, option_id);
        ConfigValueVariant value = get_value_or_default(committed_values, option_id);
        temp_values[option_id] = value;
        run_option_change_callback(option_id, value, previous, OptionChangeContext::Temporary);
    }
    // Queued for every option, changed or not, so the screen reads all values afresh.
    for (size_t i = 0; i < schema.options.size(); i++) {
        notify_option_updated(i, ConfigOptionUpdateType::Value);
    }
    update_all_option_dependents();
}

// Unconfirmed changes are committed first, because to_json reads committed values only. The result
// tells whether the file was written; the commit stands even if it was not.
bool Config::save() {
    if (requires_confirmation) {
        commit_all();
    }
    return write_json_file(to_json());
}

void Config::set_option_disabled(const std::string& option_id, bool disabled) {
    if (const size_t* index = find_index(option_id)) {
        set_option_disabled(*index, disabled);
    }
}

void Config::set_option_disabled(size_t index, bool disabled) {
    // Repeating the present state queues nothing, so re-evaluating dependents, which happens on
    // each change of their source, does not flood the screen with updates.
    if (disabled_options.contains(index) == disabled) {
        return;
    }
    if (disabled) {
        disabled_options.insert(index);
    } else {
        disabled_options.erase(index);
    }
    notify_option_updated(index, ConfigOptionUpdateType::Disabled);
}

// An option hidden by the schema cannot be shown from here, so its run-time state is left alone
// and nothing is queued. The index must be valid, as at() throws otherwise;
// update_option_dependents tests it beforehand.
void Config::set_option_hidden(size_t index, bool hidden) {
    if (schema.options.at(index).hidden || hidden_options.contains(index) == hidden) {
        return;
    }
    if (hidden) {
        hidden_options.insert(index);
    } else {
        hidden_options.erase(index);
    }
    notify_option_updated(index, ConfigOptionUpdateType::Hidden);
}

void Config::set_option_disabled_reason(const std::string& option_id, const std::string& text) {
    if (const size_t* index = find_index(option_id)) {
        disabled_reasons[*index] = text;
        notify_option_updated(*index, ConfigOptionUpdateType::DisabledReason);
    }
}

// Affects only which choices are offered: an option that currently holds the value keeps it. An
// update is queued even if the state was already as asked.
void Config::set_enum_option_value_disabled(const std::string& option_id, uint32_t value, bool disabled) {
    if (const size_t* index = find_index(option_id)) {
        std::unordered_set<uint32_t>& values = disabled_enum_values[*index];
        if (disabled) {
            values.insert(value);
        } else {
            values.erase(value);
        }
        notify_option_updated(*index, ConfigOptionUpdateType::EnumValues);
    }
}

// Overwrites the text in the schema itself, so the former description is lost and later readers of
// the schema get the new one.
void Config::update_option_description(const std::string& option_id, const std::string& text) {
    if (const size_t* index = find_index(option_id)) {
        schema.options[*index].description = text;
        notify_option_updated(*index, ConfigOptionUpdateType::Description);
    }
}

void Config::notify_option_value_changed(const std::string& option_id) {
    if (const size_t* index = find_index(option_id)) {
        notify_option_updated(*index, ConfigOptionUpdateType::Value);
    }
}

}  // namespace zovi::config
