// The settings pages: ConfigPage (a header bar, a two-pane body and a footer bar), ConfigBody, and
// ConfigPageOptionsMenu, the page of one Config with a row per option, a description panel that
// follows the pointer and the focus, and an "Apply" footer for a Config that asks for confirmation.
#pragma once

#include <string>
#include <vector>

#include "config/config.h"
#include "zoviui/src/core/ui_widgets.h"
#include "zoviui/src/screens/config_option_elements.h"

namespace zoviui {

class ConfigBody : public Element {
public:
    ConfigBody(ResourceId id, Element* parent);
    std::string_view get_type_name() override { return "ConfigBody"; }
    Element* left = nullptr;
    Element* right = nullptr;
};

class ConfigPage : public Element {
public:
    ConfigPage(ResourceId id, Element* parent, std::uint32_t events_enabled);
    std::string_view get_type_name() override { return "ConfigPage"; }
    ConfigHeaderFooter* show_header();
    void hide_header();
    ConfigHeaderFooter* show_footer();
    void hide_footer();

    ConfigHeaderFooter* header = nullptr;
    ConfigBody* body = nullptr;
    ConfigHeaderFooter* footer = nullptr;
};

class ConfigPageOptionsMenu : public ConfigPage {
public:
    ConfigPageOptionsMenu(ResourceId id, Element* parent, zovi::config::Config* config, bool raw_descriptions);
    std::string_view get_type_name() override { return "ConfigPageOptionsMenu"; }
    void render_config_options();
    void render_confirmation_footer();
    void process_config_updates();
    void set_description_text(const std::string& text);

    const std::vector<ConfigOptionElement*>& get_rows() const { return rows; }
    Element* get_description_panel() const { return description; }
    Button* get_apply_button() const { return apply; }
    const std::string& get_described_option() const { return described; }

protected:
    void process_event(const Event& event) override;

private:
    zovi::config::Config* config;
    bool raw_descriptions;
    std::vector<ConfigOptionElement*> rows;
    Element* description = nullptr;
    std::string described;
    Button* apply = nullptr;
    ConfigFocusCallback focus_callback;
    ConfigValueCallback value_callback;
};

}  // namespace zoviui
