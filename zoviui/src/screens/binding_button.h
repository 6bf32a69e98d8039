// The button of one binding slot on the controls page: the binding's glyph in the prompt font, a
// question mark for a binding without a name, and a breathing red mark while a new binding is
// being captured.
#pragma once

#include <functional>
#include <list>
#include <string>

#include "zoviui/src/core/ui_widgets.h"

namespace zoviui {

class BindingButton : public Element {
public:
    BindingButton(ResourceId id, Element* parent, const std::string& text);
    std::string_view get_type_name() override { return "BindingButton"; }
    // Throws std::length_error ("list too long") once the list can hold no more.
    void add_pressed_callback(std::function<void()> callback);
    void set_binding_text(const std::string& text);
    void set_recording(bool recording);

    bool is_recording() const { return recording; }
    const std::string& get_binding_text() const { return text; }
    Element* get_glyph() const { return glyph; }
    Svg* get_question_icon() const { return question_icon; }
    Element* get_record_overlay() const { return record_overlay; }
    Element* get_record_dot() const { return record_dot; }

protected:
    void process_event(const Event& event) override;

private:
    void show_recording_look(bool on);

    bool recording = false;
    std::string text;
    Element* glyph = nullptr;
    Svg* question_icon = nullptr;
    Element* record_overlay = nullptr;
    Element* record_dot = nullptr;
    Element* record_ring_box = nullptr;
    Svg* record_ring = nullptr;
    Style hover_style, focus_style, disabled_style;
    std::list<std::function<void()>> pressed_callbacks;
};

}  // namespace zoviui
