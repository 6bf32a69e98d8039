// The UI host's widget screen: three buttons, a toggle, a radio, a slider and a text input in a
// vertical list, with what the user did to them readable as named values for script checks.
#pragma once

#include <map>
#include <string>

#include "zoviui/src/core/ui_widgets.h"

namespace zoviui::test {

class TestScreen {
public:
    // Builds the screen in a new context (not shown).
    void build();
    ContextId context() const { return context_; }
    // "pressed" (the last button pressed, 0 for none), "presses", "toggle", "radio", "slider",
    // "text", "focus" (the name of the focused widget), "prompt" (shown or hidden); empty for
    // an unknown name. Takes the UI mutex.
    std::string value(const std::string& name);
    // The named widget ("button1".."button3", "toggle", "radio", "slider", "text",
    // "prompt-cancel", "prompt-confirm"), null when unknown.
    Element* element(const std::string& name);

private:
    ContextId context_;
    std::map<std::string, Element*> named_;
    int pressed_ = 0;
    int presses_ = 0;
};

}  // namespace zoviui::test
