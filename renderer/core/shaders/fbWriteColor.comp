#version 460
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_samplerless_texture_functions : require
// Encodes a colour target into framebuffer pixels, with the RDP's dithering.
layout(local_size_x = 8, local_size_y = 8) in;
#include "fbCommon.glsl"
#include "rdp_formats.glsl"
layout(set = 0, binding = 1) writeonly uniform uimageBuffer gOutput;
layout(set = 1, binding = 0) uniform texture2D gInput;

void main() {
    uvec2 p = gl_GlobalInvocationID.xy;
    if (any(greaterThanEqual(p, resolution))) return;
    uvec2 pixel = offset + p;
    vec4 c = texelFetch(gInput, ivec2(pixel), 0);
    uint value = encodeFramebufferPixel(c, siz, fmt, ditherValue(ditherPattern, pixel, ditherRandomSeed));
    imageStore(gOutput, int(pixel.y * resolution.x + pixel.x), uvec4(framebufferWordToRaw(value, siz)));
}
