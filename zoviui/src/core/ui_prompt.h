// The one shared prompt: a centred box over a dimmed overlay with a title, a text and up to two
// buttons, used as a question, a message with one button or a notice without buttons. Opening it
// while it is shown replaces its content (and cancels what it asked).
#pragma once

#include <functional>
#include <string>

#include "zoviui/src/core/ui_basic_widgets.h"

namespace zoviui {

// Builds the prompt's context and elements (the init hook, once).
void init_prompt_context();
// Forgets the prompt's elements (the shutdown hook, after the contexts are gone).
void reset_prompt();

void open_choice_prompt(const std::string& title, const std::string& text, const std::string& confirm_label,
                        const std::string& cancel_label, std::function<void()> confirm_action,
                        std::function<void()> cancel_action, ButtonStyle confirm_style = ButtonStyle::Success,
                        ButtonStyle cancel_style = ButtonStyle::Danger, bool focus_cancel = true);
void open_info_prompt(const std::string& title, const std::string& text, const std::string& button_label,
                      std::function<void()> action, ButtonStyle style = ButtonStyle::Danger);
void open_notice_prompt(const std::string& title, const std::string& text);
void close_prompt();

// For tests and the host: the prompt's context and buttons (null before init).
ContextId get_prompt_context();
Button* get_prompt_confirm_button();
Button* get_prompt_cancel_button();
Label* get_prompt_title();
Label* get_prompt_text();

}  // namespace zoviui
