#include "platform/env.h"

#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <limits>

namespace platform {

bool env_is_set(const char* name) { return std::getenv(name) != nullptr; }

bool env_is_on(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && std::strcmp(value, "0") != 0;
}

std::optional<std::uint32_t> env_unsigned(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    char* end = nullptr;
    const unsigned long long parsed = std::strtoull(value, &end, 10);
    if (end == value) return std::nullopt;
    return static_cast<std::uint32_t>(std::min<unsigned long long>(parsed, std::numeric_limits<std::uint32_t>::max()));
}

std::optional<std::string> env_text(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

}  // namespace platform
