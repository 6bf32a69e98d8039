#include "platform/whole_file.h"

#include <windows.h>

#include <algorithm>

namespace platform {

namespace {

WholeFileRead failure(DWORD error) {
    WholeFileRead r;
    // A missing file (or folder on the way) is one condition on every platform.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
        r.error = std::make_error_code(std::errc::no_such_file_or_directory);
    } else {
        r.error = std::error_code(static_cast<int>(error), std::system_category());
    }
    return r;
}

}  // namespace

WholeFileRead read_whole_file(const std::filesystem::path& path, std::uint64_t max_size,
                              std::vector<std::uint8_t>& data) {
    data.clear();
    WholeFileRead r;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return failure(GetLastError());
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        r.status = WholeFileRead::not_regular;
        return r;
    }
    // Others may read, write or rename the file meanwhile. A folder cannot be opened this way (that
    // needs backup semantics); pipes and devices open but are no disk files.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return failure(GetLastError());
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        r.status = WholeFileRead::not_regular;
        return r;
    }
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size) || size.QuadPart < 0) {
        const DWORD error = GetLastError();
        CloseHandle(file);
        return failure(error);
    }
    r.size = static_cast<std::uint64_t>(size.QuadPart);
    if (r.size > max_size || r.size > SIZE_MAX) {
        CloseHandle(file);
        r.status = WholeFileRead::too_large;
        return r;
    }
    data.resize(static_cast<std::size_t>(r.size));
    std::size_t done = 0;
    while (done < data.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 30));
        DWORD got = 0;
        if (!ReadFile(file, data.data() + done, chunk, &got, nullptr)) {
            const DWORD error = GetLastError();
            CloseHandle(file);
            data.clear();
            return failure(error);
        }
        if (got == 0) break;  // the file became shorter
        done += got;
    }
    CloseHandle(file);
    data.resize(done);
    r.size = done;
    r.status = WholeFileRead::read;
    return r;
}

}  // namespace platform
