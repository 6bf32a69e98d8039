/*
 * Builds two themed controls on top of Element: a rounded push button and a drop-down whose
 * entries are elements of their own. The constructors set the base look and register named styles
 * such as "hover" and "disabled"; process_event then switches styles as events arrive. The
 * drop-down lives inside a wrapper element that also holds its focus ring and caret. A new choice
 * reaches it as a Text event carrying the value, which it matches against its options to move the
 * active mark, store the index and run the change callbacks.
 */
#include "zoviui/src/core/ui_select.h"

#include <cstdio>

#include "uiengine/controls.h"
#include "zoviui/src/core/ui_pressable.h"
#include "zoviui/src/core/ui_toggles.h"

namespace zoviui {

using theme::color;

namespace {

// Picks the theme colour a button style is tinted with and whether the button is a bare outline,
// which holds for Basic alone. A style not listed returns false and leaves c unwritten, so the
// caller must test the result before reading c; outline is set either way.
bool pill_colour(ButtonStyle style, color& c, bool& outline) {
    outline = false;
    switch (style) {
        case ButtonStyle::Primary: c = color::Primary; return true;
        case ButtonStyle::Secondary: c = color::Secondary; return true;
        case ButtonStyle::Elevated: c = color::Text; return true;
        case ButtonStyle::Success: c = color::Success; return true;
        case ButtonStyle::Warning: c = color::Warning; return true;
        case ButtonStyle::Danger: c = color::Danger; return true;
        case ButtonStyle::Basic: c = color::Text; outline = true; return true;
        default: return false;
    }
}

float pill_icon_height(int size) {
    switch (size) {
        case 20: return 16;
        case 32: return 12;
        case 48: return 32;
        case 72: return 40;
        default: return 32;
    }
}

}  // namespace

PillButton::PillButton(ResourceId rid, Element* parent, std::string text, std::string svg_src, ButtonStyle pill_style,
                       int pill_size)
    : Element(rid, parent, default_events, "button", false), style(pill_style), size(pill_size) {
    const float bw = theme::border_width;
    // Takes the two borders off the nominal size, so that b plus both borders adds up to size
    // again. With a size of 48 and a border of 1, b would be 46.
    const float b = size - 2 * bw;
    set_focusable();
    set_display(Display::Flex);
    set_align_items(AlignItems::Center);
    set_justify_content(JustifyContent::Center);
    set_min_width(b);
    set_width_auto();
    const float pad = size == 20 ? 2.0f : size == 32 ? 6.0f : 16.0f;
    set_padding_left(pad);
    set_padding_right(pad);
    set_height(b);
    set_min_height(b);
    set_max_height(b);
    set_border_width(bw);
    set_border_radius(b / 2);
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
    ring->set_border_radius(4 * bw + b / 2);
    if (!svg_src.empty()) {
        icon = context.create_element<Svg>(this, svg_src);
        icon->set_height(pill_icon_height(size));
        icon->set_image_color(color::TextDim, -1);
    }
    if (!text.empty()) {
        label = context.create_element<Label>(this, text, LabelStyle::Large);
        if (icon != nullptr) label->set_margin_left(8);
    }
    color c;
    bool outline;
    if (pill_colour(style, c, outline)) {
        // The second argument is the opacity out of 255. A filled style gets a border at 204,
        // about 80%, around a faint background at 13, about 5%. An outline style shows neither
        // until hover or focus brings both to 77, about 30%.
        set_border_color(c, outline ? 0 : 204);
        set_background_color(c, outline ? 0 : 13);
        for (Style* s : {&hover_style, &focus_style}) {
            s->set_border_color(c, outline ? 77 : 255);
            s->set_background_color(c, 77);
        }
    }
    add_style(&hover_style, "hover");
    add_style(&focus_style, "focus");
    add_style(&disabled_style, "disabled");
    add_style(&hover_disabled_style, {"hover", "disabled"});
}

// handle_press_event turns the event into a reported change; what remains here is running the
// callbacks and tinting the icon. The icon is tinted by hand because its image colour is set on
// the Svg itself, apart from the button's named styles.
void PillButton::process_event(const Event& e) {
    const PressResult r = handle_press_event(*this, e);
    switch (r.change) {
        case PressChange::Click: run_pressed_callbacks(pressed_callbacks); break;
        case PressChange::Focus:
        case PressChange::Hover:
            if (icon) icon->set_image_color(r.active ? color::Text : color::TextDim, -1);
            break;
        case PressChange::Enable:
            if (icon) icon->set_image_color(color::TextDim, -1);
            break;
        case PressChange::None: break;
    }
}

Option::Option(ResourceId rid, Element* parent, const SelectOption& option)
    : Element(rid, parent, default_events, "option", false), text(option.text), value(option.value),
      data(option.data) {
    set_attribute("value", value);
    set_position(Position::Relative);
    Label* l = get_current_context().create_element<Label>(this, text, theme::Typography::LabelSM);
    l->set_padding_left(8);
    // A transparent border holds the 4 units that the active style later colours, so marking an
    // option doesn't shift its text sideways.
    set_border_left_width(4);
    set_border_left_color(color::Transparent, -1);
    set_color(color::TextDim, -1);
    set_padding(12);
    set_height_auto();
    set_width_auto();
    set_overflow(Overflow::Hidden);
    set_min_width(128);
    set_typography(theme::Typography::LabelSM);
    set_background_color(color::Transparent, -1);
    set_cursor(Cursor::Pointer);
    for (Style* s : {&hover_style, &focus_style}) {
        s->set_color(color::TextActive, -1);
        s->set_background_color(color::Elevated, -1);
        s->set_border_left_color(color::Elevated, -1);
    }
    disabled_style.set_color(color::TextDim, 128);
    disabled_style.set_background_color(color::Transparent, -1);
    disabled_style.set_border_left_color(color::Transparent, -1);
    disabled_style.set_cursor(Cursor::None);
    active_style.set_border_left_color(color::PrimaryL, -1);
    active_style.set_color(color::PrimaryL, -1);
    add_style(&hover_style, "hover");
    add_style(&focus_style, "focus");
    add_style(&disabled_style, "disabled");
    add_style(&active_style, "active");
}

void Option::process_event(const Event& e) {
    switch (e.type) {
        case EventType::Focus: set_style_enabled("focus", std::get<EventFocus>(e.variant).active); break;
        case EventType::Hover: {
            std::printf("Option hovered: %s\n", text.c_str());
            set_style_enabled("hover", std::get<EventHover>(e.variant).active && is_enabled());
            break;
        }
        case EventType::Enable: {
            const bool a = std::get<EventEnable>(e.variant).active;
            set_style_enabled("disabled", !a);
            set_cursor(a ? Cursor::Pointer : Cursor::None);
            set_focus(a ? Focus::Auto : Focus::None);
            break;
        }
        default: break;
    }
}

// Asks for Text and Update events on top of the defaults, because process_event learns of a new
// choice from the first and of the list opening or closing from the second.
Select::Select(ResourceId rid, Element* parent, std::vector<SelectOption> select_options, std::string value)
    : Element(rid, parent,
              default_events | event_bit(EventType::Text) | event_bit(EventType::Update), "select", false),
      options(std::move(select_options)), initial_value(std::move(value)) {
    const float bw = theme::border_width;
    ContextId context = get_current_context();
    // The base constructor was already given parent; the element is then moved into a wrapper so
    // that the ring and caret can sit beside the select control and not among its children, which
    // are cleared further down.
    wrapper = context.create_element<Element>(parent, 0u, std::string("div"), false);
    set_parent(wrapper);
    wrapper->set_display(Display::Block);
    wrapper->set_height(48);
    wrapper->set_width(100, Unit::Percent);
    wrapper->set_position(Position::Relative);
    FocusBorder* ring = context.create_element<FocusBorder>(wrapper, true);
    ring->set_border_radius(4 * bw + theme::border_radius_medium);
    wrapper->add_style(&wrapper_focus_style, "focus");

    set_display(Display::Block);
    set_text_align(TextAlign::Left);
    set_position(Position::Relative);
    set_padding_right(16);
    set_padding_left(16);
    set_height(48);
    set_width(100, Unit::Percent);
    set_min_width(192);
    set_border_width(bw);
    set_border_radius(theme::border_radius_medium);
    set_border_color(color::ElevatedBorder, -1);
    set_typography(theme::Typography::Body);
    set_focus(Focus::Auto);
    set_color(color::Text, -1);
    set_background_color(color::Transparent, -1);
    set_cursor(Cursor::Pointer);
    for (NavDirection d : {NavDirection::Up, NavDirection::Right, NavDirection::Down, NavDirection::Left})
        set_nav_auto(d);
    hover_style.set_color(color::TextActive, -1);
    hover_style.set_background_color(color::Elevated, -1);
    hover_style.set_border_color(color::ElevatedBorder, -1);
    focus_style.set_color(color::TextActive, -1);
    focus_style.set_background_color(color::Elevated, -1);
    focus_style.set_border_color(color::ElevatedBorderHard, -1);
    // A quarter of the theme border's own alpha, in whole numbers: an alpha of 102 gives 25.
    const int soft_border = theme::get_theme_color(color::ElevatedBorder)->a / 4;
    for (Style* s : {&disabled_style, &hover_disabled_style}) {
        s->set_color(color::TextDim, 128);
        s->set_background_color(color::Transparent, -1);
        s->set_border_color(color::ElevatedBorder, soft_border);
        s->set_cursor(Cursor::None);
    }
    add_style(&hover_style, "hover");
    add_style(&focus_style, "focus");
    add_style(&disabled_style, "disabled");
    add_style(&hover_disabled_style, {"hover", "disabled"});

    Element box = get_child_by_tag_name("selectbox");
    box.set_margin_top(4);
    box.set_width_auto();
    box.set_padding_top(8);
    box.set_padding_bottom(8);
    box.set_background_color(color::Background3, -1);
    box.set_border_width(bw);
    box.set_border_radius(theme::border_radius_small);
    box.set_border_color(color::BorderSoft, -1);
    Element shown = get_child_by_tag_name("selectvalue");
    shown.set_display(Display::Block);
    shown.set_position(Position::Absolute);
    shown.set_top(50, Unit::Percent);
    shown.set_left(16);
    shown.set_width_auto();
    shown.set_height_auto();
    shown.set_translate_2D(0, -50, Unit::Percent);
    Element arrow = get_child_by_tag_name("selectarrow");
    arrow.set_display(Display::None);

    // Both are emptied before the loop so that option_elements[i] goes with options[i];
    // process_event relies on the two lists sharing an index.
    clear_children();
    option_elements.clear();
    for (std::size_t i = 0; i < options.size(); ++i) {
        Option* o = context.create_element<Option>(this, options[i]);
        option_elements.push_back(o);
        // An empty initial value matches nothing, not even an option whose value is empty, so
        // selected_index stays -1. Where several options share the value, each is marked active
        // and the last one's index is kept. No change callback can run from here, since none has
        // been added yet.
        if (!initial_value.empty() && initial_value == options[i].value) {
            set_select_value(initial_value);
            selected_index = static_cast<int>(i);
            o->set_style_enabled("active", true);
        }
    }

    caret = context.create_element<Svg>(wrapper, std::string_view("icons/Caret.svg"));
    caret->set_display(Display::Block);
    caret->set_position(Position::Absolute);
    caret->set_top(50, Unit::Percent);
    caret->set_right(16);
    caret->set_translate_2D(0, -50, Unit::Percent);
    caret->set_width(24);
    caret->set_height(24);
    caret->set_color(color::TextDim, -1);
    // Lets clicks on the caret fall through to the select control beneath it, so pressing the
    // arrow opens the list too.
    caret->set_pointer_events(PointerEvents::None);
}

void Select::process_event(const Event& e) {
    switch (e.type) {
        case EventType::Focus: {
            const bool a = std::get<EventFocus>(e.variant).active;
            set_style_enabled("focus", a);
            wrapper->set_style_enabled("focus", a);
            break;
        }
        case EventType::Hover: set_style_enabled("hover", std::get<EventHover>(e.variant).active && is_enabled()); break;
        case EventType::Enable: {
            const bool a = std::get<EventEnable>(e.variant).active;
            set_style_enabled("disabled", !a);
            set_cursor(a ? Cursor::Pointer : Cursor::None);
            set_focus(a ? Focus::Auto : Focus::None);
            break;
        }
        case EventType::Text: {
            // The event carries the newly chosen value. The pass covers every option so that the
            // old mark is cleared as the new one is set: with values a, b and c, the text b leaves
            // just the second marked and matched at 1. A text that matches nothing keeps
            // selected_index as it was and runs no callbacks.
            const std::string& v = std::get<EventText>(e.variant).text;
            int matched = -1;
            const std::size_t n = std::min(option_elements.size(), options.size());
            for (std::size_t i = 0; i < n; ++i) {
                const bool m = options[i].value == v;
                option_elements[i]->set_style_enabled("active", m);
                if (m) matched = static_cast<int>(i);
            }
            if (matched >= 0) {
                selected_index = matched;
                // Runs over a copy, so a callback that adds another callback can't upset the loop.
                // Each gets the stored option by reference, so changes it makes to the option
                // stay.
                auto copy = change_callbacks;
                for (auto& f : copy) f(options[matched], matched);
            }
            break;
        }
        // The open state is polled: the value box carries the checked pseudo-class while the list
        // is open, and open_seen limits the rotation to real changes.
        case EventType::Update: {
            Element shown = get_child_by_tag_name("selectvalue");
            const bool open = shown.is_pseudo_class_set("checked");
            if (open != open_seen) {
                open_seen = open;
                caret->set_rotation(open ? 180.0f : 0.0f);
            }
            // Asks for the next Update; without it the polling would stop and the caret would no
            // longer follow the list.
            queue_update();
            break;
        }
        default: break;
    }
}

}  // namespace zoviui
