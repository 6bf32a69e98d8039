/*
 * Checks the program's identity settings and the folders derived from them. Identity, working
 * directory and environment are process-wide, so the fixture sets up known values and a temporary
 * working directory, and the folder test puts the environment back itself. The app folder is
 * resolved in order: a portable marker in the working directory, then one beside the executable,
 * then the data folder joined with the program id.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/paths.h"
#include "zoviui/src/core/program_config.h"

namespace zoviui {
namespace {

namespace fs = std::filesystem;

class ProgramConfig : public ::testing::Test {
protected:
    void SetUp() override {
        saved_cwd_ = fs::current_path();
        // The process id keeps test processes running side by side out of each other's folders.
        // Leftovers of an earlier run under the same id are removed first.
        root_ = fs::path(testing::TempDir()) / ("zovi_program_config_" + std::to_string(getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "cwd");
        fs::current_path(root_ / "cwd");
        programconfig::set_program_id("vornak2-ondrith");
        programconfig::set_program_name("Vornak 2: Ondrith");
    }
    void TearDown() override {
        // Leave the temporary folder before deleting it, so the process isn't left in a working
        // directory that no longer exists.
        fs::current_path(saved_cwd_);
        fs::remove_all(root_);
    }
    fs::path saved_cwd_, root_;
};

TEST_F(ProgramConfig, UnsetIdentityThrowsItsText) {
    programconfig::set_program_id("");
    programconfig::set_program_name("");
    // Pairs each getter with the full message it must throw, so a change of wording fails here as
    // well.
    struct Case {
        const std::string& (*get)();
        const char* text;
    } cases[] = {
        {programconfig::get_program_id,
         "Program ID has not been set. Run zoviui::programconfig::set_program_id(...) first."},
        {programconfig::get_program_name,
         "Program name has not been set. Run zoviui::programconfig::set_program_name(...) first."},
    };
    for (const Case& c : cases) {
        try {
            c.get();
            ADD_FAILURE() << "no throw for " << c.text;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.text);
        }
    }
    programconfig::set_program_id("vornak2-ondrith");
    EXPECT_EQ(programconfig::get_program_id(), "vornak2-ondrith");
}

TEST_F(ProgramConfig, PortableRulesAndTheDataFolderFallback) {
    const fs::path cwd = fs::current_path();
    const fs::path program = get_program_folder();
    ASSERT_EQ(program, platform::executable_path().parent_path());
    const bool program_portable = fs::exists(program / "portable.txt");
    // Checked up front because a marker beside the executable would override the data folder and
    // make the fallback checks fail for an unrelated reason.
    ASSERT_FALSE(program_portable) << "leftover portable.txt beside the test program";

    // Nothing: the local data folder joined with the id.
    const fs::path fallback = get_app_folder_path();
    EXPECT_EQ(fallback.filename(), "vornak2-ondrith");
    EXPECT_EQ(fallback.parent_path(), platform::local_data_dir());

    // XDG: the data home names the folder.
    const char* saved = std::getenv("XDG_DATA_HOME");
    // Copied at once, since the pointer from getenv may stop being valid after setenv changes the
    // variable.
    const std::string saved_value = saved ? saved : "";
    setenv("XDG_DATA_HOME", (root_ / "xdg").c_str(), 1);
    EXPECT_EQ(get_app_folder_path(), root_ / "xdg" / "vornak2-ondrith");

    // Beside the executable.
    { std::ofstream(program / "portable.txt") << ""; }
    EXPECT_EQ(get_app_folder_path(), program);
    // The working directory wins, as a file or a folder.
    { std::ofstream(cwd / "portable.txt") << ""; }
    EXPECT_EQ(get_app_folder_path(), cwd);
    // The file has to go before a folder of the same name can be created.
    fs::remove(cwd / "portable.txt");
    fs::create_directory(cwd / "portable.txt");
    EXPECT_EQ(get_app_folder_path(), cwd);
    fs::remove(cwd / "portable.txt");
    fs::remove(program / "portable.txt");
    // With both markers gone the data folder applies again, so the result is worked out on each
    // call and not cached.
    EXPECT_EQ(get_app_folder_path(), root_ / "xdg" / "vornak2-ondrith");

    // A variable that was not set before is unset again, not left behind as an empty one.
    if (saved)
        setenv("XDG_DATA_HOME", saved_value.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
}

// Paths are only compared, never opened, so the assets named here don't have to exist.
TEST_F(ProgramConfig, AssetPathsHangOffTheProgramFolder) {
    EXPECT_EQ(get_asset_path(""), get_program_folder() / "assets");
    EXPECT_EQ(get_asset_path("zovi.rcss"), get_program_folder() / "assets" / "zovi.rcss");
    EXPECT_EQ(get_asset_path("promptfont/promptfont.ttf"), get_program_folder() / "assets" / "promptfont/promptfont.ttf");
}

}  // namespace
}  // namespace zoviui
