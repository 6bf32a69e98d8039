#version 460
// texels[i] = the texture sampled at uvs[i].
layout(local_size_x = 16) in;
layout(set = 0, binding = 0) uniform sampler pointSampler;
layout(set = 0, binding = 1) uniform texture2D source;
layout(set = 0, binding = 2) readonly buffer Coordinates {
    vec2 uvs[];
};
layout(set = 0, binding = 3) buffer Output {
    vec4 texels[];
};
layout(push_constant) uniform Constants {
    uint count;
};
void main() {
    uint i = gl_GlobalInvocationID.x;
    if (i >= count) return;
    texels[i] = textureLod(sampler2D(source, pointSampler), uvs[i], 0.0);
}
