#include "platform/env.h"

#include <windows.h>

#include "platform/utf16.h"

namespace platform {

// Read as UTF-16 and given back as UTF-8, as every text of the system is (the narrow environment
// would carry the system's code page instead).
std::optional<std::string> env_text(const char* name) {
    // A bad sequence in a name or a value becomes a replacement character, never an exception.
    const std::wstring wideName = utf8_to_wide(name, BadText::Replace);
    const wchar_t* value = _wgetenv(wideName.c_str());
    if (value == nullptr) return std::nullopt;
    return wide_to_utf8(value, BadText::Replace);
}

}  // namespace platform
