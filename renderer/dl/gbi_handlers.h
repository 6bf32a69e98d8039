// The command tables of the microcode families, and the extended command set.
#pragma once

#include "renderer/guest/gbi.h"

namespace Zaph {

// Installs the RSP commands of a microcode family over the RDP commands.
void setupFamily(GBI *gbi, GBIUCode family);

// The renderer's extended command set.
constexpr uint32_t ExtendedGBIMagic = 0x5A7068;
constexpr uint32_t ExtendedCommandCount = 52;
void fillExtendedCommandTable();
void handleExtendedCommand(State *state, DisplayListCommand **cursor);
void handleNoOpControl(State *state, DisplayListCommand **cursor);

// Process-wide diagnostic counters of the handlers, for tests.
void resetHandlerDiagnostics();

} // namespace Zaph
