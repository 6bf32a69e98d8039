// State shared between the settings' own files.
#pragma once

#include "config/settings.h"

namespace zoviui::config::detail {

const SettingsLinks& get_links();
void reset_registry();
void reset_tabs();

}  // namespace zoviui::config::detail
