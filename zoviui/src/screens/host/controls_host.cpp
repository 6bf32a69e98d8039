/*
 * Answers by name for the open controls page, giving out its elements or its current values as
 * text. Names carrying an input and a slot are parsed by binding_button for both functions. With
 * no page open, lookup_controls gives null and query_controls an empty string.
 */
#include "zoviui/src/screens/host/controls_host.h"

#include <cstdio>
#include <mutex>

#include "zoviui/src/core/ui_context.h"
#include "zoviui/src/screens/controls_page.h"

namespace zoviui::host {

namespace {

// "prefix:I:S" into the page's binding button; null when the page, the row or the form is missing.
BindingButton* binding_button(const std::string& name, const std::string& prefix, int& input, int& slot) {
    // "bind:3:1" gives input 3 and slot 1, the second button of that row. The numbers are written
    // before the range checks, so they count only when the result is not null.
    if (name.rfind(prefix, 0) != 0) return nullptr;
    if (std::sscanf(name.c_str() + prefix.size(), "%d:%d", &input, &slot) != 2 || slot < 0 || slot > 1) return nullptr;
    if (input < 0 || input >= zoviinput::num_game_inputs) return nullptr;
    ConfigPageControls* page = get_current_controls_page();
    GameInputRow* row = page != nullptr ? page->find_row(static_cast<zoviinput::GameInput>(input)) : nullptr;
    return row != nullptr ? row->binding_buttons[static_cast<std::size_t>(slot)] : nullptr;
}

}  // namespace

Element* lookup_controls(const std::string& name) {
    ConfigPageControls* page = get_current_controls_page();
    if (page == nullptr) return nullptr;
    if (name == "device-toggle") return page->get_device_toggle();
    if (name == "controls-reset") return page->get_reset_button();
    int input = 0, slot = 0;
    return binding_button(name, "bind:", input, slot);
}

std::string query_controls(const std::string& name) {
    // Held for the whole query, since page elements are read below.
    std::lock_guard lock(ui_mutex());
    ConfigPageControls* page = get_current_controls_page();
    if (page == nullptr) return {};
    if (name == "controls-profile") {
        Label* l = page->get_profile_label();
        return l != nullptr ? l->base->GetInnerRML() : std::string("none");
    }
    int input = 0, slot = 0;
    if (BindingButton* b = binding_button(name, "recording:", input, slot)) return b->is_recording() ? "yes" : "no";
    if (binding_button(name, "bind:", input, slot) != nullptr) {
        // Read from the edited profile's stored binding, not from the button; type 1 with id 5
        // gives "1 5".
        const zoviinput::InputBinding v =
            zoviinput::get_input_binding(page->get_profile(), static_cast<zoviinput::GameInput>(input), slot);
        return std::to_string(v.input_type) + " " + std::to_string(v.input_id);
    }
    return {};
}

}  // namespace zoviui::host
