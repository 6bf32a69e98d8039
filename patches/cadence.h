// The frame cadence as the rest of the program reads it: the mode (0 "original", the game's own
// cadence; 1 "unique60"; 2 "unique120"), the retrace rate that follows from it, and the menu's
// choice. This part depends on nothing but the standard library, so the console-OS layer's VI
// pacing can read it without linking the game patches.
#pragma once

#include <cstdint>

// 0, 1, or -1 when no override applies: VORNAK2_AUTHORED_CADENCE on gives 0 (it wins), else
// VORNAK2_UNIQUE_60 on gives 1. Read once per process.
int get_cadence_override();
// The override when one is set, else the menu value (2 until the menus set another).
int get_cadence_mode();
// 120 under mode 2, else 60.
std::uint32_t get_cadence_rate_hz();
// The graphics option "engine_hz" (clamped to at most 2) becomes the menu value. Safe on any
// thread: only the atomic menu word changes here; the game thread notices the change at its next
// frame increment and restarts its clock there.
void set_menu_cadence_mode(std::uint32_t value);

namespace patches {

// "original", "unique60" or "unique120".
const char* cadence_mode_name(int mode);
// Raised by every change of the menu value; the frame increment compares it with the value it saw.
std::uint32_t menu_cadence_generation();

}  // namespace patches
