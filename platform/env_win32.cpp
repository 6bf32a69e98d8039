#include "platform/env.h"

#include <windows.h>

#include <vector>

namespace platform {

// Read as UTF-16 and given back as UTF-8, as every text of the system is (the narrow environment
// would carry the system's code page instead).
std::optional<std::string> env_text(const char* name) {
    const int nameLength = MultiByteToWideChar(CP_UTF8, 0, name, -1, nullptr, 0);
    if (nameLength <= 0) return std::nullopt;
    std::vector<wchar_t> wideName(static_cast<std::size_t>(nameLength));
    MultiByteToWideChar(CP_UTF8, 0, name, -1, wideName.data(), nameLength);
    const wchar_t* value = _wgetenv(wideName.data());
    if (value == nullptr) return std::nullopt;
    const int n = WideCharToMultiByte(CP_UTF8, 0, value, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return std::string();
    std::string text(static_cast<std::size_t>(n - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, value, -1, text.data(), n, nullptr, nullptr);
    return text;
}

}  // namespace platform
