#version 460
#extension GL_EXT_samplerless_texture_functions : require
// Copies every texel of a 2D texture into a buffer, four words per texel: the float bits of each
// channel, or the channels themselves with UNSIGNED.
layout(local_size_x = 8, local_size_y = 8) in;
layout(push_constant) uniform Constants { uvec2 size; };
#ifdef UNSIGNED
layout(set = 0, binding = 0) uniform utexture2D source;
#else
layout(set = 0, binding = 0) uniform texture2D source;
#endif
layout(set = 0, binding = 1) buffer Output { uvec4 texels[]; };
void main() {
    uvec2 p = gl_GlobalInvocationID.xy;
    if (any(greaterThanEqual(p, size))) return;
#ifdef UNSIGNED
    texels[p.y * size.x + p.x] = texelFetch(source, ivec2(p), 0);
#else
    texels[p.y * size.x + p.x] = floatBitsToUint(texelFetch(source, ivec2(p), 0));
#endif
}
