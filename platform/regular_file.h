// Regular files read whole and moved aside without ever opening anything else in their place.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <system_error>

namespace platform {

enum class RegularFileRead {
    read,        // the content is in the string
    missing,     // nothing at the path
    not_a_file,  // a folder, a pipe, a device or a socket: never opened for reading, so nothing blocks
    failed,      // it could not be opened or read: see the error code
};

// Reads up to limit bytes of the regular file at the path (links followed); `more` tells whether
// the file holds bytes past the limit. The open cannot block and is checked on the opened file,
// so a pipe put in place after any earlier look is not read either.
RegularFileRead read_regular_file(const std::filesystem::path& path, std::size_t limit, std::string& content,
                                  bool& more, std::error_code& error);

// Gives the file (or link) at `from` the name `to` only when nothing exists there: an existing
// file is never replaced. False, with the error, when it could not.
bool rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to,
                              std::error_code& error);

}  // namespace platform
