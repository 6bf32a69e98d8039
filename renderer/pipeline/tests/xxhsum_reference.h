// The XXH3-64 of a byte image as the xxhsum tool computes it, an independent reference for the
// renderer's key hashes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace Zaph::test {

inline bool xxhsumH3(const void *data, size_t size, uint64_t &out) {
    char path[] = "/tmp/zaph-xxhsum-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        return false;
    }
    const bool written = write(fd, data, size) == static_cast<ssize_t>(size);
    close(fd);
    bool ok = false;
    if (written) {
        const std::string command = std::string("xxhsum -H3 ") + path;
        if (FILE *p = popen(command.c_str(), "r")) {
            char line[512] = {};
            if (std::fgets(line, sizeof(line), p) != nullptr) {
                const std::string text(line);
                const size_t eq = text.find("= ");
                if (eq != std::string::npos) {
                    out = std::strtoull(text.c_str() + eq + 2, nullptr, 16);
                    ok = true;
                }
            }
            ok = (pclose(p) == 0) && ok;
        }
    }
    unlink(path);
    return ok;
}

} // namespace Zaph::test
