// The mod menu's details panel: the active mod's thumbnail, name, version, authors and
// description, with a footer holding the enable toggle, the reason the toggle is locked and the
// "Configure" button. The menu decides every flag; the panel reports the toggle and the button.
#pragma once

#include <functional>
#include <string>

#include "libzovi/src/mods/mod_context.h"
#include "zoviui/src/core/ui_widgets.h"

namespace zoviui {

class ModDetailsPanel : public Element {
public:
    ModDetailsPanel(ResourceId id, Element* parent);
    std::string_view get_type_name() override { return "ModDetailsPanel"; }

    void set_mod_details(const zovi::mods::ModDetails& details, const std::string& thumbnail_source, bool enabled,
                         bool toggle_enabled, bool show_reason, bool configurable, int known_issue);
    void disable_toggle();
    void set_mod_toggled_callback(std::function<void(bool)> callback) { toggled_callback = std::move(callback); }
    void set_mod_configure_pressed_callback(std::function<void()> callback) {
        configure_pressed_callback = std::move(callback);
    }

    const zovi::mods::ModDetails& get_shown_details() const { return shown; }
    Image* get_thumbnail() const { return thumbnail_image; }
    Label* get_title_label() const { return title_label; }
    Label* get_version_label() const { return version_label; }
    Label* get_authors_label() const { return authors_label; }
    Label* get_description_label() const { return description_label; }
    Toggle* get_toggle() const { return toggle; }
    Label* get_reason_label() const { return reason_label; }
    Button* get_configure_button() const { return configure_button; }

private:
    zovi::mods::ModDetails shown;
    Container* thumbnail_container = nullptr;
    Image* thumbnail_image = nullptr;
    Container* header = nullptr;
    Container* title_container = nullptr;
    Label* title_label = nullptr;
    Label* version_label = nullptr;
    ScrollContainer* body = nullptr;
    Label* description_label = nullptr;
    Label* authors_label = nullptr;
    Container* footer = nullptr;
    Container* toggle_row = nullptr;
    Toggle* toggle = nullptr;
    Label* reason_label = nullptr;
    Button* configure_button = nullptr;
    std::function<void(bool)> toggled_callback;
    std::function<void()> configure_pressed_callback;
};

}  // namespace zoviui
