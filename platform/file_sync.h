// Making written files durable.
#pragma once
#include <cstddef>
#include <filesystem>

namespace platform {

// Flushes a closed file's content to the storage device. False when it cannot be opened or flushed.
bool sync_file(const std::filesystem::path& path);
// Flushes a folder's entries (so a rename inside it survives a power loss). Best effort.
bool sync_directory(const std::filesystem::path& path);
// Creates the file only when nothing exists at the path (no link is followed), with the usual
// permissions, writes the bytes and flushes them to the storage device. False, with errno set,
// when the file could not be created or fully written and flushed; the caller removes what is left.
bool write_new_file_durably(const std::filesystem::path& path, const void* data, std::size_t size);

}  // namespace platform
