// Texel decoding from the console's texture memory: 4096 bytes in the console's byte order, odd
// rows with their 32-bit halves swapped, 32-bit RGBA split into red-green (low half) and
// blue-alpha (high half; other 32-bit formats are not split), palettes at 0x800 with each 16-bit entry repeated over 8 bytes.
// The includer defines `uint tmemByte(uint address)`.
#ifndef TMEM_GLSL
#define TMEM_GLSL

const uint TEX_FMT_RGBA = 0u;
const uint TEX_FMT_YUV = 1u;
const uint TEX_FMT_CI = 2u;
const uint TEX_FMT_IA = 3u;
const uint TEX_FMT_I = 4u;

uint tmemExpand5(uint v) { return (v << 3) | (v >> 2); }

vec4 tmemUnorm(uvec4 c) { return vec4(c) / 255.0; }

uvec4 tmemRGBA16(uint v) {
    return uvec4(tmemExpand5(v >> 11), tmemExpand5((v >> 6) & 31u), tmemExpand5((v >> 1) & 31u), (v & 1u) * 255u);
}

uvec4 tmemIA16(uint v) {
    uint i = v >> 8;
    return uvec4(i, i, i, v & 0xFFu);
}

// The palette entry `index` (0-255) decoded by the TLUT type: 3 IA16, any other RGBA16.
uvec4 tmemPaletteEntry(uint index, uint tlut) {
    uint address = 0x800u + index * 8u;
    uint v = (tmemByte(address) << 8) | tmemByte(address + 1u);
    return tlut == 3u ? tmemIA16(v) : tmemRGBA16(v);
}

// The 8-bit RGBA value of texel (x, y) of a tile at byte `address` with `stride` bytes per row.
// `tlut` is 0 without a palette, 2 for RGBA16 palettes, 3 for IA16 palettes.
uvec4 tmemTexel(uint fmt, uint siz, uint address, uint stride, uint tlut, uint palette, uint x, uint y) {
    uint row = address + y * stride;
    uint swap = (y & 1u) * 4u;
    if (siz == 3u && fmt != TEX_FMT_RGBA) {
        uint a = row + x * 4u;
        return uvec4(tmemByte((a ^ swap) & 0xFFFu), tmemByte(((a + 1u) ^ swap) & 0xFFFu),
                     tmemByte(((a + 2u) ^ swap) & 0xFFFu), tmemByte(((a + 3u) ^ swap) & 0xFFFu));
    }
    if (siz == 3u) {
        uint a = row + x * 2u;
        uint r = tmemByte((a ^ swap) & 0x7FFu);
        uint g = tmemByte(((a + 1u) ^ swap) & 0x7FFu);
        uint b = tmemByte(0x800u + ((a ^ swap) & 0x7FFu));
        uint al = tmemByte(0x800u + (((a + 1u) ^ swap) & 0x7FFu));
        return uvec4(r, g, b, al);
    }
    if (siz == 2u) {
        uint a = row + x * 2u;
        uint v = (tmemByte((a ^ swap) & 0xFFFu) << 8) | tmemByte(((a + 1u) ^ swap) & 0xFFFu);
        if (tlut != 0u) return tmemPaletteEntry(v >> 8, tlut);
        if (fmt == TEX_FMT_IA) return tmemIA16(v);
        if (fmt == TEX_FMT_I) return tmemIA16(v);
        return tmemRGBA16(v);
    }
    if (siz == 1u) {
        uint v = tmemByte(((row + x) ^ swap) & 0xFFFu);
        if (tlut != 0u) return tmemPaletteEntry(v, tlut);
        if (fmt == TEX_FMT_IA) {
            uint i = (v >> 4) * 17u;
            return uvec4(i, i, i, (v & 15u) * 17u);
        }
        return uvec4(v);
    }
    uint b = tmemByte(((row + (x >> 1)) ^ swap) & 0xFFFu);
    uint n = (x & 1u) == 0u ? (b >> 4) : (b & 15u);
    if (tlut != 0u) return tmemPaletteEntry(((palette & 15u) << 4) | n, tlut);
    if (fmt == TEX_FMT_IA) {
        uint i3 = n >> 1;
        uint i = (i3 << 5) | (i3 << 2) | (i3 >> 1);
        return uvec4(i, i, i, (n & 1u) * 255u);
    }
    return uvec4(n * 17u);
}

#endif
