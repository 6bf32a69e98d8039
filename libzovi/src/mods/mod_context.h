// The mod manager: registries of content types, package types and games; the mods opened from the
// mods folder; the user's order and enabled sets; and the thread that stores them in "mods.json".
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

#include "concurrentqueue/blockingconcurrentqueue.h"
#include "config/config.h"
#include "libzovi/src/mods/manifest.h"
#include "libzovi/src/mods/mod_code.h"
#include "libzovi/src/mods/mod_hooks.h"
#include "libzovi/src/mods/version.h"

namespace zovi::mods {

class ModContext;
struct ModHandle;

using ModContentTypeId = std::size_t;

struct ModContentType {
    std::string content_filename;  // marker file whose presence in a package gives this type
    bool allow_runtime_toggle = false;
    std::function<void(ModContext&, ModHandle&)> on_enabled;
    std::function<void(ModContext&, ModHandle&)> on_disabled;
    std::function<void(ModContext&)> on_reordered;
};

struct ModContainerType {
    std::vector<ModContentTypeId> supported_content_types;  // empty: every registered type
    bool requires_manifest = true;
};

struct ModKnownIssue {
    std::int32_t kind = 0;  // 0 none, 1 integrated into the game, 2 this version causes issues, 3 the mod does
    Version version;        // -1.-1.-1 without suffix: every version
};

struct ModDetails {
    std::string mod_id;
    std::string display_name;
    std::string description;
    std::string short_description;
    Version version;
    std::vector<std::string> authors;
    std::vector<ModDependency> dependencies;
    bool runtime_toggleable = false;
    bool enabled_by_default = false;
    bool custom_gamemode = false;
};

enum class DependencyStatus { Met = 0, NotDeclared = 1, NotLoaded = 2, VersionTooOld = 3 };

struct ModOpenErrorDetails {
    std::filesystem::path mod_path;
    ModOpenError error = ModOpenError::Good;
    std::string error_param;
};

// Work for the config-save thread.
struct ModConfigQueueSaveMod {
    std::string mod_id;
};
struct ModConfigQueueSave {};
struct ModConfigQueueEnd {};
struct ModConfigSetLatestGamemode {};
using ModConfigQueueAction =
    std::variant<ModConfigQueueSaveMod, ModConfigQueueSave, ModConfigQueueEnd, ModConfigSetLatestGamemode>;

struct ModHandle {
    ModHandle(const ModContext& context, ModManifest&& manifest, config::Config&& config,
              std::vector<std::size_t>&& game_indices, std::vector<ModContentTypeId>&& content_types,
              std::vector<std::uint8_t>&& thumbnail);
    ModDetails get_details() const;
    bool supports_game(std::int64_t game_index) const;

    ModManifest manifest;
    config::Config config;  // the mod's options, from its "config_schema"
    std::vector<ModContentTypeId> content_types;
    std::vector<std::uint8_t> thumbnail;
    std::vector<std::size_t> game_indices;
    bool runtime_toggleable = true;

    // Loading (filled by each load; a later load replaces them).
    std::unique_ptr<ModCodeHandle> code_handle;
    std::unique_ptr<Zovigen::Context> symbol_context = std::make_unique<Zovigen::Context>();
    std::vector<std::uint32_t> section_load_addresses;
    std::unordered_map<std::string, std::size_t> exported_functions;
    std::unordered_map<std::string, TranslatedFunction*> native_library_exports;
    std::unordered_map<std::string, std::size_t> events_by_name;
    std::vector<std::unique_ptr<DynamicLibrary>> loaded_native_libraries;

