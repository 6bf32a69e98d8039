// Well-known folders and UTF-8 paths.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// Paths are UTF-8 throughout the system; these convert at the boundary.
std::filesystem::path path_from_utf8(std::string_view utf8);
std::string path_to_utf8(const std::filesystem::path& path);
// A command-line argument as the C runtime hands it to main, in the process's narrow (file-system)
// code page: UTF-8 here, the system's code page on Windows. Text the code page cannot hold throws
// std::system_error.
std::filesystem::path path_from_argument(const char* argument);

// The per-user data folder (roaming application data on Windows; XDG data home here, else the
// user's home from HOME or, without it, from the user database). Empty when there is none; never a
// temporary folder.
std::filesystem::path user_data_dir();
// Why the data folders are not found the usual way (e.g. "HOME is not set"); empty when they are.
std::string user_data_dir_fallback_reason();
// The per-user local (machine-bound) data folder (local application data on Windows; the
// XDG data home here as well).
std::filesystem::path local_data_dir();
// The running executable and its folder.
std::filesystem::path executable_path();
std::filesystem::path executable_dir();
// The same, with the system's error code of the call that failed when the result is empty
// (0 otherwise).
std::filesystem::path executable_dir(std::uint32_t& error_code);

}  // namespace platform
