#version 460
#extension GL_EXT_samplerless_texture_functions : require
// Copies `gInput` with scrolled and scaled coordinates: the pixel at p reads texel
// uvScroll + p x uvScale. TextureCopyResolve averages the SAMPLES samples of a multisampled input.
layout(location = 0) in vec2 iUV;
layout(location = 0) out vec4 oColor;
layout(push_constant) uniform TextureCopyCB {
    vec2 uvScroll;
    vec2 uvScale;
};
#ifdef SAMPLES
layout(set = 0, binding = 1) uniform texture2DMS gInput;
#else
layout(set = 0, binding = 1) uniform texture2D gInput;
#endif
void main() {
    ivec2 texel = ivec2(floor(uvScroll + gl_FragCoord.xy * uvScale));
#ifdef SAMPLES
    vec4 sum = vec4(0.0);
    for (int s = 0; s < SAMPLES; s++) sum += texelFetch(gInput, texel, s);
    oColor = sum / float(SAMPLES);
#else
    oColor = texelFetch(gInput, texel, 0);
#endif
}
