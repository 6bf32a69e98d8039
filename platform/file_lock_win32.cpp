#include "platform/file_lock.h"

#include <windows.h>

namespace platform {

FileLock::~FileLock() { unlock(); }

FileLock::Result FileLock::lock(const std::filesystem::path& path, std::error_code& error) {
    unlock();
    error.clear();
    // Opened without sharing: while this handle is open no other process can open the file at all.
    // The handle is not inheritable, and the system closes it when the process ends.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD cause = GetLastError();
        if (cause == ERROR_SHARING_VIOLATION || cause == ERROR_LOCK_VIOLATION) return held_elsewhere;
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return not_a_file;
        error = std::error_code(static_cast<int>(cause), std::system_category());
        return failed;
    }
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        return not_a_file;
    }
    handle_ = reinterpret_cast<std::intptr_t>(file);
    return taken;
}

void FileLock::unlock() {
    if (handle_ == kNone) return;
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = kNone;
}

}  // namespace platform
