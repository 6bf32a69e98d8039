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

}  // namespace zoviinput::detail
