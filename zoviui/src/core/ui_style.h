// Style: the typed property store of the UI; a bare Style is a named state style that an element
// switches on and off, and every Element is one whose setters also change the live engine element.
#pragma once

#include <cstdint>
#include <map>
#include <string_view>

#include "uiengine/property.h"
#include "zoviui/src/core/ui_theme.h"

namespace zoviui {

// A forward declaration is enough here, since set_nav takes just a pointer; the source file
// includes the full type because it reads the target's id.
class Element;

// Names a style or element inside its context; bit 30 marks elements.
struct ResourceId {
    // The kind and the number share this one value, so comparing two ids compares both at once.
    std::uint32_t slot_id = 0xFFFFFFFFu;
    static constexpr std::uint32_t element_bit = 1u << 30;
    // Tests the id alone, without looking up the object: 0x40000005 is an element and 0x00000005
    // is a style.
    bool is_element() const { return (slot_id & element_bit) != 0; }
    bool operator==(const ResourceId&) const = default;
};

// These numbers are not the engine's own unit values; to_engine_unit translates them, so a new
// unit needs a case there.
enum class Unit : int { Px = 0, Dp = 1, Percent = 2 };
enum class NavDirection : int { Up = 0, Right = 1, Down = 2, Left = 3 };
// The order is a contract: set_display writes the number as the engine's keyword index and
// get_display casts it back. Inserting a name in the middle would shift those after it, and adding
// one at the end requires raising the limit of 13 in both methods.
enum class Display : int {
    None, Block, Inline, InlineBlock, FlowRoot, Flex, InlineFlex, Table, InlineTable, TableRow, TableRowGroup,
    TableColumn, TableColumnGroup, TableCell
};
// Translated by set_position, so these numbers need not follow the engine's order.
enum class Position : int { Absolute = 0, Relative = 1 };
// Cast straight to the engine's keyword index, as are the values of JustifyContent, so the order
// must stay as it is. Both setters hold the last valid index as a literal, 4 here and 5 there.
enum class AlignItems : int { FlexStart, FlexEnd, Center, Baseline, Stretch };
enum class JustifyContent : int { FlexStart, FlexEnd, Center, SpaceBetween, SpaceAround, SpaceEvenly };
// Deliberately distinct from the engine's order; set_flex_direction maps each name by hand.
enum class FlexDirection : int { Row = 0, Column = 1, RowReverse = 2, ColumnReverse = 3 };
// This enum and the ones down to Drag are written by number after a bounds check against a literal
// in their setter. A new last name would be written as index 0 until that limit is raised.
enum class Overflow : int { Visible, Hidden, Auto, Scroll };
enum class TextAlign : int { Left, Right, Center, Justify };
enum class TextTransform : int { None, Capitalize, Uppercase, Lowercase };
enum class WhiteSpace : int { Normal, Pre, Nowrap, Prewrap, Preline };
enum class Drag : int { None, Drag, DragDrop, Block, Clone };
enum class PointerEvents : int { None = 0, Auto = 1 };
enum class Focus : int { None = 0, Auto = 1 };
enum class TabIndex : int { None = 0, Auto = 1 };
enum class Cursor : int { None = 0, Pointer = 1 };

// The engine's unit for a length unit; anything else gives the empty unit.
uie::Unit to_engine_unit(Unit unit);
// A theme colour with an alpha override (-1 keeps the theme's alpha, else its low byte).
uie::Colourb theme_colour(theme::color c, int alpha);

// The typed setters are not virtual. They reach the map through the virtual set_property, so a
// subclass changes what setting a value means in one place and inherits the rest.
class Style {
public:
    explicit Style(ResourceId id = ResourceId{}) : resource_id(id) {}
    virtual ~Style() = default;
    // A copy would carry the same resource_id, giving two objects one identity, so styles are
    // passed by reference or pointer.
    Style(const Style&) = delete;
    Style& operator=(const Style&) = delete;

    // An override must still keep property_map up to date, because get_display and apply_transform
    // read the map directly.
    virtual void set_property(uie::PropertyId id, const uie::Property& property);
    virtual void clear_property(uie::PropertyId id);
    // The navigation setters are virtual as well, so a subclass can handle a direction differently
    // from an ordinary property. Their base versions store through set_property.
    virtual void set_nav_auto(NavDirection direction);
    virtual void set_nav_none(NavDirection direction);
    virtual void set_nav(NavDirection direction, Element* target);
    virtual void set_nav_manual(NavDirection direction, std::string_view selector);
    // Answers by the object's type, whereas ResourceId::is_element answers by a bit in the id.
    virtual bool is_element() { return false; }

