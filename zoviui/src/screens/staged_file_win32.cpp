// Staged files on Windows: a file handle, written in chunks and flushed with FlushFileBuffers.
#include "zoviui/src/screens/staged_file.h"

#include <windows.h>

#include <algorithm>

namespace zoviui {

namespace {

// Keeps the Win32 handle as an integer in file_, where -1 means closed, and casts it back for each
// call. The destructor closes a handle that close has not released, but does not flush it.
HANDLE handle_of(std::intptr_t file) { return reinterpret_cast<HANDLE>(file); }

}  // namespace

StagedFile::~StagedFile() {
    if (file_ != -1) CloseHandle(handle_of(file_));
}

bool StagedFile::open(const std::filesystem::path& path) {
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    file_ = handle == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<std::intptr_t>(handle);
    return file_ != -1;
}

bool StagedFile::write(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        // WriteFile takes a 32-bit length, so large data goes out in pieces of at most 1 GiB: 2.5
        // GiB takes writes of 1, 1 and 0.5. Without the cap, a size of exactly 4 GiB would be cast
        // to 0.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(handle_of(file_), data, chunk, &written, nullptr) || written == 0) return false;
        data += written;
        size -= written;
    }
    return true;
}

bool StagedFile::close() {
    HANDLE handle = handle_of(file_);
    bool ok = FlushFileBuffers(handle) != 0;
    ok = (CloseHandle(handle) != 0) && ok;
    file_ = -1;
    return ok;
}

}  // namespace zoviui
