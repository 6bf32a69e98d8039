#include "platform/file_sync.h"

#include <fcntl.h>
#include <unistd.h>

namespace platform {

static bool sync_path(const std::filesystem::path& path, int flags) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

bool sync_file(const std::filesystem::path& path) { return sync_path(path, O_RDONLY); }

bool sync_directory(const std::filesystem::path& path) {
    return sync_path(path.empty() ? std::filesystem::path(".") : path, O_RDONLY | O_DIRECTORY);
}

}  // namespace platform
