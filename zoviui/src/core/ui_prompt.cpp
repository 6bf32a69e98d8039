/*
 * Holds the state of the one prompt and takes each opening, press and closing through it.
 * init_prompt_context builds the elements and stores their pointers. The open functions all go
 * through open_prompt, which swaps the stored actions, refills the elements and then shows the
 * context or, if it is already up, runs the cancel action it held before. Both buttons lead to
 * press, which runs the stored action and hides the prompt unless that action filled it again.
 * Actions run with the UI mutex held but the prompt mutex free, so they may open another prompt.
 */
#include "zoviui/src/core/ui_prompt.h"

#include <mutex>

#include "zoviui/src/core/ui_state.h"

namespace zoviui {

using theme::color;

namespace {

// Plain pointers into the prompt's context, usable from init_prompt_context until reset_prompt. A
// null confirm is the sign that there is no prompt yet or any more. An empty action means that its
// button only hides the prompt.
struct PromptState {
    ContextId context;
    Label* title = nullptr;
    Label* text = nullptr;
    Element* footer = nullptr;
    Button* confirm = nullptr;
    Button* cancel = nullptr;
    std::function<void()> confirm_action;
    std::function<void()> cancel_action;
    // Counts the fillings of the prompt: a press hides it only when its action did not fill it
    // again (an action may open the next prompt).
    std::uint64_t generation = 0;
};

// Lock order: the UI mutex, then a context's own lock, then the prompt mutex, which guards only the
// fields below and is never held while a context opens or an action runs. Every entry point takes
// the UI mutex first, so the main thread opening a prompt and the present thread pressing a prompt
// button (inside the draw hook, under the UI mutex) take the locks in the same order.
std::mutex prompt_mutex;
PromptState prompt;

// Both buttons' callbacks end here. The UI mutex stays held during the action and is locked again
// if the action opens a prompt, so it has to be one that the same thread can lock twice.
void press(bool confirm_pressed) {
    std::lock_guard ui(ui_mutex());
    std::function<void()> action;
    ContextId context;
    std::uint64_t generation;
    {
        std::lock_guard lock(prompt_mutex);
        // The action is taken out of the state so that it runs once and outside the prompt mutex.
        // A moved-from std::function has an unspecified value, hence the explicit null that
        // follows.
        action = std::move(confirm_pressed ? prompt.confirm_action : prompt.cancel_action);
        (confirm_pressed ? prompt.confirm_action : prompt.cancel_action) = nullptr;
        context = prompt.context;
        generation = prompt.generation;
    }
    if (action) action();
    {
        std::lock_guard lock(prompt_mutex);
        // If generation is 4 at the press and the action opens the next question, it becomes 5:
        // the numbers differ and the new question stays up. An action that opens nothing leaves 4,
        // and the prompt is hidden.
        if (prompt.generation != generation) return;
    }
    // The action may already have hidden the prompt itself.
    if (is_context_shown(context)) hide_context(context);
}

// Decides which buttons are visible and which actions are kept: Choice uses both, Info only the
// cancel button, Notice neither.
enum class Form { Choice, Info, Notice };

void open_prompt(Form form, const std::string& title, const std::string& text, const std::string& confirm_label,
                 const std::string& cancel_label, std::function<void()> confirm_action,
                 std::function<void()> cancel_action, ButtonStyle confirm_style, ButtonStyle cancel_style,
                 bool focus_cancel) {
    std::lock_guard ui(ui_mutex());
    std::function<void()> replaced;
    PromptState elements;
    {
        std::lock_guard lock(prompt_mutex);
        // Before init and after reset there are no elements, so the request is dropped and neither
        // of its actions runs.
        if (prompt.confirm == nullptr) return;
        ++prompt.generation;
        // Set aside here because it may run only after the prompt mutex is released; by then the
        // new content is already in place.
        replaced = std::move(prompt.cancel_action);
        prompt.cancel_action = nullptr;
        prompt.confirm_action = nullptr;
        if (form == Form::Choice) {
            prompt.confirm_action = std::move(confirm_action);
            prompt.cancel_action = std::move(cancel_action);
        } else if (form == Form::Info) {
            // The single button of an Info is the cancel button, so its action lives in the cancel
            // slot.
            prompt.cancel_action = std::move(cancel_action);
        }
        // These copies let the elements be used after the prompt mutex is released.
        elements.context = prompt.context;
        elements.title = prompt.title;
        elements.text = prompt.text;
        elements.footer = prompt.footer;
        elements.confirm = prompt.confirm;
        elements.cancel = prompt.cancel;
    }
    // The elements change with the prompt's context open and the prompt mutex released: a button
    // press takes that mutex with the context open, so the two are never taken the other way round.
    ContextId context = elements.context;
    // The caller may be in the middle of building another context. It is closed here and opened
    // again once the prompt is filled; a null id means that none was open.
    ContextId previous = try_close_current_context();
    context.open();
    elements.title->set_text(title);
    elements.text->set_text(text);
    Element* focus_target = elements.confirm;
    switch (form) {
        case Form::Choice:
            elements.footer->set_display(Display::Flex);
            elements.confirm->set_display(Display::Flex);
            elements.cancel->set_display(Display::Flex);
            elements.confirm->set_text(confirm_label);
            elements.cancel->set_text(cancel_label);
            elements.confirm->set_style(confirm_style);
            elements.cancel->set_style(cancel_style);
            focus_target = focus_cancel ? static_cast<Element*>(elements.cancel) : elements.confirm;
            break;
        case Form::Info:
            elements.footer->set_display(Display::Flex);
            elements.confirm->set_display(Display::None);
            elements.cancel->set_display(Display::Flex);
            elements.cancel->set_text(cancel_label);
            elements.cancel->set_style(cancel_style);
            focus_target = elements.cancel;
            break;
        case Form::Notice:
            elements.footer->set_display(Display::None);
            elements.confirm->set_display(Display::None);
            elements.cancel->set_display(Display::None);
            break;
    }
    context.close();
    if (!(previous == ContextId::null())) previous.open();
    context.set_autofocus_element(focus_target);
    // If the prompt is up, the cancel action it held before runs now. If it is hidden, a leftover
    // cancel action, such as the one still stored after confirm was pressed, is dropped without
    // running.
    if (is_context_shown(context)) {
        if (replaced) replaced();
    } else {
        show_context(context);
    }
}

}  // namespace

void init_prompt_context() {
    std::lock_guard ui(ui_mutex());
    PromptState built;
    ContextId previous = try_close_current_context();
    ContextId c = create_context();
    c.open();
    Document* doc = c.get_root_element();
    Element* root = create_div_element(c, doc);
    root->set_display(Display::Flex);
    root->set_flex_direction(FlexDirection::Column);
    root->set_background_color(color::Transparent, -1);
    // Created before the centring element, so it is painted behind the box.
    Element* overlay = create_div_element(c, root);
    overlay->set_background_color(color::BGOverlay, -1);
    overlay->set_position(Position::Absolute);
    overlay->set_inset(0);
    Element* centre = create_div_element(c, root);
    centre->set_display(Display::Flex);
    centre->set_position(Position::Absolute);
    centre->set_inset(0);
    centre->set_align_items(AlignItems::Center);
    centre->set_justify_content(JustifyContent::Center);
    Element* box = create_div_element(c, centre);
    box->set_display(Display::Flex);
    box->set_position(Position::Relative);
    box->set_flex(1, 1, 100, Unit::Percent);
    box->set_flex_direction(FlexDirection::Column);
    box->set_width(100, Unit::Percent);
    box->set_max_width(700);
    box->set_height_auto();
    box->set_margin_auto();
    box->set_border_width(theme::border_width);
    box->set_border_radius(theme::border_radius_large);
    box->set_border_color(color::WhiteA20, -1);
    box->set_background_color(color::ModalOverlay, -1);
    built.context = c;
    built.title = c.create_element<Label>(box, std::string(), LabelStyle::Annotation);
    built.title->set_margin(24);
    built.text = c.create_element<Label>(box, std::string(), LabelStyle::Normal);
    built.text->set_margin(24);
    built.text->set_margin_top(0);
    built.footer = create_div_element(c, box);
    built.footer->set_display(Display::Flex);
    built.footer->set_flex_direction(FlexDirection::Row);
    built.footer->set_as_navigation_container(NavigationType::Horizontal);
    built.footer->set_justify_content(JustifyContent::SpaceBetween);
    built.footer->set_align_items(AlignItems::Center);
    built.footer->set_padding(24);
    built.footer->set_border_top_width(theme::border_width);
    built.footer->set_border_top_color(color::BorderSoft, -1);
    built.confirm = c.create_element<Button>(built.footer, std::string(), ButtonStyle::Success, 72);
    built.confirm->set_min_width(185);
    // The callbacks capture nothing and look up the action at the time of the press, so the same
    // buttons serve every later prompt without being wired again.
    built.confirm->add_pressed_callback([] { press(true); });
    built.cancel = c.create_element<Button>(built.footer, std::string(), ButtonStyle::Danger, 72);
    built.cancel->set_min_width(185);
    built.cancel->add_pressed_callback([] { press(false); });
    c.close();
    if (!(previous == ContextId::null())) previous.open();
    // Taken only now, because building opens a context and that must not happen under the prompt
    // mutex.
    std::lock_guard lock(prompt_mutex);
    prompt = std::move(built);
}

// Stored actions are destroyed without running. The null confirm then makes open_prompt and
// close_prompt return early.
void reset_prompt() {
    std::lock_guard ui(ui_mutex());
    std::lock_guard lock(prompt_mutex);
    prompt = PromptState{};
}

void open_choice_prompt(const std::string& title, const std::string& text, const std::string& confirm_label,
                        const std::string& cancel_label, std::function<void()> confirm_action,
                        std::function<void()> cancel_action, ButtonStyle confirm_style, ButtonStyle cancel_style,
                        bool focus_cancel) {
    open_prompt(Form::Choice, title, text, confirm_label, cancel_label, std::move(confirm_action),
                std::move(cancel_action), confirm_style, cancel_style, focus_cancel);
}

// The action sits in the cancel slot, so it runs not only on a press but also when close_prompt
// closes the message or another prompt replaces it while it is shown.
void open_info_prompt(const std::string& title, const std::string& text, const std::string& button_label,
                      std::function<void()> action, ButtonStyle style) {
    open_prompt(Form::Info, title, text, std::string(), button_label, nullptr, std::move(action), style, style, true);
}

// With no buttons, a notice stays up until close_prompt or until another prompt takes its place.
// The two styles passed on are not applied in this form.
void open_notice_prompt(const std::string& title, const std::string& text) {
    open_prompt(Form::Notice, title, text, std::string(), std::string(), nullptr, nullptr, ButtonStyle::Success,
                ButtonStyle::Danger, false);
}

// Closing from code counts as cancelling: the cancel action runs first, then the context is
// hidden. A hidden prompt is left alone and its action does not run.
void close_prompt() {
    std::lock_guard ui(ui_mutex());
    std::function<void()> action;
    ContextId context;
    bool shown;
    {
        std::lock_guard lock(prompt_mutex);
        context = prompt.context;
        // The null test comes first, so a context that was never built is not asked whether it is
        // shown.
        shown = prompt.confirm != nullptr && is_context_shown(context);
        if (shown) action = prompt.cancel_action;
    }
    if (!shown) return;
    if (action) action();
    hide_context(context);
}

// The prompt mutex covers only the reading of the value in these getters, not what the caller then
// does with the element.
ContextId get_prompt_context() {
    std::lock_guard lock(prompt_mutex);
    return prompt.context;
}
Button* get_prompt_confirm_button() {
    std::lock_guard lock(prompt_mutex);
    return prompt.confirm;
}
Button* get_prompt_cancel_button() {
    std::lock_guard lock(prompt_mutex);
    return prompt.cancel;
}
Label* get_prompt_title() {
    std::lock_guard lock(prompt_mutex);
    return prompt.title;
}
Label* get_prompt_text() {
    std::lock_guard lock(prompt_mutex);
    return prompt.text;
}

}  // namespace zoviui
