// The small building blocks of every screen: labels, images, SVG icons, flex and scroll
// containers, and the text and icon push buttons with their theme-coloured state looks.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "zoviui/src/core/ui_context.h"

namespace zoviui {

enum class LabelStyle : int { Small = 0, Normal = 1, Large = 2, Annotation = 3 };
enum class ScrollDirection : int { Horizontal = 0, Vertical = 1 };
enum class ButtonStyle : int { Primary = 0, Secondary = 1, Elevated = 2, Success = 3, Warning = 4, Danger = 5, Basic = 6 };

class Label : public Element {
public:
    Label(ResourceId id, Element* parent, const std::string& text, LabelStyle style);
    Label(ResourceId id, Element* parent, const std::string& text, theme::Typography typography);
    Label(ResourceId id, Element* parent, LabelStyle style);
    std::string_view get_type_name() override { return "Label"; }

private:
    void apply_label_style(LabelStyle style);
};

class Image : public Element {
public:
    Image(ResourceId id, Element* parent, std::string_view src);
    std::string_view get_type_name() override { return "ImageView"; }
};

class Svg : public Element {
public:
    Svg(ResourceId id, Element* parent, std::string_view src);
    std::string_view get_type_name() override { return "Svg"; }
};

class ScrollContainer : public Element {
public:
    ScrollContainer(ResourceId id, Element* parent, ScrollDirection direction);
    std::string_view get_type_name() override { return "ScrollContainer"; }
};

class Container : public Element {
public:
    Container(ResourceId id, Element* parent, FlexDirection direction, JustifyContent justify,
              std::uint32_t events_enabled = 0);
    std::string_view get_type_name() override { return "Container"; }
};

// The plain "div" element of screens and modals, and a label with a typography entry, both made in
// the open context.
Element* create_div_element(ContextId context, Element* parent);
Label* create_label_element(ContextId context, Element* parent, const char* text, int typography);

// The theme colour of a button style (Basic uses Elevated); false for any other value.
bool button_theme_colour(ButtonStyle style, theme::color& out);

class Button : public Element {
public:
    Button(ResourceId id, Element* parent, const std::string& text, ButtonStyle style, int size = 72);
    std::string_view get_type_name() override { return "Button"; }
    void add_pressed_callback(std::function<void()> callback) { pressed_callbacks.push_back(std::move(callback)); }
    void set_style(ButtonStyle style);
    void set_text(std::string_view text) override;
    Label* get_label() const { return label; }

    Style hover_style, focus_style, disabled_style, hover_disabled_style;

protected:
    void process_event(const Event& event) override;

private:
    void apply_colours();
    ButtonStyle style;
    int size;
    std::vector<std::function<void()>> pressed_callbacks;
    Label* label = nullptr;
    bool styles_registered = false;
};

class IconButton : public Element {
public:
    IconButton(ResourceId id, Element* parent, const std::string& icon, ButtonStyle style, int size = 32);
    std::string_view get_type_name() override { return "IconButton"; }
    void add_pressed_callback(std::function<void()> callback) { pressed_callbacks.push_back(std::move(callback)); }
    Svg* get_icon() const { return icon; }
    // The icon width for a button size.
    static float icon_width(int size);

    Style hover_style, focus_style, disabled_style, hover_disabled_style;

protected:
    void process_event(const Event& event) override;

private:
    ButtonStyle style;
    int size;
    std::vector<std::function<void()>> pressed_callbacks;
    Svg* icon = nullptr;
};

}  // namespace zoviui
