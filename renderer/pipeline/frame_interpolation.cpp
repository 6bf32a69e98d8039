/*
 * Alternates two interpolation frames so that each workload can be matched against the one before
 * it, then runs the interpolators for every display frame. Setup must come first, then
 * beginWorkload once per workload, then interpolate per display frame, which reads the match flags
 * left by beginWorkload and changes the tile flag for the next call.
 */
#include "renderer/pipeline/frame_interpolation.h"

#include <cmath>
#include <utility>

namespace Zaph {

void FrameInterpolation::setup(tarnel::RenderDevice *device, BufferUploader *velocityUploader) {
    if (velocityUploader == nullptr) {
        ownVelocities = std::make_unique<BufferUploader>(device);
        velocityUploader = ownVelocities.get();
    }
    // A passed uploader is only borrowed and must outlive this object's use of it.
    velocities = velocityUploader;
    for (Interpolator &i : interpolators) {
        i.setup(device);
    }
}

const FrameInterpolation::MatchFlags &FrameInterpolation::beginWorkload(std::span<Workload> slots, uint32_t slot,
                                                                        bool match, RenderWorker *worker) {
    InterpolationFrame &current = frames[currentFrameIndex];
    InterpolationFrame &previous = frames[previousFrameIndex];
    current.build(slots, &slot, 1);
    matchFlags = MatchFlags();
    if (match) {
        matchInterpolationFrames(current, worker, slots, previous, velocities, matchFlags.velocitiesUploaded,
                                 matchFlags.tilesMoved, matchFlags.lookAtsMatched);
    }
    // The swap happens without a match too, so the next workload finds this one as its previous
    // frame. From here on latest() returns the frame just built.
    std::swap(currentFrameIndex, previousFrameIndex);
    return matchFlags;
}

void FrameInterpolation::interpolate(std::span<Workload> slots, RenderWorker *worker, float curFrameWeight,
                                     float prevFrameWeight, float aspectFactor, float aspectScale,
                                     std::vector<BufferUploader *> &uploadRings) {
    InterpolationFrame &frame = latest();
    InterpolationContext context;
    context.worker = worker;
    context.slots = slots;
    context.current = &frame;
    // An unmatched frame has no counterpart, so the interpolators get no previous frame.
    context.previous = frame.interpolated ? &earlier() : nullptr;
    context.curFrameWeight = curFrameWeight;
    context.prevFrameWeight = prevFrameWeight;
    context.aspectFactor = aspectFactor;
    InterpolationSteps steps;
    steps.cameras = std::fabs(aspectScale - 1.0f) > 1e-6f || frame.interpolated || frame.usesFreeCamera(slots);
    steps.worldTransforms = frame.interpolated;
    steps.tiles = matchFlags.tilesMoved;
    steps.lookAts = matchFlags.lookAtsMatched;
    if (steps.tiles) {
        matchFlags.tilesMoved = false;
    }
    // Set after the clearing above, so matched look-ats make the tile step run again at the next
    // display frame.
    if (steps.lookAts) {
        matchFlags.tilesMoved = true;
    }
    if (matchFlags.velocitiesUploaded && velocities != nullptr) {
        uploadRings.push_back(velocities);
    }
    runInterpolators(context, interpolators, steps, &uploadRings);
}

} // namespace Zaph
