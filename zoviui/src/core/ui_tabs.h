// Tabs: a horizontal row of Tab headers with at most one active tab (TabSet).
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "zoviui/src/core/ui_basic_widgets.h"

namespace zoviui {

// One header of a TabSet. It reports a click with its index and leaves the choice of the active
// tab to the callback.
class Tab : public Element {
public:
    Tab(ResourceId id, Element* parent, std::string_view label, int index);
    std::string_view get_type_name() override { return "Tab"; }
    void set_click_callback(std::function<void(int)> f) { click_callback = std::move(f); }
    void set_active(bool value);
    bool is_active() const { return active; }
    bool is_tab_enabled() const { return tab_enabled; }
    // Stores the flag that get_next_enabled_tab reads and nothing more; TabSet::set_tab_enabled
    // also updates display, focus and selection.
    void set_tab_enabled(bool value) { tab_enabled = value; }
    Element* get_underline() const { return underline; }

protected:
    void process_event(const Event& event) override;

private:
    int index;
    std::function<void(int)> click_callback;
    bool active = false;
    bool tab_enabled = true;
    Label* label = nullptr;
    Element* underline = nullptr;
    // Registered by address in the constructor, so they are members that live as long as the tab;
    // focus_style is recoloured while the tab pulses.
    Style hover_style, checked_style, focus_style, disabled_style;
};

class TabSet : public Element {
public:
    TabSet(ResourceId id, Element* parent);
    std::string_view get_type_name() override { return "TabSet"; }
    int add_tab(std::string_view label);
    void set_active_tab(int index, bool call_callbacks);
    void set_tab_enabled(int index, bool enabled);
    void set_change_callback(std::function<void(int)> f) { change_callback = std::move(f); }
    int get_next_enabled_tab(int index, int step) const;
    void focus_active_tab();
    int get_active_index() const { return active_index; }
    const std::vector<Tab*>& get_tabs() const { return tabs; }

private:
    std::vector<Tab*> tabs;
    // -1 while no tab is active: before the first add_tab, or once the last enabled tab has been
    // disabled.
    int active_index = -1;
    std::function<void(int)> change_callback;
};

}  // namespace zoviui
