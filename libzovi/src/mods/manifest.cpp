/*
 * Turns the text of a "mod.json" into a ModManifest and checks ids, versions and dependency
 * strings on the way. parse_mod_manifest walks the fields in a fixed order through small readers
 * that share one convention: they return Good or an error, and put the offending key or text into
 * detail. The first error ends the parse, so with several mistakes the field read first decides
 * what is reported. Display texts are shortened rather than refused, and the configuration schema,
 * which goes to its own parser, comes last.
 */
#include "libzovi/src/mods/manifest.h"

#include "libzovi/src/mods/config_schema.h"

#include <cstdio>

#include <nlohmann/json.hpp>

namespace zovi::mods {

using json = nlohmann::json;

std::string open_error_to_string(ModOpenError error) {
    switch (error) {
        case ModOpenError::Good: return "Good";
        case ModOpenError::DoesNotExist: return "Mod does not exist";
        case ModOpenError::NotAFileOrFolder: return "Mod is not a file or folder";
        case ModOpenError::FileError: return "Error reading mod file(s)";
        case ModOpenError::InvalidZip: return "Mod is an invalid zip file";
        case ModOpenError::NoManifest: return "Mod is missing a mod.json";
        case ModOpenError::FailedToParseManifest: return "Failed to parse mod's mod.json";
        case ModOpenError::InvalidManifestSchema: return "Mod's mod.json has an invalid schema";
        case ModOpenError::IncorrectManifestFieldType: return "Incorrect type for field in mod.json";
        case ModOpenError::MissingConfigSchemaField: return "Missing required field in config schema in mod.json";
        case ModOpenError::IncorrectConfigSchemaType: return "Incorrect type for field in config schema in mod.json";
        case ModOpenError::InvalidConfigSchemaDefault: return "Invalid default for option in config schema in mod.json";
        case ModOpenError::InvalidVersionString: return "Invalid version string in mod.json";
        case ModOpenError::InvalidMinimumZoviVersionString: return "Invalid minimum zovi version string in mod.json";
        case ModOpenError::InvalidDependencyString: return "Invalid dependency string in mod.json";
        case ModOpenError::MissingManifestField: return "Missing required field in mod.json";
        case ModOpenError::DuplicateMod: return "Duplicate mod found";
        case ModOpenError::WrongGame: return "Mod is for a different game";
        case ModOpenError::InvalidDisableOptionDependency: return "Invalid disable option dependency in mod.json";
        case ModOpenError::InvalidHideOptionDependency: return "Invalid hidden option dependency in mod.json";
        case ModOpenError::DuplicateEnumStrings:
            return "Duplicate enum strings found in mod.json (enum strings are case insensitive)";
    }
    // Reached only by a value outside the enumeration, which is then shown by its number.
    return "Unknown mod opening error: " + std::to_string(static_cast<std::int32_t>(error));
}

bool is_valid_dependency_id(std::string_view id) {
    if (id == "." || id == "*") return true;
    // The empty test has to come first, since id[0] is read right after it.
    if (id.empty() || (id[0] >= '0' && id[0] <= '9')) return false;
    for (char c : id) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

namespace {

// Well-formed UTF-8: no stray continuation bytes, no overlong forms, no surrogates, nothing past
// U+10FFFF.
bool is_utf8(std::string_view text) {
    // Each turn handles one character: the lead byte gives the length and the first bits of the
    // code, and each continuation byte adds six more.
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t code = 0;
        if (b < 0x80) {
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            length = 2;
            code = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            length = 3;
            code = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            length = 4;
            code = b & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is refused before its missing bytes are read.
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            code = (code << 6) | (c & 0x3F);
        }
        static constexpr std::uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
        // kMinimum is indexed by length and gives the smallest code that needs that many bytes.
        // The bytes C0 AF decode to 0x2F, below the 0x80 needed for two bytes, so this overlong
        // '/' is refused.
        if (code < kMinimum[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

// Names Windows takes for devices whatever their extension ("con", "nul.json", "COM1"), and names
// it stores under another spelling (a trailing dot or space is dropped).
bool is_windows_reserved_name(std::string_view name) {
    // back() needs a non-empty name; is_valid_mod_id has turned empty ids away before it calls
    // this.
    if (name.back() == '.' || name.back() == ' ') return true;
    // Without a dot, find gives npos and the whole name is the base. "nul .json" gives "nul ",
    // which the loop trims to "nul".
    std::string_view base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    std::string lower;
    for (char c : base) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower == "con" || lower == "prn" || lower == "aux" || lower == "nul") return true;
    // The exact length matters: "com1" is reserved, while "com10" has five characters and passes.
    return lower.size() == 4 && (lower.starts_with("com") || lower.starts_with("lpt")) && lower[3] >= '0' &&
           lower[3] <= '9';
}

}  // namespace

bool is_valid_mod_id(std::string_view id) {
    if (id.empty() || id == "." || id == "..") return false;
    for (char c : id) {
        // Where char is signed, bytes from 0x80 up are negative and would pass for control
        // characters in the comparison below. As unsigned values they go through here and are left
        // to is_utf8.
        const auto u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || c == ':' || u < 0x20 || u == 0x7F) return false;
    }
    // The id names the mod's configuration file and save folder on every platform.
    if (is_windows_reserved_name(id)) return false;
    return is_utf8(id);
}

// Works on a local copy and assigns out only at the end, so a refused text leaves out untouched.
// The text is split at its first colon: "abc:1.2.3" gives the id "abc" and hands "1.2.3" to the
// version parser, while "abc" alone keeps 0.0.0.
bool parse_mod_dependency(std::string_view text, ModDependency& out) {
    ModDependency dep;
    dep.version = Version{0, 0, 0, {}};
    const std::size_t colon = text.find(':');
    std::string_view id = text;
    if (colon != std::string_view::npos) {
        id = text.substr(0, colon);
        // A colon promises a version, so whatever follows it must parse, even when nothing
        // follows.
        if (!Version::from_string(text.substr(colon + 1), dep.version)) return false;
    }
    if (!is_valid_dependency_id(id)) return false;
    dep.mod_id = std::string(id);
    out = std::move(dep);
    return true;
}

namespace {

// Reads one optional or required string member.
ModOpenError read_string(const json& doc, const char* key, bool required, std::string& out, std::string& detail) {
    // A missing optional member returns Good without touching out, so the caller's earlier value
    // stands.
    auto it = doc.find(key);
    if (it == doc.end()) {
        if (!required) return ModOpenError::Good;
        detail = key;
        return ModOpenError::MissingManifestField;
    }
    if (!it->is_string()) {
        detail = key;
        return ModOpenError::IncorrectManifestFieldType;
    }
    out = it->get<std::string>();
    return ModOpenError::Good;
}

// Cuts text to at most limit bytes, at the start of a character; true when it was longer.
bool cut_text(std::string& text, std::size_t limit) {
    if (text.size() <= limit) return false;
    // text[end] is the first byte to be dropped, and it exists because the text is longer than
    // limit. If it is a continuation byte, the cut would split a character, so end moves back to
    // that character's lead byte. With a limit of 256 and a two-byte character at 255 and 256, end
    // becomes 255 and the character goes as a whole.
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    return true;
}

// An absent key leaves out alone, so the caller must set the default before the call.
ModOpenError read_bool(const json& doc, const char* key, bool& out, std::string& detail) {
    auto it = doc.find(key);
    if (it == doc.end()) return ModOpenError::Good;
    if (!it->is_boolean()) {
        detail = key;
        return ModOpenError::IncorrectManifestFieldType;
    }
    out = it->get<bool>();
    return ModOpenError::Good;
}

// The version is always required. detail holds the key when the member is missing or not a string,
// but the text itself when it does not parse; bad_text lets each caller name its own error for
// that case.
ModOpenError read_version(const json& doc, const char* key, ModOpenError bad_text, Version& out, std::string& detail) {
    std::string text;
    if (auto e = read_string(doc, key, true, text, detail); e != ModOpenError::Good) return e;
    if (!Version::from_string(text, out)) {
        detail = text;
        return bad_text;
    }
    return ModOpenError::Good;
}

// An empty array passes, so a list may be present without entries.
bool is_string_array(const json& value) {
    if (!value.is_array()) return false;
    for (const auto& element : value) {
        if (!element.is_string()) return false;
    }
    return true;
}

// Appends to the manifest, so the order of the two calls in parse_mod_manifest puts the required
// dependencies before the optional ones.
ModOpenError read_dependencies(const json& doc, const char* key, bool optional, ModManifest& manifest,
                               std::string& detail) {
    auto it = doc.find(key);
    if (it == doc.end()) return ModOpenError::Good;
    if (!is_string_array(*it)) {
        detail = key;
        return ModOpenError::IncorrectManifestFieldType;
    }
    for (const auto& element : *it) {
        const auto& text = element.get_ref<const std::string&>();
        ModDependency dep;
        if (!parse_mod_dependency(text, dep)) {
            detail = text;
            return ModOpenError::InvalidDependencyString;
        }
        dep.optional = optional;
        // size() is the index the entry is about to get, so this has to precede the push_back,
        // which also moves mod_id away. emplace keeps an existing key: an id listed as required
        // and again as optional stays mapped to the required entry, though both are in the vector.
        manifest.dependencies_by_id.emplace(dep.mod_id, manifest.dependencies.size());
        manifest.dependencies.push_back(std::move(dep));
    }
    return ModOpenError::Good;
}

ModOpenError read_native_libraries(const json& doc, ModManifest& manifest, std::string& detail) {
    auto it = doc.find("native_libraries");
    if (it == doc.end()) return ModOpenError::Good;
    if (!it->is_object()) {
        detail = "native_libraries";
        return ModOpenError::IncorrectManifestFieldType;
    }
    // Members come in ascending byte order of their names.
    for (const auto& [name, exports] : it->items()) {
        if (!is_string_array(exports)) {
            detail = "native_libraries";
            return ModOpenError::IncorrectManifestFieldType;
        }
        // The conversion cannot meet a wrong type, since is_string_array has checked each element.
        manifest.native_libraries.push_back({name, exports.get<std::vector<std::string>>()});
    }
    return ModOpenError::Good;
}

}  // namespace

// Expects a fresh manifest: the dependencies and native libraries are appended to what is already
// there, and an absent optional text leaves the old one in place.
ModOpenError parse_mod_manifest(ModManifest& manifest, std::span<const std::uint8_t> text, std::string& error_param,
                                config::Config* config) {
    // Checked before parsing, so an oversized text never reaches the JSON parser. The shift turns
    // the limit of 1048576 bytes into the 1 of "over 1 MiB".
    if (text.size() > kMaxManifestSize) {
        error_param = "mod.json is too large (over " + std::to_string(kMaxManifestSize >> 20) + " MiB)";
        return ModOpenError::FailedToParseManifest;
    }
    // With the last argument false, malformed JSON gives a discarded value instead of an
    // exception. The two checks below tell broken text from valid JSON that is not an object, on
    // which the key lookups could not work.
    json doc = json::parse(text.begin(), text.end(), nullptr, false);
    if (doc.is_discarded()) return ModOpenError::FailedToParseManifest;
    if (!doc.is_object()) return ModOpenError::InvalidManifestSchema;

    std::string game_id;
    if (auto e = read_string(doc, "game_id", true, game_id, error_param); e != ModOpenError::Good) return e;
    // The file names a single game; the assignment replaces whatever list was there.
    manifest.mod_game_ids = {game_id};
    if (auto e = read_string(doc, "id", true, manifest.mod_id, error_param); e != ModOpenError::Good) return e;
    // The id names the mod's configuration file and save folder.
    if (!is_valid_mod_id(manifest.mod_id)) {
        error_param = "id";
        return ModOpenError::InvalidManifestSchema;
    }
    if (auto e = read_string(doc, "display_name", true, manifest.display_name, error_param); e != ModOpenError::Good)
        return e;
    if (auto e = read_string(doc, "description", false, manifest.description, error_param); e != ModOpenError::Good)
        return e;
    if (auto e = read_string(doc, "short_description", false, manifest.short_description, error_param);
        e != ModOpenError::Good)
        return e;
    if (auto e = read_version(doc, "version", ModOpenError::InvalidVersionString, manifest.version, error_param);
        e != ModOpenError::Good)
        return e;

    auto authors = doc.find("authors");
    if (authors == doc.end()) {
        error_param = "authors";
        return ModOpenError::MissingManifestField;
    }
    if (!is_string_array(*authors)) {
        error_param = "authors";
        return ModOpenError::IncorrectManifestFieldType;
    }
    manifest.authors.clear();
    for (const auto& author : *authors) {
        // Authors past the limit are not copied at all; the size comparison further down still
        // notices them.
        if (manifest.authors.size() == kMaxAuthors) break;
        manifest.authors.push_back(author.get<std::string>());
    }
    // What the mod menu shows, bounded; the keys of any text cut go into one line.
    std::string cut;
    // Joins the entries with ", ", for example "display_name (256 bytes), authors (64 of 256
    // bytes)".
    auto note = [&cut](bool was_cut, const std::string& what) {
        if (was_cut) cut += (cut.empty() ? "" : ", ") + what;
    };
    note(cut_text(manifest.display_name, kMaxNameBytes), "display_name (" + std::to_string(kMaxNameBytes) + " bytes)");
    note(cut_text(manifest.description, kMaxDescriptionBytes),
         "description (" + std::to_string(kMaxDescriptionBytes) + " bytes)");
    note(cut_text(manifest.short_description, kMaxShortDescriptionBytes),
         "short_description (" + std::to_string(kMaxShortDescriptionBytes) + " bytes)");
    bool author_cut = authors->size() > kMaxAuthors;
    // cut_text stands on the left of || because it does the cutting: the other way round, the
    // first cut would short-circuit the call for each later author.
    for (std::string& author : manifest.authors) author_cut = cut_text(author, kMaxNameBytes) || author_cut;
    note(author_cut, "authors (" + std::to_string(kMaxAuthors) + " of " + std::to_string(kMaxNameBytes) + " bytes)");
    // The id is printed as it is; is_valid_mod_id has already refused control characters, so it
    // can neither break the line nor end early at a NUL.
    if (!cut.empty()) std::printf("Mod %s: mod.json texts cut to their limits: %s\n", manifest.mod_id.c_str(), cut.c_str());

    if (auto e = read_version(doc, "minimum_zovi_version", ModOpenError::InvalidMinimumZoviVersionString,
                              manifest.minimum_zovi_version, error_param);
        e != ModOpenError::Good)
        return e;
    // An absent key means enabled. This has to be set before read_bool, as the member itself
    // starts out false.
    manifest.enabled_by_default = true;
    if (auto e = read_bool(doc, "enabled_by_default", manifest.enabled_by_default, error_param); e != ModOpenError::Good)
        return e;
    manifest.custom_gamemode = false;
    if (auto e = read_bool(doc, "custom_gamemode", manifest.custom_gamemode, error_param); e != ModOpenError::Good)
        return e;
    if (auto e = read_dependencies(doc, "dependencies", false, manifest, error_param); e != ModOpenError::Good) return e;
    if (auto e = read_dependencies(doc, "optional_dependencies", true, manifest, error_param); e != ModOpenError::Good)
        return e;
    if (auto e = read_native_libraries(doc, manifest, error_param); e != ModOpenError::Good) return e;
    // The schema parser's result is the result of the whole parse. config may be null here and is
    // passed on unchanged.
    if (auto schema = doc.find("config_schema"); schema != doc.end()) {
        return parse_config_schema(*schema, error_param, config);
    }
    return ModOpenError::Good;
}

}  // namespace zovi::mods
