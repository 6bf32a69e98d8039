// The input widgets in front of configuration values: Radio (a row of RadioOption labels), the
// TextInput, and the Slider built from Clickable (a div turning left presses and drags into
// callbacks).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "zoviui/src/core/ui_basic_widgets.h"

namespace zoviui {

// Carries the position given at construction. Both callback setters fill a single slot, so a
// second call replaces the handler installed before it.
class RadioOption : public Element {
public:
    RadioOption(ResourceId id, Element* parent, std::string_view text, std::uint32_t index);
    std::string_view get_type_name() override { return "RadioOption"; }
    void set_click_callback(std::function<void(std::uint32_t)> f) { click_callback = std::move(f); }
    void set_focus_callback(std::function<void(bool)> f) { focus_callback = std::move(f); }

protected:
    void process_event(const Event& event) override;

private:
    std::uint32_t index;
    std::function<void(std::uint32_t)> click_callback;
    std::function<void(bool)> focus_callback;
    Style hover_style, checked_style, focus_style, disabled_style;
};

// Unlike the single focus slot, index callbacks pile up in a vector and there is no call to remove
// one, so whatever they capture must stay valid as long as they can run.
class Radio : public Container {
public:
    Radio(ResourceId id, Element* parent);
    std::string_view get_type_name() override { return "Radio"; }
    void add_option(std::string_view label);
    // Passes false for both force and call_callbacks, so setting the index from code does not ask
    // for the index callbacks to run.
    void set_index(std::uint32_t index) { select(index, false, false); }
    std::uint32_t get_index() const { return index; }
    void add_index_changed_callback(std::function<void(std::uint32_t)> f) { index_callbacks.push_back(std::move(f)); }
    void set_focus_callback(std::function<void(bool)> f) { focus_callback = std::move(f); }
    // Goes out as std::uint32_t, whereas Slider hands out a double; code that reads an
    // ElementValue has to expect the type of the widget it asked.
    ElementValue get_input_value() override { return index; }
    void set_input_value(const ElementValue& value) override;
    const std::vector<RadioOption*>& get_options() const { return options; }

    void set_nav_auto(NavDirection d) override;
    void set_nav_none(NavDirection d) override;
    void set_nav(NavDirection d, Element* target) override;
    void set_nav_manual(NavDirection d, std::string_view selector) override;

protected:
    void process_event(const Event& event) override;

private:
    void select(std::uint32_t i, bool force, bool call_callbacks);
    // Only declared here, so it can be used just where its definition is visible.
    template <typename F>
    void forward_nav(NavDirection d, F&& f);
    // Plain pointers: destroying or clearing this vector does not delete the options.
    std::vector<RadioOption*> options;
    // Starts at 0 even while options is empty, so get_index() alone does not prove that an option
    // exists.
    std::uint32_t index = 0;
    std::vector<std::function<void(std::uint32_t)>> index_callbacks;
    std::function<void(bool)> focus_callback;
};

class TextInput : public Element {
public:
    TextInput(ResourceId id, Element* parent, bool text_visible = true);
    std::string_view get_type_name() override { return "TextInput"; }
    void add_text_changed_callback(std::function<void(const std::string&)> f) { text_callbacks.push_back(std::move(f)); }
    void set_focus_callback(std::function<void(bool)> f) { focus_callback = std::move(f); }
    void set_text(std::string_view text) override;
    // Returns a reference to the member, so the string changes with later edits and dies with the
    // element; copy it to keep it.
    const std::string& get_text() const { return text; }

protected:
    void process_event(const Event& event) override;

private:
    std::string text;
    std::vector<std::function<void(const std::string&)>> text_callbacks;
    std::function<void(bool)> focus_callback;
    Style focus_style;
};

// Press handlers receive two floats, and drag handlers receive a DragPhase as well. Both kinds
// accumulate, and neither can be removed again.
class Clickable : public Element {
public:
    Clickable(ResourceId id, Element* parent, bool draggable = false);
    std::string_view get_type_name() override { return "Clickable"; }
    void add_pressed_callback(std::function<void(float, float)> f) { pressed_callbacks.push_back(std::move(f)); }
    void add_dragged_callback(std::function<void(float, float, DragPhase)> f) { dragged_callbacks.push_back(std::move(f)); }

protected:
    void process_event(const Event& event) override;

private:
    std::vector<std::function<void(float, float)>> pressed_callbacks;
    std::vector<std::function<void(float, float, DragPhase)>> dragged_callbacks;
    Style hover_style, disabled_style;
};

enum class SliderType : int { Double = 0, Percent = 1, Integer = 2 };

class Slider : public Element {
public:
    Slider(ResourceId id, Element* parent, SliderType type);
    std::string_view get_type_name() override { return "Slider"; }
    // Same convention as Radio::set_index: not forced, and without asking for the value callbacks.
    void set_value(double v) { set_value_internal(v, false, false); }
    double get_value() const { return value; }
    // The limit, step and precision setters only store their number; they neither clamp the
    // current value nor refresh the label or thumb. With the defaults, set_max_value(20) leaves
    // get_value() at 50 until a value is set again, so configure the range first and the value
    // afterwards.
    void set_min_value(double v) { min = v; }
    void set_max_value(double v) { max = v; }
    void set_step_value(double v) { step = v; }
    void set_precision(int p) { precision = p; }
    void add_value_changed_callback(std::function<void(double)> f) { value_callbacks.push_back(std::move(f)); }
    void set_focus_callback(std::function<void(bool)> f) { focus_callback = std::move(f); }
    ElementValue get_input_value() override { return value; }
    void set_input_value(const ElementValue& v) override;
    // The label text and the thumb's left offset in percent, as last set.
    const std::string& get_label_text() const { return label_text; }
    float get_thumb_percent() const { return thumb_percent; }
    Clickable* get_track() const { return track; }
    Clickable* get_line() const { return line; }
    Clickable* get_thumb() const { return thumb; }
    // Sets the value from a mouse x in pixels (the track's geometry).
    void set_value_from_mouse(float x);

protected:
    void process_event(const Event& event) override;

private:
    // Takes the same two switches as Radio::select: force, and whether the value callbacks are
    // wanted.
    void set_value_internal(double v, bool force, bool call_callbacks);
    SliderType type;
    // The range defaults to 0 to 100 with the value in the middle. A slider with another range
    // needs its value set as well, since 50 may lie outside it.
    double value = 50, min = 0, max = 100, step = 0;
    int precision = 0;
    Label* value_label = nullptr;
    Clickable *track = nullptr, *line = nullptr, *thumb = nullptr;
    std::vector<std::function<void(double)>> value_callbacks;
    std::function<void(bool)> focus_callback;
    std::string label_text;
    float thumb_percent = 0;
};

}  // namespace zoviui
