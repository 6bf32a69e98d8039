/*
 * Builds the on/off switches, their borders and a markup element for coloured text. A toggle is a
 * button with three drawn children: a focus border outside it, a track just inside it and a knob
 * that slides. Press events go through handle_press_event, and a click flips the state in
 * set_checked_internal, which then lets Update events move the knob until it reaches the target.
 * State styles are switched on the button, track and knob together. IconToggle adds two icons and
 * dims the one for the state not chosen.
 */
#include "zoviui/src/core/ui_toggles.h"

#include <cmath>
#include <memory>

#include "uiengine/core.h"
#include "zoviui/src/core/ui_pressable.h"

namespace zoviui {

using theme::color;

PseudoBorder::PseudoBorder(ResourceId rid, Element* parent, bool inset, float border_width, float gap)
    : Element(rid, parent, 0, "div", false) {
    if (border_width > 0) {
        set_border_width(border_width);
    } else {
        set_border_width(theme::border_width);
        // The parameter is overwritten as well, because the inset below is worked out from it.
        border_width = theme::border_width;
    }
    set_position(Position::Absolute);
    set_pointer_events(PointerEvents::None);
    // Inside, the frame sits one border width in from the edge. Outside, it must clear its own
    // thickness plus the gap, hence the negative inset: a FocusBorder with the single gap gets
    // -(2.2 + 2.2) = -4.4.
    set_inset(inset ? border_width : -(border_width + gap));
}

FocusBorder::FocusBorder(ResourceId rid, Element* parent, bool double_gap)
    : PseudoBorder(rid, parent, false, 2 * theme::border_width,
                   double_gap ? 4 * theme::border_width : 2 * theme::border_width) {
    set_border_color(color::PrimaryL, 0);
}

void FocusBorder::process_event(const Event& e) {
    if (e.type != EventType::Update) return;
    // Focus is read from the parent's style on each update, so this element needs no focus event
    // of its own.
    if (parent != nullptr && parent->is_style_enabled("focus")) {
        set_border_color(unpack(get_pulse_color(750)));
    } else {
        set_border_color(color::PrimaryL, 0);
    }
    // Queued in both branches: without it an unfocused border would stop polling and miss the next
    // focus.
    queue_update();
}

const ToggleGeometry& toggle_geometry(int size_variant) {
    static const ToggleGeometry rows[2] = {{64, 36, 24, 24, 6}, {144, 72, 56, 56, 8}};
    // A variant other than 1 gets the small row, so the index stays in bounds.
    return rows[size_variant == 1 ? 1 : 0];
}

namespace {
const ToggleColors toggle_unchecked{color::BW50, color::WhiteA5, color::TextDim, color::TextDim};
const ToggleColors toggle_checked{color::Primary, color::PrimaryA30, color::Primary, color::PrimaryD};
const ToggleColors icon_toggle_unchecked{color::Secondary, color::SecondaryA30, color::Secondary, color::SecondaryD};

std::int64_t now_ns() { return ui_time().count(); }
}  // namespace

const ToggleColors& Toggle::get_unchecked_colors() { return toggle_unchecked; }
const ToggleColors& Toggle::get_checked_colors() { return toggle_checked; }
const ToggleColors& IconToggle::get_unchecked_colors() { return icon_toggle_unchecked; }

// Ties the slots of one part to state names, the last three to pairs of states. Slot 0 is not
// registered; the slot numbers here must match those that the constructor and
// apply_unchecked_colours fill in.
void Toggle::register_part_styles(Element* part, PartStyles& s) {
    part->add_style(&s[1], "hover");
    part->add_style(&s[2], "focus");
    part->add_style(&s[3], "disabled");
    part->add_style(&s[4], "checked");
    part->add_style(&s[5], {"checked", "hover"});
    part->add_style(&s[6], {"checked", "focus"});
    part->add_style(&s[7], {"checked", "disabled"});
}

// Kept apart from the constructor so that IconToggle can run it again with its own palette. It
// leaves the checked slots 4 to 7 untouched.
void Toggle::apply_unchecked_colours(const ToggleColors& u) {
    set_border_color(u.border, -1);
    toggle_styles[1].set_border_color(u.border, -1);
    toggle_styles[1].set_background_color(u.hover_background, -1);
    toggle_styles[2].set_border_color(u.border, -1);
    toggle_styles[2].set_background_color(u.hover_background, -1);
    toggle_styles[3].set_border_color(u.border, 128);
    track->set_border_color(u.border, -1);
    track_styles[1].set_border_color(u.border, -1);
    track_styles[2].set_border_color(u.border, -1);
    track_styles[3].set_border_color(u.border, 128);
    knob->set_background_color(u.knob, -1);
    knob_styles[3].set_background_color(u.knob_disabled, 128);
}

Toggle::Toggle(ResourceId rid, Element* parent, int variant)
    : Element(rid, parent, default_events, "button", false), size_variant(variant) {
    const ToggleGeometry& t = toggle_geometry(variant);
    const float bw = theme::border_width;
    set_focusable();
    set_position(Position::Relative);
    set_width(t.width);
    set_height(t.height);
    set_border_radius(t.height / 2);
    set_opacity(0.9f);
    set_cursor(Cursor::Pointer);
    set_background_color(color::Transparent, -1);
    register_part_styles(this, toggle_styles);
    ContextId context = get_current_context();
    focus_border = context.create_element<FocusBorder>(this, false);
    // The focus border reaches 4 border widths beyond the toggle on each side, so its height is 8
    // widths more. For the small size that is 36 + 8.8 = 44.8, and half of it, 22.4, keeps the
    // ends round.
    focus_border->set_border_radius((t.height + 8 * bw) / 2);
    track = context.create_element<PseudoBorder>(this, true, 0.0f, 0.0f);
    track->set_border_radius((t.height - 2 * bw) / 2);
    register_part_styles(track, track_styles);
    knob = context.create_element<Element>(this, 0u, std::string("div"), false);
    knob->set_position(Position::Absolute);
    // Top at 50 percent and a shift of -50 percent of its own height centre the knob vertically
    // for both sizes.
    knob->set_top(50, Unit::Percent);
    knob->set_translate_2D(0, -50, Unit::Percent);
    knob->set_width(t.knob_width);
    knob->set_height(t.knob_height);
    knob->set_border_radius(t.knob_height / 2);
    register_part_styles(knob, knob_styles);
    // During this constructor the object is still a plain Toggle, so these calls give Toggle's
    // palettes even when an IconToggle is being built.
    const ToggleColors& u = get_unchecked_colors();
    const ToggleColors& c = get_checked_colors();
    apply_unchecked_colours(u);
    toggle_styles[4].set_border_color(c.border, -1);
    toggle_styles[5].set_border_color(c.border, -1);
    toggle_styles[5].set_background_color(c.hover_background, -1);
    toggle_styles[6].set_border_color(c.border, -1);
    toggle_styles[6].set_background_color(c.hover_background, -1);
    toggle_styles[7].set_border_color(c.border, 128);
    track_styles[4].set_border_color(c.border, -1);
    track_styles[5].set_border_color(c.border, -1);
    track_styles[6].set_border_color(c.border, -1);
    track_styles[7].set_border_color(c.border, 128);
    knob_styles[4].set_background_color(c.knob, -1);
    knob_styles[7].set_background_color(c.knob_disabled, 128);
    checked = false;
    knob_left = t.knob_inset;
    knob->set_left(knob_left);
    set_part_styles("checked", false);
}

float Toggle::target_offset() const {
    const ToggleGeometry& t = toggle_geometry(size_variant);
    // Left edge of the knob at rest. The small size goes from 6 to 64 - 24 - 6 = 34, the large one
    // from 8 to 144 - 56 - 8 = 80.
    return checked ? t.width - t.knob_width - t.knob_inset : t.knob_inset;
}

void Toggle::set_part_styles(std::string_view style_name, bool enable) {
    set_style_enabled(style_name, enable);
    track->set_style_enabled(style_name, enable);
    knob->set_style_enabled(style_name, enable);
}

// The common path for state changes. An unchanged value is ignored unless force is set, in which
// case the callbacks can run again for the same value.
void Toggle::set_checked_internal(bool value, bool animate, bool force, bool call_callbacks) {
    if (value == checked && !force) return;
    checked = value;
    if (animate) {
        // Restarts the timing, so the first step does not count the idle time since the last
        // animation.
        last_step_time = now_ns();
        queue_update();
    } else {
        // Jumps straight to the end. An update still queued from an earlier animation then finds
        // no distance left and stops.
        knob_left = target_offset();
    }
    knob->set_left(knob_left);
    if (call_callbacks) {
        // Iterates over a copy, so a callback may change checked_callbacks without upsetting this
        // loop.
        auto copy = checked_callbacks;
        for (auto& c : copy) c(checked);
    }
    // Reads the member and not the value argument: if a callback has switched the toggle again,
    // the styles follow the latest state.
    set_part_styles("checked", checked);
}

void Toggle::process_event(const Event& e) {
    const PressResult r =
        handle_press_event(*this, e, [this](std::string_view name, bool enable) { set_part_styles(name, enable); });
    if (r.change == PressChange::Click) set_checked_internal(!checked, true, false, true);
    switch (e.type) {
        case EventType::Update: {
            const std::int64_t now = now_ns();
            // A clock that runs backwards, which set_ui_clock makes possible, gives a step of zero
            // and not a move the wrong way.
            const double dt = std::max(0.0, static_cast<double>(now - last_step_time) / 1e9);
            last_step_time = now;
            // Looked up on each update, so a click during the slide turns the knob round from
            // where it is.
            const float target = target_offset();
            // Speed is 740 units per second whatever the frame rate. At 16 ms per update a step is
            // 11.84, so the small knob goes 6, 17.84, 29.68 and then 34.
            const float max_step = static_cast<float>(740.0 * dt);
            const float delta = target - knob_left;
            knob_left += std::fabs(delta) <= max_step ? delta : (delta > 0 ? max_step : -max_step);
            // Absorbs float rounding, so the knob lands exactly on the target and no further
            // update is queued.
            if (std::fabs(target - knob_left) < 0.0001f) {
                knob_left = target;
                knob->set_left(target);
            } else {
                knob->set_left(knob_left);
                queue_update();
            }
            break;
        }
        default: break;
    }
}

IconToggle::IconToggle(ResourceId rid, Element* parent, std::string_view first, std::string_view second,
                       int variant)
    : Toggle(rid, parent, variant) {
    // Replaces the unchecked colours that the Toggle constructor applied with those of IconToggle.
    apply_unchecked_colours(get_unchecked_colors());
    const ToggleGeometry& t = toggle_geometry(variant);
    ContextId context = get_current_context();
    auto make_icon = [&](std::string_view src) {
        Svg* icon = context.create_element<Svg>(this, src);
        icon->set_position(Position::Absolute);
        icon->set_width(t.knob_height - 2 * t.knob_inset);
        icon->set_height(t.knob_height - 2 * t.knob_inset);
        icon->set_top(50, Unit::Percent);
        icon->set_translate_2D(0, -50, Unit::Percent);
        icon->set_image_color(color::White, -1);
        // Lets the pointer through, so a press on an icon reaches the toggle.
        icon->set_pointer_events(PointerEvents::None);
        return icon;
    };
    first_icon = make_icon(first);
    // Centres the icon on the knob's rest position: in the small size the icon is 24 - 12 = 12
    // wide and starts at 12, so its middle is 18, as is the knob's (6 + 12). The second icon
    // mirrors this from the right.
    first_icon->set_left(2 * t.knob_inset);
    second_icon = make_icon(second);
    second_icon->set_right(2 * t.knob_inset);
}

void IconToggle::set_checked_internal(bool value, bool animate, bool force, bool call_callbacks) {
    // Saved before the base call, which overwrites checked.
    const bool previous = checked;
    Toggle::set_checked_internal(value, animate, force, call_callbacks);
    // Runs after the base call, so callbacks fire before the icons change. force refreshes the
    // opacities even when the state is the same.
    if (force || previous != checked) {
        first_icon->set_opacity(checked ? 0.5f : 1.0f);
        second_icon->set_opacity(checked ? 1.0f : 0.5f);
    }
}

namespace {

// A span of markup text coloured by the theme colour named as its attribute.
class ElementColor : public uie::Element {
public:
    explicit ElementColor(const uie::String& tag) : uie::Element(tag) {
        SetProperty(uie::PropertyId::Display, uie::Property(static_cast<int>(uie::Style::Display::Inline),
                                                            uie::Unit::KEYWORD));
    }
    ~ElementColor() override = default;

protected:
    void OnAttributeChange(const uie::ElementAttributes& changed) override {
        uie::Element::OnAttributeChange(changed);
        static const struct {
            const char* name;
            color c;
        } names[] = {{"primary", color::Primary},
                     {"secondary", color::Secondary},
                     {"warning", color::Warning},
                     {"danger", color::Danger},
                     {"success", color::Success}};
        // The attribute's name picks the colour and its value is ignored. If several names match,
        // the last one visited wins.
        for (const auto& [attribute, value] : changed) {
            (void)value;
            for (const auto& n : names)
                if (attribute == n.name) {
                    // A temporary wrapper around this element gives access to set_color, which
                    // takes a theme colour.
                    zoviui::Element wrapper(ResourceId{}, this);
                    wrapper.set_color(n.c, -1);
                }
        }
    }
};

struct CustomElement {
    const char* tag;
    std::unique_ptr<uie::ElementInstancer> instancer;
};

}  // namespace

void register_custom_elements() {
    // Static, because the factory is handed raw pointers while the table keeps ownership; a local
    // table would destroy the instancers on return.
    static CustomElement table[] = {
        {"zovi-color", std::make_unique<uie::ElementInstancerGeneric<ElementColor>>()},
    };
    for (CustomElement& e : table) uie::Factory::RegisterElementInstancer(e.tag, e.instancer.get());
}

}  // namespace zoviui
