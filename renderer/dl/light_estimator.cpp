/*
 * Folds the lights of a projection's draw calls into candidates by direction and turns the
 * heaviest one into a single projection light record. addLight and addAmbient add to running sums
 * that last until reset, so reset has to come between two projections whose lights must not mix.
 * estimate leaves those sums as they are and can be called again with another intensity or
 * distance.
 */
#include "renderer/dl/light_estimator.h"

#include <bit>
#include <cmath>

#include "renderer/dl/draw_call.h"
#include "renderer/dl/rsp.h"

namespace Zaph {

void LightEstimator::addLight(const RSP &rsp, uint32_t lightIndex) {
    const float r = rsp.lightByte(lightIndex, 0) / 255.0f;
    const float g = rsp.lightByte(lightIndex, 1) / 255.0f;
    const float b = rsp.lightByte(lightIndex, 2) / 255.0f;
    // The weight is the squared length of the colour, so bright lights count more than in
    // proportion: white weighs 3, half grey about 0.75.
    const float e = r * r + g * g + b * b;
    const Float4 d = {static_cast<int8_t>(rsp.lightByte(lightIndex, 8)) / 127.0f,
                      static_cast<int8_t>(rsp.lightByte(lightIndex, 9)) / 127.0f,
                      static_cast<int8_t>(rsp.lightByte(lightIndex, 10)) / 127.0f, 0.0f};
    for (Candidate &c : candidates) {
        // Equal bytes give equal floats, so the exact comparison finds repeats; directions one
        // step apart stay separate candidates.
        if (c.direction.x == d.x && c.direction.y == d.y && c.direction.z == d.z) {
            c.colorSum = c.colorSum + Float4{r, g, b, 0.0f} * e;
            c.weight += e;
            return;
        }
    }
    Candidate c;
    c.direction = d;
    c.colorSum = Float4{r, g, b, 0.0f} * e;
    c.weight = e;
    candidates.push_back(c);
}

void LightEstimator::addAmbient(const RSP &rsp, uint32_t lightIndex) {
    ambientSum = ambientSum + Float4{rsp.lightByte(lightIndex, 0) / 255.0f, rsp.lightByte(lightIndex, 1) / 255.0f,
                                     rsp.lightByte(lightIndex, 2) / 255.0f, 0.0f};
    ambientCount++;
}

void LightEstimator::reset() {
    candidates.clear();
    ambientSum = {};
    ambientCount = 0;
}

ProjectionLight LightEstimator::estimate(float intensity, float distance) const {
    const Candidate *best = nullptr;
    float bestWeight = 0.0f;
    for (const Candidate &c : candidates) {
        // Ties keep the earlier candidate, and a black light with weight 0 never wins, which keeps
        // the division by best->weight below away from zero.
        if (c.weight > bestWeight) {
            best = &c;
            bestWeight = c.weight;
        }
    }
    Float3 dir = {0.5f, 1.0f, 0.0f};
    Float3 color = {0.8f, 0.7f, 0.6f};
    if (best != nullptr) {
        const Float3 d = {best->direction.x, best->direction.y, best->direction.z};
        // A light without direction bytes has no usable direction: keep the default one.
        if (d.length() > 0.0f) {
            dir = d;
        }
        color = Float3{best->colorSum.x, best->colorSum.y, best->colorSum.z} / best->weight;
    }
    // Neither source of dir can be zero here, so the division by len holds.
    const float len = dir.length();
    ProjectionLight light;
    float *v = light.values;
    const Float3 pos = dir / len * distance;
    v[0] = pos.x;
    v[1] = pos.y;
    v[2] = pos.z;
    v[3] = dir.x;
    v[4] = dir.y;
    v[5] = dir.z;
    v[6] = color.x * intensity;
    v[7] = color.y * intensity;
    v[8] = color.z * intensity;
    v[9] = std::bit_cast<float>(0x51BA43B7u);
    v[10] = distance * 0.01f;
    v[11] = 1.0f;
    v[12] = 1.0f;
    v[13] = color.x * intensity * 0.5f;
    v[14] = color.y * intensity * 0.5f;
    v[15] = color.z * intensity * 0.5f;
    v[16] = 0.0f;
    v[17] = 1.0f;
    v[18] = 0.0f;
    light.kind = 1;
    return light;
}

} // namespace Zaph
