#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

FileLock::~FileLock() { unlock(); }

FileLock::Result FileLock::lock(const std::filesystem::path& path, std::error_code& error) {
    unlock();
    error.clear();
    // Not blocking: a FIFO in the lock file's place is opened without waiting, then refused.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (errno == EISDIR) return not_a_file;
        error = std::error_code(errno, std::generic_category());
        return failed;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return not_a_file;
    }
    // A lock of the open file description: the process's end releases it, and no other opening
    // of the file (this process's included) takes it meanwhile.
    int result;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int cause = errno;
        ::close(fd);
        if (cause == EWOULDBLOCK) return held_elsewhere;
        error = std::error_code(cause, std::generic_category());
        return failed;
    }
    handle_ = fd;
    return taken;
}

void FileLock::unlock() {
    if (handle_ == kNone) return;
    ::close(static_cast<int>(handle_));
    handle_ = kNone;
}

}  // namespace platform
