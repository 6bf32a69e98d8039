// The on/off switches (Toggle, IconToggle), the frames drawn around or inside an element
// (PseudoBorder) with the pulsing focus ring (FocusBorder), and the "zovi-color" markup element.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "zoviui/src/core/ui_basic_widgets.h"

namespace zoviui {

// Carries no behaviour of its own here beyond its constructor arguments, while FocusBorder derives
// from it and adds event handling on top.
class PseudoBorder : public Element {
public:
    PseudoBorder(ResourceId id, Element* parent, bool inset, float border_width, float gap);
    std::string_view get_type_name() override { return "PseudoBorder"; }
};

class FocusBorder : public PseudoBorder {
public:
    FocusBorder(ResourceId id, Element* parent, bool double_gap);
    std::string_view get_type_name() override { return "FocusBorder"; }

protected:
    void process_event(const Event& event) override;
};

struct ToggleColors {
    theme::color border, hover_background, knob, knob_disabled;
};

struct ToggleGeometry {
    float width, height, knob_width, knob_height, knob_inset;
};
const ToggleGeometry& toggle_geometry(int size_variant);

class Toggle : public Element {
public:
    Toggle(ResourceId id, Element* parent, int size_variant = 0);
    std::string_view get_type_name() override { return "Toggle"; }
    void add_checked_callback(std::function<void(bool)> callback) { checked_callbacks.push_back(std::move(callback)); }
    // Passes false for animate, force and call_callbacks, so it asks for a silent, immediate
    // change. The settings rows load stored values through it, where a callback would send the
    // loaded value straight back as if the user had changed it.
    void set_checked(bool value) { set_checked_internal(value, false, false, false); }
    bool is_checked() const { return checked; }
    float get_knob_left() const { return knob_left; }
    Element* get_knob() const { return knob; }
    Element* get_track() const { return track; }

    // Both colour getters return references, so an override has to return an object that outlives
    // the call, not a temporary.
    virtual const ToggleColors& get_unchecked_colors();
    virtual const ToggleColors& get_checked_colors();
    // The single virtual entry for a state change: set_checked goes through it too, so a subclass
    // that overrides it also sees the programmatic changes.
    virtual void set_checked_internal(bool checked, bool animate, bool force, bool call_callbacks);

protected:
    void process_event(const Event& event) override;
    float target_offset() const;
    void set_part_styles(std::string_view name, bool enable);
    // The state styles of one part: unused, hover, focus, disabled, checked, checked+hover,
    // checked+focus, checked+disabled.
    using PartStyles = std::array<Style, 8>;
    // Takes the array by reference, and the arrays are members of the toggle, so the styles live
    // as long as the toggle does.
    void register_part_styles(Element* part, PartStyles& part_styles);
    void apply_unchecked_colours(const ToggleColors& u);

    Element* knob = nullptr;
    PseudoBorder* track = nullptr;
    FocusBorder* focus_border = nullptr;
    float knob_left = 0;
    std::int64_t last_step_time = 0;
    std::vector<std::function<void(bool)>> checked_callbacks;
    // One set of eight for each of the three parts, 24 styles in all; slot 0 of each set stays
    // unused.
    PartStyles toggle_styles, knob_styles, track_styles;
    bool checked = false;
    int size_variant = 0;
};

// Replaces the unchecked colours and the state change but inherits get_checked_colors, so a change
// to Toggle's checked colours shows here as well.
class IconToggle : public Toggle {
public:
    IconToggle(ResourceId id, Element* parent, std::string_view first_icon, std::string_view second_icon,
               int size_variant = 0);
    std::string_view get_type_name() override { return "IconToggle"; }
    const ToggleColors& get_unchecked_colors() override;
    void set_checked_internal(bool checked, bool animate, bool force, bool call_callbacks) override;
    Svg* get_first_icon() const { return first_icon; }
    Svg* get_second_icon() const { return second_icon; }

private:
    // Both icons are still unset while Toggle's constructor runs, and virtual calls made from
    // there reach Toggle's own versions, not the overrides above.
    Svg* first_icon = nullptr;
    Svg* second_icon = nullptr;
};

// Registers the UI's own markup elements ("zovi-color") with the engine.
void register_custom_elements();

}  // namespace zoviui
