// Whole regular files read into memory: nothing else (a FIFO, a device, a folder) is opened for
// reading, and the file's size is checked against the caller's limit before memory is taken.
#pragma once

#include <cstdint>
#include <filesystem>
#include <system_error>
#include <vector>

namespace platform {

struct WholeFileRead {
    enum Status { read, not_regular, too_large, failed };
    Status status = failed;
    // The size the file system gave (read and too_large).
    std::uint64_t size = 0;
    // The system's reason for failed (a missing file is no_such_file_or_directory).
    std::error_code error;
};

// Reads the whole regular file at the path (links followed) into `data`, which is emptied first.
// A file larger than max_size is not read.
WholeFileRead read_whole_file(const std::filesystem::path& path, std::uint64_t max_size,
                              std::vector<std::uint8_t>& data);

}  // namespace platform
