/*
 * Makes written data durable with fsync, on a descriptor opened for that purpose or on the one
 * just written through. The two sync functions share one helper and differ only in path handling
 * and open flags, while the writer loops over short writes, keeps the first error and hands it
 * back through errno.
 */
#include "platform/file_sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

static bool sync_path(const std::filesystem::path& path, int flags) {
    // Non-blocking: whatever is found at the path, the open cannot wait for a writer.
    int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

bool sync_file(const std::filesystem::path& path) { return sync_path(path, O_RDONLY); }

bool sync_directory(const std::filesystem::path& path) {
    return sync_path(path.empty() ? std::filesystem::path(".") : path, O_RDONLY | O_DIRECTORY);
}

bool write_new_file_durably(const std::filesystem::path& path, const void* data, std::size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    const char* p = static_cast<const char*>(data);
    std::size_t left = size;
    int error = 0;
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns zero sets no errno, so it is reported as a full disk.
            error = n < 0 ? errno : ENOSPC;
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    // The descriptor is closed on failure too, but an earlier error is the one kept.
    if (::close(fd) != 0 && error == 0) error = errno;
    errno = error;
    return error == 0;
}

}  // namespace platform
