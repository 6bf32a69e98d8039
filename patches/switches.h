// The environment switches of the game patches: boolean switches are on when the variable is set,
// not empty and not exactly "0"; number switches are parsed as a float from the start of their
// text, fall back to a default when unset, empty or not finite, and are clamped to their range.
// Callers keep the result in a function-local static, so each switch is read once per process.
#pragma once

namespace patches {

bool read_flag_switch(const char* name);

struct NumberSwitch {
    float fallback;  // unset, empty or not finite
    float low;
    float high;
};
float read_number_switch(const char* name, NumberSwitch rule);

// True when the variable is set and not empty.
bool switch_is_set(const char* name);

}  // namespace patches
