/*
 * Exercises Config, its value and enum helpers and its dependency table. Many cases build a
 * Recorded, whose config holds mode, amount, text and flag at indices 0 to 3 and whose callbacks
 * append each reported change to calls. The test then edits an option and compares the committed
 * value, the temporary value, the dirty state, calls and pending_updates. Calls and updates pile
 * up over the life of the object, so a test that looks at one step alone clears them just before
 * it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "config/config.h"

using namespace zovi::config;

namespace {

struct CallbackRecord {
    std::string id;
    ConfigValueVariant new_value;
    ConfigValueVariant previous;
    OptionChangeContext context;
};

// A Config with one option of each kind and a recorder on every option's change callback.
struct Recorded {
    Config config;
    std::vector<CallbackRecord> calls;

    // The callbacks capture this, so a Recorded must stay where it was built: a copy or move would
    // leave them appending to the old object's calls.
    explicit Recorded(bool confirmation) : config("Test", "test", confirmation) {
        config.add_enum_option("mode", "Mode", "", {{0, "Zero", "Zero"}, {1, "One", "One"}, {2, "Two", "Two"}}, 0);
        config.add_number_option("amount", "Amount", "", 0, 10, 1, 2, false, 1.5);
        config.add_option({"text", "Text", "", false, ConfigOptionType::String, StringOptionData{"hello"}});
        config.add_bool_option("flag", "Flag", "", true);
        for (const char* id : {"mode", "amount", "text", "flag"}) {
            std::string name = id;
            config.set_option_change_callback(name, [this, name](const ConfigValueVariant& n,
                                                                 const ConfigValueVariant& p,
                                                                 OptionChangeContext c) {
                calls.push_back({name, n, p, c});
            });
        }
    }
};

// Searches by option index because pending_updates is ordered by first notification. An option
// with no entry gives an empty list.
std::vector<ConfigOptionUpdateType> updates_of(const Config& config, uint64_t index) {
    for (const ConfigOptionUpdate& entry : config.pending_updates) {
        if (entry.index == index) {
            return entry.updates;
        }
    }
    return {};
}

}  // namespace

// The alternative has to match before the value counts: uint32_t 1 differs from both true and 1.0.
// Doubles compare by IEEE rules, so 0.0 equals -0.0 and NaN does not equal itself.
TEST(ConfigValues, EqualityFollowsAlternativeAndValue) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        ConfigValueVariant a, b;
        bool equal;
    } cases[] = {
        {std::monostate{}, std::monostate{}, true},
        {uint32_t{2}, uint32_t{2}, true},
        {uint32_t{2}, uint32_t{3}, false},
        {uint32_t{1}, true, false},
        {uint32_t{1}, 1.0, false},
        {1.0, 1.0, true},
        {0.0, -0.0, true},
        {nan, nan, false},
        {std::string("a"), std::string("a"), true},
        {std::string("a"), std::string("A"), false},
        {false, false, true},
        {std::monostate{}, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(values_equal(c.a, c.b), c.equal) << "alternatives " << c.a.index() << ", " << c.b.index();
    }
}

// The fraction is cut toward zero, so -37.9 gives -37 and not -38. A plain cast would be undefined
// for 1e12, infinity and NaN; here the first two stop at the int32_t limits and NaN gives 0.
TEST(ConfigValues, SaturatingConversion) {
    struct Case {
        double in;
        int32_t out;
    } cases[] = {
        {37.9, 37},
        {-37.9, -37},
        {0.0, 0},
        {1e12, std::numeric_limits<int32_t>::max()},
        {-1e12, std::numeric_limits<int32_t>::min()},
        {std::numeric_limits<double>::infinity(), std::numeric_limits<int32_t>::max()},
        {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(saturate_to_i32(c.in), c.out) << c.in;
    }
}

TEST(ConfigEnums, LookupIgnoresAsciiCaseOnly) {
    // The keys of 2 and 7 differ only in case, so a lookup by name cannot tell them apart and the
    // first in the list wins. Value 7 is still reachable through the lookup by value.
    EnumOptions options = {{0, "None", "None"}, {2, "MSAA4X", "4X"}, {7, "msaa4x", "dup"}};
    EXPECT_EQ(find_enum_value_by_name(options, "msaa4x")->value, 2u);
    EXPECT_EQ(find_enum_value_by_name(options, "NONE")->value, 0u);
    EXPECT_EQ(find_enum_value_by_name(options, "Non"), options.end());
    EXPECT_EQ(find_enum_option_by_value(options, 7)->key, "msaa4x");
    EXPECT_EQ(find_enum_option_by_value(options, 1), options.end());
    EXPECT_TRUE(equals_ignore_case("AbZ", "aBz"));
    // Both pairs differ by 0x20 in one byte, just as A and a do (0x84 and 0xA4, 0x5B and 0x7B), so
    // a fold that merely flips that bit would call them equal.
    EXPECT_FALSE(equals_ignore_case("\xC3\x84", "\xC3\xA4"));  // only A-Z fold
    EXPECT_FALSE(equals_ignore_case("[", "{"));
}

// Runs in both modes because adding an option has to fill the committed and the temporary value
// alike, or a new config would start dirty.
TEST(ConfigSchemaBuilding, DefaultsAreTheValuesAfterAdding) {
    for (bool confirmation : {false, true}) {
        Recorded r(confirmation);
        EXPECT_EQ(std::get<uint32_t>(r.config.get_option_value("mode")), 0u);
        EXPECT_EQ(std::get<double>(r.config.get_option_value("amount")), 1.5);
        EXPECT_EQ(std::get<std::string>(r.config.get_option_value("text")), "hello");
        EXPECT_TRUE(std::get<bool>(r.config.get_option_value("flag")));
        EXPECT_EQ(std::get<double>(r.config.get_temp_option_value("amount")), 1.5);
        EXPECT_EQ(r.config.get_option_value("missing").index(), 0u);
        EXPECT_FALSE(r.config.is_dirty());
        EXPECT_TRUE(r.calls.empty());
    }
}

// The kind says Number but the data is for a Bool. The throw has to come before anything is
// stored, so the id stays unknown and the schema empty.
TEST(ConfigSchemaBuilding, MismatchedKindDataIsRejectedWithoutChange) {
    Config config("T", "t", false);
    EXPECT_THROW(config.add_option({"x", "", "", false, ConfigOptionType::Number, BoolOptionData{true}}),
                 std::bad_variant_access);
    EXPECT_FALSE(config.has_option("x"));
    EXPECT_TRUE(config.get_config_schema().options.empty());
}

TEST(ConfigSchemaBuilding, LookupErrorsCarryTheirTexts) {
    Recorded r(false);
    try {
        r.config.get_option("nope");
        FAIL();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Option ID not found: nope");
    }
    try {
        r.config.get_option_by_index(4);
        FAIL();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Option index out of range: 4");
    }
    EXPECT_EQ(r.config.get_option_by_index(3).id, "flag");
    EXPECT_EQ(Config().get_name(), "Mod Config");
    EXPECT_TRUE(Config().get_is_mod_config());
}

TEST(ConfigChanges, WithoutConfirmationValuesCommitAtOnce) {
    Recorded r(false);
    r.config.set_option_value("mode", uint32_t{2});
    EXPECT_EQ(std::get<uint32_t>(r.config.get_option_value("mode")), 2u);
    EXPECT_FALSE(r.config.is_dirty());
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_EQ(r.calls[0].context, OptionChangeContext::Permanent);
    EXPECT_EQ(std::get<uint32_t>(r.calls[0].previous), 0u);

    r.config.set_option_value("mode", uint32_t{2});  // unchanged: no callback
    // Unknown ids are ignored by both calls: no exception and no callback, so the count stays at
    // 1.
    r.config.set_option_value("unknown", uint32_t{2});
    r.config.commit_option_value("unknown");
    EXPECT_EQ(r.calls.size(), 1u);
}

TEST(ConfigChanges, ConfirmationKeepsEditsTemporaryUntilSaved) {
    Recorded r(true);
    r.config.set_option_value("amount", 3.0);
    EXPECT_EQ(std::get<double>(r.config.get_option_value("amount")), 1.5);
    EXPECT_EQ(std::get<double>(r.config.get_temp_option_value("amount")), 3.0);
    EXPECT_TRUE(r.config.is_dirty());
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_EQ(r.calls[0].context, OptionChangeContext::Temporary);

    // Dirty means that a temporary value differs from its committed one, not that an edit took
    // place, so undoing the edit by hand clears it.
    r.config.set_option_value("amount", 1.5);  // back to the committed value
    EXPECT_FALSE(r.config.is_dirty());

    r.config.set_option_value("amount", 4.0);
    r.config.set_option_value("flag", false);
    r.calls.clear();
    // Commits one option alone. Its callback reports 1.5 as previous, the last committed value,
    // and not the temporary values it passed through.
    r.config.commit_option_value("amount");
    EXPECT_EQ(std::get<double>(r.config.get_option_value("amount")), 4.0);
    EXPECT_TRUE(r.config.is_dirty());  // "flag" still differs
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_EQ(r.calls[0].context, OptionChangeContext::Permanent);
    EXPECT_EQ(std::get<double>(r.calls[0].previous), 1.5);
}

TEST(ConfigChanges, DiscardRestoresAndQueuesEveryOption) {
    Recorded r(true);
    r.config.set_option_value("mode", uint32_t{1});
    r.config.set_option_value("text", std::string("changed"));
    r.config.pending_updates.clear();
    r.calls.clear();

    r.config.discard_temp_values();
    EXPECT_FALSE(r.config.is_dirty());
    EXPECT_EQ(std::get<uint32_t>(r.config.get_temp_option_value("mode")), 0u);
    EXPECT_EQ(std::get<std::string>(r.config.get_temp_option_value("text")), "hello");
    ASSERT_EQ(r.calls.size(), 2u);  // only the two that change
    EXPECT_EQ(r.calls[0].id, "mode");
    EXPECT_EQ(r.calls[1].id, "text");
    for (const CallbackRecord& call : r.calls) {
        EXPECT_EQ(call.context, OptionChangeContext::Temporary);
    }
    // The updates are broader than the callbacks: all four options get a Value update, though only
    // mode and text had changed.
    ASSERT_EQ(r.config.pending_updates.size(), 4u);
    for (uint64_t i = 0; i < 4; i++) {
        EXPECT_EQ(updates_of(r.config, i), std::vector{ConfigOptionUpdateType::Value});
    }
}

TEST(ConfigChanges, DiscardDoesNothingWithoutConfirmation) {
    Recorded r(false);
    r.config.set_option_value("mode", uint32_t{1});
    r.calls.clear();
    // Nothing is temporary in this mode, so the committed 1 has to survive. The update list was
    // not cleared after the edit, so its being empty also shows that the edit queued nothing.
    r.config.discard_temp_values();
    EXPECT_EQ(std::get<uint32_t>(r.config.get_option_value("mode")), 1u);
    EXPECT_TRUE(r.calls.empty());
    EXPECT_TRUE(r.config.pending_updates.empty());
}

TEST(ConfigChanges, NanAlwaysCountsAsAChange) {
    Recorded r(false);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    r.config.set_option_value("amount", nan);
    // NaN never equals itself, so writing it again passes the unchanged check and is reported a
    // second time.
    r.config.set_option_value("amount", nan);
    EXPECT_EQ(r.calls.size(), 2u);
}

TEST(ConfigRules, DisableAndHideFollowTheSourceValue) {
    for (bool confirmation : {false, true}) {
        Config config("T", "t", confirmation);
        config.add_enum_option("src", "", "", {{0, "A", "A"}, {1, "B", "B"}, {2, "C", "C"}}, 0);
        config.add_bool_option("disabled_dep", "", "", false);
        config.add_bool_option("hidden_dep", "", "", false);
        config.add_option_disabled_dependency("disabled_dep", "src", {uint32_t{2}});
        config.add_option_hidden_dependency("hidden_dep", "src", {uint32_t{0}, uint32_t{1}});

        // The steps visit each source value and return to 2, so a flag has to be cleared again as
        // well as set. With confirmation the edits are temporary, and the rules still follow them.
        struct Step {
            uint32_t src;
            bool disabled, hidden;
        } steps[] = {{2, true, false}, {1, false, true}, {0, false, true}, {2, true, false}};
        for (const Step& s : steps) {
            config.set_option_value("src", s.src);
            EXPECT_EQ(config.is_option_disabled(1), s.disabled) << s.src;
            EXPECT_EQ(config.is_option_hidden(2), s.hidden) << s.src;
        }
    }
}

TEST(ConfigRules, SecondRuleReplacesTheTriggerList) {
    ConfigOptionDependency table;
    // The second rule replaces the trigger list of dependent 5 with true but leaves 5 registered
    // under source 1. Source 1 at value 1 therefore still lists 5, now as false, since uint32_t 1
    // does not equal true. If 5 were missing, at() would throw.
    table.add_dependency(5, 1, {uint32_t{1}});
    table.add_dependency(5, 2, {true});
    EXPECT_EQ(table.evaluate_dependents(1, uint32_t{1}).at(5), false);
    EXPECT_EQ(table.evaluate_dependents(2, true).at(5), true);
    EXPECT_TRUE(table.evaluate_dependents(3, true).empty());
}

TEST(ConfigRuntimeState, NotificationsQueueOncePerChange) {
    Recorded r(false);
    r.config.set_option_disabled("amount", true);
    r.config.set_option_disabled(size_t{1}, true);  // already disabled: nothing
    r.config.set_option_disabled_reason("amount", "why");
    r.config.set_enum_option_value_disabled("mode", 2, true);
    r.config.update_option_description("flag", "new text");
    // Hiding and showing again are two changes. They are queued one after the other and do not
    // cancel out, hence Hidden twice for flag below.
    r.config.set_option_hidden(3, true);
    r.config.set_option_hidden(3, false);

    // Six effective changes collapse into one entry per option: amount was touched first, then
    // mode, then flag. The kinds within an entry keep their order.
    ASSERT_EQ(r.config.pending_updates.size(), 3u);
    EXPECT_EQ(r.config.pending_updates[0].index, 1u);  // order of first notification
    EXPECT_EQ(updates_of(r.config, 1),
              (std::vector{ConfigOptionUpdateType::Disabled, ConfigOptionUpdateType::DisabledReason}));
    EXPECT_EQ(updates_of(r.config, 0), std::vector{ConfigOptionUpdateType::EnumValues});
    EXPECT_EQ(updates_of(r.config, 3),
              (std::vector{ConfigOptionUpdateType::Description, ConfigOptionUpdateType::Hidden,
                           ConfigOptionUpdateType::Hidden}));
    EXPECT_TRUE(r.config.is_option_disabled(1));
    EXPECT_EQ(r.config.get_option_disabled_reason(1), "why");
    EXPECT_EQ(r.config.get_option_disabled_reason(0), "");
    EXPECT_TRUE(r.config.is_enum_option_value_disabled(0, 2));
    EXPECT_FALSE(r.config.is_enum_option_value_disabled(0, 1));
    EXPECT_EQ(r.config.get_option("flag").description, "new text");

    std::vector<ConfigOptionUpdate> taken = r.config.take_pending_updates();
    EXPECT_EQ(taken.size(), 3u);
    EXPECT_TRUE(r.config.pending_updates.empty());
}

TEST(ConfigRuntimeState, SchemaHiddenOptionCannotBeShown) {
    Config config("T", "t", false);
    // The last argument hides the option in the schema itself. The runtime flag cannot override
    // that, and as nothing changes, nothing is queued.
    config.add_bool_option("secret", "", "", false, true);
    config.set_option_hidden(0, false);
    config.set_option_hidden(0, true);
    EXPECT_TRUE(config.is_option_hidden(0));
    EXPECT_TRUE(config.pending_updates.empty());
}
