#version 460
#extension GL_EXT_samplerless_texture_functions : require
#extension GL_EXT_scalar_block_layout : require
// Tests one vertex against the background depth: when the background is at or in front of the
// vertex's screen depth every destination face index becomes the vertex itself (the faces
// collapse and draw nothing), else the source face indices are copied. MULTISAMPLED reads sample 0
// of a multisampled background depth.
layout(local_size_x = 1, local_size_y = 1, local_size_z = 1) in;
layout(push_constant, scalar) uniform RSPVertexTestZCB {
    vec2 resolutionScale;
    uint vertexIndex;
    uint srcIndexStart;
    uint dstIndexStart;
    uint indexCount;
};
layout(set = 0, binding = 1, scalar) readonly buffer ScreenPos { vec4 screenPos[]; };
layout(set = 0, binding = 2, scalar) readonly buffer SrcFaceIndices { uint srcFaceIndices[]; };
layout(set = 0, binding = 3, scalar) writeonly buffer DstFaceIndices { uint dstFaceIndices[]; };
#ifdef MULTISAMPLED
layout(set = 1, binding = 2) uniform texture2DMS gBackgroundDepth;
#else
layout(set = 1, binding = 2) uniform texture2D gBackgroundDepth;
#endif

void main() {
    vec4 position = screenPos[vertexIndex];
#ifdef MULTISAMPLED
    ivec2 size = textureSize(gBackgroundDepth);
#else
    ivec2 size = textureSize(gBackgroundDepth, 0);
#endif
    ivec2 pixel = clamp(ivec2(position.xy * resolutionScale), ivec2(0), size - 1);
    float depth = texelFetch(gBackgroundDepth, pixel, 0).r;
    bool hidden = depth <= position.z;
    for (uint i = 0u; i < indexCount; i++) {
        dstFaceIndices[dstIndexStart + i] = hidden ? vertexIndex : srcFaceIndices[srcIndexStart + i];
    }
}
