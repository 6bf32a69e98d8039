// The per-display-frame interpolators: cameras, world transforms, tiles and look-ats blended
// between the previous and the current workload, written into the draw data and uploaded.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "renderer/framebuffers/buffer_uploader.h"
#include "renderer/pipeline/interpolation_frame.h"

namespace Zaph {

class RenderWorker;

struct InterpolationContext {
    RenderWorker *worker = nullptr;
    std::span<Workload> slots;
    InterpolationFrame *current = nullptr;
    InterpolationFrame *previous = nullptr;  // none when the frame was not matched
    float curFrameWeight = 1.0f;
    float prevFrameWeight = 1.0f;
    float aspectFactor = 1.0f;  // the widescreen factor, 1 without widening
};

// An uploader of its own and the requests it reuses from one display frame to the next.
class Interpolator {
public:
    Interpolator() = default;
    ~Interpolator();
    Interpolator(const Interpolator &) = delete;
    Interpolator &operator=(const Interpolator &) = delete;

    // Creates the uploader on the device; a previous one is deleted after the new one is in place.
    void setup(tarnel::RenderDevice *device);

    // Each returns whether it submitted (tiles and look-ats submit only when a slot had a request).
    bool uploadCameras(const InterpolationContext &context);
    bool uploadWorldTransforms(const InterpolationContext &context);
    bool uploadTiles(const InterpolationContext &context);
    bool uploadLookAts(const InterpolationContext &context);

    BufferUploader *uploader() { return uploader_.get(); }
    const std::vector<BufferUpload> &requests() const { return requests_; }

private:
    void beginRequests();
    void addRequest(const void *data, uint64_t count, uint64_t stride, BufferPair &pair);
    bool submit(const InterpolationContext &context);

    std::unique_ptr<BufferUploader> uploader_;
    std::vector<BufferUpload> requests_;
    size_t used_ = 0;
};

void interpolateCameras(const InterpolationContext &context);
void interpolateWorldTransforms(const InterpolationContext &context);
void interpolateTiles(const InterpolationContext &context);
void interpolateLookAts(const InterpolationContext &context);

// Which interpolators a display frame runs.
struct InterpolationSteps {
    bool cameras = false;
    bool worldTransforms = false;
    bool tiles = false;
    bool lookAts = false;
};

// Runs the named interpolators, each followed by the upload of its interpolator, in the order
// cameras, world transforms, tiles, look-ats (interpolators[0] to [3]); every uploader that
// submitted is appended to `uploadRings` when one is given.
void runInterpolators(const InterpolationContext &context, Interpolator (&interpolators)[4],
                      const InterpolationSteps &steps, std::vector<BufferUploader *> *uploadRings);

// Normal transform of a world matrix: the transpose of its inverse.
Matrix4 inverseTranspose(const Matrix4 &m);

} // namespace Zaph
