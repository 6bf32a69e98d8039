// Per-element interpolation state of one workload: how each camera, world transform, tile and
// look-at blends towards its match in the previous workload.
#pragma once

#include <cstdint>
#include <vector>

#include "renderer/math/transform.h"

namespace Zaph {

// The blend state of one view-projection or world transform.
struct TransformState {
    DecomposedTransform slots[2];
    Float4 previousStep;
    uint8_t currentSlot = 0;
    bool interpolateTranslation = false;
    bool interpolateRotation = false;
    bool interpolateScale = false;
    bool interpolateSkew = false;
    bool interpolatePerspective = false;
    bool decompose = true;
    uint32_t previousIndex = 0;
    bool matched = false;

    TransformState() = default;

    // Modes are the transform group's bytes: 0 off, 1 on, 2 automatic.
    void updateTranslation(const Matrix4 &previous, const Matrix4 &current, uint8_t positionMode);
    void updateRotation(const Matrix4 &previous, const Matrix4 &current, uint8_t rotationMode, uint8_t scaleMode,
                        uint8_t skewMode);
    void updatePerspective(const Matrix4 &previous, const Matrix4 &current, uint8_t perspectiveMode);
    void pushDecomposition(const Matrix4 &current, bool decomposeSwitch);
    // The transform at weight t between from (0) and to (1).
    Matrix4 &interpolate(Matrix4 &out, float t, const Matrix4 &from, const Matrix4 &to, bool sineWeighted) const;
    // Takes every field of another state but previousIndex and matched.
    void copyHistory(const TransformState &other);
};

struct TileState {
    float step[4] = {};  // uls, ult, lrs, lrt
    float start[4] = {};
    bool matched = false;
};

struct LookAtState {
    Float4 stepX;
    Float4 stepY;
    bool matched = false;
};

// A bit set that only grows.
class MatchBits {
public:
    void reset(size_t count);
    bool test(size_t i) const { return i < count_ && (words_[i >> 6] >> (i & 63) & 1) != 0; }
    void set(size_t i) {
        if (i < count_) {
            words_[i >> 6] |= uint64_t(1) << (i & 63);
        }
    }
    size_t size() const { return count_; }

private:
    std::vector<uint64_t> words_;
    size_t count_ = 0;
};

// The matching result of one workload slot.
struct WorkloadInterpolation {
    std::vector<TransformState> viewProjStates;
    std::vector<TransformState> worldStates;
    std::vector<TileState> tileStates;
    std::vector<LookAtState> lookAtStates;
    MatchBits matchedPreviousWorld;
    MatchBits matchedPreviousTiles;
    MatchBits matchedPreviousLookAts;
    uint32_t previousWorkload = 0;
    bool valid = false;

    // Back to the default record (empty vectors and bit sets, valid false); storage is kept.
    void clear();
};

// Fills `states` with count fresh records, keeping the storage.
template <typename T> void resetStates(std::vector<T> &states, size_t count) {
    states.clear();
    states.resize(count);
}

} // namespace Zaph
