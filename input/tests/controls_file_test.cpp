/*
 * Checks how bindings, profiles and controller records are read from and written to the controls
 * file, using a fresh temporary folder for each test. A test writes a document or saves one, loads
 * it, and inspects the result through the public functions. The input state is shared by the whole
 * process, so it must be reset before a second load that is meant to act like a new start.
 * Expected defaults such as key 44 and button 0 for A come from the built-in mappings, which is
 * why test data uses other numbers.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "input/input.h"

using namespace zoviinput;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

class ControlsFile : public ::testing::Test {
protected:
    void SetUp() override {
        reset_input_state_for_testing();
        std::string pattern = (fs::temp_directory_path() / "zovi-controls-XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so it needs a writable string, and that
        // string holds the real folder name afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        path = folder / "controls.json";
    }
    void TearDown() override {
        fs::remove_all(folder);
        // Leaves nothing behind for other tests in the same process.
        reset_input_state_for_testing();
    }
    // The temporary stream is closed at the end of the statement, so a following load sees the
    // complete text.
    void write(const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    fs::path folder;
    fs::path path;
};

// Type 1 is a keyboard scancode and type 3 a controller button.
InputBinding key(int scancode) { return {1, scancode}; }
InputBinding button(int index) { return {3, index}; }

// The form in which the file stores one input: an array with an object for each of the two slots,
// the empty one included.
json slots(InputBinding a, InputBinding b = {}) {
    return json::array({{{"input_type", a.input_type}, {"input_id", a.input_id}},
                        {{"input_type", b.input_type}, {"input_id", b.input_id}}});
}

}  // namespace

TEST_F(ControlsFile, MissingFileGivesBothSingleProfilesTheirDefaults) {
    load_controls(path);
    // The keyboard profile is created first and takes index 0, the controller one index 1; many
    // tests use these numbers directly.
    EXPECT_EQ(get_sp_keyboard_profile_index(), 0);
    EXPECT_EQ(get_sp_controller_profile_index(), 1);
    EXPECT_EQ(get_player_profile_index(0, device_keyboard), 0);
    EXPECT_EQ(get_player_profile_index(0, device_controller), 1);
    EXPECT_EQ(get_input_binding(0, GameInput::A, 0), key(44));
    EXPECT_EQ(get_input_binding(1, GameInput::A, 0), button(0));
    EXPECT_EQ(get_profile_count(), 2);
    EXPECT_FALSE(fs::exists(path));  // loading writes nothing
}

TEST_F(ControlsFile, SaveAndLoadReproduceProfilesAndRecords) {
    load_controls(path);
    int custom = add_profile("my_pad", "My Pad", device_controller, true);
    // A negative axis id in the second slot shows that both the sign and the slot survive the
    // file.
    set_input_binding(custom, GameInput::Z, 1, {4, -5});
    set_input_binding(0, GameInput::START, 1, key(43));
    // The key is computed from the four numbers. It is not among the guid's members in the file,
    // so the loader has to compute it again, which the comparison after the reload confirms.
    ControllerGUID guid{controller_guid_key(0x45e, 0x28e, 0x110, 0x1234), "abc", 0x45e, 0x28e, 0x110, 0x1234};
    set_controller_profile(guid, custom);
    ASSERT_TRUE(save_controls(path));
    // The temporary file must be gone once the save has succeeded.
    EXPECT_FALSE(fs::exists(folder / "controls.json.temp"));
    std::string first = read(path);

    json doc = json::parse(first);
    EXPECT_EQ(doc["version"], 3);
    EXPECT_EQ(doc["profiles"].size(), 3u);
    EXPECT_EQ(doc["profiles"][0]["mappings"]["A"], slots(key(44)));  // empty slots are written too
    EXPECT_EQ(doc["controllers"][0]["profile"], "my_pad");
    EXPECT_EQ(doc["controllers"][0]["guid"],
              (json{{"serial", "abc"}, {"vendor", 0x45e}, {"product", 0x28e}, {"version", 0x110}, {"crc16", 0x1234}}));
    // Sorted members at every level.
    EXPECT_LT(first.find("\"controllers\""), first.find("\"profiles\""));
    // The search includes the value because a guid also has a "version" member and stands earlier
    // in the text; that one is written as 272.
    EXPECT_LT(first.find("\"profiles\""), first.find("\"version\": 3"));
    EXPECT_LT(first.find("\"input_id\""), first.find("\"input_type\""));
    // The closing brace is the last character: no newline follows it.
    EXPECT_EQ(first.rfind("\n}"), first.size() - 2);
    // The indentation is four spaces.
    EXPECT_EQ(first.substr(0, 6), "{\n    ");

    reset_input_state_for_testing();
    load_controls(path);
    // Looked up by key, since an index is not promised to be the same after a reload.
    int again = find_profile("my_pad");
    ASSERT_GE(again, 0);
    EXPECT_EQ(get_input_binding(again, GameInput::Z, 1), (InputBinding{4, -5}));
    EXPECT_EQ(get_custom_profiles(device_controller), std::vector<int>{again});
    EXPECT_EQ(get_input_binding(0, GameInput::START, 1), key(43));
    ASSERT_EQ(get_controller_records().size(), 1u);
    EXPECT_EQ(get_controller_records()[0].guid.key, guid.key);
    EXPECT_EQ(get_controller_records()[0].guid.serial, "abc");
    EXPECT_EQ(get_controller_records()[0].profile, again);

    ASSERT_TRUE(save_controls(path));
    EXPECT_EQ(read(path), first);
    // The second save keeps the file it replaces as the backup. Both saves have the same content,
    // so the backup equals the first.
    EXPECT_EQ(read(folder / "controls.json.bak"), first);
}

TEST_F(ControlsFile, EarlierFormWithoutVersion) {
    // In this form the device name leads straight to the mappings, with no profile list around
    // them.
    write(json{{"keyboard", {{"A", slots(key(30), key(31))}}}}.dump());
    load_controls(path);
    EXPECT_EQ(get_input_binding(0, GameInput::A, 0), key(30));
    EXPECT_EQ(get_input_binding(0, GameInput::A, 1), key(31));
    EXPECT_EQ(get_input_binding(0, GameInput::B, 0), key(225));  // absent input: defaults
    EXPECT_EQ(get_input_binding(1, GameInput::A, 0), button(0));  // absent profile: defaults
}

TEST_F(ControlsFile, ProfileElementsAndMappingShapes) {
    json keyboard_mappings = {
        {"A", json::array({{{"input_type", 1}, {"input_id", 30}}})},  // one element: slot 1 kept
        {"B", json::array({{{"input_type", 1}, {"input_id", 5}}, {{"input_type", 1}, {"input_id", 6}},
                           {{"input_type", 1}, {"input_id", 7}}})},
        {"Z", json::object()},  // not an array: defaults
    };
    write(json{{"version", 3},
               {"profiles",
                json::array({
                    {{"key", "keyboard_sp"}, {"name", "Renamed"}, {"device", "Keyboard"}, {"mappings", keyboard_mappings}},
                    {{"key", "odd"}, {"name", "Odd"}, {"device", "Joystick"}, {"mappings", json::object()}},
                    {{"key", "nodevice"}, {"name", "No device"}},
                    {{"key", "nomappings"}, {"name", "No mappings"}, {"device", "Keyboard"}},
                })}}
              .dump());
    load_controls(path);
    // The name in the file does not replace the built-in one of a single-player profile.
    EXPECT_EQ(get_profile_name(0), "Keyboard (SP)");
    EXPECT_EQ(get_input_binding(0, GameInput::A, 0), key(30));
    EXPECT_EQ(get_input_binding(0, GameInput::A, 1), InputBinding{});
    EXPECT_EQ(get_input_binding(0, GameInput::B, 0), key(5));
    // The third element has no slot and is dropped.
    EXPECT_EQ(get_input_binding(0, GameInput::B, 1), key(6));
    EXPECT_EQ(get_input_binding(0, GameInput::Z, 0), key(20));
    EXPECT_EQ(get_input_binding(0, GameInput::L, 0), key(8));  // absent input: defaults
    EXPECT_EQ(get_input_binding(1, GameInput::A, 0), button(0));  // "controller_sp" listed nowhere: defaults
    // A device name that is neither of the known two counts as a controller.
    EXPECT_EQ(get_profile_device(find_profile("odd")), device_controller);
    // A profile without a device is skipped as a whole, while the one without mappings below is
    // kept and gets its device's defaults.
    EXPECT_EQ(find_profile("nodevice"), -1);
    EXPECT_EQ(get_input_binding(find_profile("nomappings"), GameInput::A, 0), key(44));
}

TEST_F(ControlsFile, SingleProfilesTheFileDoesNotSupplyGetTheirDefaultsAndOneLineSaysSo) {
    // Supplies the keyboard profile but not the controller one, so the message must appear
    // although part of the file was used.
    const std::string keyboard_only =
        json{{"version", 3},
             {"profiles", json::array({{{"key", "keyboard_sp"}, {"name", "K"}, {"device", "Keyboard"},
                                        {"mappings", {{"A", slots(key(30))}}}}})}}
            .dump();
    struct Case {
        std::string text;
        // What A holds afterwards: 30 if the keyboard profile came from the file, 44 if it fell
        // back. A list inside the list, or profiles inside another object, do not count as
        // supplied.
        InputBinding keyboard_a;
    } cases[] = {
        {R"({"version": 3})", key(44)},
        {R"({"version": 3, "profiles": []})", key(44)},
        {R"({"version": 3, "profiles": "keyboard_sp"})", key(44)},
        {R"({"version": 3, "profiles": [[{"key": "keyboard_sp", "name": "K", "device": "Keyboard", "mappings": {}}]]})",
         key(44)},
        {R"({"version": 3, "wrapper": {"profiles": []}})", key(44)},
        {keyboard_only, key(30)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        reset_input_state_for_testing();
        write(c.text);
        ::testing::internal::CaptureStderr();
        load_controls(path);
        const std::string err = ::testing::internal::GetCapturedStderr();
        // Elements that cannot be used add no profiles beyond the two single-player ones.
        EXPECT_EQ(get_profile_count(), 2);
        EXPECT_EQ(get_input_binding(0, GameInput::A, 0), c.keyboard_a);
        EXPECT_EQ(get_input_binding(0, GameInput::B, 0), key(225));
        EXPECT_EQ(get_input_binding(1, GameInput::A, 0), button(0));
        // Comparing the whole output shows that the line appears once and that nothing else is
        // printed, even when both profiles are missing.
        EXPECT_EQ(err, "[input] " + path.string() +
                           " was partly unreadable: profiles it does not supply use their default bindings\n");
    }
}

TEST_F(ControlsFile, ANumberPastDoubleRangeMakesTheFileUnreadableAndTheBackupIsUsed) {
    const std::string good = json{{"version", 3},
                                  {"profiles", json::array({{{"key", "keyboard_sp"}, {"name", "K"}, {"device", "Keyboard"},
                                                             {"mappings", {{"A", slots(key(30))}}}},
                                                            {{"key", "controller_sp"}, {"name", "C"}, {"device", "Controller"},
                                                             {"mappings", {{"A", slots(button(3))}}}}})}}
                                 .dump();
    // 1e400 is beyond the largest double, about 1.8e308, so the parser rejects the whole document,
    // not just this element. The 1e40 used in a later test still fits a double and costs only its
    // own slot.
    const std::string huge = R"({"version": 3, "profiles": [{"key": "keyboard_sp", "name": "K", "device": "Keyboard",
        "mappings": {"A": [{"input_type": 1, "input_id": 1e400}]}}]})";
    write(huge);
    ::testing::internal::CaptureStderr();
    EXPECT_NO_THROW(load_controls(path));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("could not be read"), std::string::npos);
    // Without a backup the defaults apply.
    EXPECT_EQ(get_input_binding(0, GameInput::A, 0), key(44));
    EXPECT_EQ(get_input_binding(1, GameInput::A, 0), button(0));

    reset_input_state_for_testing();
    std::ofstream(folder / "controls.json.bak", std::ios::binary) << good;
    ::testing::internal::CaptureStderr();
    load_controls(path);
    // A load rescued by the backup prints nothing.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // Key 30 and button 3 are not the defaults, so they can only come from the backup.
    EXPECT_EQ(get_input_binding(0, GameInput::A, 0), key(30));
    EXPECT_EQ(get_input_binding(1, GameInput::A, 0), button(3));
}

TEST_F(ControlsFile, ControllerRecordsNeedAKnownProfileAndTheWholeGuid) {
    auto guid = [](int crc) {
        return json{{"serial", ""}, {"vendor", 1}, {"product", 2}, {"version", 3}, {"crc16", crc}};
    };
    // One absent number makes a guid incomplete; the record is dropped, not read with a zero.
    json no_crc = guid(0);
    no_crc.erase("crc16");
    write(json{{"version", 3},
               {"profiles", json::array({{{"key", "p1"}, {"name", "P1"}, {"device", "Controller"}},
                                         {{"key", "p2"}, {"name", "P2"}, {"device", "Controller"}}})},
               {"controllers", json::array({
                                   {{"guid", guid(0)}, {"profile", "p1"}},
                                   {{"guid", guid(0)}, {"profile", "p2"}},  // same model: later wins
                                   {{"guid", guid(9)}, {"profile", "missing"}},
                                   {{"guid", no_crc}, {"profile", "p1"}},
                                   {{"guid", "text"}, {"profile", "p1"}},
                                   {{"profile", "p1"}},
                               })}}
              .dump());
    load_controls(path);
    auto records = get_controller_records();
    // Of the six entries only the first two have a whole guid and a known profile. Their equal
    // keys leave one record, holding the second entry's profile.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].profile, find_profile("p2"));
    // The serial plays no part in the key.
    EXPECT_EQ(records[0].guid.key, controller_guid_key(1, 2, 3, 0));
}

TEST_F(ControlsFile, MalformedDocumentsLoadWithoutThrowing) {
    // Each malformed element is skipped; "k" tells whether profile "k" exists and what its A holds.
    const InputBinding none{};
    struct Case {
        const char* text;
        bool has_k;
        // Mappings of the wrong type count as absent and give the defaults, so 7 leads to key 44.
        // An array for A counts as present even if its elements are useless, so its slots end up
        // empty.
        InputBinding a0;
    } cases[] = {
        {R"({"version": 3, "profiles": [1, "x", null, []]})", false, none},
        {R"({"version": 3, "profiles": [{"key": 5, "name": "N", "device": "Keyboard"}]})", false, none},
        {R"({"version": 3, "profiles": [{"key": "k", "name": ["N"], "device": "Keyboard"}]})", false, none},
        {R"({"version": 3, "profiles": [{"key": "k", "name": "N", "device": 1}]})", false, none},
        {R"({"version": 3, "profiles": [{"key": "k", "name": "N", "device": "Keyboard", "custom": "yes"}]})", false,
         none},
        {R"({"version": 3, "profiles": [{"key": "k", "name": "N", "device": "Keyboard", "mappings": 7}]})", true,
         key(44)},
        {R"({"version": 3, "profiles": [{"key": "k", "name": "N", "device": "Keyboard",
            "mappings": {"A": [{"input_type": "1", "input_id": 4}, {"input_id": 4}], "B": [7, null]}}]})",
         true, none},
        {R"({"version": 3, "profiles": [{"key": "k", "name": "N", "device": "Keyboard",
            "mappings": {"A": [{"input_type": -1, "input_id": 4}, {"input_type": 1, "input_id": 1e40}]}}]})",
         true, none},
        {R"({"version": 3, "profiles": {"key": "k"}})", false, none},
        {R"({"version": 3, "controllers": [{"guid": {"serial": 1, "vendor": 1, "product": 2, "version": 3,
            "crc16": 0}, "profile": "keyboard_sp"}]})",
         false, none},
        {R"({"version": 3, "profiles": [], "controllers": [{"guid": {"serial": "", "vendor": "1", "product": 2,
            "version": 3, "crc16": 0}, "profile": "keyboard_sp"}], "extra": 1})",
         false, none},
        {R"({"keyboard": [1, 2], "controller": "pad"})", false, none},
        {R"([1, 2, 3])", false, none},
        {R"("controls")", false, none},
    };
    for (const Case& c : cases) {
        reset_input_state_for_testing();
        write(c.text);
        EXPECT_NO_THROW(load_controls(path)) << c.text;
        // Even a document that is no object at all must leave the single-player profiles in place.
        EXPECT_EQ(get_sp_keyboard_profile_index(), 0) << c.text;
        // Two cases name an existing profile but have a guid member of the wrong type, and neither
        // may produce a record.
        EXPECT_TRUE(get_controller_records().empty()) << c.text;
        int k = find_profile("k");
        EXPECT_EQ(k >= 0, c.has_k) << c.text;
        if (k >= 0) {
            EXPECT_EQ(get_input_binding(k, GameInput::A, 0), c.a0) << c.text;
            EXPECT_EQ(get_input_binding(k, GameInput::A, 1), none) << c.text;
        }
        // Whatever was skipped, the remaining state must still be fit to save.
        EXPECT_TRUE(save_controls(path)) << c.text;
    }
}

TEST_F(ControlsFile, CorruptFileFallsBackToBackupAndFailedSaveKeepsFiles) {
    write("{ not json");
    std::ofstream(folder / "controls.json.bak", std::ios::binary)
        << json{{"version", 3},
                {"profiles", json::array({{{"key", "keyboard_sp"}, {"name", "K"}, {"device", "Keyboard"},
                                           {"mappings", {{"A", slots(key(9))}}}}})}}
               .dump();
    load_controls(path);
    // Key 9 stands only in the backup, so the unreadable main file was passed over.
    EXPECT_EQ(get_input_binding(0, GameInput::A, 0), key(9));

    // A folder with the temporary file's name makes opening it fail, whatever rights the test runs
    // with.
    fs::create_directory(folder / "controls.json.temp");  // the temporary file cannot be opened
    EXPECT_FALSE(save_controls(path));
    // The save writes to the temporary file first, so a failure there leaves the main file as it
    // was, here still the unreadable text.
    EXPECT_EQ(read(path), "{ not json");
}
