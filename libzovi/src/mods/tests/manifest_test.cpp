/*
 * Checks how the text of a mod.json becomes a manifest, and which error code and detail string
 * come back when it cannot. Most tests take one valid document, change it, turn it into text and
 * parse that, so that they exercise the whole path from bytes to fields. Others pass raw text that
 * is not a JSON object, or call the id validators and the error text function directly. Tables of
 * cases drive much of this, with a trace naming the case that failed.
 */
#include "libzovi/src/mods/manifest.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

namespace {

using namespace zovi::mods;
using json = nlohmann::json;
using zovi::Version;

// Holds just the required fields: removing any one of them is an error in the table below. Each
// call returns a new document, so a test can edit its copy without affecting others.
json valid_manifest() {
    return json{{"game_id", "vornak2"},
                {"id", "my_mod"},
                {"display_name", "My Mod"},
                {"version", "1.2.3"},
                {"authors", {"Someone"}},
                {"minimum_zovi_version", "0.1.0"}};
}

// Passes a view of the string's bytes with their exact length, so the parser cannot count on a
// terminating zero. The view is used only during the call, while the text is still alive.
ModOpenError parse_text(const std::string& text, ModManifest& manifest, std::string& detail) {
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    return parse_mod_manifest(manifest, bytes, detail, nullptr);
}

// Goes through text so that edited documents meet the same parser as a real file. Serializing
// throws on strings that are not valid UTF-8, so ids of that kind are tested on the validator
// itself further down.
ModOpenError parse(const json& doc, ModManifest& manifest, std::string& detail) {
    return parse_text(doc.dump(), manifest, detail);
}

TEST(ModManifest, EachFieldErrorHasItsCodeAndDetail) {
    // For a missing field, a wrong type or a bad id, the detail is the name of the field. For a
    // bad version or dependency it is the offending text itself, such as "1.0" or "a:b".
    struct Case {
        const char* what;
        std::function<void(json&)> edit;
        ModOpenError error;
        std::string detail;
    };
    // Both helpers return an edit to be run later, in the loop. They capture by value because
    // their parameters are gone by then; the key pointers stay valid as they point to string
    // literals.
    auto erase = [](const char* key) { return [key](json& d) { d.erase(key); }; };
    auto set = [](const char* key, json value) { return [key, value](json& d) { d[key] = value; }; };
    const std::vector<Case> cases = {
        {"game_id missing", erase("game_id"), ModOpenError::MissingManifestField, "game_id"},
        {"game_id as array", set("game_id", json::array({"vornak2"})), ModOpenError::IncorrectManifestFieldType, "game_id"},
        {"id missing", erase("id"), ModOpenError::MissingManifestField, "id"},
        {"id a number", set("id", 5), ModOpenError::IncorrectManifestFieldType, "id"},
        {"display_name missing", erase("display_name"), ModOpenError::MissingManifestField, "display_name"},
        {"description a bool", set("description", true), ModOpenError::IncorrectManifestFieldType, "description"},
        {"short_description null", set("short_description", nullptr), ModOpenError::IncorrectManifestFieldType, "short_description"},
        {"version missing", erase("version"), ModOpenError::MissingManifestField, "version"},
        {"version a number", set("version", 1.0), ModOpenError::IncorrectManifestFieldType, "version"},
        {"version with two numbers", set("version", "1.0"), ModOpenError::InvalidVersionString, "1.0"},
        {"authors missing", erase("authors"), ModOpenError::MissingManifestField, "authors"},
        {"authors a string", set("authors", "me"), ModOpenError::IncorrectManifestFieldType, "authors"},
        {"authors with a number", set("authors", json::array({"me", 3})), ModOpenError::IncorrectManifestFieldType, "authors"},
        {"minimum version missing", erase("minimum_zovi_version"), ModOpenError::MissingManifestField, "minimum_zovi_version"},
        {"minimum version bad", set("minimum_zovi_version", "x.1.0"), ModOpenError::InvalidMinimumZoviVersionString, "x.1.0"},
        {"enabled_by_default a string", set("enabled_by_default", "true"), ModOpenError::IncorrectManifestFieldType, "enabled_by_default"},
        {"custom_gamemode a number", set("custom_gamemode", 1), ModOpenError::IncorrectManifestFieldType, "custom_gamemode"},
        {"dependencies an object", set("dependencies", json::object()), ModOpenError::IncorrectManifestFieldType, "dependencies"},
        {"dependency with a hyphen", set("dependencies", json::array({"my-mod"})), ModOpenError::InvalidDependencyString, "my-mod"},
        {"dependency with a leading digit", set("dependencies", json::array({"2fast"})), ModOpenError::InvalidDependencyString, "2fast"},
        {"dependency with a two-part version", set("dependencies", json::array({"other_mod:1.2"})), ModOpenError::InvalidDependencyString, "other_mod:1.2"},
        {"empty dependency", set("optional_dependencies", json::array({""})), ModOpenError::InvalidDependencyString, ""},
        {"optional dependency bad", set("optional_dependencies", json::array({"ok", "a:b"})), ModOpenError::InvalidDependencyString, "a:b"},
        {"native_libraries an array", set("native_libraries", json::array()), ModOpenError::IncorrectManifestFieldType, "native_libraries"},
        {"native library exports not strings", set("native_libraries", json{{"lib", {1}}}), ModOpenError::IncorrectManifestFieldType, "native_libraries"},
        // The id names files: anything that could leave the folder is refused.
        {"id empty", set("id", ""), ModOpenError::InvalidManifestSchema, "id"},
        {"id dot", set("id", "."), ModOpenError::InvalidManifestSchema, "id"},
        {"id dot dot", set("id", ".."), ModOpenError::InvalidManifestSchema, "id"},
        {"id with slash", set("id", "a/b"), ModOpenError::InvalidManifestSchema, "id"},
        {"id with backslash", set("id", "a\\b"), ModOpenError::InvalidManifestSchema, "id"},
        {"id with colon", set("id", "c:x"), ModOpenError::InvalidManifestSchema, "id"},
        {"id with NUL", set("id", std::string("a\0b", 3)), ModOpenError::InvalidManifestSchema, "id"},
        {"id with newline", set("id", "a\nb"), ModOpenError::InvalidManifestSchema, "id"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts again from the valid document, so its edit is the only possible cause
        // of the error.
        json doc = valid_manifest();
        c.edit(doc);
        ModManifest manifest;
        // A preset text shows that the parser really wrote the detail, even for the empty
        // dependency, where the expected detail is an empty string.
        std::string detail = "unset";
        EXPECT_EQ(parse(doc, manifest, detail), c.error);
        EXPECT_EQ(detail, c.detail);
    }
}

TEST(ModManifest, TheFirstFailingFieldInTableOrderIsReported) {
    json doc = valid_manifest();
    // Two faults at once: the version is malformed and game_id is missing. Only the missing
    // game_id is reported, so the result does not depend on which fault was made first.
    doc["version"] = "bad";
    doc.erase("game_id");
    ModManifest manifest;
    std::string detail;
    EXPECT_EQ(parse(doc, manifest, detail), ModOpenError::MissingManifestField);
    EXPECT_EQ(detail, "game_id");
}

TEST(ModManifest, DocumentsThatAreNotOneJsonObjectFail) {
    // Text that is not exactly one JSON value fails to parse; this includes comments and anything
    // left over after a complete object. Valid JSON whose top level is an array or a string
    // parses, but has the wrong schema.
    const std::vector<std::pair<std::string, ModOpenError>> cases = {
        {"", ModOpenError::FailedToParseManifest},
        {"{", ModOpenError::FailedToParseManifest},
        {valid_manifest().dump() + " x", ModOpenError::FailedToParseManifest},
        {"{ /* comment */ \"id\": \"a\" }", ModOpenError::FailedToParseManifest},
        {"{\"id\": \"a\", \"size\": 1e400}", ModOpenError::FailedToParseManifest},  // past double range
        {"[1, 2]", ModOpenError::InvalidManifestSchema},
        {"\"text\"", ModOpenError::InvalidManifestSchema},
    };
    for (const auto& [text, error] : cases) {
        SCOPED_TRACE(text);
        ModManifest manifest;
        // These failures concern no single field, so the detail keeps whatever the caller had put
        // there.
        std::string detail = "caller's";
        EXPECT_EQ(parse_text(text, manifest, detail), error);
        EXPECT_EQ(detail, "caller's");
    }
}

TEST(ModManifest, FieldsDefaultsAndOrdering) {
    json doc = valid_manifest();
    doc["version"] = "1.2.3-beta";
    doc["description"] = "long";
    doc["authors"] = json::array();
    // Covers an id alone, an id with a version, the "*" marker and an id that appears twice with
    // different versions.
    doc["dependencies"] = {"other_mod", "versioned:1.2.0", "*", "other_mod:2.0.0"};
    doc["optional_dependencies"] = {"."};
    doc["native_libraries"] = json{{"b", {"f1"}}, {"a", {"f2", "f3"}}};
    // A key the parser does not know must not make the manifest fail.
    doc["unknown_key"] = 7;
    ModManifest manifest;
    std::string detail;
    ASSERT_EQ(parse(doc, manifest, detail), ModOpenError::Good);
    // The document gives the game as a single string, which becomes a list of one entry.
    EXPECT_EQ(manifest.mod_game_ids, std::vector<std::string>{"vornak2"});
    EXPECT_EQ(manifest.mod_id, "my_mod");
    EXPECT_EQ(manifest.display_name, "My Mod");
    EXPECT_EQ(manifest.description, "long");
    EXPECT_EQ(manifest.short_description, "");
    // The suffix keeps its leading character, here the hyphen and further down the plus sign.
    EXPECT_EQ(manifest.version, (Version{1, 2, 3, "-beta"}));
    EXPECT_EQ(manifest.minimum_zovi_version, (Version{0, 1, 0, ""}));
    EXPECT_TRUE(manifest.authors.empty());
    // Neither flag is in the document, so these are the defaults: a mod is enabled unless it says
    // otherwise, and is not a custom game mode.
    EXPECT_TRUE(manifest.enabled_by_default);
    EXPECT_FALSE(manifest.custom_gamemode);

    // Required and optional dependencies share one list, the required ones first: four plus one
    // makes five. The optional flag on each entry tells them apart.
    ASSERT_EQ(manifest.dependencies.size(), 5u);
    EXPECT_EQ(manifest.dependencies[0].mod_id, "other_mod");
    // A dependency without a version gets 0.0.0.
    EXPECT_EQ(manifest.dependencies[0].version, (Version{0, 0, 0, ""}));
    EXPECT_EQ(manifest.dependencies[1].version, (Version{1, 2, 0, ""}));
    EXPECT_EQ(manifest.dependencies[2].mod_id, "*");
    EXPECT_EQ(manifest.dependencies[3].version, (Version{2, 0, 0, ""}));
    EXPECT_FALSE(manifest.dependencies[3].optional);
    EXPECT_EQ(manifest.dependencies[4].mod_id, ".");
    EXPECT_TRUE(manifest.dependencies[4].optional);
    EXPECT_EQ(manifest.dependencies_by_id.at("other_mod"), 0u);  // the first entry of an id wins
    // Five entries but four distinct ids, because other_mod is listed twice. The map points to
    // index 0, so the later 2.0.0 entry can be reached only through the list.
    EXPECT_EQ(manifest.dependencies_by_id.size(), 4u);

    ASSERT_EQ(manifest.native_libraries.size(), 2u);
    // The document names "b" first, but a JSON object of this library keeps its keys sorted, so
    // the libraries come out in name order.
    EXPECT_EQ(manifest.native_libraries[0].name, "a");
    EXPECT_EQ(manifest.native_libraries[0].exports, (std::vector<std::string>{"f2", "f3"}));
    EXPECT_EQ(manifest.native_libraries[1].name, "b");

    doc = valid_manifest();
    doc["version"] = "1.2.3+7";
    doc["enabled_by_default"] = false;
    doc["custom_gamemode"] = true;
    // A new manifest object, so no value from the first parse can be mistaken for a result of this
    // one.
    ModManifest second;
    ASSERT_EQ(parse(doc, second, detail), ModOpenError::Good);
    EXPECT_EQ(second.version.suffix, "+7");
    EXPECT_FALSE(second.enabled_by_default);
    EXPECT_TRUE(second.custom_gamemode);
}

TEST(ModManifest, DependencyIdsAndModIds) {
    // Every mod id a dependency may name can be opened; "." is a marker, not a mod.
    for (const char* id : {"*", "a", "_x", "Mod_2", "ABC"}) {
        EXPECT_TRUE(is_valid_dependency_id(id)) << id;
        EXPECT_TRUE(is_valid_mod_id(id)) << id;
    }
    EXPECT_TRUE(is_valid_dependency_id("."));
    // Dependency ids are limited to ASCII letters, digits and underscores, with no digit in front;
    // "*" and "." are accepted only as the whole id.
    for (const char* id : {"", "2fast", "my-mod", "a.b", "a b", "**", "..", "é"}) EXPECT_FALSE(is_valid_dependency_id(id)) << id;
    // Mod ids allow more than dependency ids. A mod called "my-mod" can be opened, but no other
    // mod can name it as a dependency.
    for (const char* id : {"my-mod", "a.b", "a b", "é", "2fast", "\xf0\x9f\x8e\xae"}) EXPECT_TRUE(is_valid_mod_id(id)) << id;
    // Text that is not UTF-8 can name no file and cannot be stored in the mod list.
    for (const char* id : {"\xff", "a\xc0\xaf", "\xed\xa0\x80", "\xe2\x82", "\xf4\x90\x80\x80", "a\x7f"})
        EXPECT_FALSE(is_valid_mod_id(id)) << id;
    // Names that open devices or alias other names on Windows.
    for (const char* id : {"con", "NUL", "Aux", "prn", "com1", "LPT9", "nul.json", "con .txt", "mod.", "mod ", "a."})
        EXPECT_FALSE(is_valid_mod_id(id)) << id;
    // Near misses of the reserved names. A device name counts only as the whole part before the
    // first dot, so "nul.json" is refused while "a.con" is fine, and only a single digit after
    // "com" or "lpt" makes a device.
    for (const char* id : {"console", "com10", "lpt", "nullable", "aux_mod", ".con", "a.con"}) EXPECT_TRUE(is_valid_mod_id(id)) << id;
}

TEST(ModManifest, OpenErrorTexts) {
    // The codes are written as plain numbers, so reordering or inserting enumerators fails here
    // even if the texts still match their names.
    const std::vector<std::pair<int, const char*>> texts = {
        {0, "Good"},
        {1, "Mod does not exist"},
        {2, "Mod is not a file or folder"},
        {3, "Error reading mod file(s)"},
        {4, "Mod is an invalid zip file"},
        {5, "Mod is missing a mod.json"},
        {6, "Failed to parse mod's mod.json"},
        {7, "Mod's mod.json has an invalid schema"},
        {8, "Incorrect type for field in mod.json"},
        {9, "Missing required field in config schema in mod.json"},
        {10, "Incorrect type for field in config schema in mod.json"},
        {11, "Invalid default for option in config schema in mod.json"},
        {12, "Invalid version string in mod.json"},
        {13, "Invalid minimum zovi version string in mod.json"},
        {14, "Invalid dependency string in mod.json"},
        {15, "Missing required field in mod.json"},
        {16, "Duplicate mod found"},
        {17, "Mod is for a different game"},
        {18, "Invalid disable option dependency in mod.json"},
        {19, "Invalid hidden option dependency in mod.json"},
        {20, "Duplicate enum strings found in mod.json (enum strings are case insensitive)"},
        {21, "Unknown mod opening error: 21"},
        {-4, "Unknown mod opening error: -4"},
    };
    // Codes outside the known range, such as 21 and -4, get a general text that contains the
    // number.
    for (const auto& [code, text] : texts) EXPECT_EQ(open_error_to_string(static_cast<ModOpenError>(code)), text) << code;
}

}  // namespace
