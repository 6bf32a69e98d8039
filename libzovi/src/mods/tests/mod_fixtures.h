// Mods for tests: manifests, folders and packages in a temporary mods folder, and manifests added
// straight to a context.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "libzovi/src/mods/mod_context.h"
#include "libzovi/src/zip/tests/tool_runner.h"
#include "libzovi/src/zip/tests/zip_builder.h"

namespace zovi::mods::testing {

// The display name differs from the id, so a test can tell which of the two a message shows.
// Callers overwrite or add keys before dumping the result.
inline nlohmann::json manifest_json(const std::string& id, const std::string& game = "vornak2") {
    return nlohmann::json{{"game_id", game},          {"id", id}, {"display_name", "Mod " + id},
                          {"version", "1.0.0"},       {"authors", {"Tester"}},
                          {"minimum_zovi_version", "0.1.0"}};
}

using Files = std::map<std::string, std::string>;

// Names are paths relative to the mod folder and may contain subfolders. Folders are made only as
// parents of files, so an empty map creates nothing.
inline void make_folder_mod(const std::filesystem::path& path, const Files& files) {
    for (const auto& [name, text] : files) {
        std::filesystem::create_directories((path / name).parent_path());
        zip::testing::write_file(path / name, text);
    }
}

inline std::vector<std::uint8_t> package_bytes(const Files& files) {
    std::vector<zip::testing::BuildMember> members;
    // Members are stored in the sorted order of the map, not the order in which a test lists them.
    // Method 8 is deflate.
    for (const auto& [name, text] : files) members.push_back({.name = name, .data = zip::testing::bytes_of(text), .method = 8});
    return zip::testing::build_zip(members);
}

inline void make_package_mod(const std::filesystem::path& path, const Files& files) {
    zip::testing::write_file(path, package_bytes(files));
}

// A manifest as the opener would hand it over, for tests that need no files.
struct ModSpec {
    std::string id;
    // Each entry goes through parse_mod_dependency, so it may be written as in a manifest, for
    // example "needed:2.0.0".
    std::vector<std::string> requires_ids;
    std::vector<std::string> optional_ids;
    bool enabled_by_default = false;
    bool custom_gamemode = false;
    std::vector<std::size_t> games = {0};
    std::vector<ModContentTypeId> content_types;
    Version version = {1, 0, 0, {}};
};

// Nothing is read from or written to disk; the root path is only a label.
inline void add_mod(ModContext& context, const ModSpec& spec) {
    ModManifest manifest;
    manifest.mod_id = spec.id;
    manifest.display_name = "Mod " + spec.id;
    manifest.mod_root_path = "/mods/" + spec.id;
    manifest.version = spec.version;
    manifest.enabled_by_default = spec.enabled_by_default;
    manifest.custom_gamemode = spec.custom_gamemode;
    for (const auto& id : spec.requires_ids) {
        ModDependency dep;
        parse_mod_dependency(id, dep);
        // The index is taken before the push, so it is the position the entry is about to get. For
        // a repeated id, emplace keeps the first index while the list still grows: requiring "a"
        // with optional "a" and "b" gives three entries, with "a" at 0 and "b" at 2.
        manifest.dependencies_by_id.emplace(dep.mod_id, manifest.dependencies.size());
        manifest.dependencies.push_back(dep);
    }
    for (const auto& id : spec.optional_ids) {
        ModDependency dep;
        parse_mod_dependency(id, dep);
        dep.optional = true;
        manifest.dependencies_by_id.emplace(dep.mod_id, manifest.dependencies.size());
        manifest.dependencies.push_back(dep);
    }
    // The vectors are copied out of the spec, so one spec can serve several calls.
    context.add_opened_mod(std::move(manifest), config::Config(), std::vector<std::size_t>(spec.games),
                           std::vector<ModContentTypeId>(spec.content_types), {});
}

// Waits, within a generous limit, until the predicate holds.
template <typename F>
bool eventually(F&& predicate, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    // A steady clock keeps the limit independent of changes to the system time.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (predicate()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One last try for a condition that came true during the final sleep. With a limit of zero
    // this is the only check.
    return predicate();
}

}  // namespace zovi::mods::testing
