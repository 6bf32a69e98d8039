#version 460
// Averages the histogram (bin 0 excluded) into a luminance and adapts `LuminanceOutput` towards it
// with the time constant tau.
layout(local_size_x = 8, local_size_y = 8) in;
layout(push_constant) uniform HistogramAverageCB {
    uint pixelCount;
    float minLuminance;
    float luminanceRange;
    float timeDelta;
    float tau;
};
layout(set = 0, binding = 1) readonly buffer Histogram { uint LuminanceHistogram[64]; };
layout(set = 0, binding = 2, r32f) uniform image2D LuminanceOutput;

shared float weighted[64];

void main() {
    uint i = gl_LocalInvocationIndex;
    uint count = LuminanceHistogram[i];
    weighted[i] = float(count) * float(i);
    barrier();
    for (uint step = 32u; step > 0u; step >>= 1) {
        if (i < step) weighted[i] += weighted[i + step];
        barrier();
    }
    if (i == 0u && gl_WorkGroupID == uvec3(0u)) {
        float dark = float(LuminanceHistogram[0]);
        float mean = weighted[0] / max(float(pixelCount) - dark, 1.0) - 1.0;
        float luminance = exp2(mean / 62.0 * luminanceRange + minLuminance);
        float previous = imageLoad(LuminanceOutput, ivec2(0)).r;
        float adapted = previous + (luminance - previous) * (1.0 - exp(-timeDelta * tau));
        imageStore(LuminanceOutput, ivec2(0), vec4(adapted));
    }
}
