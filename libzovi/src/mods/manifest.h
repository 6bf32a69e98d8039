// "mod.json": a mod's identity, games, versions, authors, dependencies, native libraries and
// configuration schema, and the errors of opening a mod.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "libzovi/src/mods/file_handle.h"
#include "libzovi/src/mods/version.h"

namespace zovi::config {
class Config;
}

namespace zovi::mods {

enum class ModOpenError : std::int32_t {
    Good = 0,
    DoesNotExist = 1,
    NotAFileOrFolder = 2,
    FileError = 3,
    InvalidZip = 4,
    NoManifest = 5,
    FailedToParseManifest = 6,
    InvalidManifestSchema = 7,
    IncorrectManifestFieldType = 8,
    MissingConfigSchemaField = 9,
    IncorrectConfigSchemaType = 10,
    InvalidConfigSchemaDefault = 11,
    InvalidVersionString = 12,
    InvalidMinimumZoviVersionString = 13,
    InvalidDependencyString = 14,
    MissingManifestField = 15,
    DuplicateMod = 16,
    WrongGame = 17,
    InvalidDisableOptionDependency = 18,
    InvalidHideOptionDependency = 19,
    DuplicateEnumStrings = 20,
};

std::string open_error_to_string(ModOpenError error);

struct ModDependency {
    std::string mod_id;
    Version version;  // the lowest acceptable version
    bool optional = false;
};

struct NativeLibraryManifest {
    std::string name;  // without extension
    std::vector<std::string> exports;
};

struct ModManifest {
    std::filesystem::path mod_root_path;
    std::vector<std::string> mod_game_ids;
    std::string mod_id;
    std::string display_name;
    std::string description;
    std::string short_description;
    std::vector<std::string> authors;
    std::vector<ModDependency> dependencies;  // required ones, then optional ones
    std::unordered_map<std::string, std::size_t> dependencies_by_id;  // first entry of an id
    Version minimum_zovi_version;
    Version version;
    bool enabled_by_default = false;
    bool custom_gamemode = false;
    std::vector<NativeLibraryManifest> native_libraries;
    std::unique_ptr<ModFileHandle> file_handle;
};

// What a manifest may hold, far past any real mod's: a larger "mod.json" is refused unread, and
// longer texts are cut (at a character's start) when taken, so that what the mod menu shows
// stays small whatever a package holds.
inline constexpr std::uint64_t kMaxManifestSize = std::uint64_t{1} << 20;
inline constexpr std::size_t kMaxNameBytes = 256;  // the display name, and each author
inline constexpr std::size_t kMaxShortDescriptionBytes = 1024;
inline constexpr std::size_t kMaxDescriptionBytes = 16384;
inline constexpr std::size_t kMaxAuthors = 64;

// Parses "mod.json" into manifest; with a configuration object, also adds the schema's options and
// rules to it. On failure, manifest and config may be partly filled and are to be discarded. A text
// larger than kMaxManifestSize is refused (FailedToParseManifest); texts past their limits are cut,
// and one line names them.
ModOpenError parse_mod_manifest(ModManifest& manifest, std::span<const std::uint8_t> text, std::string& error_param,
                                config::Config* config);

// "id" or "id:version"; the version defaults to 0.0.0.
bool parse_mod_dependency(std::string_view text, ModDependency& out);
// "." or "*", or letters, digits and '_' not starting with a digit.
bool is_valid_dependency_id(std::string_view id);
// An id can name the mod's configuration file and save folder: not empty, not "." or "..", and
// free of '/', '\', ':', NUL and control characters, and well-formed UTF-8.
bool is_valid_mod_id(std::string_view id);

}  // namespace zovi::mods
