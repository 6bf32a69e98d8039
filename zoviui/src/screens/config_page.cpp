/*
 * Builds the settings pages from a column of header, body and footer. The options page turns a
 * Config's schema into rows in the left pane and shows the description of the focused option in
 * the right one. Rows report back through two stored callbacks, one for focus and one for a new
 * value. Changes made in the Config itself are polled: an Update event takes the pending updates,
 * finds the row by option id and refreshes just the part that changed. Access to the Config goes
 * through a ConfigLock held in a small scope, and elements are mostly touched after it is
 * released.
 */
#include "zoviui/src/screens/config_page.h"

#include <cstdio>
#include <mutex>

#include "input/input_lock.h"

namespace zoviui {

using theme::color;

// The body takes whatever height the header and footer leave. Its two panes have the same grow,
// shrink and 100% basis, so they split the width evenly: together they ask for 200%, overflow by
// 100%, and each gives back 50%.
ConfigBody::ConfigBody(ResourceId rid, Element* parent) : Element(rid, parent, 0, "div", false) {
    set_display(Display::Flex);
    set_position(Position::Relative);
    set_flex_grow(1);
    set_flex_shrink(1);
    set_flex_basis_auto();
    // Shrinks between the header and the footer whatever the panes hold (they scroll instead).
    set_min_height(0, Unit::Px);
    set_flex_direction(FlexDirection::Row);
    set_width(100, Unit::Percent);
    ContextId c = get_current_context();
    for (Element** pane : {&left, &right}) {
        *pane = create_div_element(c, this);
        (*pane)->set_flex(1, 1, 100, Unit::Percent);
        (*pane)->set_width_auto();
        (*pane)->set_height_auto();
        (*pane)->set_padding(16);
    }
}

// Creation order is the visual order in the column, so the header must be created before the body
// and the footer after it. Both bars exist from the start but take no space until their show
// method is called, which means the pointers can be used without a null check.
ConfigPage::ConfigPage(ResourceId rid, Element* parent, std::uint32_t events) : Element(rid, parent, events, "div", false) {
    set_display(Display::Flex);
    set_position(Position::Relative);
    set_flex(1, 1, 100, Unit::Percent);
    set_flex_direction(FlexDirection::Column);
    set_justify_content(JustifyContent::SpaceBetween);
    set_width(100, Unit::Percent);
    set_height(100, Unit::Percent);
    ContextId c = get_current_context();
    header = c.create_element<ConfigHeaderFooter>(this, true);
    header->set_display(Display::None);
    body = c.create_element<ConfigBody>(this);
    footer = c.create_element<ConfigHeaderFooter>(this, false);
    footer->set_display(Display::None);
    set_border_bottom_left_radius(theme::border_radius_large);
    set_border_bottom_right_radius(theme::border_radius_large);
}

ConfigHeaderFooter* ConfigPage::show_header() {
    header->set_display(Display::Flex);
    return header;
}

void ConfigPage::hide_header() { header->set_display(Display::None); }

// The bottom corners belong to whichever element forms the lower edge. With the footer visible the
// page squares its own corners, and hide_footer rounds them again, so the two methods must stay
// mirror images. Hiding changes the display alone, and the footer's children survive it.
ConfigHeaderFooter* ConfigPage::show_footer() {
    footer->set_display(Display::Flex);
    set_border_bottom_left_radius(0, Unit::Px);
    set_border_bottom_right_radius(0, Unit::Px);
    return footer;
}

void ConfigPage::hide_footer() {
    footer->set_display(Display::None);
    set_border_bottom_left_radius(theme::border_radius_large);
    set_border_bottom_right_radius(theme::border_radius_large);
}

ConfigPageOptionsMenu::ConfigPageOptionsMenu(ResourceId rid, Element* parent, zovi::config::Config* page_config,
                                             bool raw)
    : ConfigPage(rid, parent,
                 event_bit(EventType::Hover) | event_bit(EventType::Update) | event_bit(EventType::MenuAction)),
      config(page_config), raw_descriptions(raw) {
    set_as_navigation_container(NavigationType::Vertical);
    // The rows are built before the description panel exists. That works because the focus
    // callback and set_description_text both return early while description is null.
    render_config_options();
    description = get_current_context().create_element<Element>(body->right, 0u, std::string("p"), true);
    description->set_typography(theme::Typography::Body);
    description->set_line_height(28);
    description->set_padding(8);
    set_description_text("");
    bool confirm;
    {
        // The flag is copied out under the lock so that the footer can be built with the lock
        // released.
        ConfigLock lock(config);
        confirm = config->requires_confirmation;
    }
    if (confirm) {
        show_footer();
        render_confirmation_footer();
    }
}

void ConfigPageOptionsMenu::set_description_text(const std::string& text) {
    if (description == nullptr) return;
    if (raw_descriptions) description->set_text_unsafe(text);
    else description->set_text(text);
}

void ConfigPageOptionsMenu::render_config_options() {
    ContextId c = get_current_context();
    Element* left = body->left;
    // The old rows leave the element tree here, and the raw pointers in rows are dropped further
    // down before new ones are pushed. Keep both steps together, or process_config_updates would
    // search rows that are no longer in the list.
    left->clear_children();
    left->set_padding(0);
    left->set_display(Display::Block);
    left->set_position(Position::Relative);
    left->set_height(100, Unit::Percent);
    Element* list = create_div_element(c, left);
    list->set_display(Display::Block);
    list->set_width(100, Unit::Percent);
    list->set_min_height(100, Unit::Percent);
    list->set_max_height(100, Unit::Percent);
    list->set_padding(16);
    list->set_overflow_y(Overflow::Auto);
    list->set_as_navigation_container(NavigationType::Vertical);
    rows.clear();
    focus_callback = [this](const std::string& option_id) {
        if (description == nullptr) return;
        // Remembering the id lets a later Description update tell whether its option is the one in
        // the panel.
        described = option_id;
        std::string text;
        {
            ConfigLock lock(config);
            text = config->get_option(option_id).description;
        }
        set_description_text(text);
    };
    // Writes the value and reads the dirty state under one lock, so the answer reflects this
    // write. The button follows only if the Config wants confirmation and the footer has been
    // built, since apply is null until then.
    value_callback = [this](const std::string& option_id, zovi::config::ConfigValueVariant value) {
        bool follow = false, dirty = false;
        {
            ConfigLock lock(config);
            config->set_option_value(option_id, value);
            follow = config->requires_confirmation && apply != nullptr;
            dirty = config->is_dirty();
        }
        if (follow) apply->set_enabled(dirty);
    };
    // Ids and types are copied first, so the lock is not held while the row elements, which
    // receive the Config themselves, are constructed.
    std::vector<std::pair<std::string, zovi::config::ConfigOptionType>> options;
    {
        ConfigLock lock(config);
        for (const zovi::config::ConfigOption& o : config->get_config_schema().options) options.emplace_back(o.id, o.type);
    }
    // The index given to a row is its place in the schema, not in rows. With Enum, an unhandled
    // type and Bool, the Bool row gets index 2 but is stored at rows[1]. Look rows up by id, as
    // process_config_updates does.
    for (std::size_t i = 0; i < options.size(); ++i) {
        const auto& [option_id, type] = options[i];
        ConfigOptionElement* row = nullptr;
        switch (type) {
            case zovi::config::ConfigOptionType::Enum:
                row = c.create_element<ConfigOptionEnum>(list, option_id, i, config, value_callback, focus_callback);
                break;
            case zovi::config::ConfigOptionType::Number:
                row = c.create_element<ConfigOptionNumber>(list, option_id, i, config, value_callback, focus_callback);
                break;
            case zovi::config::ConfigOptionType::String:
                row = c.create_element<ConfigOptionString>(list, option_id, i, config, value_callback, focus_callback);
                break;
            case zovi::config::ConfigOptionType::Bool:
                row = c.create_element<ConfigOptionBool>(list, option_id, i, config, value_callback, focus_callback);
                break;
            default: break;
        }
        if (row == nullptr) continue;
        row->update_disabled();
        row->update_hidden();
        rows.push_back(row);
    }
}

void ConfigPageOptionsMenu::render_confirmation_footer() {
    footer->set_as_navigation_container(NavigationType::Horizontal);
    apply = get_current_context().create_element<Button>(footer->right, std::string("Apply"), ButtonStyle::Secondary, 72);
    apply->set_enabled(false);
    apply->set_as_primary_focus(true);
    // The dirty state is read again after saving instead of being assumed false, so the button
    // stays enabled if the Config still reports changes.
    apply->add_pressed_callback([this] {
        bool dirty;
        {
            ConfigLock lock(config);
            config->save();
            dirty = config->is_dirty();
        }
        apply->set_enabled(dirty);
    });
}

void ConfigPageOptionsMenu::process_event(const Event& e) {
    switch (e.type) {
        case EventType::Hover:
            if (!std::get<EventHover>(e.variant).active) set_description_text("");
            break;
        case EventType::Update: {
            // Polling catches changes that bypass value_callback. For example, the Apply menu
            // action below saves without touching the button, and the next Update disables it. The
            // comparison avoids setting a state the button already has.
            if (apply != nullptr) {
                bool dirty;
                {
                    ConfigLock lock(config);
                    dirty = config->is_dirty();
                }
                if (apply->is_enabled() != dirty) apply->set_enabled(dirty);
            }
            process_config_updates();
            break;
        }
        case EventType::MenuAction:
            if (std::get<EventMenuAction>(e.variant).action == MenuAction::Apply) {
                ConfigLock lock(config);
                if (config->requires_confirmation) config->save();
            }
            break;
        default: break;
    }
}

void ConfigPageOptionsMenu::process_config_updates() {
    // Asks for the next Update event before doing any work, which keeps the polling going even
    // when there are no updates to handle.
    queue_update();
    std::vector<zovi::config::ConfigOptionUpdate> updates;
    {
        ConfigLock lock(config);
        updates = config->take_pending_updates();
    }
    // An update names its option by schema index, which is first turned into an id and then into a
    // row. An option whose type got no row ends in the message below and is skipped, without
    // stopping the rest of the batch.
    for (const zovi::config::ConfigOptionUpdate& u : updates) {
        std::string option_id;
        {
            ConfigLock lock(config);
            option_id = config->get_option_by_index(static_cast<std::size_t>(u.index)).id;
        }
        ConfigOptionElement* row = nullptr;
        for (ConfigOptionElement* r : rows)
            if (r->get_option_id() == option_id) {
                row = r;
                break;
            }
        if (row == nullptr) {
            std::printf("Failed to update conf option: '%s'\n", option_id.c_str());
            continue;
        }
        for (zovi::config::ConfigOptionUpdateType kind : u.updates) {
            using K = zovi::config::ConfigOptionUpdateType;
            switch (kind) {
                case K::Disabled: row->update_disabled(); break;
                case K::Hidden: row->update_hidden(); break;
                // This kind and EnumValues concern enum rows alone. For another row type the cast
                // gives null and the update is ignored.
                case K::DisabledReason:
                    if (auto* en = dynamic_cast<ConfigOptionEnum*>(row)) en->update_disabled_reason();
                    break;
                case K::EnumValues:
                    if (auto* en = dynamic_cast<ConfigOptionEnum*>(row)) en->update_values_disabled();
                    break;
                case K::Value: row->update_value(); break;
                case K::Description:
                    // Text for an option that is not being described needs no work, because the
                    // focus callback reads it afresh from the Config when that option gets focus.
                    if (described == option_id) {
                        std::string text;
                        {
                            ConfigLock lock(config);
                            text = config->get_option(option_id).description;
                        }
                        set_description_text(text);
                    }
                    break;
                default: break;
            }
        }
    }
}

}  // namespace zoviui
