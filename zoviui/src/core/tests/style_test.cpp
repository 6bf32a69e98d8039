/*
 * Runs Style setters on fresh objects and compares the engine properties they leave behind, by
 * unit and value. The largest test is a table of lambdas, each with the exact property map it
 * should produce. Separate tests cover transforms, which collect as a list in one property,
 * reading display back from raw stored values, and typography presets. No engine is started, since
 * the map is inspected directly through get_properties.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "zoviui/src/core/ui_style.h"

namespace zoviui {
namespace {

using P = uie::PropertyId;
using U = uie::Unit;

struct Expect {
    P id;
    U unit;
    uie::Variant value;
};

struct Case {
    const char* name;
    // May chain several calls, which lets a row check overwriting and remembered state as well as
    // a single setter.
    std::function<void(Style&)> set;
    std::vector<Expect> want;  // the whole map afterwards
};

// Serves the border rows, which check that all four sides get the colour; the alpha rules are
// covered by the rows with explicit channel values.
uie::Variant colour(theme::color c, int alpha) { return theme_colour(c, alpha); }

// Out-of-range enum values fall into two groups. Display 14, align-items 9 and tab-index 5 are
// stored as a fallback keyword (1, 0 and 0), while position 2, flex-direction 9, cursor 2 and
// font-style 2 store nothing, so their rows expect an empty map. An unknown length unit keeps its
// number with unit UNKNOWN.
TEST(StyleSetters, BuildTheirPropertiesWithUnitsAndKeywords) {
    // The alpha rows need the raw theme channels: 300 keeps only its low byte, 300 - 256 = 44, and
    // -1 selects the colour's own alpha.
    const Color* primary = theme::get_theme_color(theme::color::Primary);
    // Hiding remembers the last visible display: Flex, hide, hide, show ends at 5, because the
    // second hide must not save the hidden state over Flex. Stored keywords follow the engine's
    // numbering, so Column becomes 2 and RowReverse 1.
    const Case cases[] = {
        {"width dp", [](Style& s) { s.set_width(12, Unit::Dp); }, {{P::Width, U::DP, 12.0f}}},
        {"height percent", [](Style& s) { s.set_height(50, Unit::Percent); }, {{P::Height, U::PERCENT, 50.0f}}},
        {"unknown unit", [](Style& s) { s.set_top(3, static_cast<Unit>(7)); }, {{P::Top, U::UNKNOWN, 3.0f}}},
        {"inset", [](Style& s) { s.set_inset(2, Unit::Px); },
         {{P::Top, U::PX, 2.0f}, {P::Right, U::PX, 2.0f}, {P::Bottom, U::PX, 2.0f}, {P::Left, U::PX, 2.0f}}},
        {"gap", [](Style& s) { s.set_gap(4); }, {{P::RowGap, U::DP, 4.0f}, {P::ColumnGap, U::DP, 4.0f}}},
        {"margin auto", [](Style& s) { s.set_margin_auto(); },
         {{P::MarginTop, U::KEYWORD, 0}, {P::MarginRight, U::KEYWORD, 0}, {P::MarginBottom, U::KEYWORD, 0},
          {P::MarginLeft, U::KEYWORD, 0}}},
        {"flex two", [](Style& s) { s.set_flex(1, 0); },
         {{P::FlexGrow, U::NUMBER, 1.0f}, {P::FlexShrink, U::NUMBER, 0.0f}, {P::FlexBasis, U::KEYWORD, 0}}},
        {"flex basis", [](Style& s) { s.set_flex(1, 1, 100, Unit::Percent); },
         {{P::FlexGrow, U::NUMBER, 1.0f}, {P::FlexShrink, U::NUMBER, 1.0f}, {P::FlexBasis, U::PERCENT, 100.0f}}},
        {"display 1", [](Style& s) { s.set_display(Display::Block); }, {{P::Display, U::KEYWORD, 1}}},
        {"display 14", [](Style& s) { s.set_display(static_cast<Display>(14)); }, {{P::Display, U::KEYWORD, 1}}},
        {"display 14 then show", [](Style& s) { s.set_display(static_cast<Display>(14)); s.set_display(Display::None); s.show(); },
         {{P::Display, U::KEYWORD, 1}}},
        {"display 0 keeps saved", [](Style& s) { s.set_display(Display::Flex); s.set_display(Display::None); s.show(); },
         {{P::Display, U::KEYWORD, 5}}},
        {"hide twice keeps first", [](Style& s) { s.set_display(Display::Flex); s.hide(); s.hide(); s.show(); },
         {{P::Display, U::KEYWORD, 5}}},
        {"position 0", [](Style& s) { s.set_position(Position::Absolute); }, {{P::Position, U::KEYWORD, 2}}},
        {"position 1", [](Style& s) { s.set_position(Position::Relative); }, {{P::Position, U::KEYWORD, 1}}},
        {"position 2", [](Style& s) { s.set_position(static_cast<Position>(2)); }, {}},
        {"flex-direction 1", [](Style& s) { s.set_flex_direction(FlexDirection::Column); },
         {{P::FlexDirection, U::KEYWORD, 2}}},
        {"flex-direction 2", [](Style& s) { s.set_flex_direction(FlexDirection::RowReverse); },
         {{P::FlexDirection, U::KEYWORD, 1}}},
        {"flex-direction 9", [](Style& s) { s.set_flex_direction(static_cast<FlexDirection>(9)); }, {}},
        {"align-items 9", [](Style& s) { s.set_align_items(static_cast<AlignItems>(9)); },
         {{P::AlignItems, U::KEYWORD, 0}}},
        {"overflow", [](Style& s) { s.set_overflow(Overflow::Auto); },
         {{P::OverflowX, U::KEYWORD, 2}, {P::OverflowY, U::KEYWORD, 2}}},
        {"tab-index 5", [](Style& s) { s.set_tab_index(static_cast<TabIndex>(5)); }, {{P::TabIndex, U::KEYWORD, 0}}},
        {"tab-index auto", [](Style& s) { s.set_tab_index(TabIndex::Auto); }, {{P::TabIndex, U::KEYWORD, 1}}},
        {"cursor 1", [](Style& s) { s.set_cursor(Cursor::Pointer); }, {{P::Cursor, U::STRING, std::string("pointer")}}},
        {"cursor 0", [](Style& s) { s.set_cursor(Cursor::None); }, {{P::Cursor, U::STRING, std::string()}}},
        {"cursor 2", [](Style& s) { s.set_cursor(static_cast<Cursor>(2)); }, {}},
        {"font-style 2", [](Style& s) { s.set_font_style(static_cast<FontStyle>(2)); }, {}},
        {"font-weight", [](Style& s) { s.set_font_weight(700); }, {{P::FontWeight, U::KEYWORD, 700}}},
        {"nav auto", [](Style& s) { s.set_nav_auto(NavDirection::Left); }, {{P::NavLeft, U::KEYWORD, 1}}},
        {"nav manual", [](Style& s) { s.set_nav_manual(NavDirection::Up, "#a"); },
         {{P::NavUp, U::STRING, std::string("#a")}}},
        {"font family", [](Style& s) { s.set_font_family("promptfont"); },
         {{P::FontFamily, U::STRING, std::string("promptfont")}}},
        {"alpha 300", [](Style& s) { s.set_background_color(theme::color::Primary, 300); },
         {{P::BackgroundColor, U::COLOUR, uie::Colourb(primary->r, primary->g, primary->b, 44)}}},
        {"alpha -1", [](Style& s) { s.set_color(theme::color::Primary, -1); },
         {{P::Color, U::COLOUR, uie::Colourb(primary->r, primary->g, primary->b, primary->a)}}},
        {"border colour", [](Style& s) { s.set_border_color(theme::color::Danger, 10); },
         {{P::BorderTopColor, U::COLOUR, colour(theme::color::Danger, 10)},
          {P::BorderRightColor, U::COLOUR, colour(theme::color::Danger, 10)},
          {P::BorderBottomColor, U::COLOUR, colour(theme::color::Danger, 10)},
          {P::BorderLeftColor, U::COLOUR, colour(theme::color::Danger, 10)}}},
        {"same property twice", [](Style& s) { s.set_opacity(0.2f); s.set_opacity(0.7f); },
         {{P::Opacity, U::NUMBER, 0.7f}}},
        {"clear unknown", [](Style& s) { s.clear_property(P::Width); }, {}},
    };
    for (const Case& c : cases) {
        Style s;
        c.set(s);
        const auto& map = s.get_properties();
        // Equal sizes plus finding each wanted id prove that the setter left nothing else behind.
        // A failed ASSERT leaves the whole test, so later rows do not run, while the EXPECTs below
        // carry on.
        ASSERT_EQ(map.size(), c.want.size()) << c.name;
        for (const Expect& e : c.want) {
            auto it = map.find(e.id);
            ASSERT_NE(it, map.end()) << c.name << " " << uie::GetPropertyName(e.id);
            EXPECT_EQ(it->second.unit, e.unit) << c.name;
            EXPECT_EQ(it->second.value, e.value) << c.name << " " << it->second.ToString();
        }
    }
}

// Transforms share one property whose list keeps a single primitive per kind. Rotation 45 followed
// by 90 leaves one Rotate2D(90), not two entries and not 135.
TEST(StyleSetters, TransformsMergeByKind) {
    using T = uie::TransformPrimitive;
    struct TCase {
        const char* name;
        std::function<void(Style&)> set;
        std::vector<T> want;
    } cases[] = {
        {"rotate twice", [](Style& s) { s.set_rotation(45); s.set_rotation(90); }, {T::Rotate2D(90)}},
        {"scale then rotate", [](Style& s) { s.set_scale_2D(2, 3); s.set_rotation(10); },
         {T::Scale2D(2, 3), T::Rotate2D(10)}},
        {"translate replaced in place", [](Style& s) {
             // The second translate takes over the first list entry, unit included, instead of
             // moving behind the rotation. Order matters because translation and rotation do not
             // commute.
             s.set_translate_2D(1, 2, Unit::Px); s.set_rotation(5); s.set_translate_2D(0, -50, Unit::Percent); },
         {T::Translate2D(0, -50, uie::Unit::PERCENT), T::Rotate2D(5)}},
    };
    for (const TCase& c : cases) {
        Style s;
        c.set(s);
        // This iterator and the end() below come from separate calls, so get_properties has to
        // return a reference to the one map inside the Style.
        auto it = s.get_properties().find(P::Transform);
        ASSERT_NE(it, s.get_properties().end()) << c.name;
        EXPECT_EQ(it->second.unit, U::TRANSFORM);
        EXPECT_EQ(it->second.GetTransform()->GetPrimitives(), c.want) << c.name;
    }
}

// get_display has to cope with whatever set_property stored, not just what set_display writes. The
// string "5" reads as Flex, text that is no number as None, 13.7 loses its fraction and reads as
// TableCell, and the out-of-range 40 reads as Block.
TEST(StyleSetters, DisplayReadsAnyNumericForm) {
    struct DCase {
        uie::Property stored;
        Display want;
    } cases[] = {
        {uie::Property(5, U::KEYWORD), Display::Flex},
        {uie::Property(std::string("5"), U::STRING), Display::Flex},
        {uie::Property(std::string("x"), U::STRING), Display::None},
        {uie::Property(13.7f, U::NUMBER), Display::TableCell},
        {uie::Property(1, U::KEYWORD), Display::Block},
        {uie::Property(40, U::KEYWORD), Display::Block},
        {uie::Property(0, U::KEYWORD), Display::None},
    };
    for (const DCase& c : cases) {
        Style s;
        s.set_property(P::Display, c.stored);
        EXPECT_EQ(s.get_display(), c.want) << c.stored.ToString();
    }
    // A style with no display property reads as Block, unlike a stored 0, which reads as None.
    Style never;
    EXPECT_EQ(never.get_display(), Display::Block);
}

TEST(StyleSetters, TypographySetsFiveProperties) {
    Style s;
    s.set_typography(theme::Typography::Header4);
    // The expected numbers come from the theme table, so editing the preset does not break the
    // test; what it fixes is the property and unit each field ends up in.
    const theme::TypographyEntry* e = theme::get_typography(theme::Typography::Header4);
    const auto& m = s.get_properties();
    // at() throws when a property is missing, which fails the test without a separate presence
    // check.
    EXPECT_EQ(m.at(P::FontSize), uie::Property(e->size, U::DP));
    EXPECT_EQ(m.at(P::LetterSpacing), uie::Property(e->letter_spacing, U::DP));
    EXPECT_EQ(m.at(P::LineHeight), uie::Property(e->line_height, U::DP));
    EXPECT_EQ(m.at(P::FontWeight), uie::Property(e->weight, U::KEYWORD));
    EXPECT_EQ(m.at(P::FontStyle), uie::Property(static_cast<int>(e->style), U::KEYWORD));
}

}  // namespace
}  // namespace zoviui
