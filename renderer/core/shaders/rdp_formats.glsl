// Framebuffer pixel formats of the console: 16-bit RGBA5551, 32-bit RGBA8888, 8-bit intensity and
// the 16-bit depth word (3-bit exponent, 11-bit mantissa, 2-bit delta), with the RDP's dither
// matrices. Framebuffer images in buffers keep the console's byte order.
#ifndef RDP_FORMATS_GLSL
#define RDP_FORMATS_GLSL

const uint FB_FMT_RGBA = 0u;
const uint FB_FMT_IA = 3u;
const uint FB_FMT_I = 4u;
const uint FB_FMT_DEPTH = 5u;

const uint DITHER_MAGIC_SQUARE = 0u;
const uint DITHER_BAYER = 1u;
const uint DITHER_NOISE = 2u;
const uint DITHER_NONE = 3u;

uint swap16(uint v) { return ((v & 0xFFu) << 8) | ((v >> 8) & 0xFFu); }
uint swap32(uint v) { return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24); }

uint expand5(uint v) { return (v << 3) | (v >> 2); }
uint expand4(uint v) { return v * 17u; }
uint expand3(uint v) { return (v << 5) | (v << 2) | (v >> 1); }

vec4 unorm8(uvec4 c) { return vec4(c) / 255.0; }
uvec4 toUnorm8(vec4 c) { return uvec4(clamp(c, 0.0, 1.0) * 255.0 + 0.5); }

vec4 decodeRGBA16(uint v) {
    return unorm8(uvec4(expand5(v >> 11), expand5((v >> 6) & 31u), expand5((v >> 1) & 31u), (v & 1u) * 255u));
}

vec4 decodeIA16(uint v) {
    float i = float(v >> 8) / 255.0;
    return vec4(i, i, i, float(v & 0xFFu) / 255.0);
}

vec4 decodeRGBA32(uint v) {
    return unorm8(uvec4(v >> 24, (v >> 16) & 0xFFu, (v >> 8) & 0xFFu, v & 0xFFu));
}

// 18-bit depth value of a depth word divided by 262143.
float decodeDepth16(uint v) {
    uint e = v >> 13;
    uint m = (v >> 2) & 0x7FFu;
    uint z = (m << (6u - min(e, 6u))) - (0x40000u >> e) + 0x40000u;
    return float(z) / 262143.0;
}

uint encodeDepth16(float depth) {
    uint z = uint(clamp(depth, 0.0, 1.0) * 262143.0 + 0.5);
    uint e;
    if (z < 0x20000u) e = 0u;
    else if (z < 0x30000u) e = 1u;
    else if (z < 0x38000u) e = 2u;
    else if (z < 0x3C000u) e = 3u;
    else if (z < 0x3E000u) e = 4u;
    else if (z < 0x3F000u) e = 5u;
    else if (z < 0x3F800u) e = 6u;
    else e = 7u;
    uint base = 0x40000u - (0x40000u >> e);
    uint m = min((z - base) >> (6u - min(e, 6u)), 0x7FFu);
    return (e << 13) | (m << 2);
}

uint ditherValue(uint pattern, uvec2 pixel, uint seed) {
    const uint magic[16] = uint[16](0u, 6u, 1u, 7u, 4u, 2u, 5u, 3u, 3u, 5u, 2u, 4u, 7u, 1u, 6u, 0u);
    const uint bayer[16] = uint[16](0u, 4u, 1u, 5u, 4u, 0u, 5u, 1u, 3u, 7u, 2u, 6u, 7u, 3u, 6u, 2u);
    uint index = (pixel.y & 3u) * 4u + (pixel.x & 3u);
    if (pattern == DITHER_MAGIC_SQUARE) return magic[index];
    if (pattern == DITHER_BAYER) return bayer[index];
    if (pattern == DITHER_NOISE) {
        uint h = pixel.x * 0x8DA6B343u ^ pixel.y * 0xD8163841u ^ seed * 0xCB1AB31Fu;
        h ^= h >> 15;
        h *= 0x2C1B3C6Du;
        h ^= h >> 12;
        return h & 7u;
    }
    return 0u;
}

uint encodeRGBA16(vec4 c, uint dither) {
    uvec4 u = toUnorm8(c);
    uvec3 d = min(u.rgb + uvec3(dither), uvec3(255u)) >> 3;
    return (d.r << 11) | (d.g << 6) | (d.b << 1) | (u.a >= 128u ? 1u : 0u);
}

uint encodeRGBA32(vec4 c) {
    uvec4 u = toUnorm8(c);
    return (u.r << 24) | (u.g << 16) | (u.b << 8) | u.a;
}

uint encodeIA16(vec4 c) {
    uvec4 u = toUnorm8(c);
    return (u.r << 8) | u.a;
}

// Decodes one framebuffer pixel (the value in the console's bit order) of a colour format.
vec4 decodeFramebufferPixel(uint value, uint siz, uint fmt) {
    if (siz == 3u) return decodeRGBA32(value);
    if (siz == 2u) return fmt == FB_FMT_IA ? decodeIA16(value) : decodeRGBA16(value);
    float i = float(value & 0xFFu) / 255.0;
    return vec4(i, i, i, 1.0);
}

uint encodeFramebufferPixel(vec4 c, uint siz, uint fmt, uint dither) {
    if (siz == 3u) return encodeRGBA32(c);
    if (siz == 2u) return fmt == FB_FMT_IA ? encodeIA16(c) : encodeRGBA16(c, dither);
    return toUnorm8(c).r;
}

// Reads pixel `index` of a framebuffer image through a typed view of its pixel size.
uint readFramebufferWord(uint raw, uint siz) {
    if (siz == 3u) return swap32(raw);
    if (siz == 2u) return swap16(raw);
    return raw & 0xFFu;
}

uint framebufferWordToRaw(uint value, uint siz) {
    if (siz == 3u) return swap32(value);
    if (siz == 2u) return swap16(value);
    return value & 0xFFu;
}

#endif
