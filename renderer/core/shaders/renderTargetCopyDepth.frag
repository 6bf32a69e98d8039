#version 460
#extension GL_EXT_samplerless_texture_functions : require
// Writes the depth held in a colour image as the fragment depth (and as colour): the red channel
// with the high-dynamic-range format, else red and green as the high and low byte of a 16-bit
// value. With SAMPLES the copy runs per sample.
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
    vec4 c = texelFetch(gInput, ivec2(gl_FragCoord.xy), gl_SampleID % SAMPLES);
#else
    vec4 c = texelFetch(gInput, ivec2(gl_FragCoord.xy), 0);
#endif
    float depth = usesHDR != 0u ? c.r : (round(c.r * 255.0) * 256.0 + round(c.g * 255.0)) / 65535.0;
    gl_FragDepth = depth;
    oColor = vec4(depth);
}
