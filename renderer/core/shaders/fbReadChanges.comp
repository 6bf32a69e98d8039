#version 460
#extension GL_GOOGLE_include_directive : require
// Decodes framebuffer pixels of `gNewInput` into colour or depth, marks each decoded pixel as
// changed and counts them. With ANY_CHANGES only pixels that differ from `gCurInput` are decoded.
layout(local_size_x = 8, local_size_y = 8) in;
#include "fbCommon.glsl"
#include "rdp_formats.glsl"
layout(set = 0, binding = 1) uniform usamplerBuffer gNewInput;
layout(set = 0, binding = 2) uniform usamplerBuffer gCurInput;
layout(set = 0, binding = 3) buffer OutputCount { uint gOutputCount; };
layout(set = 1, binding = 0) writeonly uniform image2D gOutputChangeColor;
layout(set = 1, binding = 1) writeonly uniform image2D gOutputChangeDepth;
layout(set = 1, binding = 2) writeonly uniform uimage2D gOutputChangeBoolean;

void main() {
    uvec2 p = gl_GlobalInvocationID.xy;
    if (any(greaterThanEqual(p, resolution))) return;
    uvec2 pixel = offset + p;
    int index = int(pixel.y * resolution.x + pixel.x);
    uint raw = texelFetch(gNewInput, index).r;
#ifdef ANY_CHANGES
    if (raw == texelFetch(gCurInput, index).r) {
        imageStore(gOutputChangeBoolean, ivec2(pixel), uvec4(0u));
        return;
    }
#endif
    uint value = readFramebufferWord(raw, siz);
    if (fmt == FB_FMT_DEPTH) {
        imageStore(gOutputChangeDepth, ivec2(pixel), vec4(decodeDepth16(value), 0.0, 0.0, 0.0));
    } else {
        imageStore(gOutputChangeColor, ivec2(pixel), decodeFramebufferPixel(value, siz, fmt));
    }
    imageStore(gOutputChangeBoolean, ivec2(pixel), uvec4(1u));
    atomicAdd(gOutputCount, 1u);
}
