// The settings modal: the tabbed modal built once from the settings registry's tabs, with an
// options page per Config tab, the pages of the controls and mods tabs from builders registered by
// their screens, and the quit and close icons in its header; and the operations that open, close
// and steer it.
#pragma once

#include <functional>
#include <string>

#include "config/settings.h"
#include "zoviui/src/core/ui_links.h"
#include "zoviui/src/core/ui_widgets.h"
#include "zoviui/src/screens/config_page.h"

namespace zoviui::config {

// Builds the modal (the UI's init hook). Throws std::runtime_error before finalize and on a second
// call.
void init_modal();
void open_modal();
bool close_modal();
ContextId get_modal_context_id();
TabbedModal* get_modal();
void open_tab(const std::string& id);
bool is_modal_shown();
// The options page of the Config registered under the id, raw descriptions.
ConfigPageOptionsMenu* create_config_page(const std::string& id, ContextId context, Element* parent);

// The page of a tab without a Config (controls, mods); an empty body until one is registered.
using TabPageBuilder = std::function<void(ContextId, Element* parent)>;
void set_tab_page_builder(TabPage page, TabPageBuilder builder);

// Forgets the modal (the UI's shutdown; tests).
void reset_modal();

// The modal's members of the core's screen links and of the settings' links.
void fill_modal_screen_links(ScreenLinks& links);
void fill_modal_settings_links(SettingsLinks& links);

}  // namespace zoviui::config
