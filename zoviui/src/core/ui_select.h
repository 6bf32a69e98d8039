// The pill-shaped button with an optional icon and text, and the drop-down Select built on the
// engine's select control, whose entries are Option elements.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "zoviui/src/core/ui_basic_widgets.h"

namespace zoviui {

// A push button with rounded ends, tinted by its style and scaled by its size.
class PillButton : public Element {
public:
    PillButton(ResourceId id, Element* parent, std::string text, std::string svg_src, ButtonStyle style, int size);
    std::string_view get_type_name() override { return "PillButton"; }
    void add_pressed_callback(std::function<void()> f) { pressed_callbacks.push_back(std::move(f)); }
    Svg* get_icon() const { return icon; }
    Label* get_label() const { return label; }

protected:
    void process_event(const Event& event) override;

private:
    ButtonStyle style;
    int size;
    std::vector<std::function<void()>> pressed_callbacks;
    // Both stay null when the constructor is given an empty source or text, so callers of get_icon
    // and get_label must test the result.
    Svg* icon = nullptr;
    Label* label = nullptr;
    Style hover_style, focus_style, disabled_style, hover_disabled_style;
};

// One entry of a Select: text is what the user reads, value is what a choice is matched by, and
// data is a number the owner can attach, which reaches change callbacks with the option.
struct SelectOption {
    std::string text;
    std::string value;
    int data = 0;
};

class Option : public Element {
public:
    Option(ResourceId id, Element* parent, const SelectOption& option);
    std::string_view get_type_name() override { return "Option"; }
    const std::string& get_value() const { return value; }

protected:
    void process_event(const Event& event) override;

private:
    std::string text, value;
    int data;
    Style hover_style, focus_style, disabled_style, active_style;
};

// A drop-down that puts itself inside a further element, so the outermost element to place or size
// is the one from get_wrapper.
class Select : public Element {
public:
    Select(ResourceId id, Element* parent, std::vector<SelectOption> options, std::string value);
    std::string_view get_type_name() override { return "Select"; }
    void add_change_callback(std::function<void(SelectOption&, int)> f) { change_callbacks.push_back(std::move(f)); }
    int get_selected_index() const { return selected_index; }
    const std::vector<Option*>& get_option_elements() const { return option_elements; }
    Element* get_wrapper() const { return wrapper; }
    Svg* get_caret() const { return caret; }

protected:
    void process_event(const Event& event) override;

private:
    std::vector<SelectOption> options;
    std::string initial_value;
    // Index into options and option_elements alike; -1 until an initial value or a later choice
    // matches an option.
    int selected_index = -1;
    std::vector<Option*> option_elements;
    Element* wrapper = nullptr;
    Svg* caret = nullptr;
    // The open state the caret was last turned for, compared on each Update.
    bool open_seen = false;
    std::vector<std::function<void(SelectOption&, int)>> change_callbacks;
    Style hover_style, focus_style, disabled_style, hover_disabled_style, wrapper_focus_style;
};

}  // namespace zoviui
