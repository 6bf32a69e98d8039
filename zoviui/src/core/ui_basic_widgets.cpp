/*
 * Builds the plain elements (labels, images, scroll boxes, flex containers) and the two basic
 * buttons. A button's constructor sets its resting look, creates its focus ring and its label or
 * icon as children, and fills named styles for hover, focus and disabled. Later events go through
 * handle_press_event, whose result tells the button when to run its callbacks or recolour its
 * icon. Children are created in the current context, so a context must be open whenever a button
 * is constructed.
 */
#include "zoviui/src/core/ui_basic_widgets.h"

#include "zoviui/src/core/ui_pressable.h"
#include "zoviui/src/core/ui_toggles.h"

namespace zoviui {

using theme::color;

Label::Label(ResourceId rid, Element* parent, const std::string& text, LabelStyle style)
    : Element(rid, parent, 0, "div", true) {
    apply_label_style(style);
    set_text(text);
}

Label::Label(ResourceId rid, Element* parent, const std::string& text, theme::Typography typography)
    : Element(rid, parent, 0, "div", true) {
    set_typography(typography);
    set_text(text);
}

Label::Label(ResourceId rid, Element* parent, LabelStyle style) : Element(rid, parent, 0, "div", true) {
    apply_label_style(style);
}

// A style outside the four cases sets no typography, so the label keeps whatever font it inherits.
void Label::apply_label_style(LabelStyle style) {
    switch (style) {
        case LabelStyle::Small: set_typography(theme::Typography::LabelSM); break;
        case LabelStyle::Normal: set_typography(theme::Typography::Body); break;
        case LabelStyle::Large: set_typography(theme::Typography::Header4); break;
        case LabelStyle::Annotation: set_typography(theme::Typography::Header3); break;
        default: break;
    }
}

Image::Image(ResourceId rid, Element* parent, std::string_view src) : Element(rid, parent, 0, "img", false) {
    set_src(src);
}

Svg::Svg(ResourceId rid, Element* parent, std::string_view src) : Element(rid, parent, 0, "svg", false) {
    set_src(src);
}

ScrollContainer::ScrollContainer(ResourceId rid, Element* parent, ScrollDirection direction)
    : Element(rid, parent, 0, "div", false) {
    set_flex(1, 1, 100, Unit::Percent);
    set_width(100, Unit::Percent);
    set_height(100, Unit::Percent);
    // Only the scrolling axis gets a maximum and automatic overflow: the maximum keeps the box
    // from growing with its content, so that there is something to scroll. Any other direction
    // gives a plain full-size box.
    if (direction == ScrollDirection::Horizontal) {
        set_max_width(100, Unit::Percent);
        set_overflow_x(Overflow::Auto);
    } else if (direction == ScrollDirection::Vertical) {
        set_max_height(100, Unit::Percent);
        set_overflow_y(Overflow::Auto);
    }
}

Container::Container(ResourceId rid, Element* parent, FlexDirection direction, JustifyContent justify,
                     std::uint32_t events)
    : Element(rid, parent, events, "div", false) {
    set_display(Display::Flex);
    set_flex_direction(direction);
    set_justify_content(justify);
}

// An event mask of 0 makes this a passive box.
Element* create_div_element(ContextId context, Element* parent) {
    return context.create_element<Element>(parent, 0u, std::string("div"), false);
}

// The number is cast to the enum without a range check, and text must not be null because a
// std::string is built from it.
Label* create_label_element(ContextId context, Element* parent, const char* text, int typography) {
    return context.create_element<Label>(parent, std::string(text), static_cast<theme::Typography>(typography));
}

// Returns false for a style outside the table and leaves out untouched, so a caller may use the
// colour only after checking the result. Basic shares the Elevated colour and differs only in its
// alphas.
bool button_theme_colour(ButtonStyle style, color& out) {
    switch (style) {
        case ButtonStyle::Primary: out = color::Primary; return true;
        case ButtonStyle::Secondary: out = color::Secondary; return true;
        case ButtonStyle::Elevated: out = color::Elevated; return true;
        case ButtonStyle::Success: out = color::Success; return true;
        case ButtonStyle::Warning: out = color::Warning; return true;
        case ButtonStyle::Danger: out = color::Danger; return true;
        case ButtonStyle::Basic: out = color::Elevated; return true;
        default: return false;
    }
}

namespace {

int alpha_of(color c) { return theme::get_theme_color(c)->a; }

// Border and background alphas of one button look.
struct Pair {
    int border, background;
};
// There is no pair for focus, because the buttons use the hover pair for it.
struct Looks {
    Pair own, hover, disabled, hover_disabled;
};

// Gives only alphas; the colour they belong to comes from button_theme_colour. Disabled looks are
// a quarter of the enabled ones, rounded down by the shift.
Looks looks_for(ButtonStyle style) {
    if (style == ButtonStyle::Elevated) {
        const int b = alpha_of(color::ElevatedBorder), s = alpha_of(color::ElevatedSoft);
        const int bh = alpha_of(color::ElevatedBorderHard), e = alpha_of(color::Elevated);
        return {{b, s}, {bh, e}, {b >> 2, s >> 2}, {bh >> 2, e >> 2}};
    }
    if (style == ButtonStyle::Basic) {
        const int e = alpha_of(color::Elevated);
        // Invisible at rest, so the disabled look without hover is invisible too.
        return {{0, 0}, {e, e}, {0, 0}, {e >> 2, e >> 2}};
    }
    // The same quarters written out: 204 >> 2 = 51, 13 >> 2 = 3, 255 >> 2 = 63 and 77 >> 2 = 19.
    return {{204, 13}, {255, 77}, {51, 3}, {63, 19}};
}

}  // namespace

Button::Button(ResourceId rid, Element* parent, const std::string& text, ButtonStyle button_style, int button_size)
    : Element(rid, parent, default_events, "button", false), style(button_style), size(button_size) {
    const float bw = theme::border_width;
    const float rm = theme::border_radius_medium;
    set_focusable();
    set_display(Display::Flex);
    set_position(Position::Relative);
    set_flex_direction(FlexDirection::Row);
    set_align_items(AlignItems::Center);
    set_justify_content(JustifyContent::Center);
    // The border takes up part of the nominal padding and height, so both are reduced by its width
    // on two sides. With a border of 1.1, size 72 gives padding 21.8 and height 69.8.
    const float pad = (size == 32 || size == 48 ? 12.0f : 24.0f) - 2 * bw;
    set_padding_left(pad);
    set_padding_right(pad);
    set_width_auto();
    set_height(size - 2 * bw);
    set_min_height(size - 2 * bw);
    set_max_height(size - 2 * bw);
    set_border_width(bw);
    set_border_radius(rm);
    ContextId context = get_current_context();
    FocusBorder* ring = context.create_element<FocusBorder>(this, true);
    // Rounder than the button by four border widths, 4.4 with a border of 1.1.
    ring->set_border_radius(4 * bw + rm);
    label = context.create_element<Label>(this, text,
                                          size == 32 ? LabelStyle::Small : size == 48 ? LabelStyle::Normal
                                                                                      : LabelStyle::Large);
    set_cursor(Cursor::Pointer);
    set_color(color::Text, -1);
    set_tab_index_auto();
    hover_style.set_color(color::Text, -1);
    focus_style.set_color(color::Text, -1);
    disabled_style.set_color(color::TextDim, 128);
    hover_disabled_style.set_color(color::Text, 128);
    // Comes last because it registers and applies the named styles, whose text colours have to be
    // set by then.
    apply_colours();
}

void Button::apply_colours() {
    color k;
    // Leaves before anything is registered, so a button created with an unlisted style has no
    // hover, focus or disabled look at all.
    if (!button_theme_colour(style, k)) return;
    const Looks l = looks_for(style);
    set_border_color(k, l.own.border);
    set_background_color(k, l.own.background);
    hover_style.set_border_color(k, l.hover.border);
    hover_style.set_background_color(k, l.hover.background);
    focus_style.set_border_color(k, l.hover.border);
    focus_style.set_background_color(k, l.hover.background);
    disabled_style.set_border_color(k, l.disabled.border);
    disabled_style.set_background_color(k, l.disabled.background);
    hover_disabled_style.set_border_color(k, l.hover_disabled.border);
    hover_disabled_style.set_background_color(k, l.hover_disabled.background);
    // The button's own style members are registered by address, so later calls only need to change
    // their contents. The flag keeps a change of style from adding them a second time.
    if (!styles_registered) {
        add_style(&hover_style, "hover");
        add_style(&focus_style, "focus");
        add_style(&disabled_style, "disabled");
        // Needs both names active at once, which covers a disabled button under the pointer.
        add_style(&hover_disabled_style, {"hover", "disabled"});
        styles_registered = true;
    }
    // Makes new colours show at once if one of the named styles is active during the change.
    apply_styles();
}

// A value outside 0 to 6 is stored, but the colours of the previous style stay.
void Button::set_style(ButtonStyle new_style) {
    style = new_style;
    const int v = static_cast<int>(new_style);
    if (v >= 0 && v <= 6) apply_colours();
}

void Button::set_text(std::string_view text) { label->set_text(text); }

// Only a click needs work here; for the other changes the button's look comes from its named
// styles.
void Button::process_event(const Event& e) {
    if (handle_press_event(*this, e).change == PressChange::Click) run_pressed_callbacks(pressed_callbacks);
}

// Sizes without a case of their own, such as 48 and 56, get 32.
float IconButton::icon_width(int size) {
    switch (size) {
        case 20: return 16;
        case 32: return 24;
        case 72: return 40;
        default: return 32;
    }
}

IconButton::IconButton(ResourceId rid, Element* parent, const std::string& icon_src, ButtonStyle button_style,
                       int button_size)
    : Element(rid, parent, default_events, "button", false), style(button_style), size(button_size) {
    const float bw = theme::border_width;
    // Content side without the borders, 69.8 for size 72. Width and height are fixed by equal
    // minimum and maximum, so a flex parent can neither stretch nor squeeze the button.
    const float c = size - 2 * bw;
    set_focusable();
    set_display(Display::Flex);
    set_position(Position::Relative);
    set_align_items(AlignItems::Center);
    set_justify_content(JustifyContent::Center);
    set_width(c);
    set_min_width(c);
    set_max_width(c);
    set_height(c);
    set_min_height(c);
    set_max_height(c);
    set_border_width(bw);
    // Half the side makes the button a circle.
    set_border_radius(c / 2);
    // Remains only for a style outside the table; a listed style replaces it below.
    set_border_color(color::Transparent, -1);
    set_cursor(Cursor::Pointer);
    set_color(color::TextDim, -1);
    set_tab_index_auto();
    set_opacity(1);
    hover_style.set_color(color::Text, -1);
    focus_style.set_color(color::Text, -1);
    disabled_style.set_color(color::TextDim, -1);
    disabled_style.set_cursor(Cursor::None);
    disabled_style.set_opacity(0.5f);
    hover_disabled_style.set_color(color::TextDim, -1);
    ContextId context = get_current_context();
    FocusBorder* ring = context.create_element<FocusBorder>(this, true);
    ring->set_border_radius(4 * bw + size);
    icon = context.create_element<Svg>(this, icon_src);
    icon->set_width(icon_width(size));
    // The icon's own colour overrides the one it would inherit from the button, so the text
    // colours in the named styles do not reach it and process_event has to recolour it.
    icon->set_color(color::TextDim, -1);
    color k;
    // The named styles are registered only inside this branch, so an unlisted style also goes
    // without the disabled opacity and cursor.
    if (button_theme_colour(style, k)) {
        const Looks l = looks_for(style);
        set_border_color(k, l.own.border);
        set_background_color(k, l.own.background);
        hover_style.set_border_color(k, l.hover.border);
        hover_style.set_background_color(k, l.hover.background);
        focus_style.set_border_color(k, l.hover.border);
        focus_style.set_background_color(k, l.hover.background);
        add_style(&hover_style, "hover");
        add_style(&focus_style, "focus");
        add_style(&disabled_style, "disabled");
        add_style(&hover_disabled_style, {"hover", "disabled"});
    }
}

void IconButton::process_event(const Event& e) {
    const PressResult r = handle_press_event(*this, e);
    switch (r.change) {
        case PressChange::Click: run_pressed_callbacks(pressed_callbacks); break;
        case PressChange::Focus:
        // The latest focus or hover change alone decides: when the pointer leaves a button that
        // still has focus, the icon dims.
        case PressChange::Hover: icon->set_color(r.active ? color::Text : color::TextDim, -1); break;
        // Enabling and disabling both reset the icon to dim, even if the pointer is over the
        // button at that moment.
        case PressChange::Enable: icon->set_color(color::TextDim, -1); break;
        case PressChange::None: break;
    }
}

}  // namespace zoviui
