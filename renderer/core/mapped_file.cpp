#include "renderer/core/mapped_file.h"

#include <cerrno>
#include <cstdio>

#include "platform/paths.h"

namespace Zaph {

bool MappedFile::open(const std::filesystem::path &path) {
    errno = 0;
    if (!file.open(path)) {
        fprintf(stderr, "CreateFileW for %s failed with error %lu.\n", platform::path_to_utf8(path).c_str(), (unsigned long)(errno));
        return false;
    }

    return true;
}

void MappedFile::close() {
    file.close();
}

} // namespace Zaph
