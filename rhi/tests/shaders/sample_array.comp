#version 460
#extension GL_EXT_nonuniform_qualifier : require
// Element i of the texture array, sampled at its centre, goes to texels[i].
layout(local_size_x = 64) in;
layout(set = 0, binding = 0) uniform sampler pointSampler;
layout(set = 0, binding = 1) buffer Output {
    vec4 texels[];
};
layout(set = 0, binding = 2) uniform texture2D textures[];
layout(push_constant) uniform Constants {
    uint count;
};
void main() {
    uint i = gl_GlobalInvocationID.x;
    if (i >= count) return;
    texels[i] = textureLod(sampler2D(textures[nonuniformEXT(i)], pointSampler), vec2(0.5), 0.0);
}