    // Lengths.
    void set_width(float value, Unit unit = Unit::Dp);
    // Lengths default to Dp, so pixels and percentages have to be asked for: set_height(50) is 50
    // dp and set_height(50, Unit::Percent) is half.
    void set_height(float value, Unit unit = Unit::Dp);
    void set_min_width(float value, Unit unit = Unit::Dp);
    void set_max_width(float value, Unit unit = Unit::Dp);
    void set_min_height(float value, Unit unit = Unit::Dp);
    void set_max_height(float value, Unit unit = Unit::Dp);
    void set_top(float value, Unit unit = Unit::Dp);
    void set_right(float value, Unit unit = Unit::Dp);
    void set_bottom(float value, Unit unit = Unit::Dp);
    void set_left(float value, Unit unit = Unit::Dp);
    void set_inset(float value, Unit unit = Unit::Dp);
    void set_margin(float value, Unit unit = Unit::Dp);
    void set_margin_top(float value, Unit unit = Unit::Dp);
    void set_margin_right(float value, Unit unit = Unit::Dp);
    void set_margin_bottom(float value, Unit unit = Unit::Dp);
    void set_margin_left(float value, Unit unit = Unit::Dp);
    void set_padding(float value, Unit unit = Unit::Dp);
    void set_padding_top(float value, Unit unit = Unit::Dp);
    void set_padding_right(float value, Unit unit = Unit::Dp);
    void set_padding_bottom(float value, Unit unit = Unit::Dp);
    void set_padding_left(float value, Unit unit = Unit::Dp);
    void set_border_width(float value, Unit unit = Unit::Dp);
    void set_border_top_width(float value, Unit unit = Unit::Dp);
    void set_border_bottom_width(float value, Unit unit = Unit::Dp);
    void set_border_left_width(float value, Unit unit = Unit::Dp);
    void set_border_radius(float value, Unit unit = Unit::Dp);
    void set_border_top_left_radius(float value, Unit unit = Unit::Dp);
    void set_border_top_right_radius(float value, Unit unit = Unit::Dp);
    void set_border_bottom_left_radius(float value, Unit unit = Unit::Dp);
    void set_border_bottom_right_radius(float value, Unit unit = Unit::Dp);
    void set_flex_basis(float value, Unit unit = Unit::Dp);
    void set_font_size(float value, Unit unit = Unit::Dp);
    void set_line_height(float value, Unit unit = Unit::Dp);
    void set_gap(float value, Unit unit = Unit::Dp);

    void set_width_auto();
    void set_height_auto();
    void set_flex_basis_auto();
    void set_margin_auto();
    void set_margin_left_auto();
    void set_margin_right_auto();

    void set_flex_grow(float value);
    void set_flex_shrink(float value);
    void set_opacity(float value);
    void set_flex(float grow, float shrink);
    void set_flex(float grow, float shrink, float basis, Unit unit = Unit::Dp);

    // Colours.
    void set_background_color(const Color& color);
    // Alpha has no default, so pass -1 to keep the theme's own.
    void set_background_color(theme::color color, int alpha);
    void set_color(const Color& color);
    void set_color(theme::color color, int alpha);
    void set_border_color(const Color& color);
    void set_border_color(theme::color color, int alpha);
    void set_border_top_color(theme::color color, int alpha);
    void set_border_bottom_color(theme::color color, int alpha);
    void set_border_left_color(theme::color color, int alpha);
    void set_image_color(theme::color color, int alpha);

    // Keywords.
    void set_display(Display display);
    void set_position(Position position);
    void set_align_items(AlignItems value);
    void set_justify_content(JustifyContent value);
    void set_flex_direction(FlexDirection value);
    void set_overflow(Overflow value);
    void set_overflow_x(Overflow value);
    void set_overflow_y(Overflow value);
    void set_text_align(TextAlign value);
    void set_text_transform(TextTransform value);
    void set_white_space(WhiteSpace value);
    void set_drag(Drag value);
    void set_font_style(FontStyle value);
    void set_pointer_events(PointerEvents value);
    void set_focus(Focus value);
    void set_tab_index(TabIndex value);
    void set_tab_index_auto();
    void set_tab_index_none();
    void set_font_weight(std::uint32_t weight);
    void set_cursor(Cursor value);
    void set_font_family(std::string_view family);

    // Transforms: each replaces the primitive of its kind in place, or appends one.
    void set_rotation(float degrees);
    // Factors, not percentages: 1 leaves an axis unchanged and 0.5 halves it.
    void set_scale_2D(float x, float y);
    void set_translate_2D(float x, float y, Unit unit = Unit::Dp);

    void set_typography(theme::Typography typography);

    Display get_display() const;
    // Calling it again while hidden changes nothing. The saved display is a single value, so
    // nested hides are not counted and one show undoes them.
    void hide();
    void show();

    // Refers to the live map, not a snapshot. Later setters show through it, and it must not be
    // used after the style is destroyed; erasing a property while iterating invalidates the
    // iterator to it.
    const std::map<uie::PropertyId, uie::Property>& get_properties() const { return property_map; }

    ResourceId resource_id;

protected:
    void apply_transform(const uie::TransformPrimitive& primitive);
    void set_length(uie::PropertyId id, float value, Unit unit);
    void set_keyword(uie::PropertyId id, int index);
    void set_theme_colour(uie::PropertyId id, theme::color color, int alpha);

    // Holds one value per id, sorted by id, so iteration follows the id order and not the order in
    // which setters were called.
    std::map<uie::PropertyId, uie::Property> property_map;
    // What show writes. Neither set_display nor hide puts None here, so show does not leave the
    // style hidden.
    Display saved_display = Display::Block;
};

}  // namespace zoviui
