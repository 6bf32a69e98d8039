// The pressable element, written once: what every clickable widget does with Click, Focus, Hover
// and Enable, the copy of the callbacks a click runs, and the pulsing focus colour its Update
// keeps while it has the focus.
#pragma once

#include <functional>
#include <string_view>

#include "zoviui/src/core/ui_element.h"

namespace zoviui {

// What a press event changed, for the widget's own touches (an icon's colour, a callback).
enum class PressChange { None, Click, Focus, Hover, Enable };
struct PressResult {
    PressChange change = PressChange::None;
    // Focus: gained; Hover: hovered while enabled; Enable: enabled.
    bool active = false;
};

// Sets a style on the element, or on its parts (a toggle's track and knob). Empty: the element's
// own set_style_enabled.
using PressStyleSetter = std::function<void(std::string_view name, bool enable)>;

// Click: Click while the element is enabled, None otherwise. Focus: the "focus" style. Hover: the
// "hover" style, on only while the element is enabled. Enable: standard_enable. Any other event:
// None, and nothing is touched.
PressResult handle_press_event(Element& element, const Event& event, const PressStyleSetter& set_style = {});

// The "disabled" style, the pointer cursor and whether the element takes focus.
void standard_enable(Element& element, bool active, const PressStyleSetter& set_style = {});

// Runs a copy of the callbacks: a callback may replace the list (a prompt filled again).
template <typename Callbacks, typename... Args>
void run_pressed_callbacks(const Callbacks& callbacks, const Args&... args) {
    const Callbacks copy = callbacks;
    for (const auto& callback : copy) callback(args...);
}

// While the element has the "focus" style: the focus style takes the pulsing focus colour (as its
// text colour, and as its border colour too when asked), the styles are applied again and the
// element asks for the next update. Returns whether it pulsed.
bool pulse_focus_style(Element& element, Style& focus_style, bool border_too = false);

}  // namespace zoviui
