#version 460
#extension GL_EXT_samplerless_texture_functions : require
#extension GL_EXT_scalar_block_layout : require
// Box-filter downscale: each output pixel is the mean of its ResolutionScale block of `gInput`,
// the blocks shifted by Misalignment input pixels.
layout(local_size_x = 8, local_size_y = 8) in;
layout(push_constant, scalar) uniform BoxFilterCB {
    ivec2 Resolution;
    ivec2 ResolutionScale;
    ivec2 Misalignment;
};
layout(set = 0, binding = 1) uniform texture2D gInput;
layout(set = 0, binding = 2) writeonly uniform image2D gOutput;

void main() {
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(p, Resolution))) return;
    ivec2 limit = textureSize(gInput, 0) - 1;
    vec4 sum = vec4(0.0);
    for (int j = 0; j < ResolutionScale.y; j++) {
        for (int i = 0; i < ResolutionScale.x; i++) {
            ivec2 texel = clamp(p * ResolutionScale + Misalignment + ivec2(i, j), ivec2(0), limit);
            sum += texelFetch(gInput, texel, 0);
        }
    }
    imageStore(gOutput, p, sum / float(max(ResolutionScale.x * ResolutionScale.y, 1)));
}
