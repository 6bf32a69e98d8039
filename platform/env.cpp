/*
 * Turns the text from env_text into flags and numbers. Malformed text raises no error: depending
 * on the function it gives nothing, zero or a number cut to the range.
 */
#include "platform/env.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace platform {

// env_text reads the environment (env_posix.cpp, env_win32.cpp); the rest reads its answer.

bool env_is_set(const char* name) { return env_text(name).has_value(); }

bool env_is_on(const char* name) {
    const std::optional<std::string> value = env_text(name);
    return value.has_value() && !value->empty() && *value != "0";
}

std::optional<std::uint32_t> env_unsigned(const char* name) {
    const std::optional<std::string> value = env_text(name);
    if (!value) return std::nullopt;
    const char* text = value->c_str();
    char* end = nullptr;
    const unsigned long long parsed = std::strtoull(text, &end, 10);
    if (end == text) return std::nullopt;
    // Compared in 64 bits before narrowing, so 5000000000 gives 4294967295 and does not wrap.
    return static_cast<std::uint32_t>(std::min<unsigned long long>(parsed, std::numeric_limits<std::uint32_t>::max()));
}

std::optional<float> env_float(const char* name) {
    const std::optional<std::string> value = env_text(name);
    if (!value || value->empty()) return std::nullopt;
    return std::strtof(value->c_str(), nullptr);
}

float env_number(const char* name, EnvRange range) {
    const std::optional<float> value = env_float(name);
    // Text that is no number reads as 0 and does not select the fallback. With fallback 5 and
    // range 1 to 10, unset and "inf" give 5, while "abc" gives 1.
    const float v = value && std::isfinite(*value) ? *value : range.fallback;
    return std::clamp(v, range.low, range.high);
}

}  // namespace platform
