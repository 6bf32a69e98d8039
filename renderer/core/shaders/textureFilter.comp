#version 460
#extension GL_EXT_samplerless_texture_functions : require
// Three-point filter: three samples through the sampler at offsets of one texel and one direct
// fetch, blended with weights that fall back to the direct fetch along the edges.
layout(local_size_x = 8, local_size_y = 8) in;
layout(push_constant) uniform TextureCB {
    uvec2 TextureSize;
    vec2 TexelSize;
};
layout(set = 0, binding = 1) uniform texture2D gInput;
layout(set = 0, binding = 2) writeonly uniform image2D gOutput;
layout(set = 0, binding = 3) uniform sampler gSampler;

void main() {
    uvec2 p = gl_GlobalInvocationID.xy;
    if (any(greaterThanEqual(p, TextureSize))) return;
    vec2 uv = (vec2(p) + 0.5) * TexelSize;
    vec4 center = texelFetch(gInput, ivec2(p), 0);
    vec4 right = textureLod(sampler2D(gInput, gSampler), uv + vec2(TexelSize.x, 0.0), 0.0);
    vec4 down = textureLod(sampler2D(gInput, gSampler), uv + vec2(0.0, TexelSize.y), 0.0);
    vec4 diagonal = textureLod(sampler2D(gInput, gSampler), uv + TexelSize, 0.0);
    bool lastColumn = p.x + 1u >= TextureSize.x;
    bool lastRow = p.y + 1u >= TextureSize.y;
    // Weights of (center, right, down, diagonal).
    vec4 w = vec4(0.5, 0.2, 0.2, 0.1);
    if (lastColumn && lastRow) w = vec4(1.0, 0.0, 0.0, 0.0);
    else if (lastColumn) w = vec4(0.7, 0.0, 0.3, 0.0);
    else if (lastRow) w = vec4(0.7, 0.3, 0.0, 0.0);
    imageStore(gOutput, ivec2(p), center * w.x + right * w.y + down * w.z + diagonal * w.w);
}
