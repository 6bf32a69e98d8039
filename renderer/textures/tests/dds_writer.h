// DDS files made by hand for the tests: the header, the DX10 extension and patterned payload.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace Zaph::test {

inline void put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = uint8_t(v >> (8 * i));
}

constexpr uint32_t fourCC(const char *s) {
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}

struct PixelFormat {
    uint32_t flags, fourCC, bits, r, g, b, a;
};

// A DDS file: the header, the DX10 extension when dxgi is given, and `data` bytes of payload
// (byte i of the file is i * 13).
inline std::vector<uint8_t> ddsFile(uint32_t width, uint32_t height, uint32_t mips, PixelFormat pf, size_t data,
                                    uint32_t dxgi = 0, uint32_t dimension = 3) {
    const size_t header = dxgi != 0 ? 148 : 128;
    std::vector<uint8_t> b(header + data);
    std::memcpy(b.data(), "DDS ", 4);
    put32(b, 4, 124);
    put32(b, 12, height);
    put32(b, 16, width);
    put32(b, 28, mips);
    put32(b, 76, 32);
    if (dxgi != 0) {
        pf = {0x4, fourCC("DX10"), 0, 0, 0, 0, 0};
        put32(b, 128, dxgi);
        put32(b, 132, dimension);
        put32(b, 140, 1);
    }
    put32(b, 80, pf.flags);
    put32(b, 84, pf.fourCC);
    put32(b, 88, pf.bits);
    put32(b, 92, pf.r);
    put32(b, 96, pf.g);
    put32(b, 100, pf.b);
    put32(b, 104, pf.a);
    for (size_t i = header; i < b.size(); i++) b[i] = uint8_t(i * 13);
    return b;
}

} // namespace Zaph::test
