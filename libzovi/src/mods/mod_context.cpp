/*
 * Keeps the registries and the list of opened mods, answers queries about them, and passes save
 * requests to a background thread. An opened mod is known by its position in opened_mods: the id
 * and path maps and mod_order store that number, so add_opened_mod and reset change them together
 * under mod_state_mutex. Content types have to be registered before a mod that uses them is added,
 * because ModHandle looks their ids up while it is built. Save requests go through queue_action,
 * whose first call starts the thread, and stop_config_save_thread ends it for good.
 */
#include "libzovi/src/mods/mod_context.h"

#include <algorithm>
#include <system_error>

namespace zovi::mods {

// The type ids index the context's content_types without a bounds check, so they must come from
// register_mod_content_type of this same context.
ModHandle::ModHandle(const ModContext& context, ModManifest&& manifest_in, config::Config&& config_in,
                     std::vector<std::size_t>&& game_indices_in, std::vector<ModContentTypeId>&& content_types_in,
                     std::vector<std::uint8_t>&& thumbnail_in)
    : manifest(std::move(manifest_in)),
      config(std::move(config_in)),
      content_types(std::move(content_types_in)),
      thumbnail(std::move(thumbnail_in)),
      game_indices(std::move(game_indices_in)) {
    // The loop reads the member, since the parameter has already been moved from. One type that
    // forbids runtime toggling is enough to fix the whole mod; a mod without content types stays
    // toggleable.
    for (ModContentTypeId type : content_types) {
        if (!context.content_types[type].allow_runtime_toggle) runtime_toggleable = false;
    }
}

ModDetails ModHandle::get_details() const {
    // The values are matched to ModDetails by position. Neighbouring strings and bools would still
    // compile if swapped, so a field added or moved there needs the same change here.
    return ModDetails{manifest.mod_id,      manifest.display_name, manifest.description,
                      manifest.short_description, manifest.version, manifest.authors,
                      manifest.dependencies, runtime_toggleable,    manifest.enabled_by_default,
                      manifest.custom_gamemode};
}

// The negative check has to come before the cast: find_game_index gives -1 for an unknown game,
// which would turn into a huge unsigned number.
bool ModHandle::supports_game(std::int64_t game_index) const {
    return game_index >= 0 &&
           std::find(game_indices.begin(), game_indices.end(), static_cast<std::size_t>(game_index)) !=
               game_indices.end();
}

// The built-in types are registered first, so code gets id 0 and ROM patches id 1, and types added
// later start at 2.
ModContext::ModContext(std::chrono::milliseconds save_delay_in) : save_delay(save_delay_in) {
    code_content_type = register_mod_content_type(
        {.content_filename = "mod_syms.bin",
         .allow_runtime_toggle = false,
         .on_enabled = [](ModContext& context, ModHandle& mod) { context.on_code_mod_enabled(mod); }});
    rom_patch_content_type = register_mod_content_type({.content_filename = "patch.bps", .allow_runtime_toggle = false});
    register_mod_container_type("zvk", {}, true);
}

ModContext::~ModContext() {
    // The thread works on this object's members, so it has to end before any of them is torn down.
    // Destroying a std::thread that is still joinable would also terminate the program.
    stop_config_save_thread();
    // The code that replaced or redirected game functions goes away with the context.
    for (const auto& [address, record] : patched_functions) restore_function_bytes(reinterpret_cast<void*>(address), record.original);
    release_hook_code();
}

void ModContext::stop_config_save_thread() {
    // A thread that never started has nothing pending; afterwards no save starts one.
    std::call_once(config_save_thread_started, [] {});
    // Also the way out for a second call, such as the destructor's after an explicit stop at
    // shutdown: a joined thread is no longer joinable.
    if (!config_save_thread.joinable()) return;
    config_save_queue.enqueue(ModConfigQueueEnd{});
    config_save_thread.join();
}

void ModContext::queue_action(ModConfigQueueAction action) {
    // The saving thread starts with the first save, not with the context: the context exists from
    // before main, and a process should not have threads of its own before then.
    std::call_once(config_save_thread_started, [this] {
        // An exception leaving the lambda keeps the once flag unset, so the next save tries to
        // start the thread again. The action of the failed call is not queued.
        try {
            config_save_thread = std::thread([this] { config_save_thread_main(); });
        } catch (const std::system_error&) {
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        }
    });
    config_save_queue.enqueue(std::move(action));
}

// The returned id is the type's position in content_types, so entries must not be removed or
// reordered while ids are in use.
ModContentTypeId ModContext::register_mod_content_type(const ModContentType& type) {
    content_types.push_back(type);
    return content_types.size() - 1;
}

// Takes the extension without its dot: "zvk" is stored as ".zvk", while ".zvk" or "a.b" is
// refused. False also means an unregistered type id or an extension that is already taken, whose
// first registration then stays.
bool ModContext::register_mod_container_type(const std::string& extension, const std::vector<ModContentTypeId>& types,
                                             bool requires_manifest) {
    for (ModContentTypeId type : types) {
        if (type >= content_types.size()) return false;
    }
    if (extension.find('.') != std::string::npos) return false;
    return container_types.emplace("." + extension, ModContainerType{types, requires_manifest}).second;
}

void ModContext::register_game(const std::string& mod_game_id) {
    // Indices follow the order of registration: 0, 1, 2. Registering an id again keeps its first
    // index and uses up no new one.
    mod_game_indices.emplace(mod_game_id, mod_game_indices.size());
}

void ModContext::add_known_issue(const std::string& mod_id, const ModKnownIssue& issue) { known_issues[mod_id] = issue; }

void ModContext::add_builtin_mod_package(const std::string& mod_id, std::span<const std::uint8_t> bytes) {
    builtin_mod_packages[mod_id] = bytes;
}

void ModContext::set_mods_config_path(const std::filesystem::path& path) {
    std::lock_guard lock(mod_state_mutex);
    mods_config_path = path;
}

void ModContext::set_mod_config_directory(const std::filesystem::path& path) {
    std::lock_guard lock(mod_state_mutex);
    mod_config_directory = path;
}

void ModContext::add_opened_mod(ModManifest&& manifest, config::Config&& config,
                                std::vector<std::size_t>&& game_indices, std::vector<ModContentTypeId>&& types,
                                std::vector<std::uint8_t>&& thumbnail) {
    std::lock_guard lock(mod_state_mutex);
    const std::size_t index = opened_mods.size();
    // Both maps copy their keys from the manifest, so they must be filled before it is moved into
    // the handle below. With a duplicate id or path the first mod keeps the entry, and the later
    // one is reachable by index only.
    mod_indices_by_id.emplace(manifest.mod_id, index);
    mod_indices_by_path.emplace(manifest.mod_root_path, index);
    opened_mods.emplace_back(*this, std::move(manifest), std::move(config), std::move(game_indices), std::move(types),
                             std::move(thumbnail));
    mod_order.push_back(index);
}

bool ModContext::reset() {
    std::lock_guard lock(mod_state_mutex);
    // Checked under the same lock that set_loaded_game_index takes, so a game cannot be marked as
    // loaded halfway through the clearing.
    if (is_game_loaded()) return false;
    mod_indices_by_id.clear();
    mod_indices_by_path.clear();
    opened_mods.clear();
    mod_order.clear();
    mod_order_positions.clear();
    opened_mod_ids.clear();
    enabled_mods.clear();
    auto_enabled_mods.clear();
    return true;
}

void ModContext::set_loaded_game_index(std::int64_t game_index) {
    std::lock_guard lock(mod_state_mutex);
    loaded_game_index = game_index;
}

std::int64_t ModContext::find_game_index(const std::string& mod_game_id) const {
    auto it = mod_game_indices.find(mod_game_id);
    return it == mod_game_indices.end() ? -1 : static_cast<std::int64_t>(it->second);
}

// An empty game id lets every mod through. An unregistered one becomes -1, which supports_game
// refuses, so no mod passes.
bool ModContext::passes_game_filter(const ModHandle& mod, const std::string& mod_game_id) const {
    return mod_game_id.empty() || mod.supports_game(find_game_index(mod_game_id));
}

// The pointer leads into the opened_mods vector: adding a mod may move the handles and reset
// destroys them, so it must not be kept across either.
const ModHandle* ModContext::find_mod(const std::string& mod_id) const {
    auto it = mod_indices_by_id.find(mod_id);
    return it == mod_indices_by_id.end() ? nullptr : &opened_mods[it->second];
}

void ModContext::set_latest_game_mode(const std::string& game_mode_id) {
    {
        std::lock_guard lock(mod_state_mutex);
        latest_game_mode = game_mode_id;
    }
    // The action carries no game mode itself, so latest_game_mode has to be set before it is
    // queued. The lock is already released here, as queue_action may have to start a thread.
    queue_action(ModConfigSetLatestGamemode{});
}

std::string ModContext::get_latest_game_mode() {
    std::lock_guard lock(mod_state_mutex);
    return latest_game_mode;
}

std::size_t ModContext::num_game_mode_mods(const std::string& mod_game_id, bool include_disabled) const {
    std::size_t count = 0;
    for (const ModHandle& mod : opened_mods) {
        if (!passes_game_filter(mod, mod_game_id)) continue;
        // A mod counts as enabled if it is in either set, the user's own or the automatic one.
        if (!include_disabled && !enabled_mods.contains(mod.manifest.mod_id) &&
            !auto_enabled_mods.contains(mod.manifest.mod_id))
            continue;
        if (mod.manifest.custom_gamemode) ++count;
    }
    return count;
}

std::vector<ModDetails> ModContext::get_mod_details(const std::string& mod_game_id) const {
    std::vector<ModDetails> details;
    for (std::size_t index : mod_order) {
        if (passes_game_filter(opened_mods[index], mod_game_id)) details.push_back(opened_mods[index].get_details());
    }
    return details;
}

std::optional<ModDetails> ModContext::get_details_for_mod(const std::string& mod_id) const {
    const ModHandle* mod = find_mod(mod_id);
    if (mod == nullptr) return std::nullopt;
    return mod->get_details();
}

void ModContext::queue_mod_config_save(const std::string& mod_id) { queue_action(ModConfigQueueSaveMod{mod_id}); }

config::Config* ModContext::get_mod_config(const std::string& mod_id) {
    auto it = mod_indices_by_id.find(mod_id);
    return it == mod_indices_by_id.end() ? nullptr : &opened_mods[it->second].config;
}

const config::ConfigSchema& ModContext::get_mod_config_schema(const std::string& mod_id) const {
    const ModHandle* mod = find_mod(mod_id);
    return mod == nullptr ? empty_schema : mod->config.get_config_schema();
}

config::ConfigValueVariant ModContext::get_mod_config_value(const std::string& mod_id, const std::string& option_id) {
    auto it = mod_indices_by_id.find(mod_id);
    if (it == mod_indices_by_id.end()) return {};
    // Held while the option is read out, so the returned value cannot mix with a change made under
    // the same lock.
    std::lock_guard lock(mod_config_mutex);
    return opened_mods[it->second].config.get_option_value(option_id);
}

config::ConfigValueVariant ModContext::get_mod_config_value_by_index(std::size_t mod_index, const std::string& option_id) {
    if (mod_index >= opened_mods.size()) return {};
    std::lock_guard lock(mod_config_mutex);
    return opened_mods[mod_index].config.get_option_value(option_id);
}

std::int32_t ModContext::get_mod_known_issue(const std::string& mod_id) const {
    auto it = known_issues.find(mod_id);
    return it == known_issues.end() ? 0 : it->second.kind;
}

// A known issue covers its own version and everything before it. With an issue at 1.2.0, versions
// 1.1.5 and 1.2.0 give true and 1.3.0 gives false.
bool ModContext::is_mod_known_issue_version(const std::string& mod_id, const Version& version) const {
    auto it = known_issues.find(mod_id);
    if (it == known_issues.end() || it->second.kind == 0) return false;
    const Version& issue = it->second.version;
    // Needs its own test: as an ordinary version, -1.-1.-1 would be older than any real one and
    // match none of them.
    if (issue.major == -1 && issue.minor == -1 && issue.patch == -1 && issue.suffix.empty()) return true;
    return !older_than(issue, version);
}

// The index is not checked here, nor in the other lookups by index that return a name, id, path,
// version or order position; get_mod_config_value_by_index does check it. Callers must pass one
// below num_opened_mods().
std::string ModContext::get_mod_display_name(std::size_t mod_index) const {
    return opened_mods[mod_index].manifest.display_name;
}

std::string ModContext::get_mod_id(std::size_t mod_index) const { return opened_mods[mod_index].manifest.mod_id; }

std::filesystem::path ModContext::get_mod_file_path(const std::string& mod_id) const {
    const ModHandle* mod = find_mod(mod_id);
    return mod == nullptr ? std::filesystem::path() : mod->manifest.mod_root_path;
}

std::filesystem::path ModContext::get_mod_file_path_by_index(std::size_t mod_index) const {
    return opened_mods[mod_index].manifest.mod_root_path;
}

std::string ModContext::get_mod_id_from_path(const std::filesystem::path& path) const {
    auto it = mod_indices_by_path.find(path);
    return it == mod_indices_by_path.end() ? std::string() : opened_mods[it->second].manifest.mod_id;
}

std::int64_t ModContext::get_mod_order_index_by_id(const std::string& mod_id) const {
    auto it = mod_indices_by_id.find(mod_id);
    // add_opened_mod extends mod_order but not mod_order_positions, so a newly opened mod can lie
    // past the end of the positions; it is then reported as -1, like an unknown id.
    if (it == mod_indices_by_id.end() || it->second >= mod_order_positions.size()) return -1;
    return mod_order_positions[it->second];
}

std::int64_t ModContext::get_mod_order_index(std::size_t mod_index) const { return mod_order_positions[mod_index]; }

std::vector<std::uint8_t> ModContext::get_mod_thumbnail(const std::string& mod_id) const {
    const ModHandle* mod = find_mod(mod_id);
    return mod == nullptr ? std::vector<std::uint8_t>() : mod->thumbnail;
}

Version ModContext::get_mod_version(std::size_t mod_index) const { return opened_mods[mod_index].manifest.version; }

bool ModContext::is_mod_enabled(const std::string& mod_id) const { return enabled_mods.contains(mod_id); }

bool ModContext::is_mod_auto_enabled(const std::string& mod_id) const { return auto_enabled_mods.contains(mod_id); }

// Looks in loaded_mod_indices, so a dependency that is opened but not loaded gives NotLoaded. The
// declared version is a minimum: if 1.2.0 is asked for, a loaded 1.1.0 is VersionTooOld, while
// 1.2.0 and 1.3.0 are Met.
DependencyStatus ModContext::is_dependency_met(std::size_t mod_index, const std::string& dependency_id) const {
    const ModManifest& manifest = opened_mods[mod_index].manifest;
    auto dep = manifest.dependencies_by_id.find(dependency_id);
    if (dep == manifest.dependencies_by_id.end()) return DependencyStatus::NotDeclared;
    auto loaded = loaded_mod_indices.find(dependency_id);
    if (loaded == loaded_mod_indices.end()) return DependencyStatus::NotLoaded;
    if (older_than(opened_mods[loaded->second].manifest.version, manifest.dependencies[dep->second].version))
        return DependencyStatus::VersionTooOld;
    return DependencyStatus::Met;
}

std::vector<std::string> ModContext::get_mod_order_ids() const {
    std::vector<std::string> ids;
    ids.reserve(mod_order.size());
    for (std::size_t index : mod_order) ids.push_back(opened_mods[index].manifest.mod_id);
    return ids;
}

}  // namespace zovi::mods
