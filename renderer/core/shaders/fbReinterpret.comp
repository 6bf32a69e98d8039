#version 460
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_samplerless_texture_functions : require
#extension GL_EXT_scalar_block_layout : require
// Reinterprets a colour image of one pixel size and format as another: each source texel is
// encoded back into its framebuffer bits, the bits are regrouped into texels of the destination
// size and decoded in the destination format, through the palette of `gInputTLUT` when asked.
layout(local_size_x = 8, local_size_y = 8) in;
#include "rdp_formats.glsl"
layout(push_constant, scalar) uniform FbReinterpretCB {
    uvec2 resolution;
    float sampleScale;
    uint srcSiz;
    uint srcFmt;
    uint dstSiz;
    uint dstFmt;
    uint tlutFormat;
    uint ditherPattern;
    uint ditherRandomSeed;
    uvec2 ditherOffset;
    uint usesHDR;
    uvec2 ulScale;
    ivec2 texelShift;
    ivec2 texelMask;
};
layout(set = 0, binding = 1) uniform texture2D gInputColor;
layout(set = 0, binding = 2) uniform utexture1D gInputTLUT;
layout(set = 0, binding = 3) writeonly uniform image2D gOutput;

uint tmemByte(uint a) { return texelFetch(gInputTLUT, int(a & 0xFFFu), 0).r; }
#include "tmem.glsl"

uint sourceBits(ivec2 texel) {
    vec4 c = texelFetch(gInputColor, texel, 0);
    return encodeFramebufferPixel(c, srcSiz, srcFmt, 0u);
}

void main() {
    uvec2 p = gl_GlobalInvocationID.xy;
    if (any(greaterThanEqual(p, resolution))) return;
    int x = (int(p.x) & texelMask.x) | texelShift.x;
    int y = (int(p.y) & texelMask.y) | texelShift.y;
    uint srcBitCount = 4u << srcSiz;
    uint dstBitCount = 4u << dstSiz;
    uint bits = 0u;
    if (dstBitCount <= srcBitCount) {
        // Several destination texels per source texel; the first one holds the highest bits.
        uint ratio = srcBitCount / dstBitCount;
        int sx = x / int(ratio);
        uint part = uint(x) % ratio;
        uint word = sourceBits(ivec2(sx, y));
        uint shift = (ratio - 1u - part) * dstBitCount;
        bits = (word >> shift) & ((dstBitCount == 32u) ? 0xFFFFFFFFu : ((1u << dstBitCount) - 1u));
    } else {
        uint ratio = dstBitCount / srcBitCount;
        for (uint k = 0u; k < ratio; k++) {
            bits = (bits << srcBitCount) | sourceBits(ivec2(x * int(ratio) + int(k), y));
        }
    }
    vec4 color;
    if (tlutFormat != 0u && dstSiz <= 1u) {
        uint type = ((tlutFormat - 1u) & 1u) == 1u ? 3u : 2u;
        color = tmemUnorm(tmemPaletteEntry(bits & 0xFFu, type));
    } else if (dstSiz == 0u) {
        uint n = bits & 15u;
        if (dstFmt == TEX_FMT_IA) {
            uint i3 = n >> 1;
            float i = float((i3 << 5) | (i3 << 2) | (i3 >> 1)) / 255.0;
            color = vec4(i, i, i, float(n & 1u));
        } else {
            color = vec4(float(n * 17u) / 255.0);
        }
    } else if (dstSiz == 1u) {
        uint v = bits & 0xFFu;
        if (dstFmt == TEX_FMT_IA) {
            color = vec4(vec3(float((v >> 4) * 17u)), float((v & 15u) * 17u)) / 255.0;
        } else {
            color = vec4(float(v) / 255.0);
        }
    } else {
        color = decodeFramebufferPixel(bits, dstSiz, dstFmt == TEX_FMT_IA ? FB_FMT_IA : FB_FMT_RGBA);
    }
    imageStore(gOutput, ivec2(p), color);
}
