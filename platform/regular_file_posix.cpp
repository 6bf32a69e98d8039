/*
 * A read checks the type by name, opens the file, then checks the type again on the descriptor it
 * will read from. A path that does not exist is reported as missing without an error code, while
 * other system failures carry one. A rename tries the kernel's exclusive rename first and falls
 * back to linking the new name and unlinking the old.
 */
#include "platform/regular_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

RegularFileRead read_regular_file(const std::filesystem::path& path, std::size_t limit, std::string& content,
                                  bool& more, std::error_code& error) {
    content.clear();
    more = false;
    error.clear();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return RegularFileRead::missing;
        error = std::error_code(errno, std::generic_category());
        return RegularFileRead::failed;
    }
    if (!S_ISREG(st.st_mode)) return RegularFileRead::not_a_file;
    // Non-blocking, so that a pipe or device swapped in since the look above cannot hold the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return RegularFileRead::missing;
        error = std::error_code(errno, std::generic_category());
        return RegularFileRead::failed;
    }
    RegularFileRead result = RegularFileRead::read;
    if (::fstat(fd, &st) != 0) {
        error = std::error_code(errno, std::generic_category());
        result = RegularFileRead::failed;
    } else if (!S_ISREG(st.st_mode)) {
        result = RegularFileRead::not_a_file;
    } else {
        // With a limit of 100, a 40-byte file gets a 41-byte buffer and a 500-byte file gets 101.
        // Adding one to the size cannot overflow, because that branch is taken only below the
        // limit.
        const auto size = static_cast<std::size_t>(st.st_size);
        // The file may grow while it is read: one byte past the limit tells whether there is more.
        content.resize(size < limit ? size + 1 : limit + 1);
        std::size_t count = 0;
        while (count < content.size()) {
            const ssize_t n = ::read(fd, content.data() + count, content.size() - count);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                error = std::error_code(errno, std::generic_category());
                result = RegularFileRead::failed;
                break;
            }
            // End of file, which comes before the buffer is full when the file has not grown.
            if (n == 0) break;
            count += static_cast<std::size_t>(n);
        }
        if (result == RegularFileRead::read) {
            // With a limit of 100, a count of 101 sets more and is cut to 100; a count of exactly
            // 100 leaves it false.
            more = count > limit;
            content.resize(more ? limit : count);
        } else {
            content.clear();
        }
    }
    ::close(fd);
    return result;
}

bool rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to,
                              std::error_code& error) {
    error.clear();
#if defined(RENAME_NOREPLACE)
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    // These three codes lead to the fallback; any other, such as EEXIST for a taken name, is
    // final.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        error = std::error_code(errno, std::generic_category());
        return false;
    }
#endif
    // File systems without the exclusive rename: a second name, made only where none exists, then
    // the first name goes.
    if (::link(from.c_str(), to.c_str()) != 0) {
        error = std::error_code(errno, std::generic_category());
        return false;
    }
    if (::unlink(from.c_str()) != 0) {
        // The error is stored before the new name is taken back, as that second unlink may
        // overwrite errno.
        error = std::error_code(errno, std::generic_category());
        ::unlink(to.c_str());
        return false;
    }
    return true;
}

}  // namespace platform
