#version 460
#extension GL_EXT_samplerless_texture_functions : require
// Copies `gInput` at the pixel position; with SAMPLES the copy runs per sample between
// multisampled targets.
layout(location = 0) in vec2 iUV;
layout(location = 0) out vec4 oColor;
layout(push_constant) uniform RenderTargetCopyCB { uint usesHDR; };
#ifdef SAMPLES
layout(set = 0, binding = 1) uniform texture2DMS gInput;
#else
layout(set = 0, binding = 1) uniform texture2D gInput;
#endif
void main() {
#ifdef SAMPLES
    oColor = texelFetch(gInput, ivec2(gl_FragCoord.xy), gl_SampleID % SAMPLES);
#else
    oColor = texelFetch(gInput, ivec2(gl_FragCoord.xy), 0);
#endif
}
