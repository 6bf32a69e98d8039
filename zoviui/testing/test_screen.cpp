/*
 * Builds a fixed page of widgets and reports their state as strings that a script can compare.
 * build() records each widget under a name, element() finds it again by that name, and value()
 * reads its state under the UI mutex. Button presses arrive through callbacks that write to the
 * object itself. build() has to run before widget values are asked for.
 */
#include "zoviui/testing/test_screen.h"

#include <cstdio>

#include "zoviui/src/core/ui_prompt.h"
#include "zoviui/src/core/ui_state.h"

namespace zoviui::test {

using theme::color;

// Elements are created between open() and close() of the new context, which is kept in context_
// for the caller to show.
void TestScreen::build() {
    context_ = create_context();
    context_.open();
    Document* doc = context_.get_root_element();
    auto* page = context_.create_element<Container>(doc, FlexDirection::Column, JustifyContent::FlexStart, 0u);
    page->set_padding(48);
    page->set_gap(24);
    page->set_width(100, Unit::Percent);
    page->set_height(100, Unit::Percent);
    page->set_background_color(color::Background1, -1);
    page->set_as_navigation_container(NavigationType::Vertical);
    context_.create_element<Label>(page, std::string("Widget test screen"), LabelStyle::Annotation);
    auto* buttons = context_.create_element<Container>(page, FlexDirection::Column, JustifyContent::FlexStart, 0u);
    buttons->set_gap(12);
    buttons->set_align_items(AlignItems::FlexStart);
    buttons->set_as_navigation_container(NavigationType::Vertical);
    for (int i = 1; i <= 3; ++i) {
        auto* b = context_.create_element<Button>(buttons, "Button " + std::to_string(i),
                                                  i == 1 ? ButtonStyle::Primary : ButtonStyle::Secondary, 48);
        // Captures this, so the screen must stay alive and in place as long as the buttons can be
        // pressed; i is copied, so each button keeps its own number.
        b->add_pressed_callback([this, i] {
            pressed_ = i;
            ++presses_;
        });
        named_["button" + std::to_string(i)] = b;
        // Gives keyboard and controller navigation a known starting point for scripts.
        if (i == 1) context_.set_autofocus_element(b);
    }
    auto* toggle = context_.create_element<Toggle>(page, 0);
    named_["toggle"] = toggle;
    auto* radio = context_.create_element<Radio>(page);
    for (const char* o : {"Low", "Medium", "High"}) radio->add_option(o);
    named_["radio"] = radio;
    auto* slider = context_.create_element<Slider>(page, SliderType::Percent);
    slider->set_width(480);
    slider->set_step_value(5);
    named_["slider"] = slider;
    auto* text = context_.create_element<TextInput>(page, true);
    text->set_width(480);
    named_["text"] = text;
    context_.close();
}

// Takes no lock itself: value() calls it with the UI mutex already held, and other callers should
// hold it while they use the pointer. The prompt's buttons are not in named_, so they are asked
// for on each call.
Element* TestScreen::element(const std::string& name) {
    if (name == "prompt-cancel") return get_prompt_cancel_button();
    if (name == "prompt-confirm") return get_prompt_confirm_button();
    auto it = named_.find(name);
    return it == named_.end() ? nullptr : it->second;
}

std::string TestScreen::value(const std::string& name) {
    std::lock_guard lock(ui_mutex());
    if (name == "pressed") return std::to_string(pressed_);
    if (name == "presses") return std::to_string(presses_);
    if (name == "toggle") return static_cast<Toggle*>(named_["toggle"])->is_checked() ? "on" : "off";
    if (name == "radio") return std::to_string(static_cast<Radio*>(named_["radio"])->get_index());
    if (name == "slider") {
        char buffer[32];
        // %g drops trailing zeros, so 50 reads "50" and 12.5 reads "12.5"; scripts must write the
        // number that way.
        std::snprintf(buffer, sizeof buffer, "%g", static_cast<Slider*>(named_["slider"])->get_value());
        return buffer;
    }
    if (name == "text") return static_cast<TextInput*>(named_["text"])->get_text();
    if (name == "prompt") return is_context_shown(get_prompt_context()) ? "shown" : "hidden";
    if (name == "focus") {
        UIStateView view = get_ui_state_view();
        // Without a main context there is no focus to ask for, and the answer is "none".
        uie::Element* f = view.main_context != nullptr ? view.main_context->GetFocusElement() : nullptr;
        if (f == nullptr) return "none";
        for (const char* n : {"button1", "button2", "button3", "toggle", "slider", "text", "prompt-cancel",
                              "prompt-confirm"}) {
            Element* e = element(n);
            // Widgets are matched by their underlying element; prompt buttons may be null and are
            // passed over.
            if (e != nullptr && e->base == f) return n;
        }
        // The radio is matched by its options: with the third one focused the answer is "radio2".
        Radio* r = static_cast<Radio*>(named_["radio"]);
        for (std::size_t i = 0; i < r->get_options().size(); ++i)
            if (r->get_options()[i]->base == f) return "radio" + std::to_string(i);
        // Names a focused element outside the list by tag and id, so a failed check shows where
        // the focus went.
        return "other:" + f->GetTagName() + "#" + f->GetId();
    }
    return {};
}

}  // namespace zoviui::test
