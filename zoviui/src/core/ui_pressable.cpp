/*
 * Shared press behaviour for widgets: it turns an event into style switches on the element and a
 * small result telling the widget what changed. Style switching goes through the caller's setter
 * if there is one, otherwise straight to the element. The focus style set this way is also what
 * keeps the pulse running.
 */
#include "zoviui/src/core/ui_pressable.h"

#include <variant>

#include "zoviui/src/core/ui_theme.h"

namespace zoviui {
namespace {

void set_on(Element& element, const PressStyleSetter& set_style, std::string_view name, bool enable) {
    if (set_style) {
        set_style(name, enable);
    } else {
        element.set_style_enabled(name, enable);
    }
}

}  // namespace

void standard_enable(Element& element, bool active, const PressStyleSetter& set_style) {
    set_on(element, set_style, "disabled", !active);
    element.set_cursor(active ? Cursor::Pointer : Cursor::None);
    element.set_focus(active ? Focus::Auto : Focus::None);
}

PressResult handle_press_event(Element& element, const Event& event, const PressStyleSetter& set_style) {
    switch (event.type) {
        case EventType::Click:
            // A click on a disabled element yields the empty result, the same as an event not
            // handled here.
            return element.is_enabled() ? PressResult{PressChange::Click, true} : PressResult{};
        case EventType::Focus: {
            const bool active = std::get<EventFocus>(event.variant).active;
            set_on(element, set_style, "focus", active);
            return {PressChange::Focus, active};
        }
        case EventType::Hover: {
            // Hover on a disabled element counts as not hovering, which also clears a leftover
            // hover style.
            const bool active = std::get<EventHover>(event.variant).active && element.is_enabled();
            set_on(element, set_style, "hover", active);
            return {PressChange::Hover, active};
        }
        case EventType::Enable: {
            const bool active = std::get<EventEnable>(event.variant).active;
            standard_enable(element, active, set_style);
            return {PressChange::Enable, active};
        }
        default: return {};
    }
}

// Each successful call queues another update; once the focus style is off it returns false and
// queues nothing, which ends the animation.
bool pulse_focus_style(Element& element, Style& focus_style, bool border_too) {
    if (!element.is_style_enabled("focus")) return false;
    const Color pulse = unpack(get_pulse_color(750));
    focus_style.set_color(pulse);
    if (border_too) focus_style.set_border_color(pulse);
    element.apply_styles();
    element.queue_update();
    return true;
}

}  // namespace zoviui
