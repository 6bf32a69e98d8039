/*
 * Looks for the per-user data folder in the environment first and in the user database second, and
 * finds the running executable through its /proc link. The environment is read again on each call
 * and nothing is cached, so a changed variable changes the next answer. A lookup that finds
 * nothing gives an empty path.
 */
#include "platform/paths.h"

#include <pwd.h>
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

namespace {

// Accepts the same values as the first two steps of user_data_dir, and the two must change
// together. A relative XDG_DATA_HOME such as "data" is passed over, while HOME need only be
// non-empty.
bool has_usual_source() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    return (xdg != nullptr && xdg[0] == '/') || (home != nullptr && home[0] != '\0');
}

// The user's home folder as the user database has it; empty when it has none.
std::filesystem::path home_from_user_database() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it has no figure, so the buffer then starts at 16384 bytes.
    std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
    struct passwd entry;
    struct passwd* found = nullptr;
    // getpwuid_r returns its error instead of setting errno. ERANGE means the buffer is too small:
    // from 16384 bytes, six doublings reach the 1048576 at which retrying stops.
    while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') return {};
    // pw_dir points into the local buffer, so the path must be copied out before returning.
    return path_from_utf8(found->pw_dir);
}

}  // namespace

std::filesystem::path user_data_dir() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && xdg[0] == '/') return path_from_utf8(xdg);
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') return path_from_utf8(home) / ".local" / "share";
    // Never a temporary folder, which the system empties: the player's data would be lost.
    const std::filesystem::path database_home = home_from_user_database();
    if (database_home.empty()) return {};
    return database_home / ".local" / "share";
}

std::string user_data_dir_fallback_reason() { return has_usual_source() ? std::string() : "HOME is not set"; }

std::filesystem::path local_data_dir() { return user_data_dir(); }

std::filesystem::path executable_dir(std::uint32_t& error_code) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
    error_code = ec ? static_cast<std::uint32_t>(ec.value()) : 0;
    return ec ? std::filesystem::path() : p.parent_path();
}

std::filesystem::path executable_path() {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : p;
}

std::filesystem::path executable_dir() { return executable_path().parent_path(); }

}  // namespace platform
