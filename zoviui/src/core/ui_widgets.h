// The whole widget library in one include: basic widgets, toggles and borders.
#pragma once

#include "zoviui/src/core/ui_basic_widgets.h"
#include "zoviui/src/core/ui_toggles.h"
