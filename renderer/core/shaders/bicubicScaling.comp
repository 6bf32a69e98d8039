#version 460
#extension GL_EXT_samplerless_texture_functions : require
// Bicubic (Catmull-Rom) rescale of `gInput` into `gOutput`.
layout(local_size_x = 8, local_size_y = 8) in;
layout(push_constant) uniform BicubicCB {
    uvec2 InputResolution;
    uvec2 OutputResolution;
};
layout(set = 0, binding = 1) uniform texture2D gInput;
layout(set = 0, binding = 2) writeonly uniform image2D gOutput;
layout(set = 0, binding = 3) uniform sampler gSampler;

vec4 weights(float t) {
    float t2 = t * t;
    float t3 = t2 * t;
    return vec4(-0.5 * t3 + t2 - 0.5 * t, 1.5 * t3 - 2.5 * t2 + 1.0, -1.5 * t3 + 2.0 * t2 + 0.5 * t, 0.5 * t3 - 0.5 * t2);
}

void main() {
    uvec2 p = gl_GlobalInvocationID.xy;
    if (any(greaterThanEqual(p, OutputResolution))) return;
    vec2 position = (vec2(p) + 0.5) * vec2(InputResolution) / vec2(OutputResolution) - 0.5;
    vec2 base = floor(position);
    vec2 f = position - base;
    vec4 wx = weights(f.x);
    vec4 wy = weights(f.y);
    ivec2 limit = ivec2(InputResolution) - 1;
    vec4 sum = vec4(0.0);
    for (int j = 0; j < 4; j++) {
        for (int i = 0; i < 4; i++) {
            ivec2 texel = clamp(ivec2(base) + ivec2(i - 1, j - 1), ivec2(0), limit);
            sum += texelFetch(gInput, texel, 0) * wx[i] * wy[j];
        }
    }
    imageStore(gOutput, ivec2(p), clamp(sum, 0.0, 1.0));
}
