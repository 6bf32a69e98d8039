#version 460
#extension GL_EXT_scalar_block_layout : require
// Smoothed world normals: each indexed vertex gets the normalised sum of the normals of every
// face in the range that has a corner at the same world position.
layout(local_size_x = 64) in;
layout(push_constant) uniform RSPSmoothNormalCB {
    uint indexStart;
    uint indexCount;
};
layout(set = 0, binding = 1, scalar) readonly buffer SrcWorldPos { vec4 srcWorldPos[]; };
layout(set = 0, binding = 2, scalar) readonly buffer SrcCol { vec4 srcCol[]; };
layout(set = 0, binding = 3, scalar) readonly buffer SrcFaceIndices { uint srcFaceIndices[]; };
layout(set = 0, binding = 4, scalar) writeonly buffer DstWorldNorm { vec4 dstWorldNorm[]; };

void main() {
    uint i = gl_GlobalInvocationID.x;
    if (i >= indexCount) return;
    uint vertex = srcFaceIndices[indexStart + i];
    vec3 at = srcWorldPos[vertex].xyz;
    vec3 sum = vec3(0.0);
    for (uint f = 0u; f + 2u < indexCount; f += 3u) {
        vec3 a = srcWorldPos[srcFaceIndices[indexStart + f]].xyz;
        vec3 b = srcWorldPos[srcFaceIndices[indexStart + f + 1u]].xyz;
        vec3 c = srcWorldPos[srcFaceIndices[indexStart + f + 2u]].xyz;
        if (a == at || b == at || c == at) sum += cross(b - a, c - a);
    }
    float l = length(sum);
    dstWorldNorm[vertex] = vec4(l > 0.0 ? sum / l : sum, 0.0);
}
