// State shared between the input layer's own files.
#pragma once

#include <chrono>

#include "input/input.h"

namespace zoviinput::detail {

std::chrono::nanoseconds now();
void reset_texts();
void reset_profiles();
void reset_controllers();
void reset_events();
void set_sp_profile_indices(int keyboard, int controller);
InputProfile copy_profile(int profile);
// A keyboard binding's value against a key state snapshot.
float key_state_value(int scancode, const Uint8* keys, int key_count, uint16_t modifiers);

}  // namespace zoviinput::detail
