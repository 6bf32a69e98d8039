/*
 * Checks the parser that install_color_parser puts behind the engine's "color" entry. A global
 * environment first installs it while the theme's White is changed for a moment, which lets a
 * later test tell when theme colours are copied. One table then covers hex, rgb(), rgba() and
 * named colours with malformed and extreme input, and the last test goes through whole property
 * declarations.
 */
#include <gtest/gtest.h>

#include <optional>

#include "zoviui/src/core/color_parser.h"
#include "zoviui/src/core/ui_theme.h"

namespace zoviui {
namespace {

// Asks the engine for its registered parser, the way a style sheet would. Installing again on
// every call must not refill the name table, or "white" would no longer give the colour set in
// ParserEnvironment. Refused text comes back as nullopt.
std::optional<uie::Colourb> parse(const std::string& text) {
    install_color_parser();
    uie::Property p;
    if (!uie::StyleSheetSpecification::GetParser("color")->ParseValue(p, text, {})) return std::nullopt;
    EXPECT_EQ(p.unit, uie::Unit::COLOUR);
    return p.GetColour();
}

TEST(ColorParser, Cases) {
    // Taken from the theme so that the name rows follow it if Primary is changed there.
    const Color primary = *theme::get_theme_color(theme::color::Primary);
    // An empty expected value means the text must be refused. Short hex doubles each digit: #f0a8
    // is ff 00 aa 88, or 255, 0, 170, 136. Fractions are cut, not rounded: 50% and 0.5 are both
    // 127.5 and give 127.
    struct Case {
        const char* text;
        std::optional<uie::Colourb> expected;
    } cases[] = {
        {"#F0A", uie::Colourb(255, 0, 170, 255)},
        {"#f0a8", uie::Colourb(255, 0, 170, 136)},
        {"#102030", uie::Colourb(16, 32, 48, 255)},
        {"#10203040", uie::Colourb(16, 32, 48, 64)},
        {"#12345", std::nullopt},
        {"#12g", std::nullopt},
        // Lengths other than 3, 4, 6 or 8 digits fail, however long.
        {"#", std::nullopt},
        {"#1", std::nullopt},
        {"#12", std::nullopt},
        {"#1234567", std::nullopt},
        {"#123456789", std::nullopt},
        {"#1234567890abcdef1234567890abcdef1234567890abcdef1234567890abcdef", std::nullopt},
        {"#12345678zz", std::nullopt},
        {"# 12", std::nullopt},
        {"#ff00ff00ff", std::nullopt},
        {"", std::nullopt},
        {"rgb(100%, 50%, 0)", uie::Colourb(255, 127, 0, 255)},
        {"rgba(10, 20, 30, 0.5)", uie::Colourb(10, 20, 30, 127)},
        {"rgba(10, 20, 30, 50%)", uie::Colourb(10, 20, 30, 127)},
        {"rgb(300, -4, 7)", uie::Colourb(255, 0, 7, 255)},
        // Numbers beyond any channel saturate, NaN gives 0.
        {"rgb(1000000000000000000000000000000%, -1e300%, nan%)", uie::Colourb(255, 0, 0, 255)},
        {"rgb(99999999999999999999, -99999999999999999999, 12)", uie::Colourb(255, 0, 12, 255)},
        {"rgba(1, 2, 3, 1e300)", uie::Colourb(1, 2, 3, 255)},
        {"rgba(1, 2, 3, -1e300)", uie::Colourb(1, 2, 3, 0)},
        {"rgba(1, 2, 3, nan)", uie::Colourb(1, 2, 3, 0)},
        {"rgba(1, 2, 3, 1e40%)", uie::Colourb(1, 2, 3, 255)},
        {"rgba(10, 20, 30)", std::nullopt},
        {"rgb(1, 2, 3, 4)", std::nullopt},
        {"rgb 1, 2, 3", std::nullopt},
        {"RGB(1, 2, 3)", std::nullopt},
        {"Primary", uie::Colourb(primary.r, primary.g, primary.b, primary.a)},
        {"PRIMARY", uie::Colourb(primary.r, primary.g, primary.b, primary.a)},
        {"primary", uie::Colourb(primary.r, primary.g, primary.b, primary.a)},
        {"ModalOverlay", uie::Colourb(2, 7, 18, 229)},
        {"whitesmoke", uie::Colourb(245, 245, 245, 255)},
        {"orange", uie::Colourb(255, 165, 0, 255)},
        {"transparent", uie::Colourb(0, 0, 0, 0)},
        {"nosuchcolour", std::nullopt},
    };
    for (const Case& c : cases) {
        auto got = parse(c.text);
        // Stops the test on a mismatch, so the dereference of the expected value below is reached
        // only when both hold a colour.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.text;
        if (got) {
            EXPECT_EQ(*got, *c.expected) << c.text;
        }
    }
}

// Before any test: the host changes White, then the parser is made (its table is filled then),
// then White goes back, so "white" shows both which colour wins and when it is taken.
constexpr Color start_white{250, 251, 252, 255};
class ParserEnvironment : public ::testing::Environment {
public:
    // The changed White differs from the CSS white of 255, 255, 255, so 250, 251, 252 can come
    // only from the theme and only from the moment of installation.
    void SetUp() override {
        const Color saved = *theme::get_theme_color(theme::color::White);
        theme::set_theme_color(theme::color::White, start_white);
        install_color_parser();
        theme::set_theme_color(theme::color::White, saved);
    }
};
// The initialiser registers the environment before main runs the tests, and GoogleTest takes
// ownership of the object. The variable exists only to make that call happen.
[[maybe_unused]] ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new ParserEnvironment);

TEST(ColorParser, ThemeNamesWinAndAreTakenOnce) {
    EXPECT_EQ(*parse("white"), uie::Colourb(250, 251, 252, 255));
    EXPECT_EQ(*parse("WHITE"), uie::Colourb(250, 251, 252, 255));
    // The theme itself is back at 255 while the parser still answers 250: its table is a copy.
    EXPECT_EQ(theme::get_theme_color(theme::color::White)->r, 255);
    // Every colour property parses with it.
    uie::PropertyMap map;
    ASSERT_TRUE(uie::StyleSheetSpecification::ParsePropertyDeclaration(map, "background-color", "SuccessA50"));
    // The alpha here is 128, whereas 0.5 in rgba() gives 127, because the name carries the theme's
    // own alpha.
    EXPECT_EQ(map.at(uie::PropertyId::BackgroundColor).GetColour(), uie::Colourb(40, 238, 32, 128));
    ASSERT_TRUE(uie::StyleSheetSpecification::ParsePropertyDeclaration(map, "image-color", "danger"));
    EXPECT_EQ(map.at(uie::PropertyId::ImageColor).GetColour(), uie::Colourb(255, 53, 31, 255));
}

}  // namespace
}  // namespace zoviui
