// The whole widget library in one include: basic widgets, toggles and borders, input widgets,
// tabs, pill buttons and selects, modals.
#pragma once

#include "zoviui/src/core/ui_basic_widgets.h"
#include "zoviui/src/core/ui_toggles.h"
#include "zoviui/src/core/ui_inputs.h"
#include "zoviui/src/core/ui_modal.h"
#include "zoviui/src/core/ui_select.h"
#include "zoviui/src/core/ui_tabs.h"
