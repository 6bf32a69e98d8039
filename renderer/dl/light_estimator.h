// The light estimate of a projection: the lights its draw calls were lit by, weighed so that the
// brightest direction stands for them all in one projection light record.
#pragma once

#include <cstdint>
#include <vector>

#include "renderer/math/vector.h"

namespace Zaph {

class RSP;
struct ProjectionLight;

class LightEstimator {
public:
    struct Candidate {
        Float4 direction;
        Float4 colorSum;
        float weight = 0.0f;
        uint32_t padding[3] = {};
    };

    std::vector<Candidate> candidates;
    Float4 ambientSum;
    uint32_t ambientCount = 0;

    void addLight(const RSP &rsp, uint32_t lightIndex);
    void addAmbient(const RSP &rsp, uint32_t lightIndex);
    void reset();
    ProjectionLight estimate(float intensity, float distance) const;
};

static_assert(sizeof(LightEstimator::Candidate) == 48);

} // namespace Zaph
