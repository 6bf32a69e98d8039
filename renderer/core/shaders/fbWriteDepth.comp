#version 460
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_samplerless_texture_functions : require
// Encodes a depth target into 16-bit depth words; MULTISAMPLED reads sample 0 of a multisampled target.
layout(local_size_x = 8, local_size_y = 8) in;
#include "fbCommon.glsl"
#include "rdp_formats.glsl"
layout(set = 0, binding = 1) writeonly uniform uimageBuffer gOutput;
#ifdef MULTISAMPLED
layout(set = 1, binding = 0) uniform texture2DMS gInput;
#else
layout(set = 1, binding = 0) uniform texture2D gInput;
#endif

void main() {
    uvec2 p = gl_GlobalInvocationID.xy;
    if (any(greaterThanEqual(p, resolution))) return;
    uvec2 pixel = offset + p;
#ifdef MULTISAMPLED
    float depth = texelFetch(gInput, ivec2(pixel), 0).r;
#else
    float depth = texelFetch(gInput, ivec2(pixel), 0).r;
#endif
    imageStore(gOutput, int(pixel.y * resolution.x + pixel.x), uvec4(swap16(encodeDepth16(depth))));
}
