/*
 * Exercises the shared mod functions against the program's one context, using real folders and
 * archives built in a temporary directory. The fixture's tests place mods under mods_, some add a
 * mods.json, and scan() then opens them and returns the printed lines, which are checked together
 * with what the queries report. The context outlives each test, so SetUp points its paths at the
 * new folder and TearDown empties it again. The last test adds a private ModContext to race its
 * locks against its saving thread.
 */
#include "libzovi/src/mods/mods.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <sstream>
#include <thread>

#include "libzovi/src/mods/tests/mod_fixtures.h"

namespace {

namespace fs = std::filesystem;
using namespace zovi::mods;
using namespace zovi::mods::testing;
using zovi::zip::testing::TempDir;
using zovi::zip::testing::write_file;

// A final newline adds no empty element, so back() is the last line printed; empty text gives an
// empty vector.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The program's one context, pointed at a temporary application folder.
class ModFront : public ::testing::Test {
protected:
    // Runs once before the fixture's first test, since the registration stays in the shared
    // context from one test to the next. The context is touched directly here, hence the lock.
    static void SetUpTestSuite() {
        std::lock_guard lock(get_mod_mutex());
        get_mod_context().register_game("vornak2");
    }
    void SetUp() override {
        // The callback captures this fixture, so TearDown has to replace it before the object is
        // destroyed.
        zovi::config::set_data_folder_source([this] { return dir_.path(); });
        fs::create_directories(mods_);
        fs::create_directories(dir_.path() / "mod_config");
        set_mods_folder_path(mods_);
        set_mods_config_path(dir_.path() / "mods.json");
        set_mod_config_directory(dir_.path() / "mod_config");
    }
    void TearDown() override {
        // Runs while the temporary folder still exists. Clearing is refused while a game counts as
        // loaded, so a test that sets the loaded index must put it back to -1 first.
        clear_mod_list();
        zovi::config::set_data_folder_source(nullptr);
    }
    std::vector<std::string> scan() {
        ::testing::internal::CaptureStdout();
        scan_mods();
        return lines_of(::testing::internal::GetCapturedStdout());
    }
    TempDir dir_;
    // Initialised from dir_, so it must stay declared after it.
    fs::path mods_ = dir_.path() / "mods";
};

TEST_F(ModFront, ScanningReportsBrokenPackagesAndAppliesTheModList) {
    make_folder_mod(mods_ / "good", {{"mod.json", manifest_json("good").dump()}});
    nlohmann::json off = manifest_json("off_by_default");
    // Off by default but listed under enabled_mods below: finding it enabled after the scan shows
    // that the list outranks the manifest. "good" is in neither list and is enabled by its
    // default.
    off["enabled_by_default"] = false;
    make_package_mod(mods_ / "off.zvk", {{"mod.json", off.dump()}});
    // These 14 bytes are fewer than the 22 of a zip's end record, the smallest possible archive,
    // which gives the "too short" reason.
    write_file(mods_ / "broken.zvk", std::string("not an archive"));
    make_folder_mod(mods_ / "elsewhere", {{"mod.json", manifest_json("foreign", "another_game").dump()}});
    // Has to be on disk before the scan, which applies it to the mods it has opened.
    write_file(dir_.path() / "mods.json",
               nlohmann::json{{"mod_order", {"off_by_default"}}, {"enabled_mods", {"off_by_default"}}}.dump());
    const auto lines = scan();
    std::vector<std::string> errors;
    for (const auto& line : lines) {
        if (line.rfind("Error", 0) == 0) errors.push_back(line);
    }
    // The order in which a folder's entries are visited is unspecified, so the errors are sorted
    // before the comparison.
    std::sort(errors.begin(), errors.end());
    EXPECT_EQ(errors, (std::vector<std::string>{
                          "Error opening mod " + (mods_ / "broken.zvk").string() +
                              ": Mod is an invalid zip file (too short to be a zip archive)",
                          "Error opening mod " + (mods_ / "elsewhere").string() +
                              ": Mod is for a different game (another_game)",
                      }));
    // Printed after the scan's own lines.
    EXPECT_EQ(lines[lines.size() - 2].rfind("Error opening mod ", 0), 0u);
    EXPECT_EQ(lines.back().rfind("Error opening mod ", 0), 0u);
    EXPECT_TRUE(is_mod_enabled("good"));
    EXPECT_TRUE(is_mod_enabled("off_by_default"));
    // "good" is absent from mod_order and yet comes first; the listed mod follows at 1.
    EXPECT_EQ(get_mod_order_index("good"), 0);
    EXPECT_EQ(get_mod_order_index("off_by_default"), 1);
    // A package that failed to open has no place in the order, which -1 expresses.
    EXPECT_EQ(get_mod_order_index("broken"), -1);
    EXPECT_EQ(get_mod_details("vornak2").size(), 2u);
    EXPECT_EQ(get_mod_id_from_path(mods_ / "good"), "good");
    EXPECT_EQ(get_mod_file_path("good"), mods_ / "good");
    // Position among the opened mods, which is separate from the load order and depends on the
    // order of discovery. Only two mods opened, so if "good" is not at 0 it is at 1.
    const auto index = static_cast<std::size_t>(get_mod_id_from_path(mods_ / "good") == get_mod_id(0) ? 0 : 1);
    EXPECT_EQ(get_mod_display_name(index), "Mod good");
    EXPECT_EQ(get_mod_version(index), (zovi::Version{1, 0, 0, ""}));
    EXPECT_EQ(get_mod_file_path_by_index(index), mods_ / "good");
    EXPECT_EQ(is_dependency_met(index, "x"), DependencyStatus::NotDeclared);
    EXPECT_TRUE(get_mod_thumbnail("good").empty());
    EXPECT_EQ(get_mod_config_value(index, "none"), zovi::config::ConfigValueVariant());
    EXPECT_NE(get_mod_config("good"), nullptr);
    EXPECT_TRUE(get_mod_config_schema("good").options.empty());

    enable_mod("off_by_default", false);
    // Moves the mod from 1 to 0 just after it was disabled: a disabled mod keeps a place in the
    // order.
    set_mod_index("vornak2", "off_by_default", 0);
    EXPECT_FALSE(is_mod_enabled("off_by_default"));
    EXPECT_EQ(get_mod_order_index("off_by_default"), 0);
    EXPECT_TRUE(clear_mod_list());
    // An empty game id asks for the mods of all games.
    EXPECT_EQ(get_mod_details("").size(), 0u);
}

TEST_F(ModFront, BadEntriesAreEachOneLineAndEveryGoodPackageOpens) {
    for (int i = 0; i < 6; ++i) {
        const std::string id = "m" + std::to_string(i);
        make_folder_mod(mods_ / id, {{"mod.json", manifest_json(id).dump()}});
    }
    std::error_code linked;
    fs::create_symlink("loop", mods_ / "loop", linked);  // a link to itself: its status cannot be read
    if (linked) GTEST_SKIP() << "no symbolic links can be made here (" << linked.message() << ")";
    // A package whose configuration file holds a number past double range: it opens with its defaults.
    nlohmann::json configured = manifest_json("configured");
    configured["config_schema"] = {{"options", {{{"id", "speed"}, {"name", "Speed"}, {"description", ""}, {"type", "Number"},
                                                 {"min", 0}, {"max", 10}, {"step", 1}, {"precision", 0}, {"percent", false},
                                                 {"default", 3}}}}};
    make_package_mod(mods_ / "configured.zvk", {{"mod.json", configured.dump()}});
    // 1e400 is beyond the largest double, about 1.8e308, and arrives as that largest value. This
    // lies outside 0..10, so the expected result is the upper bound 10, not the default 3.
    write_file(dir_.path() / "mod_config" / "configured.json",
               std::string(R"({"mod_id": "configured", "mod_version": "1.0.0", "storage": {"speed": 1e400}})"));
    // A package whose mod.json is there but corrupt.
    std::vector<zovi::zip::testing::BuildMember> members = {
        {.name = "mod.json", .data = zovi::zip::testing::bytes_of(manifest_json("damaged").dump()), .method = 8,
         .declared_crc = 0x1234u}};
    // The archive itself is well formed and only the member's declared checksum is false, so the
    // error concerns mod.json and not the zip file.
    write_file(mods_ / "damaged.zvk", zovi::zip::testing::build_zip(members));

    ::testing::internal::CaptureStderr();
    const auto lines = scan();
    // Option warnings go to stderr while the scan's own lines go to stdout, so the two streams are
    // captured separately.
    const std::string err = ::testing::internal::GetCapturedStderr();
    std::vector<std::string> errors;
    std::size_t opened = 0;
    for (const auto& line : lines) {
        if (line.rfind("Error", 0) == 0) errors.push_back(line);
        if (line.rfind("Opening mod ", 0) == 0) ++opened;
    }
    std::sort(errors.begin(), errors.end());
    EXPECT_EQ(errors, (std::vector<std::string>{
                          "Error opening mod " + (mods_ / "damaged.zvk").string() +
                              ": Failed to parse mod's mod.json (mod.json is corrupt)",
                          "Error opening mod " + (mods_ / "loop").string() +
                              ": Error reading mod file(s) (Too many levels of symbolic links)",
                      }));
    // The line is printed for failing entries too: six folders, "configured", "damaged" and "loop"
    // make nine, of which seven open.
    EXPECT_EQ(opened, 9u);
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(get_details_for_mod("m" + std::to_string(i)));
    ASSERT_TRUE(get_details_for_mod("configured"));
    EXPECT_EQ(get_mod_details("").size(), 7u);
    // A value too large for a double costs only its own option, clamped into its range.
    EXPECT_NE(err.find("configured.json: option 'speed' holds 1.7976931348623157e+308, outside 0..10: 10 is used\n"),
              std::string::npos)
        << err;
    // The mod list was applied to what opened.
    for (const auto& details : get_mod_details("")) EXPECT_TRUE(is_mod_enabled(details.mod_id));
}

TEST_F(ModFront, NoRescanOrClearWhileAGamesModsAreLoaded) {
    make_folder_mod(mods_ / "kept", {{"mod.json", manifest_json("kept").dump()}});
    scan();
    {
        std::lock_guard lock(get_mod_mutex());
        // Only the index is set, with nothing really loaded; that is enough to make scanning and
        // clearing refuse.
        get_mod_context().set_loaded_game_index(0);
    }
    // With the folder gone, a rescan that did run would lose "kept", so finding it afterwards
    // proves that the list was left alone.
    fs::remove_all(mods_ / "kept");
    EXPECT_EQ(scan(), std::vector<std::string>{"Mods are not rescanned while a game's mods are loaded"});
    EXPECT_FALSE(clear_mod_list());
    EXPECT_TRUE(get_details_for_mod("kept"));
    std::lock_guard lock(get_mod_mutex());
    // Lets TearDown clear the shared context; the lock ends with the test body, before TearDown
    // runs.
    get_mod_context().set_loaded_game_index(-1);
}

TEST(ModFrontTexts, KnownIssueReasons) {
    // Kinds 1 to 3 have their own text; 0, 7 and -1 check that values on either side fall back to
    // the unknown one.
    const std::pair<std::int32_t, const char*> cases[] = {
        {0, "Reason is unknown"},
        {1, "This mod has already been integrated into the game"},
        {2, "This version of the mod is known to cause issues. Please update it"},
        {3, "This mod is known to cause issues. Please uninstall it"},
        {7, "Reason is unknown"},
        {-1, "Reason is unknown"},
    };
    for (const auto& [kind, text] : cases) EXPECT_EQ(get_known_issue_reason_text(kind), text) << kind;
}

// Menus toggle and reorder while the mod menu rescans; the config-save thread writes meanwhile.
TEST_F(ModFront, TogglesDuringRescansAreSafe) {
    for (int i = 0; i < 4; ++i) {
        const std::string id = "t" + std::to_string(i);
        make_folder_mod(mods_ / id, {{"mod.json", manifest_json(id).dump()}});
    }
    scan();
    std::atomic<bool> stop{false};
    std::thread toggler([&] {
        // Ids repeat every 4 steps and the disabling every 3, so within 12 steps each mod is both
        // enabled and disabled. Target positions run from 0 to 4, and 4 is one past the last of
        // four mods.
        for (int n = 0; !stop; ++n) {
            const std::string id = "t" + std::to_string(n % 4);
            enable_mod(id, n % 3 != 0);
            set_mod_index("vornak2", id, static_cast<std::size_t>(n % 5));
            (void)is_mod_auto_enabled(id);
            (void)get_mod_details("vornak2");
        }
    });
    for (int i = 0; i < 20; ++i) {
        ::testing::internal::CaptureStdout();
        scan_mods();
        ::testing::internal::GetCapturedStdout();
    }
    stop = true;
    // The thread uses this function's locals by reference, so it must end before they do.
    toggler.join();

    // The same races between one context's own locks and its saving thread, with a short delay
    // so that writes happen during the changes.
    ModContext context(std::chrono::milliseconds(1));
    // Stands in for the lock that callers hold around changes and scans. The load below and the
    // saving thread do not take it, so there the context's own locks must do the work.
    std::mutex outer;
    context.set_mods_config_path(dir_.path() / "local.json");
    context.register_game("vornak2");
    std::atomic<bool> done{false};
    std::thread changer([&] {
        // At least a few changes, however the threads are scheduled.
        for (int n = 0; !done || n < 4; ++n) {
            std::lock_guard lock(outer);
            const std::string id = "t" + std::to_string(n % 4);
            context.enable_mod(id, n % 2 == 0, true);
            context.set_latest_game_mode(n % 2 ? "a" : "b");
            context.queue_mod_config_save(id);
        }
    });
    for (int i = 0; i < 20; ++i) {
        ::testing::internal::CaptureStdout();
        {
            std::lock_guard lock(outer);
            context.scan_mod_folder(mods_);
        }
        context.load_mods_config();
        ::testing::internal::GetCapturedStdout();
    }
    done = true;
    changer.join();
    // Called after the last change and before the file is looked for, so the check does not depend
    // on the saving delay.
    context.stop_config_save_thread();
    EXPECT_TRUE(fs::exists(dir_.path() / "local.json"));
    stop_mod_config_saves();
    EXPECT_TRUE(fs::exists(dir_.path() / "mods.json"));
}

}  // namespace
