#include "platform/paths.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <system_error>
#include <vector>

#include "platform/utf16.h"

namespace platform {

std::filesystem::path path_from_utf8(std::string_view utf8) { return std::filesystem::path(utf8_to_wide(utf8)); }

std::string path_to_utf8(const std::filesystem::path& path) { return wide_to_utf8(path.native()); }

std::filesystem::path path_from_argument(const char* argument) {
    const std::string_view text(argument);
    if (text.empty()) return {};
    // The file functions' code page is the one the runtime read the command line with.
    const UINT code_page = AreFileApisANSI() ? CP_ACP : CP_OEMCP;
    const int size = static_cast<int>(text.size());
    const int n = MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n <= 0 || MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), n) != n) {
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "MultiByteToWideChar");
    }
    return std::filesystem::path(wide);
}

namespace {

std::filesystem::path known_folder(REFKNOWNFOLDERID id) {
    PWSTR text = nullptr;
    std::filesystem::path folder;
    if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_CREATE, nullptr, &text)) && text != nullptr) folder = text;
    CoTaskMemFree(text);
    // Empty when the system has none: never a temporary folder, which the system empties.
    return folder;
}

}  // namespace

std::filesystem::path user_data_dir() { return known_folder(FOLDERID_RoamingAppData); }

std::filesystem::path local_data_dir() { return known_folder(FOLDERID_LocalAppData); }

std::string user_data_dir_fallback_reason() { return {}; }

namespace {

// The executable's file name, or empty with the error of GetModuleFileNameW.
std::filesystem::path module_file_name(DWORD& error) {
    // The buffer grows until the whole path fits (paths may pass MAX_PATH).
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        error = n == 0 ? GetLastError() : 0;
        if (n == 0) return {};
        if (n < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), n));
        if (buffer.size() >= 32768) {
            error = ERROR_INSUFFICIENT_BUFFER;
            return {};
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace

std::filesystem::path executable_path() {
    DWORD error = 0;
    return module_file_name(error);
}

std::filesystem::path executable_dir() { return executable_path().parent_path(); }

std::filesystem::path executable_dir(std::uint32_t& error_code) {
    DWORD error = 0;
    const std::filesystem::path path = module_file_name(error);
    error_code = static_cast<std::uint32_t>(error);
    return path.parent_path();
}

}  // namespace platform
