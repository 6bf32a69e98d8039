#include "platform/file_sync.h"

#include <windows.h>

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

}  // namespace platform
