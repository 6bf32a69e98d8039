#version 460
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_samplerless_texture_functions : require
#extension GL_EXT_scalar_block_layout : require
// Decodes texture memory of one format and pixel size into an 8-bit RGBA image.
layout(local_size_x = 8, local_size_y = 8) in;
layout(push_constant, scalar) uniform TextureDecodeCB {
    uvec2 Resolution;
    uint fmt;
    uint siz;
    uint address;
    uint stride;
    uint tlut;
    uint palette;
};
layout(set = 0, binding = 1) uniform utexture1D TMEM;
layout(set = 0, binding = 2) writeonly uniform image2D RGBA32;

uint tmemByte(uint a) { return texelFetch(TMEM, int(a & 0xFFFu), 0).r; }
#include "tmem.glsl"

void main() {
    uvec2 p = gl_GlobalInvocationID.xy;
    if (any(greaterThanEqual(p, Resolution))) return;
    imageStore(RGBA32, ivec2(p), tmemUnorm(tmemTexel(fmt, siz, address, stride, tlut, palette, p.x, p.y)));
}
