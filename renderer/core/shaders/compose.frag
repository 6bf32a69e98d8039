#version 460
#extension GL_EXT_samplerless_texture_functions : require
// Combines the G-buffer images: diffuse lit by direct and indirect light, plus reflection,
// refraction and the transparent layer.
layout(location = 0) in vec2 iUV;
layout(location = 0) out vec4 oColor;
layout(set = 0, binding = 0) uniform sampler gSampler;
layout(set = 0, binding = 2) uniform texture2D gDiffuse;
layout(set = 0, binding = 3) uniform texture2D gDirectLight;
layout(set = 0, binding = 4) uniform texture2D gIndirectLight;
layout(set = 0, binding = 5) uniform texture2D gReflection;
layout(set = 0, binding = 6) uniform texture2D gRefraction;
layout(set = 0, binding = 7) uniform texture2D gTransparent;
void main() {
    ivec2 p = ivec2(gl_FragCoord.xy);
    vec4 diffuse = texelFetch(gDiffuse, p, 0);
    vec3 light = texelFetch(gDirectLight, p, 0).rgb + texelFetch(gIndirectLight, p, 0).rgb;
    vec4 transparent = texelFetch(gTransparent, p, 0);
    vec3 color = diffuse.rgb * light + texelFetch(gReflection, p, 0).rgb + texelFetch(gRefraction, p, 0).rgb;
    color = mix(color, transparent.rgb, transparent.a);
    oColor = vec4(color, diffuse.a);
}
