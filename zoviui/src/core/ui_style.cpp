/*
 * Turns typed style calls into engine properties and keeps them in a map with one value per
 * property id. The setters convert units, theme colours and enum values, then hand the result to
 * the virtual set_property, so a subclass that overrides it sees every value written here. Later
 * writes to an id replace earlier ones, which makes call order matter when a shorthand and a
 * single side are mixed. Transforms and display also read the map back: a transform is merged into
 * the stored list, and hide and show use the stored display together with saved_display.
 */
#include "zoviui/src/core/ui_style.h"

#include <charconv>
#include <cmath>
#include <string>
#include <type_traits>

#include "zoviui/src/core/ui_element.h"

namespace zoviui {

using P = uie::PropertyId;

namespace {

// Left is the default branch, so a value outside the enum also lands on NavLeft rather than
// failing.
P nav_property(NavDirection direction) {
    switch (direction) {
        case NavDirection::Up: return P::NavUp;
        case NavDirection::Right: return P::NavRight;
        case NavDirection::Down: return P::NavDown;
        default: return P::NavLeft;
    }
}

// The index is the position of the word in the engine's keyword list for that property, so the
// same number means different things for different ids: 0 is auto for a width but none for
// display.
uie::Property keyword(int index) { return uie::Property(index, uie::Unit::KEYWORD); }

uie::Colourb to_colourb(const Color& c) { return uie::Colourb(c.r, c.g, c.b, c.a); }

}  // namespace

uie::Unit to_engine_unit(Unit unit) {
    switch (unit) {
        case Unit::Px: return uie::Unit::PX;
        case Unit::Dp: return uie::Unit::DP;
        case Unit::Percent: return uie::Unit::PERCENT;
        default: return uie::Unit::UNKNOWN;
    }
}

// The theme is looked up now and its bytes are copied, so a stored colour does not follow a later
// change of the theme entry. The colour must have an entry, since the pointer is read directly.
// The override wraps instead of saturating: 128 gives 128, 256 gives 0 and 300 gives 44.
uie::Colourb theme_colour(theme::color c, int alpha) {
    const Color* t = theme::get_theme_color(c);
    const std::uint8_t a = alpha == -1 ? t->a : static_cast<std::uint8_t>(alpha & 0xFF);
    return uie::Colourb(t->r, t->g, t->b, a);
}

// Creates the entry or overwrites it, so setting the same id twice keeps the last value.
void Style::set_property(uie::PropertyId id, const uie::Property& property) { property_map[id] = property; }
// Clearing an id that was never set does nothing. saved_display is left alone, so after
// set_display(Flex) and a clear of Display, get_display answers Block while show writes Flex
// again.
void Style::clear_property(uie::PropertyId id) { property_map.erase(id); }

// Auto and none are stored as keywords and a target as a string, all under the same id per
// direction, so choosing one of them replaces the other.
void Style::set_nav_auto(NavDirection direction) { set_property(nav_property(direction), keyword(1)); }
void Style::set_nav_none(NavDirection direction) { set_property(nav_property(direction), keyword(0)); }
// The target must not be null, and its id is read once, here: an element with id "ok" is stored as
// "#ok". If the id changes afterwards, the link still names the old one and has to be set again.
void Style::set_nav(NavDirection direction, Element* target) {
    set_property(nav_property(direction), uie::Property("#" + target->id, uie::Unit::STRING));
}
// The selector is stored as given, with no "#" added, so a caller that means an id must include
// it.
void Style::set_nav_manual(NavDirection direction, std::string_view selector) {
    set_property(nav_property(direction), uie::Property(std::string(selector), uie::Unit::STRING));
}

void Style::set_length(P id, float value, Unit unit) { set_property(id, uie::Property(value, to_engine_unit(unit))); }
void Style::set_keyword(P id, int index) { set_property(id, keyword(index)); }
void Style::set_theme_colour(P id, theme::color color, int alpha) {
    set_property(id, uie::Property(theme_colour(color, alpha), uie::Unit::COLOUR));
}

void Style::set_width(float v, Unit u) { set_length(P::Width, v, u); }
void Style::set_height(float v, Unit u) { set_length(P::Height, v, u); }
void Style::set_min_width(float v, Unit u) { set_length(P::MinWidth, v, u); }
void Style::set_max_width(float v, Unit u) { set_length(P::MaxWidth, v, u); }
void Style::set_min_height(float v, Unit u) { set_length(P::MinHeight, v, u); }
void Style::set_max_height(float v, Unit u) { set_length(P::MaxHeight, v, u); }
void Style::set_top(float v, Unit u) { set_length(P::Top, v, u); }
void Style::set_right(float v, Unit u) { set_length(P::Right, v, u); }
void Style::set_bottom(float v, Unit u) { set_length(P::Bottom, v, u); }
void Style::set_left(float v, Unit u) { set_length(P::Left, v, u); }
// There is no separate inset entry, just the four sides. Calling set_top(4) after set_inset(10)
// leaves 4, 10, 10, 10, while the opposite order loses the 4. The margin, padding, border and
// radius shorthands behave the same way.
void Style::set_inset(float v, Unit u) {
    set_length(P::Top, v, u);
    set_length(P::Left, v, u);
    set_length(P::Right, v, u);
    set_length(P::Bottom, v, u);
}
void Style::set_margin(float v, Unit u) {
    set_length(P::MarginLeft, v, u);
    set_length(P::MarginTop, v, u);
    set_length(P::MarginRight, v, u);
    set_length(P::MarginBottom, v, u);
}
void Style::set_margin_top(float v, Unit u) { set_length(P::MarginTop, v, u); }
void Style::set_margin_right(float v, Unit u) { set_length(P::MarginRight, v, u); }
void Style::set_margin_bottom(float v, Unit u) { set_length(P::MarginBottom, v, u); }
void Style::set_margin_left(float v, Unit u) { set_length(P::MarginLeft, v, u); }
void Style::set_padding(float v, Unit u) {
    set_length(P::PaddingLeft, v, u);
    set_length(P::PaddingTop, v, u);
    set_length(P::PaddingRight, v, u);
    set_length(P::PaddingBottom, v, u);
}
void Style::set_padding_top(float v, Unit u) { set_length(P::PaddingTop, v, u); }
void Style::set_padding_right(float v, Unit u) { set_length(P::PaddingRight, v, u); }
void Style::set_padding_bottom(float v, Unit u) { set_length(P::PaddingBottom, v, u); }
void Style::set_padding_left(float v, Unit u) { set_length(P::PaddingLeft, v, u); }
void Style::set_border_width(float v, Unit u) {
    set_length(P::BorderTopWidth, v, u);
    set_length(P::BorderBottomWidth, v, u);
    set_length(P::BorderLeftWidth, v, u);
    set_length(P::BorderRightWidth, v, u);
}
void Style::set_border_top_width(float v, Unit u) { set_length(P::BorderTopWidth, v, u); }
void Style::set_border_bottom_width(float v, Unit u) { set_length(P::BorderBottomWidth, v, u); }
void Style::set_border_left_width(float v, Unit u) { set_length(P::BorderLeftWidth, v, u); }
void Style::set_border_radius(float v, Unit u) {
    set_length(P::BorderTopLeftRadius, v, u);
    set_length(P::BorderTopRightRadius, v, u);
    set_length(P::BorderBottomLeftRadius, v, u);
    set_length(P::BorderBottomRightRadius, v, u);
}
void Style::set_border_top_left_radius(float v, Unit u) { set_length(P::BorderTopLeftRadius, v, u); }
void Style::set_border_top_right_radius(float v, Unit u) { set_length(P::BorderTopRightRadius, v, u); }
void Style::set_border_bottom_left_radius(float v, Unit u) { set_length(P::BorderBottomLeftRadius, v, u); }
void Style::set_border_bottom_right_radius(float v, Unit u) { set_length(P::BorderBottomRightRadius, v, u); }
void Style::set_flex_basis(float v, Unit u) { set_length(P::FlexBasis, v, u); }
void Style::set_font_size(float v, Unit u) { set_length(P::FontSize, v, u); }
void Style::set_line_height(float v, Unit u) { set_length(P::LineHeight, v, u); }
void Style::set_gap(float v, Unit u) {
    set_length(P::RowGap, v, u);
    set_length(P::ColumnGap, v, u);
}

// Auto shares its id with the length setter, so set_width(50) followed by this leaves no trace of
// the 50, and a later set_width ends the auto again.
void Style::set_width_auto() { set_keyword(P::Width, 0); }
void Style::set_height_auto() { set_keyword(P::Height, 0); }
void Style::set_flex_basis_auto() { set_keyword(P::FlexBasis, 0); }
void Style::set_margin_auto() {
    set_keyword(P::MarginLeft, 0);
    set_keyword(P::MarginTop, 0);
    set_keyword(P::MarginRight, 0);
    set_keyword(P::MarginBottom, 0);
}
void Style::set_margin_left_auto() { set_keyword(P::MarginLeft, 0); }
void Style::set_margin_right_auto() { set_keyword(P::MarginRight, 0); }

// Grow, shrink and opacity are plain numbers without a length unit, so they bypass set_length. No
// range is enforced here.
void Style::set_flex_grow(float v) { set_property(P::FlexGrow, uie::Property(v, uie::Unit::NUMBER)); }
void Style::set_flex_shrink(float v) { set_property(P::FlexShrink, uie::Property(v, uie::Unit::NUMBER)); }
void Style::set_opacity(float v) { set_property(P::Opacity, uie::Property(v, uie::Unit::NUMBER)); }
// Also resets the basis to auto, so a basis set earlier is lost. Call set_flex_basis afterwards,
// or use the overload that takes one, to keep a fixed basis.
void Style::set_flex(float grow, float shrink) {
    set_flex_grow(grow);
    set_flex_shrink(shrink);
    set_flex_basis_auto();
}
void Style::set_flex(float grow, float shrink, float basis, Unit unit) {
    set_flex_grow(grow);
    set_flex_shrink(shrink);
    set_flex_basis(basis, unit);
}

void Style::set_background_color(const Color& c) { set_property(P::BackgroundColor, uie::Property(to_colourb(c))); }
void Style::set_background_color(theme::color c, int a) { set_theme_colour(P::BackgroundColor, c, a); }
void Style::set_color(const Color& c) { set_property(P::Color, uie::Property(to_colourb(c))); }
void Style::set_color(theme::color c, int a) { set_theme_colour(P::Color, c, a); }
// The engine properties are per side, so the colour is written four times and a single side can be
// recoloured afterwards.
void Style::set_border_color(const Color& c) {
    for (P id : {P::BorderTopColor, P::BorderBottomColor, P::BorderLeftColor, P::BorderRightColor})
        set_property(id, uie::Property(to_colourb(c)));
}
void Style::set_border_color(theme::color c, int a) {
    for (P id : {P::BorderTopColor, P::BorderBottomColor, P::BorderLeftColor, P::BorderRightColor})
        set_theme_colour(id, c, a);
}
void Style::set_border_top_color(theme::color c, int a) { set_theme_colour(P::BorderTopColor, c, a); }
void Style::set_border_bottom_color(theme::color c, int a) { set_theme_colour(P::BorderBottomColor, c, a); }
void Style::set_border_left_color(theme::color c, int a) { set_theme_colour(P::BorderLeftColor, c, a); }
void Style::set_image_color(theme::color c, int a) { set_theme_colour(P::ImageColor, c, a); }

void Style::set_display(Display display) {
    const int v = static_cast<int>(display);
    // Display values are passed on as engine keyword indices without translation. An index outside
    // 0 to 13 is written as 1, which is block.
    set_keyword(P::Display, v >= 0 && v <= 13 ? v : 1);
    // None is not remembered, so set_display(Flex) followed by set_display(None) still lets show
    // bring back Flex.
    if (v != 0) saved_display = display;
}
// The enum's numbers differ from the engine's, hence the explicit mapping: Absolute is 0 here but
// is written as 2. Another value leaves the current position unchanged.
void Style::set_position(Position position) {
    if (position == Position::Absolute) set_keyword(P::Position, 2);
    else if (position == Position::Relative) set_keyword(P::Position, 1);
}
void Style::set_align_items(AlignItems v) {
    const int i = static_cast<int>(v);
    set_keyword(P::AlignItems, i >= 0 && i <= 4 ? i : 0);
}
void Style::set_justify_content(JustifyContent v) {
    const int i = static_cast<int>(v);
    set_keyword(P::JustifyContent, i >= 0 && i <= 5 ? i : 0);
}
// The enum puts Column second and RowReverse third, so a plain cast would swap them: Column is 1
// here and must be written as 2, RowReverse is 2 and must be written as 1.
void Style::set_flex_direction(FlexDirection v) {
    // The engine lists row, row-reverse, column, column-reverse.
    switch (v) {
        case FlexDirection::Row: set_keyword(P::FlexDirection, 0); break;
        case FlexDirection::Column: set_keyword(P::FlexDirection, 2); break;
        case FlexDirection::RowReverse: set_keyword(P::FlexDirection, 1); break;
        case FlexDirection::ColumnReverse: set_keyword(P::FlexDirection, 3); break;
        default: break;
    }
}
namespace {
// Falls back to 0, the first keyword, instead of the nearest bound: with last = 3, a value of 3
// stays 3 but 4 becomes 0. The limit must grow along with the enum it guards.
int clamp_keyword(int v, int last) { return v >= 0 && v <= last ? v : 0; }
}  // namespace
void Style::set_overflow(Overflow v) {
    set_overflow_x(v);
    set_overflow_y(v);
}
void Style::set_overflow_x(Overflow v) { set_keyword(P::OverflowX, clamp_keyword(static_cast<int>(v), 3)); }
void Style::set_overflow_y(Overflow v) { set_keyword(P::OverflowY, clamp_keyword(static_cast<int>(v), 3)); }
void Style::set_text_align(TextAlign v) { set_keyword(P::TextAlign, clamp_keyword(static_cast<int>(v), 3)); }
void Style::set_text_transform(TextTransform v) {
    set_keyword(P::TextTransform, clamp_keyword(static_cast<int>(v), 3));
}
void Style::set_white_space(WhiteSpace v) { set_keyword(P::WhiteSpace, clamp_keyword(static_cast<int>(v), 4)); }
void Style::set_drag(Drag v) { set_keyword(P::Drag, clamp_keyword(static_cast<int>(v), 4)); }
// Unlike the clamped setters, a value other than 0 or 1 is ignored and the earlier style stays.
// set_pointer_events follows the same rule.
void Style::set_font_style(FontStyle v) {
    const int i = static_cast<int>(v);
    if (i == 0 || i == 1) set_keyword(P::FontStyle, i);
}
void Style::set_pointer_events(PointerEvents v) {
    const int i = static_cast<int>(v);
    if (i == 0 || i == 1) set_keyword(P::PointerEvents, i);
}
void Style::set_focus(Focus v) { set_keyword(P::Focus, static_cast<int>(v)); }
void Style::set_tab_index(TabIndex v) { set_keyword(P::TabIndex, v == TabIndex::Auto ? 1 : 0); }
void Style::set_tab_index_auto() { set_keyword(P::TabIndex, 1); }
void Style::set_tab_index_none() { set_keyword(P::TabIndex, 0); }
// The weight itself, such as 400 or 700, serves as the keyword number. It is cut to its low 16
// bits, so 65536 would become 0.
void Style::set_font_weight(std::uint32_t weight) {
    set_keyword(P::FontWeight, static_cast<int>(static_cast<std::uint16_t>(weight)));
}
// Cursors are stored by name as strings, not as keyword indices. A value other than None or
// Pointer leaves the property as it was.
void Style::set_cursor(Cursor v) {
    if (v == Cursor::None) set_property(P::Cursor, uie::Property(std::string(), uie::Unit::STRING));
    else if (v == Cursor::Pointer) set_property(P::Cursor, uie::Property(std::string("pointer"), uie::Unit::STRING));
}
void Style::set_font_family(std::string_view family) {
    set_property(P::FontFamily, uie::Property(std::string(family), uie::Unit::STRING));
}

// Works on a copy of the stored primitives and writes a whole new property, so the change passes
// through set_property like any other. With no transform stored, the list starts empty and the
// primitive becomes its first entry.
void Style::apply_transform(const uie::TransformPrimitive& primitive) {
    uie::Transform::PrimitiveList list;
    auto it = property_map.find(P::Transform);
    if (it != property_map.end())
        if (uie::TransformPtr t = it->second.GetTransform()) list = t->GetPrimitives();
    bool replaced = false;
    for (uie::TransformPrimitive& p : list)
        if (p.type == primitive.type) {
            // Overwriting in place keeps the order, and order matters because transforms do not
            // commute. Rotate 10, scale 2, then rotate 45 yields rotate 45, scale 2. It also means
            // calls replace and do not add up: set_rotation(30) twice leaves 30 degrees, not 60.
            p = primitive;
            replaced = true;
            break;
        }
    if (!replaced) list.push_back(primitive);
    set_property(P::Transform, uie::Transform::MakeProperty(std::move(list)));
}
void Style::set_rotation(float degrees) { apply_transform(uie::TransformPrimitive::Rotate2D(degrees)); }
void Style::set_scale_2D(float x, float y) { apply_transform(uie::TransformPrimitive::Scale2D(x, y)); }
void Style::set_translate_2D(float x, float y, Unit unit) {
    apply_transform(uie::TransformPrimitive::Translate2D(x, y, to_engine_unit(unit)));
}

// Expands one theme entry into separate properties. Call it before any individual override, since
// it overwrites size, spacing, line height and weight; the font family is untouched. The
// typography must have an entry, because the pointer is read directly.
void Style::set_typography(theme::Typography typography) {
    const theme::TypographyEntry* e = theme::get_typography(typography);
    set_length(P::FontSize, e->size, Unit::Dp);
    set_length(P::LetterSpacing, e->letter_spacing, Unit::Dp);
    set_length(P::LineHeight, e->line_height, Unit::Dp);
    set_font_weight(static_cast<std::uint32_t>(e->weight));
    set_font_style(e->style);
}

Display Style::get_display() const {
    auto it = property_map.find(P::Display);
    // A missing entry counts as Block, so a style that never set its display is treated as
    // visible.
    if (it == property_map.end()) return Display::Block;
    long long v = 0;
    // set_property accepts any kind of value, so the display may not be an int. A float is
    // truncated, a string is read as a decimal number ("5" gives 5, Flex), and other kinds count
    // as 0, None.
    std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, int>) v = x;
            else if constexpr (std::is_same_v<T, float>) v = static_cast<long long>(x);
            else if constexpr (std::is_same_v<T, std::string>) {
                long long parsed = 0;
                auto r = std::from_chars(x.data(), x.data() + x.size(), parsed);
                // Text that does not start with a number, such as "flex", fails to parse and
                // becomes 0, so it reads as None.
                v = r.ec == std::errc() ? parsed : 0;
            } else v = 0;
        },
        it->second.value);
    // 1 is left out because the final return already gives Block for it, as it does for numbers
    // outside the enum.
    if (v == 0 || (v >= 2 && v <= 13)) return static_cast<Display>(v);
    return Display::Block;
}

void Style::hide() {
    const Display d = get_display();
    // Without this return, a second hide would save None and show could no longer restore the
    // earlier display.
    if (d == Display::None) return;
    // Reads the map's value instead of trusting the last set_display, so a display written
    // straight through set_property is also restored.
    saved_display = d;
    set_display(Display::None);
}

// Writes the display even if hide was never called. On a fresh style this stores an explicit
// Block.
void Style::show() { set_display(saved_display); }

}  // namespace zoviui
