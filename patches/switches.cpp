/*
 * Reads environment variables afresh on each call and turns them into flags or clamped numbers.
 */
#include "patches/switches.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace patches {

// Only the exact text "0" turns a set switch off; "00" and "false" count as on.
bool read_flag_switch(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

bool switch_is_set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}

float read_number_switch(const char* name, NumberSwitch rule) {
    const char* value = std::getenv(name);
    float v = rule.fallback;
    if (value != nullptr && value[0] != '\0') {
        // Text that does not begin with a number reads as 0.
        const float parsed = std::strtof(value, nullptr);
        if (std::isfinite(parsed)) v = parsed;
    }
    // The fallback is clamped too, and text read as 0 rises to low.
    return std::clamp(v, rule.low, rule.high);
}

}  // namespace patches
