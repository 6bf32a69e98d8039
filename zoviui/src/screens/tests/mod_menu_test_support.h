// The mod menu's test fixture: a UI context drawn in memory, a mods folder of real packages made
// by the zip tool (thumbnails by ImageMagick) scanned by the mod loader, and helpers that read the
// menu's elements.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "libzovi/src/mods/mod_context.h"
#include "libzovi/src/mods/mods.h"
#include "libzovi/src/runtime/runtime_state.h"
#include "zoviui/src/core/tests/widget_test_support.h"
#include "zoviui/src/screens/launcher_menu.h"
#include "zoviui/src/screens/mod_menu.h"

namespace zoviui::test {
namespace fs = std::filesystem;

// Returns the bytes unchanged. A file that cannot be opened gives an empty string, so a comparison
// with the expected text fails instead of throwing.
inline std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Meant for brace initialisation in field order; fields left out at the end mean no thumbnail and
// no patch.
struct ModSpec {
    // The id also names the source folder and the package, and both texts are pasted unescaped
    // into the manifest, so neither may contain a double quote.
    std::string id, name;
    std::string extra;  // more manifest members, each with a leading comma
    const char* thumbnail_colour = nullptr;
    bool patch = false;  // a "patch.bps" marks the mod as not runtime-toggleable
};

// Tests call add_mod for each package, then build() to scan and create the menu. The loader, the
// game status and the menu links are global, so SetUp puts them in a known state and TearDown
// undoes it before the base fixture goes.
class ModMenuTest : public WidgetTest {
protected:
    void SetUp() override {
        WidgetTest::SetUp();
        // One folder per test and process: the test programs may run side by side.
        root_dir_ = fs::path(testing::TempDir()) /
                    ("mod_menu_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
                     std::to_string(::getpid()));
        fs::remove_all(root_dir_);
        mods_ = root_dir_ / "mods";
        fs::create_directories(mods_);
        fs::create_directories(root_dir_ / "mod_config");
        // The callback captures the fixture, so TearDown must clear it before this object is
        // destroyed.
        zovi::config::set_data_folder_source([this] { return root_dir_; });
        // Must match the game_id that add_mod writes into the manifests.
        zovi::mods::get_mod_context().register_game("vornak2");
        zovi::mods::set_mods_folder_path(mods_);
        zovi::mods::set_mods_config_path(root_dir_ / "mods.json");
        zovi::mods::set_mod_config_directory(root_dir_ / "mod_config");
        update_game_mod_id("vornak2");
        zovi::game_status() = zovi::kGameWaiting;
        set_mod_menu_links({});
    }
    void TearDown() override {
        // A test may leave the config modal open. It is closed with its own context open in place
        // of the fixture's, which is reopened afterwards for the rest of the teardown.
        if (Modal* m = get_mod_config_modal(); m != nullptr && m->is_open()) {
            context_.close();
            ContextId c = m->get_context();
            c.open();
            m->close();
            c.close();
            context_.open();
        }
        zovi::game_status() = zovi::kGameWaiting;
        set_mod_menu_links({});
        zovi::mods::clear_mod_list();
        reset_mod_menu();
        update_game_mod_id("");
        zovi::config::set_data_folder_source(nullptr);
        WidgetTest::TearDown();
        std::error_code ec;
        // The error code overload keeps a failed removal from throwing out of TearDown.
        fs::remove_all(root_dir_, ec);
    }

    // A failed ASSERT in here ends only this helper; the calling test goes on with the package
    // missing.
    void add_mod(const ModSpec& spec) {
        const fs::path dir = root_dir_ / ("src_" + spec.id);
        fs::create_directories(dir);
        // The default authors are added only if the extra text has none, which avoids a duplicate
        // key. The stream closes with the statement, so zip reads a finished file.
        std::ofstream(dir / "mod.json") << "{\"game_id\": \"vornak2\", \"id\": \"" << spec.id << "\", \"display_name\": \""
                                        << spec.name << "\", \"short_description\": \"About " << spec.name
                                        << "\", \"version\": \"1.2.3\", \"minimum_zovi_version\": \"0.1.0\", "
                                        << "\"enabled_by_default\": false" << (spec.extra.find("\"authors\"") == std::string::npos ? ", \"authors\": [\"Tester\"]" : "")
                                        << spec.extra << "}";
        std::string files = "mod.json";
        if (spec.thumbnail_colour != nullptr) {
            ASSERT_EQ(std::system(("convert -size 32x32 xc:" + std::string(spec.thumbnail_colour) + " '" + (dir / "thumb.png").string() + "'").c_str()), 0);
            files += " thumb.png";
        }
        if (spec.patch) {
            std::ofstream(dir / "patch.bps") << "BPS1";
            files += " patch.bps";
        }
        // Changing into the source folder first puts the files at the root of the archive, without
        // folder names in front.
        ASSERT_EQ(std::system(("cd '" + dir.string() + "' && zip -q -X '" + (mods_ / (spec.id + ".zvk")).string() + "' " + files).c_str()), 0);
    }
    // The scan comes first because the menu is filled from the loader's list; the frame then lays
    // the elements out so their offsets can be read.
    ModMenu* build() {
        zovi::mods::scan_mods();
        ModMenu* menu = context_.create_element<ModMenu>(root_);
        frame();
        return menu;
    }
    // Runs a frame first so that queued changes are visible. The result is markup, so special
    // characters appear as entities.
    std::string text(Element* e) {
        frame();
        return e->base->GetInnerRML();
    }
    // Reads the value set on the element itself, not one from a style sheet; "unset" means the
    // code has not set any.
    static std::string display(Element* e) {
        const uie::Property* p = e->base->GetLocalProperty(uie::PropertyId::Display);
        if (p == nullptr) return "unset";
        switch (static_cast<Display>(p->GetKeyword())) {
            case Display::None: return "none";
            case Display::Block: return "block";
            case Display::Flex: return "flex";
            default: return p->ToString();
        }
    }
    // -1 lies outside the valid range and so marks an opacity that was not set on the element.
    static float opacity(Element* e) {
        const uie::Property* p = e->base->GetLocalProperty(uie::PropertyId::Opacity);
        return p == nullptr ? -1.0f : p->GetFloat();
    }
    // An unknown id fails the test but still returns 0, so the caller carries on with the first
    // position.
    static std::uint32_t index_of(ModMenu* menu, const std::string& id) {
        const auto& d = menu->get_mod_details();
        for (std::uint32_t i = 0; i < d.size(); ++i)
            if (d[i].mod_id == id) return i;
        ADD_FAILURE() << "no mod " << id;
        return 0;
    }
    std::vector<std::string> order(ModMenu* menu) {
        std::vector<std::string> ids;
        for (const auto& d : menu->get_mod_details()) ids.push_back(d.mod_id);
        return ids;
    }

    fs::path root_dir_, mods_;
};

}  // namespace zoviui::test
