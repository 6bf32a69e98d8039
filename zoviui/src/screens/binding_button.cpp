/*
 * Draws a pressable slot out of stacked layers: a text glyph, a question mark icon and a recording
 * overlay with a dot and a ring. The binding text chooses between glyph and icon through their
 * display mode, while recording fades both out and the overlay in through opacity, so the two
 * states never overwrite each other. A click runs the callbacks and then takes the recording state
 * from the input system. Animation runs on Update events, which have to be queued again for each
 * further step.
 */
#include "zoviui/src/screens/binding_button.h"

#include <cmath>
#include <stdexcept>

#include "input/input.h"
#include "zoviui/src/core/ui_pressable.h"

namespace zoviui {

using theme::color;

namespace {
// Compared as an exact, case-sensitive match in set_binding_text; any other text, an empty one
// included, goes to the glyph.
constexpr const char* unknown_binding = "UNKNOWN";
}

BindingButton::BindingButton(ResourceId rid, Element* parent, const std::string& initial_text)
    : Element(rid, parent, default_events, "button", false), text(initial_text) {
    const float bw = theme::border_width;
    set_focusable();
    set_display(Display::Flex);
    set_position(Position::Relative);
    set_flex_grow(1);
    set_flex_shrink(1);
    set_flex_basis(100, Unit::Percent);
    set_align_items(AlignItems::Center);
    set_justify_content(JustifyContent::Center);
    set_width(100, Unit::Percent);
    set_min_width(96);
    // Takes the top and bottom borders off 44, so that height and borders together add up to 44
    // whatever the theme's border width is.
    set_height(44 - 2 * bw);
    set_padding(8);
    set_border_width(bw);
    set_border_radius(theme::border_radius_small);
    set_border_color(color::Background3, -1);
    set_background_color(color::Background3, -1);
    set_color(color::Text, -1);
    set_cursor(Cursor::Pointer);

    hover_style.set_border_color(color::ElevatedBorder, -1);
    hover_style.set_background_color(color::Elevated, -1);
    hover_style.set_color(color::Text, -1);
    focus_style.set_border_color(color::ElevatedBorderHard, -1);
    focus_style.set_background_color(color::Elevated, -1);
    focus_style.set_color(color::TextActive, -1);
    disabled_style.set_color(color::TextDim, -1);
    disabled_style.set_opacity(0.5f);
    disabled_style.set_cursor(Cursor::None);
    // The styles are handed over by address, so they are members and not locals of this
    // constructor. process_event later passes the same focus_style on to be pulsed.
    add_style(&hover_style, "hover");
    add_style(&focus_style, "focus");
    add_style(&disabled_style, "disabled");

    ContextId c = get_current_context();
    glyph = c.create_element<Element>(this, 0u, std::string("div"), true);
    glyph->set_position(Position::Absolute);
    glyph->set_top(50, Unit::Percent);
    glyph->set_left(50, Unit::Percent);
    glyph->set_translate_2D(-50, -50, Unit::Percent);
    glyph->set_font_family("promptfont");
    glyph->set_font_size(32);
    glyph->set_font_style(FontStyle::Normal);
    glyph->set_font_weight(400);
    glyph->set_line_height(32);
    glyph->set_opacity(1);

    question_icon = c.create_element<Svg>(this, "icons/Question.svg");
    question_icon->set_position(Position::Absolute);
    question_icon->set_width(32);
    question_icon->set_height(32);
    question_icon->set_top(50, Unit::Percent);
    question_icon->set_left(50, Unit::Percent);
    // Top and left at 50% put the icon's corner in the middle of the button; moving it back by
    // half its own size, 16 of 32 each way, centres it.
    question_icon->set_translate_2D(-50, -50, Unit::Percent);

    set_binding_text(text);
    // The layers on top ignore the pointer, so that hover and clicks land on the button itself,
    // which handles them.
    glyph->set_pointer_events(PointerEvents::None);
    question_icon->set_pointer_events(PointerEvents::None);

    record_overlay = create_div_element(c, this);
    record_overlay->set_pointer_events(PointerEvents::None);
    record_overlay->set_display(Display::Flex);
    record_overlay->set_position(Position::Absolute);
    record_overlay->set_top(0);
    record_overlay->set_left(0);
    record_overlay->set_right(0);
    record_overlay->set_bottom(0);
    record_overlay->set_align_items(AlignItems::Center);
    record_overlay->set_justify_content(JustifyContent::Center);
    // The overlay is always laid out and merely transparent; show_recording_look makes it visible.
    record_overlay->set_opacity(0);

    record_dot = create_div_element(c, record_overlay);
    record_dot->set_width(24);
    record_dot->set_height(24);
    // Half of the 24 side length, which turns the square into a circle.
    record_dot->set_border_radius(12);
    record_dot->set_background_color(color::Danger, -1);

    // Positioned absolutely so that it does not sit beside the dot in the overlay's flex row. At
    // 36 against 24 it leaves 6 on each side of the unscaled dot, and it keeps its size while the
    // dot breathes.
    record_ring_box = create_div_element(c, record_overlay);
    record_ring_box->set_position(Position::Absolute);
    record_ring_box->set_top(50, Unit::Percent);
    record_ring_box->set_left(50, Unit::Percent);
    record_ring_box->set_width(36);
    record_ring_box->set_height(36);
    record_ring_box->set_translate_2D(-50, -50, Unit::Percent);
    record_ring = c.create_element<Svg>(record_ring_box, "icons/RecordBorder.svg");
    record_ring->set_width(36);
    record_ring->set_height(36);
    record_ring->set_image_color(color::Danger, -1);
}

void BindingButton::add_pressed_callback(std::function<void()> callback) {
    if (pressed_callbacks.size() >= pressed_callbacks.max_size()) throw std::length_error("list too long");
    pressed_callbacks.push_back(std::move(callback));
}

// Keeps the text as given, so get_binding_text still returns the unknown marker while the glyph is
// empty. Opacity is left alone, so a new text set during recording stays hidden until recording
// ends.
void BindingButton::set_binding_text(const std::string& new_text) {
    text = new_text;
    if (text == unknown_binding) {
        glyph->set_text("");
        glyph->set_display(Display::None);
        question_icon->set_display(Display::Block);
    } else {
        glyph->set_text(text);
        glyph->set_display(Display::Block);
        question_icon->set_display(Display::None);
    }
}

void BindingButton::show_recording_look(bool on) {
    glyph->set_opacity(on ? 0.0f : 1.0f);
    question_icon->set_opacity(on ? 0.0f : 1.0f);
    record_overlay->set_opacity(on ? 1.0f : 0.0f);
    // Starts the animation; from then on the Update branch of process_event queues the next step
    // itself and stops once recording is false.
    if (on) queue_update();
}

void BindingButton::set_recording(bool value) {
    recording = value;
    show_recording_look(value);
}

void BindingButton::process_event(const Event& e) {
    const PressResult r = handle_press_event(*this, e);
    if (r.change == PressChange::Click) {
        run_pressed_callbacks(pressed_callbacks);
        // The callbacks run first: one that starts a capture shows the recording look at once.
        set_recording(zoviinput::is_scanning_input());
    }
    // Gaining the focus queues the first update, which reaches the focus pulse at the end of this
    // method.
    if (r.change == PressChange::Focus && r.active) queue_update();
    if (e.type != EventType::Update) return;
    if (recording) {
        queue_update();
        const double t = static_cast<double>(ui_time().count() / 1000000);
        // One breath takes 1500 units of t, swinging by 0.075 around 0.85: t = 0 gives 0.85, t =
        // 375 gives 0.925 and t = 1125 gives 0.775, so the 24 wide dot varies between 18.6 and
        // 22.2.
        const float s = static_cast<float>(0.85 + 0.075 * std::sin(2 * 3.14159 * t / 1500));
        record_dot->set_scale_2D(s, s);
    }
    pulse_focus_style(*this, focus_style, true);
}

}  // namespace zoviui
