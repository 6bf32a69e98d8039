// A read-only view of a whole file, read in place.
#pragma once
#include <cstdint>
#include <filesystem>

#include "platform/file_map.h"

namespace Zaph {

class MappedFile {
public:
    // Maps the whole file read-only. A failure prints one line to standard error and leaves
    // nothing open.
    bool open(const std::filesystem::path &path);
    void close();
    bool isOpen() const { return file.is_open(); }
    const uint8_t *data() const { return file.data(); }
    uint64_t size() const { return file.size(); }

private:
    platform::MappedFile file;
};

} // namespace Zaph
