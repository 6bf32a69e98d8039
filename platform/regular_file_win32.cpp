/*
 * A read checks the attributes by name, opens the file, then checks the handle's type and
 * attributes before reading through it. Once the open has succeeded, the outcomes meet at the
 * single CloseHandle, so new branches should set the result instead of returning. A rename is one
 * system call, whose failure is passed on as the error.
 */
#include "platform/regular_file.h"

#include <windows.h>

namespace platform {

namespace {

// Call this straight after the failing function, since another system call in between may replace
// the thread's last error.
std::error_code last_error() { return std::error_code(static_cast<int>(::GetLastError()), std::system_category()); }

bool is_missing(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

}  // namespace

RegularFileRead read_regular_file(const std::filesystem::path& path, std::size_t limit, std::string& content,
                                  bool& more, std::error_code& error) {
    content.clear();
    more = false;
    error.clear();
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        // Read once and kept, because both the missing test and the error need the same code.
        const DWORD code = ::GetLastError();
        if (is_missing(code)) return RegularFileRead::missing;
        error = std::error_code(static_cast<int>(code), std::system_category());
        return RegularFileRead::failed;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return RegularFileRead::not_a_file;
    // Other readers and writers are not shut out; what was opened is checked to be a disk file.
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        if (is_missing(code)) return RegularFileRead::missing;
        error = std::error_code(static_cast<int>(code), std::system_category());
        return RegularFileRead::failed;
    }
    RegularFileRead result = RegularFileRead::read;
    BY_HANDLE_FILE_INFORMATION info{};
    // The handle type is tested first, so that file information is asked only of disk files.
    if (::GetFileType(file) != FILE_TYPE_DISK) {
        result = RegularFileRead::not_a_file;
    } else if (!::GetFileInformationByHandle(file, &info)) {
        error = last_error();
        result = RegularFileRead::failed;
    } else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        result = RegularFileRead::not_a_file;
    } else {
        // The size comes in two 32-bit halves: a high half of 1 and a low half of 5 make
        // 4294967301.
        const unsigned long long size = (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
        // The size is compared before it is narrowed, so one too large for size_t takes the limit
        // branch. A 10-byte file with a limit of 10 gets 11 bytes.
        content.resize(size < limit ? static_cast<std::size_t>(size) + 1 : limit + 1);
        std::size_t count = 0;
        while (count < content.size()) {
            const std::size_t left = content.size() - count;
            // ReadFile counts in 32 bits, so large reads go in pieces of at most 1 GiB; 2.5 GiB
            // takes at least three.
            const DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
            DWORD n = 0;
            if (!::ReadFile(file, content.data() + count, chunk, &n, nullptr)) {
                error = last_error();
                result = RegularFileRead::failed;
                break;
            }
            if (n == 0) break;
            count += n;
        }
        if (result == RegularFileRead::read) {
            more = count > limit;
            content.resize(more ? limit : count);
        } else {
            // A failed read gives back no partial content.
            content.clear();
        }
    }
    ::CloseHandle(file);
    return result;
}

bool rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to,
                              std::error_code& error) {
    error.clear();
    // Without MOVEFILE_REPLACE_EXISTING the move fails where a file of that name exists.
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
    error = last_error();
    return false;
}

}  // namespace platform
