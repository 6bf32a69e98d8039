/*
 * Checks how a Config turns its JSON file into option values and back, working on real files in a
 * temporary folder. The tests build a schema in code, put a file and perhaps a backup in place,
 * call load, and then compare values, callbacks, stderr and the bytes left on disk. Loading tries
 * the file, then its .bak, then the defaults, and a bad value costs only its own option. Saving
 * goes through a .temp file and keeps the previous file as .bak. Mod configs follow the same path
 * with a nested layout, a validator and an id that must be a plain file name.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "config/config.h"

using namespace zovi::config;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Gives each test a fresh folder and a fixed program version. Both reach Config through global
// sources, so tests sharing one process must not run in parallel threads.
class ConfigFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "zovi-config-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        fs::create_directories(folder / "mod_config");
        // The lambda holds its own copy of the path, so the source doesn't depend on the fixture
        // object.
        set_data_folder_source([dir = folder] { return dir; });
        set_program_version_source([] { return std::string("1.2.3-test"); });
    }
    void TearDown() override {
        // The sources are cleared before the folder goes, so later code can't resolve a path
        // inside a deleted folder.
        set_data_folder_source(nullptr);
        set_program_version_source(nullptr);
        fs::remove_all(folder);
    }

    static std::string read(const fs::path& path) {
        // Binary mode keeps the bytes as they are for the exact comparisons. A missing file isn't
        // reported: it reads as an empty string.
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static void write(const fs::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }

    fs::path folder;
};

// One option of every kind, as a settings tab would build them.
Config make_settings(bool confirmation = false) {
    // The tests rely on these defaults: None, 100, 1.0, "abc" and true. The order of the add calls
    // is the schema order, in which load runs callbacks; the written file is sorted by key
    // instead.
    Config config("Sample", "sample", confirmation);
    config.add_enum_option("msaa", "", "", {{0, "None", "None"}, {1, "MSAA2X", "2X"}, {2, "MSAA4X", "4X"}}, 0);
    config.add_percent_option("volume", "", "", 100);
    // The range is 1.0 to 1.5 and the precision 2, so the value is written as a real number,
    // unlike volume, which is written as an integer.
    config.add_number_option("scale", "", "", 1.0, 1.5, 0.05, 2, false, 1.0);
    config.add_option({"label", "", "", false, ConfigOptionType::String, StringOptionData{"abc"}});
    config.add_bool_option("flag", "", "", true);
    return config;
}

}  // namespace

TEST_F(ConfigFiles, FirstStartWritesEveryDefaultByteExactly) {
    Config config = make_settings(true);
    int saved = 0, loaded = 0, callbacks = 0;
    config.on_saved = [&] { saved++; };
    config.on_loaded = [&] { loaded++; };
    config.set_option_change_callback("volume", [&](auto&, auto&, auto) { callbacks++; });

    // With no file present, load writes the defaults itself and returns true. That counts as a
    // save, not a load: on_saved runs once, while on_loaded and the option callbacks stay silent.
    EXPECT_TRUE(config.load({}));
    EXPECT_EQ(saved, 1);
    EXPECT_EQ(loaded, 0);
    EXPECT_EQ(callbacks, 0);
    // Members come out in alphabetical order because the json type sorts its keys, and there is no
    // newline at the end.
    EXPECT_EQ(read(folder / "sample.json"),
              "{\n"
              "    \"flag\": true,\n"
              "    \"label\": \"abc\",\n"
              "    \"msaa\": \"None\",\n"
              "    \"scale\": 1.0,\n"
              "    \"volume\": 100\n"
              "}");
    // The temporary file must not be left behind once the write has succeeded.
    EXPECT_FALSE(fs::exists(folder / "sample.json.temp"));
}

TEST_F(ConfigFiles, EachKindReadsFromEveryJsonType) {
    // Member value -> expected value per option; anything unusable gives the default.
    struct Case {
        const char* option;
        json member;
        // The variant's type has to match the option as well as its value: uint32_t for an enum,
        // double for a number, std::string for a text. Hence 37.0 for a stored 37.
        ConfigValueVariant expected;
    } cases[] = {
        {"msaa", "MSAA4X", uint32_t{2}},
        {"msaa", "msaa4x", uint32_t{2}},
        {"msaa", "4X", uint32_t{0}},  // the shown name is not a key
        {"msaa", 2, uint32_t{0}},
        {"msaa", true, uint32_t{0}},
        {"msaa", nullptr, uint32_t{0}},
        {"msaa", json::array({"MSAA2X"}), uint32_t{0}},
        {"volume", 37, 37.0},
        {"volume", 4000000000u, 100.0},  // brought into the option's range
        {"volume", -5, 0.0},
        {"volume", 1e6, 100.0},
        {"volume", 12.5, 12.5},
        {"scale", 9.0, 1.5},
        {"scale", 1.05, 1.05},
        {"volume", "50", 100.0},
        {"volume", true, 100.0},
        {"volume", json::object(), 100.0},
        {"label", "text", std::string("text")},
        {"label", 3, std::string("abc")},
        {"label", json::array(), std::string("abc")},
        {"flag", false, false},
        {"flag", 0, true},
        {"flag", "false", true},
    };
    for (const Case& c : cases) {
        // The inner pair starts with a string, so nlohmann builds an object from it: option
        // "volume" and member 37 become {"volume":37}. The other options are absent and take their
        // defaults.
        write(folder / "sample.json", json{{c.option, c.member}}.dump());
        Config config = make_settings();
        ASSERT_TRUE(config.load({}));
        EXPECT_TRUE(values_equal(config.get_option_value(c.option), c.expected))
            << c.option << " = " << c.member.dump();
    }
}

TEST_F(ConfigFiles, EveryValueNotTakenAsItIsIsNamedOnOneLine) {
    struct Case {
        const char* text;  // the file
        // The line gives the value found, the reason and the value used instead. For -1e400, which
        // no double can hold, the lowest finite double is reported and then clamped to the range's
        // lower end, 0.
        const char* line;  // after "[config] <file>: option "
    } cases[] = {
        {R"({"msaa": "MSAA16X"})", R"('msaa' holds "MSAA16X", which is none of its choices: "None" is used)"},
        {R"({"msaa": 2})", R"('msaa' holds a number, not a text: "None" is used)"},
        {R"({"volume": "loud"})", "'volume' holds a text, not a number: 100 is used"},
        {R"({"volume": 250})", "'volume' holds 250, outside 0..100: 100 is used"},
        {R"({"volume": -1e400})", "'volume' holds -1.7976931348623157e+308, outside 0..100: 0 is used"},
        {R"({"scale": [1.2]})", "'scale' holds a list, not a number: 1 is used"},
        {R"({"label": 7})", R"('label' holds a number, not a text: "abc" is used)"},
        {R"({"flag": 1})", "'flag' holds a number, not true or false: true is used"},
        {R"({"count": 1e12})", "'count' holds 1000000000000, outside -2147483648..2147483647: 2147483647 is used"},
        {R"({"count": -99999999999999999999999})",
         "'count' holds -9.9999999999999992e+22, outside -2147483648..2147483647: -2147483648 is used"},
        {R"({"custom": 7})", "'custom' holds 7, which is none of its choices: \"Low\" is used"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        write(folder / "sample.json", c.text);
        // The two extra options are missing from most of the case files. Since stderr is compared
        // whole, this also proves that an absent member is not reported.
        Config config = make_settings();
        // An integer option without a range, and a choice read by a reader of its own.
        config.add_number_option("count", "", "", 0.0, 0.0, 0.0, 0, false, 5.0);
        // The choices are 0 and 1. The reader below returns 7 for a stored 7, so its result is
        // checked against the choices too and "Low" is used.
        config.add_enum_option("custom", "", "", {{0, "Low", "Low"}, {1, "High", "High"}}, 0);
        // The reader is also called with null when the member is absent, as in the other cases;
        // the is_number test keeps get<double> from throwing then.
        config.set_option_deserializer("custom", [](const json& member) -> ConfigValueVariant {
            return member.is_number() ? uint32_t(member.get<double>()) : uint32_t{0};
        });
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(config.load({}));
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "[config] " + (folder / "sample.json").string() + ": option " + c.line + "\n");
    }
}

TEST_F(ConfigFiles, FilesThatCannotBeUsedAreKeptAsideBeforeTheDefaultsAreWritten) {
    const fs::path file = folder / "sample.json";
    write(file, R"({"volume": 20, )");
    // An empty backup is as unusable as the broken file, but holds nothing worth keeping: the
    // expected message names only sample.json.
    write(folder / "sample.json.bak", "");
    // The name kept-1 is taken, so the broken file must move to the next free number, 2, without
    // overwriting the older copy.
    write(folder / "sample.json.kept-1", "an older one");
    Config config = make_settings();
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(config.load({}));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(": defaults are used; sample.json is kept as sample.json.kept-2\n"), std::string::npos)
        << err;
    EXPECT_EQ(read(folder / "sample.json.kept-2"), R"({"volume": 20, )");
    EXPECT_EQ(read(folder / "sample.json.kept-1"), "an older one");
    // The defaults are written, and two changes later the kept file is still whole.
    EXPECT_NE(read(file).find("\"volume\": 100"), std::string::npos);
    // Two saves are needed: the first moves the defaults to .bak and the second replaces that
    // .bak. A broken file kept merely as the backup would be lost by then.
    for (double volume : {30.0, 40.0}) {
        config.set_option_value("volume", volume);
        ASSERT_TRUE(config.save());
    }
    EXPECT_EQ(read(folder / "sample.json.kept-2"), R"({"volume": 20, )");
}

TEST_F(ConfigFiles, AFolderInPlaceOfTheFileIsOneLineAndDefaults) {
    // The nested folder makes sample.json a folder that isn't empty, so a plain remove would fail,
    // and the last check can tell that its content was left alone.
    fs::create_directories(folder / "sample.json" / "inside");
    write(folder / "sample.json.bak", R"({"volume": 33})");
    // The pass with the backup comes first, because the second pass deletes it and expects the
    // defaults.
    for (bool backup : {true, false}) {
        SCOPED_TRACE(backup);
        if (!backup) fs::remove(folder / "sample.json.bak");
        Config config = make_settings();
        ::testing::internal::CaptureStderr();
        // In the pass without a backup the defaults can't be written over a folder, yet load still
        // returns true and the defaults stay usable in memory.
        EXPECT_NO_THROW(EXPECT_TRUE(config.load({})));
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "[config] " + (folder / "sample.json").string() + " could not be read (a folder, not a file)" +
                           (backup ? ": its backup is used\n" : ", nor its backup (missing): defaults are used\n"));
        EXPECT_EQ(std::get<double>(config.get_option_value("volume")), backup ? 33.0 : 100.0);
        EXPECT_TRUE(fs::is_directory(folder / "sample.json" / "inside"));
    }
}

TEST_F(ConfigFiles, ANumberWithoutARangeIsReadAsItIs) {
    // A mod's schema may give no min and max (both 0), or them crossed: there is no range to keep to.
    write(folder / "sample.json", R"({"unranged": -1e9, "crossed": 7})");
    Config config("Sample", "sample", false);
    config.add_number_option("unranged", "", "", 0.0, 0.0, 0.0, 0, false, 0.0);
    config.add_number_option("crossed", "", "", 5.0, 1.0, 0.0, 0, false, 0.0);
    ASSERT_TRUE(config.load({}));
    // -1e9 still fits a 32-bit integer, the limit that applies to a rangeless option of precision
    // 0; 1e12 would be brought down to 2147483647.
    EXPECT_EQ(std::get<double>(config.get_option_value("unranged")), -1e9);
    // 7 lies above both crossed bounds, so clamping to either one would show as 5 or 1.
    EXPECT_EQ(std::get<double>(config.get_option_value("crossed")), 7.0);
}

TEST_F(ConfigFiles, NumbersAreWrittenByPrecision) {
    Config config = make_settings();
    ASSERT_TRUE(config.load({}));
    struct Case {
        const char* option;
        double value;
        json written;
    } cases[] = {
        {"volume", 37.9, 37},
        {"volume", -37.9, -37},
        {"volume", 1e20, 2147483647},
        {"volume", -1e20, -2147483648},
        {"scale", 1.25, 1.25},
    };
    for (const Case& c : cases) {
        // set_option_value doesn't apply the range 0..100: -37.9 is stored and reaches to_json,
        // where precision 0 cuts it toward zero to -37, not down to -38. Values beyond 32 bits
        // stop at the integer limits.
        config.set_option_value(c.option, c.value);
        json doc = config.to_json();
        EXPECT_EQ(doc[c.option], c.written) << c.value;
        // nlohmann treats 37 and 37.0 as equal, so the check above can't tell an integer from a
        // real number; this one does.
        EXPECT_EQ(doc[c.option].is_number_integer(), c.written.is_number_integer()) << c.value;
    }
}

TEST_F(ConfigFiles, UnmatchedEnumValueAndUnknownMembersAreDropped) {
    write(folder / "sample.json", R"({"stale": 1, "msaa": "MSAA2X"})");
    Config config = make_settings();
    ASSERT_TRUE(config.load({}));
    EXPECT_EQ(std::get<uint32_t>(config.get_option_value("msaa")), 1u);
    // 9 matches none of the choices 0, 1 and 2, so there is no key to write and the member is left
    // out of the file.
    config.set_option_value("msaa", uint32_t{9});
    ASSERT_TRUE(config.save());
    json stored = json::parse(read(folder / "sample.json"));
    EXPECT_FALSE(stored.contains("msaa"));
    // The saved document is built from the schema, not from what was loaded, so a member without
    // an option disappears on the next save.
    EXPECT_FALSE(stored.contains("stale"));
    EXPECT_TRUE(stored.contains("volume"));
}

TEST_F(ConfigFiles, LoadRunsEachCallbackOnceWithLoadInSchemaOrder) {
    write(folder / "sample.json", R"({"volume": 40})");
    Config config = make_settings();
    std::vector<std::string> order;
    for (const char* id : {"volume", "flag"}) {
        // The callbacks run after this loop has ended, so each one captures its own copy of the
        // name.
        std::string name = id;
        config.set_option_change_callback(name, [&, name](const ConfigValueVariant& n, const ConfigValueVariant& p,
                                                          OptionChangeContext context) {
            EXPECT_EQ(context, OptionChangeContext::Load);
            // On load the new and the previous value are the same, so a callback can't use them to
            // detect a change; the context tells it that this is a load.
            EXPECT_TRUE(values_equal(n, p));
            order.push_back(name);
        });
    }
    int loaded = 0;
    config.on_loaded = [&] { loaded++; };
    config.set_option_disabled("flag", true);  // queued before the load, cleared by it
    ASSERT_TRUE(config.load({}));
    // flag is absent from the file, yet its callback runs with the default. Volume comes first by
    // schema order; alphabetical order would put flag first.
    EXPECT_EQ(order, (std::vector<std::string>{"volume", "flag"}));
    EXPECT_EQ(loaded, 1);
    EXPECT_TRUE(config.pending_updates.empty());
    EXPECT_EQ(read(folder / "sample.json"), R"({"volume": 40})");  // a good file is not rewritten
}

TEST_F(ConfigFiles, CorruptFileFallsBackToItsBackup) {
    write(folder / "sample.json", "{ \"volume\": ");
    write(folder / "sample.json.bak", R"({"volume": 12, "flag": false})");
    Config config = make_settings();
    ASSERT_TRUE(config.load({}));
    EXPECT_EQ(std::get<double>(config.get_option_value("volume")), 12.0);
    EXPECT_FALSE(std::get<bool>(config.get_option_value("flag")));
    // While the backup serves, the broken file stays where it is. It is moved aside only when
    // neither file can be used.
    EXPECT_EQ(read(folder / "sample.json"), "{ \"volume\": ");
}

TEST_F(ConfigFiles, FailingReaderKeepsThatOptionsDefault) {
    write(folder / "sample.json", R"({"msaa": "MSAA2X", "volume": "loud", "flag": false})");
    Config config = make_settings();
    // get<double> throws on "loud". The exception must stay within this one option: msaa, before
    // it in the schema, and flag, after it, still take their stored values.
    config.set_option_deserializer("volume", [](const json& member) -> ConfigValueVariant {
        return member.get<double>();  // throws on anything but a number, including a missing member
    });
    ASSERT_TRUE(config.load({}));
    EXPECT_EQ(std::get<uint32_t>(config.get_option_value("msaa")), 1u);
    EXPECT_EQ(std::get<double>(config.get_option_value("volume")), 100.0);
    EXPECT_FALSE(std::get<bool>(config.get_option_value("flag")));

    fs::remove(folder / "sample.json");
    write(folder / "sample.json", R"({"flag": false})");  // member absent: the reader gets null
    Config again = make_settings();
    again.set_option_deserializer("volume", [](const json& member) -> ConfigValueVariant {
        return member.get<double>();
    });
    ASSERT_TRUE(again.load({}));
    EXPECT_EQ(std::get<double>(again.get_option_value("volume")), 100.0);
}

TEST_F(ConfigFiles, TopLevelThatIsNotAnObjectGivesDefaults) {
    // These texts are all valid JSON, so it is the check for an object that rejects them, not the
    // parser.
    for (const char* text : {"[1, 2]", "42", "\"volume\"", "null"}) {
        write(folder / "sample.json", text);
        Config config = make_settings();
        EXPECT_TRUE(config.load({})) << text;
        EXPECT_EQ(std::get<double>(config.get_option_value("volume")), 100.0) << text;
    }
}

TEST_F(ConfigFiles, FailedWriteKeepsFilesAndStillReportsSaved) {
    write(folder / "sample.json", R"({"volume": 5})");
    Config config = make_settings();
    ASSERT_TRUE(config.load({}));
    int saved = 0;
    config.on_saved = [&] { saved++; };
    // A save writes the .temp file before touching the real one, so blocking that name with a
    // folder fails the save while sample.json is still whole.
    fs::create_directory(folder / "sample.json.temp");  // the temporary file cannot be opened
    config.set_option_value("volume", 6.0);
    EXPECT_FALSE(config.save());
    // on_saved runs even though save returned false, so a listener can't take it as proof that the
    // file was written.
    EXPECT_EQ(saved, 1);
    EXPECT_EQ(read(folder / "sample.json"), R"({"volume": 5})");
}

TEST_F(ConfigFiles, SaveKeepsThePreviousFileAsBackup) {
    Config config = make_settings(true);
    ASSERT_TRUE(config.load({}));
    std::string first = read(folder / "sample.json");
    config.set_option_value("volume", 55.0);
    ASSERT_TRUE(config.save());
    EXPECT_EQ(std::get<double>(config.get_option_value("volume")), 55.0);
    EXPECT_FALSE(config.is_dirty());
    // The backup is the earlier file byte for byte, here the defaults written by the first load.
    EXPECT_EQ(read(folder / "sample.json.bak"), first);
    EXPECT_EQ(json::parse(read(folder / "sample.json"))["volume"], 55);
}

namespace {

// Builds a config from an id and a mod version set after construction, which gives the mod layout
// and a place under mod_config. Speed runs from 0 to 10 with default 3.
Config make_mod_config(const std::string& id) {
    Config config;
    config.add_option({"speed", "Speed", "", false, ConfigOptionType::Number, NumberOptionData{0, 10, 1, 0, false, 3}});
    config.add_option({"on", "On", "", false, ConfigOptionType::Bool, BoolOptionData{false}});
    config.set_id(id);
    config.set_mod_version("2.0.1-beta");
    return config;
}

bool mod_validator(json& doc, const std::string& id) {
    // The order matters: on a non-const json, operator[] would insert a missing key as null and
    // throws on a value such as a number, so is_object and contains have to come first.
    return doc.is_object() && doc.contains("mod_id") && doc["mod_id"].is_string() && doc["mod_id"] == id &&
           doc.contains("storage") && doc["storage"].is_object();
}

}  // namespace

TEST_F(ConfigFiles, ModConfigurationLayout) {
    Config config = make_mod_config("my_mod");
    EXPECT_TRUE(config.load([](json& doc) { return mod_validator(doc, "my_mod"); }));
    EXPECT_FALSE(fs::exists(folder / "mod_config" / "my_mod.json"));  // a mod file is not created on load
    config.set_option_value("speed", 7.0);
    ASSERT_TRUE(config.write_json_file(config.to_json()));
    // The options sit under "storage", beside the id and the two versions; zovi_version comes from
    // the source set in SetUp. Speed has precision 0, so 7.0 is written as 7.
    EXPECT_EQ(read(folder / "mod_config" / "my_mod.json"),
              "{\n"
              "    \"mod_id\": \"my_mod\",\n"
              "    \"mod_version\": \"2.0.1-beta\",\n"
              "    \"storage\": {\n"
              "        \"on\": false,\n"
              "        \"speed\": 7\n"
              "    },\n"
              "    \"zovi_version\": \"1.2.3-test\"\n"
              "}");

    Config reread = make_mod_config("my_mod");
    ASSERT_TRUE(reread.load([](json& doc) { return mod_validator(doc, "my_mod"); }));
    EXPECT_EQ(std::get<double>(reread.get_option_value("speed")), 7.0);
}

TEST_F(ConfigFiles, RejectedModDocumentLoadsNothing) {
    write(folder / "mod_config" / "my_mod.json",
          R"({"mod_id": "other_mod", "mod_version": "1.0.0", "storage": {"speed": 9}})");
    Config config = make_mod_config("my_mod");
    int callbacks = 0;
    config.set_option_change_callback("speed", [&](auto&, auto&, auto) { callbacks++; });
    // The document parses and 9 is within the range of speed, so the validator alone turns it
    // down. Load then returns false, speed keeps its default 3 and no callback runs.
    EXPECT_FALSE(config.load([](json& doc) { return mod_validator(doc, "my_mod"); }));
    EXPECT_EQ(std::get<double>(config.get_option_value("speed")), 3.0);
    EXPECT_EQ(callbacks, 0);
    EXPECT_FALSE(fs::exists(folder / "mod_config" / "my_mod.json.bak"));
}

TEST_F(ConfigFiles, AModFileThatCannotBeReadIsKeptAsideAndTheNextSaveLosesNothing) {
    const fs::path file = folder / "mod_config" / "my_mod.json";
    write(file, R"({"mod_id": "my_mod", "storage": {"speed": )");
    // These bytes aren't JSON, but the file isn't empty, so the backup is kept aside as well, with
    // its own numbering that starts at 1.
    write(folder / "mod_config" / "my_mod.json.bak", "\x01\x02");
    Config config = make_mod_config("my_mod");
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(config.load([](json& doc) { return mod_validator(doc, "my_mod"); }));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(": defaults are used; my_mod.json is kept as my_mod.json.kept-1; my_mod.json.bak is kept as "
                       "my_mod.json.bak.kept-1\n"),
              std::string::npos)
        << err;
    EXPECT_FALSE(fs::exists(file));  // a mod file is not written on load
    // The first write finds no file to back up; the second creates a new .bak. Both original names
    // are in use again by then, so only the kept-1 copies still hold the old bytes.
    for (double speed : {4.0, 5.0}) {
        config.set_option_value("speed", speed);
        ASSERT_TRUE(config.write_json_file(config.to_json()));
    }
    EXPECT_EQ(read(folder / "mod_config" / "my_mod.json.kept-1"), R"({"mod_id": "my_mod", "storage": {"speed": )");
    EXPECT_EQ(read(folder / "mod_config" / "my_mod.json.bak.kept-1"), "\x01\x02");
}

TEST_F(ConfigFiles, ModIdThatIsNoPlainFileNameTouchesNoFile) {
    // A file the escaping ids would reach if they were used as paths.
    write(folder / "evil.json", R"({"mod_id": "../evil", "storage": {"speed": 9}})");
    // The last id needs its length given: as a plain literal it would end at the zero byte and
    // become the acceptable name "a".
    for (const std::string& id : std::vector<std::string>{"../evil", "..", ".", "", "a/b", "a\\b", "c:evil", std::string("a\0b", 3)}) {
        Config config = make_mod_config(id);
        // A refused id makes load and write_json_file return false and the path empty, while the
        // options remain usable with their defaults.
        EXPECT_FALSE(config.load({})) << id;
        EXPECT_EQ(std::get<double>(config.get_option_value("speed")), 3.0) << id;
        EXPECT_FALSE(config.write_json_file(config.to_json())) << id;
        EXPECT_TRUE(config.get_file_path().empty()) << id;
    }
    // evil.json lies one level above mod_config, exactly where "../evil" plus ".json" would lead,
    // so a read would give speed 9 and a write would change its text.
    EXPECT_EQ(read(folder / "evil.json"), R"({"mod_id": "../evil", "storage": {"speed": 9}})");
    EXPECT_TRUE(fs::is_empty(folder / "mod_config"));
    EXPECT_TRUE(is_plain_file_name("good.mod-id_1"));
}

TEST_F(ConfigFiles, UnreadableFilesAreNamedWithTheirFault) {
    struct Case {
        const char* what;
        const char* main;    // nullptr: no file
        const char* backup;  // nullptr: no file
        const char* line;    // what stderr must hold, "" for nothing
        double scale;
    } cases[] = {
        {"first start", nullptr, nullptr, "", 1.0},
        {"corrupt, no backup", "{\"scale\": ", nullptr, "could not be read (", 1.0},
        // One value too large for a double costs only its own option, clamped into its range.
        {"number past double range", R"({"scale": 1e400})", nullptr, "option 'scale' holds 1.7976931348623157e+308, outside 1..1.5: 1.5 is used", 1.5},
        {"corrupt, good backup", "[[[", R"({"scale": 1.25})", "its backup is used", 1.25},
        {"only a corrupt backup", nullptr, "nope", "sample.json.bak could not be read", 1.0},
        {"a good file", R"({"scale": 1.5})", R"({"scale": 1.25})", "", 1.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Loading can itself leave files behind, as the first start does by writing the defaults,
        // so both are removed before each case; removing a missing file is no error.
        fs::remove(folder / "sample.json");
        fs::remove(folder / "sample.json.bak");
        if (c.main) write(folder / "sample.json", c.main);
        if (c.backup) write(folder / "sample.json.bak", c.backup);
        Config config = make_settings();
        ::testing::internal::CaptureStderr();
        EXPECT_NO_THROW(config.load(nullptr));
        const std::string err = ::testing::internal::GetCapturedStderr();
        if (*c.line) {
            EXPECT_NE(err.find(c.line), std::string::npos) << err;
            // rfind with position 0 tests for a prefix. It also holds when the line names the
            // backup, since sample.json.bak starts with sample.json.
            EXPECT_EQ(err.rfind("[config] " + (folder / "sample.json").string(), 0), 0u) << err;
            // Even when both files matter, the whole story must fit on one line.
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        } else {
            EXPECT_EQ(err, "");
        }
        EXPECT_EQ(std::get<double>(config.get_option_value("scale")), c.scale);
    }
}
