// The key of a tile copy: a rectangle of a framebuffer read by a texture load.
#pragma once

#include <cstdint>

namespace Zaph {

struct FramebufferTile {
    uint32_t address = 0;
    uint8_t siz = 0;
    uint8_t format = 0;
    uint8_t zero[2] = {0, 0};
    uint32_t left = 0;
    uint32_t top = 0;
    uint32_t right = 0;
    uint32_t bottom = 0;
    uint32_t width = 0;      // row width used by the load
    uint32_t ditherMode = 0; // dominant RGB-dither mode of the framebuffer

    bool valid() const { return top < bottom && left < right; }
    // XXH3-64 of the 32 bytes, the two zero bytes included.
    uint64_t hash() const;
    bool operator==(const FramebufferTile &o) const = default;
};

static_assert(sizeof(FramebufferTile) == 32);

} // namespace Zaph
