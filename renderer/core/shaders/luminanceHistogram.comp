#version 460
#extension GL_EXT_samplerless_texture_functions : require
// Adds every pixel of `HDRTexture` to the 64-bin histogram of its log2 luminance; bin 0 holds
// pixels darker than minLuminance.
layout(local_size_x = 8, local_size_y = 8) in;
layout(push_constant) uniform LuminanceHistogramCB {
    uint inputWidth;
    uint inputHeight;
    float minLuminance;
    float oneOverLuminanceRange;
};
layout(set = 0, binding = 1) uniform texture2D HDRTexture;
layout(set = 0, binding = 2) buffer Histogram { uint LuminanceHistogram[64]; };

void main() {
    uvec2 p = gl_GlobalInvocationID.xy;
    if (p.x >= inputWidth || p.y >= inputHeight) return;
    vec3 c = texelFetch(HDRTexture, ivec2(p), 0).rgb;
    float luminance = dot(c, vec3(0.2126, 0.7152, 0.0722));
    uint bin = 0u;
    if (luminance > 1e-5) {
        float t = clamp((log2(luminance) - minLuminance) * oneOverLuminanceRange, 0.0, 1.0);
        bin = uint(t * 62.0 + 1.0);
    }
    atomicAdd(LuminanceHistogram[bin], 1u);
}
