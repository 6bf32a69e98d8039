/*
 * Checks how the list of enabled mods, their order and the latest game mode are written to
 * mods.json and read back. The first tests call the read and write functions directly and cover
 * the exact text, the ".temp" and ".bak" files beside it, damaged content and names held by a pipe
 * or folder. The others change a ModContext, which queues saves, and look at the file that
 * results. Their delays are picked so that a write comes either from the timer or from stopping
 * the save thread.
 */
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "libzovi/src/mods/mod_context.h"
#include "libzovi/src/mods/tests/mod_fixtures.h"

namespace {

namespace fs = std::filesystem;
using namespace zovi::mods;
using namespace zovi::mods::testing;
using zovi::zip::testing::read_file;
using zovi::zip::testing::TempDir;
using zovi::zip::testing::write_file;

std::string file_text(const fs::path& path) {
    const auto bytes = read_file(path);
    return {bytes.begin(), bytes.end()};
}

TEST(ModsConfigFile, WritesTheExactTextThroughTheSafeWriterAndReadsItBack) {
    TempDir dir;
    const fs::path path = dir.path() / "mods.json";
    // The enabled ids come back sorted because they are kept in a set; the order list is written
    // just as given.
    ASSERT_TRUE(write_mods_config_file(path, "story", {"b_mod", "a_mod"}, {"c_mod", "a_mod", "b_mod"}));
    const std::string expected =
        "{\n"
        "    \"enabled_mods\": [\n"
        "        \"a_mod\",\n"
        "        \"b_mod\"\n"
        "    ],\n"
        "    \"latest_game_mode\": \"story\",\n"
        "    \"mod_order\": [\n"
        "        \"c_mod\",\n"
        "        \"a_mod\",\n"
        "        \"b_mod\"\n"
        "    ]\n"
        "}";
    EXPECT_EQ(file_text(path), expected);
    EXPECT_FALSE(fs::exists(dir.path() / "mods.json.temp"));
    // Nothing was replaced by the first write, so there is no backup yet.
    EXPECT_FALSE(fs::exists(dir.path() / "mods.json.bak"));

    // Replacing the file moves the earlier text to the backup, which the damaged-file steps below
    // rely on.
    ASSERT_TRUE(write_mods_config_file(path, "", {}, {}));
    EXPECT_EQ(file_text(dir.path() / "mods.json.bak"), expected);
    EXPECT_EQ(file_text(path), "{\n    \"enabled_mods\": [],\n    \"latest_game_mode\": \"\",\n    \"mod_order\": []\n}");

    // A damaged file falls back to the copy kept beside it.
    write_file(path, std::string("{ not json"));
    std::string mode = "before";
    std::set<std::string> enabled;
    std::vector<std::string> order;
    ASSERT_TRUE(read_mods_config_file(path, mode, enabled, order));
    EXPECT_EQ(mode, "story");
    EXPECT_EQ(enabled, (std::set<std::string>{"a_mod", "b_mod"}));
    EXPECT_EQ(order, (std::vector<std::string>{"c_mod", "a_mod", "b_mod"}));

    // A number past the range of a double makes the file unreadable too: the copy is used.
    write_file(path, std::string(R"({"enabled_mods": [], "latest_game_mode": 1e400})"));
    // Values are reset before each read so that leftovers from the previous one cannot pass for a
    // result.
    mode = "before";
    enabled.clear();
    order.clear();
    ASSERT_TRUE(read_mods_config_file(path, mode, enabled, order));
    EXPECT_EQ(mode, "story");

    // Neither readable: nothing is touched.
    write_file(dir.path() / "mods.json.bak", std::string(""));
    // The backup is now empty and so unreadable too. The arguments get known values to show that a
    // failed read changes neither.
    mode = "untouched";
    enabled = {"x"};
    EXPECT_FALSE(read_mods_config_file(path, mode, enabled, order));
    EXPECT_EQ(mode, "untouched");
    EXPECT_EQ(enabled, std::set<std::string>{"x"});

    // An id that is not UTF-8 cannot be written; nothing is left behind.
    EXPECT_FALSE(write_mods_config_file(dir.path() / "bad.json", "", {"\xff"}, {}));
    EXPECT_FALSE(fs::exists(dir.path() / "bad.json.temp"));
    EXPECT_FALSE(fs::exists(dir.path() / "bad.json"));

    // A folder where the file should go: the write fails and says so.
    fs::create_directories(dir.path() / "blocked.json.temp");
    EXPECT_FALSE(write_mods_config_file(dir.path() / "blocked.json", "", {}, {}));
}

#if !defined(_WIN32)
TEST(ModsConfigFile, APipeOrFolderInPlaceOfTheListIsNamedAndNeverOpened) {
    TempDir dir;
    const fs::path path = dir.path() / "mods.json";
    for (const char* what : {"pipe", "folder"}) {
        SCOPED_TRACE(what);
        fs::remove_all(path);
        if (std::string(what) == "pipe") {
            ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
        } else {
            // The inner folder keeps this one from being empty, so a plain remove could not clear
            // it out of the way.
            fs::create_directories(path / "inside");
        }
        // Written anew for each case, so the read has a good backup and the check after the
        // refused write can tell that it was not replaced.
        write_file(dir.path() / "mods.json.bak", std::string(R"({"enabled_mods": ["a_mod"], "mod_order": ["a_mod"]})"));
        std::string mode;
        std::set<std::string> enabled;
        std::vector<std::string> order;
        ::testing::internal::CaptureStderr();
        // A pipe opened for reading would wait here for a writer that never comes.
        EXPECT_TRUE(read_mods_config_file(path, mode, enabled, order));
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(enabled, std::set<std::string>{"a_mod"});
        // Searching backwards from position 0 can only match at the start, so this tests for a
        // prefix.
        EXPECT_EQ(err.rfind("[mods] " + path.string() + " could not be read (", 0), 0u) << err;
        EXPECT_NE(err.find("): its backup is used\n"), std::string::npos) << err;
        // Neither is written over: the list cannot be saved while something else holds its name.
        EXPECT_FALSE(write_mods_config_file(path, "", {}, {}));
        EXPECT_EQ(file_text(dir.path() / "mods.json.bak"), R"({"enabled_mods": ["a_mod"], "mod_order": ["a_mod"]})");
        // Just the blocked mods.json and its backup: the refused write leaves no temporary file.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
    }
}
#endif

class ModsConfigSaving : public ::testing::Test {
protected:
    fs::path path() const { return dir_.path() / "mods.json"; }
    // The path and the game are set before the mods are added, and the list is loaded last so that
    // it applies to all five. No file exists yet, so nothing is read from disk.
    void open_mods(ModContext& context) {
        context.set_mods_config_path(path());
        context.register_game("vornak2");
        for (const char* id : {"m1", "m2", "m3", "m4", "m5"}) add_mod(context, {.id = id});
        context.load_mods_config();
    }
    TempDir dir_;
};

TEST_F(ModsConfigSaving, ABurstOfChangesEndsInOneWriteAFullDelayAfterTheLast) {
    const auto delay = std::chrono::milliseconds(300);
    ModContext context(delay);
    open_mods(context);
    for (const char* id : {"m1", "m2", "m3", "m4", "m5"}) context.enable_mod(id, true, true);
    context.set_mod_index("vornak2", "m5", 0);
    context.set_latest_game_mode("arena");
    const auto last_change = std::chrono::steady_clock::now();
    ASSERT_TRUE(eventually([&] { return fs::exists(path()); }));
    // The clock is read after the last change has returned, so the measured time can fall a little
    // short of the delay. The allowance accepts 280 ms for a delay of 300.
    EXPECT_GE(std::chrono::steady_clock::now() - last_change, delay - std::chrono::milliseconds(20));
    std::this_thread::sleep_for(3 * delay);
    // A second write would have turned the first file into a backup, so a missing backup after
    // three more delays proves there was one write.
    EXPECT_FALSE(fs::exists(dir_.path() / "mods.json.bak")) << "written more than once";
    std::string mode;
    std::set<std::string> enabled;
    std::vector<std::string> order;
    ASSERT_TRUE(read_mods_config_file(path(), mode, enabled, order));
    EXPECT_EQ(mode, "arena");
    EXPECT_EQ(enabled, (std::set<std::string>{"m1", "m2", "m3", "m4", "m5"}));
    // Moving m5 to index 0 pushes the others back by one and keeps their order.
    EXPECT_EQ(order, (std::vector<std::string>{"m5", "m1", "m2", "m3", "m4"}));
}

TEST_F(ModsConfigSaving, PendingChangesAreWrittenAtShutdownAndAfterItNothingIs) {
    ModContext context(std::chrono::hours(1));
    // With an hour's delay the timer cannot fire, so the file can only come from the explicit
    // stop.
    open_mods(context);
    context.enable_mod("m2", true, true);
    context.enable_mod("m3", true, false);  // not asked to be saved, but part of the state written
    EXPECT_FALSE(fs::exists(path()));
    context.stop_config_save_thread();
    std::string mode;
    std::set<std::string> enabled;
    std::vector<std::string> order;
    ASSERT_TRUE(read_mods_config_file(path(), mode, enabled, order));
    EXPECT_EQ(enabled, (std::set<std::string>{"m2", "m3"}));
    // The change is accepted but the thread has stopped, and stopping again must not write it: m4
    // is absent from the file read next.
    context.enable_mod("m4", true, true);
    context.stop_config_save_thread();
    enabled.clear();
    ASSERT_TRUE(read_mods_config_file(path(), mode, enabled, order));
    EXPECT_EQ(enabled, (std::set<std::string>{"m2", "m3"}));
}

TEST_F(ModsConfigSaving, RefusedChangesAndChangesNotToBeSavedQueueNothing) {
    {
        // The delay is 1 ms and stopping writes whatever is pending, so a save queued by mistake
        // would show up as a file.
        ModContext context(std::chrono::milliseconds(1));
        open_mods(context);
        // The last argument asks for a save. Here it is false, and the next call asks for one but
        // names an unknown mod, so neither queues anything.
        context.enable_mod("m1", true, false);
        context.enable_mod("absent", true, true);
        context.stop_config_save_thread();
        EXPECT_FALSE(fs::exists(path()));
    }
    // While a game runs, a mod limited to the launcher is refused and nothing is queued.
    ModContext context(std::chrono::milliseconds(1));
    context.set_mods_config_path(path());
    context.register_game("vornak2");
    add_mod(context, {.id = "code", .content_types = {0}});
    add_mod(context, {.id = "free"});
    context.load_mods_config();
    // Set after the list is loaded, since the refusal being tested depends on a game already
    // running when enable_mod is called.
    context.set_loaded_game_index(0);
    context.enable_mod("code", true, true);
    context.stop_config_save_thread();
    EXPECT_FALSE(fs::exists(path()));
    EXPECT_FALSE(context.is_mod_enabled("code"));
}

}  // namespace
