// Files only their owner may read.
#pragma once

#include <cstddef>
#include <filesystem>

namespace platform {

// Creates the file for writing only when nothing exists at the path (no links are followed),
// readable and writable by its owner only, and writes the bytes. False when the file could not be
// created or fully written.
bool write_new_private_file(const std::filesystem::path& path, const void* data, std::size_t size);

}  // namespace platform
