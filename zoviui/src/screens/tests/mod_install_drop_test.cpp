/*
 * Takes dropped files through the whole user path: drop_files stages them, the prompt shows either
 * an error or the overwrite question, and a click on its confirm button commits. The fixture
 * points the loader at a temporary mods folder and installs the screen links that connect the
 * prompt to the installer. A test that overwrites a package scans the folder first, so that the
 * prompt can name the installed version.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "libzovi/src/mods/mod_context.h"
#include "libzovi/src/mods/mods.h"
#include "zoviui/src/core/tests/widget_test_support.h"
#include "zoviui/src/core/ui_events.h"
#include "zoviui/src/core/ui_links.h"
#include "zoviui/src/core/ui_prompt.h"
#include "zoviui/src/screens/mod_installation.h"

namespace zoviui {
namespace {
namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A package made by the zip tool with a manifest of this version.
fs::path make_package(const fs::path& dir, const std::string& version) {
    fs::create_directories(dir);
    std::ofstream(dir / "mod.json") << "{\"game_id\":\"vornak2\",\"id\":\"a\",\"display_name\":\"Mod a\",\"version\":\"" +
                                           version + "\",\"authors\":[\"T\"],\"minimum_zovi_version\":\"0.1.0\"}";
    const fs::path out = dir / "A.zvk";
    // Zipped from inside the folder, so the entry is plain "mod.json" without a path.
    std::system(("cd '" + dir.string() + "' && zip -q -X A.zvk mod.json").c_str());
    return out;
}

class ModInstallDrop : public test::WidgetTest {
protected:
    void SetUp() override {
        WidgetTest::SetUp();
        context_.close();
        // The process id keeps test processes that run at the same time out of each other's
        // folders.
        root_dir_ = fs::path(testing::TempDir()) / (std::string("mod_install_drop") + "_" + std::to_string(::getpid()));
        fs::remove_all(root_dir_);
        mods_ = root_dir_ / "mods";
        fs::create_directories(mods_);
        zovi::mods::get_mod_context().register_game("vornak2");
        zovi::mods::set_mods_folder_path(mods_);
        ScreenLinks links;
        fill_mod_installation_links(links);
        set_screen_links(links);
    }
    void TearDown() override {
        close_prompt();
        set_screen_links({});
        context_.open();
        WidgetTest::TearDown();
    }
    std::string prompt_text() {
        // Callers have just dropped files or clicked confirm, so the hook runs here before the
        // prompt is read.
        draw_hook(nullptr, nullptr);
        ContextId pc = get_prompt_context();
        pc.open();
        // The inner RML is markup, hence "-&gt;" for "->" in the expected texts.
        std::string t = get_prompt_title()->base->GetInnerRML() + "/" + get_prompt_text()->base->GetInnerRML();
        pc.close();
        return t;
    }
    fs::path root_dir_, mods_;
};

TEST_F(ModInstallDrop, BrokenFileThenOverwriteOfAnOlderVersion) {
    std::ofstream(root_dir_ / "broken.zvk") << "junk";
    drop_files({root_dir_ / "broken.zvk"});
    EXPECT_EQ(prompt_text(), "Error Installing Mods/broken.zvk is not a valid zip or mod.");
    close_prompt();
    EXPECT_TRUE(fs::is_empty(mods_));

    fs::copy_file(make_package(root_dir_ / "v1", "1.0.0"), mods_ / "A.zvk");
    zovi::mods::scan_mods();
    const fs::path v2 = make_package(root_dir_ / "v2", "1.1.0");
    drop_files({v2});
    EXPECT_EQ(prompt_text(), "Overwrite Mods?/Mod a (1.0.0 -&gt; 1.1.0)");
    get_prompt_confirm_button()->base->Click();
    draw_hook(nullptr, nullptr);
    EXPECT_EQ(read_all(mods_ / "A.zvk"), read_all(v2));
    // A single entry means that no ".new" or ".old" file outlived the commit.
    EXPECT_EQ(std::distance(fs::directory_iterator(mods_), fs::directory_iterator()), 1);
}

TEST_F(ModInstallDrop, FailedCommitIsShown) {
    fs::copy_file(make_package(root_dir_ / "v1", "1.0.0"), mods_ / "A.zvk");
    // A folder with something in it cannot be replaced by a renamed file, so the commit fails when
    // it makes its safety copy.
    fs::create_directories(mods_ / "A.zvk.old" / "blocker");
    zovi::mods::scan_mods();
    drop_files({make_package(root_dir_ / "v2", "1.1.0")});
    EXPECT_EQ(prompt_text(), "Overwrite Mods?/Mod a (1.0.0 -&gt; 1.1.0)");
    get_prompt_confirm_button()->base->Click();
    EXPECT_EQ(prompt_text(), "Error Installing Mods/Unable to rename A.zvk.");
    EXPECT_EQ(read_all(mods_ / "A.zvk"), read_all(root_dir_ / "v1" / "A.zvk"));
    EXPECT_FALSE(fs::exists(mods_ / "A.zvk.new"));
}

}  // namespace
}  // namespace zoviui
