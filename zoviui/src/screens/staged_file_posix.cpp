// Staged files on POSIX: a descriptor, written in chunks and flushed with fsync.
#include "zoviui/src/screens/staged_file.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace zoviui {

// Holds one descriptor from open to close, with -1 in file_ meaning closed. The destructor only
// releases a descriptor that close has not taken, without fsync, so a caller needs close's result
// to know the data was flushed.
StagedFile::~StagedFile() {
    if (file_ >= 0) ::close(static_cast<int>(file_));
}

bool StagedFile::open(const std::filesystem::path& path) {
    file_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    return file_ >= 0;
}

bool StagedFile::write(const std::uint8_t* data, std::size_t size) {
    const int fd = static_cast<int>(file_);
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        // A signal arrived before any byte was written, so the same range is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool StagedFile::close() {
    const int fd = static_cast<int>(file_);
    bool ok = ::fsync(fd) == 0;
    // Closes even when fsync failed, which keeps the descriptor from leaking; ok carries the
    // earlier failure along.
    ok = (::close(fd) == 0) && ok;
    file_ = -1;
    return ok;
}

}  // namespace zoviui
