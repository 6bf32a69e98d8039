// One fuzzing step over what a texture pack brings: the bytes as a pack database (read, resolved
// against a few paths and written back), as a replacement file (DDS or PNG, made on a recording
// device) and as a low-mip cache file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Zaph {

void fuzzTexturePack(const uint8_t *data, size_t size);

} // namespace Zaph
