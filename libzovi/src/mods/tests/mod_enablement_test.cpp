/*
 * Checks which mods are active and in what order, through a context filled with fixture mods
 * instead of opened files. A test adds mods, may load a stored mods.json, then enables, disables
 * or moves mods and compares the result. Mods the user enabled are kept apart from those enabled
 * automatically because another mod requires them, and many checks look at the two separately.
 * Other tests cover versions with known issues, callbacks while a game is loaded, filtering by
 * game, and the registration of content and container types.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "libzovi/src/mods/mod_context.h"
#include "libzovi/src/mods/tests/mod_fixtures.h"

namespace {

namespace fs = std::filesystem;
using namespace zovi::mods;
using namespace zovi::mods::testing;
using zovi::Version;
using zovi::zip::testing::TempDir;
using zovi::zip::testing::write_file;

class ModEnablement : public ::testing::Test {
protected:
    // The order of registration matters: vornak2 gets index 0 and other gets index 1, and the
    // tests use these numbers when they assign mods to games or load a game.
    void SetUp() override {
        context_.set_mods_config_path(dir_.path() / "mods.json");
        context_.register_game("vornak2");
        context_.register_game("other");
    }
    // Only writes the file; the context takes it up when a test calls load_mods_config.
    void write_mods_json(const nlohmann::json& doc) { write_file(dir_.path() / "mods.json", doc.dump()); }
    // Collects the mods that are enabled by the user or automatically. It walks the mod order, so
    // a required id that was never opened does not show up here even while it counts as
    // auto-enabled. Returning a set keeps the comparison independent of the order.
    std::set<std::string> active() const {
        std::set<std::string> ids;
        for (const auto& id : context_.get_mod_order_ids()) {
            if (context_.is_mod_enabled(id) || context_.is_mod_auto_enabled(id)) ids.insert(id);
        }
        return ids;
    }
    TempDir dir_;
    ModContext context_{std::chrono::hours(1)};
};

TEST_F(ModEnablement, TheStoredOrderAndEnabledSetAreApplied) {
    for (const char* id : {"new_default", "listed_b", "new_plain", "listed_a", "listed_default"})
        add_mod(context_, {.id = id, .enabled_by_default = std::string(id).find("default") != std::string::npos});
    // "gone" stands in both lists but was never opened, so it must be dropped from each.
    // "listed_default" is in the order but not in the enabled list, so it stays off although its
    // manifest asks to be enabled.
    write_mods_json({{"enabled_mods", {"listed_b", "gone"}},
                     {"mod_order", {"listed_a", "gone", "listed_b", "listed_default"}},
                     {"latest_game_mode", "story"}});
    context_.load_mods_config();
    // Mods the list does not name come first, in opening order; then the stored order.
    EXPECT_EQ(context_.get_mod_order_ids(),
              (std::vector<std::string>{"new_default", "new_plain", "listed_a", "listed_b", "listed_default"}));
    // Here h counts mods in the order they were added. Looking up its position and reading the
    // order at that position must lead back to the same id.
    for (std::size_t h = 0; h < 5; ++h) {
        const auto position = context_.get_mod_order_index(h);
        ASSERT_GE(position, 0);
        EXPECT_EQ(context_.get_mod_order_ids()[static_cast<std::size_t>(position)], context_.get_mod_id(h));
    }
    EXPECT_EQ(context_.get_mod_order_index_by_id("gone"), -1);
    // Listed mods follow the stored set; new ones their manifest's default.
    EXPECT_EQ(active(), (std::set<std::string>{"new_default", "listed_b"}));
    EXPECT_FALSE(context_.is_mod_enabled("gone"));
    EXPECT_EQ(context_.get_latest_game_mode(), "story");
}

TEST_F(ModEnablement, MalformedListsFallBackToManifestDefaults) {
    add_mod(context_, {.id = "a", .enabled_by_default = true});
    add_mod(context_, {.id = "b"});
    context_.set_latest_game_mode("kept");
    // One list holds a number and the other is a plain string. The valid "b" in the first is not
    // salvaged: the whole list is ignored, so "a" is active by its default and "b" is not.
    write_mods_json({{"enabled_mods", {"b", 3}}, {"mod_order", "b"}});
    context_.load_mods_config();
    EXPECT_EQ(active(), std::set<std::string>{"a"});
    EXPECT_EQ(context_.get_mod_order_ids(), (std::vector<std::string>{"a", "b"}));
    // The file has no such key, so the earlier value stays. A key of the wrong type, as in the
    // next file, resets it to an empty string instead.
    EXPECT_EQ(context_.get_latest_game_mode(), "kept");
    write_mods_json({{"latest_game_mode", 5}});
    context_.load_mods_config();
    EXPECT_EQ(context_.get_latest_game_mode(), "");
}

TEST_F(ModEnablement, RequiredDependenciesAreEnabledWithTheirDependents) {
    // Enabling "a" pulls in "b", and through it "c". The id "missing" belongs to no added mod, yet
    // it is still marked as auto-enabled, while the optional "opt" is left alone.
    add_mod(context_, {.id = "a", .requires_ids = {"b", "missing"}, .optional_ids = {"opt"}});
    add_mod(context_, {.id = "b", .requires_ids = {"c"}});
    add_mod(context_, {.id = "c", .requires_ids = {"b"}});  // a cycle
    add_mod(context_, {.id = "d", .requires_ids = {"c"}});
    add_mod(context_, {.id = "opt"});
    context_.load_mods_config();

    context_.enable_mod("a", true, false);
    EXPECT_TRUE(context_.is_mod_enabled("a"));
    for (const char* id : {"b", "c", "missing"}) EXPECT_TRUE(context_.is_mod_auto_enabled(id)) << id;
    EXPECT_FALSE(context_.is_mod_auto_enabled("opt"));
    // A mod the user enabled is not also marked as auto-enabled.
    EXPECT_FALSE(context_.is_mod_auto_enabled("a"));

    // "d" is enabled before "a" is switched off, so "c" and "b" still have a dependent when "a"
    // goes.
    context_.enable_mod("d", true, false);
    context_.enable_mod("a", false, false);
    EXPECT_FALSE(context_.is_mod_enabled("a"));
    // d still needs c, and through it b; nothing needs "missing" any more.
    EXPECT_TRUE(context_.is_mod_auto_enabled("c"));
    EXPECT_TRUE(context_.is_mod_auto_enabled("b"));
    EXPECT_FALSE(context_.is_mod_auto_enabled("missing"));

    // A mod the user disables stays active while an enabled mod requires it.
    context_.enable_mod("c", true, false);
    context_.enable_mod("c", false, false);
    EXPECT_TRUE(context_.is_mod_auto_enabled("c"));
    context_.enable_mod("d", false, false);
    // "b" and "c" require each other, but that cycle must not keep itself alive. With no mod
    // enabled by the user, both are off.
    EXPECT_EQ(active(), std::set<std::string>{});
    // Ids that are not opened change nothing.
    context_.enable_mod("missing", true, false);
    EXPECT_FALSE(context_.is_mod_enabled("missing"));
}

TEST_F(ModEnablement, KnownIssueVersionsAreNeitherEnabledNorPulledIn) {
    add_mod(context_, {.id = "bad", .version = {1, 1, 9, {}}});
    add_mod(context_, {.id = "fixed", .version = {1, 2, 1, {}}});
    add_mod(context_, {.id = "any"});
    add_mod(context_, {.id = "user", .requires_ids = {"bad:1.0.0", "any"}});
    // An issue pairs a number with the last affected version. 1.1.9 and 1.2.0 match a limit of
    // 1.2.0, and 1.2.1 does not; "1.2.0-rc" matches as well. A limit of -1.-1.-1 covers every
    // version, so 99.0.0 matches for "any". Issue number 0 means no issue, so "none" does not
    // match.
    context_.add_known_issue("bad", {2, {1, 2, 0, {}}});
    context_.add_known_issue("fixed", {2, {1, 2, 0, {}}});
    context_.add_known_issue("any", {3, {-1, -1, -1, {}}});
    context_.add_known_issue("none", {0, {-1, -1, -1, {}}});
    struct Case {
        const char* id;
        Version version;
        bool matches;
    };
    const Case cases[] = {
        {"bad", {1, 2, 0, {}}, true},  {"bad", {1, 1, 9, {}}, true}, {"bad", {1, 2, 1, {}}, false},
        {"bad", {1, 2, 0, "-rc"}, true}, {"any", {99, 0, 0, {}}, true}, {"none", {0, 0, 0, {}}, false},
        {"unknown", {1, 0, 0, {}}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(context_.is_mod_known_issue_version(c.id, c.version), c.matches) << c.id;
    EXPECT_EQ(context_.get_mod_known_issue("any"), 3);
    EXPECT_EQ(context_.get_mod_known_issue("unknown"), 0);

    // Enabling "bad" itself has no effect. "user" requires "bad" and "any" and is enabled all the
    // same, but neither of the two is pulled in with it.
    context_.enable_mod("bad", true, false);
    context_.enable_mod("fixed", true, false);
    context_.enable_mod("user", true, false);
    EXPECT_EQ(active(), (std::set<std::string>{"fixed", "user"}));
}

TEST_F(ModEnablement, MovingModsWithinOneGame) {
    add_mod(context_, {.id = "o1", .games = {1}});
    add_mod(context_, {.id = "v1"});
    add_mod(context_, {.id = "o2", .games = {1}});
    add_mod(context_, {.id = "v2"});
    add_mod(context_, {.id = "v3"});
    context_.load_mods_config();
    struct Case {
        const char* game;
        const char* id;
        std::size_t position;
        std::vector<std::string> order;
    };
    // Each case starts from the order the previous one left, so cases cannot be moved or removed
    // alone. A position counts only the named game's mods. In the third case, taking v3 out of o1,
    // v3, v1, o2, v2 leaves v1 and v2 for the game; position 1 is then just before v2, giving o1,
    // v1, o2, v3, v2.
    const Case cases[] = {
        {"vornak2", "v3", 0, {"o1", "v3", "v1", "o2", "v2"}},  // before the game's first, not the list's
        {"vornak2", "v3", 0, {"o1", "v3", "v1", "o2", "v2"}},  // to its own position: unchanged
        {"vornak2", "v3", 1, {"o1", "v1", "o2", "v3", "v2"}},  // one down: past the other game's mod
        {"vornak2", "v1", 2, {"o1", "o2", "v3", "v2", "v1"}},  // down to the game's last place
        {"vornak2", "v2", 0, {"o1", "o2", "v2", "v3", "v1"}},  // up
        {"vornak2", "v3", 3, {"o1", "o2", "v2", "v1", "v3"}},  // past the game's last: the very end
        {"vornak2", "v3", 99, {"o1", "o2", "v2", "v1", "v3"}},
        {"", "v3", 0, {"v3", "o1", "o2", "v2", "v1"}},  // every mod counts without a game
        {"", "v3", 4, {"o1", "o2", "v2", "v1", "v3"}},
        {"unregistered", "o1", 0, {"o2", "v2", "v1", "v3", "o1"}},
        {"vornak2", "nope", 0, {"o2", "v2", "v1", "v3", "o1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " to " + std::to_string(c.position) + " in " + c.game);
        context_.set_mod_index(c.game, c.id, c.position);
        EXPECT_EQ(context_.get_mod_order_ids(), c.order);
        // The lookup by id must be renumbered after each move and agree with the list.
        for (std::size_t i = 0; i < c.order.size(); ++i) EXPECT_EQ(context_.get_mod_order_index_by_id(c.order[i]), static_cast<std::int64_t>(i));
        // The moved mod ends at the requested position among the game's mods, or last past them.
        const auto details = context_.get_mod_details(c.game);
        const auto at = std::find_if(details.begin(), details.end(), [&](const ModDetails& d) { return d.mod_id == c.id; });
        // With an unregistered game or an unknown id the mod is not among the details, and the
        // unchanged order checked above is all there is to verify.
        if (at != details.end()) {
            // Positions past the end are clamped: v3 sent to 99 among three mods ends at index 2.
            EXPECT_EQ(static_cast<std::size_t>(at - details.begin()), std::min(c.position, details.size() - 1));
        }
    }
}

TEST_F(ModEnablement, WhileAGameIsLoadedOnlyToggleableModsOfThatGameSwitchAndCallbacksRun) {
    std::vector<std::string> events;
    // Registered before the mods are added, because they refer to the id returned here. The
    // callbacks append to one list, so the test sees both which of them ran and in what order.
    const ModContentTypeId pack_type = context_.register_mod_content_type(
        {.content_filename = "zaph.json",
         .allow_runtime_toggle = true,
         .on_enabled = [&](ModContext&, ModHandle& m) { events.push_back("on " + m.manifest.mod_id); },
         .on_disabled = [&](ModContext&, ModHandle& m) { events.push_back("off " + m.manifest.mod_id); },
         .on_reordered = [&](ModContext&) { events.push_back("reordered"); }});
    add_mod(context_, {.id = "code", .content_types = {0}});
    add_mod(context_, {.id = "pack", .requires_ids = {"base_pack", "absent_pack"}, .content_types = {pack_type}});
    add_mod(context_, {.id = "base_pack", .content_types = {pack_type}});
    add_mod(context_, {.id = "other_pack", .games = {1}, .content_types = {pack_type}});
    context_.load_mods_config();

    // Without a loaded game the state changes silently. The mod is switched off again so that
    // enabling it later is a real change.
    context_.enable_mod("pack", true, false);
    EXPECT_TRUE(events.empty());  // no game: no callbacks
    context_.enable_mod("pack", false, false);

    context_.set_loaded_game_index(0);
    // With game 0 loaded, "code" is refused because its content type does not allow switching at
    // run time, and "other_pack" because it belongs to the other game.
    context_.enable_mod("code", true, true);
    context_.enable_mod("other_pack", true, true);
    EXPECT_FALSE(context_.is_mod_enabled("code"));
    EXPECT_FALSE(context_.is_mod_enabled("other_pack"));
    context_.enable_mod("pack", true, false);
    // The mod the user switched comes first, then the dependency pulled in with it. "absent_pack"
    // is required too but was never added, so it causes no event.
    EXPECT_EQ(events, (std::vector<std::string>{"on pack", "on base_pack"}));
    context_.enable_mod("pack", true, false);  // already enabled: no callbacks
    EXPECT_EQ(events.size(), 2u);
    events.clear();
    context_.enable_mod("pack", false, false);
    // Switching off reports the same order. "base_pack" goes as well, since nothing else requires
    // it.
    EXPECT_EQ(events, (std::vector<std::string>{"off pack", "off base_pack"}));
    events.clear();
    context_.set_mod_index("vornak2", "base_pack", 0);
    // A move runs the reorder callback once and no enable or disable callbacks.
    EXPECT_EQ(events, std::vector<std::string>{"reordered"});
}

TEST_F(ModEnablement, CountsAndDetailsFollowTheGameFilter) {
    add_mod(context_, {.id = "gm1", .enabled_by_default = true, .custom_gamemode = true});
    add_mod(context_, {.id = "gm2", .custom_gamemode = true});
    add_mod(context_, {.id = "gm3", .custom_gamemode = true, .games = {1}});
    add_mod(context_, {.id = "plain", .enabled_by_default = true});
    add_mod(context_, {.id = "needs", .requires_ids = {"gm2"}});
    context_.load_mods_config();
    // The flag decides whether disabled mods count. In vornak2, gm1 is enabled and gm2 is not,
    // which gives 1 or 2. An empty game name takes in gm3 of the other game, and an unregistered
    // name matches nothing.
    EXPECT_EQ(context_.num_game_mode_mods("vornak2", false), 1u);
    EXPECT_EQ(context_.num_game_mode_mods("vornak2", true), 2u);
    EXPECT_EQ(context_.num_game_mode_mods("", true), 3u);
    EXPECT_EQ(context_.num_game_mode_mods("unregistered", true), 0u);
    context_.enable_mod("needs", true, false);
    EXPECT_EQ(context_.num_game_mode_mods("vornak2", false), 2u);  // auto-enabled counts

    const auto details = context_.get_mod_details("other");
    ASSERT_EQ(details.size(), 1u);
    EXPECT_EQ(details[0].mod_id, "gm3");
    EXPECT_EQ(context_.get_mod_details("").size(), 5u);
    const auto needs = context_.get_details_for_mod("needs");
    ASSERT_TRUE(needs);
    EXPECT_EQ(needs->display_name, "Mod needs");
    ASSERT_EQ(needs->dependencies.size(), 1u);
    EXPECT_EQ(needs->dependencies[0].mod_id, "gm2");
    // An unknown id or path gives an empty result rather than an error.
    EXPECT_FALSE(context_.get_details_for_mod("absent"));
    EXPECT_EQ(context_.get_mod_file_path("absent"), fs::path());
    EXPECT_EQ(context_.get_mod_id_from_path("/nowhere"), "");
    // Without loaded mods a declared dependency is not loaded; an undeclared one is not declared.
    EXPECT_EQ(context_.is_dependency_met(4, "gm2"), DependencyStatus::NotLoaded);
    // The 4 is the index of "needs", the fifth mod added; it declares gm2 as a dependency but not
    // gm1.
    EXPECT_EQ(context_.is_dependency_met(4, "gm1"), DependencyStatus::NotDeclared);
}

TEST_F(ModEnablement, ContainerTypeRegistration) {
    // This extension is refused even on a fresh context. The next one is refused because it
    // contains a dot.
    EXPECT_FALSE(context_.register_mod_container_type("zvk", {}, true));
    EXPECT_FALSE(context_.register_mod_container_type("tar.gz", {}, true));
    EXPECT_FALSE(context_.register_mod_container_type("pak", {2}, true));  // only types 0 and 1 exist
    EXPECT_TRUE(context_.register_mod_container_type("pak", {0, 1}, false));
    // The empty extension is accepted once; a second registration of it is a duplicate.
    EXPECT_TRUE(context_.register_mod_container_type("", {}, true));
    EXPECT_FALSE(context_.register_mod_container_type("", {}, true));
    // Ids 0 and 1 are already taken, so the first type registered here gets 2.
    EXPECT_EQ(context_.register_mod_content_type({.content_filename = "x"}), 2u);
}

}  // namespace