    // The mod's export of that name: one of its functions, or of its native libraries.
    bool get_export_function(const std::string& name, FunctionReference& out) const;
    CodeModLoadError load_native_library(const NativeLibraryManifest& library, std::string& detail);
};

enum class ModLoadError : std::int32_t {
    Good = 0,
    InvalidGame = 1,
    MinimumVersionNotMet = 2,
    MissingDependency = 3,
    WrongDependencyVersion = 4,
    FailedToLoadCode = 5,
    RomPatchConflict = 6,
    FailedToLoadPatch = 7,
};
std::string load_error_to_string(ModLoadError error);

struct ModLoadErrorDetails {
    std::string mod_id;
    ModLoadError error = ModLoadError::Good;
    std::string error_param;
};

// The game a load is for, as the runtime's game entry describes it.
struct ModLoadGame {
    std::string mod_game_id;
    Version project_version;  // the program's own version, against the mods' minimum
    bool transform_rom = false;
    std::function<std::vector<std::uint8_t>(std::span<const std::uint8_t>)> rom_transform;
};

// 0 success, 1 malformed patch, 2 source size mismatch. `target` is replaced only on success.
int apply_bps_patch(std::span<const std::uint8_t> source, std::span<const std::uint8_t> patch,
                    std::vector<std::uint8_t>& target);

// Never returns: an import of an optional dependency that is not loaded was called.
void unmet_dependency_handler(std::uint8_t* rdram, GuestContext* ctx, std::uint64_t value);

// A hook on a game function that no replacement serves, as mod loading hands it on.
struct HookRequest {
    std::uint32_t section_rom = 0;
    std::uint32_t function_vram = 0;
    bool at_return = false;
    std::uint64_t slot = 0;
};

// Game functions to translate again from their machine code.
struct ModCodeInput {
    struct SectionRecord {
        std::uint32_t rom = 0, vram = 0;
        std::uint16_t section_index = 0;
        std::uint64_t first_function = 0, first_relocation = 0;
        bool relocatable = false;
    };
    struct FunctionRecord {
        std::uint32_t offset = 0, size = 0;
    };
    struct RelocationRecord {
        std::uint32_t offset = 0, target_section = 0, target_offset = 0, type = 0;
    };
    std::vector<SectionRecord> sections;
    std::vector<FunctionRecord> functions;
    std::vector<RelocationRecord> relocations;
    std::vector<TranslatedFunction*> host_functions;
    std::unordered_map<std::size_t, std::size_t> entry_hooks, return_hooks;
    // Hooked code-section functions whose host function stands in an always-loaded (static)
    // section: translated from that section's code instead.
    struct StaticHook {
        std::uint16_t static_section = 0;
        std::uint64_t function_index = 0;
        std::uint32_t section_rom = 0, function_vram = 0;
        bool at_return = false;
        std::uint64_t slot = 0;
    };
    std::vector<StaticHook> static_hooks;
};

// Host function -> (static section index, function index), as the runtime builds it.
using StaticFunctionMap = std::unordered_map<TranslatedFunction*, std::pair<std::uint16_t, std::uint64_t>>;

// Collects the hooked functions of the game's code sections (requests sorted by section ROM
// address, then guest address); errors name the first function that cannot be hooked. Functions
// served by a static section go to `static_hooks`.
std::vector<ModLoadErrorDetails> build_hooked_function_input(const std::vector<HookRequest>& requests,
                                                             const std::unordered_map<std::uint32_t, std::uint16_t>& sections_by_rom,
                                                             const StaticFunctionMap& static_functions, ModCodeInput& out);
// The same for the static sections (their ROM addresses are offsets in the runtime's patch data).
std::vector<ModLoadErrorDetails> build_hooked_static_function_input(
    const std::vector<HookRequest>& requests, const std::unordered_map<std::uint32_t, std::uint16_t>& static_sections_by_rom,
    ModCodeInput& out);
// The translation context of those functions, their words read from `image` (false when a
// function's bytes lie outside it).
bool build_game_function_context(Zovigen::Context& out, const ModCodeInput& input, std::span<const std::uint8_t> image);

// A game function redirected to new code: its first 16 bytes before the jump, and who wrote it.
struct PatchedFunction {
    std::array<std::uint8_t, 16> original{};
    std::string mod_id;
};

// Writes the 12-byte absolute jump to `target` over the start of the host function (its 16 bytes
// made writable without ever dropping execute permission, then read-execute again); the 16
// bytes before come back in `original`. False when the pages cannot be changed.
bool write_function_jump(void* function, const void* target, std::array<std::uint8_t, 16>* original);
bool restore_function_bytes(void* function, const std::array<std::uint8_t, 16>& original);

// "mods.json". Reading falls back to the ".bak" copy; when neither parses, returns false and leaves
// the outputs untouched. A missing "latest_game_mode" leaves latest_game_mode as it was.
bool read_mods_config_file(const std::filesystem::path& path, std::string& latest_game_mode,
                           std::set<std::string>& enabled_mods, std::vector<std::string>& mod_order);
bool write_mods_config_file(const std::filesystem::path& path, const std::string& latest_game_mode,
                            const std::set<std::string>& enabled_mods, const std::vector<std::string>& mod_order);

class ModContext {
public:
    // save_delay: how long the config-save thread waits after the last change before writing.
    explicit ModContext(std::chrono::milliseconds save_delay = std::chrono::seconds(1));
    ~ModContext();
    ModContext(const ModContext&) = delete;
    ModContext& operator=(const ModContext&) = delete;

    // Registries.
    ModContentTypeId register_mod_content_type(const ModContentType& type);
    bool register_mod_container_type(const std::string& extension, const std::vector<ModContentTypeId>& types,
                                     bool requires_manifest);
    void register_game(const std::string& mod_game_id);
    void add_known_issue(const std::string& mod_id, const ModKnownIssue& issue);
    // A package held in memory; the bytes must outlive the context.
    void add_builtin_mod_package(const std::string& mod_id, std::span<const std::uint8_t> bytes);

