// The "config_schema" of "mod.json": the mod's options and the rules that disable or hide an option
// while another one holds given values.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "config/config.h"
#include "libzovi/src/mods/manifest.h"

namespace zovi::mods {

// Reads the schema object. Every option is checked; with a configuration object, the options are
// added to it and then the rules are read (so a rule may watch an option declared after it).
ModOpenError parse_config_schema(const nlohmann::json& schema, std::string& error_param, config::Config* config);
// One element of "options".
ModOpenError parse_config_option(const nlohmann::json& element, std::string& error_param, config::Config* config);
// The rules of one element of "options", read into the configuration object's tables.
ModOpenError parse_config_option_dependencies(const nlohmann::json& element, std::string& error_param,
                                              config::Config& config);
// One rule under key; true when the key is absent or the rule was recorded.
bool parse_option_dependency_rule(const nlohmann::json& element, const char* key, config::Config& config,
                                  config::ConfigOptionDependency& table, std::size_t dependent_index);
// A mod configuration file's document belongs to the mod: an object whose "mod_id" is the mod's id
// and whose "storage" is an object.
bool validate_mod_config_file(const nlohmann::json& document, const std::string& mod_id);

}  // namespace zovi::mods
