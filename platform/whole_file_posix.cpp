#include "platform/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

WholeFileRead failure(int error) {
    WholeFileRead r;
    r.error = std::error_code(error, std::generic_category());
    return r;
}

}  // namespace

WholeFileRead read_whole_file(const std::filesystem::path& path, std::uint64_t max_size,
                              std::vector<std::uint8_t>& data) {
    data.clear();
    struct stat st;
    // Looked at before opening, so that opening never waits for a FIFO's writer or wakes a device;
    // the opened file is looked at again (the name may have been replaced meanwhile).
    if (::stat(path.c_str(), &st) != 0) return failure(errno);
    WholeFileRead r;
    if (!S_ISREG(st.st_mode)) {
        r.status = WholeFileRead::not_regular;
        return r;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return failure(errno);
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        return failure(error);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        r.status = WholeFileRead::not_regular;
        return r;
    }
    r.size = static_cast<std::uint64_t>(st.st_size);
    if (r.size > max_size) {
        ::close(fd);
        r.status = WholeFileRead::too_large;
        return r;
    }
    data.resize(static_cast<std::size_t>(r.size));
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::read(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            data.clear();
            return failure(error);
        }
        if (n == 0) break;  // the file became shorter
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    data.resize(done);
    r.size = done;
    r.status = WholeFileRead::read;
    return r;
}

}  // namespace platform
