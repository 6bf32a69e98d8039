/*
 * Decides which parts of a transform may blend between two workloads, then produces the blended
 * matrix for a weight. The update methods set the interpolate flags from the group's modes, and
 * pushDecomposition writes the newest matrix into the slot not used last. interpolate reads flags
 * and slots without changing them, so it can run several times per workload with different
 * weights. If either slot is not valid it blends matrix components instead.
 */
#include "renderer/pipeline/interpolation_state.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>

namespace Zaph {

namespace {

float length3(const Float4 &v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

float dot4(const Float4 &a, const Float4 &b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }

// Hamilton product a (x) b of quaternions stored as (x, y, z, w).
Float4 quaternionProduct(const Float4 &a, const Float4 &b) {
    return {a.w * b.x + b.w * a.x + (a.y * b.z - a.z * b.y), a.w * b.y + b.w * a.y + (a.z * b.x - a.x * b.z),
            a.w * b.z + b.w * a.z + (a.x * b.y - a.y * b.x), a.w * b.w - (a.x * b.x + a.y * b.y + a.z * b.z)};
}

} // namespace

void TransformState::updateTranslation(const Matrix4 &previous, const Matrix4 &current, uint8_t positionMode) {
    if (positionMode == 2) {
        const Float4 d{current[3].x - previous[3].x, current[3].y - previous[3].y, current[3].z - previous[3].z,
                       current[3].w - previous[3].w};
        // After any mode but 2 previousStep is zero, and the floor keeps the divisions below
        // finite.
        const float lp = std::max(1e-6f, length3(previousStep));
        const float l = length3(d);
        const float lc = std::max(1e-6f, l);
        const float cosine = std::max(
            1e-6f, (previousStep.x / lp) * (d.x / lc) + (previousStep.y / lp) * (d.y / lc) + (previousStep.z / lp) * (d.z / lc));
        // A turn away from the previous step counts as extra distance. With a previous step of 4,
        // going straight on for 30 gives r = 30 and 30 / 4 = 7.5, which blends; 50 gives 12.5 and
        // jumps, as does 3 at a right angle, where the cosine is held at 1e-6.
        const float r = l / cosine;
        interpolateTranslation = r < 5.0f || r / lp < 10.0f;
        previousStep = d;
    } else {
        interpolateTranslation = positionMode == 1;
        previousStep = {};
    }
}

void TransformState::updateRotation(const Matrix4 &, const Matrix4 &, uint8_t rotationMode, uint8_t scaleMode,
                                    uint8_t skewMode) {
    interpolateRotation = rotationMode == 1 || rotationMode == 2;
    // Automatic scale or skew follows automatic rotation: with rotationMode 1 a scaleMode of 2
    // stays off.
    interpolateScale = scaleMode == 1 || (rotationMode == 2 && scaleMode == 2);
    interpolateSkew = skewMode == 1 || (rotationMode == 2 && skewMode == 2);
}

void TransformState::updatePerspective(const Matrix4 &, const Matrix4 &, uint8_t perspectiveMode) {
    interpolatePerspective = perspectiveMode == 1;
}

void TransformState::pushDecomposition(const Matrix4 &current, bool decomposeSwitch) {
    const uint8_t s = static_cast<uint8_t>(1 - (currentSlot & 1));
    if (decomposeSwitch) {
        slots[s] = DecomposedTransform(current);
    } else {
        // The slot is overwritten here too, so an old decomposition cannot pair with a later one.
        slots[s] = DecomposedTransform();
    }
    currentSlot = s;
    decompose = decomposeSwitch;
}

Matrix4 &TransformState::interpolate(Matrix4 &out, float t, const Matrix4 &from, const Matrix4 &to,
                                     bool sineWeighted) const {
    const uint8_t cur = currentSlot & 1;
    const DecomposedTransform &previousSlot = slots[1 - cur];
    const DecomposedTransform &b = slots[cur];
    if (!decompose || !previousSlot.valid || !b.valid) {
        out = lerpMatrixComponents(from, to, interpolateTranslation, interpolateRotation, interpolatePerspective, t);
        return out;
    }
    DecomposedTransform a = previousSlot;
    // A half turn about one axis is undone by negating the scale on the other two, so four
    // rotation and scale pairs describe the same previous pose. The one nearest to b is blended,
    // which avoids a needless spin.
    if (a.flipped != b.flipped) {
        const float half = std::numbers::pi_v<float> / 2.0f;
        const float s = std::sin(half);
        const float c = std::sin(half - half);
        const Float4 turns[3] = {{s, 0.0f, 0.0f, c}, {0.0f, s, 0.0f, c}, {0.0f, 0.0f, s, c}};
        const Float4 &ps = previousSlot.scale;
        const Float4 scales[3] = {{ps.x, -ps.y, -ps.z, ps.w}, {-ps.x, ps.y, -ps.z, ps.w}, {-ps.x, -ps.y, ps.z, ps.w}};
        const Float4 baseRotation = previousSlot.rotation;
        float best = std::fabs(dot4(baseRotation, b.rotation));
        for (int k = 0; k < 3; k++) {
            const Float4 candidate = quaternionProduct(baseRotation, turns[k]);
            // The sign is dropped because q and -q are the same rotation.
            const float closeness = std::fabs(dot4(candidate, b.rotation));
            if (closeness > best) {
                a.rotation = candidate;
                a.scale = scales[k];
                best = closeness;
            }
        }
    }
    const DecomposedTransform d = interpolateDecomposed(a, b, t, interpolateTranslation, interpolateRotation,
                                                        interpolateScale, interpolateSkew, interpolatePerspective,
                                                        sineWeighted);
    out = composeMatrix(d);
    return out;
}

void TransformState::copyHistory(const TransformState &other) {
    const uint32_t keptIndex = previousIndex;
    const bool keptMatched = matched;
    *this = other;
    previousIndex = keptIndex;
    matched = keptMatched;
}

void MatchBits::reset(size_t count) {
    const size_t words = (count + 63) / 64;
    if (words_.size() < words) {
        words_.resize(words);
    }
    // Words past this range keep old bits, but test and set stop at count_ and a larger reset
    // clears them first. 65 bits take 2 words.
    std::fill(words_.begin(), words_.begin() + static_cast<ptrdiff_t>(words), 0);
    count_ = count;
}

void WorkloadInterpolation::clear() {
    viewProjStates.clear();
    worldStates.clear();
    tileStates.clear();
    lookAtStates.clear();
    matchedPreviousWorld.reset(0);
    matchedPreviousTiles.reset(0);
    matchedPreviousLookAts.reset(0);
    previousWorkload = 0;
    valid = false;
}

} // namespace Zaph
