// The workload thread's frame interpolation: the two interpolation frames it alternates, the
// velocity uploader that only this thread submits to, and the four interpolators, with the
// conditions under which each display frame runs them.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "renderer/pipeline/interpolator.h"

namespace Zaph {

class FrameInterpolation {
public:
    // What the matching of the last workload reported.
    struct MatchFlags {
        bool velocitiesUploaded = false;
        bool tilesMoved = false;
        bool lookAtsMatched = false;
    };

    FrameInterpolation() = default;
    FrameInterpolation(const FrameInterpolation &) = delete;
    FrameInterpolation &operator=(const FrameInterpolation &) = delete;

    // Sets up the four interpolators on the device; the matching's velocities go to `velocities`,
    // or to an uploader of its own when none is given.
    void setup(tarnel::RenderDevice *device, BufferUploader *velocities = nullptr);

    // For a workload taken from the ring: builds the current frame over its slot and, with
    // `match` (interpolation has a target rate), matches it against the frame of the workload
    // before; then the two frames swap roles.
    const MatchFlags &beginWorkload(std::span<Workload> slots, uint32_t slot, bool match, RenderWorker *worker);

    // Step 2 of a display frame: cameras when the aspect scale widens, the frame was matched or
    // uses the free camera; world transforms when it was matched; tiles when the matching moved
    // tiles (the flag is then cleared); look-ats when it matched look-ats (the tile flag is then
    // set again). Appends the uploaders whose copies the frame must record: the velocity
    // uploader when velocities were uploaded, then each interpolator that submitted.
    void interpolate(std::span<Workload> slots, RenderWorker *worker, float curFrameWeight, float prevFrameWeight,
                     float aspectFactor, float aspectScale, std::vector<BufferUploader *> &uploadRings);

    // The frame of the workload begun last and the one before it.
    InterpolationFrame &latest() { return frames[previousFrameIndex]; }
    InterpolationFrame &earlier() { return frames[currentFrameIndex]; }
    const MatchFlags &flags() const { return matchFlags; }
    BufferUploader *velocityUploader() { return velocities; }
    Interpolator &interpolator(uint32_t i) { return interpolators[i & 3]; }

private:
    InterpolationFrame frames[2];
    uint32_t previousFrameIndex = 1;
    uint32_t currentFrameIndex = 0;
    std::unique_ptr<BufferUploader> ownVelocities;
    BufferUploader *velocities = nullptr;
    Interpolator interpolators[4];
    MatchFlags matchFlags;
};

} // namespace Zaph
