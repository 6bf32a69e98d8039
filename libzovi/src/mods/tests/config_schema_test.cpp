/*
 * Tests how a mod's config_schema is checked and turned into a Config, and which stored
 * configuration files are accepted. The helpers build schema JSON piece by piece, and
 * parse_with_schema sends it through parse_mod_manifest inside an otherwise complete manifest, so
 * the checks run as they do for a real mod.json. One test walks a table of bad schemas, one leaves
 * out the Config, one follows a good schema into values and rules, and the last calls
 * validate_mod_config_file directly.
 */
#include "libzovi/src/mods/config_schema.h"

#include <gtest/gtest.h>

#include <functional>

#include "libzovi/src/mods/tests/mod_fixtures.h"

namespace {

using namespace zovi::mods;
using namespace zovi::config;
using json = nlohmann::json;

// The manifest is dumped to text and parsed again, and only the error, the detail and the Config
// reach the test. text is a named local because the span points into it during the parse.
ModOpenError parse_with_schema(const json& schema, std::string& detail, Config* config) {
    json doc = zovi::mods::testing::manifest_json("schema_mod");
    doc["config_schema"] = schema;
    const std::string text = doc.dump();
    ModManifest manifest;
    return parse_mod_manifest(manifest, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                              detail, config);
}

// The elements are pushed one by one so that the result is an array for every list; nlohmann's
// brace initialisation would turn a list of pairs that begin with text into an object.
json options(std::initializer_list<json> list) {
    json array = json::array();
    for (const json& element : list) array.push_back(element);
    return json{{"options", array}};
}

// option("a", "Bool") gives the id "a", the name "Name a" and the type "Bool". Keys in extra are
// merged last, so they add to these three or replace them.
json option(const char* id, const char* type, json extra = json::object()) {
    json o{{"id", id}, {"name", std::string("Name ") + id}, {"type", type}};
    o.update(extra);
    return o;
}

TEST(ModConfigSchema, EachSchemaErrorHasItsCodeAndDetail) {
    // Targets for the rule cases: an Enum and a Bool, which rules can watch, and a Number, which
    // they cannot.
    const json enum_low_high = option("quality", "Enum", {{"options", {"Low", "High"}}});
    const json flag = option("flag", "Bool");
    const json amount = option("amount", "Number");
    struct Case {
        const char* what;
        json schema;
        ModOpenError error;
        const char* detail;
    };
    // Some rows pin down fine distinctions. A wrong type of the schema or its "options" list gives
    // the manifest's own error code, while one inside an option gives the schema's. Type names and
    // option ids are matched with case ("bool" and "Flag" fail), but "Low" and "low" clash as enum
    // texts. A faulty rule is reported under its own key, disabled_from or hidden_from, whatever
    // is wrong inside it.
    const std::vector<Case> cases = {
        {"schema not an object", json::array(), ModOpenError::IncorrectManifestFieldType, "config_schema"},
        {"no options", json::object(), ModOpenError::MissingConfigSchemaField, "options"},
        {"options not an array", json{{"options", json::object()}}, ModOpenError::IncorrectManifestFieldType, "options"},
        {"element not an object", options({"text"}), ModOpenError::MissingConfigSchemaField, "id"},
        {"id missing", options({json{{"name", "n"}, {"type", "Bool"}}}), ModOpenError::MissingConfigSchemaField, "id"},
        {"id a number", options({json{{"id", 1}, {"name", "n"}, {"type", "Bool"}}}), ModOpenError::IncorrectConfigSchemaType, "id"},
        {"name missing", options({json{{"id", "a"}, {"type", "Bool"}}}), ModOpenError::MissingConfigSchemaField, "name"},
        {"description not text", options({option("a", "Bool", {{"description", 3}})}), ModOpenError::IncorrectConfigSchemaType, "description"},
        {"type missing", options({json{{"id", "a"}, {"name", "n"}}}), ModOpenError::MissingConfigSchemaField, "type"},
        {"type unknown", options({option("a", "Integer")}), ModOpenError::IncorrectConfigSchemaType, "type"},
        {"type in lower case", options({option("a", "bool")}), ModOpenError::IncorrectConfigSchemaType, "type"},
        {"enum options not a list", options({option("a", "Enum", {{"options", "Low"}})}), ModOpenError::IncorrectConfigSchemaType, "options"},
        {"enum options not texts", options({option("a", "Enum", {{"options", {"Low", 2}}})}), ModOpenError::IncorrectConfigSchemaType, "options"},
        {"enum duplicate ignoring case", options({option("a", "Enum", {{"options", {"Low", "low"}}})}), ModOpenError::DuplicateEnumStrings, "options"},
        {"enum default not text", options({option("a", "Enum", {{"options", {"Low"}}, {"default", 0}})}), ModOpenError::IncorrectConfigSchemaType, "default"},
        {"enum default not listed", options({option("a", "Enum", {{"options", {"Low"}}, {"default", "Mid"}})}), ModOpenError::InvalidConfigSchemaDefault, "default"},
        {"number min as text", options({option("a", "Number", {{"min", "0"}})}), ModOpenError::IncorrectConfigSchemaType, "min"},
        {"number precision as bool", options({option("a", "Number", {{"precision", true}})}), ModOpenError::IncorrectConfigSchemaType, "precision"},
        {"number percent as number", options({option("a", "Number", {{"percent", 1}})}), ModOpenError::IncorrectConfigSchemaType, "percent"},
        {"string default a number", options({option("a", "String", {{"default", 1}})}), ModOpenError::IncorrectConfigSchemaType, "default"},
        {"bool default text", options({option("a", "Bool", {{"default", "true"}})}), ModOpenError::IncorrectConfigSchemaType, "default"},
        {"a later option fails", options({flag, option("b", "Enum", {{"default", "x"}})}), ModOpenError::InvalidConfigSchemaDefault, "default"},
        {"rule not an object", options({flag, option("b", "Bool", {{"disabled_from", "flag"}})}), ModOpenError::InvalidDisableOptionDependency, "disabled_from"},
        {"rule without id", options({flag, option("b", "Bool", {{"disabled_from", {{"matches", true}}}})}), ModOpenError::InvalidDisableOptionDependency, "disabled_from"},
        {"rule naming no option", options({flag, option("b", "Bool", {{"disabled_from", {{"id", "Flag"}, {"matches", true}}}})}), ModOpenError::InvalidDisableOptionDependency, "disabled_from"},
        {"rule without matches", options({flag, option("b", "Bool", {{"hidden_from", {{"id", "flag"}}}})}), ModOpenError::InvalidHideOptionDependency, "hidden_from"},
        {"bool rule with a list", options({flag, option("b", "Bool", {{"hidden_from", {{"id", "flag"}, {"matches", {true}}}}})}), ModOpenError::InvalidHideOptionDependency, "hidden_from"},
        {"rule watching a number", options({amount, option("b", "Bool", {{"hidden_from", {{"id", "amount"}, {"matches", 1}}}})}), ModOpenError::InvalidHideOptionDependency, "hidden_from"},
        {"enum rule matching nothing", options({enum_low_high, option("b", "Bool", {{"disabled_from", {{"id", "quality"}, {"matches", {"Mid"}}}}})}), ModOpenError::InvalidDisableOptionDependency, "disabled_from"},
        {"enum rule with one text", options({enum_low_high, option("b", "Bool", {{"disabled_from", {{"id", "quality"}, {"matches", "Low"}}}})}), ModOpenError::InvalidDisableOptionDependency, "disabled_from"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Config config;
        // A starting text that no case expects, so a parse that leaves the detail unwritten fails
        // the comparison.
        std::string detail = "unset";
        EXPECT_EQ(parse_with_schema(c.schema, detail, &config), c.error);
        EXPECT_EQ(detail, c.detail);
    }
}

// With a null Config, a rule that names an unknown option passes, because rules are not checked
// then. The enum default "x", which has no list to be found in, is still refused.
TEST(ModConfigSchema, WithoutAConfigurationObjectOnlyTheOptionsAreChecked) {
    std::string detail;
    const json bad_rule = options({option("b", "Bool", {{"disabled_from", {{"id", "nothing"}, {"matches", true}}}})});
    EXPECT_EQ(parse_with_schema(bad_rule, detail, nullptr), ModOpenError::Good);
    EXPECT_EQ(parse_with_schema(options({option("a", "Enum", {{"default", "x"}})}), detail, nullptr),
              ModOpenError::InvalidConfigSchemaDefault);
}

TEST(ModConfigSchema, OptionsTheirDefaultsAndRulesReachTheConfiguration) {
    // "dependent" stands first yet watches options listed after it, so the parse succeeds only if
    // rules are resolved once all options are known. The checks below use list positions: 0 is
    // dependent, 1 quality, 2 flag, 3 amount, 4 plain_number and 6 empty_enum.
    const json schema = options({
        option("dependent", "Bool", {{"disabled_from", {{"id", "quality"}, {"matches", {"on", "Other", "Off"}}}},
                                     {"hidden_from", {{"id", "flag"}, {"matches", true}}}}),
        option("quality", "Enum", {{"options", {"On", "Off", "Auto"}}, {"default", "AUTO"}, {"description", "d"}}),
        option("flag", "Bool", {{"default", true}}),
        option("amount", "Number", {{"min", -1}, {"max", 2.5}, {"step", 0.5}, {"precision", 2.7}, {"percent", true}, {"default", 1}}),
        option("plain_number", "Number"),
        option("label", "String", {{"default", "hello"}}),
        option("empty_enum", "Enum"),
    });
    Config config;
    std::string detail;
    ASSERT_EQ(parse_with_schema(schema, detail, &config), ModOpenError::Good);
    const ConfigSchema& s = config.get_config_schema();
    ASSERT_EQ(s.options.size(), 7u);
    // The field stays false even for "dependent", whose hidden_from rule matches the default of
    // "flag", true.
    for (const ConfigOption& o : s.options) EXPECT_FALSE(o.hidden) << o.id;

    const auto& quality = std::get<EnumOptionData>(s.options[1].data);
    ASSERT_EQ(quality.options.size(), 3u);
    // An enum value is its position in the list, so "Auto" is 2. The default "AUTO" finds it
    // regardless of case and is stored as 2 as well.
    EXPECT_EQ(quality.options[2].value, 2u);
    EXPECT_EQ(quality.options[2].key, "Auto");
    EXPECT_EQ(quality.options[2].name, "Auto");
    EXPECT_EQ(quality.default_value, 2u);
    EXPECT_EQ(s.options[1].description, "d");
    EXPECT_EQ(s.options[0].description, "");
    const auto& amount = std::get<NumberOptionData>(s.options[3].data);
    EXPECT_EQ(amount.min, -1.0);
    EXPECT_EQ(amount.max, 2.5);
    EXPECT_EQ(amount.step, 0.5);
    // The fraction is cut off: 2.7 becomes 2, where rounding would give 3.
    EXPECT_EQ(amount.precision, 2);
    EXPECT_TRUE(amount.percent);
    const auto& plain = std::get<NumberOptionData>(s.options[4].data);
    EXPECT_EQ(plain.min, 0.0);
    EXPECT_EQ(plain.precision, 0);
    EXPECT_FALSE(plain.percent);
    EXPECT_EQ(std::get<EnumOptionData>(s.options[6].data).default_value, 0u);

    // Options that were never set return their defaults. The variant's type counts too: an enum is
    // held as an unsigned index, and the integer 1 given for "amount" comes back as the double
    // 1.0.
    EXPECT_EQ(config.get_option_value("quality"), ConfigValueVariant(std::uint32_t{2}));
    EXPECT_EQ(config.get_option_value("amount"), ConfigValueVariant(1.0));
    EXPECT_EQ(config.get_option_value("label"), ConfigValueVariant(std::string("hello")));
    EXPECT_EQ(config.get_option_value("flag"), ConfigValueVariant(true));

    // The rule watching "quality" stops at "Other": only On triggers it.
    EXPECT_EQ(s.disable_dependencies.dependency_values.at(0), std::vector<ConfigValueVariant>{std::uint32_t{0}});
    // dependents is keyed by the watched option and lists those that watch it, here 1 (quality) to
    // 0 (dependent); dependency_values above is keyed by the dependent option.
    EXPECT_EQ(s.disable_dependencies.dependents.at(1), std::unordered_set<std::size_t>{0});
    EXPECT_EQ(s.hidden_dependencies.dependents.at(2), std::unordered_set<std::size_t>{0});
    // 0 is "On", the one value the rule kept, so the option is disabled. 1 is "Off", which came
    // after the unknown text and was dropped, so the option is enabled again.
    config.set_option_value("quality", std::uint32_t{0});
    EXPECT_TRUE(config.is_option_disabled(0));
    config.set_option_value("quality", std::uint32_t{1});
    EXPECT_FALSE(config.is_option_disabled(0));
    // "flag" starts as true, so it is set to false first; the later true is then a real change.
    config.set_option_value("flag", false);
    EXPECT_FALSE(config.is_option_hidden(0));
    config.set_option_value("flag", true);
    EXPECT_TRUE(config.is_option_hidden(0));
}

TEST(ModConfigSchema, ConfigurationFilesMustBelongToTheMod) {
    struct Case {
        json document;
        bool ok;
    };
    // The id must match exactly ("M" is not "m") and storage must be an object. mod_version may be
    // absent or, as in the second row, a number. A document that is an array is refused with
    // false.
    const Case cases[] = {
        {{{"mod_id", "m"}, {"storage", json::object()}}, true},
        {{{"mod_id", "m"}, {"storage", json::object()}, {"mod_version", 1}}, true},
        {{{"mod_id", "M"}, {"storage", json::object()}}, false},
        {{{"mod_id", "m"}, {"storage", json::array()}}, false},
        {{{"mod_id", "m"}}, false},
        {{{"storage", json::object()}}, false},
        {json::array({"m"}), false},
    };
    for (const Case& c : cases) EXPECT_EQ(validate_mod_config_file(c.document, "m"), c.ok) << c.document.dump();
}

}  // namespace
