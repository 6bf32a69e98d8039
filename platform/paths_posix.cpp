#include "platform/paths.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

namespace platform {

std::filesystem::path path_from_utf8(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string path_to_utf8(const std::filesystem::path& path) {
    std::u8string s = path.u8string();
    return std::string(s.begin(), s.end());
}

std::filesystem::path path_from_argument(const char* argument) { return std::filesystem::path(std::string(argument)); }

std::filesystem::path user_data_dir() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && xdg[0] == '/') return path_from_utf8(xdg);
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') return path_from_utf8(home) / ".local" / "share";
    return std::filesystem::temp_directory_path();
}

std::filesystem::path local_data_dir() { return user_data_dir(); }

std::filesystem::path executable_path() {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : p;
}

std::filesystem::path executable_dir() { return executable_path().parent_path(); }

}  // namespace platform
