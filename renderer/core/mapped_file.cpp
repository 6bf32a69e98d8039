/*
 * Wraps the platform's file mapping so that a failed open also reports itself on standard error,
 * with the text chosen by the step that failed.
 */
#include "renderer/core/mapped_file.h"

#include <cstdio>

#include "platform/paths.h"

namespace Zaph {

std::string mappedFileFailureLine(platform::MappedFile::Step step, uint32_t errorCode, const std::filesystem::path &path) {
    char line[128];
    const unsigned long code = errorCode;
    switch (step) {
    case platform::MappedFile::Step::Open:
        // Built as a string because a path has no fixed length that the 128-byte buffer could be
        // sized for.
        return "CreateFileW for " + platform::path_to_utf8(path) + " failed with error " + std::to_string(code) + ".\n";
    case platform::MappedFile::Step::Size:
        std::snprintf(line, sizeof(line), "GetFileSizeEx failed with error %lu.\n", code);
        return line;
    case platform::MappedFile::Step::Mapping:
        std::snprintf(line, sizeof(line), "CreateFileMappingW failed with error %lu.\n", code);
        return line;
    case platform::MappedFile::Step::View:
        std::snprintf(line, sizeof(line), "MapViewOfFile failed with error %lu.\n", code);
        return line;
    default:
        // An unlisted step gives an empty line, so open prints nothing but still returns false.
        return {};
    }
}

bool MappedFile::open(const std::filesystem::path &path) {
    if (!file.open(path)) {
        std::fputs(mappedFileFailureLine(file.failed_step(), file.error_code(), path).c_str(), stderr);
        return false;
    }

    return true;
}

void MappedFile::close() {
    file.close();
}

} // namespace Zaph
