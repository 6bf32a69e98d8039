/*
 * Copies the value out, so later environment changes do not reach the result.
 */
#include "platform/env.h"

#include <cstdlib>

namespace platform {

std::optional<std::string> env_text(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

}  // namespace platform
