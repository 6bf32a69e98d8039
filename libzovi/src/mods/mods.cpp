/*
 * Holds the process-wide mod context and lets other code work on it one call at a time. Most
 * functions pass a lambda to locked, which takes mod_mutex, runs one ModContext method and returns
 * its result by value. Some differ: scan_mods holds the mutex over several steps, lock_mod_config
 * leaves two mutexes held until unlock_mod_config, and stop_mod_config_saves takes none. A
 * std::mutex is not recursive, so code running under the lock has to use the context directly and
 * not the locking functions here.
 */
#include "libzovi/src/mods/mods.h"

#include <cstdio>
#include <memory>

#include "platform/paths.h"

namespace zovi::mods {

namespace {

// Guards mods_folder_path as well as the context.
std::mutex mod_mutex;
std::filesystem::path mods_folder_path;

// Made on first use, which static initialisation below makes happen before main; ended at exit,
// which ends the config-save thread if a save started it.
ModContext& context() {
    static const std::unique_ptr<ModContext> instance = std::make_unique<ModContext>();
    return *instance;
}
// Not read anywhere; its initialiser is what calls context() during static initialisation.
[[maybe_unused]] ModContext& created_before_main = context();

// The plain auto return type drops references, so a result is copied or moved out while the lock
// is still held. A pointer, as from get_mod_config, comes back as it is and outlives the lock.
template <typename F>
auto locked(F&& f) {
    std::lock_guard lock(mod_mutex);
    return f(context());
}

}  // namespace

std::mutex& get_mod_mutex() { return mod_mutex; }
ModContext& get_mod_context() { return context(); }

void set_mods_folder_path(const std::filesystem::path& path) {
    std::lock_guard lock(mod_mutex);
    mods_folder_path = path;
}
std::filesystem::path get_mods_folder_path() {
    std::lock_guard lock(mod_mutex);
    return mods_folder_path;
}
void set_mods_config_path(const std::filesystem::path& path) {
    locked([&](ModContext& c) { c.set_mods_config_path(path); });
}
void set_mod_config_directory(const std::filesystem::path& path) {
    locked([&](ModContext& c) { c.set_mod_config_directory(path); });
}

// Failures are collected under the mutex and printed after it is released, so other callers do not
// wait for the output.
void scan_mods() {
    std::vector<ModOpenErrorDetails> errors;
    {
        std::lock_guard lock(mod_mutex);
        // Checked before anything is touched: scan_mod_folder would give up when reset refuses,
        // but load_mods_config would still run and apply the file to the loaded mods.
        if (context().is_game_loaded()) {
            std::printf("Mods are not rescanned while a game's mods are loaded\n");
            return;
        }
        try {
            // Reads the variable directly, since get_mods_folder_path would lock the mutex a
            // second time. If the scan throws, the assignment does not happen and errors stays
            // empty.
            errors = context().scan_mod_folder(mods_folder_path);
        } catch (const std::filesystem::filesystem_error& e) {
            // What was opened before the failure stays opened.
            std::printf("Error scanning the mods folder: %s\n", e.what());
        }
        // Applied under the mod mutex too, so that no query sees the order half rebuilt.
        context().load_mods_config();
    }
    for (const ModOpenErrorDetails& error : errors) {
        std::printf("Error opening mod %s: %s (%s)\n", platform::path_to_utf8(error.mod_path).c_str(),
                    open_error_to_string(error.error).c_str(), error.error_param.c_str());
    }
    std::fflush(stdout);
}

// Runs without the mod mutex, so the final writes do not hold up threads that need it.
void stop_mod_config_saves() { context().stop_config_save_thread(); }

bool clear_mod_list() {
    return locked([](ModContext& c) { return c.reset(); });
}
void enable_mod(const std::string& mod_id, bool enabled) {
    locked([&](ModContext& c) { c.enable_mod(mod_id, enabled, true); });
}
std::size_t num_game_mode_mods(const std::string& mod_game_id, bool include_disabled) {
    return locked([&](ModContext& c) { return c.num_game_mode_mods(mod_game_id, include_disabled); });
}
std::vector<ModDetails> get_mod_details(const std::string& mod_game_id) {
    return locked([&](ModContext& c) { return c.get_mod_details(mod_game_id); });
}
std::optional<ModDetails> get_details_for_mod(const std::string& mod_id) {
    return locked([&](ModContext& c) { return c.get_details_for_mod(mod_id); });
}
std::string get_latest_game_mode() {
    return locked([](ModContext& c) { return c.get_latest_game_mode(); });
}
config::Config* get_mod_config(const std::string& mod_id) {
    return locked([&](ModContext& c) { return c.get_mod_config(mod_id); });
}
// The mod mutex comes first and the mod-config mutex second; code that needs both must keep this
// order, or two threads can deadlock. Until unlock_mod_config, the same thread must not call
// queue_mod_config_save or another function here that takes the mod mutex, as it would wait on
// itself.
void lock_mod_config() {
    mod_mutex.lock();
    context().get_mod_config_mutex().lock();
}
// Must run on the thread that called lock_mod_config, since a std::mutex may be unlocked only by
// its owner.
void unlock_mod_config() {
    context().get_mod_config_mutex().unlock();
    mod_mutex.unlock();
}
void queue_mod_config_save(const std::string& mod_id) {
    locked([&](ModContext& c) { c.queue_mod_config_save(mod_id); });
}
config::ConfigSchema get_mod_config_schema(const std::string& mod_id) {
    return locked([&](ModContext& c) { return c.get_mod_config_schema(mod_id); });
}
config::ConfigValueVariant get_mod_config_value(std::size_t mod_index, const std::string& option_id) {
    return locked([&](ModContext& c) { return c.get_mod_config_value_by_index(mod_index, option_id); });
}
std::int32_t get_mod_known_issue(const std::string& mod_id) {
    return locked([&](ModContext& c) { return c.get_mod_known_issue(mod_id); });
}
std::string get_mod_display_name(std::size_t mod_index) {
    return locked([&](ModContext& c) { return c.get_mod_display_name(mod_index); });
}
std::filesystem::path get_mod_file_path(const std::string& mod_id) {
    return locked([&](ModContext& c) { return c.get_mod_file_path(mod_id); });
}
std::string get_mod_id(std::size_t mod_index) {
    return locked([&](ModContext& c) { return c.get_mod_id(mod_index); });
}
std::string get_mod_id_from_path(const std::filesystem::path& path) {
    return locked([&](ModContext& c) { return c.get_mod_id_from_path(path); });
}
std::int64_t get_mod_order_index(const std::string& mod_id) {
    return locked([&](ModContext& c) { return c.get_mod_order_index_by_id(mod_id); });
}
std::filesystem::path get_mod_file_path_by_index(std::size_t mod_index) {
    return locked([&](ModContext& c) { return c.get_mod_file_path_by_index(mod_index); });
}
std::vector<std::uint8_t> get_mod_thumbnail(const std::string& mod_id) {
    return locked([&](ModContext& c) { return c.get_mod_thumbnail(mod_id); });
}
Version get_mod_version(std::size_t mod_index) {
    return locked([&](ModContext& c) { return c.get_mod_version(mod_index); });
}
DependencyStatus is_dependency_met(std::size_t mod_index, const std::string& dependency_id) {
    return locked([&](ModContext& c) { return c.is_dependency_met(mod_index, dependency_id); });
}
bool is_mod_auto_enabled(const std::string& mod_id) {
    return locked([&](ModContext& c) { return c.is_mod_auto_enabled(mod_id); });
}
bool is_mod_known_issue_version(const std::string& mod_id, const Version& version) {
    return locked([&](ModContext& c) { return c.is_mod_known_issue_version(mod_id, version); });
}
bool is_mod_enabled(const std::string& mod_id) {
    return locked([&](ModContext& c) { return c.is_mod_enabled(mod_id); });
}
// For a container whose type list is empty, open_mod probes every registered content type. With
// requires_manifest false, a file without mod.json still opens, under an id taken from its file
// name.
bool register_mod_container_type(const std::string& extension, const std::vector<ModContentTypeId>& content_types,
                                 bool requires_manifest) {
    return locked([&](ModContext& c) { return c.register_mod_container_type(extension, content_types, requires_manifest); });
}
// open_mod probes the types known at the time it runs, so registration belongs before scan_mods.
ModContentTypeId register_mod_content_type(const ModContentType& type) {
    return locked([&](ModContext& c) { return c.register_mod_content_type(type); });
}
void set_mod_index(const std::string& mod_game_id, const std::string& mod_id, std::size_t index) {
    locked([&](ModContext& c) { c.set_mod_index(mod_game_id, mod_id, index); });
}

// Touches no shared state and so needs no lock. Values outside 1 to 3, 0 and negatives included,
// get the default text.
std::string get_known_issue_reason_text(std::int32_t kind) {
    switch (kind) {
        case 1: return "This mod has already been integrated into the game";
        case 2: return "This version of the mod is known to cause issues. Please update it";
        case 3: return "This mod is known to cause issues. Please uninstall it";
        default: return "Reason is unknown";
    }
}

}  // namespace zovi::mods
