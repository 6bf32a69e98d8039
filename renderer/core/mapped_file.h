// A read-only view of a whole file, read in place.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/file_map.h"

namespace Zaph {

// The line a failed open prints: the call of the step that failed with the system's error code
// (the path only for opening the file).
std::string mappedFileFailureLine(platform::MappedFile::Step step, uint32_t errorCode, const std::filesystem::path &path);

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
