/*
 * Fills a ModContext with the mods of a folder and then with the packages built into the program.
 * Folder entries go through open_mod_from_path and packages through open_mod_from_memory; both
 * wrap their source in a file handle and end in open_mod, which reads mod.json, claims the id,
 * probes for content and hands the finished mod to add_opened_mod. A failure ends that one mod and
 * is recorded with a detail text, while the scan goes on. Container types, content types and game
 * ids must be registered beforehand, since they decide what opens.
 */
#include <cstdio>
#include <system_error>

#include "libzovi/src/mods/config_schema.h"
#include "libzovi/src/mods/mod_context.h"
#include "platform/paths.h"

namespace zovi::mods {

namespace fs = std::filesystem;

std::vector<ModOpenErrorDetails> ModContext::scan_mod_folder(const fs::path& mods_folder) {
    std::vector<ModOpenErrorDetails> errors;
    if (!reset()) return errors;

    // Stays empty: open_mod takes an empty list to mean that all registered content types are
    // probed.
    std::vector<ModContentTypeId> all_types;
    std::error_code open_error;
    // A folder that cannot be opened sets open_error instead of throwing; the loop is then skipped
    // and the built-in packages are still opened.
    fs::directory_iterator it(mods_folder, fs::directory_options::skip_permission_denied, open_error);
    if (!open_error) {
        // An entry that cannot be queried (a link to itself, a vanished file) is that entry's
        // failure; the scan goes on with the next.
        for (; !open_error && it != fs::directory_iterator(); it.increment(open_error)) {
            const fs::directory_entry& entry = *it;
            const fs::path& path = entry.path();
            const fs::path name = path.filename();
            const std::string stem = platform::path_to_utf8(name.stem());
            const std::string extension = platform::path_to_utf8(name.extension());
            std::error_code status_error;
            const fs::file_status status = entry.status(status_error);
            if (status_error) {
                std::printf("Opening mod %s\n", stem.c_str());
                errors.push_back({path, ModOpenError::FileError, status_error.message()});
                continue;
            }
            // These defaults hold for folders: any content type, but a mod.json is required. A
            // regular file takes both settings from the container type found for its extension,
            // which is looked up with its dot, as in ".zip".
            const std::vector<ModContentTypeId>* types = &all_types;
            bool requires_manifest = true;
            if (fs::is_regular_file(status)) {
                auto container = container_types.find(extension);
                if (container == container_types.end()) {
                    std::printf("Skipping non-mod %s%s\n", stem.c_str(), extension.c_str());
                    continue;
                }
                types = &container->second.supported_content_types;
                requires_manifest = container->second.requires_manifest;
            } else if (!fs::is_directory(status)) {
                std::printf("Skipping non-mod %s%s\n", stem.c_str(), extension.c_str());
                continue;
            }
            std::printf("Opening mod %s\n", stem.c_str());
            std::string error_param;
            const ModOpenError error = open_mod_from_path(path, error_param, *types, requires_manifest);
            if (error != ModOpenError::Good) errors.push_back({path, error, std::move(error_param)});
        }
    }

    // Runs after the folder, so that a mod opened from there takes precedence over the built-in
    // package with the same id.
    for (const auto& [mod_id, bytes] : builtin_mod_packages) {
        if (mod_indices_by_id.contains(mod_id)) continue;
        std::string error_param;
        // A package has no file name from which an id could be derived, so its manifest is
        // required.
        const ModOpenError error = open_mod_from_memory(bytes, error_param, all_types, true);
        if (error != ModOpenError::Good) errors.push_back({platform::path_from_utf8(mod_id), error, std::move(error_param)});
    }
    return errors;
}

ModOpenError ModContext::open_mod_from_path(const fs::path& path, std::string& error_param,
                                            const std::vector<ModContentTypeId>& supported_content_types,
                                            bool requires_manifest) {
    error_param.clear();
    ModManifest manifest;
    manifest.mod_root_path = path;
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    // The type is tested before ec because a missing path can set both, and it is to be reported
    // as DoesNotExist. A status call that yields no type at all lands here too; ec is left for
    // paths that exist but cannot be examined.
    if (status.type() == fs::file_type::not_found || status.type() == fs::file_type::none) {
        return ModOpenError::DoesNotExist;
    }
    if (ec) return ModOpenError::FileError;
    if (fs::is_regular_file(status)) {
        ModOpenError error = ModOpenError::Good;
        auto handle = std::make_unique<ZipModFileHandle>(path, error, error_param);
        if (error != ModOpenError::Good) return error;
        manifest.file_handle = std::move(handle);
    } else if (fs::is_directory(status)) {
        manifest.file_handle = std::make_unique<LooseModFileHandle>(path);
    } else {
        return ModOpenError::NotAFileOrFolder;
    }
    return open_mod(manifest, error_param, supported_content_types, requires_manifest);
}

ModOpenError ModContext::open_mod_from_memory(std::span<const std::uint8_t> bytes, std::string& error_param,
                                              const std::vector<ModContentTypeId>& supported_content_types,
                                              bool requires_manifest) {
    ModManifest manifest;
    ModOpenError error = ModOpenError::Good;
    auto handle = std::make_unique<ZipModFileHandle>(bytes, error, error_param);
    if (error != ModOpenError::Good) return error;
    manifest.file_handle = std::move(handle);
    return open_mod(manifest, error_param, supported_content_types, requires_manifest);
}

// The order of steps matters: the id must be known before duplicates are refused and before the
// configuration is loaded, and add_opened_mod comes last, so that a mod failing at an earlier step
// is not added half built.
ModOpenError ModContext::open_mod(ModManifest& manifest, std::string& error_param,
                                  const std::vector<ModContentTypeId>& supported_content_types,
                                  bool requires_manifest) {
    config::Config config;
    bool has_manifest = false;
    std::string unreadable;
    const std::vector<std::uint8_t> manifest_text =
        manifest.file_handle->read_file("mod.json", has_manifest, unreadable, kMaxManifestSize);
    if (!has_manifest && !unreadable.empty()) {
        // There is a mod.json, but it cannot be had: say why rather than call it missing.
        error_param = "mod.json " + unreadable;
        // Compares with the exact reason text that read_file gives, so the two must be changed
        // together. The shift turns bytes into whole MiB: 1048576 >> 20 is 1.
        if (unreadable == "is too large") error_param += " (over " + std::to_string(kMaxManifestSize >> 20) + " MiB)";
        return ModOpenError::FailedToParseManifest;
    }
    if (has_manifest) {
        const ModOpenError error = parse_mod_manifest(manifest, manifest_text, error_param, &config);
        if (error != ModOpenError::Good) return error;
    } else if (requires_manifest) {
        return ModOpenError::NoManifest;
    } else {
        // A mod without a manifest is offered to every registered game, so the game check below
        // cannot fail for it.
        manifest.mod_game_ids.clear();
        for (const auto& [game_id, index] : mod_game_indices) manifest.mod_game_ids.push_back(game_id);
        // Only the last extension is dropped: "pack.v1.zip" gives the id "pack.v1".
        manifest.mod_id = platform::path_to_utf8(manifest.mod_root_path.filename().stem());
        manifest.display_name = manifest.mod_id;
        manifest.authors = {"Unknown"};
        manifest.version = Version{0, 0, 0, {}};
        manifest.minimum_zovi_version = Version{0, 0, 0, {}};
        manifest.enabled_by_default = true;
        manifest.custom_gamemode = false;
        // The id names the mod's configuration file and save folder.
        if (!is_valid_mod_id(manifest.mod_id)) {
            error_param = "id";
            return ModOpenError::InvalidManifestSchema;
        }
    }

    // The id is claimed before the games are checked, so a second file with the same id is a
    // DuplicateMod even if the first then ended as WrongGame.
    if (!opened_mod_ids.insert(manifest.mod_id).second) {
        error_param = manifest.mod_id;
        return ModOpenError::DuplicateMod;
    }

    std::vector<std::size_t> game_indices;
    for (const std::string& game_id : manifest.mod_game_ids) {
        auto it = mod_game_indices.find(game_id);
        if (it == mod_game_indices.end()) {
            error_param = game_id;
            return ModOpenError::WrongGame;
        }
        game_indices.push_back(it->second);
    }

    std::vector<ModContentTypeId> found_types;
    // Content is recognised by the presence of its file alone. Type ids are indices into
    // content_types.
    auto probe = [&](ModContentTypeId type) {
        if (manifest.file_handle->file_exists(content_types[type].content_filename)) found_types.push_back(type);
    };
    if (supported_content_types.empty()) {
        for (ModContentTypeId type = 0; type < content_types.size(); ++type) probe(type);
    } else {
        for (ModContentTypeId type : supported_content_types) probe(type);
    }

    config.set_id(manifest.mod_id);
    config.set_mod_version(manifest.version.to_string());
    // Refers into manifest, so the load has to run before manifest is moved below. The callback
    // lets load turn down a stored document that belongs to another mod.
    const std::string& mod_id = manifest.mod_id;
    config.load([&mod_id](nlohmann::json& document) { return validate_mod_config_file(document, mod_id); });

    bool has_thumbnail = false;
    // thumb.dds wins when both files exist; having neither is not a failure.
    std::vector<std::uint8_t> thumbnail = manifest.file_handle->read_file("thumb.dds", has_thumbnail);
    if (!has_thumbnail) thumbnail = manifest.file_handle->read_file("thumb.png", has_thumbnail);

    add_opened_mod(std::move(manifest), std::move(config), std::move(game_indices), std::move(found_types), std::move(thumbnail));
    return ModOpenError::Good;
}

}  // namespace zovi::mods
