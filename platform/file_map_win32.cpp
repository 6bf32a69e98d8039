#include "platform/file_map.h"

#include <windows.h>

#include <utility>

namespace platform {

MappedFile::~MappedFile() { close(); }

MappedFile::MappedFile(MappedFile&& other) noexcept { *this = std::move(other); }

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    if (this != &other) {
        close();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        open_ = std::exchange(other.open_, false);
    }
    return *this;
}

bool MappedFile::open(const std::filesystem::path& path) {
    close();
    failed_step_ = Step::None;
    error_code_ = 0;
    // Others may read, write or rename the file meanwhile, as on the other platforms. A folder
    // cannot be opened this way (that needs backup semantics), so it is refused here.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return fail(Step::Open, GetLastError());
    // A device or pipe has no size to map.
    LARGE_INTEGER size;
    const bool disk = GetFileType(file) == FILE_TYPE_DISK;
    if (!disk || !GetFileSizeEx(file, &size) || size.QuadPart < 0 ||
        static_cast<unsigned long long>(size.QuadPart) > SIZE_MAX) {
        const DWORD error = disk ? GetLastError() : ERROR_INVALID_FUNCTION;
        CloseHandle(file);
        return fail(Step::Size, error != 0 ? error : ERROR_FILE_TOO_LARGE);
    }
    size_ = static_cast<std::size_t>(size.QuadPart);
    if (size_ > 0) {
        // The view keeps the mapping, and the mapping the file, alive after the handles close.
        HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
        if (mapping == nullptr) {
            const DWORD error = GetLastError();
            CloseHandle(file);
            size_ = 0;
            return fail(Step::Mapping, error);
        }
        void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, size_);
        const DWORD error = view == nullptr ? GetLastError() : 0;
        CloseHandle(mapping);
        if (view == nullptr) {
            CloseHandle(file);
            size_ = 0;
            return fail(Step::View, error);
        }
        data_ = static_cast<const std::uint8_t*>(view);
    }
    CloseHandle(file);
    open_ = true;
    return true;
}

void MappedFile::close() {
    if (data_ != nullptr) UnmapViewOfFile(data_);
    data_ = nullptr;
    size_ = 0;
    open_ = false;
}

}  // namespace platform
