// Making written files durable.
#pragma once
#include <filesystem>

namespace platform {

// Flushes a closed file's content to the storage device. False when it cannot be opened or flushed.
bool sync_file(const std::filesystem::path& path);
// Flushes a folder's entries (so a rename inside it survives a power loss). Best effort.
bool sync_directory(const std::filesystem::path& path);

}  // namespace platform
