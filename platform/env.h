// The program's switches from the environment: whether a variable is set, whether it is on (set
// and not "0"), and an unsigned number from its leading decimal digits. Each call reads the
// environment afresh; callers that must read once keep the answer themselves.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

bool env_is_set(const char* name);
// Set and not exactly "0" (an empty value is on).
bool env_is_on(const char* name);
// The value's leading decimal digits (after optional white space), or nothing when the variable is
// unset or starts with no digit. Values past the 32-bit range are cut to the range.
std::optional<std::uint32_t> env_unsigned(const char* name);
// The value as it stands, or nothing when the variable is unset.
std::optional<std::string> env_text(const char* name);

}  // namespace platform
