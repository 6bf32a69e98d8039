#version 460
#extension GL_EXT_scalar_block_layout : require
// Applies the {key, value} position modifications to the screen positions: vertex key >> 1 gets
// z = (signed) value / 65536 for an odd key, x and y from the signed halves of value / 4 for an even key.
layout(local_size_x = 64) in;
layout(push_constant) uniform RSPModifyCB { uint modifyCount; };
layout(set = 0, binding = 1) uniform usamplerBuffer srcModifyPos;
layout(set = 0, binding = 2, scalar) buffer ScreenPos { vec4 screenPos[]; };

void main() {
    uint i = gl_GlobalInvocationID.x;
    if (i >= modifyCount) return;
    uint key = texelFetch(srcModifyPos, int(i * 2u)).r;
    uint value = texelFetch(srcModifyPos, int(i * 2u + 1u)).r;
    uint vertex = key >> 1;
    if ((key & 1u) != 0u) {
        screenPos[vertex].z = float(int(value)) / 65536.0;
    } else {
        screenPos[vertex].x = float(int(value) >> 16) / 4.0;
        screenPos[vertex].y = float((int(value) << 16) >> 16) / 4.0;
    }
}
