#include "platform/file_sync.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>

namespace platform {

bool sync_file(const std::filesystem::path& path) {
    // Flushing needs write access to the file.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool ok = FlushFileBuffers(file) != 0;
    CloseHandle(file);
    return ok;
}

bool sync_directory(const std::filesystem::path& path) {
    // The file system journals a folder's entries itself and offers no flush of them to a normal
    // process: this only says whether the folder is there.
    const DWORD attributes = GetFileAttributesW((path.empty() ? std::filesystem::path(L".") : path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

namespace {

int errno_of(DWORD error) {
    switch (error) {
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return EEXIST;
        case ERROR_PATH_NOT_FOUND:
        case ERROR_FILE_NOT_FOUND: return ENOENT;
        case ERROR_ACCESS_DENIED: return EACCES;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ENOSPC;
        default: return EIO;
    }
}

}  // namespace

bool write_new_file_durably(const std::filesystem::path& path, const void* data, std::size_t size) {
    // CREATE_NEW fails on anything at the path, a link included (it is never followed).
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        errno = errno_of(GetLastError());
        return false;
    }
    const char* p = static_cast<const char*>(data);
    std::size_t left = size;
    int error = 0;
    while (left > 0) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file, p, chunk, &written, nullptr)) {
            error = errno_of(GetLastError());
            break;
        }
        if (written == 0) {
            error = ENOSPC;
            break;
        }
        p += written;
        left -= written;
    }
    if (error == 0 && !FlushFileBuffers(file)) error = errno_of(GetLastError());
    if (!CloseHandle(file) && error == 0) error = errno_of(GetLastError());
    errno = error;
    return error == 0;
}

}  // namespace platform
