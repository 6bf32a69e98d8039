/*
 * Draws a row of tab headers and moves the active mark between them. A click runs from
 * Tab::process_event through the callback installed by TabSet::add_tab into set_active_tab, which
 * stores the new index, repaints the tabs and then reports to the change callback. Tabs are
 * addressed by their position in the tabs vector. Disabling the active tab hides it and passes
 * activity on, so the selection can also change without a click.
 */
#include "zoviui/src/core/ui_tabs.h"

namespace zoviui {

using theme::color;

Tab::Tab(ResourceId rid, Element* parent, std::string_view text, int tab_index)
    : Element(rid, parent, default_events, "button", false), index(tab_index) {
    set_enabled(true);
    set_focus(Focus::Auto);
    set_display(Display::Block);
    set_position(Position::Relative);
    set_margin(0);
    set_padding_top(20);
    set_padding_bottom(20);
    set_padding_left(24);
    set_padding_right(24);
    set_tab_index_auto();
    set_cursor(Cursor::Pointer);
    set_color(color::TextInactive, -1);
    set_background_color(color::Transparent, -1);
    set_opacity(1);
    hover_style.set_color(color::WhiteA80, -1);
    checked_style.set_color(color::White, -1);
    focus_style.set_color(color::WhiteA80, -1);
    disabled_style.set_cursor(Cursor::None);
    disabled_style.set_color(color::TextDim, -1);
    disabled_style.set_opacity(0.5f);
    add_style(&hover_style, "hover");
    add_style(&checked_style, "checked");
    add_style(&focus_style, "focus");
    add_style(&disabled_style, "disabled");
    ContextId context = get_current_context();
    label = context.create_element<Label>(this, std::string(text), LabelStyle::Large);
    underline = context.create_element<Element>(this, 0u, std::string("div"), false);
    underline->set_display(Display::Block);
    underline->set_position(Position::Absolute);
    underline->set_height(2);
    underline->set_bottom(2);
    underline->set_left(0);
    underline->set_right(0);
    underline->set_background_color(color::Transparent, -1);
}

// Updates this tab alone: siblings and active_index are handled by TabSet::set_active_tab, so a
// direct call leaves them out of step.
void Tab::set_active(bool value) {
    active = value;
    set_as_primary_focus(value);
    set_style_enabled("checked", value);
    underline->set_background_color(value ? color::BorderSolid : color::Transparent, -1);
}

void Tab::process_event(const Event& e) {
    switch (e.type) {
        case EventType::Click:
            if (click_callback) click_callback(index);
            break;
        case EventType::Focus: {
            const bool a = std::get<EventFocus>(e.variant).active;
            set_style_enabled("focus", a);
            if (a) queue_update();
            break;
        }
        case EventType::Hover: set_style_enabled("hover", std::get<EventHover>(e.variant).active); break;
        case EventType::Enable: {
            const bool a = std::get<EventEnable>(e.variant).active;
            set_style_enabled("disabled", !a);
            // The active flag survives disabling, so enabling the tab again brings its underline
            // back.
            underline->set_background_color(a && active ? color::BorderSolid : color::Transparent, -1);
            break;
        }
        case EventType::Update:
            if (is_style_enabled("focus")) {
                // FocusBorder uses the same 750 ms period and clock, so tabs and toggles pulse in
                // step.
                const Color c = unpack(get_pulse_color(750));
                focus_style.set_color(c);
                if (active) underline->set_background_color(c);
                else underline->set_background_color(color::Transparent, -1);
                apply_styles();
                queue_update();
            }
            break;
        default: break;
    }
}

TabSet::TabSet(ResourceId rid, Element* parent) : Element(rid, parent, 0, "div", false) {
    set_display(Display::Flex);
    set_flex_direction(FlexDirection::Row);
    set_justify_content(JustifyContent::FlexStart);
    set_align_items(AlignItems::Stretch);
    set_gap(0);
    set_as_navigation_container(NavigationType::Horizontal);
}

int TabSet::add_tab(std::string_view text) {
    const int i = static_cast<int>(tabs.size());
    Tab* tab = get_current_context().create_element<Tab>(this, text, i);
    // The lambda holds a raw this, so the TabSet must still exist when one of its tabs is clicked.
    tab->set_click_callback([this](int at) { set_active_tab(at, true); });
    tabs.push_back(tab);
    // The first tab of an empty set becomes active here, without a call to change_callback.
    if (active_index < 0) {
        active_index = 0;
        tab->set_active(true);
    } else {
        tab->set_active(false);
    }
    return i;
}

// An index of -1 passes the test, matches no tab in the loop and so clears them all. The callback
// runs last and already sees the new active_index.
void TabSet::set_active_tab(int index, bool call_callbacks) {
    if (index >= static_cast<int>(tabs.size()) || index == active_index) return;
    active_index = index;
    for (int i = 0; i < static_cast<int>(tabs.size()); ++i) tabs[i]->set_active(i == index);
    if (call_callbacks && change_callback) change_callback(index);
}

void TabSet::set_tab_enabled(int index, bool enabled) {
    if (index < 0 || index >= static_cast<int>(tabs.size())) return;
    Tab* tab = tabs[index];
    // Must come before the search at the end: with the flag still true, get_next_enabled_tab could
    // return this same index and set_active_tab would then do nothing.
    tab->set_tab_enabled(enabled);
    tab->set_enabled(enabled);
    tab->set_focus(enabled ? Focus::Auto : Focus::None);
    if (enabled) {
        tab->set_display(Display::Block);
    } else {
        tab->set_display(Display::None);
        tab->set_as_primary_focus(false);
    }
    // With three enabled tabs, disabling active tab 2 wraps to tab 0. If no enabled tab is left
    // the result is -1, which leaves none active and passes -1 to the callback.
    if (!enabled && index == active_index) set_active_tab(get_next_enabled_tab(index, 1), true);
}

int TabSet::get_next_enabled_tab(int index, int step) const {
    const int n = static_cast<int>(tabs.size());
    if (n == 0) return -1;
    // At most one full round: a start of -1 never comes back to itself.
    int i = index;
    for (int k = 0; k < n; ++k) {
        // Overshoot wraps to the end tab and not by modulo, which suits steps of 1 and -1. From 0
        // with step 1 and tab 1 disabled, i goes to 1, then 2, and 2 is returned.
        i += step;
        if (i >= n) i = 0;
        if (i < 0) i = n - 1;
        if (i == index) break;
        if (tabs[i]->is_tab_enabled()) return i;
    }
    if (index >= 0 && index < n && tabs[index]->is_tab_enabled()) return index;
    return -1;
}

void TabSet::focus_active_tab() {
    if (active_index >= 0 && active_index < static_cast<int>(tabs.size())) tabs[active_index]->focus();
}

}  // namespace zoviui
