// Decoding of the console's 16-bit depth and 16/32-bit colours into floats, and packing of a float
// colour into a 32-bit RGBA word.
#pragma once

#include <cstdint>

#include "renderer/math/vector.h"

namespace Zaph {

// An RDP 16-bit depth word (3-bit exponent, 11-bit mantissa, 2-bit delta ignored) as its 18-bit
// value over 262143.
float depth16ToFloat(uint16_t value);
// R in bits 24-31 down to A in bits 0-7; each channel clamped to [0, 1], a fraction of exactly
// one half rounds down and any larger one up.
uint32_t packRGBA32(const Float4 &colour);
Float4 rgba5551ToFloat4(uint16_t value);
Float4 rgba8ToFloat4(uint32_t value);

} // namespace Zaph
