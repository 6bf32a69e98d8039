#version 460
// Clears the 64-bin luminance histogram.
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0) buffer Histogram { uint LuminanceHistogram[64]; };
void main() {
    uint i = gl_LocalInvocationIndex;
    if (gl_WorkGroupID == uvec3(0u) && i < 64u) LuminanceHistogram[i] = 0u;
}
