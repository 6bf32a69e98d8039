#version 460
#extension GL_EXT_scalar_block_layout : require
// Transforms vertices to world space with the current, inverse-transposed and previous world
// matrices, interpolating between the previous and the current frame.
layout(local_size_x = 64) in;
layout(push_constant, scalar) uniform RSPWorldCB {
    uint vertexStart;
    uint vertexCount;
    float prevFrameWeight;
    float curFrameWeight;
};
layout(set = 0, binding = 1) uniform samplerBuffer srcPos;
layout(set = 0, binding = 2) uniform samplerBuffer srcVel;
layout(set = 0, binding = 3) uniform isamplerBuffer srcNorm;
layout(set = 0, binding = 4) uniform usamplerBuffer srcIndices;
layout(set = 0, binding = 5, scalar) readonly buffer WorldMats { mat4 worldMats[]; };
layout(set = 0, binding = 6, scalar) readonly buffer InvTWorldMats { mat4 invTWorldMats[]; };
layout(set = 0, binding = 7, scalar) readonly buffer PrevWorldMats { mat4 prevWorldMats[]; };
layout(set = 0, binding = 8, scalar) writeonly buffer DstPos { vec4 dstPos[]; };
layout(set = 0, binding = 9, scalar) writeonly buffer DstNorm { vec4 dstNorm[]; };
layout(set = 0, binding = 10, scalar) writeonly buffer DstVel { vec4 dstVel[]; };

void main() {
    uint i = gl_GlobalInvocationID.x;
    if (i >= vertexCount) return;
    int v = int(vertexStart + i);
    uint m = texelFetch(srcIndices, v).r;
    vec3 p = texelFetch(srcPos, v).xyz;
    vec3 velocity = texelFetch(srcVel, v).xyz;
    vec4 current = worldMats[m] * vec4(p, 1.0);
    vec4 previous = prevWorldMats[m] * vec4(p - velocity, 1.0);
    vec4 position = previous * prevFrameWeight + current * curFrameWeight;
    vec3 n = (invTWorldMats[m] * vec4(vec3(texelFetch(srcNorm, v).xyz) / 127.0, 0.0)).xyz;
    float l = length(n);
    dstPos[v] = position;
    dstNorm[v] = vec4(l > 0.0 ? n / l : n, 0.0);
    dstVel[v] = current - previous;
}
