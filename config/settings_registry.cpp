// The registry of settings tabs and their Configs.
#include <deque>
#include <stdexcept>

#include "config/settings.h"
#include "config/settings_internal.h"
#include "input/input.h"
#include "input/input_lock.h"

namespace zoviui::config {

namespace {

// Keeps the list of settings tabs and the Configs behind some of them, found again by id. Creating
// a config tab stores a Config and a TabRecord under the same id, and the record's close check and
// close action look the Config up again when they run. Tabs have to be registered before
// finalize(), which loads the Configs present at that moment. Public functions call each other
// while holding the state mutex, so that mutex has to be recursive.
struct RegisteredConfig {
    std::string id;
    zovi::config::Config config;
};

// Entries never move: a deque keeps references valid as tabs are added.
std::deque<RegisteredConfig> configs;
std::vector<TabRecord> tabs;
bool loaded = false;
SettingsLinks links;

// The caller holds the state mutex. The first entry with the id wins, and the pointer stays good
// until reset_registry() clears the deque.
zovi::config::Config* find_config(const std::string& id) {
    for (RegisteredConfig& entry : configs) {
        if (entry.id == id) {
            return &entry.config;
        }
    }
    return nullptr;
}

}  // namespace

namespace detail {

const SettingsLinks& get_links() { return links; }

// Takes no lock itself, so the caller holds the state mutex. Clearing configs ends the life of
// each Config reference handed out earlier; the links stay installed.
void reset_registry() {
    configs.clear();
    tabs.clear();
    loaded = false;
}

}  // namespace detail

void set_settings_links(SettingsLinks new_links) {
    std::lock_guard lock(zoviinput::state_mutex());
    links = std::move(new_links);
}

zovi::config::Config& create_config_tab(const std::string& display_name, const std::string& id,
                                        bool requires_confirmation) {
    std::lock_guard lock(zoviinput::state_mutex());
    configs.push_back({id, zovi::config::Config(display_name, id, requires_confirmation)});
    add_tab(
        display_name, id, TabPage::Options,
        [id, display_name](TabCloseContext context) { return confirm_config_tab_close(id, display_name, context); },
        [id](TabCloseContext) {
            // A Config that asks for confirmation is left alone here, because the prompt's Apply
            // or Discard has already settled its changes.
            std::lock_guard lock(zoviinput::state_mutex());
            zovi::config::Config& config = get_config(id);
            if (!config.requires_confirmation) {
                config.save();
            }
        });
    // back() is still the entry pushed above: add_tab() touches only the tabs, and the mutex is
    // held throughout.
    return configs.back().config;
}

void add_tab(const std::string& display_name, const std::string& id, TabPage page,
             std::function<bool(TabCloseContext)> close_check, std::function<void(TabCloseContext)> close_action) {
    std::lock_guard lock(zoviinput::state_mutex());
    tabs.push_back({display_name, id, page, std::move(close_check), std::move(close_action)});
}

std::vector<TabRecord> get_tabs() {
    std::lock_guard lock(zoviinput::state_mutex());
    return tabs;
}

void finalize() {
    std::lock_guard lock(zoviinput::state_mutex());
    if (loaded) {
        throw std::runtime_error("Configurations have already been loaded.");
    }
    for (RegisteredConfig& entry : configs) {
        entry.config.load({});
    }
    zoviinput::load_controls(zovi::config::data_folder() / "controls.json");
    // Set last, so an exception during loading leaves it false and finalize() can be called again.
    loaded = true;
}

bool is_loaded() {
    std::lock_guard lock(zoviinput::state_mutex());
    return loaded;
}

zovi::config::Config& get_config(const std::string& id) {
    std::lock_guard lock(zoviinput::state_mutex());
    if (zovi::config::Config* config = find_config(id)) {
        return *config;
    }
    throw std::runtime_error("Could not find config with ID '" + id + "'.");
}

zovi::config::Config& get_config_for_page(const std::string& id) {
    std::lock_guard lock(zoviinput::state_mutex());
    if (zovi::config::Config* config = find_config(id)) {
        return *config;
    }
    throw std::runtime_error("No config with ID '" + id + "' has been added to the config modal.");
}

std::vector<zovi::config::ConfigOptionUpdate> take_config_updates(const std::string& id) {
    std::lock_guard lock(zoviinput::state_mutex());
    return get_config(id).take_pending_updates();
}

// True lets the tab close now; false means the answer comes later through the prompt's callbacks.
// Leaving a changed graphics tab with context 1 returns false, then Apply saves and closes the
// modal. With context 0, Apply saves and closes nothing.
bool confirm_config_tab_close(const std::string& id, const std::string& display_name, TabCloseContext context) {
    ChoicePrompt prompt;
    std::function<void(const ChoicePrompt&)> open_prompt;
    {
        std::lock_guard lock(zoviinput::state_mutex());
        // Copied under the lock so that it can be called after this scope has released it.
        open_prompt = links.open_choice_prompt;
        zovi::config::Config& config = get_config(id);
        if (!config.requires_confirmation || !config.is_dirty()) {
            return true;
        }
        auto close_again = [context, close_modal = links.close_modal] {
            if (context == 1 && close_modal) {
                close_modal();
            }
        };
        prompt.title = display_name + " options have unapplied changes.";
        prompt.text = "Would you like to apply or discard the changes?";
        prompt.confirm_label = "Apply";
        prompt.cancel_label = "Discard";
        prompt.confirm_style = 3;  // success
        prompt.cancel_style = 5;   // danger
        prompt.focus_on_cancel = true;
        // The inner scope ends before close_again() so that this callback's lock is released
        // before the UI is called.
        prompt.on_confirm = [id, close_again] {
            {
                std::lock_guard action_lock(zoviinput::state_mutex());
                get_config(id).save();
            }
            close_again();
        };
        prompt.on_cancel = [id, close_again] {
            {
                std::lock_guard action_lock(zoviinput::state_mutex());
                get_config(id).discard_temp_values();
            }
            close_again();
        };
    }
    // The prompt belongs to the UI, which is reached without the state lock.
    if (open_prompt) {
        open_prompt(prompt);
    }
    return false;
}

}  // namespace zoviui::config
