// The program's one mod context and the functions through which everything outside the mod loader
// reaches it. Each function holds the mod mutex for the one context operation it forwards to; none
// may be called by a thread that already holds the mod mutex.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "libzovi/src/mods/mod_context.h"

namespace zovi::mods {

// The mod mutex and the context it guards, for the runtime's own steps (game registration, game
// start, mod loading), which take the mutex themselves.
std::mutex& get_mod_mutex();
ModContext& get_mod_context();

// Where the runtime keeps the mods and their lists; set once at start, before the first scan.
void set_mods_folder_path(const std::filesystem::path& path);
std::filesystem::path get_mods_folder_path();
void set_mods_config_path(const std::filesystem::path& path);
void set_mod_config_directory(const std::filesystem::path& path);

// Reopens every mod of the mods folder, prints each failure as
// "Error opening mod <path>: <error text> (<detail>)", then applies "mods.json".
void scan_mods();
// Writes the pending mod-list changes and ends the saving thread: the last step of shutdown.
void stop_mod_config_saves();

// False while a game's mods are loaded (nothing is cleared then).
bool clear_mod_list();
void enable_mod(const std::string& mod_id, bool enabled);
std::size_t num_game_mode_mods(const std::string& mod_game_id, bool include_disabled);
std::vector<ModDetails> get_mod_details(const std::string& mod_game_id);
std::optional<ModDetails> get_details_for_mod(const std::string& mod_id);
std::string get_latest_game_mode();
// The mod's configuration object (null for an id that is not opened); valid until the next scan.
// It is read and changed only under ModConfigLock.
config::Config* get_mod_config(const std::string& mod_id);
// The lock of the mods' options, for code outside the loader that reads or changes a mod's Config:
// the mod mutex, then the mod-config mutex under which game threads read options and the save
// thread takes their documents.
void lock_mod_config();
void unlock_mod_config();
class ModConfigLock {
public:
    ModConfigLock() { lock_mod_config(); }
    ~ModConfigLock() { unlock_mod_config(); }
    ModConfigLock(const ModConfigLock&) = delete;
    ModConfigLock& operator=(const ModConfigLock&) = delete;
};
// Asks the save thread to write the mod's configuration file with its next batch (the file's
// one writer).
void queue_mod_config_save(const std::string& mod_id);
// A copy of the mod's schema; empty for an id that is not opened.
config::ConfigSchema get_mod_config_schema(const std::string& mod_id);
config::ConfigValueVariant get_mod_config_value(std::size_t mod_index, const std::string& option_id);
std::int32_t get_mod_known_issue(const std::string& mod_id);
std::string get_mod_display_name(std::size_t mod_index);
std::filesystem::path get_mod_file_path(const std::string& mod_id);
std::string get_mod_id(std::size_t mod_index);
std::string get_mod_id_from_path(const std::filesystem::path& path);
std::int64_t get_mod_order_index(const std::string& mod_id);
std::filesystem::path get_mod_file_path_by_index(std::size_t mod_index);
// A copy of the thumbnail file's bytes; empty for an id that is not opened.
std::vector<std::uint8_t> get_mod_thumbnail(const std::string& mod_id);
Version get_mod_version(std::size_t mod_index);
DependencyStatus is_dependency_met(std::size_t mod_index, const std::string& dependency_id);
bool is_mod_auto_enabled(const std::string& mod_id);
bool is_mod_known_issue_version(const std::string& mod_id, const Version& version);
bool is_mod_enabled(const std::string& mod_id);
bool register_mod_container_type(const std::string& extension, const std::vector<ModContentTypeId>& content_types,
                                 bool requires_manifest);
ModContentTypeId register_mod_content_type(const ModContentType& type);
void set_mod_index(const std::string& mod_game_id, const std::string& mod_id, std::size_t index);

std::string get_known_issue_reason_text(std::int32_t kind);

}  // namespace zovi::mods
