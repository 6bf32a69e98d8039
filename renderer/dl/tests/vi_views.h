// VI snapshots for tests: a 16-bit NTSC view `width` pixels wide and 240 lines high whose
// framebuffer (the origin less one line) lies at a given address.
#pragma once

#include <cstdint>

#include "renderer/guest/vi.h"

namespace ZaphTest {

inline Zaph::VI view16(uint32_t framebuffer, uint32_t width = 320) {
    Zaph::VI vi;
    vi.status = 2;
    vi.width = width;
    vi.origin = framebuffer + width * 2;
    vi.hStart = 0x006C02EC;
    vi.vStart = 0x002501FF;
    vi.xScale = width * 1024 / 640;
    vi.yScale = 0x400;
    return vi;
}

} // namespace ZaphTest
