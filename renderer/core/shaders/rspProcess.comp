#version 460
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_scalar_block_layout : require
// Transforms, lights and fogs the recorded RSP vertices. Matrices are rows of four floats used
// with row vectors, so in the column-major view of this language a row-vector product p x M is
// M * p and the column-vector product M . d is d * M.
layout(local_size_x = 64) in;
#include "rspRecords.glsl"
layout(push_constant, scalar) uniform RSPProcessCB {
    uint vertexStart;
    uint vertexCount;
    float prevFrameWeight;
    float curFrameWeight;
};
layout(set = 0, binding = 1) uniform samplerBuffer srcPos;
layout(set = 0, binding = 2) uniform samplerBuffer srcVel;
layout(set = 0, binding = 3) uniform samplerBuffer srcTc;
layout(set = 0, binding = 4) uniform samplerBuffer srcTcVel;
layout(set = 0, binding = 5) uniform usamplerBuffer srcCol;
layout(set = 0, binding = 6) uniform isamplerBuffer srcNorm;
layout(set = 0, binding = 7) uniform usamplerBuffer srcViewProjIndices;
layout(set = 0, binding = 8) uniform usamplerBuffer srcWorldIndices;
layout(set = 0, binding = 9) uniform usamplerBuffer srcFogIndices;
layout(set = 0, binding = 10) uniform usamplerBuffer srcLightIndices;
layout(set = 0, binding = 11) uniform usamplerBuffer srcLightCounts;
layout(set = 0, binding = 12) uniform usamplerBuffer srcLookAtIndices;
layout(set = 0, binding = 13, scalar) readonly buffer ViewportBuffer { RSPViewport rspViewportVector[]; };
layout(set = 0, binding = 14, scalar) readonly buffer FogBuffer { RSPFog rspFogVector[]; };
layout(set = 0, binding = 15, scalar) readonly buffer LightBuffer { RSPLight rspLightVector[]; };
layout(set = 0, binding = 16, scalar) readonly buffer LookAtBuffer { RSPLookAt rspLookAtVector[]; };
layout(set = 0, binding = 17, scalar) readonly buffer ViewProjBuffer { mat4 viewProjTransforms[]; };
layout(set = 0, binding = 18, scalar) readonly buffer WorldBuffer { mat4 worldTransforms[]; };
layout(set = 0, binding = 19, scalar) writeonly buffer PosOutput { vec4 dstPos[]; };
layout(set = 0, binding = 20, scalar) writeonly buffer TcOutput { vec2 dstTc[]; };
layout(set = 0, binding = 21, scalar) writeonly buffer ColOutput { vec4 dstCol[]; };

vec3 toModel(mat4 W, vec3 d) {
    return (vec4(d, 0.0) * W).xyz;
}

vec3 normalized(vec3 d) {
    float l = length(d);
    return l > 0.0 ? d / l : d;
}

void main() {
    uint i = gl_GlobalInvocationID.x;
    if (i >= vertexCount) return;
    int v = int(vertexStart + i);
    uint viewProjIndex = texelFetch(srcViewProjIndices, v).r;
    mat4 W = worldTransforms[texelFetch(srcWorldIndices, v).r];
    mat4 VP = viewProjTransforms[viewProjIndex];
    vec3 n = vec3(texelFetch(srcNorm, v).xyz) / 127.0;
    float t = curFrameWeight;
    vec3 position = texelFetch(srcPos, v).xyz;
    vec3 p = position - texelFetch(srcVel, v).xyz * (1.0 - t);
    vec4 clip = VP * (W * vec4(p, 1.0));
    uvec4 color = texelFetch(srcCol, v);

    float alpha;
    uint fogIndex = texelFetch(srcFogIndices, v).r;
    if (fogIndex > 0u) {
        RSPFog f = rspFogVector[fogIndex - 1u];
        alpha = clamp((max(clip.z, 0.0) / clip.w * f.mul + f.offset) / 255.0, 0.0, 1.0);
    } else {
        alpha = float(color.a) / 255.0;
    }

    uint lookAt = texelFetch(srcLookAtIndices, v).r;
    vec2 tc = texelFetch(srcTc, v).xy;
    if ((lookAt & 1u) == 0u) {
        tc -= texelFetch(srcTcVel, v).xy * (1.0 - t);
    } else {
        RSPLookAt L = rspLookAtVector[lookAt >> 2];
        vec2 d = clamp(vec2(dot(normalized(toModel(W, L.x)), n), dot(normalized(toModel(W, L.y)), n)), -1.0, 1.0);
        vec2 g = (lookAt & 2u) != 0u ? acos(-d) * 325.9493103027344 : (d + 1.0) * 512.0;
        tc = tc * (1.0 / 65536.0) * g;
    }

    vec3 rgb;
    uint lightCount = texelFetch(srcLightCounts, v).r;
    if (lightCount == 0u) {
        rgb = vec3(color.rgb) / 255.0;
    } else {
        uint first = texelFetch(srcLightIndices, v).r;
        vec3 sum = rspLightVector[first + lightCount - 1u].col;
        for (uint j = first; j + 1u < first + lightCount; j++) {
            RSPLight light = rspLightVector[j];
            if (light.kc == 0u) {
                vec3 d = normalized(toModel(W, light.posDir));
                sum += light.col * max(dot(n, d), 0.0);
            } else {
                vec3 P = (W * vec4(position, 1.0)).xyz;
                vec3 delta = light.posDir - P;
                float dist = sqrt(delta.x * delta.x + delta.y * delta.y + 2.0 * delta.z * delta.z);
                vec3 u = dist > 0.0 ? delta / dist : delta;
                float intensity = clamp(dot(n, toModel(W, u)) * 4.0, 0.0, 1.0);
                float a = 1.0 / (0.5 + float(light.kc) / 16.0 + float(light.kl) * (1.0 / 32768.0) * dist +
                                 float(light.kq) * (1.0 / 524288.0) * dist * dist);
                a = mod(a, 1.0000009536743164);
                sum += light.col * intensity * a;
            }
        }
        rgb = min(sum, vec3(1.0));
    }

    float w = clip.w == 0.0 ? 1e-6 : clip.w;
    RSPViewport V = rspViewportVector[viewProjIndex];
    vec3 xyz = vec3(clip.x / w, clip.y / -w, clip.z / w) * V.scale + V.translate;
    dstPos[v] = vec4(xyz, w);
    dstTc[v] = tc;
    dstCol[v] = vec4(rgb, alpha);
}
