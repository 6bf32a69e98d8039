#version 460
#extension GL_EXT_samplerless_texture_functions : require
// Writes the changed depth pixels as the fragment depth; unchanged pixels are discarded.
layout(location = 0) in vec2 iUV;
layout(location = 0) out vec4 oColor;
layout(push_constant) uniform FbChangesDrawCommonCB { uvec2 Resolution; };
layout(set = 0, binding = 1) uniform texture2D gColor;
layout(set = 0, binding = 2) uniform texture2D gDepth;
layout(set = 0, binding = 3) uniform utexture2D gBoolean;
void main() {
    ivec2 p = ivec2(gl_FragCoord.xy);
    if (any(greaterThanEqual(uvec2(p), Resolution)) || texelFetch(gBoolean, p, 0).r == 0u) discard;
    float depth = texelFetch(gDepth, p, 0).r;
    gl_FragDepth = depth;
    oColor = vec4(depth);
}
