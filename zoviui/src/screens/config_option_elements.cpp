/*
 * Builds the settings rows and guards their access to the Config. ConfigLock picks the lock
 * registered for a Config, or the shared state mutex, and holds it for one scope. A row's base
 * constructor sets up layout, name and visibility; the derived constructor then creates the input
 * widget and loads the current value into it. User changes travel from the widget through
 * value_callback to the page, and the update methods carry Config changes back to the widget. The
 * rows copy what they need under the lock, and release it before calling value_callback.
 */
#include "zoviui/src/screens/config_option_elements.h"

#include <mutex>
#include <unordered_map>

#include "input/input_lock.h"

namespace zoviui {

using zovi::config::ConfigValueVariant;

namespace {

struct RegisteredLock {
    std::function<void()> lock, unlock;
};
std::mutex registry_mutex;
// Keyed by the Config's address, so an entry should be cleared when its Config goes away, or it
// would apply to another Config later created at the same address.
std::unordered_map<const zovi::config::Config*, RegisteredLock>& registered_locks() {
    static std::unordered_map<const zovi::config::Config*, RegisteredLock> value;
    return value;
}
// The registered locks this thread holds, with their depth.
thread_local std::unordered_map<const zovi::config::Config*, int> held_locks;

}  // namespace

ConfigLock::ConfigLock(const zovi::config::Config* config) {
    // Works on a copy, so registry_mutex is free again before the wait for the Config's own lock,
    // and a change to the registry in the meantime cannot invalidate it.
    RegisteredLock found;
    {
        std::lock_guard lock(registry_mutex);
        auto it = registered_locks().find(config);
        if (it != registered_locks().end()) found = it->second;
    }
    // No depth is counted on this path, so taking the lock twice on one thread rests on the state
    // mutex itself allowing it.
    if (!found.lock) {
        zoviinput::state_mutex().lock();
        unlock_ = [] { zoviinput::state_mutex().unlock(); };
        return;
    }
    int& depth = held_locks[config];
    // Only the outermost holder on a thread takes the real lock. With two nested scopes the depth
    // goes 0 to 1 and locks, then 1 to 2 without locking; on the way out 2 to 1 does nothing and 1
    // to 0 unlocks. The count is per thread, so a ConfigLock has to be destroyed on the thread
    // that made it.
    if (depth++ == 0) found.lock();
    // Keeps its own copy of unlock, so the lock that was taken is the one released even if the
    // registration is replaced or cleared while it is held.
    unlock_ = [config, unlock = found.unlock] {
        if (--held_locks[config] == 0) {
            held_locks.erase(config);
            unlock();
        }
    };
}

ConfigLock::~ConfigLock() { unlock_(); }

// Replaces an earlier registration for the same Config. An empty lock function counts as none, and
// ConfigLock then falls back to the state mutex.
void set_config_lock(const zovi::config::Config* config, std::function<void()> lock, std::function<void()> unlock) {
    std::lock_guard guard(registry_mutex);
    registered_locks()[config] = {std::move(lock), std::move(unlock)};
}

void clear_config_lock(const zovi::config::Config* config) {
    std::lock_guard guard(registry_mutex);
    registered_locks().erase(config);
}

ConfigOptionElement::ConfigOptionElement(ResourceId rid, Element* parent, std::string id, std::uint64_t index,
                                         const zovi::config::Config* option_config, ConfigValueCallback on_value,
                                         ConfigFocusCallback on_focus)
    : Element(rid, parent, event_bit(EventType::Focus) | event_bit(EventType::Hover), "div", false),
      option_id(std::move(id)), option_index(index), config(option_config), value_callback(std::move(on_value)),
      focus_callback(std::move(on_focus)) {
    // Held for the whole constructor, because option below is a reference into the Config and not
    // a copy.
    ConfigLock lock(config);
    set_display(Display::Flex);
    set_position(Position::Relative);
    set_flex_direction(FlexDirection::Column);
    set_align_items(AlignItems::FlexStart);
    set_justify_content(JustifyContent::FlexStart);
    set_padding_top(12);
    set_padding_left(12);
    set_padding_right(12);
    set_padding_bottom(12);
    set_height_auto();
    set_width(100, Unit::Percent);
    set_as_navigation_container(NavigationType::Free);
    const zovi::config::ConfigOption& option = config->get_option_by_index(option_index);
    name_label = get_current_context().create_element<Label>(this, option.name, theme::Typography::Header4);
    // A row without a name drops its top padding, so the empty label leaves no gap above the
    // input.
    if (!option.name.empty()) name_label->set_margin_bottom(8);
    else set_padding_top(0);
    if (config->is_option_hidden(option_index)) {
        set_display(Display::None);
        set_enabled(false);
    } else {
        set_display(Display::Flex);
        set_enabled(true);
    }
}

// Empties the callbacks before the members and the Element base are torn down; the widgets'
// lambdas test them before calling.
ConfigOptionElement::~ConfigOptionElement() {
    value_callback = nullptr;
    focus_callback = nullptr;
}

// The callers unpack the result with std::get for their own type, which throws
// std::bad_variant_access if the option holds another type.
ConfigValueVariant ConfigOptionElement::read_value() const {
    ConfigLock lock(config);
    return config->requires_confirmation ? config->get_temp_option_value(option_id) : config->get_option_value(option_id);
}

bool ConfigOptionElement::is_option_disabled() const {
    ConfigLock lock(config);
    return config->is_option_disabled(option_index);
}

void ConfigOptionElement::update_hidden() {
    bool hidden;
    {
        ConfigLock lock(config);
        hidden = config->is_option_hidden(option_index);
    }
    set_display(hidden ? Display::None : Display::Flex);
    // A hidden row is always disabled. A shown one asks enabled_when_shown, so a Number row whose
    // option is disabled stays disabled when it reappears, while the other types are enabled here
    // and keep the disabled state on their inner widgets.
    set_enabled(!hidden && enabled_when_shown());
}

void ConfigOptionElement::widget_focused() {
    if (focus_callback) focus_callback(option_id);
    scroll_into_view(false);
}

void ConfigOptionElement::process_event(const Event& e) {
    if (e.type == EventType::Focus && std::get<EventFocus>(e.variant).active) {
        if (focus_callback) focus_callback(option_id);
        scroll_into_view(false);
    } else if (e.type == EventType::Hover && std::get<EventHover>(e.variant).active) {
        // Hovering reports the row but does not scroll, so the page does not move under the
        // pointer. Losing hover or focus is not reported, which leaves the last row as the page's
        // current one.
        if (focus_callback) focus_callback(option_id);
    }
}

ConfigOptionBool::ConfigOptionBool(ResourceId rid, Element* parent, std::string id, std::uint64_t index,
                                   const zovi::config::Config* option_config, ConfigValueCallback on_value,
                                   ConfigFocusCallback on_focus)
    : ConfigOptionElement(rid, parent, std::move(id), index, option_config, std::move(on_value), std::move(on_focus)) {
    name_label->set_margin_bottom(4);
    toggle = get_current_context().create_element<Toggle>(this, 0);
    // Loaded before the callback is added, so the initial value cannot be reported as a user's
    // change.
    toggle->set_checked(std::get<bool>(read_value()));
    toggle->add_checked_callback([this](bool checked) {
        if (value_callback) value_callback(option_id, checked);
    });
}

void ConfigOptionBool::update_value() { toggle->set_checked(std::get<bool>(read_value())); }
void ConfigOptionBool::update_disabled() { toggle->set_enabled(!is_option_disabled()); }

ConfigOptionEnum::ConfigOptionEnum(ResourceId rid, Element* parent, std::string id, std::uint64_t index,
                                   const zovi::config::Config* option_config, ConfigValueCallback on_value,
                                   ConfigFocusCallback on_focus)
    : ConfigOptionElement(rid, parent, std::move(id), index, option_config, std::move(on_value), std::move(on_focus)) {
    ContextId c = get_current_context();
    Element* inner = create_div_element(c, this);
    inner->set_display(Display::Flex);
    inner->set_flex_direction(FlexDirection::Row);
    inner->set_align_items(AlignItems::Center);
    inner->set_justify_content(JustifyContent::FlexStart);
    inner->set_width(100, Unit::Percent);
    inner->set_gap(12);
    name_label->set_margin_bottom(4);
    radio = c.create_element<Radio>(inner);
    radio->set_focus_callback([this](bool focused) {
        if (focused) widget_focused();
    });
    // The radio reports a position, while the Config stores the option's value. With values 10, 20
    // and 40, position 2 reports 40; a position past the end is ignored. The value is copied out
    // so that the lock is released before the callback runs.
    radio->add_index_changed_callback([this](std::uint32_t i) {
        std::uint32_t value;
        {
            ConfigLock lock(config);
            const auto& values = std::get<zovi::config::EnumOptionData>(config->get_option_by_index(option_index).data);
            if (i >= values.options.size()) return;
            value = values.options[i].value;
        }
        if (value_callback) value_callback(option_id, value);
    });
    reason = c.create_element<Label>(inner, std::string(), theme::Typography::LabelSM);
    reason->set_color(theme::color::Primary, -1);
    {
        ConfigLock lock(config);
        // Adds the radio options in the Config's order. The other methods depend on position i
        // meaning the same option in both lists, so neither may be sorted or filtered alone.
        for (const auto& v : std::get<zovi::config::EnumOptionData>(config->get_option_by_index(option_index).data).options)
            radio->add_option(v.name);
    }
    // Comes after the options are added, since selecting a position and disabling single options
    // both need them in place.
    update_value();
    update_disabled_reason();
    update_values_disabled();
}

void ConfigOptionEnum::update_value() {
    const std::uint32_t value = std::get<std::uint32_t>(read_value());
    std::uint32_t position;
    {
        ConfigLock lock(config);
        const auto& values = std::get<zovi::config::EnumOptionData>(config->get_option_by_index(option_index).data).options;
        // Starts at one past the last position, which stands for no match: with three options and
        // an unlisted value the radio gets 3. If two options share a value, the first one wins.
        position = static_cast<std::uint32_t>(values.size());
        for (std::size_t i = 0; i < values.size(); ++i)
            if (values[i].value == value) {
                position = static_cast<std::uint32_t>(i);
                break;
            }
    }
    radio->set_index(position);
}

// Separate from update_disabled, which for this row refreshes only the options, so a changed
// reason text needs its own call.
void ConfigOptionEnum::update_disabled_reason() {
    std::string text;
    {
        ConfigLock lock(config);
        text = config->get_option_disabled_reason(option_index);
    }
    reason->set_text(text);
}

void ConfigOptionEnum::update_values_disabled() {
    const bool disabled = is_option_disabled();
    ConfigLock lock(config);
    const auto& values = std::get<zovi::config::EnumOptionData>(config->get_option_by_index(option_index).data).options;
    const auto& options = radio->get_options();
    for (std::size_t i = 0; i < options.size(); ++i) {
        const bool value_disabled =
            i < values.size() && config->is_enum_option_value_disabled(option_index, values[i].value);
        // An option is enabled only if neither the whole row nor its own value is disabled. A
        // radio option without a counterpart in the Config follows the row's state alone, as the
        // size check keeps it from reading past the values.
        options[i]->set_enabled(!disabled && !value_disabled);
    }
}

ConfigOptionNumber::ConfigOptionNumber(ResourceId rid, Element* parent, std::string id, std::uint64_t index,
                                       const zovi::config::Config* option_config, ConfigValueCallback on_value,
                                       ConfigFocusCallback on_focus)
    : ConfigOptionElement(rid, parent, std::move(id), index, option_config, std::move(on_value), std::move(on_focus)) {
    // A copy of the limits, so the slider can be set up without holding the Config's lock.
    zovi::config::NumberOptionData data;
    {
        ConfigLock lock(config);
        data = std::get<zovi::config::NumberOptionData>(config->get_option_by_index(option_index).data);
    }
    slider = get_current_context().create_element<Slider>(this, data.percent ? SliderType::Percent : SliderType::Double);
    slider->set_width(100, Unit::Percent);
    slider->set_max_width(512);
    // Limits, step and precision go in before the value at the end of the constructor, so the
    // value meets the option's own range and not the slider's defaults.
    slider->set_min_value(data.min);
    slider->set_max_value(data.max);
    slider->set_step_value(data.step);
    slider->set_precision(data.precision);
    slider->add_value_changed_callback([this](double v) {
        if (value_callback) value_callback(option_id, v);
    });
    slider->set_focus_callback([this](bool focused) {
        if (focused) widget_focused();
    });
    slider->set_value(std::get<double>(read_value()));
    set_enabled(!is_option_disabled());
}

void ConfigOptionNumber::update_value() { slider->set_value(std::get<double>(read_value())); }
// Switches the whole row and not just the slider, which is why this class overrides
// enabled_when_shown: update_hidden sets the same flag and would otherwise enable a disabled
// option.
void ConfigOptionNumber::update_disabled() { set_enabled(!is_option_disabled()); }

ConfigOptionString::ConfigOptionString(ResourceId rid, Element* parent, std::string id, std::uint64_t index,
                                       const zovi::config::Config* option_config, ConfigValueCallback on_value,
                                       ConfigFocusCallback on_focus)
    : ConfigOptionElement(rid, parent, std::move(id), index, option_config, std::move(on_value), std::move(on_focus)) {
    name_label->set_margin_bottom(4);
    input = get_current_context().create_element<TextInput>(this, true);
    input->set_width(100, Unit::Percent);
    input->set_max_width(100, Unit::Percent);
    // Set before the change callback is attached, so filling in the stored text does not come back
    // as an edit.
    input->set_text(std::get<std::string>(read_value()));
    input->add_text_changed_callback([this](const std::string& text) {
        if (value_callback) value_callback(option_id, text);
    });
    // The text input takes the focus itself, so it has to pass it on for the row to be reported
    // and scrolled into view.
    input->set_focus_callback([this](bool focused) {
        if (focused) widget_focused();
    });
}

void ConfigOptionString::update_value() { input->set_text(std::get<std::string>(read_value())); }
// Disables only the input; the row stays enabled and can still report hovering to the page.
void ConfigOptionString::update_disabled() { input->set_enabled(!is_option_disabled()); }

}  // namespace zoviui