    // Files.
    void set_mods_config_path(const std::filesystem::path& path);
    void set_mod_config_directory(const std::filesystem::path& path);

    // Opening. The scan replaces every opened mod; refused (nothing changes, no result) while a
    // game's mods are loaded.
    std::vector<ModOpenErrorDetails> scan_mod_folder(const std::filesystem::path& mods_folder);
    ModOpenError open_mod_from_path(const std::filesystem::path& path, std::string& error_param,
                                    const std::vector<ModContentTypeId>& supported_content_types,
                                    bool requires_manifest);
    ModOpenError open_mod_from_memory(std::span<const std::uint8_t> bytes, std::string& error_param,
                                      const std::vector<ModContentTypeId>& supported_content_types,
                                      bool requires_manifest);
    void add_opened_mod(ModManifest&& manifest, config::Config&& config, std::vector<std::size_t>&& game_indices,
                        std::vector<ModContentTypeId>&& content_types, std::vector<std::uint8_t>&& thumbnail);
    // Forgets every opened mod and the enabled sets; false (nothing changed) while a game's mods
    // are loaded.
    bool reset();

    // Enablement and order.
    void load_mods_config();
    void enable_mod(const std::string& mod_id, bool enabled, bool save);
    void set_mod_index(const std::string& mod_game_id, const std::string& mod_id, std::size_t index);
    void set_latest_game_mode(const std::string& game_mode_id);
    std::string get_latest_game_mode();

    // Asks the config-save thread to write the mod's configuration file with the next batch.
    void queue_mod_config_save(const std::string& mod_id);
    // The lock under which mods' Configs are read and changed (taken after the mod mutex).
    std::mutex& get_mod_config_mutex() { return mod_config_mutex; }

    // Queries.
    std::size_t num_game_mode_mods(const std::string& mod_game_id, bool include_disabled) const;
    std::vector<ModDetails> get_mod_details(const std::string& mod_game_id) const;
    std::optional<ModDetails> get_details_for_mod(const std::string& mod_id) const;
    // The mod's configuration; null for an id that is not opened. Valid until the next scan.
    config::Config* get_mod_config(const std::string& mod_id);
    const config::ConfigSchema& get_mod_config_schema(const std::string& mod_id) const;
    config::ConfigValueVariant get_mod_config_value(const std::string& mod_id, const std::string& option_id);
    config::ConfigValueVariant get_mod_config_value_by_index(std::size_t mod_index, const std::string& option_id);
    std::int32_t get_mod_known_issue(const std::string& mod_id) const;
    bool is_mod_known_issue_version(const std::string& mod_id, const Version& version) const;
    std::string get_mod_display_name(std::size_t mod_index) const;
    std::string get_mod_id(std::size_t mod_index) const;
    std::filesystem::path get_mod_file_path(const std::string& mod_id) const;
    std::filesystem::path get_mod_file_path_by_index(std::size_t mod_index) const;
    std::string get_mod_id_from_path(const std::filesystem::path& path) const;
    std::int64_t get_mod_order_index_by_id(const std::string& mod_id) const;
    std::int64_t get_mod_order_index(std::size_t mod_index) const;
    // A copy: the mod's bytes go away with the next scan.
    std::vector<std::uint8_t> get_mod_thumbnail(const std::string& mod_id) const;
    Version get_mod_version(std::size_t mod_index) const;
    bool is_mod_enabled(const std::string& mod_id) const;
    bool is_mod_auto_enabled(const std::string& mod_id) const;
    DependencyStatus is_dependency_met(std::size_t mod_index, const std::string& dependency_id) const;
    std::size_t num_opened_mods() const { return opened_mods.size(); }
    // The opened mods' ids in the user's order.
    std::vector<std::string> get_mod_order_ids() const;

    // Mod loading marks the game whose mods it loaded (-1: none); while one is marked, only
    // runtime-toggleable mods of that game may be switched and the content-type callbacks run.
    void set_loaded_game_index(std::int64_t game_index);
    bool is_game_loaded() const { return loaded_game_index != -1; }
    std::int64_t find_game_index(const std::string& mod_game_id) const;

