// The rows of a settings page: one per option of a Config, showing its name and the input of its
// type (toggle, radio group with a disabled-reason text, slider, text input), telling the page
// when the pointer or the focus reaches it, and reloading its widget when the Config changes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "config/config.h"
#include "zoviui/src/core/ui_widgets.h"

namespace zoviui {

// The lock a page's Config is read and changed under: the settings' state mutex, unless another
// lock is registered for that Config (a mod's options, which game threads read under the mod
// loader's lock). A thread that holds it for a Config may take it again.
class ConfigLock {
public:
    explicit ConfigLock(const zovi::config::Config* config);
    ~ConfigLock();
    ConfigLock(const ConfigLock&) = delete;
    ConfigLock& operator=(const ConfigLock&) = delete;

private:
    std::function<void()> unlock_;
};
void set_config_lock(const zovi::config::Config* config, std::function<void()> lock, std::function<void()> unlock);
void clear_config_lock(const zovi::config::Config* config);

using ConfigValueCallback = std::function<void(const std::string& option_id, zovi::config::ConfigValueVariant value)>;
using ConfigFocusCallback = std::function<void(const std::string& option_id)>;

class ConfigOptionElement : public Element {
public:
    ConfigOptionElement(ResourceId id, Element* parent, std::string option_id, std::uint64_t option_index,
                        const zovi::config::Config* config, ConfigValueCallback value_callback,
                        ConfigFocusCallback focus_callback);
    ~ConfigOptionElement() override;
    std::string_view get_type_name() override { return "ConfigOptionElement"; }
    virtual void update_value() = 0;
    virtual void update_disabled() = 0;
    void update_hidden();
    bool is_option_disabled() const;
    const std::string& get_option_id() const { return option_id; }
    Label* get_name_label() const { return name_label; }

protected:
    void process_event(const Event& event) override;
    // The value the row shows: the pending one under confirmation, else the committed one.
    zovi::config::ConfigValueVariant read_value() const;
    // The row's widget gained the focus: the row's own focus handling (the description, and the
    // row scrolled into view), since the focus event reaches only the focused element itself.
    void widget_focused();
    // Whether a shown row is enabled (Number rows carry the option's disabled state in it).
    virtual bool enabled_when_shown() const { return true; }

    std::string option_id;
    std::uint64_t option_index;
    const zovi::config::Config* config;
    ConfigValueCallback value_callback;
    ConfigFocusCallback focus_callback;
    Label* name_label = nullptr;
};

class ConfigOptionBool : public ConfigOptionElement {
public:
    ConfigOptionBool(ResourceId id, Element* parent, std::string option_id, std::uint64_t option_index,
                     const zovi::config::Config* config, ConfigValueCallback value_callback,
                     ConfigFocusCallback focus_callback);
    std::string_view get_type_name() override { return "ConfigOptionBool"; }
    void update_value() override;
    void update_disabled() override;
    Toggle* get_toggle() const { return toggle; }

private:
    Toggle* toggle = nullptr;
};

class ConfigOptionEnum : public ConfigOptionElement {
public:
    ConfigOptionEnum(ResourceId id, Element* parent, std::string option_id, std::uint64_t option_index,
                     const zovi::config::Config* config, ConfigValueCallback value_callback,
                     ConfigFocusCallback focus_callback);
    std::string_view get_type_name() override { return "ConfigOptionEnum"; }
    void update_value() override;
    void update_disabled() override { update_values_disabled(); }
    void update_disabled_reason();
    void update_values_disabled();
    Radio* get_radio() const { return radio; }
    Label* get_reason_label() const { return reason; }

private:
    Radio* radio = nullptr;
    Label* reason = nullptr;
};

class ConfigOptionNumber : public ConfigOptionElement {
public:
    ConfigOptionNumber(ResourceId id, Element* parent, std::string option_id, std::uint64_t option_index,
                       const zovi::config::Config* config, ConfigValueCallback value_callback,
                       ConfigFocusCallback focus_callback);
    std::string_view get_type_name() override { return "ConfigOptionNumber"; }
    void update_value() override;
    void update_disabled() override;
    Slider* get_slider() const { return slider; }

protected:
    bool enabled_when_shown() const override { return !is_option_disabled(); }

private:
    Slider* slider = nullptr;
};

class ConfigOptionString : public ConfigOptionElement {
public:
    ConfigOptionString(ResourceId id, Element* parent, std::string option_id, std::uint64_t option_index,
                       const zovi::config::Config* config, ConfigValueCallback value_callback,
                       ConfigFocusCallback focus_callback);
    std::string_view get_type_name() override { return "ConfigOptionString"; }
    void update_value() override;
    void update_disabled() override;
    TextInput* get_input() const { return input; }

private:
    TextInput* input = nullptr;
};

}  // namespace zoviui
