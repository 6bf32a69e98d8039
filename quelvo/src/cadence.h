// What the console-OS layer reads of the game patches' frame cadence: the mode (0 the game's own
// cadence, 1 unique 60 Hz, 2 unique 120 Hz) and the retrace rate that follows from it.
#pragma once

#include <cstdint>

// An environment override applies when one is set (read once per process): VORNAK2_AUTHORED_CADENCE
// set to anything but "0" selects mode 0, otherwise VORNAK2_UNIQUE_60 set to anything but "0"
// selects mode 1. Without one, the mode chosen in the menus.
int get_cadence_mode();
// 120 when the cadence mode is 2, else 60.
std::uint32_t get_cadence_rate_hz();

namespace quelvo {
// The cadence value chosen in the menus (read atomically by get_cadence_mode).
void set_menu_cadence_mode(int mode);
}  // namespace quelvo
