/*
 * Implements the form controls: a row of exclusive options, a text field, a pressable area and a
 * slider assembled from three such areas. Engine events enter through process_event; user changes
 * to a Radio or Slider then pass through one routine, select or set_value_internal, which stores
 * the new value and updates the visuals before it calls the listeners. Lists of listeners are
 * copied before they are run, so a listener may register another one without invalidating the
 * loop.
 */
#include "zoviui/src/core/ui_inputs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "zoviui/src/core/ui_pressable.h"
#include "zoviui/src/core/ui_theme.h"

namespace zoviui {

using theme::color;

// ---- Radio -------------------------------------------------------------------------------------

RadioOption::RadioOption(ResourceId rid, Element* parent, std::string_view text, std::uint32_t option_index)
    : Element(rid, parent,
              event_bit(EventType::Click) | event_bit(EventType::Focus) | event_bit(EventType::Hover) |
                  event_bit(EventType::Enable) | event_bit(EventType::Update) | event_bit(EventType::MouseButton),
              "label", true),
      index(option_index) {
    set_focusable();
    set_text(text);
    set_cursor(Cursor::Pointer);
    set_typography(theme::Typography::Header5);
    set_border_color(color::Text, 0);
    set_border_bottom_width(theme::border_width);
    set_color(color::TextInactive, -1);
    set_padding_top(8);
    // The border takes its width out of the padding, so both together stay at 8 and match the top:
    // a border of 2 would leave 6.
    set_padding_bottom(8 - theme::border_width);
    set_text_transform(TextTransform::Uppercase);
    set_height_auto();
    set_opacity(1);
    hover_style.set_color(color::WhiteA80, -1);
    checked_style.set_color(color::White, -1);
    checked_style.set_border_color(color::Text, -1);
    focus_style.set_border_color(color::SecondaryA80, -1);
    disabled_style.set_color(color::TextInactive, -1);
    disabled_style.set_opacity(0.5f);
    disabled_style.set_cursor(Cursor::None);
    // The styles are members handed over by address, and focus_style goes on being changed by the
    // pulse in process_event.
    add_style(&hover_style, "hover");
    add_style(&checked_style, "checked");
    add_style(&focus_style, "focus");
    add_style(&disabled_style, "disabled");
}

void RadioOption::process_event(const Event& e) {
    const PressResult r = handle_press_event(*this, e);
    switch (r.change) {
        case PressChange::Click:
            if (click_callback) click_callback(index);
            break;
        case PressChange::Focus:
            // The pulse runs on Update events, so gaining focus has to ask for one; losing focus
            // asks for none here.
            if (r.active) queue_update();
            if (focus_callback) focus_callback(r.active);
            break;
        default: break;
    }
    if (e.type == EventType::Update) pulse_focus_style(*this, focus_style);
}

Radio::Radio(ResourceId rid, Element* parent)
    : Container(rid, parent, FlexDirection::Row, JustifyContent::FlexStart,
                event_bit(EventType::Focus) | event_bit(EventType::Enable) | event_bit(EventType::Update)) {
    set_gap(24);
    set_align_items(AlignItems::FlexStart);
    set_as_navigation_container(NavigationType::Horizontal);
}

// Appends an option and links it with its left neighbour in both directions. The third option, for
// example, gets index 2 and is tied to options[1]; the ends of the row keep their outward links
// for forward_nav to set.
void Radio::add_option(std::string_view label) {
    const auto i = static_cast<std::uint32_t>(options.size());
    RadioOption* option = get_current_context().create_element<RadioOption>(this, label, i);
    // Focus moves before the selection, and select runs without force, so clicking the option
    // already checked still focuses it but calls no index callbacks.
    option->set_click_callback([this, option](std::uint32_t at) {
        option->focus();
        select(at, false, true);
    });
    option->set_focus_callback([this](bool active) {
        if (focus_callback) focus_callback(active);
    });
    options.push_back(option);
    if (i > 0) {
        RadioOption* previous = options[i - 1];
        previous->set_nav(NavDirection::Right, option);
        option->set_nav(NavDirection::Left, previous);
    } else {
        if (index < options.size() && options[index] != option) {
            options[index]->set_style_enabled("checked", false);
            options[index]->set_as_primary_focus(false);
        }
        // The first option starts out checked and as primary focus, so a filled row has a
        // selection without anyone choosing one. Index callbacks are not called for this.
        option->set_style_enabled("checked", true);
        option->set_as_primary_focus(true);
        index = 0;
    }
}

// Moves the checked mark and the primary focus together from the old option to option i. With
// index 0, select(2) unmarks options[0], marks options[2] and reports 2; a second select(2)
// returns at once unless forced. An i past the end leaves no option checked, yet is still stored
// and reported.
void Radio::select(std::uint32_t i, bool force, bool call_callbacks) {
    if (i == index && !force) return;
    if (index < options.size()) {
        options[index]->set_style_enabled("checked", false);
        options[index]->set_as_primary_focus(false);
    }
    if (i < options.size()) {
        options[i]->set_style_enabled("checked", true);
        options[i]->set_as_primary_focus(true);
    }
    // Stored before the callbacks run, so one that reads index already sees the new choice.
    index = i;
    if (call_callbacks) {
        auto copy = index_callbacks;
        for (auto& f : copy) f(i);
    }
}

// Fractions are cut off rather than rounded, so 2.9 selects option 2. A value of another type
// leaves the selection alone.
void Radio::set_input_value(const ElementValue& value) {
    if (auto u = std::get_if<std::uint32_t>(&value)) set_index(*u);
    else if (auto f = std::get_if<float>(&value)) set_index(static_cast<std::uint32_t>(std::trunc(*f)));
    else if (auto d = std::get_if<double>(&value)) set_index(static_cast<std::uint32_t>(std::trunc(*d)));
}

template <typename F>
void Radio::forward_nav(NavDirection d, F&& f) {
    // front() and back() are undefined on an empty vector. The setting reaches just the options
    // present now, so options should be added before the outward links are set.
    if (options.empty()) return;
    // Up and Down leave the row from wherever focus stands, so each option needs them. Sideways
    // only the edge option leads out: in a row A, B, C, Right goes to C and Left to A, which keeps
    // the links between neighbours intact.
    if (d == NavDirection::Up || d == NavDirection::Down)
        for (RadioOption* o : options) f(o);
    else if (d == NavDirection::Right)
        f(options.back());
    else
        f(options.front());
}

// Like the three setters after it, this applies the setting to the row itself and then to the
// options, because a click puts the focus on an option and not on the row.
void Radio::set_nav_auto(NavDirection d) {
    Element::set_nav_auto(d);
    forward_nav(d, [&](RadioOption* o) { o->set_nav_auto(d); });
}
void Radio::set_nav_none(NavDirection d) {
    Element::set_nav_none(d);
    forward_nav(d, [&](RadioOption* o) { o->set_nav_none(d); });
}
void Radio::set_nav(NavDirection d, Element* target) {
    Element::set_nav(d, target);
    forward_nav(d, [&](RadioOption* o) { o->set_nav(d, target); });
}
void Radio::set_nav_manual(NavDirection d, std::string_view selector) {
    Element::set_nav_manual(d, selector);
    forward_nav(d, [&](RadioOption* o) { o->set_nav_manual(d, selector); });
}

void Radio::process_event(const Event& e) {
    if (e.type == EventType::Focus) {
        if (!options.empty() && focus_callback) focus_callback(std::get<EventFocus>(e.variant).active);
    } else if (e.type == EventType::Enable) {
        const bool active = std::get<EventEnable>(e.variant).active;
        // Enabling or disabling the row carries over to its options, which handle presses
        // themselves.
        for (RadioOption* o : options) o->set_enabled(active);
    }
}

// ---- TextInput -----------------------------------------------------------------------------------

TextInput::TextInput(ResourceId rid, Element* parent, bool text_visible)
    : Element(rid, parent, event_bit(EventType::Focus) | event_bit(EventType::Text), "input", false) {
    // Masks the characters on screen only; the text member still receives what was typed.
    if (!text_visible) set_attribute("type", "password");
    set_min_width(60);
    set_border_color(color::TextA50, -1);
    set_border_width(theme::border_width);
    set_padding(8 - theme::border_width);
    set_border_radius(theme::border_radius_small);
    set_focus(Focus::Auto);
    set_nav_auto(NavDirection::Up);
    set_nav_auto(NavDirection::Down);
    set_tab_index_auto();
    focus_style.set_border_color(color::Primary, -1);
    add_style(&focus_style, "focus");
}

// Keeps the member and the element's value attribute in step. It calls no text callbacks itself.
void TextInput::set_text(std::string_view value) {
    text = std::string(value);
    set_value_attribute(text);
}

void TextInput::process_event(const Event& e) {
    if (e.type == EventType::Focus) {
        const bool active = std::get<EventFocus>(e.variant).active;
        if (focus_callback) focus_callback(active);
        set_style_enabled("focus", active);
    } else if (e.type == EventType::Text) {
        // Updated before the listeners run, so they can also read the member.
        text = std::get<EventText>(e.variant).text;
        auto copy = text_callbacks;
        for (auto& f : copy) f(text);
    }
}

// ---- Clickable and Slider ------------------------------------------------------------------------

Clickable::Clickable(ResourceId rid, Element* parent, bool draggable)
    : Element(rid, parent,
              event_bit(EventType::Click) | event_bit(EventType::Hover) | event_bit(EventType::Enable) |
                  event_bit(EventType::MouseButton) | (draggable ? event_bit(EventType::Drag) : 0u),
              "div", false) {
    set_cursor(Cursor::Pointer);
    // Dragging needs this property as well as the Drag bit in the event mask above.
    if (draggable) set_drag(Drag::Drag);
    add_style(&hover_style, "hover");
    add_style(&disabled_style, "disabled");
}

// Enable and Hover are handled ahead of the enabled check: a disabled element must still be able
// to become enabled and to lose its hover style. Presses and drags stop at that check.
void Clickable::process_event(const Event& e) {
    switch (e.type) {
        case EventType::Enable: standard_enable(*this, std::get<EventEnable>(e.variant).active); return;
        case EventType::Hover:
            set_style_enabled("hover", std::get<EventHover>(e.variant).active && is_enabled());
            return;
        default: break;
    }
    if (!is_enabled()) return;
    if (e.type == EventType::MouseButton) {
        const auto& b = std::get<EventMouseButton>(e.variant);
        // Only the press of button 0 counts; its release and the other buttons are ignored.
        if (b.button == 0 && b.pressed) {
            auto copy = pressed_callbacks;
            for (auto& f : copy) f(b.x, b.y);
        }
    } else if (e.type == EventType::Drag) {
        const auto& d = std::get<EventDrag>(e.variant);
        auto copy = dragged_callbacks;
        for (auto& f : copy) f(d.x, d.y, d.phase);
    }
}

// Nests the thumb in the line and the line in the track, with the value label beside them. All
// three areas feed the same mouse handling, so a press or drag works on the thin line as well as
// around it.
Slider::Slider(ResourceId rid, Element* parent, SliderType slider_type)
    : Element(rid, parent,
              event_bit(EventType::Focus) | event_bit(EventType::Enable) | event_bit(EventType::Update) |
                  event_bit(EventType::Navigate),
              "div", false),
      type(slider_type) {
    set_cursor(Cursor::Pointer);
    set_display(Display::Flex);
    set_flex_direction(FlexDirection::Row);
    set_text_align(TextAlign::Left);
    set_min_width(120);
    set_focusable();
    // Left and Right must not move the focus away, since process_event uses them to step the
    // value.
    set_nav_none(NavDirection::Left);
    set_nav_none(NavDirection::Right);
    ContextId context = get_current_context();
    value_label = context.create_element<Label>(this, std::string("0"), LabelStyle::Normal);
    value_label->set_margin_right(20);
    // Equal minimum and maximum widths keep the track from shifting when the number gains or loses
    // digits.
    value_label->set_min_width(60);
    value_label->set_max_width(60);
    track = context.create_element<Clickable>(this, true);
    track->set_flex(1, 0);
    line = context.create_element<Clickable>(track, true);
    line->set_width(100, Unit::Percent);
    line->set_height(2);
    line->set_margin_top(8);
    line->set_background_color(color::WhiteA20, -1);
    thumb = context.create_element<Clickable>(line, true);
    // The left offset is set in percent of the line's width, which is the full width of the track.
    thumb->set_position(Position::Relative);
    thumb->set_width(16);
    thumb->set_height(16);
    // Centres the 16 high thumb on the 2 high line: (2 - 16) / 2 = -7.
    thumb->set_margin_top(-7);
    // Half the thumb's width, so its middle and not its left edge marks the value; at 0 percent it
    // reaches 8 past the line's start.
    thumb->set_margin_left(-8);
    thumb->set_margin_right(-8);
    thumb->set_background_color(color::TextDim, -1);
    thumb->set_border_radius(theme::border_radius_small);
    thumb->set_cursor(Cursor::Pointer);
    // The press reaches the line and the track too as it bubbles up from the thumb; a press on
    // the thumb itself only focuses.
    auto from_mouse = [this](float x, float y) {
        const uie::Vector2f o = thumb->base->GetAbsoluteOffset(uie::BoxArea::Border);
        const uie::Vector2f s = thumb->base->GetBox().GetSize(uie::BoxArea::Border);
        // Without this test, grabbing the thumb off centre would make the value jump: on a track
        // 200 wide with a range of 0 to 100, a press 6 right of the middle would add 3.
        const bool on_thumb = x >= o.x && x < o.x + s.x && y >= o.y && y < o.y + s.y;
        if (!on_thumb) set_value_from_mouse(x);
        focus();
    };
    track->add_pressed_callback(from_mouse);
    line->add_pressed_callback(from_mouse);
    thumb->add_pressed_callback([this](float, float) { focus(); });
    for (Clickable* c : {track, line, thumb})
        c->add_dragged_callback([this](float x, float, DragPhase) {
            set_value_from_mouse(x);
            focus();
        });
    // Forced, so that the thumb position and label are filled in even if value already equals 50.
    set_value_internal(50, true, false);
}

void Slider::set_value_from_mouse(float x) {
    // The negated comparison below also turns away a NaN width, which a test for width <= 0 would
    // let through.
    const float width = track->get_client_width();
    // A track without width (not laid out) or a value that is not a number changes nothing.
    if (!(width > 0) || !std::isfinite(x)) return;
    // Turns the pointer into a share of the track: with its left edge at 100 and a width of 200, x
    // = 150 gives 0.25, or 25 in a range of 0 to 100. Dragging past an end stays at that end.
    const double f = std::clamp(static_cast<double>(x - track->get_absolute_left()) / width, 0.0, 1.0);
    set_value_internal(min + f * (max - min), false, true);
}

void Slider::set_value_internal(double v, bool force, bool call_callbacks) {
    if (!std::isfinite(v)) return;
    // Snaps to multiples of step counted from zero, not from min, with halves going away from
    // zero: for step 5, 12 becomes 10 and 12.5 becomes 15. A step of 0 leaves the value
    // continuous.
    if (step != 0) v = static_cast<double>(std::lround(v / step)) * step;
    // Compared after snapping, so pointer moves within one step do not reach the listeners.
    if (v == value && !force) return;
    value = v;
    // Only the thumb's position is clamped here: 120 in a range of 0 to 100 puts the thumb at the
    // end while value and label keep 120. An empty range puts it at the start and avoids dividing
    // by zero.
    const double f = max > min ? std::clamp((v - min) / (max - min), 0.0, 1.0) : 0.0;
    thumb_percent = static_cast<float>(f * 100.0);
    thumb->set_left(thumb_percent, Unit::Percent);
    char buffer[32];
    switch (type) {
        // The number is shown as stored, not multiplied by 100, and its fraction is dropped: 75.9
        // reads 75%.
        case SliderType::Percent: std::snprintf(buffer, sizeof buffer, "%d%%", static_cast<int>(v)); break;
        case SliderType::Integer: std::snprintf(buffer, sizeof buffer, "%d", static_cast<int>(v)); break;
        default: std::snprintf(buffer, sizeof buffer, "%.*f", precision, v); break;
    }
    label_text = buffer;
    value_label->set_text(label_text);
    if (call_callbacks) {
        auto copy = value_callbacks;
        for (auto& f2 : copy) f2(v);
    }
}

void Slider::set_input_value(const ElementValue& v) {
    if (auto u = std::get_if<std::uint32_t>(&v)) set_value(static_cast<double>(*u));
    else if (auto f = std::get_if<float>(&v)) set_value(static_cast<double>(*f));
    else if (auto d = std::get_if<double>(&v)) set_value(*d);
}

void Slider::process_event(const Event& e) {
    switch (e.type) {
        case EventType::Focus: {
            const bool active = std::get<EventFocus>(e.variant).active;
            // Also serves as the flag the Update case reads to decide whether to pulse.
            thumb->set_style_enabled("focus", active);
            if (active) queue_update();
            if (focus_callback) focus_callback(active);
            break;
        }
        case EventType::Enable: {
            const bool active = std::get<EventEnable>(e.variant).active;
            set_cursor(active ? Cursor::Pointer : Cursor::None);
            set_focus(active ? Focus::Auto : Focus::None);
            thumb->set_background_color(active ? color::TextDim : color::BW25, -1);
            break;
        }
        case EventType::Update:
            // Checked before focus, so a slider disabled while focused turns grey and its pulse
            // ends.
            if (!is_enabled()) {
                thumb->set_background_color(color::BW25, -1);
            } else if (thumb->is_style_enabled("focus")) {
                thumb->set_background_color(unpack(get_pulse_color(750)));
                // Each Update asks for the next, which keeps the pulse running until one finds the
                // focus gone and restores the plain colour.
                queue_update();
            } else {
                thumb->set_background_color(color::TextDim, -1);
            }
            break;
        case EventType::Navigate: {
            const NavDirection d = std::get<EventNavigate>(e.variant).direction;
            if (d != NavDirection::Left && d != NavDirection::Right) break;
            // std::clamp requires its lower bound not to exceed the upper one, so a reversed range
            // is put in order first.
            const double lo = std::min(min, max), hi = std::max(min, max);
            // A step over the edge stops at it: at 98 with step 5 and a maximum of 100, Right
            // gives 103, clamped to 100. At the edge, or with step 0, the candidate equals value
            // and nothing is called.
            const double candidate = std::clamp(d == NavDirection::Left ? value - step : value + step, lo, hi);
            if (candidate != value) set_value_internal(candidate, false, true);
            break;
        }
        default: break;
    }
}

}  // namespace zoviui
