#version 460
#extension GL_EXT_samplerless_texture_functions : require
// Copies every texel of a 2D texture into a buffer, four words per texel (per sample with
// SAMPLES, sample-major within a texel): the float bits of each channel, or the channels
// themselves with UNSIGNED.
layout(local_size_x = 8, local_size_y = 8) in;
layout(push_constant) uniform Constants { uvec2 size; };
#if defined(UNSIGNED)
layout(set = 0, binding = 0) uniform utexture2D source;
#elif defined(SAMPLES)
layout(set = 0, binding = 0) uniform texture2DMS source;
#else
layout(set = 0, binding = 0) uniform texture2D source;
#endif
layout(set = 0, binding = 1) buffer Output { uvec4 texels[]; };
void main() {
    uvec2 p = gl_GlobalInvocationID.xy;
    if (any(greaterThanEqual(p, size))) return;
#if defined(UNSIGNED)
    texels[p.y * size.x + p.x] = texelFetch(source, ivec2(p), 0);
#elif defined(SAMPLES)
    for (int s = 0; s < SAMPLES; s++) {
        texels[(p.y * size.x + p.x) * SAMPLES + s] = floatBitsToUint(texelFetch(source, ivec2(p), s));
    }
#else
    texels[p.y * size.x + p.x] = floatBitsToUint(texelFetch(source, ivec2(p), 0));
#endif
}
