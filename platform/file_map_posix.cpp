#include "platform/file_map.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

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
    // Not blocking: a pipe in place of the file is refused below instead of waited on.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fail(Step::Open, static_cast<std::uint32_t>(errno));
    struct stat st;
    const bool stated = fstat(fd, &st) == 0;
    if (stated && S_ISDIR(st.st_mode)) {
        // As on Windows, where a folder cannot be opened as a file.
        ::close(fd);
        return fail(Step::Open, EISDIR);
    }
    if (!stated || !S_ISREG(st.st_mode)) {
        // A file that is not a regular one has no size to map.
        const int error = stated ? EINVAL : errno;
        ::close(fd);
        return fail(Step::Size, static_cast<std::uint32_t>(error));
    }
    size_ = static_cast<std::size_t>(st.st_size);
    if (size_ > 0) {
        void* p = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
        if (p == MAP_FAILED) {
            const int error = errno;
            ::close(fd);
            size_ = 0;
            return fail(Step::View, static_cast<std::uint32_t>(error));
        }
        data_ = static_cast<const std::uint8_t*>(p);
    }
    ::close(fd);
    open_ = true;
    return true;
}

void MappedFile::close() {
    if (data_ != nullptr) munmap(const_cast<std::uint8_t*>(data_), size_);
    data_ = nullptr;
    size_ = 0;
    open_ = false;
}

}  // namespace platform
