// The program's switches from the environment, read one way everywhere: whether a variable is
// set, whether a switch is on (set, not empty and not exactly "0"), a number from its leading
// text, and a number within a range. Each call reads the environment afresh; callers that must
// read once keep the answer themselves.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// Present, whatever its value (the empty text included).
bool env_is_set(const char* name);
// Set, not empty and not exactly "0"; any other value ("00", "no", " 0") is on.
bool env_is_on(const char* name);
// The value's leading decimal digits (after optional white space), or nothing when the variable is
// unset or starts with no digit. Values past the 32-bit range are cut to the range.
std::optional<std::uint32_t> env_unsigned(const char* name);
// The value read as a float from the start of its text (text that does not begin with a number
// reads as 0; "inf" and "nan" read as themselves), or nothing when the variable is unset or empty.
std::optional<float> env_float(const char* name);

// A number within a range: the value read as env_float; unset, empty or not finite gives the
// fallback; the result is then clamped to [low, high].
struct EnvRange {
    float fallback;
    float low;
    float high;
};
float env_number(const char* name, EnvRange range);

// The value as it stands, or nothing when the variable is unset.
std::optional<std::string> env_text(const char* name);

}  // namespace platform
