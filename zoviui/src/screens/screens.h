// The screens' one entry for the program: the links through which the UI framework, the settings
// and the input layer reach the launcher, the settings modal and the prompts.
#pragma once

#include "config/settings.h"
#include "input/input_links.h"
#include "zoviui/src/core/ui_links.h"

namespace zoviui::screens {

// Every screen's members of the core's screen links (launcher, settings modal, shutdown).
void fill_screen_links(ScreenLinks& links);
void fill_settings_links(config::SettingsLinks& links);
void fill_input_links(zoviinput::InputLinks& links);
// Fills and installs all three (before the UI starts).
void install_links();

}  // namespace zoviui::screens
