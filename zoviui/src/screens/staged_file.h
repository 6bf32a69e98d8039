// Writing a staged file in the mods folder: create or truncate, write chunks, flush durably.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace zoviui {

class StagedFile {
public:
    StagedFile() = default;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    ~StagedFile();
    // Creates or truncates the file for writing; false when it cannot be opened.
    bool open(const std::filesystem::path& path);
    // Writes all bytes; false on a short or failed write.
    bool write(const std::uint8_t* data, std::size_t size);
    // Flushes to the disk and closes; false when either fails.
    bool close();

private:
    std::intptr_t file_ = -1;  // the platform's descriptor or handle; -1 while closed
};

}  // namespace zoviui
