#pragma once

#include <cstddef>

namespace Zaph {

// Creates path for writing only when nothing exists there (no links are followed), readable and
// writable by the owner only, and writes the bytes. False when the file could not be created or
// fully written.
bool writeNewPrivateFile(const char *path, const void *data, size_t size);

} // namespace Zaph
