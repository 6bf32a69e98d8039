/*
 * Checks the theme's colour table, typography setter and pulse colour against literal values. The
 * first test only reads. The second writes a typography entry that is shared by the whole process
 * and the third replaces the UI clock, so both put the shared state back before they end.
 */
#include <gtest/gtest.h>

#include "zoviui/src/core/ui_theme.h"

namespace zoviui {
namespace {

using theme::color;

TEST(Theme, TableHoldsTheNamedDefaults) {
    struct Case {
        color c;
        const char* name;
        Color value;
    } cases[] = {
        {color::Background1, "Background1", {2, 7, 18, 255}},
        {color::ModalOverlay, "ModalOverlay", {2, 7, 18, 229}},
        {color::TextInactive, "TextInactive", {255, 255, 255, 153}},
        {color::PrimaryA80, "PrimaryA80", {29, 93, 226, 204}},
        {color::SecondaryL, "SecondaryL", {255, 215, 148, 255}},
        {color::ElevatedBorderHard, "ElevatedBorderHard", {182, 194, 221, 255}},
        {color::Transparent, "Transparent", {0, 0, 0, 0}},
        {color::AA50, "AA50", {51, 51, 255, 128}},
        {color::BW90, "BW90", {229, 229, 229, 255}},
        {color::Player8, "Player8", {255, 186, 118, 255}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(theme::get_theme_color_name(c.c), c.name);
        EXPECT_EQ(*theme::get_theme_color(c.c), c.value) << c.name;
    }
    // Pins the numbering itself: a colour inserted ahead of Player8 shifts this value even when
    // the sampled colours still match.
    EXPECT_EQ(static_cast<int>(color::Player8), 92);
}

TEST(Theme, TypographySetterDerivesLineHeightAndSpacing) {
    // A copy, since the setter below changes the entry that get_typography points to.
    const theme::TypographyEntry saved = *theme::get_typography(theme::Typography::Header5);
    theme::set_typography(theme::Typography::Header5, 17.0f, 0.01f, 500, FontStyle::Italic);
    const theme::TypographyEntry& e = *theme::get_typography(theme::Typography::Header5);
    EXPECT_FLOAT_EQ(e.size, 17.0f);
    EXPECT_FLOAT_EQ(e.line_height, 17.0f);
    // The setter takes spacing as a fraction of the size: 17 * 0.01 = 0.17.
    EXPECT_FLOAT_EQ(e.letter_spacing, 0.17f);
    EXPECT_EQ(e.weight, 500);
    EXPECT_EQ(e.style, FontStyle::Italic);
    // The stored spacing is absolute, so it is divided by the size to get back the fraction the
    // setter expects.
    theme::set_typography(theme::Typography::Header5, saved.size, saved.letter_spacing / saved.size, saved.weight,
                          saved.style);
    EXPECT_EQ(theme::get_typography(theme::Typography::Body)->weight, 400);
    EXPECT_FLOAT_EQ(theme::border_width, 1.1f);
}

TEST(Theme, PulseColourFollowsTheInjectedClock) {
    std::int64_t now_ms = 0;
    // The clock reads now_ms by reference, so each assignment moves time. It has to be removed
    // before now_ms goes out of scope.
    set_ui_clock([&] { return std::chrono::nanoseconds(now_ms * 1000000); });
    // Red goes in the lowest byte and alpha in the highest, the layout get_pulse_color returns.
    auto pack = [](Color c) {
        return std::uint32_t(c.r) | std::uint32_t(c.g) << 8 | std::uint32_t(c.b) << 16 | std::uint32_t(c.a) << 24;
    };
    const std::uint32_t light = pack(*theme::get_theme_color(color::SecondaryL));
    const std::uint32_t base = pack(*theme::get_theme_color(color::Secondary));
    EXPECT_EQ(get_pulse_color(1000), light);
    now_ms = 500;
    EXPECT_EQ(get_pulse_color(1000), base);
    now_ms = 1000;
    EXPECT_EQ(get_pulse_color(1000), light);
    now_ms = 250;  // halfway: (247 + 255) / 2, (158 + 215) / 2, (8 + 148) / 2, truncated
    EXPECT_EQ(get_pulse_color(1000), 251u | 186u << 8 | 78u << 16 | 255u << 24);
    set_ui_clock(nullptr);
}

}  // namespace
}  // namespace zoviui
