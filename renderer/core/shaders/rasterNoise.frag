#version 460
#extension GL_GOOGLE_include_directive : require
// Post-blend dither noise: a TEA block of the frame count and the pixel seeds a linear
// congruential generator that gives one value per channel in [0, k), k = 7 x strength / 255.
// NOISE_ADD outputs n - k/2, NOISE_SUBTRACT -(n - k/2), NOISE_SUBTRACT_FULL k - n; each clamped
// to at least 0, alpha 0.
#include "rasterRecords.glsl"
layout(location = 0) out vec4 pixelColor;

uint tea(uint a, uint b) {
    uint sum = 0u;
    for (int i = 0; i < 16; i++) {
        sum += 0x9E3779B9u;
        a += ((b << 4) + 0xA341316Cu) ^ (b + sum) ^ ((b >> 5) + 0xC8013EA4u);
        b += ((a << 4) + 0xAD90777Du) ^ (a + sum) ^ ((a >> 5) + 0x7E95761Eu);
    }
    return a;
}

void main() {
    uvec2 p = uvec2(gl_FragCoord.xy);
    uint s = tea(FrParams.frameCount, gConstants.renderIndex * (p.y * 65536u + p.x));
    float k = 7.0 * FrParams.ditherNoiseStrength / 255.0;
    vec3 n;
    for (int i = 0; i < 3; i++) {
        s = s * 1664525u + 1013904223u;
        n[i] = float(s & 0xFFFFFFu) * (1.0 / 16777216.0) * k;
    }
#if defined(NOISE_ADD)
    vec3 result = n - k / 2.0;
#elif defined(NOISE_SUBTRACT)
    vec3 result = -(n - k / 2.0);
#else
    vec3 result = k - n;
#endif
    pixelColor = vec4(max(result, vec3(0.0)), 0.0);
}
