#version 460
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_samplerless_texture_functions : require
// Motion blur along `gFlow`, then exposure against the adapted luminance and a tone curve between
// the black and white points.
layout(location = 0) in vec2 iUV;
layout(location = 0) out vec4 oColor;
#include "raytracingParams.glsl"
layout(set = 0, binding = 0) uniform RtParamsBuffer { RaytracingParams RtParams; };
layout(set = 0, binding = 1) uniform texture2D gInput;
layout(set = 0, binding = 2) uniform texture2D gFlow;
layout(set = 0, binding = 3) uniform texture2D gLumaAvg;
layout(set = 0, binding = 4) uniform sampler gSampler;
void main() {
    vec2 size = vec2(textureSize(gInput, 0));
    vec2 flow = texelFetch(gFlow, ivec2(gl_FragCoord.xy), 0).xy * RtParams.motionBlurStrength;
    uint samples = max(RtParams.motionBlurSamples, 1u);
    vec4 sum = vec4(0.0);
    for (uint i = 0u; i < samples; i++) {
        float t = samples > 1u ? float(i) / float(samples - 1u) - 0.5 : 0.0;
        sum += textureLod(sampler2D(gInput, gSampler), iUV + flow * t / size, 0.0);
    }
    vec4 color = sum / float(samples);
    float luminance = max(texelFetch(gLumaAvg, ivec2(0), 0).r, 1e-4);
    vec3 c = color.rgb * RtParams.tonemapExposure / luminance;
    float white = max(RtParams.tonemapWhite, 1e-4);
    c = c * (1.0 + c / (white * white)) / (1.0 + c);
    c = max(c - vec3(RtParams.tonemapBlack), vec3(0.0)) / max(1.0 - RtParams.tonemapBlack, 1e-4);
    oColor = vec4(c, color.a);
}