    // Loading (the caller holds the mod mutex).
    std::vector<ModLoadErrorDetails> load_mods(const ModLoadGame& game, const std::string& game_mode_id,
                                               std::uint8_t* rdram, std::uint32_t mod_ram_address,
                                               std::uint32_t& mod_ram_used);
    void unload_mods();
    ModLoadError prepare_mod(ModHandle& mod, std::string& detail);
    void check_dependencies(ModHandle& mod, std::vector<std::pair<ModLoadError, std::string>>& errors);
    CodeModLoadError load_mod_symbols_and_binary(std::uint8_t* rdram,
                                                 const std::unordered_map<std::uint32_t, std::uint16_t>& sections_by_rom,
                                                 ModHandle& mod, std::uint32_t load_address, bool hooks_available,
                                                 std::uint32_t& used_size, std::string* detail = nullptr);
    CodeModLoadError load_mod_code(std::uint8_t* rdram, ModHandle& mod, std::uint32_t base_event_index,
                                   std::string& detail);
    CodeModLoadError link_mod(ModHandle& mod, std::size_t handle_index, std::string& detail);
    void on_code_mod_enabled(const ModHandle& mod);
    void name_mods_of_hook_errors(std::vector<ModLoadErrorDetails>& errors) const;
    std::pair<std::string, std::string> get_mod_import_info(std::size_t mod_index, std::size_t import_index) const;
    // Translates the functions again and redirects their host code to the new code; null on failure.
    std::unique_ptr<ModCodeHandle> translate_game_functions(const ModCodeInput& input, std::span<const std::uint8_t> image);
    std::vector<ModLoadErrorDetails> translate_hooked_game_functions(
        const std::vector<HookRequest>& requests, const std::unordered_map<std::uint32_t, std::uint16_t>& sections_by_rom,
        const StaticFunctionMap& static_functions, std::span<const std::uint8_t> rom);
    const std::map<std::uintptr_t, PatchedFunction>& get_patched_functions() const { return patched_functions; }
    ModHandle& get_opened_mod(std::size_t index) { return opened_mods[index]; }

    // Writes what is waiting to be saved and ends the config-save thread; later changes are no
    // longer saved. Part of the program's shutdown; the destructor does it too.
    void stop_config_save_thread();

private:
    ModOpenError open_mod(ModManifest& manifest, std::string& error_param,
                          const std::vector<ModContentTypeId>& supported_content_types, bool requires_manifest);
    void enable_mod_locked(const std::string& mod_id, bool enabled, bool save);
    std::set<std::string> required_closure(const std::vector<std::string>& roots, bool call_enabled);
    void call_on_enabled(ModHandle& mod);
    void call_on_disabled(ModHandle& mod);
    void rebuild_mod_order_positions();
    bool passes_game_filter(const ModHandle& mod, const std::string& mod_game_id) const;
    void queue_action(ModConfigQueueAction action);
    void config_save_thread_main();
    void save_pending(std::set<std::string>& mods_to_save, bool& save_mods_config);
    const ModHandle* find_mod(const std::string& mod_id) const;

    friend struct ModHandle;

    std::vector<ModContentType> content_types;
    std::map<std::string, ModContainerType> container_types;
    std::map<std::string, std::size_t> mod_game_indices;
    std::map<std::string, std::span<const std::uint8_t>> builtin_mod_packages;
    std::vector<ModHandle> opened_mods;
    std::unordered_map<std::string, std::size_t> mod_indices_by_id;
    std::map<std::filesystem::path, std::size_t> mod_indices_by_path;
    std::vector<std::size_t> mod_order;
    std::vector<std::int64_t> mod_order_positions;
    mutable std::mutex mod_state_mutex;
    std::set<std::string> opened_mod_ids;
    std::set<std::string> enabled_mods;
    std::set<std::string> auto_enabled_mods;
    std::unordered_map<std::string, ModKnownIssue> known_issues;
    std::unordered_map<std::string, std::size_t> loaded_mod_indices;
    std::once_flag config_save_thread_started;
    std::thread config_save_thread;
    moodycamel::BlockingConcurrentQueue<ModConfigQueueAction> config_save_queue;
    std::filesystem::path mods_config_path;
    std::filesystem::path mod_config_directory;
    std::mutex mod_config_mutex;
    config::ConfigSchema empty_schema;
    std::int64_t loaded_game_index = -1;
    std::string latest_game_mode;
    std::map<std::uintptr_t, PatchedFunction> patched_functions;
    // Game functions redirected to `hook_code`, with their bytes from before: given back whenever
    // that code is freed, so no function ever jumps into freed code.
    std::map<std::uintptr_t, std::array<std::uint8_t, 16>> redirected_functions;
    std::unique_ptr<ModCodeHandle> hook_code;
    std::unique_ptr<ModCodeHandle> static_hook_code;
    void release_hook_code();
    std::vector<std::size_t> code_mods;
    std::map<HookDefinition, std::size_t> hook_slots;
    std::vector<bool> hooks_in_patches;
    std::vector<std::unique_ptr<Zovigen::ExecutableCode, void (*)(Zovigen::ExecutableCode*)>> shims;
    std::size_t num_events = 0;
    ModContentTypeId code_content_type = 0;
    ModContentTypeId rom_patch_content_type = 0;
    std::chrono::milliseconds save_delay;
};

}  // namespace zovi::mods
