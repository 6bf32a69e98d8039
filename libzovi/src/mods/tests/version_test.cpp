/*
 * Checks the parsing, printing and ordering of versions, with a table of accepted and refused
 * texts for the parser.
 */
#include "libzovi/src/mods/version.h"

#include <gtest/gtest.h>

namespace {

using zovi::Version;

TEST(Version, ParsesThreeNumbersAndAnOptionalSuffix) {
    struct Case {
        const char* text;
        bool ok;
        Version expected;
    };
    // 65535 is the largest number accepted and 65536 fails. Spaces and signs before a number fail
    // because a part must begin with a digit, while a bare "-" is a complete suffix.
    const Case cases[] = {
        {"1.2.3", true, {1, 2, 3, ""}},
        {"01.002.3", true, {1, 2, 3, ""}},
        {"0.0.0", true, {0, 0, 0, ""}},
        {"65535.65535.65535", true, {65535, 65535, 65535, ""}},
        {"1.2.3-beta", true, {1, 2, 3, "-beta"}},
        {"1.2.3+build.5", true, {1, 2, 3, "+build.5"}},
        {"1.2.3-", true, {1, 2, 3, "-"}},
        {"1.2", false, {}},
        {"1..3", false, {}},
        {"a.2.3", false, {}},
        {"1.2.3.4", false, {}},
        {"1.2.65536", false, {}},
        {"1.2.3 ", false, {}},
        {" 1.2.3", false, {}},
        {"+1.2.3", false, {}},
        {"1.-2.3", false, {}},
        {"1.2.", false, {}},
        {"", false, {}},
        {"1.2.3beta", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // No case expects these values, so a refused text that wrote even one field would show.
        Version out{9, 9, 9, "keep"};
        EXPECT_EQ(Version::from_string(c.text, out), c.ok);
        if (c.ok) {
            EXPECT_EQ(out, c.expected);
        } else {
            EXPECT_EQ(out, (Version{9, 9, 9, "keep"}));
        }
    }
}

TEST(Version, PrintsNumbersAndSuffixAndOrdersWithoutTheSuffix) {
    EXPECT_EQ((Version{1, 20, 3, "-rc1"}).to_string(), "1.20.3-rc1");
    EXPECT_EQ((Version{0, 0, 0, ""}).to_string(), "0.0.0");
    EXPECT_TRUE(older_than(Version{1, 2, 3, ""}, Version{1, 3, 0, ""}));
    EXPECT_TRUE(older_than(Version{1, 9, 9, ""}, Version{2, 0, 0, ""}));
    // Neither version is older when only the suffixes differ, yet == compares suffixes too, so
    // "not older either way" does not mean equal.
    EXPECT_FALSE(older_than(Version{1, 2, 3, "-a"}, Version{1, 2, 3, "-b"}));
    EXPECT_FALSE(older_than(Version{1, 2, 4, ""}, Version{1, 2, 3, ""}));
}

}  // namespace
